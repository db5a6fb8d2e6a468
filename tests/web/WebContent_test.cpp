/*
 * Checks the two decisions behind what the web view may load. One turns a URL path into a file
 * below the content folder and runs here against real files; the other maps a URL to a verdict for
 * page navigation or for a resource within a page.
 */
#include "platform/webview/QmWebContentFiles.h"
#include "platform/webview/QmWebPolicy.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace
{
// ASSERT_TRUE needs a function returning void and leaves just this helper, so a failed write marks
// the test as failed but lets it go on.
void write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}
} // namespace

TEST(WebContentFiles, PathsStayInsideTheFolder)
{
    testsupport::TempFolder tmp;
    const QString root = tmp.filePath("WebContent");
    write(root + "/index.html", "<html></html>");
    write(root + "/assets/app.js", "1");
    write(root + "/data.xyzunknown", "?");
    // Lies right beside the root, so a single step up would reach it.
    write(tmp.filePath("secret.txt"), "secret");
    // The link's own path is inside the folder; its target shows that it leads out, so comparing
    // path texts would not be enough.
    QFile::link(tmp.filePath("secret.txt"), root + "/link.txt");
    using S = QmWebContentFile::Status;
    // Leaving a subfolder is fine as long as the result stays below the root:
    // /assets/../index.html is served, /../secret.txt is not found. A folder exists but has no
    // content to read, hence ReadError and not NotFound.
    const struct {
        const char *url;
        S status;
        const char *type;
    } cases[] = {
        { "app-http://localhost:8080/index.html", S::Ok, "text/html" },
        { "app-http://other:1/index.html", S::Ok, "text/html" }, // host and port play no part
        { "app-http://localhost:8080/assets/app.js?v=2", S::Ok, "application/javascript" },
        { "app-http://localhost:8080/assets/../index.html", S::Ok, "text/html" },
        { "app-http://localhost:8080/../secret.txt", S::NotFound, "" },
        { "app-http://localhost:8080/%2e%2e/secret.txt", S::NotFound, "" },
        { "app-http://localhost:8080/..%2fsecret.txt", S::NotFound, "" },
        { "app-http://localhost:8080/assets/%2e%2e/%2e%2e/secret.txt", S::NotFound, "" },
        { "app-http://localhost:8080/link.txt", S::NotFound, "" }, // a link out of the folder
        { "app-http://localhost:8080/missing.js", S::NotFound, "" },
        { "app-http://localhost:8080/", S::ReadError, "" }, // the folder itself
        { "app-http://localhost:8080/assets", S::ReadError, "" },
        { "app-http://localhost:8080/data.xyzunknown", S::Ok, "application/octet-stream" },
    };
    for (const auto &c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        // Full decoding turns %2e into a dot and %2f into a slash, so the lookup gets
        // /../secret.txt for both encoded spellings and has to judge the plain path.
        const QmWebContentFile file = qmWebContentFile(root, url.path(QUrl::FullyDecoded));
        EXPECT_EQ(file.status, c.status) << c.url;
        if (c.status == S::Ok)
            EXPECT_EQ(file.contentType, QString::fromLatin1(c.type)) << c.url;
        // Checked for refused paths too, so that data read before a refusal would be noticed.
        EXPECT_FALSE(file.data.contains("secret")) << c.url;
    }
    EXPECT_EQ(qmWebContentFile(root, "/index.html").data, "<html></html>");
}

TEST(WebPolicy, NavigationTable)
{
    using N = QmWebNavigation;
    const struct {
        const char *url;
        bool dev;
        N decision;
    } cases[] = {
        { "app-http://localhost:8080/index.html#/dashboard", false, N::Allow },
        { "app-http://localhost:9999/index.html", false, N::Refuse }, // not the app's origin
        { "app-rest://localhost/all", false, N::Refuse }, // REST is no page
        { "http://localhost:8080/index.html", false, N::Refuse }, // the development server only in debug mode
        { "http://localhost:8080/index.html", true, N::Allow },
        { "http://localhost:9999/", true, N::Refuse }, // other local servers
        { "http://127.0.0.1:8080/", true, N::Refuse },
        { "https://example.com/x", false, N::OpenExternally },
        { "http://example.com/x", false, N::OpenExternally },
        { "mailto:a@example.com", false, N::OpenExternally },
        { "file:///etc/passwd", false, N::Refuse },
        { "data:text/html,<script>1</script>", false, N::Refuse },
        { "javascript:alert(1)", false, N::Refuse },
        { "ftp://example.com/", false, N::Refuse },
        { "about:blank", false, N::Allow },
    };
    for (const auto &c : cases)
        EXPECT_EQ(qmWebNavigationDecision(QUrl(QString::fromLatin1(c.url)), c.dev), c.decision) << c.url;
}

TEST(WebPolicy, SubResources)
{
    // The rules differ from navigation: data: and app-rest: may load within a page although
    // neither may become the page, and an https address that navigation would open externally is
    // refused here.
    const struct {
        const char *url;
        bool allowed;
    } cases[] = {
        { "app-http://localhost:8080/assets/a.js", true },
        { "app-rest://localhost/all", true },
        { "data:image/png;base64,AAAA", true },
        { "blob:app-http://localhost:8080/1234", true },
        { "https://cdn.example.com/x.js", false },
        { "http://localhost:1234/asset/x", false },
        { "file:///home/user/a.pdf", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(qmWebResourceAllowed(QUrl(QString::fromLatin1(c.url)), false), c.allowed) << c.url;
}
