#include "import/ZEImportJournal.h"

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace
{

QString write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << path.toStdString();
    return path;
}

ZEImportJournal::Entry entryFor(const QString &path)
{
    ZEImportJournal::Entry e;
    e.url = QUrl::fromLocalFile(path);
    return e;
}

QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QFileInfo(it.next()).fileName());
    out.sort();
    return out;
}

} // namespace

// Only a file handed over in a scratch folder gets a second name, which the next run imports from
// once the folder was emptied; the user's own files are neither copied nor touched.
TEST(ImportJournal, KeepsOnlyFilesOfTheScratchFoldersForTheNextRun)
{
    testsupport::TempFolder tmp;
    const QString data = tmp.filePath(QStringLiteral("data"));
    const QString scratch = tmp.filePath(QStringLiteral("support/tmp"));
    const QString journalPath = data + QStringLiteral("/w.imports-in-progress.jsonl");
    const QString handed = write(scratch + QStringLiteral("/BelvoraMove-scan.pdf"), "%PDF-1.4 handed");
    const QString deeper = write(scratch + QStringLiteral("/pasteboard/a-1/copy.pdf"), "%PDF-1.4 copy");
    const QString own = write(tmp.filePath(QStringLiteral("Documents/own.pdf")), "%PDF-1.4 own");
    {
        ZEImportJournal journal(journalPath);
        journal.setScratchFolders({ scratch, tmp.filePath(QStringLiteral("missing")) });
        journal.add({ entryFor(handed), entryFor(deeper), entryFor(own) });
        EXPECT_EQ(filesBelow(data + QStringLiteral("/w.imports-in-progress.files")),
            (QStringList { QStringLiteral("BelvoraMove-scan.pdf"), QStringLiteral("copy.pdf") }));
    }
    ASSERT_TRUE(QDir(scratch).removeRecursively()); // the quit

    ZEImportJournal next(journalPath);
    const QList<ZEImportJournal::Entry> cut = next.takeInterrupted();
    ASSERT_EQ(cut.size(), 3);
    for (const ZEImportJournal::Entry &e : cut) {
        ASSERT_TRUE(QFileInfo::exists(e.url.toLocalFile())) << e.url.toString().toStdString();
        EXPECT_EQ(e.kept.isEmpty(), e.url.toLocalFile() == own);
    }
    QFile copy(cut[1].url.toLocalFile());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("%PDF-1.4 copy"));

    // Queued again from the kept file, it is removed once that import ends; the user's file stays.
    const QStringList ids = next.add({ cut[0], cut[1], cut[2] });
    next.done(ids[0], true);
    next.doneAll();
    EXPECT_EQ(filesBelow(data + QStringLiteral("/w.imports-in-progress.files")), QStringList());
    EXPECT_TRUE(QFileInfo::exists(own));
}

// A "kept" path in the journal that is not of its own folder is neither imported from nor removed.
TEST(ImportJournal, IgnoresAKeptPathOutsideItsOwnFolder)
{
    testsupport::TempFolder tmp;
    const QString journalPath = tmp.filePath(QStringLiteral("data/w.imports-in-progress.jsonl"));
    const QString elsewhere = write(tmp.filePath(QStringLiteral("Documents/taxes.pdf")), "%PDF-1.4 taxes");
    const QString sneaky = tmp.filePath(QStringLiteral("data/w.imports-in-progress.files/../../Documents/taxes.pdf"));
    // A folder beside the kept folder whose name begins like it.
    const QString sibling = write(tmp.filePath(QStringLiteral("data/w.imports-in-progress.files-old/taxes.pdf")), "%PDF-1.4 old");
    // A handed-over file's entry, and a data import's (no url: its bytes are the kept file).
    for (const QString &url : { QStringLiteral("file:///gone/BelvoraMove-x.pdf"), QString() })
        for (const QString &kept : { elsewhere, sneaky, sibling }) {
            SCOPED_TRACE(url.toStdString() + " " + kept.toStdString());
            write(journalPath,
                "{\"add\":\"A\",\"run\":\"earlier\",\"url\":\"" + url.toUtf8()
                    + "\",\"attempt\":0,\"type\":\"application/pdf\",\"kept\":\"" + kept.toUtf8() + "\"}\n");
            ZEImportJournal journal(journalPath);
            const QList<ZEImportJournal::Entry> cut = journal.takeInterrupted();
            ASSERT_EQ(cut.size(), 1);
            EXPECT_EQ(cut[0].url, QUrl(url));
            EXPECT_TRUE(cut[0].kept.isEmpty());
            ZEImportJournal::removeKeptFile(cut[0].kept);
            EXPECT_TRUE(QFileInfo::exists(elsewhere));
            EXPECT_TRUE(QFileInfo::exists(sibling));
            // Queued again, the data entry keeps nothing of the forged path either.
            const QStringList ids = journal.add(cut);
            journal.done(ids[0]);
            EXPECT_TRUE(QFileInfo::exists(elsewhere));
            EXPECT_TRUE(QFileInfo::exists(sibling));
        }
}

