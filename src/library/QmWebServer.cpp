#include "library/QmWebServer.h"

#include "assets/AssetInfo.h"
#include "foundation/AppInfo.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "platform/httpserver/QmHttpServer.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/objectstore/QmObjectStore.h"
#include "platform/objectstore/QmPredicate.h"
#include "storage/QmStorage.h"

#include <QFile>
#include <QUrl>

#include <sys/stat.h>

#include <map>
#include <mutex>

struct QmWebServer::Core {
    std::weak_ptr<ZEBelvoraLibrary> library;
    std::shared_ptr<QmObjectStore> store;
    QByteArray token;
    std::atomic<int> port{-1};

    // Files already checked against their checksum, by path, with what they were then: asset files
    // never change, so the same file needs no second pass over its bytes.
    struct Checked {
        QString checksum;
        qint64 size = 0;
        qint64 modified = 0;
        quint64 inode = 0;
    };
    std::mutex checkedLock;
    std::map<QString, Checked> checked;

    bool verified(const QString &path, const QString &checksum);
};

bool QmWebServer::Core::verified(const QString &path, const QString &checksum)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const Checked now{checksum, qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
        quint64(info.st_ino)};
    {
        std::lock_guard guard(checkedLock);
        const auto it = checked.find(path);
        if (it != checked.end() && it->second.checksum == now.checksum && it->second.size == now.size
            && it->second.modified == now.modified && it->second.inode == now.inode)
            return true;
    }
    if (!assetChecksumMatchesFile(path, checksum))
        return false;
    std::lock_guard guard(checkedLock);
    if (checked.size() > 1000)
        checked.clear();
    checked[path] = now;
    return true;
}

namespace {

// A sender's text in a log line: printable ASCII only, at most 80 characters.
QString forLog(const QByteArray &text)
{
    QString out;
    for (const char c : text.left(80)) {
        const auto u = static_cast<unsigned char>(c);
        out += (u >= 0x20 && u < 0x7f) ? QChar(c) : QChar(u'?');
    }
    return text.size() > 80 ? out + QStringLiteral("...") : out;
}

bool sameInConstantTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size() || a.isEmpty())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

// A page of another site may name this server by a host it controls (DNS rebinding): only the
// loopback names with our port are ours.
bool isOwnHost(const QByteArray &host, int port)
{
    const QByteArray suffix = ':' + QByteArray::number(port);
    return host.compare("localhost" + suffix, Qt::CaseInsensitive) == 0 || host == "127.0.0.1" + suffix
        || host == "[::1]" + suffix;
}

void commonHeaders(QmHttpResponse &response)
{
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Content-Security-Policy", "sandbox; default-src 'none'");
    response.setHeader("Referrer-Policy", "no-referrer");
    response.setHeader("Cache-Control", "no-store");
}

void notFound(QmHttpResponse &response)
{
    response = QmHttpResponse();
    commonHeaders(response);
}

bool shownInline(const QString &type)
{
    return type == QLatin1String("application/pdf") || type.startsWith(QLatin1String("image/"));
}

// RFC 6266 with the RFC 8187 form: any name survives, nothing in it can end the header.
QByteArray disposition(bool inlined, const QString &name)
{
    QByteArray value = inlined ? "inline" : "attachment";
    if (!name.isEmpty())
        value += "; filename*=UTF-8''" + QUrl::toPercentEncoding(name);
    return value;
}

} // namespace

QmWebServer::QmWebServer(ZEBelvoraLibrary &library, QmDefaults *settings)
    : m_core(std::make_shared<Core>())
{
    QmDefaults &defaults = settings ? *settings : QmDefaults::standard();
    m_core->library = library.weak_from_this();
    if (auto *moc = library.moc())
        m_core->store = moc->store();
    m_core->token = qmRandomBytes(16).toHex();

    const QVariant enabled = defaults.value(QmDefaultsKey::WebserverEnabled);
    if (enabled.isValid() && !enabled.toBool()) {
        qmLog().info(QStringLiteral("#web Local server is turned off (WebserverEnabled)"));
        return;
    }
    std::weak_ptr<Core> weak = m_core;
    const auto makeServer = [weak] {
        auto server = std::make_unique<QmHttpServer>();
        server->get("/", [weak](const QmHttpRequest &request, QmHttpResponse &response) {
            answerWelcome(weak.lock(), request, response);
        });
        server->get("/asset/([^/]+)", [weak](const QmHttpRequest &request, QmHttpResponse &response) {
            answerAsset(weak.lock(), request, response);
        });
        server->setNotFoundHandler([](const QmHttpRequest &request, QmHttpResponse &response) {
            qmLog().debug(QStringLiteral("#web No route for %1 %2").arg(forLog(request.method), forLog(request.path)));
            notFound(response);
        });
        return server;
    };

    QString error;
    int port = -1;
    m_server = makeServer();
    const int wanted = defaults.value(QmDefaultsKey::WebserverPort).toInt();
    if (wanted > 0 && wanted <= 65535) {
        port = m_server->start(wanted, &error);
        if (port < 0) {
            qmLog().info(QStringLiteral("#web Port %1 is not free (%2); the system picks one").arg(wanted).arg(error));
            m_server = makeServer(); // a server starts once
        }
    }
    if (port < 0)
        port = m_server->start(0, &error);
    if (port < 0) {
        qmLog().error(QStringLiteral("Failed to start web server: ") + error);
        m_server.reset();
        return;
    }
    m_core->port = port;
    qmLog().info(QStringLiteral("Server has started. Open at http://localhost:%1/").arg(port));
}

