#include "assets/create/QmDeferredFlush.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

void writeFile(QmFileSystem &fs, const QString &path, const QByteArray &bytes)
{
    auto file = fs.createNew(path);
    QmFileSystem::writeAll(*file, bytes);
    file->close();
}

} // namespace

// The flush waits for the run's own files under the names they have in the end: moved, removed and
// folders taken away are followed, and a file gone behind the run's back fails the flush instead of
// a copy said to be on the disk without it.
TEST(QmDeferredFlush, FlushesTheFilesOfTheRunUnderTheirFinalNames)
{
    struct Case {
        const char *name;
        bool removeBehind; // a file of the run deleted without the layer knowing
        bool ok;
    };
    const Case cases[] = {{"moved, removed and taken away", false, true}, {"a file gone behind its back", true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempFolder tmp;
        QmDeferredFlush fs(QmFileSystem::local());
        const QString root = tmp.filePath("Copy");
        fs.makeFolders(root + "/a/b");
        fs.makeFolders(root + "/gone");
        for (int i = 0; i < 200; ++i)
            writeFile(fs, root + QStringLiteral("/a/b/%1.dat").arg(i), QByteArray(100 + i, 'x'));
        writeFile(fs, root + "/gone/1.dat", "x");
        fs.rename(root + "/a/b/7.dat", root + "/a/moved.dat", false);
        fs.remove(root + "/a/b/8.dat");
        fs.removeTree(root + "/gone");
        if (c.removeBehind)
            ASSERT_TRUE(QFile::remove(root + "/a/b/9.dat"));
        bool flushed = false;
        QString error;
        try {
            fs.flush(root);
            flushed = true;
        } catch (const QmFileError &e) {
            error = e.message();
        }
        EXPECT_EQ(flushed, c.ok) << error.toStdString();
        if (!c.ok)
            EXPECT_TRUE(error.contains("9.dat")) << error.toStdString();
        // What was flushed is not waited for again.
        EXPECT_NO_THROW(fs.flush(root));
    }
}
