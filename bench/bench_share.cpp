// Handing files to and from other programs of this computer:
//   share-copy    a 1 GB PDF into an import package (belvora-share's copy), against cp --reflink=auto of
//                 the same file on the same file system
//   server-asset  a 200 MB asset of an encrypted library fetched by curl from the library's local
//                 server, against curl of the same plain file from python3 -m http.server; five
//                 processes, each side's best over them
// Both sides alternate; each side's best round counts.
#include "BenchProcess.h"
#include "BenchSupport.h"

#include "foundation/QmUID.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "share/SharePackage.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

QByteArray pdfBytes(qint64 size)
{
    QByteArray bytes("%PDF-1.4\n%");
    bytes.reserve(size);
    quint32 x = 12345;
    while (bytes.size() < size - 6) {
        x = x * 1664525u + 1013904223u;
        bytes.append(char(x >> 24));
    }
    bytes.append("\n%%EOF");
    return bytes;
}

using bench::run;

int freePort()
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(sock);
    return ntohs(address.sin_port);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/bench-share-XXXXXX"));

    if (bench::wanted("share-copy")) {
        const QString source = tmp.filePath(QStringLiteral("big.pdf"));
        {
            QFile file(source);
            file.open(QIODevice::WriteOnly);
            const QByteArray piece = pdfBytes(64 << 20);
            for (int i = 0; i < 16; ++i)
                file.write(piece);
        }
        const QString packages = tmp.filePath(QStringLiteral("packages"));
        const QString copy = tmp.filePath(QStringLiteral("copy.pdf"));
        QDir().mkpath(packages);
        const auto slots = makeShareSlots({source}, std::nullopt, std::nullopt);
        if (slots.size() != 1) {
            std::fprintf(stderr, "share-copy: the PDF gave no slot\n");
            return 1;
        }
        bench::compare(
            "share-copy", 1.2,
            [&] {
                if (!qmWriteShare(slots, std::nullopt, packages))
                    std::fprintf(stderr, "share-copy: no package\n");
            },
            [&] {
                run(QStringLiteral("cp"), {QStringLiteral("--reflink=auto"), source, copy});
            },
            5,
            // The copies of the run before are removed outside the timing: removing 1 GB took each
            // later round twice the first's time, and the first calls were each side's best.
            [&] {
                QDir(packages).removeRecursively();
                QDir().mkpath(packages);
                QFile::remove(copy);
            });
        QDir(packages).removeRecursively();
        QFile::remove(source);
        QFile::remove(copy);
    }

    // Processes each with a library and server of its own: in one process in a few, our
    // server served every round a fifth slower (0.078 s, where others' best was 0.059 to 0.066 s).
    if (bench::ownProcesses("server-asset")) {
        const QString libraryPath = tmp.filePath(QStringLiteral("Server.belvora-space"));
        const QString password = QStringLiteral("a bench password");
        qmCreateLibrary(libraryPath, password);
        ZEBelvoraLibrary::DeviceOptions options;
        options.dataFolder = QUrl::fromLocalFile(tmp.filePath(QStringLiteral("support/data/")));
        auto library = ZEBelvoraLibrary::make(options);
        library->open(QUrl::fromLocalFile(libraryPath), [&](int attempt) { return attempt == 1 ? std::optional(password) : std::nullopt; });
        QEventLoop loop;
        QObject::connect(library.get(), &ZEBelvoraLibrary::stateChanged, &loop, [&](LibraryState s) {
            if (s == LibraryState::ready)
                loop.quit();
        });
        if (!library->isReady())
            loop.exec();
        const QByteArray bytes = pdfBytes(200 << 20);
        auto *doc = DocumentSchema::qmNewDocument(library->moc());
        doc->setValue(QStringLiteral("asset"), library->qmAssetStoreInLibrary(bytes, QStringLiteral("big.pdf"), QStringLiteral("application/pdf")));
        const QString uid = doc->uid();
        library->saveDocument();
        const QString url = library->webserverAssetUrl(uid);
        const QString plain = tmp.filePath(QStringLiteral("web/big.pdf"));
        QDir().mkpath(tmp.filePath(QStringLiteral("web")));
        {
            QFile file(plain);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
        // Three servers, the reference's rounds taking them in turn: one python process in five
        // served a fifth slower for its whole life (where the system placed it against curl), and
        // a single server made the reference's best differ from run to run.
        std::vector<std::unique_ptr<QProcess>> servers;
        QStringList references;
        for (int i = 0; i < 3; ++i) {
            const int port = freePort();
            auto python = std::make_unique<QProcess>();
            python->setWorkingDirectory(tmp.filePath(QStringLiteral("web")));
            python->start(QStringLiteral("python3"),
                {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port), QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
            const QString reference = QStringLiteral("http://127.0.0.1:%1/big.pdf").arg(port);
            for (int k = 0; k < 100 && !run(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("-o"), QStringLiteral("/dev/null"), reference}); ++k)
                QThread::msleep(100);
            servers.push_back(std::move(python));
            references.append(reference);
        }
        const auto fetch = [](const QString &address) {
            if (!run(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("-o"), QStringLiteral("/dev/null"), address}))
                std::fprintf(stderr, "server-asset: %s failed\n", qPrintable(address.section(QLatin1Char('?'), 0, 0)));
        };
        if (url.isEmpty()) {
            std::fprintf(stderr, "server-asset: no server\n");
            return 1;
        }
        int turn = 0;
        bench::compare("server-asset", 2.0, [&] { fetch(url); }, [&] { fetch(references[turn++ % references.size()]); }, 41);
        for (auto &server : servers) {
            server->kill();
            server->waitForFinished();
        }
        library->close();
    }
    return 0;
}
