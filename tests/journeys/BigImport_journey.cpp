// A very large PDF (an archive of scanned pages, hundreds of megabytes) dropped on the window: the
// window answers all the while it imports, and the document arrives whole, with its file and text.
// Then a scan of pictures only: its first pages are recognised and their text appended to its file.
//
// The size: 256 MB. Read, checked and parsed on the GUI thread when it is shown, a file of that size
// held the window for over half a second (the stall grows with the file: 0.7 s at 320 MB), well above
// the bound; read off the GUI thread the window answers within about 0.1 s whatever the size. Larger
// would only cost disk (the file, its private copy while it imports, the stored copy and the reader's
// copy: about 1 GB for each of the two locales running at once) and time.

#include "BigScanPdf.h"
#include "Journey.h"
#include "JourneyScreens.h"

#include <QAbstractItemView>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>

using namespace journey;

namespace
{
constexpr qint64 kFileBytes = 256LL * 1024 * 1024;
constexpr int kStallBoundMs = 200;


// Nanoseconds this thread has waited for a processor (the second figure of its schedstat).
qint64 runQueueWaitNs()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(1).toLongLong();
}

// The longest time the GUI thread did not come round to a timer of 10 ms, less the time it only
// waited for a processor meanwhile: on a loaded machine the other programs' share of the processors
// is no stall of ours, work and waits of the GUI thread (reading, hashing, parsing) are.
class StallWatch
{
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_queued = runQueueWaitNs();
        m_sinceTick.start();
        m_timer.start();
    }
    qint64 longestMs()
    {
        tick();
        return m_longest;
    }
    qint64 longestWallMs() const { return m_longestWall; }

private:
    void tick()
    {
        const qint64 queued = runQueueWaitNs();
        const qint64 wall = m_sinceTick.restart();
        const qint64 stall = std::max<qint64>(0, wall - (queued - m_queued) / 1000000);
        m_queued = queued;
        m_longest = std::max(m_longest, stall);
        m_longestWall = std::max(m_longestWall, wall);
    }

    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_queued = 0;
    qint64 m_longest = 0;
    qint64 m_longestWall = 0;
};
// Whether a row of the document list shows the title.
bool listed(QMainWindow *window, const QString &title)
{
    QAbstractItemView *view = documentView(window);
    const int columns = view && view->model() ? view->model()->columnCount(view->rootIndex()) : 0;
    for (int column = 0; column < columns; ++column) {
        const QStringList rows = rowTexts(view, column);
        if (std::any_of(rows.cbegin(), rows.cend(), [&](const QString &row) { return row.contains(title); }))
            return true;
    }
    return false;
}
} // namespace

