/*
 * Checks the application's identity values and web addresses against their outside sources and
 * against tables of expected results. The first two tests read the desktop entry and the build
 * script from the source tree, so they need the checkout and not only the built binary. The
 * address tests write a setting into the shared defaults store, ask for the resulting address and
 * then put the previous value back, so later tests see the store as they expect it.
 */
#include "foundation/AppInfo.h"
#include "foundation/QmDefaults.h"

#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

namespace
{

QString sourceFile(const QString &relativePath)
{
    // Climbs two levels from the fixture directory, so callers give paths relative to the source
    // root; moving the fixtures to another depth breaks both tests that use it.
    return testsupport::fixturePath(QStringLiteral("../../") + relativePath);
}

} // namespace

// The name the user sees in the desktop menu is the program's name, and the entry is filed
// under the application id.
TEST(AppInfo, desktopEntryCarriesTheNameAndId)
{
    const QString path = sourceFile(QStringLiteral("resources/%1.desktop").arg(QLatin1String(foundation::kApplicationId)));
    // QSettings opens a missing file without complaint and returns empty values, so a wrong path
    // has to stop the test here.
    ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    QSettings entry(path, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(entry.value(QStringLiteral("Name")).toString(), foundation::applicationName());
    EXPECT_EQ(entry.value(QStringLiteral("Icon")).toString(), QLatin1String(foundation::kApplicationId));
}

// The version shown is the one the build declares, in the dotted form the About box and the
// transactions carry.
TEST(AppInfo, versionIsTheProjectVersion)
{
    QFile cmake(sourceFile(QStringLiteral("CMakeLists.txt")));
    ASSERT_TRUE(cmake.open(QIODevice::ReadOnly));
    const auto match = QRegularExpression(QStringLiteral("project\\(Belvora VERSION ([0-9.]+)"))
                           .match(QString::fromUtf8(cmake.readAll()));
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(foundation::applicationVersion(), match.captured(1));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(foundation::applicationVersion()).hasMatch());
}

TEST(AppInfo, helpAddressTakesAnAnchor)
{
    const QString base = foundation::helpURL();
    EXPECT_TRUE(base.startsWith(QStringLiteral("https://")));
    // The base must hold no fragment of its own, since the anchor is simply appended after the
    // query, giving /help?ref=app#sync.
    EXPECT_FALSE(base.contains(QLatin1Char('#')));
    EXPECT_EQ(foundation::helpURL(QStringLiteral("sync")), base + QStringLiteral("#sync"));
    EXPECT_TRUE(base.endsWith(QStringLiteral("/help?ref=app")));
}

TEST(AppInfo, siteAddressSettingOnlyTakesWebAddresses)
{
    const QVariant before = QmDefaults::standard().value(QmDefaultsKey::SiteAddress);
    // A trailing slash is dropped before /help is added and a port is kept. Other schemes, and an
    // address with its own query, give the built-in site, as an empty setting does.
    const struct {
        const char *setting;
        const char *help;
    } cases[] = {
        {"", "https://belvora.app/help?ref=app"},
        {"https://example.org", "https://example.org/help?ref=app"},
        {"https://example.org/", "https://example.org/help?ref=app"},
        {"http://localhost:8080", "http://localhost:8080/help?ref=app"},
        {"file:///etc", "https://belvora.app/help?ref=app"},
        {"javascript:alert(1)", "https://belvora.app/help?ref=app"},
        {"https://example.org/?x=1", "https://belvora.app/help?ref=app"},
    };
    for (const auto &c : cases) {
        QmDefaults::standard().setString(QmDefaultsKey::SiteAddress, QString::fromUtf8(c.setting));
        // EXPECT lets the loop go on after a mismatch; an ASSERT would return early and skip the
        // restore below.
        EXPECT_EQ(foundation::helpURL(), QString::fromUtf8(c.help)) << c.setting;
    }
    QmDefaults::standard().setValue(QmDefaultsKey::SiteAddress, before);
}

// The Help menu's pages are deployment values: a setting's web address replaces the product's own,
// and the fixed query follows either; a setting that is no plain web address is passed over.
TEST(AppInfo, theMakersPagesAreSettingsWithTheirFixedQuery)
{
    using foundation::WebLink;
    // A path loses its trailing slash, so /belvora/ becomes /belvora?ref=app, while a bare host
    // gains one before the query. The mastodon, videos and bluesky rows expect no query at all.
    const struct {
        WebLink link;
        const char *key, *setting, *address;
    } cases[] = {
        {WebLink::newsletter, "NewsletterAddress", "", "https://belvora.app/newsletter?ref=app"},
        {WebLink::newsletter, "NewsletterAddress", "https://news.example.org/belvora/", "https://news.example.org/belvora?ref=app"},
        {WebLink::newsletter, "NewsletterAddress", "https://news.example.org", "https://news.example.org/?ref=app"},
        {WebLink::tessivo, "TessivoAddress", "", "https://tessivo.app/?ref=belvora"},
        {WebLink::faxolen, "FaxolenAddress", "https://pdf.example.org/tools", "https://pdf.example.org/tools?ref=belvora"},
        {WebLink::faxolen, "FaxolenAddress", "file:///etc/passwd", "https://faxolen.app/?ref=belvora"},
        {WebLink::mastodon, "MastodonAddress", "https://social.example.org/@belvora", "https://social.example.org/@belvora"},
        {WebLink::videos, "VideosAddress", "javascript:alert(1)", "https://belvora.app/videos"},
        {WebLink::bluesky, "BlueskyAddress", "https://bsky.example.org/x?ref=other", "https://bsky.app/profile/belvora.app"},
    };
    for (const auto &c : cases) {
        const QString key = QString::fromLatin1(c.key);
        // Saved and restored per row, because several rows share a key and each must start from
        // the original value.
        const QVariant before = QmDefaults::standard().value(key);
        QmDefaults::standard().setString(key, QString::fromUtf8(c.setting));
        EXPECT_EQ(foundation::webLinkURL(c.link), QString::fromUtf8(c.address)) << c.key << " = " << c.setting;
        QmDefaults::standard().setValue(key, before);
    }
}
