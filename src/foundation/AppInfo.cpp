#include "foundation/AppInfo.h"

#include "foundation/QmDefaults.h"

#include <QUrl>

namespace foundation {

QString applicationName() { return QStringLiteral("Belvora"); }
QString applicationVersion() { return QStringLiteral(BELVORA_VERSION); }

} // namespace foundation

namespace foundation {
QString siteAddress()
{
    // Only a plain web address: the setting must not turn help links into other schemes.
    const QUrl url(QmDefaults::standard().stringValue(QmDefaultsKey::SiteAddress).trimmed(), QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) && !url.host().isEmpty()
        && url.query().isEmpty() && url.fragment().isEmpty())
    {
        QString text = url.toString(QUrl::FullyEncoded);
        while (text.endsWith(QLatin1Char('/')))
            text.chop(1);
        return text;
    }
    return QStringLiteral("https://belvora.app");
}

QString helpURL(const QString &anchor)
{
    QString url = siteAddress() + QStringLiteral("/help?ref=app");
    if (!anchor.isEmpty())
        url += QLatin1Char('#') + anchor;
    return url;
}
} // namespace foundation
