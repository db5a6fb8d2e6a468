#include "app/shell/ZETermination.h"

#include "TestSupport.h"
#include "foundation/QmTypeIdentifiers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

TEST(Termination, OwnClipboardDataIsAnyGeneration)
{
    const struct {
        QStringList formats;
        bool own;
    } cases[] = {
        { { QmMimeType::ownPasteboard }, true }, // generation 1 alone
        { { QStringLiteral("text/plain"), QmMimeType::ownPasteboard2 }, true },
        { { QmMimeType::ownPasteboard3, QStringLiteral("application/pdf") }, true },
        { { QStringLiteral("text/plain"), QStringLiteral("application/pdf") }, false }, // another program's
        { { QStringLiteral("application/x-belvora-pasteboard-4") }, false },
        { {}, false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(containsOwnData(c.formats), c.own) << c.formats.join(QLatin1Char(' ')).toStdString();
}

TEST(Termination, CleanupTakesTmpAndDataOnlyWhenAsked)
{
    for (const bool cleanData : { false, true }) {
        testsupport::TempFolder support;
        const QString outside = support.filePath(QStringLiteral("outside"));
        for (const char *folder : { "tmp/run", "data/lib.abc", "Logs", "outside" })
            ASSERT_TRUE(QDir().mkpath(support.filePath(QString::fromLatin1(folder))));
        QFile keep(QDir(outside).filePath(QStringLiteral("keep.txt")));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.close();
        // A link inside tmp goes, what it points to stays.
        ASSERT_TRUE(QFile::link(outside, support.filePath(QStringLiteral("tmp/link"))));

        performTerminationCleanup(support.path(), cleanData);
        EXPECT_FALSE(QFileInfo::exists(support.filePath(QStringLiteral("tmp")))) << cleanData;
        EXPECT_EQ(QFileInfo::exists(support.filePath(QStringLiteral("data"))), !cleanData);
        EXPECT_TRUE(QFileInfo::exists(support.filePath(QStringLiteral("Logs"))));
        EXPECT_TRUE(QFileInfo::exists(QDir(outside).filePath(QStringLiteral("keep.txt"))));
        // A second run finds nothing to remove and does not fail.
        performTerminationCleanup(support.path(), cleanData);
    }
}
