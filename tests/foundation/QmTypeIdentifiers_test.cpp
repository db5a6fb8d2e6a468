/*
 * Checks how the program's own type identifiers, MIME types and file extensions map to each other,
 * and holds them against the MIME file installed for the desktop. declaredTypes() parses that XML
 * into DeclaredType records, and the agreement test puts each record to the program's lookup
 * functions. The remaining type tests feed fixed names to the same functions, including unknown
 * and empty ones. The last test covers update feed addresses, which are read from a settings file
 * in a temporary folder.
 */
#include "foundation/QmTypeIdentifiers.h"
#include "foundation/QmURL.h"

#include "TestSupport.h"

#include <QFile>
#include <QMimeDatabase>
#include <QUrl>
#include <QXmlStreamReader>

#include "foundation/QmDefaults.h"
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace
{

// One mime-type element of the XML. Parents come from its sub-class-of elements and globs from its
// glob elements; either list stays empty if the element has none.
struct DeclaredType {
    QString name;
    QStringList parents;
    QStringList globs;
};

// The MIME types the program installs for the desktop (resources/app.belvora.Belvora.xml).
QList<DeclaredType> declaredTypes()
{
    // The path climbs from the fixtures to the resource itself, not a copy, so an edit of that
    // file is tested at once.
    QFile file(testsupport::fixturePath(QStringLiteral("../../resources/app.belvora.Belvora.xml")));
    // An unreadable file gives an empty list, which the caller has to reject; a loop over it would
    // pass without checking anything.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<DeclaredType> types;
    QXmlStreamReader xml(&file);
    // readNextStartElement() returns false at an end tag too, not just when the document is over,
    // so false means carry on here. atEnd() ends the loop, and it also turns true after a parse
    // error, in which case the types read so far are returned.
    while (!xml.atEnd()) {
        if (!xml.readNextStartElement())
            continue;
        // The attributes are those of the start element just read, so the lambda has to run before
        // the reader moves on. A missing attribute gives an empty string.
        const auto attribute = [&](const char *name) { return xml.attributes().value(QLatin1String(name)).toString(); };
        // Nesting is not tracked: a parent or glob is added to the mime-type opened last. The
        // isEmpty() checks below keep last() from being called on an empty list.
        if (xml.name() == QLatin1String("mime-type"))
            types.append({ attribute("type"), {}, {} });
        else if (xml.name() == QLatin1String("sub-class-of") && !types.isEmpty())
            types.last().parents << attribute("type");
        else if (xml.name() == QLatin1String("glob") && !types.isEmpty())
            types.last().globs << attribute("pattern");
    }
    return types;
}

} // namespace

TEST(QmTypeIdentifiers, identifiersMapToTheirMimeTypes)
{
    // An unknown or empty identifier gives an empty string, not the generic data type, so callers
    // can tell that the type is not one of the program's own.
    const std::pair<QString, QString> table[] = {
        { QmTypeIdentifier::ownPasteboard3, QmMimeType::ownPasteboard3 },
        { QmTypeIdentifier::libraryPackage, QmMimeType::libraryPackage },
        { QmTypeIdentifier::importPackage, QmMimeType::importPackage },
        { QmTypeIdentifier::importJSON, QmMimeType::importJSON },
        { QmTypeIdentifier::grandTotalRecords, QmMimeType::grandTotalRecords },
        { QmTypeIdentifier::mailMessage, QStringLiteral("message/rfc822") },
        { QStringLiteral("public.unknown"), QString() },
        { QString(), QString() },
    };
    for (const auto &[identifier, mime] : table)
        EXPECT_EQ(qmOwnMimeTypeForTypeIdentifier(identifier), mime) << identifier.toStdString();
    // Every own type has an identifier that leads to it.
    for (const QString &mime : qmOwnMimeTypes()) {
        // A type added to qmOwnMimeTypes() needs its identifier in the list below as well, or
        // found stays false and the test fails.
        bool found = false;
        for (const QString &identifier :
            { QmTypeIdentifier::ownPasteboard, QmTypeIdentifier::ownPasteboard2, QmTypeIdentifier::ownPasteboard3,
                QmTypeIdentifier::grandTotalRecords, QmTypeIdentifier::moneyMoneyRecords,
                QmTypeIdentifier::libraryPackage, QmTypeIdentifier::libraryPackageOld,
                QmTypeIdentifier::libraryFolder, QmTypeIdentifier::importPackage, QmTypeIdentifier::importJSON,
                QmTypeIdentifier::grandTotalImport, QmTypeIdentifier::mailMessageFile })
            found = found || qmOwnMimeTypeForTypeIdentifier(identifier) == mime;
        EXPECT_TRUE(found) << mime.toStdString();
    }
}

// What the desktop learns from the installed MIME file and what the program decides by itself
// must agree: a file the file manager calls a library is one for the program too.
TEST(QmTypeIdentifiers, installedMimeFileAgreesWithTheProgram)
{
    const QList<DeclaredType> declared = declaredTypes();
    // Stops here if the XML could not be read, since the loop below would then have nothing to
    // compare.
    ASSERT_FALSE(declared.isEmpty());
    const QStringList own = qmOwnMimeTypes();
    for (const DeclaredType &type : declared) {
        EXPECT_TRUE(own.contains(type.name)) << type.name.toStdString();
        for (const QString &glob : type.globs) {
            // The next line drops the star and appends the rest to a file name, so *.abc becomes
            // /x/Firma.abc. A pattern of another shape would give a meaningless path, hence the
            // hard stop.
            ASSERT_TRUE(glob.startsWith(QStringLiteral("*.")));
            EXPECT_EQ(qmOwnContentTypeForPath(QStringLiteral("/x/Firma") + glob.mid(1)), type.name) << glob.toStdString();
        }
        // Compared in both directions: a type declared below the folder type must conform to it in
        // the program, and one without that parent must not. Just the direct parents in the XML
        // count, so a folder type has to name the folder parent itself.
        EXPECT_EQ(type.parents.contains(QmMimeType::folder), qmOwnTypeConforms(type.name, QmMimeType::folder))
            << type.name.toStdString();
    }
    // The clipboard types are all declared.
    for (const QString &pasteboard : qmOwnPasteboardMimeTypes())
        EXPECT_TRUE(std::any_of(declared.begin(), declared.end(), [&](const DeclaredType &t) { return t.name == pasteboard; }))
            << pasteboard.toStdString();
}

