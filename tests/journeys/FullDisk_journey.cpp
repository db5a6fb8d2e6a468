// A library on a disk that fills up: what the user does meanwhile is kept on this computer and
// reaches the library once there is room again, by itself with the next sync round or at once with
// Library > Sync Now, without another edit. The disk is a small one of its own (run-journey.sh
// mounts it where the machine allows; the steps skip elsewhere).

#include "Journey.h"
#include "JourneyScreens.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

using namespace journey;

namespace
{
QString smallDisk()
{
    return qEnvironmentVariable("JOURNEY_SMALL_DISK");
}

// A download that takes every byte the disk has left.
QString fillDisk()
{
    const QString path = smallDisk() + QStringLiteral("/Download.iso");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    const QByteArray chunk(64 * 1024, 'x');
    while (file.write(chunk) == chunk.size() && file.flush()) { }
    // What a whole chunk did not fit in, byte by byte less.
    for (qsizetype size = chunk.size() / 2; size > 0; size /= 2)
        while (file.write(chunk.left(size)) == size && file.flush()) { }
    return path;
}

QByteArray programLog()
{
    QFile log(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Belvora/Logs/belvora.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// How often the program's log has told the user that changes are kept for later.
int keptMessages()
{
    return int(programLog().count("they are kept and written later"));
}

QVariantMap documentRecord(const QString &uid)
{
    return readLibrary(libraryFolder(), {}, true).value(uid);
}

void typeTitle(QMainWindow *window, const QString &uid, const QString &title);

// The disk filled by a download, then the title typed: the program says it keeps the change. Answers
// the download.
QString typeTitleOnFullDisk(QMainWindow *window, const QString &uid, const QString &title)
{
    const QString filler = fillDisk();
    const int kept = keptMessages();
    typeTitle(window, uid, title);
    EXPECT_TRUE(waitUntil([&] { return keptMessages() > kept; }))
        << "the program did not say the change is kept for later";
    return filler;
}

void typeTitle(QMainWindow *window, const QString &uid, const QString &title)
{
    const int row = int(documentUids(window).indexOf(uid));
    ASSERT_GE(row, 0) << "the list does not show the document";
    ASSERT_NO_FATAL_FAILURE(clickRow(documentView(window), row));
    QLineEdit *field = waitForChild<QLineEdit>(window, QStringLiteral("titleField"));
    ASSERT_TRUE(field) << "no title field shown";
    ASSERT_NO_FATAL_FAILURE(replaceText(field, title));
    QTest::keyClick(field, Qt::Key_Return);
}

// Everything written: the title there, no document without its file, no import half done.
bool libraryHolds(const QString &uid, const QString &title)
{
    const QMap<QString, QVariantMap> records = readLibrary(libraryFolder(), {}, true);
    const QList<QVariantMap> documents = liveDocuments(records);
    return records.value(uid).value(QStringLiteral("title")).toString() == title
        && withoutFile(documents) == 0
        && std::none_of(documents.cbegin(), documents.cend(),
            [](const QVariantMap &d) { return d.value(QStringLiteral("busy")).toBool(); });
}
} // namespace

TEST(Journey, FullDisk)
{
    QMainWindow *window = nullptr;
    QString uid;
    step(QStringLiteral("the sample library is ready"), [&] {
        window = sampleLibraryReady();
        ASSERT_TRUE(window);
    });
    step(QStringLiteral("Library > New Library makes a library on the small disk"), [&] {
        if (smallDisk().isEmpty())
            GTEST_SKIP() << "no small disk of its own on this machine";
        ASSERT_NO_FATAL_FAILURE(createLibrary(window, QStringLiteral("Belege"), smallDisk()));
        JOURNEY_WAIT(
            QDir(libraryFolder()).absolutePath().startsWith(smallDisk()) && (window = libraryWindow(100)),
            "the new library to open");
    });
    step(QStringLiteral("a PDF dropped on the window arrives with its file"), [&] {
        if (smallDisk().isEmpty())
            GTEST_SKIP() << "no small disk";
        const QString pdf = copyFixture(QStringLiteral("invoices/oyo.pdf"), QStringLiteral("Downloads"));
        ASSERT_NO_FATAL_FAILURE(dropFiles(window, { pdf }));
        JOURNEY_WAIT(documentUids(window).size() == 1, "the list to show the PDF");
        uid = documentUids(window).first();
        JOURNEY_WAIT(libraryHolds(uid, documentRecord(uid).value(QStringLiteral("title")).toString())
                && !documentRecord(uid).isEmpty(),
            "the PDF in the library with its file");
        ASSERT_TRUE(importsFinished(window));
    });
    const QString keptTitle = QStringLiteral("Hotel März, Übernachtung");
    QString filler;
    step(QStringLiteral("the disk fills up: a title typed and three PDFs dropped are kept, the PDFs are "
                        "told as failed"),
        [&] {
            if (uid.isEmpty())
                GTEST_SKIP() << "no library on the small disk";
            ASSERT_NO_FATAL_FAILURE(filler = typeTitleOnFullDisk(window, uid, keptTitle));
            QStringList pdfs;
            for (const QString name : { QStringLiteral("coolblue1.pdf"), QStringLiteral("QualityHosting.pdf"),
                     QStringLiteral("NetpresseInvoice.pdf") })
                pdfs << copyFixture(QStringLiteral("invoices/") + name, QStringLiteral("Downloads"));
            // The alert that tells the user they failed is a message box on a screen; without one
            // (the offscreen platform) the program logs its text.
            ASSERT_NO_FATAL_FAILURE(dropFiles(documentView(window), pdfs));
            const QString failed = shown(QStringLiteral("%d entries failed to import."))
                                       .replace(QStringLiteral("%n"), QStringLiteral("3"));
            JOURNEY_WAIT(programLog().contains(failed.toUtf8()), "the alert \"" << failed << "\"");
            ASSERT_TRUE(importsFinished(window));
            // Kept here, not in the library: another computer still reads the old title.
            EXPECT_NE(documentRecord(uid).value(QStringLiteral("title")).toString(), keptTitle);
        });
    step(QStringLiteral(
             "room again: within a sync round, and without another edit, every change is in the library"),
        [&] {
            if (filler.isEmpty())
                GTEST_SKIP() << "the disk was not filled";
            ASSERT_TRUE(QFile::remove(filler));
            // Rounds come every 8 s.
            JOURNEY_WAIT(libraryHolds(uid, keptTitle),
                "the kept title in the library and no document without its file; it holds \""
                    << documentRecord(uid).value(QStringLiteral("title")).toString() << "\"");
        });
    const QString syncedTitle = QStringLiteral("Hotel März, zwei Nächte");
    step(QStringLiteral("full again, a title typed; room again and Library > Sync Now writes it"), [&] {
        if (filler.isEmpty())
            GTEST_SKIP() << "the disk was not filled";
        ASSERT_NO_FATAL_FAILURE(filler = typeTitleOnFullDisk(window, uid, syncedTitle));
        ASSERT_TRUE(QFile::remove(filler));
        ASSERT_NO_FATAL_FAILURE(clickMenu(window,
            { shown(QStringLiteral("library.menu.library")), shown(QStringLiteral("library.menu.sync")) }));
        JOURNEY_WAIT(libraryHolds(uid, syncedTitle),
            "the title in the library after Sync Now; it holds \""
                << documentRecord(uid).value(QStringLiteral("title")).toString() << "\"");
    });
}
