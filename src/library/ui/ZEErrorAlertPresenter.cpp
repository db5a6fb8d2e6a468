#include "library/ui/ZEErrorAlertPresenter.h"

#include "foundation/AppInfo.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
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

QString readErrorName(DocumentReadError error)
{
    switch (error) {
    case DocumentReadError::shouldNotOpen:
        return QStringLiteral("shouldNotOpen");
    case DocumentReadError::invalidFormat:
        return QStringLiteral("invalidFormat");
    case DocumentReadError::newerVersionRequired:
        return QStringLiteral("newerVersionRequired");
    case DocumentReadError::internalDatabase:
        return QStringLiteral("internalDatabase");
    case DocumentReadError::internalDatabaseNoRepair:
        return QStringLiteral("internalDatabaseNoRepair");
    case DocumentReadError::workspaceNotCreated:
        return QStringLiteral("workspaceNotCreated");
    }
    return QStringLiteral("shouldNotOpen");
}

QString readErrorRecoveryKey(DocumentReadError error)
{
    switch (error) {
    case DocumentReadError::newerVersionRequired:
        return QStringLiteral("library.error.newerVersionRequired.recovery");
    case DocumentReadError::internalDatabase:
    case DocumentReadError::internalDatabaseNoRepair:
        return QStringLiteral("library.error.internalDatabase.recovery");
    default:
        return {};
    }
}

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
    QPushButton *help = box.addButton(qmLocalized(QStringLiteral("error.alert.help")), QMessageBox::HelpRole);
    QPushButton *support
        = box.addButton(qmLocalized(QStringLiteral("error.alert.contact_support")), QMessageBox::ActionRole);
    box.setDefaultButton(ok);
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
        presented.description = qmLocalized(QStringLiteral("library.error.title"));
        presented.reason = qmLocalized(QStringLiteral("library.error.") + readErrorName(read->readError()));
        const QString recoveryKey = readErrorRecoveryKey(read->readError());
        if (!recoveryKey.isEmpty())
            presented.recovery = qmLocalized(recoveryKey);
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

QString qmSiteAddress()
{
    const QString site = QSettings().value(QStringLiteral("siteAddress")).toString().trimmed();
    if (site.isEmpty())
        return QStringLiteral("https://belvora.app");
    return site.endsWith(QLatin1Char('/')) ? site.chopped(1) : site;
}

QUrl qmSupportURL(const QString &detailsText)
{
    const QByteArray encoded = QUrl::toPercentEncoding(detailsText);
    QUrl url(qmSiteAddress() + QStringLiteral("/support"));
    if (!url.isValid())
        return {};
    // Already encoded; the query keeps it byte for byte.
    url.setQuery(QStringLiteral("error=") + QString::fromLatin1(encoded), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QmErrorAlert qmErrorAlert(const ZEPresentedError &error)
{
    QmErrorAlert alert;
    alert.title = qmLocalized(QStringLiteral("error.alert.title"));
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
