/*
 * Checks the file helpers and the QmFileSystem layer on real folders: path building, creating and
 * removing, counting and listing, unique names, atomic and exclusive writes, and the private
 * temporary folder. Most tests build a small tree in a TempFolder, call a helper, and then look at
 * the disk as well as at the result, since a right return value says nothing about files left
 * behind or changed. Failures are provoked too, by a file or folder in the way or by a replaced
 * flush function, to show that the old content survives. The replaced flush function is shared
 * state and has to be reset before later writes can succeed.
 */
#include "foundation/QmFiles.h"
#include "foundation/QmFileSystem.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::TempFolder;

// The first part is the number of digits the index has in the given base, and the digits follow:
// 12345 = 12 * 1000 + 345 gives 2/12/345. The leading count keeps files and folders from clashing:
// without it index 1 would be the file "1", while index 1000 would need "1" as the folder of
// "1/0".
TEST(QmFiles, DistributedFilePathTable)
{
    struct Case {
        qint64 index;
        QStringList expected;
    };
    // The rows sit on both sides of each change of depth (999 and 1000, 999999 and 1000000).
    // Digits are not padded, but zero digits in the middle are kept, as in 1000012.
    const std::vector<Case> cases = {
        { 0, { "1", "0" } },
        { 7, { "1", "7" } },
        { 999, { "1", "999" } },
        { 1000, { "2", "1", "0" } },
        { 12345, { "2", "12", "345" } },
        { 999999, { "2", "999", "999" } },
        { 1000000, { "3", "1", "0", "0" } },
        { 1000012, { "3", "1", "0", "12" } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(qmDistributedFilePath(c.index, 1000), c.expected) << c.index;
    EXPECT_EQ(qmDistributedFilePathString(12345, 1000), QStringLiteral("2/12/345"));
    // A negative index has no path and gives an empty list.
    EXPECT_TRUE(qmDistributedFilePath(-1, 1000).isEmpty());
    // With base 2 the digits are the binary ones: 5 is 101, so the count 3 comes first, then 1, 0,
    // 1.
    EXPECT_EQ(qmDistributedFilePath(5, 2), (QStringList { "3", "1", "0", "1" }));
}

TEST(QmFiles, EnsureFolderCreatesMissingAndLeavesFiles)
{
    TempFolder tmp;
    const QString deep = tmp.filePath("a/b/c");
    EXPECT_EQ(qmEnsureFolder(deep), deep);
    EXPECT_TRUE(qmIsExistingFolder(deep));
    const QString file = tmp.write("file", "x");
    // A path that is already a file is returned as it is, and the file stays; a caller cannot take
    // the result as proof of a folder.
    EXPECT_EQ(qmEnsureFolder(file), file);
    EXPECT_TRUE(qmIsExistingFile(file));
    // Only the parent folders are made; the last part is taken as a file name.
    qmEnsureFolderForFile(tmp.filePath("d/e/f.txt"));
    EXPECT_TRUE(qmIsExistingFolder(tmp.filePath("d/e")));
    try {
        qmEnsureFolder(QUrl(QStringLiteral("https://example.com/x")));
        // Without this line the test would pass when nothing is thrown, as the checks stand only
        // in the handler.
        FAIL() << "no exception";
    } catch (const QmThrowException &e) {
        EXPECT_TRUE(e.message().endsWith(QStringLiteral(" is not a file URL")));
    }
    // A file in the way of a parent folder is an error, not a silent success.
    EXPECT_THROW(qmEnsureFolder(file + QStringLiteral("/sub")), QmFileError);
}

TEST(QmFiles, RemoveFileAndFolderOnlyRemoveTheirKind)
{
    TempFolder tmp;
    const QString file = tmp.write("f.txt", "x");
    // write() also creates dir, so the folder is not empty and its later removal has to take the
    // content with it.
    const QString folder = QFileInfo(tmp.write("dir/inner.txt", "y")).path();
    // Each helper first gets the other kind and must refuse it without removing anything. Only
    // then are both used properly, and a second call returns false because nothing is left to
    // remove.
    EXPECT_FALSE(qmRemoveFile(folder));
    EXPECT_FALSE(qmRemoveFolder(file));
    EXPECT_TRUE(qmIsExistingFile(file));
    EXPECT_TRUE(qmIsExistingFolder(folder));
    EXPECT_TRUE(qmRemoveFile(file));
    EXPECT_TRUE(qmRemoveFolder(folder));
    EXPECT_FALSE(qmRemoveFile(file));
    EXPECT_FALSE(qmRemoveFolder(folder));
    EXPECT_FALSE(qmRemoveFile(QUrl(QStringLiteral("https://example.com/f.txt"))));
}

TEST(QmFiles, CountingAndListingFollowTheNameRules)
{
    TempFolder tmp;
    for (const char *name : { "Thumbs.db", "desktop.ini", "x.tmp", ".DS_Store", "a.pdf", "sub/thumbs.db" })
        tmp.write(QString::fromLatin1(name), "x");
    // With true, Thumbs.db, desktop.ini and x.tmp are left out as well as the hidden file: 6 - 4 =
    // 2. With false only the hidden one is, which gives 5.
    EXPECT_EQ(qmCountFilesRecursively(tmp.path(), true), 2); // a.pdf, thumbs.db
    EXPECT_EQ(qmCountFilesRecursively(tmp.path(), false), 5); // hidden .DS_Store never counted

    TempFolder list;
    list.write("Icon", "x");
    list.write("Icon.png", "x");
    list.write("b/c.pdf", "x");
    list.write(".hidden/d.pdf", "x");
    list.write("Lib.belvora-space/transactions/1/0.dat", "x");
    const QStringList files = qmListAllVisibleFiles(list.path());
    // Icon, the content of the hidden folder and the content of the package are missing from the
    // list. The lists are compared element by element, so the order is checked too.
    EXPECT_EQ(files, (QStringList { list.filePath("Icon.png"), list.filePath("b/c.pdf") }));
    // Counting descends into packages.
    EXPECT_EQ(qmCountFilesRecursively(list.path(), false), 4);
    EXPECT_TRUE(qmIsPackage(list.filePath("Lib.belvora-space")));
    EXPECT_TRUE(qmIsInsidePackage(list.filePath("Lib.belvora-space/transactions/1/0.dat")));
    EXPECT_FALSE(qmIsInsidePackage(list.filePath("b/c.pdf")));
    // Counts the direct entries of one folder, files and folders alike and hidden ones included:
    // Icon, Icon.png, b, .hidden and the package. A missing folder gives 0 rather than an error.
    EXPECT_EQ(qmCountDirectoryEntries(list.path()), 5);
    EXPECT_EQ(qmCountDirectoryEntries(list.filePath("missing")), 0);
    // The kernel's files look regular but may block when read (/proc/kmsg): a walk leaves them out.
    for (const char *kernel : { "/proc/self", "/sys/kernel" })
        EXPECT_EQ(qmListAllVisibleFiles(QString::fromLatin1(kernel)), QStringList()) << kernel;
}

TEST(QmFiles, UniqueNamesFollowTheNumbering)
{
    TempFolder tmp;
    tmp.write("Invoice.pdf", "1");
    tmp.write("Invoice 2.pdf", "2");
    // Numbering starts at 2 and skips taken names: "Invoice 2.pdf" exists, so the result is 3. A
    // free name comes back unchanged.
    EXPECT_EQ(qmUniqueFilePath(tmp.filePath("Invoice.pdf")), tmp.filePath("Invoice 3.pdf"));
    EXPECT_EQ(qmUniqueFilePath(tmp.filePath("new.pdf")), tmp.filePath("new.pdf"));
    tmp.write("a.tar.gz", "x");
    // The number goes before the last suffix only, so "a.tar.gz" becomes "a.tar 2.gz".
    EXPECT_EQ(qmUniqueFilePath(tmp.filePath("a.tar.gz")), tmp.filePath("a.tar 2.gz"));
    QDir(tmp.path()).mkdir(QStringLiteral("Notes"));
    // Reserving creates the folder as well as choosing its name, so the name is taken by the time
    // the caller gets it.
    EXPECT_EQ(qmReserveUniqueFolderPath(tmp.filePath("Notes")), tmp.filePath("Notes 2"));
    EXPECT_TRUE(qmIsExistingFolder(tmp.filePath("Notes 2")));
}

TEST(QmFiles, ParallelUniqueWritesNeverCollide)
{
    TempFolder tmp;
    constexpr int threads = 4;
    constexpr int perThread = 25;
    std::mutex mutex;
    QStringList reserved;
    QStringList written;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // i stays below 25, so t * 1000 + i differs for each write, and a file that was
                // overwritten by another thread would show the wrong number.
                const QByteArray content = QByteArray::number(t * 1000 + i);
                // All threads ask for the same two names, so they compete for each next number.
                const QString a = qmReserveUniqueFilePath(tmp.filePath("Scan.pdf"));
                const QString b = qmWriteUniqueFile(tmp.filePath("Import.pdf"), content);
                // The lock guards only the two lists. It is taken after the file calls, as holding
                // it around them would make the threads take turns and hide a collision.
                std::lock_guard lock(mutex);
                reserved.append(a);
                // Path and content travel in one string and are split at the first bar below,
                // which needs a path without that character.
                written.append(b + QLatin1Char('|') + QString::fromLatin1(content));
            }
        });
    }
    for (auto &w : workers)
        w.join();
    // A set drops duplicates, so its size reaches 4 * 25 = 100 only if no path was handed out
    // twice.
    EXPECT_EQ(QSet<QString>(reserved.begin(), reserved.end()).size(), threads * perThread);
    QSet<QString> paths;
    for (const QString &entry : written) {
        const QString path = entry.section(QLatin1Char('|'), 0, 0);
        paths.insert(path);
        // Every file still holds what its writer wrote: nobody overwrote anybody.
        EXPECT_EQ(tmp.read(QFileInfo(path).fileName()), entry.section(QLatin1Char('|'), 1).toLatin1());
    }
    EXPECT_EQ(paths.size(), threads * perThread);
    // No temporary files are left behind.
    EXPECT_EQ(qmCountDirectoryEntries(tmp.path()), 2 * threads * perThread);
}

