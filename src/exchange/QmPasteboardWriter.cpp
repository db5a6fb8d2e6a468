/*
 * Builds what leaves the library on a copy or drag: three JSON texts describing the documents, and
 * one lazy file provider for each document. qmPasteboardMimeData() drives it. The item builders
 * turn each document into records, assetSource() gathers what a later copy needs, and provider()
 * wraps that in a closure which calls ensureCopy() when a receiver asks. Generation 3 records
 * already name the copies by path before they exist, so the paths computed for the records and for
 * the providers must agree. The pre-cache runs the same closures early on the import queue, and a
 * copy made there is found again by a later request.
 */
#include "exchange/QmPasteboardWriter.h"

#include "assets/AssetInfo.h"
#include "assets/DocumentAssets.h"
#include "assets/PromisedFileNames.h"
#include "exchange/DocumentJSONWriter.h"
#include "foundation/AppInfo.h"
#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/QmTypeIdentifiers.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "platform/clipboard/QmPasteboardMimeData.h"
#include "storage/SyncStatus.h"

#include <QFile>
#include <QTemporaryFile>

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace
{

// An absent amount and NaN both give the empty text, so the key stays in the item and a reader
// never meets the word NaN.
QString amountText(const QmAmount &value)
{
    return value && !value->isNaN() ? value->toString() : QString(QLatin1String(""));
}

// Null and empty strings are different in Qt. This folds null into empty, so a missing title or
// note still gives the item a text value.
QString orEmpty(const QString &text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// The platform's description of a moment: UTC with the offset written out.
QString dateDescription(const QDateTime &date)
{
    if (!date.isValid())
        return QString(QLatin1String(""));
    // The offset is a fixed text, which is right only because toUTC() runs first: 00:30 on 1 March
    // 2024 at +01:00 becomes "2024-02-29 23:30:00 +0000".
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// Each missing step gives the empty text: an asset URL that does not parse, no storage, a library
// with a key, or no path for the asset. Otherwise the path is percent-encoded, so a blank in it
// becomes %20.
QString storedFileUrl(const DocumentSchema &doc, ZEBelvoraLibrary &library)
{
    const auto info = assetInfoFromAssetUrl(qmAsset(doc));
    const auto storage = library.storage();
    if (!info || !storage || !storage->encryptionKey().isEmpty())
        return QString(QLatin1String(""));
    const auto path = library.assetFilePath(*info);
    return path ? QUrl::fromLocalFile(*path).toString(QUrl::FullyEncoded) : QString(QLatin1String(""));
}

// A document without a uid gets an explicit null value here, not the empty text the other fields
// use.
QVariant uidOrNull(const DocumentSchema &doc)
{
    return doc.uid().isEmpty() ? QVariant::fromValue(nullptr) : QVariant(doc.uid());
}

// Where one copy or drag puts its plain copies: below our temporary base, which outlives the
// library (a paste into the next library opened still finds them) and is removed at start and exit.
QString copyFolder(const AssetInfo &info)
{
    // The client id and index make a folder per asset, so two documents with the same promised
    // file name do not meet: client 3 and index 17 give "pasteboard/3-17". The base is joined
    // without a separator, so its path has to end in a slash.
    return localTmpFolderUrl().toLocalFile()
        + QStringLiteral("pasteboard/%1-%2").arg(info.clientId).arg(info.index);
}

// One asset as the copy needs it: read through the library's storage object (kept alive by the
// copy, so the file can still be made after the library closed), decrypted and checked.
struct AssetSource {
    // Serves the log messages only; the bytes are found through filePath.
    QString assetUrl;
    std::shared_ptr<QmStorage> storage;
    QString filePath; // the stored file (sealed in an encrypted library)
    QString checksum;
    QString copyPath;
    // Compared with the streaming limit in ensureCopy() to choose between the two ways of copying.
    qint64 size = 0;
};

// Gathers the facts while the library is at hand; the bytes are read later, in ensureCopy(). If
// the asset info, stored path, promised name or storage is missing, there is no source at all, so
// the users of an AssetSource need not check its parts.
std::optional<AssetSource> assetSource(
    const std::optional<QString> &assetUrl, const std::optional<QUrl> &promised, ZEBelvoraLibrary &library)
{
    const auto info = assetInfoFromAssetUrl(assetUrl);
    const auto path = info ? library.assetFilePath(*info) : std::nullopt;
    if (!info || !path || !promised || !library.storage())
        return std::nullopt;
    // Only the last part of the promised URL is used. Its folder is replaced by copyFolder(),
    // which is what lets the copy outlive the library.
    return AssetSource { *assetUrl, library.storage(), *path, info->checksum,
        copyFolder(*info) + QLatin1Char('/') + promised->fileName(), info->size };
}

// A scratch copy, complete or not there (written beside, then linked in, never replacing a copy
// another writer made first), mode 0600. Not synced to disk: it is made again when lost.
bool writeCopy(const QString &path, const QByteArray &data)
{
    // The scratch file lies in the target's own folder because a hard link cannot cross file
    // systems. The folder must exist before this call; ensureCopy() creates it.
    QTemporaryFile file(path + QStringLiteral(".part-XXXXXX"));
    // A short write counts as a failure, and the flush brings buffered bytes into the file before
    // it gets its final name. Without it a receiver could open a copy that is still too short.
    if (!file.open() || file.write(data) != data.size() || !file.flush()) {
        qmLog().warning(
            QStringLiteral("writePromiseTo: Failed to write %1: %2").arg(path, file.errorString()));
        return false;
    }
    file.close();
    // link() refuses an existing target instead of replacing it. EEXIST means another writer was
    // first with the same asset, so that counts as success. The scratch name goes when the
    // QTemporaryFile is destroyed, while the linked name keeps the data.
    if (::link(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0
        && errno != EEXIST) {
        qmLog().warning(QStringLiteral("writePromiseTo: Failed to write %1: %2")
                            .arg(path, QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    return true;
}

// A large file from disk to disk: the copy appears only once it is opened and checked.
std::optional<QString> streamCopy(const AssetSource &source)
{
    try {
        // The folder has to be there before the storage writes into it. A failure to create it is
        // reported as a failed write, by the general handler below.
        qmEnsurePrivateFolder(QFileInfo(source.copyPath).absolutePath());
        source.storage->openFileTo(source.filePath, source.copyPath, source.checksum, true);
    } catch (const QmStorageError &e) {
        // A mismatch differs from other storage errors only in the logged text; the caller gets no
        // path either way.
        qmLog().warning(e.storageCode() == QmStorageErrorCode::checksumMismatch
                ? QStringLiteral("readAssetData: Checksum mismatch for ") + source.assetUrl
                : QStringLiteral("readAssetData: Failed to read %1: %2").arg(source.assetUrl, e.message()));
        return std::nullopt;
    } catch (const std::exception &e) {
        qmLog().warning(QStringLiteral("writePromiseTo: Failed to write %1: %2")
                            .arg(source.copyPath, QString::fromUtf8(e.what())));
        return std::nullopt;
    }
    return source.copyPath;
}

// The existing copy (one stat), else the verified bytes written privately; none when the asset
// cannot be read or does not match its checksum.
std::optional<QString> ensureCopy(const AssetSource &source)
{
    // A copy gets its final name only when it is complete, so finding the name is enough. This is
    // also what makes repeated requests and the pre-cache cheap.
    if (QFileInfo::exists(source.copyPath))
        return source.copyPath;
    // From the limit upwards the file goes from disk to disk. Smaller assets are held in memory,
    // checked and written below.
    if (source.size >= QmAssetLibrary::streamedAssetBytes())
        return streamCopy(source);
    std::optional<QByteArray> data;
    try {
        // Read directly rather than through the library's coordination: a closing library still
        // lets its immutable asset files be copied while its key is there.
        QFile file(source.filePath);
        // A file that cannot be opened leaves data unset and ends in the "No data found" warning.
        // An exception while reading or decrypting ends in the handler instead.
        if (file.open(QIODevice::ReadOnly))
            data = source.storage->open(file.readAll());
    } catch (const std::exception &e) {
        qmLog().warning(QStringLiteral("readAssetData: Failed to read %1: %2")
                            .arg(source.assetUrl, QString::fromUtf8(e.what())));
        return std::nullopt;
    }
    // Zero bytes count as no data, so an empty file is never handed to a receiver.
    if (!data || data->isEmpty()) {
        qmLog().warning(QStringLiteral("readAssetData: No data found for ") + source.assetUrl);
        return std::nullopt;
    }
    // The checksum is compared with the opened bytes, before a folder or file is made, so a
    // damaged asset leaves nothing behind.
    if (!assetChecksumMatches(*data, source.checksum)) {
        qmLog().warning(QStringLiteral("readAssetData: Checksum mismatch for ") + source.assetUrl);
        return std::nullopt;
    }
    try {
        qmEnsurePrivateFolder(QFileInfo(source.copyPath).absolutePath());
    } catch (const std::exception &e) {
        qmLog().warning(QStringLiteral("writePromiseTo: Failed to write %1: %2")
                            .arg(source.copyPath, QString::fromUtf8(e.what())));
        return std::nullopt;
    }
    if (!writeCopy(source.copyPath, *data))
        return std::nullopt;
    return source.copyPath;
}

// What one document contributes to the file list. The asset is the file a receiver gets; the
// original is only copied alongside. Either may be missing.
struct OutgoingFile {
    QString fileName;
    std::optional<AssetSource> asset, original;
};

// The closure owns a copy of the file description, including the shared storage pointers, because
// it runs after the documents and local variables of the copy may be gone.
std::function<std::optional<QString>()> provider(const OutgoingFile &file)
{
    return [file]() -> std::optional<QString> {
        // The result is dropped on purpose: a failed original is logged by ensureCopy() and does
        // not keep the asset from being handed over.
        if (file.original)
            (void)ensureCopy(*file.original);
        // Without a current asset the answer is no path, even when the original was copied. The
        // warning below is for an asset that exists but could not be copied.
        const std::optional<QString> path = file.asset ? ensureCopy(*file.asset) : std::nullopt;
        if (!path && file.asset)
            qmLog().warning(QStringLiteral("writePromiseTo: No data source available for ") + file.fileName);
        return path;
    };
}

} // namespace

// The flat form: contact and category as separate title and uid fields. "amounts" holds the gross
// in the default currency, "documentAmounts" the values in the document's own currency.
QVariantMap qmPasteboardItem1(const DocumentSchema &doc, ZEBelvoraLibrary &library)
{
    const ContactSchema *contact = doc.qmContact();
    const CategorySchema *category = doc.qmCategory();
    return {
        { QStringLiteral("provider"), orEmpty(contact ? contact->title() : QString()) },
        { QStringLiteral("providerUUID"), orEmpty(contact ? contact->uid() : QString()) },
        { QStringLiteral("category"), orEmpty(category ? category->title() : QString()) },
        { QStringLiteral("categoryUUID"), orEmpty(category ? category->uid() : QString()) },
        { QStringLiteral("amounts"),
            QVariantMap { { QStringLiteral("gross"), amountText(doc.amountNormalized()) },
                { QStringLiteral("currency"), doc.defaultCurrencyCode() } } },
        { QStringLiteral("documentAmounts"),
            QVariantMap { { QStringLiteral("gross"), amountText(doc.gross()) },
                { QStringLiteral("tax"), amountText(doc.tax()) },
                { QStringLiteral("currency"), orEmpty(doc.currencyCode()) } } },
        { QStringLiteral("date"), dateDescription(doc.date()) },
        { QStringLiteral("note"), orEmpty(doc.notes()) },
        { QStringLiteral("url"), storedFileUrl(doc, library) },
        { QStringLiteral("uuid"), uidOrNull(doc) },
    };
}

// The nested form: contact and category are objects, and the amounts as entered sit under
// "original" inside the normalized ones. Fields without a value stay present with empty texts.
QVariantMap qmPasteboardItem2(const DocumentSchema &doc, ZEBelvoraLibrary &library)
{
    const ContactSchema *contact = doc.qmContact();
    const CategorySchema *category = doc.qmCategory();
    // A missing contact or category still gives an object with both keys, each holding an empty
    // text, so readers need no check for the object.
    const auto relation = [](const BaseSchema *r) {
        return QVariantMap { { QStringLiteral("title"), orEmpty(r ? r->title() : QString()) },
            { QStringLiteral("uuid"), orEmpty(r ? r->uid() : QString()) } };
    };
    // These stay Decimal values, while the other amounts of the item are turned into texts.
    QVariantMap taxDetails;
    const QMap<QString, Decimal> details = doc.qmTaxDetailsObject();
    for (auto it = details.begin(); it != details.end(); ++it)
        taxDetails.insert(it.key(), QVariant::fromValue(it.value()));
    // Tags go out by uid, not by title.
    QVariantList tags;
    for (const QString &uid : doc.qmTagsUIDList())
        tags.append(uid);
    return {
        { QStringLiteral("provider"), relation(contact) },
        { QStringLiteral("category"), relation(category) },
        { QStringLiteral("amounts"),
            QVariantMap { { QStringLiteral("net"), amountText(doc.qmNetNormalized()) },
                { QStringLiteral("tax"), amountText(doc.taxNormalized()) },
                { QStringLiteral("gross"), amountText(doc.amountNormalized()) },
                { QStringLiteral("currency"), doc.defaultCurrencyCode() },
                { QStringLiteral("exchangeRate"), amountText(doc.exchangeRate()) },
                { QStringLiteral("original"),
                    QVariantMap { { QStringLiteral("net"), amountText(doc.qmNet()) },
                        { QStringLiteral("gross"), amountText(doc.gross()) },
                        { QStringLiteral("tax"), amountText(doc.tax()) },
                        { QStringLiteral("currency"), orEmpty(doc.currencyCode()) },
                        { QStringLiteral("taxDetails"), taxDetails } } } } },
        { QStringLiteral("tags"), tags },
        { QStringLiteral("payment"),
            QVariantMap { { QStringLiteral("paid"), doc.paymentDate().isValid() },
                { QStringLiteral("date"), dateDescription(doc.paymentDate()) } } },
        { QStringLiteral("reference"), orEmpty(doc.name()) },
        { QStringLiteral("date"), dateDescription(doc.date()) },
        { QStringLiteral("note"), orEmpty(doc.notes()) },
        { QStringLiteral("url"), storedFileUrl(doc, library) },
        { QStringLiteral("uuid"), uidOrNull(doc) },
    };
}

QmPasteboardPayloads qmPasteboardPayloads(
    const QList<const DocumentSchema *> &documents, ZEBelvoraLibrary &library)
{
    if (documents.isEmpty())
        return {};
    QVariantList items1, items2, items3;
    // The three lists grow in step, so the same position means the same document in every
    // generation.
    for (const DocumentSchema *doc : documents) {
        items1.append(qmPasteboardItem1(*doc, library));
        items2.append(qmPasteboardItem2(*doc, library));
        // Only the copy path is used here. The file may not exist yet; the provider built in
        // qmPasteboardMimeData() makes it at that same path.
        const auto asset = assetSource(qmAsset(*doc), qmAssetPromisedFileUrl(*doc, library), library);
        const auto original
            = assetSource(qmAssetOriginal(*doc), qmAssetOriginalPromisedFileUrl(*doc, library), library);
        // A missing source gives no URL, so a record does not name a copy that nothing would make.
        items3.append(qmDocumentJSONPasteboardRecord(*doc,
            asset ? std::optional<QUrl>(QUrl::fromLocalFile(asset->copyPath)) : std::nullopt,
            original ? std::optional<QUrl>(QUrl::fromLocalFile(original->copyPath)) : std::nullopt));
    }
    QmPasteboardPayloads out;
    out.r1 = qmJSONString(QVariantMap { { QStringLiteral("items"), items1 } });
    out.r2 = qmJSONString(QVariantMap {
        { QStringLiteral("creator"),
            foundation::applicationName() + QLatin1Char(' ') + foundation::applicationVersion() },
        { QStringLiteral("version"), 2 }, { QStringLiteral("items"), items2 } });
    out.r3 = qmJSONString(QVariantMap { { QStringLiteral("creator"), foundation::applicationName() },
        { QStringLiteral("creatorVersion"), foundation::applicationVersion() },
        { QStringLiteral("apiVersion"), QStringLiteral("1.0") },
        { QStringLiteral("type"), QStringLiteral("belvora") }, { QStringLiteral("id"), library.uid() },
        { QStringLiteral("items"), items3 } });
    return out;
}

std::unique_ptr<QmPasteboardMimeData> qmPasteboardMimeData(
    const QList<const DocumentSchema *> &documents, const std::shared_ptr<ZEBelvoraLibrary> &library)
{
    if (!library) {
        // One warning per document, so an empty set without a library logs nothing.
        for (qsizetype i = 0; i < documents.size(); ++i)
            qmLog().warning(QStringLiteral("writer: No current library"));
        return nullptr;
    }
    const QmPasteboardPayloads payloads = qmPasteboardPayloads(documents, *library);
    auto data = std::make_unique<QmPasteboardMimeData>();
    data->setPayloads({ { QmMimeType::ownPasteboard, payloads.r1 },
        { QmMimeType::ownPasteboard2, payloads.r2 }, { QmMimeType::ownPasteboard3, payloads.r3 } });

    QList<QmPasteboardMimeData::File> files;
    QList<std::function<std::optional<QString>()>> precache;
    for (const DocumentSchema *doc : documents) {
        OutgoingFile file;
        const QString name = promisedFileName(*doc);
        // Keeps what follows the last slash: "2024/Invoice.pdf" gives "Invoice.pdf". Without a
        // slash lastIndexOf() is -1, and adding 1 keeps the whole name. A name ending in a slash
        // would leave nothing, so the full name is put back below.
        file.fileName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        if (file.fileName.isEmpty())
            file.fileName = name;
        // Same calls and arguments as in qmPasteboardPayloads(), so these sources write to the
        // very paths the generation 3 records name. Change both places together.
        file.asset = assetSource(qmAsset(*doc), qmAssetPromisedFileUrl(*doc, *library), *library);
        file.original
            = assetSource(qmAssetOriginal(*doc), qmAssetOriginalPromisedFileUrl(*doc, *library), *library);
        auto provide = provider(file);
        files.append({ file.fileName, provide });
        // A document without a uid or without any source is not queued, but its provider stays in
        // the file list.
        if (!doc->uid().isEmpty() && (file.asset || file.original))
            precache.append(provide);
    }
    data->setFiles(files);

    // Exactly 50 documents are still pre-cached, 51 are not. Skipping changes only the timing: the
    // copies are then made on request.
    if (documents.size() > kPasteboardPrecacheLimit) {
        qmLog().info(
            QStringLiteral("fillPasteboard: %1 items, skipping asset pre-cache").arg(documents.size()));
    } else if (ZEImportModule *import = library->importModule()) {
        // The closure is captured by value since the list ends with this function. Its result is
        // not needed; the file it leaves behind is.
        for (const auto &provide : precache)
            import->importQueue().addOperation([provide] { (void)provide();
    });
}
return data;
}
