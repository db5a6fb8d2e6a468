#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// The window shown while no library is open (after an open failed or was cancelled): open a
// library, open one of the recent ones, make a new one, or open the sample library. Closing it with no
// library open ends the program (the application decides). GUI thread.
class QmWelcomeWindow : public QWidget
{
    Q_OBJECT
public:
    explicit QmWelcomeWindow(QWidget *parent = nullptr);
    // One button per library, newest first (shown by name, the path as tool tip).
    void setRecentLibraries(const QList<QUrl> &urls);

Q_SIGNALS:
    void openRequested();
    void newRequested();
    void sampleRequested();
    void recentRequested(const QUrl &url);
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_recentTitle = nullptr;
    QVBoxLayout *m_recents = nullptr;
};
