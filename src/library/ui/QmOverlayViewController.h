#pragma once

#include "uikit/QmViewController.h"

class QLabel;
class QProgressBar;

// The loading overlay of a library window while the library opens: a title, a spinning progress
// bar, the one-line status of the process-wide loading status (the opening steps, then the count
// of applied transactions) and a link to the help page about loading. No buttons, no keyboard
// input. Hosted by the window controller's loading-overlay view until loading has finished.
//
// Thread: GUI thread.
class QmOverlayViewController : public QmViewControllerBase
{
    Q_OBJECT
public:
    explicit QmOverlayViewController(QWidget *parent = nullptr);

    QString message() const;
    // The help page the link opens: the help URL with the anchor "faqload".
    static QString faqLoadUrl();

private:
    QLabel *m_message = nullptr;
};

// A spinner and the loading status text: the overlay's look, also shown by the password form once
// a password was accepted. Follows the loading status while it exists.
QWidget *qmMakeLoadingStatusView(QWidget *parent, QLabel **messageLabel, double spinnerScale);
