/*
 * Checks the helpers around URLs and files: reading query parameters, deciding which links may go
 * to the desktop, and finding content types from names, data and identifiers. It also covers the
 * application's identity strings, launching programs and unwrapping variants. Most tests compare
 * return values directly; the launch test has to wait, because its results come back through
 * callbacks.
 */
#include "foundation/QmURL.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(QmURL, QueryParametersLastValueWinsAndBareItemsRemove)
{
    // Items are taken from left to right: a=2 replaces a=1, and the bare b removes the earlier
    // b=x. That leaves a and c, hence a size of 2. Percent codes are decoded as UTF-8, but a plus
    // sign stays a plus and does not become a blank.
    const auto params = qmQueryParameters(QUrl(QStringLiteral("belvora://open?a=1&a=2&b=x&b&c=%C3%A4+b")));
    EXPECT_EQ(params.size(), 2);
    EXPECT_EQ(params.value("a"), QStringLiteral("2"));
    EXPECT_FALSE(params.contains("b"));
    EXPECT_EQ(params.value("c"), QStringLiteral("ä+b"));
    EXPECT_TRUE(qmQueryParameters(QUrl(QStringLiteral("https://x.org/path"))).isEmpty());
}

TEST(QmURL, OnlyWebAndMailLinksMayBeOpened)
{
    const struct {
        const char *url;
        bool allowed;
    } cases[] = {
        { "https://belvora.app/help", true },
        { "http://example.com", true },
        { "HTTPS://EXAMPLE.COM/a?b=c", true },
        { "mailto:support@belvora.app?subject=Hi", true },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "data:text/html,<script>x</script>", false },
        { "smb://server/share", false },
        { "belvora://open?uid=1", false },
        { "ftp://example.com/x", false },
        { "http:///nohost", false },
        { "/usr/bin/xterm", false },
        { "", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(qmIsOpenableExternalURL(QUrl(QString::fromUtf8(c.url))), c.allowed) << c.url;
    // Refused before anything reaches the desktop.
    EXPECT_FALSE(openURL(QString()));
    EXPECT_FALSE(openURL(QStringLiteral("file:///etc/passwd")));
    EXPECT_FALSE(openURL(QStringLiteral("javascript:alert(1)")));
}

TEST(QmURL, ContentTypesFromNamesAndData)
{
    testsupport::TempFolder tmp;
    // The name has no extension, so the type has to come from the PDF signature in the content.
    const QString pdfWithoutName = tmp.write("scan", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n");
    EXPECT_EQ(qmContentType(pdfWithoutName), QStringLiteral("application/pdf"));
    // Neither the extension nor the bytes match a known type, which leads to the generic type and
    // not to an empty string.
    const QString unknown = tmp.write("blob.qqqzz", QByteArray("\x01\x02\x03\x04\x05", 5));
    EXPECT_EQ(qmContentType(unknown), qmGenericDataType());
    // The type of a web address stays generic, even though its path ends in .pdf.
    EXPECT_EQ(qmContentType(QUrl(QStringLiteral("https://x.org/a.pdf"))), qmGenericDataType());
    EXPECT_EQ(qmContentTypeForFileName(QStringLiteral("Invoice.PDF")), QStringLiteral("application/pdf"));
    EXPECT_EQ(qmContentTypeForData(QByteArray("\x89PNG\r\n\x1a\n", 8)), QStringLiteral("image/png"));

    const QString jpeg = tmp.write("photo.jpg", QByteArray("\xFF\xD8\xFF\xE0", 4));
    // One matching candidate is enough and empty ones are skipped. Candidates may be MIME types or
    // type identifiers, and a broad one such as public.image covers image/jpeg. An empty list
    // matches nothing.
    EXPECT_TRUE(qmConforms(jpeg, { std::nullopt, QStringLiteral("public.image") }));
    EXPECT_TRUE(qmConforms(jpeg, { QStringLiteral("image/jpeg") }));
    EXPECT_FALSE(qmConforms(jpeg, { QStringLiteral("com.adobe.pdf") }));
    EXPECT_FALSE(qmConforms(jpeg, {}));
    // Generic data matches every file, even one of no known type.
    EXPECT_TRUE(qmConforms(unknown, { QStringLiteral("public.data") }));
    EXPECT_TRUE(qmTypeConforms(QStringLiteral("text/csv"), QStringLiteral("text/plain")));
    EXPECT_TRUE(qmTypeConforms(QStringLiteral("text/csv"), QStringLiteral("public.text")));

    EXPECT_EQ(
        qmMimeTypeForTypeIdentifier(QStringLiteral("com.adobe.pdf")), QStringLiteral("application/pdf"));
    // A name that is already a MIME type passes through unchanged, while an unknown identifier
    // becomes the generic type.
    EXPECT_EQ(qmMimeTypeForTypeIdentifier(QStringLiteral("text/xml")), QStringLiteral("text/xml"));
    EXPECT_EQ(qmMimeTypeForTypeIdentifier(QStringLiteral("com.example.unknown")), qmGenericDataType());
    EXPECT_EQ(
        qmTypeIdentifierForMimeType(QStringLiteral("application/pdf")), QStringLiteral("com.adobe.pdf"));
    EXPECT_EQ(qmPreferredExtensionForMimeType(QStringLiteral("application/pdf")), QStringLiteral("pdf"));
}

TEST(QmURL, ApplicationIdentity)
{
    EXPECT_EQ(qmBundleIdentifier(), QStringLiteral("app.belvora.Belvora"));
    EXPECT_EQ(appName(), QStringLiteral("Belvora"));
    // Tested for presence and not for a value, so raising the version needs no change here.
    EXPECT_FALSE(appShortVersion().isEmpty());
    EXPECT_FALSE(appBuildVersion().isEmpty());
}

TEST(QmURL, LaunchProcessReportsStatusOnTheGuiThread)
{
    // -100 marks a callback that has not run yet. It differs from the results expected below: 0, 1
    // and -1.
    int trueStatus = -100;
    int falseStatus = -100;
    int relativeStatus = -100;
    int missingStatus = -100;
    qmLaunchProcess(QStringLiteral("/bin/true"), {}, [&](int s) { trueStatus = s; });
    // /bin/false exits with 1 whatever its arguments are, so the odd argument must not change the
    // status.
    qmLaunchProcess(
        QStringLiteral("/bin/false"), { QStringLiteral("; rm -rf /") }, [&](int s) { falseStatus = s; });
    // A program has to be given by its full path: the bare name is reported as -1, although a
    // search of PATH would normally find it. A program that does not exist gives the same status,
    // and its callback still runs.
    qmLaunchProcess(QStringLiteral("true"), {}, [&](int s) { relativeStatus = s; });
    qmLaunchProcess(QStringLiteral("/nonexistent/program"), {}, [&](int s) { missingStatus = s; });
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return trueStatus != -100 && falseStatus != -100 && relativeStatus != -100 && missingStatus != -100;
    }));
    EXPECT_EQ(trueStatus, 0);
    EXPECT_EQ(falseStatus, 1);
    EXPECT_EQ(relativeStatus, -1);
    EXPECT_EQ(missingStatus, -1);
}

TEST(QmURL, UnwrapOptionalAny)
{
    // An empty variant comes back as one that holds a null pointer. It is still null, but unlike
    // the input it has a type, which the next line checks.
    EXPECT_TRUE(unwrapOptionalAny(QVariant()).isNull());
    EXPECT_EQ(unwrapOptionalAny(QVariant()).metaType(), QMetaType::fromType<std::nullptr_t>());
    const QVariant nested = QVariant::fromValue(QVariant::fromValue(QVariant(5)));
    EXPECT_EQ(unwrapOptionalAny(nested), QVariant(5));
    EXPECT_EQ(unwrapOptionalAny(QVariant(QStringLiteral("x"))), QVariant(QStringLiteral("x")));
}
