#include "assets/AssetInfo.h"

#include "foundation/QmError.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(AssetInfo, BuildAndParseRoundTrip)
{
    const AssetInfo info{"C", 0, 3, "application/pdf", "x-y_z", "a b/c.pdf"};
    EXPECT_EQ(info.assetUrl(), "asset:///C/0/a%20b%2Fc.pdf?t=application%2Fpdf&s=3&d=x-y_z");
    EXPECT_EQ(assetInfoFromAssetUrl(info.assetUrl()).value(), info);
    const AssetContent content{3, "application/pdf", "a b/c.pdf", "x-y_z"};
    EXPECT_EQ(content.assetUrl("C", 0), info.assetUrl());
}

// Every name the writer encodes reads back as it was given, "%" included.
TEST(AssetInfo, NamesReadBackAsWritten)
{
    for (const QString name : {"100%.pdf", "%41", "%2F.pdf", "a b/c.pdf", "a//b", "/lead", "trail/", "Müller & Söhne?.pdf", "50 % off #1.xml", ""}) {
        const AssetInfo info{"C", 1, 2, "text/plain", "k", name};
        const auto parsed = assetInfoFromAssetUrl(info.assetUrl());
        ASSERT_TRUE(parsed.has_value()) << name.toStdString();
        EXPECT_EQ(parsed->name, name) << info.assetUrl().toStdString();
    }
}

TEST(AssetInfo, ParseTable)
{
    struct Case {
        const char *url;
        bool ok;
        qint64 index, size;
        const char *type, *checksum, *name;
    } cases[] = {
        {"asset:///C/5?s=10&d=k", true, 5, 10, "application/octet-stream", "k", ""},
        {"asset:///C/1/n?s=1&d=a&d=b", true, 1, 1, "application/octet-stream", "b", "n"},
        {"asset:///C/1/n?s=+7&d=k", true, 1, 7, "application/octet-stream", "k", "n"},
        {"asset:///C/-3/n?s=1&d=k", true, -3, 1, "application/octet-stream", "k", "n"},
        {"asset:///C/1/100%25.pdf?s=1&d=k", true, 1, 1, "application/octet-stream", "k", "100%.pdf"},
        {"asset:///C/1/%2541?s=1&d=k&t=image%2Fpng", true, 1, 1, "image/png", "k", "%41"},
        {"asset:///C/1/n?s=1&d=k&s", false, 0, 0, "", "", ""},
        {"asset:///C?s=1&d=k", false, 0, 0, "", "", ""},
        {"asset:///C/x/n?s=1&d=k", false, 0, 0, "", "", ""},
        {"asset:///C/1/n?d=k", false, 0, 0, "", "", ""},
        {"asset:///C/1/n?s=abc&d=k", false, 0, 0, "", "", ""},
        {"asset:///C/1/n?s=1", false, 0, 0, "", "", ""},
        {"file:///C/1/n", false, 0, 0, "", "", ""},
        {"asset-x:///C/1/n?s=1&d=k", false, 0, 0, "", "", ""},
        {"ASSET:///C/1/n?s=1&d=k", false, 0, 0, "", "", ""},
    };
    for (const Case &c : cases) {
        const auto info = assetInfoFromAssetUrl(QString::fromUtf8(c.url));
        ASSERT_EQ(info.has_value(), c.ok) << c.url;
        if (!c.ok)
            continue;
        EXPECT_EQ(info->clientId, "C") << c.url;
        EXPECT_EQ(info->index, c.index) << c.url;
        EXPECT_EQ(info->size, c.size) << c.url;
        EXPECT_EQ(info->type, c.type) << c.url;
        EXPECT_EQ(info->checksum, c.checksum) << c.url;
        EXPECT_EQ(info->name, c.name) << c.url;
    }
    EXPECT_FALSE(assetInfoFromAssetUrl(std::nullopt).has_value());
}

TEST(AssetInfo, OnlyRecordUidsAndNonNegativeIndexesAreStorable)
{
    EXPECT_TRUE((AssetInfo{"0123456789abcdefghjkmnpqrt", 0, 1, "", "", ""}).isStorable());
    for (const AssetInfo &bad : {AssetInfo{"..", 1, 1, "", "", ""}, AssetInfo{"c", -1, 1, "", "", ""},
                                 AssetInfo{"a%2Fb", 1, 1, "", "", ""}, AssetInfo{"", 1, 1, "", "", ""}})
        EXPECT_FALSE(bad.isStorable()) << bad.clientId.toStdString();
    // A client id that decodes to a path is not storable.
    EXPECT_FALSE(assetInfoFromAssetUrl(QString("asset:///..%2F..%2Fetc/1/n?s=1&d=k"))->isStorable());
}

TEST(AssetInfo, Checksums)
{
    const QString abc = "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0";
    EXPECT_EQ(AssetContent::fromData("abc").checksum, abc);
    EXPECT_EQ(AssetContent::fromData("").checksum, "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
    EXPECT_EQ(AssetContent::fromData("").type, "application/octet-stream");
    EXPECT_TRUE(assetChecksumMatches("abc", abc));
    EXPECT_TRUE(assetChecksumMatches("abc", abc + "="));
    EXPECT_TRUE(assetChecksumMatches("abc", QString(abc).replace('-', '+').replace('_', '/')));
    EXPECT_FALSE(assetChecksumMatches("abc", abc + "\n"));
    EXPECT_FALSE(assetChecksumMatches("abc", ""));
    EXPECT_FALSE(assetChecksumMatches("abd", abc));

    testsupport::TempFolder tmp;
    const QString empty = tmp.write("empty.pdf", "");
    const AssetContent content = AssetContent::fromFile(empty);
    EXPECT_EQ(content.checksum, "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
    EXPECT_EQ(content.type, "application/pdf");
    EXPECT_EQ(content.name, "empty.pdf");
    const QString big = tmp.write("big.bin", QByteArray(3 * 1024 * 1024 + 5, 'q'));
    EXPECT_EQ(assetChecksum(big), AssetContent::fromData(QByteArray(3 * 1024 * 1024 + 5, 'q')).checksum);
    EXPECT_THROW(AssetContent::fromFile(tmp.filePath("missing")), QmError);
}
