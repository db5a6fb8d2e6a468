#pragma once

#include "foundation/QmInterop.h"

class QWidget;

// The program's alerts: message boxes on the GUI thread, modal to the active window. Foundation's
// qmShowAlert(), qmConfirm() and qmShowError() reach it (from other threads through a queued call,
// see foundation/QmInterop.h).
//
// Without a screen (no QApplication, or the offscreen and minimal platforms of tests and command
// lines) nobody could answer a modal box, so the text is logged and the default is answered:
// nothing is confirmed.
//
// Thread: the GUI thread (foundation calls it there).
class ZEAlertPresenter : public QmAlertPresenter
{
public:
    // automatic: boxes only where canPresent(); always: boxes in any case (tests that answer them).
    enum class Presentation { automatic, always };
    explicit ZEAlertPresenter(Presentation presentation = Presentation::automatic)
        : m_presentation(presentation)
    {
    }

    void showAlert(const QString &message, const QString &informative) override;
    bool confirm(const QString &message, const QString &informative) override;
    void showError(const QString &message) override;
    int choose(const QString &message, const QString &informative, const QStringList &buttons) override;

    // True when message boxes can be shown and answered.
    static bool canPresent();

private:
    bool presents() const { return m_presentation == Presentation::always || canPresent(); }
    Presentation m_presentation;
};

// Makes the window's focused editor give up its edit so the bound value is stored, then gives the
// focus to the window itself; also when the window is not the active one (the editor still gets
// its focus-out). Nothing happens for null or for a window without a focused editor.
// GUI thread only.
void qmCommitEditing(QWidget *window);

// Installs ZEAlertPresenter and qmCommitEditing() as foundation's alert presenter and end-editing
// handler. Part of qmInstallUikit().
void qmInstallAlertPresenter();
