#include "app/shell/ZEURLSchemeHandler.h"

#include "AppShellTestSupport.h"

#include <gtest/gtest.h>

namespace
{

QString base64url(const QByteArray &bytes, bool padded)
{
    QByteArray text = bytes.toBase64(QByteArray::Base64UrlEncoding |
                                     (padded ? QByteArray::KeepTrailingEquals : QByteArray::OmitTrailingEquals));
    return QString::fromLatin1(text);
}

TEST(URLScheme, Base64URLLengthsAndAlphabet)
{
    struct Case {
        QString text;
        bool ok;
        QByteArray bytes;
    };
    const Case cases[] = {
        {QStringLiteral("QUJD"), true, "ABC"},         // 4n
        {QStringLiteral("QUI"), true, "AB"},           // 4n+3
        {QStringLiteral("QQ"), true, "A"},             // 4n+2
        {QStringLiteral("QQ=="), true, "A"},           // padded
        {QStringLiteral("-_8"), true, "\xfb\xff"},     // URL-safe alphabet
        {QStringLiteral("QUJDR"), false, {}},          // 4n+1
        {QStringLiteral("QU JD"), false, {}},          // blank
        {QStringLiteral("QUJD\n"), false, {}},         // line break
        {QStringLiteral("QU+D"), false, {}},           // standard alphabet
        {QStringLiteral("QQ=A"), false, {}},           // padding inside
        {QStringLiteral("Q==="), false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        bool ok = !c.ok;
        const QByteArray bytes = qmDecodeBase64URLStrict(c.text, &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(URLScheme, SchemesAndHostsAsWritten)
{
    EXPECT_TRUE(qmHasCustomURLScheme(u"belvora://import"));
    EXPECT_TRUE(qmHasCustomURLScheme(u"belvora-sync://x"));
    EXPECT_FALSE(qmHasCustomURLScheme(u"Belvora://import"));
    EXPECT_FALSE(qmHasCustomURLScheme(u"https://belvora.app"));
    EXPECT_FALSE(qmHasCustomURLScheme(u"/tmp/belvora:x"));
    EXPECT_EQ(qmURLHostAsWritten(u"belvora://Import?x=1"), QStringLiteral("Import"));
    EXPECT_EQ(qmURLHostAsWritten(u"belvora://user@support:80/p"), QStringLiteral("support"));
    EXPECT_EQ(qmURLHostAsWritten(u"belvora:import"), std::nullopt);
    EXPECT_EQ(qmURLHostAsWritten(u"belvora:///path"), std::nullopt);
}

struct ImportCase {
    const char *name;
    QString query;
    bool libraryOpen;
    bool userAgrees;
    bool imported;
    bool asked;
};

TEST(URLScheme, ImportIsBoundedCheckedAndConfirmed)
{
    const QByteArray pdf = "%PDF-1.4\n%\xe2\xe3\n1 0 obj<<>>endobj\n%%EOF\n";
    QByteArray whole = pdf; // a multiple of three bytes: 4n characters
    while (whole.size() % 3 != 0)
        whole.append('\n');
    const QByteArray big = QByteArray("%PDF-1.7\n") + QByteArray(ZEURLSchemeHandler::kMaxImportBytes, 'x');
    const ImportCase cases[] = {
        {"pdf, accepted", QStringLiteral("content=") + base64url(pdf, false), true, true, true, true},
        {"pdf padded", QStringLiteral("content=") + base64url(pdf, true), true, true, true, true},
        {"user declines", QStringLiteral("content=") + base64url(pdf, false), true, false, false, true},
        {"no library", QStringLiteral("content=") + base64url(pdf, false), false, true, false, false},
        {"not a pdf", QStringLiteral("content=") + base64url("<html>", false), true, true, false, false},
        {"over the cap", QStringLiteral("content=") + base64url(big, false), true, true, false, false},
        {"4n+1 characters", QStringLiteral("content=") + base64url(whole, false) + QLatin1Char('A'), true, true,
         false, false},
        {"no content", QStringLiteral("other=1"), true, true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeImportTarget target;
        int asked = 0;
        ZEURLSchemeHandler handler;
        handler.importTarget = [&]() -> ZEAppImportTarget * { return c.libraryOpen ? &target : nullptr; };
        handler.confirmImport = [&](const QByteArray &) {
            ++asked;
            return c.userAgrees;
        };
        handler.handleCustomURLScheme(QStringLiteral("belvora://import?") + c.query);
        EXPECT_EQ(target.data.size(), c.imported ? 1 : 0);
        if (c.imported)
            EXPECT_EQ(target.data.constFirst(), pdf);
        EXPECT_EQ(asked, c.asked ? 1 : 0);
    }
}

// A second import link that arrives while the question about the first is open (its dialog runs an
// event loop) is not asked over it; the first is imported once the user agrees.
TEST(URLScheme, ASecondImportLinkDoesNotStackASecondQuestion)
{
    const QByteArray first = "%PDF-1.4 first", second = "%PDF-1.4 second";
    FakeImportTarget target;
    ZEURLSchemeHandler handler;
    int asked = 0;
    handler.importTarget = [&]() -> ZEAppImportTarget * { return &target; };
    handler.confirmImport = [&](const QByteArray &) {
        if (++asked == 1)
            handler.handleCustomURLScheme(QStringLiteral("belvora://import?content=") + base64url(second, false));
        return true;
    };
    handler.handleCustomURLScheme(QStringLiteral("belvora://import?content=") + base64url(first, false));
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(target.data.size(), 1);
    EXPECT_EQ(target.data.constFirst(), first);
    // Once answered, the next link is asked about again.
    handler.handleCustomURLScheme(QStringLiteral("belvora://import?content=") + base64url(second, false));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(target.data.size(), 2);
}

TEST(URLScheme, SupportParameters)
{
    struct Case {
        QString query;
        QString body;
        std::optional<QString> thread;
        bool logs;
        bool prefs;
    };
    const Case cases[] = {
        {QString(), QString(), std::nullopt, false, false},
        {QStringLiteral("attachLogs"), QString(), std::nullopt, false, false},
        {QStringLiteral("attachLogs="), QString(), std::nullopt, true, false},
        {QStringLiteral("attachLogs=0&attachPrefs=0"), QString(), std::nullopt, true, true},
        {QStringLiteral("body=one&body=two%20too&threadId=t1"), QStringLiteral("two too"), QStringLiteral("t1"), false,
         false},
        {QStringLiteral("attachLogs=&attachLogs"), QString(), std::nullopt, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        std::optional<ZESupportRequest> shown;
        ZEURLSchemeHandler handler;
        handler.presentSupportForm = [&](const ZESupportRequest &r) { shown = r; };
        handler.handleCustomURLScheme(QStringLiteral("belvora2://support?") + c.query);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->initialBody, c.body);
        EXPECT_EQ(shown->threadId, c.thread);
        EXPECT_EQ(shown->includeLogs, c.logs);
        EXPECT_EQ(shown->includePreferences, c.prefs);
    }
}

TEST(URLScheme, OtherHostsAreOnlyLogged)
{
    for (const auto &[url, expected] :
         {std::pair{QStringLiteral("belvora://Support?body=x"), QStringLiteral("Unhandled custom URL scheme host: Support")},
          std::pair{QStringLiteral("belvora:support"), QStringLiteral("Unhandled custom URL scheme host: nil")}}) {
        LogCapture log;
        bool shown = false;
        ZEURLSchemeHandler handler;
        handler.presentSupportForm = [&](const ZESupportRequest &) { shown = true; };
        handler.handleCustomURLScheme(url);
        EXPECT_FALSE(shown);
        EXPECT_TRUE(log.messages().contains(expected)) << log.messages().join(u'|').toStdString();
    }
}

} // namespace
