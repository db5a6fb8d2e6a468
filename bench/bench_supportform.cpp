// The support request's body with a large attachment, and the library's change-log archive.
//   support-body: a 100 MB attachment into the JSON body, against OpenSSL's Base64 of the bytes
//   library-zip:  a 200 MB transactions folder (copies of the fixture library's transaction
//                 files), against `zip -r -6`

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

#include <cstdio>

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

// The fixture library's transaction files, copied under new client folders to 200 MB.
QString makeLibrary(const QString &root)
{
    const QString package = root + QStringLiteral("/Taxes.belvora");
    QList<QByteArray> seeds;
    QDirIterator it(QStringLiteral(BENCH_FIXTURES "/library-plain/transactions"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            seeds.append(file.readAll());
    }
    QDir().mkpath(package);
    QFile::copy(QStringLiteral(BENCH_FIXTURES "/library-plain/info.json"), package + QStringLiteral("/info.json"));
    const qint64 target = qint64(200) * 1024 * 1024;
    qint64 written = 0;
    for (int client = 0; written < target; ++client) {
        for (int index = 0; index < 1000 && written < target; ++index) {
            const QString folder = package + QStringLiteral("/transactions/client%1/1").arg(client, 4, 10, QLatin1Char('0'));
            if (index == 0)
                QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/%1.dat").arg(index));
            if (!file.open(QIODevice::WriteOnly))
                return {};
            // A little of each file differs, as transactions of different changes do.
            QByteArray content = seeds.value(index % seeds.size());
            content.append(QByteArray::number(client * 1000 + index));
            file.write(content);
            written += content.size();
        }
    }
    return package;
}

void libraryZip()
{
    QTemporaryDir temp;
    const QString package = makeLibrary(temp.path());
    if (package.isEmpty()) {
        std::fprintf(stderr, "library-zip: cannot make the library\n");
        return;
    }
    const QString ours = temp.filePath(QStringLiteral("ours.zip"));
    const QString theirs = temp.filePath(QStringLiteral("theirs.zip"));
    bench::compare(
        "library-zip", 1.5,
        [&] {
            const QmZipResult result = qmZipItems(temp.path(),
                { QStringLiteral("Taxes.belvora/transactions"), QStringLiteral("Taxes.belvora/info.json") }, ours);
            if (!result.ok)
                std::fprintf(stderr, "library-zip: %s\n", qPrintable(result.error));
        },
        [&] {
            QProcess zip;
            zip.setWorkingDirectory(temp.path());
            zip.start(QStringLiteral("zip"),
                { QStringLiteral("-r"), QStringLiteral("-6"), QStringLiteral("-q"), theirs,
                    QStringLiteral("Taxes.belvora/transactions"), QStringLiteral("Taxes.belvora/info.json") });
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
    supportBody();
    libraryZip();
    return 0;
}
