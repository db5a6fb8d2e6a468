// Opening a large library as the program does at start:
//   open-100k-memory  resident memory of a warm open (this device built the database before,
//                     another device added a change since) of a library of 100,000 documents
//                     with 4 KB of recognised text each, 5,000 contacts, 300 categories and 200
//                     tags: the library ready, the round applied, the sidebar tree
//                     built and counted, the document list fetched, and the answer of the request
//                     the dashboard page makes at start read through the screen's REST router; in
//                     MB against 500 MB.
// Each open runs in a child process of its own (this program with --open), so that its memory is
// the open's and not the generator's. The first open, which builds the database, is reported too.
// The dashboard page itself runs in the web engine's own process and is not counted here.
// Environment: BENCH_OPEN_DOCUMENTS (default 100000) for quick runs; BENCH_LIBRARY_CACHE keeps the
// library with this device's database for later runs, which then skip the first open.
#include "BenchSupport.h"

#include "assets/create/QmDeferredFlush.h"
#include "foundation/Decimal.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmUID.h"
#include "library/ZEBelvoraLibrary.h"
#include "list/ZEDocumentArrayController.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "model/QmJsonRecordRows.h"
#include "storage/QmStorage.h"
#include "storage/SyncStatus.h"
#include "sync/SyncTransaction.h"
#include "tree/ZETreeFactory.h"
#include "web/AppRESTHandler.h"
#include "web/VueBaseScreen.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cstdio>

