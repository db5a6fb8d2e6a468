#include "foundation/QmTypeIdentifiers.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

namespace
{

QByteArray readResource(const QString &name)
{
    QFile file(QDir(testsupport::fixturePath(QString())).absoluteFilePath(QStringLiteral("../../resources/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return file.readAll();
}

TEST(Resources, EveryOwnFileTypeIsDeclaredAndOpened)
{
    const QByteArray mime = readResource(QStringLiteral("app.belvora.Belvora.xml"));
    const QByteArray desktop = readResource(QStringLiteral("app.belvora.Belvora.desktop"));
    for (const QString &type : qmOwnMimeTypes()) {
        // the clipboard formats of the two other programs are theirs to declare
        if (type == QmMimeType::grandTotalRecords || type == QmMimeType::moneyMoneyRecords)
            continue;
        SCOPED_TRACE(type.toStdString());
        EXPECT_TRUE(mime.contains("type=\"" + type.toUtf8() + "\""));
    }
    for (const QString &type : {QmMimeType::libraryPackage, QmMimeType::importPackage, QmMimeType::grandTotalImport}) {
        EXPECT_TRUE(desktop.contains(type.toUtf8() + ";")) << type.toStdString();
    }
    for (const char *scheme : {"belvora", "belvora-space", "belvora2", "belvora-sync"})
        EXPECT_TRUE(desktop.contains(QByteArray("x-scheme-handler/") + scheme + ";")) << scheme;
    EXPECT_TRUE(desktop.contains("\nExec=belvora %U\n"));
}

// The program is offered for its own folders (by their names) and never for every folder: a
// file manager would open an ordinary folder with it and import all its files.
TEST(Resources, TheDesktopEntryOffersOnlyFoldersThatBearALibraryName)
{
    const QByteArray desktop = readResource(QStringLiteral("app.belvora.Belvora.desktop"));
    const QByteArray mime = readResource(QStringLiteral("app.belvora.Belvora.xml"));
    QByteArrayList types;
    for (const QByteArray &line : desktop.split('\n'))
        if (line.startsWith("MimeType="))
            types = line.mid(9).split(';');
    types.removeAll(QByteArray());
    ASSERT_FALSE(types.isEmpty());
    for (const QByteArray &type : std::as_const(types)) {
        SCOPED_TRACE(type.toStdString());
        EXPECT_FALSE(type.startsWith("inode/")) << "offered for every folder";
        const qsizetype at = mime.indexOf("<mime-type type=\"" + type + "\">");
        if (at < 0)
            continue; // a type of the system's or a URL scheme
        const QByteArray declaration = mime.mid(at, mime.indexOf("</mime-type>", at) - at);
        if (declaration.contains("<sub-class-of type=\"inode/directory\"/>"))
            EXPECT_TRUE(declaration.contains("<glob pattern=")) << "a folder type no folder name gives";
    }
    for (const QString &type : {QmMimeType::libraryPackage, QmMimeType::libraryPackageOld})
        EXPECT_TRUE(types.contains(type.toUtf8())) << type.toStdString();
}

} // namespace