// The bytes of an import held only in memory (a paste, a scanned page) are written beside the
// journal, read back by the next run with their type, and removed however the import ends.
TEST(ImportJournal, KeepsTheBytesOfADataImportUntilItEnds)
{
    enum class End { imported, failed, stoppedByTheUser, endedBeforeTheWrite };
    for (const End end : { End::imported, End::failed, End::stoppedByTheUser, End::endedBeforeTheWrite }) {
        SCOPED_TRACE(int(end));
        testsupport::TempFolder tmp;
        const QString journalPath = tmp.filePath(QStringLiteral("data/w.imports-in-progress.jsonl"));
        const QString keptFolder = tmp.filePath(QStringLiteral("data/w.imports-in-progress.files"));
        const QByteArray bytes = "%PDF-1.4 pasted\n" + QByteArray(300000, 'x');
        ZEImportJournal::Entry pasted;
        pasted.data = bytes;
        pasted.type = QStringLiteral("application/pdf");
        pasted.via = QStringLiteral("paste");
        if (end == End::endedBeforeTheWrite) {
            ZEImportJournal journal(journalPath);
            const QStringList ids = journal.add({ pasted });
            journal.done(ids[0]);
            journal.waitForKeptData();
            EXPECT_EQ(filesBelow(keptFolder), QStringList());
            continue;
        }
        {
            ZEImportJournal journal(journalPath);
            journal.add({ pasted });
            journal.waitForKeptData();
            EXPECT_EQ(filesBelow(keptFolder).size(), 1);
        } // the program is killed

        ZEImportJournal next(journalPath);
        const QList<ZEImportJournal::Entry> cut = next.takeInterrupted();
        ASSERT_EQ(cut.size(), 1);
        EXPECT_TRUE(cut[0].url.isEmpty());
        EXPECT_EQ(cut[0].type, QStringLiteral("application/pdf"));
        EXPECT_EQ(cut[0].via, std::optional<QString>(QStringLiteral("paste")));
        EXPECT_EQ(cut[0].notes, std::nullopt);
        QFile kept(cut[0].kept);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << cut[0].kept.toStdString();
        EXPECT_EQ(kept.readAll(), bytes);

        // Queued again from the kept file, which the new entry goes on naming.
        const QStringList ids = next.add({ cut[0] });
        next.waitForKeptData();
        EXPECT_EQ(filesBelow(keptFolder).size(), 1);
        if (end == End::stoppedByTheUser)
            next.doneAll();
        else
            next.done(ids[0], end == End::imported);
        EXPECT_EQ(filesBelow(keptFolder), QStringList());
        EXPECT_EQ(ZEImportJournal(journalPath).takeInterrupted().size(), end == End::imported ? 1 : 0)
            << "an imported item is checked once more at the next start";
    }
}

// Kept data that no unfinished import names any more (a kill between a write and the import's
// end) is removed at the next start; data an unfinished import names stays.
TEST(ImportJournal, RemovesKeptDataNoImportNamesAtTheNextStart)
{
    testsupport::TempFolder tmp;
    const QString journalPath = tmp.filePath(QStringLiteral("data/w.imports-in-progress.jsonl"));
    const QString keptFolder = tmp.filePath(QStringLiteral("data/w.imports-in-progress.files"));
    ZEImportJournal::Entry scan;
    scan.data = "\x89PNG scanned page";
    scan.type = QStringLiteral("public.png");
    {
        ZEImportJournal journal(journalPath);
        journal.add({ scan });
        journal.waitForKeptData();
    }
    write(keptFolder + QStringLiteral("/ended-item/data"), "left by a kill");
    write(keptFolder + QStringLiteral("/other/data.part"), "a write cut off");
    ZEImportJournal next(journalPath);
    const QList<ZEImportJournal::Entry> cut = next.takeInterrupted();
    ASSERT_EQ(cut.size(), 1);
    EXPECT_EQ(cut[0].type, QStringLiteral("public.png"));
    EXPECT_EQ(filesBelow(keptFolder), QStringList { QStringLiteral("data") });
    EXPECT_TRUE(QFileInfo::exists(cut[0].kept));
}
