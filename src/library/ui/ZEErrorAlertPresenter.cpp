#include "library/ui/ZEErrorAlertPresenter.h"

#include "foundation/AppInfo.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "library/QmLibraryTexts.h"
#include "library/ZEBelvoraLibrary.h"
#include "uikit/ZEAlertPresenter.h"
#include "uikit/ZELocalization.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include <deque>

namespace
{

std::function<void(const QmErrorAlert &)> &alertHandler()
{
    static std::function<void(const QmErrorAlert &)> handler;
    return handler;
}

void showMessageBox(const QmErrorAlert &alert)
{
    if (!ZEAlertPresenter::canPresent()) {
        qmLog().warning(QStringLiteral("#alert %1: %2").arg(alert.title, alert.text));
        return;
    }
    QMessageBox box(QMessageBox::Critical, foundation::applicationName(), alert.title, QMessageBox::NoButton,
        QApplication::activeWindow());
    box.setInformativeText(alert.text);
    box.setDetailedText(alert.details);
    QPushButton *ok = box.addButton(QMessageBox::Ok);
    QPushButton *help
        = box.addButton(qmLibraryText(QStringLiteral("error.alert.help")), QMessageBox::HelpRole);
    QPushButton *support = box.addButton(
        qmLibraryText(QStringLiteral("error.alert.contact_support")), QMessageBox::ActionRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    if (box.clickedButton() == help && alert.helpURL.isValid())
        QDesktopServices::openUrl(alert.helpURL);
    else if (box.clickedButton() == support && alert.supportURL.isValid())
        QDesktopServices::openUrl(alert.supportURL);
}

// Alerts wait here while one is on screen: the modal loop of a box runs queued calls, which must
// not open a second box above it.
std::deque<QmErrorAlert> pendingAlerts;
bool showingAlert = false;

void showNextAlerts()
{
    if (showingAlert)
        return;
    showingAlert = true;
    while (!pendingAlerts.empty()) {
        const QmErrorAlert alert = pendingAlerts.front();
        pendingAlerts.pop_front();
        if (alertHandler())
            alertHandler()(alert);
        else
            showMessageBox(alert);
    }
    showingAlert = false;
}

} // namespace

QString ZEPresentedError::alertText() const
{
    if (recovery.isEmpty())
        return description;
    return description + QStringLiteral("\n\n") + recovery;
}

QString ZEPresentedError::detailsText() const
{
    return QStringLiteral("Domain: %1, Code: %2\n%3").arg(domain).arg(code).arg(description);
}

ZEPresentedError qmAlertErrorFor(const std::exception &error)
{
    ZEPresentedError presented;
    presented.debugText = QString::fromUtf8(error.what());
    if (const auto *read = dynamic_cast<const DocumentReadException *>(&error)) {
        presented.domain = read->domain();
        presented.code = read->code();
        presented.description = qmLibraryText(QStringLiteral("library.error.title"));
        presented.reason = read->failureReason();
        presented.recovery = read->recoverySuggestion();
    } else if (const auto *qm = dynamic_cast<const QmError *>(&error)) {
        presented.domain = qm->domain();
        presented.code = qm->code();
        presented.description = qm->message();
    } else {
        presented.domain = QStringLiteral("std::exception");
        presented.description = presented.debugText;
    }
    return presented;
}

QUrl qmSupportURL(const QString &detailsText)
{
    const QByteArray encoded = QUrl::toPercentEncoding(detailsText);
    QUrl url(foundation::siteAddress() + QStringLiteral("/support"));
    if (!url.isValid())
        return {};
    // Already encoded; the query keeps it byte for byte.
    url.setQuery(QStringLiteral("error=") + QString::fromLatin1(encoded), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QmErrorAlert qmErrorAlert(const ZEPresentedError &error)
{
    QmErrorAlert alert;
    alert.title = qmLibraryText(QStringLiteral("error.alert.title"));
    alert.text = error.alertText();
    alert.details = error.detailsText();
    if (!error.reason.isEmpty())
        alert.details += QLatin1Char('\n') + error.reason;
    alert.helpURL = QUrl(foundation::helpURL());
    alert.supportURL = qmSupportURL(error.detailsText());
    return alert;
}

void qmShowErrorAlert(const std::exception &error)
{
    qmShowErrorAlert(qmAlertErrorFor(error));
}

void qmShowErrorAlert(const ZEPresentedError &error)
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return;
    if (!qmIsMainThread()) {
        QMetaObject::invokeMethod(
            app, [error] { qmShowErrorAlert(error); }, Qt::QueuedConnection);
        return;
    }
    qmLog().warning(QStringLiteral("qmPresenError: %1")
                        .arg(error.debugText.isEmpty() ? error.description : error.debugText));
    const QmErrorAlert alert = qmErrorAlert(error);
    qmLog().warning(QStringLiteral("#library Error: %1").arg(error.detailsText()));
    QMetaObject::invokeMethod(
        app,
        [alert] {
            pendingAlerts.push_back(alert);
            showNextAlerts();
        },
        Qt::QueuedConnection);
}

void qmShowErrorAlertNow(const std::exception &exception)
{
    const ZEPresentedError error = qmAlertErrorFor(exception);
    qmLog().warning(QStringLiteral("qmPresenError: %1").arg(error.debugText));
    qmLog().warning(QStringLiteral("#library Error: %1").arg(error.detailsText()));
    pendingAlerts.push_back(qmErrorAlert(error));
    showNextAlerts();
}

void qmSetErrorAlertHandler(std::function<void(const QmErrorAlert &)> handler)
{
    alertHandler() = std::move(handler);
}
