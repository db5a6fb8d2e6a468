#include "DocumentTestEnv.h"

#include "assets/AssetInfo.h"
#include "assets/DocumentAssets.h"
#include "assets/PromisedFileNames.h"
#include "foundation/QmError.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace
{
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(DocumentAssets, CheckedSetters)
{
    DocumentTestEnv env;
    DocumentSchema *doc = env.newDocument();
    setQmAsset(*doc, QStringLiteral("asset:///a/1/x?s=1&d=k"));
    ScopedLogCapture log;
    setQmAsset(*doc, QStringLiteral("file:///x/1"));
    EXPECT_TRUE(log->find("Invalid qmAsset URL: file:///x/1").has_value());
    EXPECT_EQ(qmAsset(*doc), QStringLiteral("asset:///a/1/x?s=1&d=k"));
    setQmAsset(*doc, QStringLiteral("asset:garbage")); // only the prefix is tested
    EXPECT_EQ(qmAsset(*doc), QStringLiteral("asset:garbage"));
    setQmAsset(*doc, std::nullopt);
    EXPECT_FALSE(qmAsset(*doc).has_value());
    setQmAssetOriginal(*doc, QStringLiteral("http://x"));
    EXPECT_TRUE(log->find("Invalid qmAssetOriginal URL: http://x").has_value());
    EXPECT_FALSE(qmAssetOriginal(*doc).has_value());
}

TEST(DocumentAssets, DerivedKeysFollowTheirAttribute)
{
    for (const char *key :
        { "qmAsset", "qmAssetData", "qmAssetDataLazy", "qmAssetLoadingState", "promisedFileName" })
        EXPECT_EQ(qmDocumentAssetKeysAffecting(key), QStringList { "asset" }) << key;
    EXPECT_EQ(qmDocumentAssetKeysAffecting("qmAssetOriginal"), QStringList { "assetOriginal" });
    EXPECT_TRUE(qmDocumentAssetKeysAffecting("title").isEmpty());
}

TEST(DocumentAssets, StoringNamesAndShortcut)
{
    DocumentTestEnv env;
    struct Case {
        std::optional<QString> name;
        const char *stored;
    } cases[] = { { QStringLiteral("Scan"), "Scan.pdf" }, { QStringLiteral("SCAN.PDF"), "SCAN.PDF" },
        { std::nullopt, "unnamed.pdf" } };
    for (const Case &c : cases) {
        DocumentSchema *doc = env.newDocument();
        const QString url
            = qmSetAsset(*doc, QByteArray("pdf ") + c.stored, c.name, QStringLiteral("application/pdf"));
        EXPECT_EQ(assetInfoFromAssetUrl(url)->name, QString(c.stored));
        EXPECT_EQ(qmAsset(*doc), url);
    }
    DocumentSchema *doc = env.newDocument();
    const QString first = qmSetAsset(*doc, "same");
    const qint64 index = env.library->assetIndex();
    EXPECT_EQ(qmSetAsset(*doc, "same", QStringLiteral("Other")), first);
    EXPECT_EQ(env.library->assetIndex(), index);

    const QString original
        = qmSetAssetOriginal(*doc, "<xml/>", QStringLiteral("e.xml"), QStringLiteral("application/xml"));
    EXPECT_EQ(assetInfoFromAssetUrl(original)->name, QStringLiteral("e.xml"));
    EXPECT_EQ(qmAssetOriginal(*doc), original);

    qmSetCurrentAssetLibrary(nullptr);
    try {
        (void)qmSetAsset(*doc, "new bytes");
        FAIL();
    } catch (const QmThrowException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("No current library available"));
    }
    EXPECT_EQ(qmAsset(*doc), first);
    EXPECT_FALSE(qmAssetFileUrl(first).has_value());
}

