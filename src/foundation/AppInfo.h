#pragma once

#include <QString>
#include <QStringList>

namespace foundation {

// The program's name and version as the user sees them.
QString applicationName();
QString applicationVersion();
// The application id used for settings, D-Bus names, MIME types and the .desktop file.
inline constexpr const char *kApplicationId = "app.belvora.Belvora";
// The program's icon as the programs carry it in their resources (cmake belvora_icon_resources):
// the scalable SVG first, then the hicolor PNGs from the smallest size up, for QIcon::addFile in that
// order. Empty in a program built without them.
QStringList applicationIconFiles();

} // namespace foundation

namespace foundation {
// The product's web site (scheme and host, no trailing slash): the user default "SiteAddress" when
// it holds an http(s) address, else https://belvora.app. Any thread.
QString siteAddress();
// The product's help page: the site address, "/help?ref=app", and "#anchor" when one is given.
// Log records that point the user to help carry it as their context. Never fails.
QString helpURL(const QString &anchor = QString());

// The maker's pages the Help menu leads to. Each address is a deployment value: the user default
// named below when it holds a plain http(s) address, else this product's own page. The fixed part
// is added to either: the newsletter gets the query "ref=app", the maker's other products the query
// "ref=belvora" (naming this product).
enum class WebLink {
    newsletter, // "NewsletterAddress"
    videos, // "VideosAddress": the video channel
    bluesky, // "BlueskyAddress": the profile on Bluesky
    mastodon, // "MastodonAddress"
    facebook, // "FacebookAddress": the product's page
    tessivo, // "TessivoAddress": the maker's e-invoice product
    faxolen, // "FaxolenAddress": the maker's PDF product
};
QString webLinkURL(WebLink link);
} // namespace foundation
