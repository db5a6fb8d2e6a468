#include "foundation/AppInfo.h"

namespace foundation {

QString applicationName() { return QStringLiteral("Belvora"); }
QString applicationVersion() { return QStringLiteral(BELVORA_VERSION); }

} // namespace foundation

namespace foundation {
QString helpURL(const QString &anchor)
{
    QString url = QStringLiteral("https://belvora.app/help");
    if (!anchor.isEmpty())
        url += QLatin1Char('#') + anchor;
    return url;
}
} // namespace foundation
