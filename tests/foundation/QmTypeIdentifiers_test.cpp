#include "foundation/QmTypeIdentifiers.h"

#include <gtest/gtest.h>

TEST(QmTypeIdentifiers, identifiersMapToTheirMimeTypes)
{
    const std::pair<QString, QString> table[] = {
        { QmTypeIdentifier::ownPasteboard3, QmMimeType::ownPasteboard3 },
        { QmTypeIdentifier::libraryPackage, QmMimeType::libraryPackage },
        { QmTypeIdentifier::importPackage, QmMimeType::importPackage },
        { QmTypeIdentifier::importJSON, QmMimeType::importJSON },
        { QmTypeIdentifier::grandTotalRecords, QmMimeType::grandTotalRecords },
        { QmTypeIdentifier::mailMessage, QStringLiteral("message/rfc822") },
        { QStringLiteral("public.unknown"), QString() },
    };
    for (const auto &[identifier, mime] : table)
        EXPECT_EQ(qmOwnMimeTypeForTypeIdentifier(identifier), mime) << identifier.toStdString();
    EXPECT_TRUE(
        QmTypeIdentifier::ownPasteboard2.startsWith(QmTypeIdentifier::applicationId + QLatin1Char('.')));
    EXPECT_TRUE(QmTypeIdentifier::libraryPackage.endsWith(QStringLiteral(".library")));
    EXPECT_TRUE(QmTypeIdentifier::importPackage.endsWith(QStringLiteral(".import-package")));
    EXPECT_EQ(qmOwnPasteboardMimeTypes().size(), 3);
}

TEST(QmTypeIdentifiers, packagesAreRecognisedByTheirExtension)
{
    EXPECT_EQ(qmOwnContentTypeForPath(QStringLiteral("/x/Firma.belvora-space")), QmMimeType::libraryPackage);
    EXPECT_EQ(qmOwnContentTypeForPath(QStringLiteral("/x/Firma.BELVORA-SPACE/")), QmMimeType::libraryPackage);
    EXPECT_EQ(qmOwnContentTypeForPath(QStringLiteral("/tmp/abc.belvora-package")), QmMimeType::importPackage);
    EXPECT_TRUE(qmOwnContentTypeForPath(QStringLiteral("/x/belvora-space.pdf")).isEmpty());
}

TEST(QmTypeIdentifiers, conformance)
{
    EXPECT_TRUE(qmOwnTypeConforms(QmMimeType::libraryPackage, QmMimeType::folder));
    EXPECT_TRUE(qmOwnTypeConforms(QmMimeType::importPackage, QmMimeType::genericData));
    EXPECT_TRUE(qmOwnTypeConforms(QmMimeType::importJSON, QStringLiteral("application/json")));
    EXPECT_FALSE(qmOwnTypeConforms(QmMimeType::importJSON, QmMimeType::folder));
    EXPECT_FALSE(qmOwnTypeConforms(QmMimeType::libraryPackage, QmMimeType::importPackage));
    EXPECT_FALSE(qmOwnTypeConforms(QStringLiteral("application/pdf"), QStringLiteral("application/pdf")));
}

TEST(QmTypeIdentifiers, mailTypesFallBackToRfc822AndFeedsKeepTheirPaths)
{
    EXPECT_FALSE(qmMailMessageFileMimeType().isEmpty());
    EXPECT_EQ(qmMailMessageMimeType(), QStringLiteral("message/rfc822"));
    EXPECT_TRUE(qmUpdateFeedURL(QmUpdateChannel::release).endsWith(QStringLiteral("/updater-macos2")));
    EXPECT_TRUE(qmUpdateFeedURL(QmUpdateChannel::beta).endsWith(QStringLiteral("/updater-macos2-beta")));
    EXPECT_TRUE(
        qmUpdateFeedURL(QmUpdateChannel::internal).endsWith(QStringLiteral("/updater-macos2-internal")));
}