TEST(DocumentAssets, CopiesAndFileUrls)
{
    DocumentTestEnv env(QStringLiteral("pw"));
    DocumentSchema *doc = env.newDocument();
    const QString url = qmSetAsset(*doc, "current pdf");
    (void)qmSetAssetOriginal(*doc, "original", QStringLiteral("o.png"), QStringLiteral("image/png"));
    EXPECT_TRUE(qmAssetCopyToUrl(*doc, QUrl::fromLocalFile(env.tmp.filePath("out.pdf"))));
    EXPECT_EQ(fileBytes(env.tmp.filePath("out.pdf")), QByteArray("current pdf"));
    EXPECT_TRUE(qmAssetOriginalCopyToUrl(*doc, QUrl::fromLocalFile(env.tmp.filePath("out.png"))));
    EXPECT_EQ(fileBytes(env.tmp.filePath("out.png")), QByteArray("original"));
    ScopedLogCapture log;
    EXPECT_FALSE(qmAssetCopyToUrl(*doc, QUrl::fromLocalFile(env.tmp.filePath("missing/folder/out.pdf"))));
    EXPECT_TRUE(log->find("copyFile Error copying file (copyFile) to out.pdf: ").has_value());

    // The package file holds the sealed bytes.
    const QString file = qmAssetFileUrl(url).value().toLocalFile();
    EXPECT_EQ(file, env.library->packagePath("assets/" + env.library->clientId + "/1/0.dat"));
    EXPECT_EQ(fileBytes(file).size(), QByteArray("current pdf").size() + 28);
    for (const QString &bad :
        { QString(), QStringLiteral("asset:///C/-1/x?s=1&d=k"), QStringLiteral("nope") })
        EXPECT_FALSE(qmAssetFileUrl(bad).has_value());
    EXPECT_FALSE(qmAssetFileUrl(std::nullopt).has_value());
}

TEST(DocumentAssets, OriginalExtensions)
{
    DocumentTestEnv env;
    DocumentSchema *doc = env.newDocument();
    EXPECT_EQ(qmAssetOriginalFileExtension(*doc), QStringLiteral("bin"));
    doc->setValue("assetOriginal", QStringLiteral("asset:///C?x"));
    EXPECT_EQ(qmAssetOriginalFileExtension(*doc), QStringLiteral("bin"));
    (void)qmSetAssetOriginal(*doc, "pdf", QStringLiteral("x"), QStringLiteral("application/pdf"));
    EXPECT_EQ(qmAssetOriginalFileExtension(*doc), QStringLiteral("pdf"));
    (void)qmSetAssetOriginal(
        *doc, "odd", QStringLiteral("x"), QStringLiteral("application/x-belvora-unknown"));
    EXPECT_FALSE(qmAssetOriginalFileExtension(*doc).has_value());
    EXPECT_TRUE(qmAssetOriginalTempFileUrl(*doc, *env.library)->toLocalFile().endsWith(".bin"));
}

TEST(DocumentAssets, TemporaryCopiesUseTheTemplateName)
{
    DocumentTestEnv env(QStringLiteral("pw"));
    DocumentTestEnv::setExportTemplate(ZETemplate { QStringLiteral("2024/Invoices/ACME") });
    DocumentSchema *doc = env.newDocument();
    const QString url = qmSetAsset(*doc, "the pdf");
    const auto info = assetInfoFromAssetUrl(url).value();
    const QString promised = qmAssetPromisedFileUrl(*doc, *env.library).value().toLocalFile();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(promised).path())); // nothing made yet
    const QString copy = qmAssetTempFileUrl(*doc, *env.library).value().toLocalFile();
    EXPECT_EQ(copy, promised);
    EXPECT_EQ(QFileInfo(copy).fileName(), QStringLiteral("ACME.pdf"));
    EXPECT_EQ(
        QFileInfo(QFileInfo(copy).path()).fileName(), info.clientId + "-" + QString::number(info.index));
    EXPECT_EQ(fileBytes(copy), QByteArray("the pdf"));
    EXPECT_EQ(QFileInfo(copy).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup), 0);
    // Reused without reading the library.
    env.library->hasStorage = false;
    env.library->assetCache().removeAll();
    EXPECT_EQ(qmAssetTempFileUrl(*doc, *env.library)->toLocalFile(), copy);
    EXPECT_EQ(fileBytes(copy), QByteArray("the pdf"));
}

TEST(DocumentAssets, TemporaryCopyOfUnreadableAssetIsAnsweredButMissing)
{
    DocumentTestEnv env;
    DocumentSchema *doc = env.newDocument();
    doc->setValue("asset", "asset:///" + env.library->clientId + "/5/x.pdf?s=3&d=k");
    const auto url = qmAssetTempFileUrl(*doc, *env.library);
    ASSERT_TRUE(url.has_value());
    EXPECT_FALSE(QFileInfo::exists(url->toLocalFile()));
}
