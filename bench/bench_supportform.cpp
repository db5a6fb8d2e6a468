// The support request's body with a large attachment, and the library's change-log archive.
//   support-body: a 100 MB attachment into the JSON body, against OpenSSL's Base64 of the bytes
//   library-zip:  a 200 MB transactions folder (copies of the fixture library's transaction
//                 files), eight of its client folders a call, against `zip -r -6`

#include "BenchSupport.h"

#include "app/SupportFormService.h"
#include "platform/zip/QmZipArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
void supportBody()
{
    QByteArray data(100 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    SupportFormRequest request;
    request.email = QStringLiteral("ann@example.com");
    request.body = QStringLiteral("The import stopped.");
    request.project = QStringLiteral("Belvora");
    request.category = QStringLiteral("support");
    request.metadata.insert(QStringLiteral("App Version"), QStringLiteral("0.1.0 (0)"));
    request.attachments = { SupportAttachment::make(QStringLiteral("scan.pdf"), data) };
    bench::compare(
        "support-body", 1.5,
        [&] {
            const QByteArray body = SupportFormService::requestBody(request);
            bench::keep(body.constData());
        },
        [&] {
            // A fresh buffer each time, like the body.
            QByteArray reference((data.size() + 2) / 3 * 4 + 1, Qt::Uninitialized);
            const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(reference.data()),
                reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()));
            bench::keep(reference.constData() + n);
        },
        5);
}

// The fixture library's transaction files, copied under new client folders to 200 MB: some
// 400,000 small files. Written by a few threads at a time, a client folder each, and kept in
// BENCH_LIBRARY_CACHE when set (made under another name first, so that an interrupted run leaves
// no half library there). Answers the folder that holds Taxes.belvora.
QString makeLibrary(const QString &temp)
{
    const QString cacheFolder = qEnvironmentVariable("BENCH_LIBRARY_CACHE");
    const QString root = cacheFolder.isEmpty() ? temp : QDir(cacheFolder).filePath(QStringLiteral("support-zip-200mb"));
    if (!cacheFolder.isEmpty() && QFileInfo::exists(root + QStringLiteral("/Taxes.belvora/info.json")))
        return root;
    const QString making = cacheFolder.isEmpty() ? root : root + QStringLiteral(".making");
    QDir(making).removeRecursively();
    const QString package = making + QStringLiteral("/Taxes.belvora");
    QList<QByteArray> seeds;
    QDirIterator it(QStringLiteral(BENCH_FIXTURES "/library-plain/transactions"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            seeds.append(file.readAll());
    }
    if (seeds.isEmpty() || !QDir().mkpath(package))
        return {};
    // The sizes decide how many clients make 200 MB: the same files as one after the other.
    constexpr int kPerClient = 1000;
    const qint64 target = qint64(200) * 1024 * 1024;
    const auto content = [&](int client, int index) {
        QByteArray bytes = seeds.value(index % seeds.size());
        bytes.append(QByteArray::number(client * kPerClient + index));
        return bytes;
    };
    QList<int> lastIndex; // per client: the files it holds
    for (qint64 written = 0; written < target;) {
        const int client = int(lastIndex.size());
        int index = 0;
        for (; index < kPerClient && written < target; ++index)
            written += content(client, index).size();
        lastIndex.append(index);
    }
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (int client = next++; client < lastIndex.size() && !failed; client = next++) {
            const QString folder = package + QStringLiteral("/transactions/client%1/1").arg(client, 4, 10, QLatin1Char('0'));
            if (!QDir().mkpath(folder)) {
                failed = true;
                return;
            }
            for (int index = 0; index < lastIndex[client]; ++index) {
                QFile file(folder + QStringLiteral("/%1.dat").arg(index));
                // A little of each file differs, as transactions of different changes do.
                if (!file.open(QIODevice::WriteOnly) || file.write(content(client, index)) < 0) {
                    failed = true;
                    return;
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(work);
    for (std::thread &thread : threads)
        thread.join();
    if (failed || !QFile::copy(QStringLiteral(BENCH_FIXTURES "/library-plain/info.json"), package + QStringLiteral("/info.json")))
        return {};
    if (making != root && !QDir().rename(making, root))
        return {};
    return root;
}

void libraryZip()
{
    QTemporaryDir temp;
    const QString root = makeLibrary(temp.path());
    if (root.isEmpty()) {
        std::fprintf(stderr, "library-zip: cannot make the library\n");
        return;
    }
    const QTemporaryDir output(QString::fromStdString(bench::outputFolderTemplate("belvora-bench-zip")));
    const QString ours = output.filePath(QStringLiteral("ours.zip"));
    const QString theirs = output.filePath(QStringLiteral("theirs.zip"));
    // A call packs eight of the 381 client folders (every 46th one), the next eight each call:
    // calls of 15 s gave the line two rounds, and of 4 s still too few for two runs' bests to meet
    // the machine's quiet spells alike. Each part holds the same number of clients, each the same
    // files (the 13 left over are not packed), so the calls are equal work.
    constexpr int kParts = 46;
    QList<QStringList> parts(kParts);
    const QStringList clients = QDir(root + QStringLiteral("/Taxes.belvora/transactions"))
                                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (qsizetype i = 0; i < clients.size() / kParts * kParts; ++i)
        parts[int(i % kParts)] << QStringLiteral("Taxes.belvora/transactions/") + clients[i];
    for (QStringList &part : parts)
        part << QStringLiteral("Taxes.belvora/info.json");
    int partOurs = 0, partRef = 0;
    bench::compare(
        "library-zip", 1.5,
        [&] {
            const QmZipResult result = qmZipItems(root, parts[partOurs++ % kParts], ours);
            if (!result.ok)
                std::fprintf(stderr, "library-zip: %s\n", qPrintable(result.error));
        },
        [&] {
            QProcess zip;
            zip.setWorkingDirectory(root);
            zip.start(QStringLiteral("zip"),
                QStringList { QStringLiteral("-r"), QStringLiteral("-6"), QStringLiteral("-q"), theirs }
                    + parts[partRef++ % kParts]);
            zip.waitForFinished(-1);
        },
        3,
        [&] {
            QFile::remove(ours);
            QFile::remove(theirs);
        });
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Arguments: names of lines to run (all when none).
    const QStringList names = app.arguments().mid(1);
    // BENCH_PREPARE: only the library into BENCH_LIBRARY_CACHE, nothing timed.
    if (qEnvironmentVariableIsSet("BENCH_PREPARE")) {
        if (qEnvironmentVariableIsEmpty("BENCH_LIBRARY_CACHE"))
            return 0;
        QTemporaryDir temp;
        return makeLibrary(temp.path()).isEmpty() ? 1 : 0;
    }
    if ((names.isEmpty() || names.contains(QStringLiteral("support-body"))) && bench::wanted("support-body"))
        supportBody();
    if ((names.isEmpty() || names.contains(QStringLiteral("library-zip"))) && bench::wanted("library-zip"))
        libraryZip();
    return 0;
}