TEST(QmFiles, AtomicAndExclusiveWrites)
{
    TempFolder tmp;
    const QString path = tmp.filePath("data.json");
    qmWriteFileAtomic(path, "one");
    ::chmod(QFile::encodeName(path).constData(), 0640);
    // This write replaces the file whose mode was just set to 0640, so the mode lasts only if the
    // helper carries it over.
    qmWriteFileAtomic(path, "two");
    EXPECT_EQ(tmp.read("data.json"), QByteArray("two"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // permissions of the replaced file are kept

    const QString fresh = tmp.filePath("tx.dat");
    qmWriteFileExclusive(fresh, "first");
    // The exclusive write must fail with the code for an existing file, and the read below shows
    // that the first content was not touched.
    try {
        qmWriteFileExclusive(fresh, "second");
        FAIL() << "overwrote an existing file";
    } catch (const QmFileError &e) {
        EXPECT_EQ(e.code(), QmFileError::exists);
    }
    EXPECT_EQ(tmp.read("tx.dat"), QByteArray("first"));
    EXPECT_EQ(qmCountDirectoryEntries(tmp.path()), 2); // no temporary files left
    // The atomic write does not create a missing parent folder; it throws.
    EXPECT_THROW(qmWriteFileAtomic(tmp.filePath("missing/x"), "x"), QmFileError);

    const QString source = tmp.write("src.bin", QByteArray(3 << 20, 'z'));
    // The wanted target is the source itself, which exists, so the copy takes the next free name
    // and the source is not written over.
    const QString copy = qmCopyFileUnique(source, tmp.filePath("src.bin"));
    EXPECT_EQ(copy, tmp.filePath("src 2.bin"));
    EXPECT_EQ(QFileInfo(copy).size(), 3 << 20);
}

TEST(QmFiles, TemporaryFolderIsPrivate)
{
    const QString folder = qmTemporaryFolder();
    ASSERT_FALSE(folder.isEmpty());
    // Below the user's own cache folder, never a name of the shared temporary folder (HOME itself
    // may lie below /tmp, as in many CI containers).
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    EXPECT_TRUE(folder.startsWith(cache + QLatin1Char('/') + qmAppFolderName() + QStringLiteral("/tmp/run-")))
        << folder.toStdString();
    EXPECT_NE(QFileInfo(folder).path(), QDir::tempPath()) << folder.toStdString();
    // A second call returns the same folder, so the temporary files of one process stay together.
    EXPECT_EQ(qmTemporaryFolder(), folder);
    struct stat st;
    // lstat() does not follow links, so a symbolic link to a folder would fail the S_ISDIR check.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // Its parent, shared by the runs of this user, is private too.
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(folder).path()).constData(), &st), 0);
    // Only the bits of group and others are masked in and must be zero; the owner's bits are left
    // open here.
    EXPECT_EQ(st.st_mode & 0077, 0u);

    const auto scratch = qmNewEmptyTempFolder();
    ASSERT_TRUE(scratch.has_value());
    EXPECT_TRUE(scratch->startsWith(folder + QLatin1Char('/')));
    EXPECT_EQ(QFileInfo(*scratch).fileName().size(), 36);
    // Equal to its own upper-case form, so the name holds no lower-case letters.
    EXPECT_EQ(QFileInfo(*scratch).fileName(), QFileInfo(*scratch).fileName().toUpper());

    qmRemoveAppTempFolder();
    EXPECT_FALSE(QFileInfo::exists(folder));
    // After the removal the next call must create a folder again instead of returning a remembered
    // path that no longer exists.
    const QString again = qmTemporaryFolder();
    EXPECT_TRUE(qmIsExistingFolder(again));
}

