#include "SupportFormPresenter.h"

#include "SupportFormView.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmPropertyList.h"
#include "foundation/QmURL.h"
#include "platform/crash/VelManager.h"
#include "uikit/ZELocalization.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QSysInfo>

#include <unistd.h>

namespace
{
QString readLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(256)).trimmed();
}
} // namespace

QUrl SupportFormPresenter::defaultEndpoint(const QmDefaults &defaults)
{
    const QUrl url(defaults.stringValue(QmSupportKey::SupportEndpoint).trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return {};
    return url;
}

QString SupportFormPresenter::hardwareModel(const QString &dmiFolder)
{
    const QString vendor = readLine(dmiFolder + QStringLiteral("/sys_vendor"));
    const QString product = readLine(dmiFolder + QStringLiteral("/product_name"));
    return QStringList { vendor, product }.join(QLatin1Char(' ')).trimmed();
}

QString SupportFormPresenter::memoryText(qint64 bytes)
{
    return QStringLiteral("%1 GB").arg(bytes >> 30);
}

qint64 SupportFormPresenter::physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * qint64(pageSize) : 0;
}

bool SupportFormPresenter::isBeta(const QmDefaults &defaults, const QString &shortVersion)
{
    return shortVersion.contains(QLatin1Char('b')) || defaults.boolValue(QmSupportKey::Beta);
}

QMap<QString, QString> SupportFormPresenter::systemInfo(QmDefaults &defaults, const QString &userID)
{
    QMap<QString, QString> info;
    const auto orUnknown = [](const QString &value) { return value.isEmpty() ? QStringLiteral("?") : value; };
    info.insert(QStringLiteral("App Version"),
        QStringLiteral("%1 (%2)").arg(orUnknown(appShortVersion()), orUnknown(appBuildVersion())));
    info.insert(QStringLiteral("OS Version"), QSysInfo::prettyProductName() + QStringLiteral(" (kernel ") + QSysInfo::kernelVersion() + QLatin1Char(')'));
    info.insert(QStringLiteral("OS Language"), orUnknown(QLocale::system().uiLanguages().value(0)));
    const QLocale::Territory territory = QLocale::system().territory();
    info.insert(QStringLiteral("OS Region"),
        territory == QLocale::AnyTerritory ? QStringLiteral("?") : QLocale::territoryToCode(territory));
    info.insert(QStringLiteral("Hardware"), hardwareModel());
    info.insert(QStringLiteral("Hardware Memory"), memoryText(physicalMemoryBytes()));
    info.insert(QStringLiteral("App User UID"), userID);
    info.insert(QStringLiteral("Desktop"),
        QStringLiteral("%1, %2, %3")
            .arg(orUnknown(qEnvironmentVariable("XDG_CURRENT_DESKTOP")), orUnknown(qEnvironmentVariable("XDG_SESSION_TYPE")),
                orUnknown(QGuiApplication::platformName())));
    const QString firstLaunch = defaults.stringValue(QmCrashKey::AppFirstLaunch);
    if (!firstLaunch.isEmpty())
        info.insert(QStringLiteral("App First Launch"), firstLaunch);
    if (defaults.boolValue(QmSupportKey::Beta))
        info.insert(QStringLiteral("App Beta"), QStringLiteral("YES"));
    return info;
}

QList<SupportAttachment> SupportFormPresenter::logAttachments(const QString &currentLog, const QString &previousLog)
{
    QList<SupportAttachment> logs;
    for (const QString &path : { currentLog, previousLog }) {
        if (path.isEmpty())
            continue;
        if (std::optional<SupportAttachment> log = SupportAttachment::fromFile(path)) {
            log->mimeType = QStringLiteral("text/plain");
            logs.append(*log);
        }
    }
    return logs;
}

std::optional<SupportAttachment> SupportFormPresenter::preferencesAttachment(const QmDefaults &defaults)
{
    // Only our own settings (the file of this program), never the desktop's or other programs'.
    QVariantMap values;
    for (const QString &key : defaults.allKeys())
        values.insert(key, defaults.value(key));
    const QByteArray xml = qmPropertyListXML(values);
    if (xml.isEmpty())
        return std::nullopt;
    return SupportAttachment::make(QStringLiteral("Preferences.plist"), xml, QStringLiteral("application/xml"));
}

QList<SupportAttachment> SupportFormPresenter::preAttachments(bool includeLogs, bool includePreferences,
    const QList<SupportAttachment> &extra, bool beta, const QList<SupportAttachment> &logs,
    const std::optional<SupportAttachment> &preferences)
{
    QList<SupportAttachment> result;
    if (includeLogs || beta) {
        result += logs;
        result += extra;
    }
    if ((includePreferences || beta) && preferences)
        result.append(*preferences);
    return result;
}

void SupportFormPresenter::present(const SupportFormConfig &config)
{
    auto *view = new SupportFormView(config, QmDefaults::standard());
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(qmLocalized(QStringLiteral("support.form.title")));
    view->resize(520, 560);
    view->setMinimumSize(440, 400);
    m_window = view;
    view->show();
    view->raise();
    view->activateWindow();
}

void SupportFormPresenter::close()
{
    if (m_window)
        m_window->close();
    m_window = nullptr;
}
