/*
 * Registers three works on the screen's router that move bytes between the page, the library and
 * the disk. Each reads its parameters where it runs, then hops to the main thread, where it locks
 * the weak plugin and asks it for the screen. An import takes two steps: importTarget judges the
 * URL text alone, and readTarget fetches the bytes of what was let through. Exports to disk and
 * file picks end in a callback of the screen's host, which holds the operation and answers it.
 */
#include "web/PluginFiles.h"

#include "assets/AssetInfo.h"
#include "assets/DocumentAssets.h"
#include "foundation/QmFiles.h"
#include "foundation/QmJSONPretty.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/QmURL.h"
#include "import/ZEImport.h"
#include "import/ZEImportSession.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "web/VueBaseScreen.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

// The kind starts as Refused and changes only after the last test of a branch, so a return before
// that is a refusal. With serverPort 8080, a localhost URL on port 8080 with path /asset/abc and
// query original=true gives Document, uid abc, original true; with serverPort 8081 the same text
// stays Refused.
PluginFiles::ImportTarget PluginFiles::importTarget(const QString &urlText, int serverPort)
{
    ImportTarget target;
    const QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid())
        return target;
    if (url.scheme() == u"asset") {
        if (assetInfoFromAssetUrl(urlText)) {
            target.kind = ImportTarget::Kind::Asset;
            target.assetUrl = urlText;
        }
        return target;
    }
    const QString host = url.host().toLower();
    // QUrl::port() gives -1 for a URL without a port, so the test for serverPort <= 0 must stay:
    // otherwise a serverPort of -1 would match such a URL.
    if (url.scheme() != u"http" || serverPort <= 0 || url.port() != serverPort
        || (host != u"localhost" && host != u"127.0.0.1"))
        return target;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(u"/asset/"))
        return target;
    // Cuts off the 7 characters of /asset/. As the path is fully decoded, a slash written as %2F
    // also shows up in the uid and is refused below.
    const QString uid = path.mid(7);
    if (uid.isEmpty() || uid.contains(QLatin1Char('/')))
        return target;
    target.kind = ImportTarget::Kind::Document;
    target.uid = uid;
    target.original = qmQueryParameters(url).value(QStringLiteral("original")) == u"true";
    return target;
}

// Both kinds are brought down to one asset URL, which is then read the same way. A Document goes
// through its record first, where original picks between qmAssetOriginal and qmAsset. A missing
// record, an unset URL, one that gives no asset info, or absent data yields none.
std::optional<std::pair<QByteArray, QString>> PluginFiles::readTarget(ZEBelvoraLibrary &library, const ImportTarget &target)
{
    std::optional<QString> assetUrl;
    if (target.kind == ImportTarget::Kind::Asset) {
        assetUrl = target.assetUrl;
    } else if (target.kind == ImportTarget::Kind::Document) {
        auto *doc = qmGetRecord<DocumentSchema>(library.moc(), target.uid);
        if (!doc)
            return std::nullopt;
        assetUrl = target.original ? qmAssetOriginal(*doc) : qmAsset(*doc);
    }
    const auto info = assetInfoFromAssetUrl(assetUrl);
    if (!assetUrl || !info)
        return std::nullopt;
    const std::optional<QByteArray> data = library.qmAssetDataForUrl(*assetUrl);
    if (!data)
        return std::nullopt;
    // The type kept in the asset's info wins; the bytes are examined only when it is empty.
    return std::pair { *data, info->type.isEmpty() ? qmContentTypeForData(*data) : info->type };
}

