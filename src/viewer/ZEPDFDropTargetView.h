#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class ZEPDFDetailViewController;

// Stands in for the file of a document that has none: a drop here becomes the shown document's
// file (the pasteboard reader imports it into that document). A locked document refuses drops and
// shows a lock; the refusal of one drag beeps once and logs once, however long it stays.
// GUI thread.
class ZEPDFDropTargetView : public QWidget
{
    Q_OBJECT
public:
    explicit ZEPDFDropTargetView(QWidget *parent = nullptr);
    ~ZEPDFDropTargetView() override;

    ZEPDFDetailViewController *delegate() const;
    void setDelegate(ZEPDFDetailViewController *delegate);
    // Shows the lock or the invitation for the state of the shown document now.
    void refresh();
    bool showsLock() const { return m_showsLock; }
    bool didShowLockedFeedback() const { return m_didShowLockedFeedback; }
    // How a refusal sounds (tests count it); default QApplication::beep().
    static void setBeepHandler(std::function<void()> handler);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool isLocked() const;

    QPointer<QObject> m_delegate;
    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    bool m_didShowLockedFeedback = false;
    bool m_showsLock = false;
};
