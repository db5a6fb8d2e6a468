/*
 * Supplies the program's name, version, icon files and web links. Icon paths come from probing the
 * compiled-in resources. The links are built from user defaults that pass one shared address
 * check, with built-in addresses as the fallback. Nothing is cached here, so each call reads the
 * defaults or resources again and no call order is needed.
 */
#include "foundation/AppInfo.h"

#include "foundation/QmDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace foundation {

QString applicationName() { return QStringLiteral("Belvora"); }
QString applicationVersion() { return QStringLiteral(BELVORA_VERSION); }

QStringList applicationIconFiles()
{
    const QString name = QString::fromLatin1(kApplicationId);
    const QString scalable = QStringLiteral(":/icons/hicolor/scalable/apps/%1.svg").arg(name);
    QStringList files;
    if (QFileInfo::exists(scalable))
        files << scalable;
    // Sizes are sorted as numbers, since folder names would sort as text and put 128x128 before
    // 16x16. The part before the "x" is parsed, so "48x48" gives 48, while "scalable" gives 0 and
    // is skipped.
    QList<int> sizes;
    for (const QString &folder : QDir(QStringLiteral(":/icons/hicolor")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (const int size = folder.section(QLatin1Char('x'), 0, 0).toInt(); size > 0)
            sizes << size;
    std::sort(sizes.begin(), sizes.end());
    for (const int size : std::as_const(sizes)) {
        const QString png = QStringLiteral(":/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(name);
        if (QFileInfo::exists(png))
            files << png;
    }
    return files;
}

} // namespace foundation

namespace foundation {
namespace {
// The setting's plain web address without a trailing slash; empty when it holds none. Only a plain
// web address: a setting must not turn the program's links into other schemes or queries.
QString plainAddress(const QString &key)
{
    // An unset or blank setting gives an empty QUrl, which is not valid, so callers see it as no
    // address.
    const QUrl url(QmDefaults::standard().stringValue(key).trimmed(), QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) && !url.host().isEmpty()
        && url.query().isEmpty() && url.fragment().isEmpty())
    {
        QString text = url.toString(QUrl::FullyEncoded);
        // Callers append paths such as "/help", so a slash left here would be doubled.
        while (text.endsWith(QLatin1Char('/')))
            text.chop(1);
        return text;
    }
    return {};
}
} // namespace

QString siteAddress()
{
    const QString address = plainAddress(QmDefaultsKey::SiteAddress);
    return address.isEmpty() ? QStringLiteral("https://belvora.app") : address;
}

QString webLinkURL(WebLink link)
{
    struct Link {
        const char *key;
        QString fallback;
        const char *query;
    };
    const QString site = siteAddress();
    // Indexed by the WebLink value, so the rows must keep the enum's order. The first two
    // fallbacks follow a changed SiteAddress.
    const Link links[] = {
        { "NewsletterAddress", site + QStringLiteral("/newsletter"), "ref=app" },
        { "VideosAddress", site + QStringLiteral("/videos"), nullptr },
        { "BlueskyAddress", QStringLiteral("https://bsky.app/profile/belvora.app"), nullptr },
        { "MastodonAddress", QStringLiteral("https://mastodon.social/@belvora"), nullptr },
        { "FacebookAddress", QStringLiteral("https://www.facebook.com/belvora.app"), nullptr },
        { "TessivoAddress", QStringLiteral("https://tessivo.app"), "ref=belvora" },
        { "FaxolenAddress", QStringLiteral("https://faxolen.app"), "ref=belvora" },
    };
    const Link &chosen = links[static_cast<int>(link)];
    QString address = plainAddress(QString::fromLatin1(chosen.key));
    if (address.isEmpty())
        address = chosen.fallback;
    // Neither source of the address carries a query, so "?" always starts the first one. An
    // address with no path gets "/?ref=belvora", one ending in "/newsletter" gets "?ref=app".
    if (chosen.query)
        address += (QUrl(address).path().isEmpty() ? QStringLiteral("/?") : QStringLiteral("?")) + QLatin1String(chosen.query);
    return address;
}

QString helpURL(const QString &anchor)
{
    QString url = siteAddress() + QStringLiteral("/help?ref=app");
    // The fragment has to come after the query; the anchor is added as given, without encoding.
    if (!anchor.isEmpty())
        url += QLatin1Char('#') + anchor;
    return url;
}
} // namespace foundation