TEST(QmFiles, PathsFromValues)
{
    EXPECT_EQ(qmPathFromAny(QUrl::fromLocalFile("/a/b")), std::optional<QString>("/a/b"));
    // A relative path is passed through and not made absolute.
    EXPECT_EQ(qmPathFromAny(QStringLiteral("rel/x")), std::optional<QString>("rel/x"));
    EXPECT_FALSE(qmPathFromAny(QUrl(QStringLiteral("https://x.org/a"))).has_value());
    // A QVariant holding 5 could be converted to the text "5", but a number is not accepted as a
    // path.
    EXPECT_FALSE(qmPathFromAny(QVariant(5)).has_value());

    // A string of blanks counts as no path, just like an absent value.
    EXPECT_FALSE(qmGetNormalizedPath(QStringLiteral("  ")).has_value());
    EXPECT_FALSE(qmGetNormalizedPath(std::nullopt).has_value());
    TempFolder tmp;
    QDir(tmp.path()).mkdir("real");
    ASSERT_EQ(::symlink(QFile::encodeName(tmp.filePath("real")).constData(),
                  QFile::encodeName(tmp.filePath("link")).constData()),
        0);
    // The temporary folder may itself lie behind a link, so the expected path starts from its
    // canonical form.
    const QString canonicalRoot = QFileInfo(tmp.path()).canonicalFilePath();
    // x does not exist, and canonicalFilePath() gives an empty string for such a path, so the
    // helper has to resolve the part that exists and append the rest.
    EXPECT_EQ(qmGetNormalizedPath(tmp.filePath("link/../real/./x")),
        std::optional<QString>(canonicalRoot + "/real/x"));

    EXPECT_EQ(qmGetLastPathComponent(QStringLiteral("a/b/c.pdf")), std::optional<QString>("c.pdf"));
    // A trailing slash does not make an empty last component: "a/b/" gives "b".
    EXPECT_EQ(qmGetLastPathComponent(QStringLiteral("a/b/")), std::optional<QString>("b"));
    EXPECT_FALSE(qmGetLastPathComponent(QString()).has_value());

    const auto bookmark = qmFileSecureBookmarkNative(QStringLiteral("/home/x/In"));
    ASSERT_TRUE(bookmark.has_value());
    // A bookmark has to lead back to the path it was made from. A plain path string is accepted as
    // well, while a web URL or unreadable bytes give an invalid QUrl.
    EXPECT_EQ(qmFileURLNative(*bookmark), QUrl::fromLocalFile("/home/x/In"));
    EXPECT_EQ(qmFileURLNative(QStringLiteral("/Users/x/In")), QUrl::fromLocalFile("/Users/x/In"));
    EXPECT_FALSE(qmFileURLNative(QUrl(QStringLiteral("https://x.org"))).isValid());
    EXPECT_FALSE(qmFileURLNative(QByteArray("garbage")).isValid());
}

