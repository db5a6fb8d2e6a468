#pragma once

#include <QString>

namespace foundation {

// The program's name and version as the user sees them.
QString applicationName();
QString applicationVersion();
// The application id used for settings, D-Bus names, MIME types and the .desktop file.
inline constexpr const char *kApplicationId = "app.belvora.Belvora";

} // namespace foundation

namespace foundation {
// The product's help page, with "#anchor" when one is given. Log records that point the user
// to help carry it as their context.
QString helpURL(const QString &anchor = QString());
} // namespace foundation
