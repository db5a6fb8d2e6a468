#include "platform/webview/QmWebPolicy.h"

QString qmWebAppScheme()
{
    return QStringLiteral("app-http");
}

QString qmWebRestScheme()
{
    return QStringLiteral("app-rest");
}

QUrl qmWebAppStartURL()
{
    return QUrl(QStringLiteral("app-http://localhost:8080/index.html"));
}

QUrl qmWebAppDevStartURL()
{
    return QUrl(QStringLiteral("http://localhost:8080/index.html"));
}

namespace
{
bool isDevOrigin(const QUrl &url)
{
    return url.scheme() == u"http" && url.host() == u"localhost" && url.port() == kQmWebAppPort;
}
} // namespace

bool qmIsWebAppOrigin(const QUrl &url, bool devOrigin)
{
    if (url.scheme() == qmWebAppScheme())
        return url.host() == u"localhost" && url.port(kQmWebAppPort) == kQmWebAppPort;
    return devOrigin && isDevOrigin(url);
}

QmWebNavigation qmWebNavigationDecision(const QUrl &url, bool devOrigin)
{
    if (qmIsWebAppOrigin(url, devOrigin))
        return QmWebNavigation::Allow;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"about" && url.path() == u"blank")
        return QmWebNavigation::Allow; // an empty frame loads nothing
    const QString host = url.host().toLower();
    const bool local = host == u"localhost" || host == u"127.0.0.1" || host == u"::1" || host.endsWith(u".localhost");
    if ((scheme == u"http" || scheme == u"https") && !host.isEmpty() && !local)
        return QmWebNavigation::OpenExternally;
    if (scheme == u"mailto")
        return QmWebNavigation::OpenExternally;
    return QmWebNavigation::Refuse;
}

bool qmWebResourceAllowed(const QUrl &url, bool devOrigin)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == qmWebRestScheme() || scheme == u"data" || scheme == u"blob")
        return true;
    return qmIsWebAppOrigin(url, devOrigin)
        || (devOrigin && (scheme == u"ws") && url.host() == u"localhost" && url.port() == kQmWebAppPort);
}

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString qmWebContentFolder()
{
    QStringList candidates;
    if (const QByteArray env = qgetenv("BELVORA_WEBCONTENT"); !env.isEmpty()) {
        candidates << QString::fromLocal8Bit(env);
    } else {
        if (QCoreApplication::instance())
            candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/../share/belvora/WebContent");
#ifdef BELVORA_WEBCONTENT_BUILD_DIR
        candidates << QStringLiteral(BELVORA_WEBCONTENT_BUILD_DIR);
#endif
    }
    for (const QString &c : candidates)
        if (QFileInfo::exists(c + QStringLiteral("/index.html")))
            return QDir(c).canonicalPath();
    return {};
}
