#include "web/ZEHistoryWebViewController.h"

#include "foundation/QmFiles.h"
#include "foundation/QmInterop.h"
#include "foundation/QmLogger.h"
#include "foundation/QmURL.h"
#include "foundation/VelKit.h"
#include "library/ZEBelvoraLibrary.h"
#include "web/PluginHistory.h"

#include <QDir>
#include <QFileInfo>

ZEHistoryWebViewController::ZEHistoryWebViewController(
    std::weak_ptr<ZEBelvoraLibrary> library, QmDefaults *defaults, QObject *parent)
    : VueBaseScreen(std::move(library), defaults, parent)
{
    actions.open = [](const QString &url) { return openURL(url); };
    actions.reveal = [](const QString &path) { qmOpenLocalFile(QFileInfo(path).absolutePath()); };
    actions.openFile = [](const QString &path) { return qmOpenLocalFile(path); };
    actions.alert = [](const QString &message, const QString &informative) { qmShowAlert(message, informative); };
}

ZEHistoryWebViewController::~ZEHistoryWebViewController()
{
    qmLog().debug(QStringLiteral("#deinit #history #web ZEHistoryWebViewController"));
}

void ZEHistoryWebViewController::setupWebView()
{
    VueBaseScreen::setupWebView();
    qmLog().debug(QStringLiteral("#history #web setupWebView"));
    pm().setupPlugin(std::make_shared<PluginHistory>(this));
    if (!bridge())
        return;
    bridge()->on<BridgeOnOpenUrlInfo>(QStringLiteral("openUrl"), [this](const BridgeOnOpenUrlInfo &r) { openLink(r.url); });
    bridge()->on<BridgeOnOpenAssetInfo>(QStringLiteral("openAsset"), [this](const BridgeOnOpenAssetInfo &r) { openAsset(r.url); });
    bridge()->on<BridgeOnReadyInfo>(QStringLiteral("ready"), [this](const BridgeOnReadyInfo &r) {
        qmLog().debug(QStringLiteral("#history #web WebView is ready %1 %2").arg(r.app).arg(r.version));
        emitCurrentHistory();
    });
}

void ZEHistoryWebViewController::emitCurrentHistory()
{
    if (m_uid.isEmpty()) {
        qmLog().debug(QStringLiteral("#history #web emitCurrentHistory No document available"));
        return;
    }
    if (bridge())
        bridge()->emit(QStringLiteral("updateHistory"), BridgeEmitUpdateHistoryInfo { m_uid });
}

QString ZEHistoryWebViewController::displayPath(const QString &path, const QString &home)
{
    static const QString marker = QStringLiteral("com~apple~CloudDocs");
    if (const qsizetype at = path.indexOf(marker); at >= 0)
        return QStringLiteral("iCloud Drive") + path.mid(at + marker.size());
    const QString base = QDir::cleanPath(home);
    if (!base.isEmpty() && base != u"/" && (path == base || path.startsWith(base + QLatin1Char('/'))))
        return QChar(0x02DC) + path.mid(base.size());
    return path;
}

ZEHistoryWebViewController::LinkAction ZEHistoryWebViewController::linkAction(const QString &text, const QString &home)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (url.isValid() && url.scheme() == u"file") {
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (!info.exists() || info.isDir()) {
            const std::optional<QString> normal = qmGetNormalizedPath(path);
            return { LinkAction::Kind::MissingFile, displayPath(normal.value_or(path), home) };
        }
        return { LinkAction::Kind::Reveal, info.absoluteFilePath() };
    }
    if (url.isValid() && qmIsOpenableExternalURL(url))
        return { LinkAction::Kind::Open, url.toString(QUrl::FullyEncoded) };
    return { LinkAction::Kind::NotOpened, text };
}

void ZEHistoryWebViewController::openLink(const QString &text)
{
    const LinkAction a = linkAction(text, QDir::homePath());
    switch (a.kind) {
    case LinkAction::Kind::MissingFile:
        actions.alert(vel::lcText(QStringLiteral("history.fileDoesNotExists")), a.target);
        return;
    case LinkAction::Kind::Reveal:
        actions.reveal(a.target);
        return;
    case LinkAction::Kind::Open:
        if (actions.open(a.target))
            return;
        break;
    case LinkAction::Kind::NotOpened:
        break;
    }
    actions.alert(vel::lcText(QStringLiteral("history.urlDidNotOpen")), text);
}

void ZEHistoryWebViewController::openAsset(const QString &assetUrl)
{
    const auto library = this->library();
    if (!library) {
        qmLog().warning(QStringLiteral("#history #web on_openAsset No document available for opening asset"));
        return;
    }
    const std::optional<QUrl> file = library->qmAssetLocalFileUrl(assetUrl);
    if (!file)
        return;
    const QString path = file->toLocalFile();
    const QString type = qmContentType(path);
    if (qmTypeConforms(type, QStringLiteral("application/pdf")) || qmTypeConforms(type, QStringLiteral("image/*")))
        actions.openFile(path);
    else
        actions.reveal(path);
}
