#include "foundation/AppInfo.h"

namespace foundation {

QString applicationName() { return QStringLiteral("Belvora"); }
QString applicationVersion() { return QStringLiteral(BELVORA_VERSION); }

} // namespace foundation