QmWebServer::~QmWebServer()
{
    qmLog().debug(QStringLiteral("#deinit qmWebServer"));
    stop();
}

int QmWebServer::port() const
{
    return m_core->port.load();
}

QString QmWebServer::token() const
{
    return QString::fromLatin1(m_core->token);
}

void QmWebServer::stop()
{
    if (m_server)
        m_server->stop();
}

void QmWebServer::answerWelcome(const std::shared_ptr<Core> &core, const QmHttpRequest &request, QmHttpResponse &response)
{
    if (!core || !isOwnHost(request.host, core->port.load())) {
        qmLog().debug(QStringLiteral("#web Refused host %1").arg(forLog(request.host)));
        notFound(response);
        return;
    }
    // A fixed page: nothing of the request is echoed into it.
    const QString site = foundation::siteAddress().toHtmlEscaped();
    response.status = 200;
    response.contentType = "text/html; charset=utf-8";
    response.body = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Belvora</title></head>"
                                   "<body><p>This is the local server of Belvora. It hands documents of the open "
                                   "library to programs on this computer.</p><p><a href=\"%1\">%1</a></p></body></html>")
                        .arg(site)
                        .toUtf8();
    commonHeaders(response);
}

void QmWebServer::answerAsset(const std::shared_ptr<Core> &core, const QmHttpRequest &request, QmHttpResponse &response)
{
    notFound(response);
    if (!core)
        return;
    if (!isOwnHost(request.host, core->port.load())) {
        qmLog().debug(QStringLiteral("#web Refused host %1").arg(forLog(request.host)));
        return;
    }
    if (!sameInConstantTime(request.queryValue("token").value_or(QByteArray()), core->token)) {
        qmLog().debug(QStringLiteral("#web Refused request without the right token"));
        return;
    }
    auto library = core->library.lock();
    if (!library) {
        qmLog().error(QStringLiteral("Library is nil"));
        return;
    }
    if (request.matches.empty() || request.matches.front().isEmpty()) {
        qmLog().debug(QStringLiteral("#web No UID provided in request: ") + forLog(request.path));
        return;
    }
    const QString uid = QString::fromUtf8(request.matches.front());
    if (!core->store || library->isClosingOrClosed()) {
        qmLog().error(QStringLiteral("Library moc is nil"));
        return;
    }
    const bool original = request.hasQueryItem("original");
    if (original)
        qmLog().debug(QStringLiteral("Original asset requested for UID: ") + forLog(request.matches.front()));

    // A root context of this thread: the main context belongs to the GUI thread.
    QmManagedObjectContext context(core->store);
    QmFetchRequest fetch(DocumentSchema::kEntity, QmKey("deleted_").isNotTrue() && QmKey("uid") == uid);
    fetch.fetchLimit = 1;
    const auto rows = context.fetchStoredValues(fetch, {QStringLiteral("asset"), QStringLiteral("assetOriginal")});
    if (rows.isEmpty()) {
        qmLog().debug(QStringLiteral("#web Document not found for UID: ") + forLog(request.matches.front()));
        return;
    }
    const QVariant stored = rows.front().value(original ? 1 : 0);
    const std::optional<QString> assetUrl = stored.isNull() ? std::nullopt : std::optional<QString>(stored.toString());
    const auto info = assetInfoFromAssetUrl(assetUrl);
    const auto storage = library->storage();
    std::optional<QString> path;
    if (info && storage) {
        if (storage->encryptionKey().isEmpty())
            path = library->assetFilePath(*info);
        else if (const auto copy = library->qmAssetLocalFileUrl(assetUrl))
            path = copy->toLocalFile(); // the decrypted plain copy in the library's private folder
    }
    if (!info || !path || !core->verified(*path, info->checksum) || !response.setFile(*path, info->type.toUtf8())) {
        qmLog().error(QStringLiteral("Asset data not found for document UID: ") + uid);
        notFound(response);
        return;
    }
    commonHeaders(response);
    const bool inlined = shownInline(info->type);
    if (!inlined)
        response.contentType = "application/octet-stream";
    response.setHeader("Content-Disposition", disposition(inlined, info->name));
}