void PluginFiles::setupPlugin()
{
    VueBaseScreen *screen = context();
    if (!screen) {
        qmLog().error(QStringLiteral("#web No context"));
        return;
    }
    const std::weak_ptr<PluginFiles> weak = weakSelf<PluginFiles>();

    screen->rest()->add(QStringLiteral("GET_/import"), [weak](const std::shared_ptr<AppRESTOperation> &op) {
        const QString url = op->query().value(QStringLiteral("url"));
        if (url.isEmpty()) {
            op->responseError(QStringLiteral("Fail"), 404);
            return;
        }
        qmRunOnMainThread([weak, op, url] {
            const auto plugin = weak.lock();
            // The shared_ptr keeps the library alive until the read is done.
            const auto library = plugin && plugin->context() ? plugin->context()->library() : nullptr;
            if (!library || library->isClosingOrClosed() || !library->moc()) {
                op->responseError(QStringLiteral("Fail"), 404);
                return;
            }
            // Only a text starting with http asks for the server's port; for others 0 is passed,
            // as an asset URL needs none.
            const ImportTarget target = importTarget(url, url.startsWith(u"http") ? library->webserverPort() : 0);
            const auto read = target.kind == ImportTarget::Kind::Refused ? std::nullopt : readTarget(*library, target);
            if (!read) {
                if (target.kind == ImportTarget::Kind::Refused)
                    qmLog().warning(QStringLiteral("#web refused to import from %1").arg(url.left(200)));
                op->responseError(QStringLiteral("Fail"), 404);
                return;
            }
            op->respond(read->first, read->second);
        });
    });

    screen->rest()->add(QStringLiteral("POST_/export"), [weak](const std::shared_ptr<AppRESTOperation> &op) {
        QString name = op->query().value(QStringLiteral("name"));
        if (name.isEmpty())
            name = QStringLiteral("untitled.bin");
        const QString open = op->query().value(QStringLiteral("open"));
        // Tested before the hop, since the code below dereferences the body without asking again.
        if (!op->body()) {
            op->responseError(QStringLiteral("Fail"), 404);
            return;
        }
        const QByteArray success = qmJSONPrettyString(QVariantMap { { QStringLiteral("success"), true } });
        qmRunOnMainThread([weak, op, name, open, success] {
            const auto plugin = weak.lock();
            VueBaseScreen *screen = plugin ? plugin->context() : nullptr;
            if (!screen) {
                op->responseError(QStringLiteral("Fail"), 404);
                return;
            }
            if (open == u"belvora") {
                const auto library = screen->library();
                auto *import = library ? dynamic_cast<ZEImport *>(library->importModule()) : nullptr;
                if (!import) {
                    op->responseError(QStringLiteral("Fail"), 404);
                    return;
                }
                // The bytes decide the type; the name is asked only when they give just the
                // generic one.
                const QString type = qmContentTypeForData(*op->body()) != qmGenericDataType()
                    ? qmContentTypeForData(*op->body())
                    : qmContentTypeForFileName(name);
                import->addImportData(*op->body(), type, std::make_shared<ZEImportSession>());
                op->respondJSON(success, 201);
                return;
            }
            if (!screen->host.chooseSavePath) {
                op->responseError(QStringLiteral("Fail"), 404);
                return;
            }
            // The callback holds the operation and the finished answer but neither plugin nor
            // screen, so it can answer after both are gone.
            screen->host.chooseSavePath(name, [op, success](std::optional<QString> path) {
                if (!path) {
                    qmLog().warning(QStringLiteral("#web Cannot get URL (cancelled)"));
                    op->responseError(QStringLiteral("Fail"), 404);
                    return;
                }
                QSaveFile file(*path);
                // The order matters: commit runs only after a write of the full length, and until
                // it succeeds QSaveFile leaves a file already at the path as it was.
                if (!file.open(QIODevice::WriteOnly) || file.write(*op->body()) != op->body()->size() || !file.commit()) {
                    qmLog().warning(QStringLiteral("#web Export error ") + file.errorString());
                    op->responseError(QStringLiteral("Fail"), 404);
                    return;
                }
                op->respondJSON(success, 201);
            });
        });
    });

    screen->rest()->add(QStringLiteral("GET_/file"), [weak](const std::shared_ptr<AppRESTOperation> &op) {
        // An absent parameter leaves the list empty; a text such as png,,pdf gives png and pdf.
        QStringList accept;
        if (op->query().contains(QStringLiteral("accept")))
            accept = op->query().value(QStringLiteral("accept")).split(QLatin1Char(','), Qt::SkipEmptyParts);
        qmRunOnMainThread([weak, op, accept] {
            const auto plugin = weak.lock();
            VueBaseScreen *screen = plugin ? plugin->context() : nullptr;
            if (!screen || !screen->host.chooseFile) {
                op->responseError(QStringLiteral("Fail"), 404);
                return;
            }
            screen->host.chooseFile(accept, [op](std::optional<QString> path) {
                // Without a path the QFile gets no name, but the test below looks at path first
                // and does not open it.
                QFile file(path.value_or(QString()));
                if (!path || !file.open(QIODevice::ReadOnly)) {
                    op->responseError(QStringLiteral("Fail"), 404);
                    return;
                }
                const QByteArray data = file.readAll();
                op->respond(data, qmContentType(*path), QFileInfo(*path).fileName());
            });
        });
    });
}
