#pragma once

#include <QWidget>

// The window shown while no library is open (after an open failed or was cancelled): open a
// library, make a new one, or open the sample library. Closing it with no library open ends the
// program (the application decides). GUI thread.
class QmWelcomeWindow : public QWidget
{
    Q_OBJECT
public:
    explicit QmWelcomeWindow(QWidget *parent = nullptr);

Q_SIGNALS:
    void openRequested();
    void newRequested();
    void sampleRequested();
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
};
