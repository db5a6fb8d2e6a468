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
// The product's web site (scheme and host, no trailing slash): the user default "SiteAddress" when
// it holds an http(s) address, else https://belvora.app. Any thread.
QString siteAddress();
// The product's help page: the site address, "/help?ref=app", and "#anchor" when one is given.
// Log records that point the user to help carry it as their context. Never fails.
QString helpURL(const QString &anchor = QString());
} // namespace foundation
