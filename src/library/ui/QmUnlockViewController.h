#pragma once

#include "uikit/QmViewController.h"

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QProgressBar;

// The password form of an encrypted library, hosted by the window's loading-overlay view in place
// of the loading overlay. It knows nothing of keys: `onUnlock` tries a password and continues the
// opening itself when it was right; `onCancel` gives up the opening.
//
// One attempt per submit (Return in the field or the Unlock button): nothing happens while the
// field is empty or an attempt runs. A wrong password empties the field, shows "unlock.wrongPassword"
// and gives the field the focus again; there is no limit and no delay. Escape and Cancel run
// `onCancel` at once, also during an attempt; the answer of that attempt then changes nothing.
// Once a password was accepted the form shows the spinner and the loading status instead.
//
// Caps Lock: the warning follows the Lock bit of the native modifiers of each key in the field,
// and the keyboard state (X11) 0.2 s after the form is shown and when the application becomes
// active again. Where neither tells, no warning is shown.
//
// Thread: GUI thread. `onUnlock` is called on a worker thread of the global thread pool, with the
// password exactly as typed, never twice at once and never with an empty password; `onCancel` on
// the GUI thread.
class QmUnlockViewController : public QmViewControllerBase
{
    Q_OBJECT
public:
    explicit QmUnlockViewController(QWidget *parent = nullptr);
    ~QmUnlockViewController() override;

    std::function<bool(const QString &password)> onUnlock;
    std::function<void()> onCancel;

    void submit();
    void cancel();

    bool isUnlocking() const { return m_unlocking; }
    bool unlockSucceeded() const { return m_succeeded; }
    bool isCapsLockOn() const { return m_capsLockOn; }
    QString errorMessage() const;

    QLineEdit *passwordField() const { return m_password; }
    QPushButton *submitButton() const { return m_submit; }
    QPushButton *cancelButton() const { return m_cancel; }

Q_SIGNALS:
    // An attempt has come back (after the form has changed for it).
    void attemptFinished(bool unlocked);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void finishAttempt(bool unlocked);
    void setCapsLockOn(bool on);
    void updateCapsLockFromKeyboard();
    void updateSubmitEnabled();

    QWidget *m_form = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_capsLock = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_submit = nullptr;
    QProgressBar *m_spinner = nullptr;
    QWidget *m_loading = nullptr;
    bool m_unlocking = false;
    bool m_succeeded = false;
    bool m_cancelled = false;
    bool m_capsLockOn = false;
    bool m_shownOnce = false;
    // Shared with running attempts, so an answer that arrives after the form is gone is dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