TEST(QmFiles, ReadOnlyTogglesWritePermission)
{
    TempFolder tmp;
    const QString path = tmp.write("locked.pdf", "x");
    ASSERT_TRUE(qmSetReadOnly(path, true));
    // Looks at the permission bit and not at isWritable(), which may stay true for a privileged
    // user.
    EXPECT_FALSE(QFileInfo(path).permission(QFile::WriteOwner));
    ASSERT_TRUE(qmSetReadOnly(path, false));
    EXPECT_TRUE(QFileInfo(path).permission(QFile::WriteOwner));
    EXPECT_FALSE(qmSetReadOnly(tmp.filePath("missing"), true));
}

TEST(QmFileSystem, RemovingATreeInPlaceOfALinkRemovesOnlyTheLink)
{
    testsupport::TempFolder dir;
    dir.write(QStringLiteral("elsewhere/keep.txt"), "kept");
    dir.write(QStringLiteral("mine/sub/gone.txt"), "gone");
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), dir.filePath(QStringLiteral("link"))));
    const auto files = QmFileSystem::local();
    // Following the link would delete the content of elsewhere. Only the link may go, so keep.txt
    // is checked afterwards.
    files->removeTree(dir.filePath(QStringLiteral("link")));
    // exists() follows links and would also be false for a dangling one, so isSymLink() is what
    // shows that the link itself is gone.
    EXPECT_FALSE(QFileInfo(dir.filePath(QStringLiteral("link"))).isSymLink());
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("elsewhere/keep.txt"))));
    files->removeTree(dir.filePath(QStringLiteral("mine")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("mine"))));
    // A missing path is accepted silently; an exception here would fail the test.
    files->removeTree(dir.filePath(QStringLiteral("missing")));
}