TEST(QmTypeIdentifiers, packagesAreRecognisedByTheirExtension)
{
    EXPECT_EQ(qmOwnContentTypeForPath(QStringLiteral("/x/Firma.belvora-space")), QmMimeType::libraryPackage);
    // Upper case and the trailing slash of a folder path make no difference to the result.
    EXPECT_EQ(qmOwnContentTypeForPath(QStringLiteral("/x/Firma.BELVORA-SPACE/")), QmMimeType::libraryPackage);
    EXPECT_EQ(qmOwnContentTypeForPath(QStringLiteral("/tmp/abc.belvora-package")), QmMimeType::importPackage);
    // The word counts as an extension only after the last dot: neither a base name in front of
    // .pdf nor a bare name without a dot makes a package.
    EXPECT_TRUE(qmOwnContentTypeForPath(QStringLiteral("/x/belvora-space.pdf")).isEmpty());
    EXPECT_TRUE(qmOwnContentTypeForPath(QStringLiteral("/x/belvora-space")).isEmpty());
}

TEST(QmTypeIdentifiers, conformance)
{
    EXPECT_TRUE(qmOwnTypeConforms(QmMimeType::libraryPackage, QmMimeType::folder));
    EXPECT_TRUE(qmOwnTypeConforms(QmMimeType::importPackage, QmMimeType::genericData));
    EXPECT_TRUE(qmOwnTypeConforms(QmMimeType::importJSON, QStringLiteral("application/json")));
    EXPECT_FALSE(qmOwnTypeConforms(QmMimeType::importJSON, QmMimeType::folder));
    EXPECT_FALSE(qmOwnTypeConforms(QmMimeType::libraryPackage, QmMimeType::importPackage));
    // The own-type check says no to a foreign type even when it is compared with itself. General
    // questions go to qmTypeConforms().
    EXPECT_FALSE(qmOwnTypeConforms(QStringLiteral("application/pdf"), QStringLiteral("application/pdf")));
}

// A type the MIME database does not know falls through to the next candidate, and with none
// left to the mail message type every system has.
TEST(QmTypeIdentifiers, mailTypesFallBackToRfc822)
{
    EXPECT_EQ(qmFirstKnownMimeType({ QStringLiteral("message/x-belvora-unknown") }), QStringLiteral("message/rfc822"));
    EXPECT_EQ(qmFirstKnownMimeType({}), QStringLiteral("message/rfc822"));
    // The order of candidates decides: the unknown first one is skipped, application/pdf is taken,
    // and the mail type behind it is not reached.
    EXPECT_EQ(qmFirstKnownMimeType({ QStringLiteral("x-unknown/none"), QStringLiteral("application/pdf"),
                  QStringLiteral("message/rfc822") }),
        QStringLiteral("application/pdf"));
    EXPECT_EQ(qmMailMessageMimeType(), QStringLiteral("message/rfc822"));
    // The mail file type is declared by the program itself, a kind of mail message.
    EXPECT_EQ(qmMailMessageFileMimeType(), QStringLiteral("message/x-emlx"));
    EXPECT_EQ(qmOwnMimeTypeForTypeIdentifier(QmTypeIdentifier::mailMessageFile), QStringLiteral("message/x-emlx"));
    EXPECT_TRUE(qmTypeConforms(QStringLiteral("message/x-emlx"), QStringLiteral("message/rfc822")));
    EXPECT_EQ(qmContentTypeForFileName(QStringLiteral("Rechnung.EMLX")), QStringLiteral("message/x-emlx"));
}

// The feeds are deployment settings: none until one is set, and only web addresses.
TEST(QmTypeIdentifiers, updateFeedsAreSettings)
{
    // Declared before the settings, so the folder is removed after the settings object is gone.
    QTemporaryDir temp;
    QmDefaults defaults(temp.filePath(QStringLiteral("s.ini")));
    // The settings file does not exist yet, so each channel must give an empty string.
    for (QmUpdateChannel channel : { QmUpdateChannel::release, QmUpdateChannel::beta, QmUpdateChannel::internal })
        EXPECT_EQ(qmUpdateFeedURL(channel, defaults), QString());
    defaults.setString(QStringLiteral("UpdateFeedURL"), QStringLiteral("https://updates.example.org/updater-linux"));
    // A file address is stored like any other value, but reading it back as a feed must give the
    // same empty result as no setting. The release channel keeps its own address.
    defaults.setString(QStringLiteral("UpdateBetaFeedURL"), QStringLiteral("file:///etc/passwd"));
    EXPECT_EQ(qmUpdateFeedURL(QmUpdateChannel::release, defaults), QStringLiteral("https://updates.example.org/updater-linux"));
    EXPECT_EQ(qmUpdateFeedURL(QmUpdateChannel::beta, defaults), QString());
}
