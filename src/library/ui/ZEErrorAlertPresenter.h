#pragma once

#include <QString>
#include <QUrl>

#include <exception>
#include <functional>

// The one generic error alert (its message box): an error the caller cannot recover from reaches the user as
// a critical message box with the error's description and recovery text, and the buttons "OK", Help (the
// product's help page) and Contact Support (the support page, given the error's domain, code and
// description).

// An error in the form the alert shows it.
struct ZEPresentedError {
    QString domain;
    int code = 0;
    QString description; // translated
    QString recovery; // translated; may be empty
    QString reason; // translated failure reason; may be empty (shown as details only)
    QString debugText; // the error's own text, for the log

    // The description, and after an empty line the recovery text when there is one.
    QString alertText() const;
    // "Domain: <domain>, Code: <code>\n<description>": what the support page receives.
    QString detailsText() const;
};

// What an exception looks like in the alert. A DocumentReadException gives "library.error.title"
// as description, "library.error.<case>" as reason and the recovery text of newerVersionRequired,
// internalDatabase and internalDatabaseNoRepair; another QmError its domain, code and message; any
// other exception the domain "std::exception" and its what() text.
ZEPresentedError qmAlertErrorFor(const std::exception &error);

// The alert as it is shown.
struct QmErrorAlert {
    QString title; // "error.alert.title"
    QString text; // ZEPresentedError::alertText()
    QString details; // ZEPresentedError::detailsText() (and the reason)
    QUrl helpURL; // the help page without anchor
    QUrl supportURL; // <site>/support?error=<percent-encoded details text>
};
QmErrorAlert qmErrorAlert(const ZEPresentedError &error);

// The support page for a details text: "/support?error=" and the text percent-encoded for a query
// (spaces, line feeds, "&", "#", "+" and non-ASCII all encoded), on the product's site
// (foundation::siteAddress()).
QUrl qmSupportURL(const QString &detailsText);
// Logs the error and shows the alert in a later turn of the GUI thread's event loop, so a caller
// there goes on first (and may finish closing a window). Any thread; never blocks and never shows
// the alert inside the caller's call. Several alerts are shown one after another, in call order.
void qmShowErrorAlert(const std::exception &error);
void qmShowErrorAlert(const ZEPresentedError &error);

// Logs and shows the alert at once, inside the call (GUI thread only): for a program that ends
// right after, where no later turn of the event loop comes.
void qmShowErrorAlertNow(const std::exception &error);

// Replaces how an alert is shown (tests); null restores the message box. The message box is only
// shown where ZEAlertPresenter::canPresent(); elsewhere the alert is only logged. GUI thread.
void qmSetErrorAlertHandler(std::function<void(const QmErrorAlert &)> handler);