namespace
{
// Takes the place of the flush call and fails as a system call does, with -1 and errno set, so
// that the error path runs without a broken disk.
int failingSync(int)
{
    errno = EIO;
    return -1;
}
} // namespace

// An atomic write that cannot be put in place, or whose data cannot be flushed, throws and leaves
// neither a temporary file nor a changed target; a large file of varied bytes reads back whole.
TEST(QmFiles, AtomicWritesThatFailLeaveNothingAndLargeReadsComeBackWhole)
{
    TempFolder tmp;
    // The target is a folder that is not empty: the rename cannot replace it.
    tmp.write("taken/inside.txt", "kept");
    EXPECT_THROW(qmWriteFileAtomic(tmp.filePath("taken"), "new"), QmFileError);
    // Hidden entries are listed too, so a temporary file with a leading dot would also be found.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "taken" });
    EXPECT_EQ(tmp.read("taken/inside.txt"), QByteArray("kept"));

    // A flush that fails is seen, by the atomic write and by the file layer the storage uses.
    const QString target = tmp.write("data.json", "old");
    // From here on the flushes made by both layers fail, until nullptr is passed below. The reset
    // comes before the large write, which would otherwise throw.
    qmSetFileSyncForTesting(&failingSync);
    EXPECT_THROW(qmWriteFileAtomic(target, "new"), QmFileError);
    const auto files = QmFileSystem::local();
    std::unique_ptr<QmFileSystem::WritableFile> file = files->createNew(tmp.filePath("fresh.dat"));
    ASSERT_TRUE(file);
    // The write itself succeeds; the failure appears only at sync(), so a caller that skips sync()
    // would not learn of it.
    file->write("abc", 3);
    EXPECT_THROW(file->sync(), QmFileError);
    file->close();
    qmSetFileSyncForTesting(nullptr);
    EXPECT_EQ(tmp.read("data.json"), QByteArray("old"));
    QStringList left = QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden);
    // createNew() works directly under the final name, so fresh.dat is expected to remain and is
    // taken out before the comparison.
    left.removeAll("fresh.dat");
    EXPECT_EQ(left, QStringList { "data.json" }) << "no temporary file stays";

    // 3 MiB of bytes that are not all alike, read plainly and mapped.
    QByteArray varied(3 << 20, Qt::Uninitialized);
    // Start value of a 32-bit xorshift generator. It must not be zero, as zero would stay zero and
    // make all bytes alike; being fixed, it gives the same bytes on each run.
    quint32 state = 2463534242u;
    for (char &c : varied) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = char(state);
    }
    const QString big = tmp.filePath("big.bin");
    qmWriteFileAtomic(big, varied);
    for (const bool mapped : { false, true }) {
        SCOPED_TRACE(mapped ? "mapped" : "read");
        const QByteArray back = files->readFile(big, mapped);
        // Checked first, so that a short read is reported as a size and stops the test.
        ASSERT_EQ(back.size(), varied.size());
        // EXPECT_EQ would print both arrays of 3 MiB on a failure, so only the result of the
        // comparison is tested.
        EXPECT_TRUE(back == varied);
    }
}
