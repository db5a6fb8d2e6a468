#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class DocumentSchema;
class QmAssetLibrary;

// The document-facing operations on a document's two asset URLs: `asset` (its current PDF) and
// `assetOriginal` (the file as imported). Reading bytes is QmAssetLoader.h; storing and the
// temporary folders are QmAssetLibrary.
//
// Thread: the record's context queue (normally the main thread). Functions without a library
// argument work in the document's own library (qmAssetLibraryOf); qmAssetFileUrl, which has only
// an URL, in qmCurrentAssetLibrary().

// The stored texts, or none.
std::optional<QString> qmAsset(const DocumentSchema &document);
std::optional<QString> qmAssetOriginal(const DocumentSchema &document);
// none clears the attribute; a text beginning "asset:" is stored as it is; any other text is
// refused with the warning "Invalid qmAsset URL: <text>" ("Invalid qmAssetOriginal URL: ...").
void setQmAsset(DocumentSchema &document, const std::optional<QString> &assetUrl);
void setQmAssetOriginal(DocumentSchema &document, const std::optional<QString> &assetUrl);

// Stores the bytes of a PDF as the document's `asset` and answers the new URL. The name defaults
// to "unnamed" and gets ".pdf" unless it ends so (any letter case). Bytes equal to the current PDF
// answer the current URL and store nothing. knownChecksum as for
// QmAssetLibrary::qmAssetStoreInLibrary. Throws QmThrowException("No current library available")
// or what QmAssetLibrary::qmAssetStoreInLibrary throws; the record is then unchanged.
QString qmSetAsset(DocumentSchema &document, const QByteArray &data,
    const std::optional<QString> &name = std::nullopt, const std::optional<QString> &type = std::nullopt,
    const std::optional<QString> &knownChecksum = std::nullopt);
// The same for the bytes of a file no one writes meanwhile (a private copy), streamed from disk to
// disk (QmAssetLibrary::qmAssetStoreFileInLibrary).
QString qmSetAssetFromFile(DocumentSchema &document, const QString &file,
    const std::optional<QString> &name = std::nullopt, const std::optional<QString> &type = std::nullopt);
// The same for `assetOriginal`, with name and type exactly as given.
QString qmSetAssetOriginal(DocumentSchema &document, const QByteArray &data,
    const std::optional<QString> &name = std::nullopt, const std::optional<QString> &type = std::nullopt);

// Writes the plain bytes of the current PDF / the original to the file, atomically; false (logged)
// when they cannot be read or written.
bool qmAssetCopyToUrl(const DocumentSchema &document, const QUrl &fileUrl);
bool qmAssetOriginalCopyToUrl(const DocumentSchema &document, const QUrl &fileUrl);

// The asset's file inside the current library's package (sealed bytes when encrypted), or none.
std::optional<QUrl> qmAssetFileUrl(const std::optional<QString> &assetUrl);

// The file extension of the original's MIME type: "bin" without an original (or one that does
// not parse), none when its type has no known extension.
std::optional<QString> qmAssetOriginalFileExtension(const DocumentSchema &document);

// A plain copy in the asset's temporary folder of the library, named by the document's promised
// file-name torso (its last component) + ".pdf" / the original's extension; made when missing
// (mode 0600). The URL is answered also when writing the copy failed: check that it exists.
std::optional<QUrl> qmAssetTempFileUrl(const DocumentSchema &document, QmAssetLibrary &library);
std::optional<QUrl> qmAssetOriginalTempFileUrl(const DocumentSchema &document, QmAssetLibrary &library);
// Where those copies are or would be, without creating or writing anything.
std::optional<QUrl> qmAssetPromisedFileUrl(const DocumentSchema &document, const QmAssetLibrary &library);
std::optional<QUrl> qmAssetOriginalPromisedFileUrl(
    const DocumentSchema &document, const QmAssetLibrary &library);
// The stored attributes whose change changes a derived asset key of a document ("qmAsset",
// "qmAssetOriginal", "qmAssetData", "qmAssetDataLazy", "qmAssetLoadingState", "promisedFileName"),
// for observers and bindings; empty for other names.
QStringList qmDocumentAssetKeysAffecting(const QString &property);

// Makes the temporary copy of the current PDF and opens it with the default application. GUI thread.
void qmOpenAsset(const DocumentSchema &document, QmAssetLibrary &library);