namespace
{

constexpr int kDocsPerTransaction = 5;
constexpr int kContacts = 5000, kCategories = 300, kTags = 200;
const QString kDevice = QStringLiteral("0B1E5A3C-6E1D-4F5B-9C2A-BENCH0000001");
// Raised when writeLibrary() writes something else, so that a kept library is written again.
constexpr int kGeneratorVersion = 1;

// About `bytes` of recognised text, different for each document.
QString recognisedText(int n, int bytes)
{
    static const char *const words[] = { "Rechnung", "Betrag", "Zahlung", "invoice", "total",
        "Mehrwertsteuer", "Lieferung", "Kunde", "Bestellung", "Summe", "netto", "brutto", "Datum", "Konto",
        "Überweisung", "Artikel", "Menge", "Preis", "Versand", "Rabatt", "payment", "due", "customer",
        "order", "München", "Straße", "GmbH", "Steuernummer", "Bankverbindung", "Position" };
    constexpr int kWords = int(sizeof(words) / sizeof(words[0]));
    QString text;
    text.reserve(bytes + 64);
    quint32 x = quint32(n) * 2654435761u + 1;
    while (text.size() < bytes) {
        x = x * 1664525u + 1013904223u;
        text += QString::fromUtf8(words[(x >> 8) % kWords]);
        text += (x >> 20) % 7 == 0
            ? QStringLiteral(" %1,%2 EUR ").arg((x >> 4) % 10000).arg(x % 100, 2, 10, QLatin1Char('0'))
            : QStringLiteral(" ");
    }
    return text;
}

// Two devices' logs: the contacts, categories and tags first, then the documents, five to a
// transaction, over six years, with amounts, tax details, one to three tags and text.
void writeLibrary(const QUrl &library, int documents)
{
    QmStorageSystem storage(library);
    // Flushed once at the end, not file by file.
    const auto fs = std::make_shared<QmDeferredFlush>(QmFileSystem::local());
    storage.setFileSystem(fs);
    QStringList contacts, categories, tags;
    for (int i = 0; i < kContacts; ++i)
        contacts << qmUUID();
    for (int i = 0; i < kCategories; ++i)
        categories << qmUUID();
    for (int i = 0; i < kTags; ++i)
        tags << qmUUID();
    const qint64 firstDay = QDate(1970, 1, 1).daysTo(QDate(QDate::currentDate().year() - 6, 1, 1));
    quint32 x = 7;
    const auto next = [&x](quint32 bound) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % bound;
    };
    for (int client = 0; client < 2; ++client) {
        const QString clientId = qmUUID(), did = qmUUID();
        std::optional<QString> previous = storage.libraryChecksum();
        int t = 0;
        const auto write = [&](const QVariantList &lines) {
            const QByteArray bytes = writeRawTransaction(lines, 1700000000 + t, previous,
                t == 0 ? std::optional(did) : std::nullopt,
                t == 0 ? std::optional(QStringLiteral("bv")) : std::nullopt);
            storage.qmWriteNew(storage.numberedPath(QStringLiteral("transactions"), clientId, t), bytes);
            previous = qmHashString(bytes);
            ++t;
        };
        if (client == 0) {
            QVariantList lines;
            const auto record = [&](const QString &id, const char *type, const QString &title) {
                lines << QVariantMap { { "_id", id }, { "_type", QString::fromLatin1(type) },
                    { "_v", qint64(1) }, { "_deleted", false }, { "title", title } };
                if (lines.size() == 50) {
                    write(lines);
                    lines.clear();
                }
            };
            for (int i = 0; i < kContacts; ++i)
                record(contacts[i], "contact", QStringLiteral("Müller & Söhne GmbH %1").arg(i));
            for (int i = 0; i < kCategories; ++i)
                record(categories[i], "category", QStringLiteral("Kategorie %1").arg(i));
            for (int i = 0; i < kTags; ++i)
                record(tags[i], "tag", QStringLiteral("Projekt %1").arg(i));
            if (!lines.isEmpty())
                write(lines);
        }
        const int first = client * documents / 2, last = (client + 1) * documents / 2;
        QVariantList lines;
        for (int n = first; n < last; ++n) {
            const qint64 cents = 1000 + next(250000);
            const Decimal gross = Decimal::fromParts(qint64(cents), -2);
            const Decimal tax = Decimal::fromParts(qint64(cents) * 19 / 119, -2);
            QVariantMap docTags;
            for (int k = 0, count = 1 + int(next(3)); k < count; ++k)
                docTags.insert(tags[int(next(kTags))], true);
            // Skewed, like real libraries: a few contacts hold most documents.
            const int contact = n % 4 ? int(next(200)) : int(next(kContacts));
            QVariantMap line { { "_id", qmUUID() }, { "_type", "doc" }, { "_v", qint64(1) },
                { "_deleted", false }, { "hide", n % 40 == 0 }, { "confirmed", n % 4 != 0 },
                { "star", n % 17 == 0 }, { "credit", n % 5 == 0 }, { "ocr", true },
                { "title", QStringLiteral("Rechnung %1").arg(n) },
                { "reference", QStringLiteral("RE-%1").arg(n) }, { "date", firstDay + qint64(next(6 * 365)) },
                { "gross", QVariant::fromValue(gross) }, { "tax", QVariant::fromValue(tax) },
                { "currency", QStringLiteral("EUR") }, { "contact", contacts[contact] }, { "tags", docTags },
                { "taxDetails", QVariantMap { { "19", QVariant::fromValue(tax) } } },
                { "content", recognisedText(n, 4000) } };
            if (n % 10)
                line.insert(QStringLiteral("category"), categories[int(next(kCategories))]);
            lines << line;
            if (lines.size() == kDocsPerTransaction) {
                write(lines);
                lines.clear();
            }
        }
        if (!lines.isEmpty())
            write(lines);
    }
    fs->flush(library.toLocalFile());
}

// Another device's change since this device's last open, as a synced library nearly always has:
// the first transaction of a new device, adding one tag.
void writeChangeOfAnotherDevice(const QUrl &library)
{
    QmStorageSystem storage(library);
    const QVariantList lines { QVariantMap { { "_id", qmUUID() }, { "_type", "tag" }, { "_v", qint64(1) },
        { "_deleted", false }, { "title", QStringLiteral("Projekt neu") } } };
    const QByteArray bytes
        = writeRawTransaction(lines, std::nullopt, storage.libraryChecksum(), qmUUID(), QStringLiteral("bv"));
    storage.qmWriteNew(storage.numberedPath(QStringLiteral("transactions"), qmUUID(), 0), bytes);
}

// A request of the page as the web engine hands it over, keeping only the size of its answer.
class PageRequest : public AppRESTTask
{
public:
    explicit PageRequest(const QString &path)
        : m_url(QStringLiteral("app-rest://localhost") + path)
    {
    }
    QByteArray method() const override { return "GET"; }
    QUrl url() const override { return m_url; }
    std::optional<QByteArray> body() const override { return std::nullopt; }
    void reply(int s, const Headers &, const QByteArray &data) override
    {
        bytes = data.size();
        status = s;
        done = true;
    }
    void fail(int s, const QString &) override
    {
        status = s;
        done = true;
    }
    std::atomic<bool> done { false };
    std::atomic<int> status { 0 };
    std::atomic<qint64> bytes { 0 };

private:
    QUrl m_url;
};