TEST(Journey, BigImport)
{
    QMainWindow *window = nullptr;
    QString pdf;
    step(QStringLiteral("the sample library is ready"), [&] {
        window = sampleLibraryReady();
        ASSERT_TRUE(window);
        ASSERT_NO_FATAL_FAILURE(selectSidebarNode(window, QStringLiteral("all")));
    });
    step(QStringLiteral("a document of the library is looked at"), [&] {
        // What the first shown document costs once (the look-up of the banking programs) is not
        // what is measured here: a user importing has looked at documents before.
        QAbstractItemView *view = documentView(window);
        ASSERT_TRUE(view && view->model() && view->model()->rowCount(view->rootIndex()) > 0);
        ASSERT_NO_FATAL_FAILURE(clickRow(view, 0));
        waitUntil([] { return false; }, 1500);
    });
    step(QStringLiteral("a scanned archive of 256 MB lies in Downloads"), [&] {
        QDir().mkpath(home() + QStringLiteral("/Downloads"));
        const QString path = home() + QStringLiteral("/Downloads/Archiv 2019.pdf");
        ASSERT_TRUE(testsupport::writeBigScanPdf(path, kFileBytes)) << "the PDF could not be written";
        pdf = path;
    });
    step(QStringLiteral("the archive dropped on the window imports while the window answers"), [&] {
        StallWatch watch;
        ASSERT_NO_FATAL_FAILURE(dropFiles(documentView(window), { pdf }));
        JOURNEY_WAIT(listed(window, QFileInfo(pdf).completeBaseName()), "the archive's row in the list");
        // Done when no import runs and the list is still (the imported document selected and shown).
        EXPECT_TRUE(importsFinished(window)) << "the import did not end";
        const qint64 stall = watch.longestMs();
        EXPECT_LT(stall, kStallBoundMs) << "the window did not answer for " << stall << " ms ("
                                        << watch.longestWallMs() << " ms with the waits for a processor)";
        std::fprintf(stderr,
            "[ JOURNEY  ]        the longest stall: %lld ms (%lld ms with the waits for a processor)\n",
            stall, watch.longestWallMs());
    });
    step(QStringLiteral("the library holds the archive whole, with its text"), [&] {
        QList<QVariantMap> found;
        for (const QVariantMap &d : liveDocuments(readLibrary(libraryFolder())))
            if (d.value(QStringLiteral("title")).toString() == QFileInfo(pdf).fileName())
                found << d;
        ASSERT_EQ(found.size(), 1);
        const QVariantMap &doc = found.front();
        EXPECT_FALSE(doc.value(QStringLiteral("busy")).toBool());
        EXPECT_TRUE(doc.value(QStringLiteral("content")).toString().contains(QStringLiteral("Musterfirma")));
        const QUrl asset(doc.value(QStringLiteral("asset")).toString());
        const QUrlQuery query(asset);
        const QString checksum = assetChecksum(pdf);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("s")).toLongLong(), QFileInfo(pdf).size());
        EXPECT_EQ(query.queryItemValue(QStringLiteral("d"), QUrl::FullyDecoded), checksum);
        // The stored file holds the same bytes (a plain library keeps its assets as they came).
        QString stored;
        for (QDirIterator it(
                 libraryFolder() + QStringLiteral("/assets"), QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            if (QFileInfo(path).size() == QFileInfo(pdf).size())
                stored = path;
        }
        ASSERT_FALSE(stored.isEmpty()) << "no stored file of the archive's size";
        EXPECT_EQ(assetChecksum(stored), checksum);
        // No original beside the content: they are the same bytes.
        EXPECT_TRUE(doc.value(QStringLiteral("assetOriginal")).toString().isEmpty());
    });

    // A scanned archive of pictures only has no text: the import recognises its first pages and
    // appends their text to the file, whose own bytes stay as they are.
    QString scan;
    step(QStringLiteral("a scanned archive of 100 MB, pictures only, lies in Downloads"), [&] {
        scan = home() + QStringLiteral("/Downloads/Scans 2019.pdf");
        ASSERT_TRUE(testsupport::writeBigScanPdf(scan, 100LL * 1024 * 1024, testsupport::BigScanText::none))
            << "the PDF could not be written";
    });
    step(QStringLiteral("the scanned archive dropped on the window imports"), [&] {
        ASSERT_NO_FATAL_FAILURE(dropFiles(documentView(window), { scan }));
        JOURNEY_WAIT(listed(window, QFileInfo(scan).completeBaseName()), "the scanned archive's row in the list");
        EXPECT_TRUE(importsFinished(window)) << "the import did not end";
    });
    step(QStringLiteral("the library holds the scan with its recognised text appended"), [&] {
        QVariantMap doc;
        for (const QVariantMap &d : liveDocuments(readLibrary(libraryFolder())))
            if (d.value(QStringLiteral("title")).toString() == QFileInfo(scan).fileName())
                doc = d;
        ASSERT_FALSE(doc.isEmpty());
        EXPECT_TRUE(doc.value(QStringLiteral("content")).toString().contains(QStringLiteral("Musterfirma")))
            << doc.value(QStringLiteral("content")).toString();
        const auto storedFile = [&](const QString &reference) {
            const QString checksum = QUrlQuery(QUrl(reference)).queryItemValue(QStringLiteral("d"), QUrl::FullyDecoded);
            for (QDirIterator it(libraryFolder() + QStringLiteral("/assets"), QDir::Files, QDirIterator::Subdirectories);
                 it.hasNext();) {
                const QString path = it.next();
                if (assetChecksum(path) == checksum)
                    return path;
            }
            return QString();
        };
        const QString original = storedFile(doc.value(QStringLiteral("assetOriginal")).toString());
        const QString content = storedFile(doc.value(QStringLiteral("asset")).toString());
        ASSERT_FALSE(original.isEmpty()) << "the scan is not kept as the original";
        ASSERT_FALSE(content.isEmpty()) << "no stored file of the searchable PDF";
        EXPECT_EQ(assetChecksum(original), assetChecksum(scan));
        // The searchable PDF is the scan's bytes with the text after them.
        QFile scanned(scan), stored(content);
        ASSERT_TRUE(scanned.open(QIODevice::ReadOnly) && stored.open(QIODevice::ReadOnly));
        ASSERT_GT(stored.size(), scanned.size());
        bool same = true;
        while (same && !scanned.atEnd()) {
            const QByteArray piece = scanned.read(1 << 20);
            same = stored.read(piece.size()) == piece;
        }
        EXPECT_TRUE(same) << "the scan's own bytes were written again";
        EXPECT_TRUE(runReader(QStringLiteral("qpdf"), { QStringLiteral("--check"), content }).contains("No syntax or stream"));
        EXPECT_TRUE(runReader(QStringLiteral("pdftotext"), { QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                  QStringLiteral("1"), content, QStringLiteral("-") })
                        .contains("Musterfirma"));
    });
}
