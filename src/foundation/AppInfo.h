#pragma once

#include <QString>

namespace foundation {

// The program's name and version as the user sees them.
QString applicationName();
QString applicationVersion();
// The application id used for settings, D-Bus names, MIME types and the .desktop file.
inline constexpr const char *kApplicationId = "app.belvora.Belvora";

} // namespace foundation