// The child: opens the library as this device, does what the window does at start, and prints
// "open <seconds> <resident kB> <peak kB> <answer bytes>".
int openChild(const QString &library, const QString &data, const QString &route)
{
    QElapsedTimer timer;
    timer.start();
    ZEBelvoraLibrary::DeviceOptions options;
    options.dataFolder = QUrl::fromLocalFile(data + QLatin1Char('/'));
    options.deviceId = kDevice;
    QmDefaults defaults(data + QStringLiteral("/defaults.ini"));
    options.defaults = &defaults;
    auto lib = ZEBelvoraLibrary::make(options);
    QEventLoop loop;
    QObject::connect(lib.get(), &ZEBelvoraLibrary::stateChanged, &loop, [&](LibraryState s) {
        if (s == LibraryState::ready)
            loop.quit();
    });
    lib->open(QUrl::fromLocalFile(library + QLatin1Char('/')));
    if (!lib->isReady())
        loop.exec();
    // BENCH_OPEN_STEPS: the time and resident memory after each step, for finding what holds it.
    const bool steps = qEnvironmentVariableIsSet("BENCH_OPEN_STEPS");
    const auto step = [&timer](const char *what) {
        std::fprintf(stderr, "  %s: %.2f s, resident %lld kB (anonymous %lld, files %lld)\n", what,
            double(timer.nsecsElapsed()) / 1e9, bench::statusKb("VmRSS:"), bench::statusKb("RssAnon:"),
            bench::statusKb("RssFile:"));
    };
    if (steps)
        step("ready");
    // The list: the library's active documents, newest first, its read keeping the dashboard's
    // documents for the dashboard's first answer as the window's list does.
    ZEDocumentArrayController list(lib->moc());
    list.setFilterPredicate(qmPredicateActive());
    list.setSort(QStringLiteral("date"), false);
    std::shared_ptr<QmJsonRowCapture> dashboard
        = QmJsonRowCapture::make(*lib->moc(), DocumentSchema::kEntity, qmDashboardDocumentMembers());
    bool kept = false;
    (void)list.fetch(route == QStringLiteral("/dashboard") ? dashboard.get() : nullptr, &kept);
    lib->state()->dashboardDocumentsTried = true;
    if (kept)
        lib->state()->dashboardDocuments = std::move(dashboard);
    dashboard = nullptr;
    if (steps)
        step("list");
    // The sidebar, its badges counted from the list's rows as the window counts them.
    ZETreeFactory factory;
    factory.setLibrary(lib.get());
    const QList<ZETreeObjectPtr> nodes = factory.generateContent();
    if (steps)
        step("tree nodes");
    const ZEState::Counts known = list.unconfirmedCounts();
    factory.countBadges(nodes, lib->moc(), &known);
    if (steps)
        step("tree");
    // The dashboard's request at start, through its router as the page makes it.
    qint64 bytes = 0;
    if (!route.isEmpty()) {
        VueBaseScreen screen(lib->weak_from_this(), &defaults);
        screen.setupWebView();
        auto request = std::make_shared<PageRequest>(route);
        screen.rest()->start(request);
        while (!request->done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (request->status != 200)
            std::fprintf(
                stderr, "open-100k-memory: %s answered %d\n", qPrintable(route), int(request->status));
        bytes = request->bytes;
        QCoreApplication::processEvents();
        screen.performCleanup();
    }
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The router hands the answer's free memory back on its worker after answering: the figure is
    // read once that is over, not while it may still run.
    QThreadPool::globalInstance()->waitForDone(60000);
    if (steps)
        step("dashboard");
    std::printf("open %.1f %lld %lld %lld %d\n", double(timer.elapsed()) / 1000.0, bench::statusKb("VmRSS:"),
        bench::statusKb("VmHWM:"), bytes, list.rowCount());
    std::fflush(stdout);
    lib->close();
    return 0;
}

struct OpenFigures {
    double seconds = 0;
    qint64 residentKb = 0, peakKb = 0, bytes = 0, rows = 0;
};

std::optional<OpenFigures> runOpen(const QString &library, const QString &data, const QString &route)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--open"), library, data, route });
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return std::nullopt;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 6 && f[0] == "open")
            return OpenFigures { f[1].toDouble(), f[2].toLongLong(), f[3].toLongLong(), f[4].toLongLong(),
                f[5].toLongLong() };
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--open"))
        return openChild(args.value(2), args.value(3), args.value(4));
    if (!bench::wanted("open-100k-memory"))
        return 0;

    const int documents = qEnvironmentVariableIntValue("BENCH_OPEN_DOCUMENTS") > 0
        ? qEnvironmentVariableIntValue("BENCH_OPEN_DOCUMENTS")
        : 100000;
    // What the dashboard page asks for when it starts (resources/webapp/src/store.js).
    const QString route = qEnvironmentVariable("BENCH_OPEN_ROUTE", QStringLiteral("/dashboard"));
    // BENCH_LIBRARY_CACHE=<folder> keeps the written library and the database its first open built
    // there, so that later runs start from a warm open. Dates count back from this year and the
    // database's version is in its file name: both are part of the folder's name.
    const QString cacheFolder = qEnvironmentVariable("BENCH_LIBRARY_CACHE");
    // BENCH_PREPARE: only the library and its first open into the cache, nothing timed.
    const bool preparing = qEnvironmentVariableIsSet("BENCH_PREPARE");
    if (preparing && cacheFolder.isEmpty())
        return 0;
    QTemporaryDir tmp;
    tmp.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_OPEN_KEEP"));
    const QString kept = QStringLiteral("open-%1-%2-%3-%4")
                             .arg(documents)
                             .arg(kGeneratorVersion)
                             .arg(SyncStatus::kDatabaseVersion)
                             .arg(QDate::currentDate().year());
    const QString base = cacheFolder.isEmpty() ? tmp.path() : QDir(cacheFolder).filePath(kept);
    const QString library = QDir(base).filePath(QStringLiteral("Large.belvora"));
    const QString data = QDir(base).filePath(QStringLiteral("data"));
    // Written last, once the first open has built the database.
    const QString complete = QDir(base).filePath(QStringLiteral("complete"));
    if (!cacheFolder.isEmpty() && QFile::exists(complete)) {
        std::printf("# open-100k-memory: first open cached (%s)\n", qPrintable(base));
    } else {
        if (!cacheFolder.isEmpty()) {
            QDir(base).removeRecursively();
            QDir().mkpath(base);
        }
        qmCreateLibrary(library);
        std::fprintf(stderr, "writing the library of %d documents...\n", documents);
        QElapsedTimer writing;
        writing.start();
        writeLibrary(QUrl::fromLocalFile(library + QLatin1Char('/')), documents);
        std::fprintf(stderr, "written in %.1f s\n", double(writing.elapsed()) / 1000.0);
        const std::optional<OpenFigures> first = runOpen(library, data, route);
        if (!first) {
            std::fprintf(stderr, "open-100k-memory: the first open failed\n");
            if (!cacheFolder.isEmpty())
                QDir(base).removeRecursively();
            return 1;
        }
        std::printf("# open-100k-memory: first open %.0f s, peak %.0f MB, resident %.0f MB\n", first->seconds,
            double(first->peakKb) / 1024, double(first->residentKb) / 1024);
        if (!cacheFolder.isEmpty()) {
            QFile marker(complete);
            if (!marker.open(QIODevice::WriteOnly))
                std::fprintf(stderr, "cannot keep the library in %s\n", qPrintable(base));
        }
    }
    if (preparing)
        return 0;
    // The warm open: the lowest of three, as the machine is shared; before each, another device
    // adds a change, which the open's round applies.
    std::optional<OpenFigures> warm;
    for (int i = 0; i < 3; ++i) {
        writeChangeOfAnotherDevice(QUrl::fromLocalFile(library + QLatin1Char('/')));
        const std::optional<OpenFigures> run = runOpen(library, data, route);
        if (run && (!warm || run->residentKb < warm->residentKb))
            warm = run;
    }
    if (!warm) {
        std::fprintf(stderr, "open-100k-memory: the warm open failed\n");
        return 1;
    }
    std::printf("# open-100k-memory: warm open %.1f s, resident %.0f MB, peak %.0f MB, %lld rows, %s "
                "answered %.1f MB\n",
        warm->seconds, double(warm->residentKb) / 1024, double(warm->peakKb) / 1024, warm->rows,
        qPrintable(route), double(warm->bytes) / 1e6);
    std::printf("open-100k-memory ratio=%.3f target=1\n", double(warm->residentKb) / 1024 / 500);
    return 0;
}
