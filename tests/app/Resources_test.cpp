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

} // namespace
