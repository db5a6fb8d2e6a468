// The files of a copy: plain copies made from an encrypted library's stored assets (one of
// 200 MB, fifty of 2 MB) against the same work done directly with OpenSSL: AES-256-GCM open,
// SHA-256 and a write of the plain file.
#include "BenchSupport.h"

#include "assets/AssetInfo.h"
#include "assets/DocumentAssets.h"
#include "exchange/QmPasteboardWriter.h"
#include "foundation/QmOperationQueue.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "model/DocumentSchema.h"
#include "platform/clipboard/QmPasteboardMimeData.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmStorage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace
{

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Open (nonce 12 + ciphertext + tag 16), hash and write, as a program would with OpenSSL alone.
void referenceCopy(const QByteArray &key, const QString &sealedPath, const QString &outPath)
{
    QFile in(sealedPath);
    in.open(QIODevice::ReadOnly);
    const QByteArray sealed = in.readAll();
    const int n = int(sealed.size()) - 28;
    QByteArray plain(n, Qt::Uninitialized);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
        reinterpret_cast<const unsigned char *>(key.constData()),
        reinterpret_cast<const unsigned char *>(sealed.constData()));
    int len = 0;
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &len,
        reinterpret_cast<const unsigned char *>(sealed.constData()) + 12, n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char *>(sealed.constData()) + 12 + n);
    int final = 0;
    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain.data()) + len, &final);
    EVP_CIPHER_CTX_free(ctx);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(plain.constData()), size_t(plain.size()), digest);
    bench::keep(digest);
    QFile out(outPath);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out.write(plain);
    out.close();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (!bench::wanted({ "promise-copy-200mb", "promise-copy-50x2mb" }))
        return 0;
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("Sealed.belvora-space"));
    const QString password = QStringLiteral("bench words");
    qmCreateLibrary(path, password);
    ZEBelvoraLibrary::DeviceOptions options;
    options.dataFolder = QUrl::fromLocalFile(tmp.filePath(QStringLiteral("data")) + QLatin1Char('/'));
    auto library = ZEBelvoraLibrary::make(options);
    library->open(QUrl::fromLocalFile(path + QLatin1Char('/')),
        [password](int attempt) { return attempt == 1 ? std::optional<QString>(password) : std::nullopt; });
    QElapsedTimer wait;
    wait.start();
    while (!library->isReady() && wait.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    library->importModule()->importQueue().setSuspended(true); // no pre-cache: the rounds make every copy
    const QByteArray key = library->storage()->encryptionKey();

    for (const auto &[name, count, size] : { std::tuple { "promise-copy-200mb", 1, qsizetype(200) << 20 },
             std::tuple { "promise-copy-50x2mb", 50, qsizetype(2) << 20 } }) {
        if (!bench::wanted(name))
            continue;
        QList<const DocumentSchema *> docs;
        QStringList sealed;
        for (int i = 0; i < count; ++i) {
            auto *doc = DocumentSchema::qmNewDocument(library->moc());
            qmSetAsset(
                *doc, randomBytes(size + i), QStringLiteral("big.pdf"), QStringLiteral("application/pdf"));
            docs.append(doc);
            sealed.append(*library->assetFilePath(*assetInfoFromAssetUrl(qmAsset(*doc))));
        }
        (void)library->moc()->qmSaveAndHandleError();
        library->assetCache().removeAll();
        const QString referenceFolder = tmp.filePath(QStringLiteral("reference"));
        QDir().mkpath(referenceFolder);
        bench::compare(
            name, 1.5,
            [&] {
                auto data = qmPasteboardMimeData(docs, library);
                for (const QString &copy : data->filePaths())
                    QFile::remove(copy); // made anew in the next round
            },
            [&] {
                for (int i = 0; i < sealed.size(); ++i) {
                    const QString out = referenceFolder + QStringLiteral("/copy-%1.pdf").arg(i);
                    referenceCopy(key, sealed.at(i), out);
                    QFile::remove(out);
                }
            },
            // Each round writes the copies to the disk: a best of five moved by a tenth between runs.
            15);
    }
    library->close();
    return 0;
}
