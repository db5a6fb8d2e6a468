// The import of a very large PDF (an archive of scans of 1 GB) into an open library, as a drop
// imports it, in a process of its own:
//   import-big-memory   the process's peak resident memory in MB / 400 (a bound, not a comparison:
//                       what the import holds must not grow with the file)
// The PDF (1 GB of pages, each a line of text and an unpacked picture of noise) is written once into
// inputs/ beside this program and kept for later runs. Arguments: names of lines to run (all when none).

#include "BenchSupport.h"

#include "assets/AssetInfo.h"
#include "assets/DocumentAssets.h"
#include "foundation/QmOperationQueue.h"
#include "import/ZEImport.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
constexpr qint64 kFileBytes = 1024LL * 1024 * 1024;

// Written in pieces: the writer holds one picture, never the file.
bool writeBigPdf(const QString &path, qint64 bytes)
{
    constexpr int kSide = 1600;
    QByteArray picture(kSide * kSide, Qt::Uninitialized);
    QRandomGenerator random(20240301);
    random.fillRange(reinterpret_cast<quint32 *>(picture.data()), picture.size() / 4);
    const int pages = int(std::max<qint64>(1, bytes / picture.size()));
    QFile file(path + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QList<qint64> offsets;
    auto object = [&](const QByteArray &body) {
        offsets.append(file.pos());
        file.write(QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n");
    };
    file.write("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    object("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + 3 * i + 2) + " 0 R ";
    object("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        const int first = 4 + 3 * i;
        offsets.append(file.pos());
        file.write(QByteArray::number(first)
            + " 0 obj\n<< /Type /XObject /Subtype /Image /Width 1600 /Height 1600 /ColorSpace /DeviceGray "
              "/BitsPerComponent 8 /Length "
            + QByteArray::number(picture.size()) + " >>\nstream\n");
        file.write(picture);
        file.write("\nendstream\nendobj\n");
        const QByteArray text = "BT /F1 14 Tf 50 780 Td (Archiv Musterfirma GmbH Rechnung Seite "
            + QByteArray::number(i + 1) + ") Tj ET q 400 0 0 400 100 300 cm /Im0 Do Q";
        object("<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream");
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> "
               "/XObject << /Im0 "
            + QByteArray::number(first) + " 0 R >> >> /Contents " + QByteArray::number(first + 1)
            + " 0 R >>");
    }
    const qint64 xref = file.pos();
    file.write("xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n");
    for (const qint64 at : std::as_const(offsets))
        file.write(QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n");
    file.write("trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n");
    file.close();
    return file.error() == QFile::NoError && QFile::rename(path + QStringLiteral(".part"), path);
}

std::shared_ptr<ZEBelvoraLibrary> openLibrary(const QString &folder)
{
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/Bench.belvora");
    qmCreateLibrary(path);
    ZEBelvoraLibrary::DeviceOptions options;
    options.dataFolder = QUrl::fromLocalFile(folder + QStringLiteral("/data/"));
    auto library = ZEBelvoraLibrary::make(options);
    library->open(QUrl::fromLocalFile(path + QLatin1Char('/')));
    QElapsedTimer wait;
    wait.start();
    while (!library->isReady() && wait.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return library;
}
} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList names = app.arguments().mid(1);
    if (!names.isEmpty() && !names.contains(QStringLiteral("import-big-memory")))
        return 0;
    const QString inputs = QCoreApplication::applicationDirPath() + QStringLiteral("/inputs");
    QDir().mkpath(inputs);
    const QString pdf = inputs + QStringLiteral("/archive-1g.pdf");
    if (QFileInfo(pdf).size() < kFileBytes * 9 / 10 && !writeBigPdf(pdf, kFileBytes)) {
        std::fprintf(stderr, "import-big-memory: cannot write %s\n", qPrintable(pdf));
        return 1;
    }
    QTemporaryDir dir;
    qmInstallImportModule();
    std::shared_ptr<ZEBelvoraLibrary> library = openLibrary(dir.filePath(QStringLiteral("lib")));
    auto *import = dynamic_cast<ZEImport *>(library->importModule());
    if (!import) {
        std::fprintf(stderr, "import-big-memory: the library has no import\n");
        return 1;
    }
    // What the peak is made of (heap, or pages of files read through a map), for the log.
    std::atomic<bool> sampling { true };
    std::atomic<long long> peakAnon { 0 }, peakFile { 0 };
    std::thread sampler([&] {
        while (sampling) {
            peakAnon = std::max(peakAnon.load(), bench::statusKb("RssAnon:"));
            peakFile = std::max(peakFile.load(), bench::statusKb("RssFile:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    QElapsedTimer took;
    took.start();
    auto session = std::make_shared<ZEImportSession>();
    import->addImport({ QUrl::fromLocalFile(pdf) }, session);
    while (import->importQueue().operationCount() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2); // the GUI thread waits, as the program's does
    }
    QCoreApplication::processEvents();
    const double seconds = double(took.elapsed()) / 1000.0;
    // Only a whole import counts: the document with its file of the same size and its text.
    bool whole = false;
    for (DocumentSchema *doc :
        qmFetchRecords<DocumentSchema>(library->moc(), qmActivePredicate(QmPredicate()), {})) {
        const std::optional<AssetInfo> info = assetInfoFromAssetUrl(qmAsset(*doc));
        whole = whole
            || (info && info->size == QFileInfo(pdf).size()
                && doc->stringValue(QStringLiteral("content")).contains(QStringLiteral("Musterfirma")));
    }
    const double peakMb = double(bench::statusKb("VmHWM:")) / 1024.0;
    sampling = false;
    sampler.join();
    library->close();
    if (session->importCount != 1 || !whole) {
        std::fprintf(stderr, "import-big-memory: the import failed: %s\n",
            qPrintable(session->errorMessages.join(QStringLiteral("; "))));
        return 1;
    }
    std::fprintf(stderr,
        "  import-big-memory: %.0f MB peak (heap %lld MB, mapped files %lld MB), %.1f s for %lld MB\n",
        peakMb, peakAnon.load() / 1024, peakFile.load() / 1024, seconds,
        QFileInfo(pdf).size() / (1024 * 1024));
    std::printf("import-big-memory ratio=%.3f target=1\n", peakMb / 400.0);
    std::fflush(stdout);
    return 0;
}
