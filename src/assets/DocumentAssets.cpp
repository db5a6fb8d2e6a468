#include "assets/DocumentAssets.h"

#include "assets/AssetInfo.h"
#include "assets/PromisedFileNames.h"
#include "assets/QmAssetLibrary.h"
#include "assets/QmAssetLoader.h"
#include "foundation/QmError.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmURL.h"
#include "foundation/VelKit.h"
#include "model/DocumentSchema.h"

#include <QFileInfo>

namespace
{

const QString kAsset = QStringLiteral("asset");
const QString kAssetOriginal = QStringLiteral("assetOriginal");

std::optional<QString> textValue(const DocumentSchema &document, const QString &key)
{
    const QVariant value = document.value(key);
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    return value.toString();
}

void setChecked(DocumentSchema &document, const QString &key, const std::optional<QString> &assetUrl,
    const QString &warning)
{
    if (!assetUrl) {
        document.setValue(key, QVariant());
        return;
    }
    if (!assetUrl->startsWith(QLatin1String("asset:"))) {
        qmLog().warning(warning + *assetUrl);
        return;
    }
    document.setValue(key, *assetUrl);
}

std::shared_ptr<QmAssetLibrary> safeLibrary(const DocumentSchema &document)
{
    auto library = qmAssetLibraryOf(document);
    if (!library)
        throw QmThrowException(QStringLiteral("No current library available"));
    return library;
}

bool copyTo(const std::optional<QByteArray> &data, const QUrl &fileUrl, const QString &warning)
{
    if (!data)
        return false;
    const QString path = fileUrl.toLocalFile();
    try {
        qmWriteFileAtomic(path, *data);
    } catch (const QmError &e) {
        qmLog().warning(warning + QFileInfo(path).fileName() + QStringLiteral(": ") + e.message());
        return false;
    }
    return true;
}

// A large file goes from disk to disk (isStreamed), checked before it appears.
bool copyAssetTo(const std::optional<QString> &assetUrl, QmAssetLibrary *library, const QString &path,
    bool privateCopy, const QString &warning)
{
    const auto info = assetInfoFromAssetUrl(assetUrl);
    if (!info || !library)
        return false;
    const QmAssetReadResult copied = library->copyAssetFileTo(*info, path, privateCopy);
    if (copied.failure == QmAssetReadFailure::none)
        return true;
    qmLog().userWarn(warning + QFileInfo(path).fileName() + QStringLiteral(": ")
        + (copied.failure == QmAssetReadFailure::checksumMismatch ? QStringLiteral("checksum mismatch")
                                                                  : copied.errorText));
    return false;
}

bool isStreamed(const std::optional<QString> &assetUrl, QmAssetLibrary *library)
{
    const auto info = assetInfoFromAssetUrl(assetUrl);
    return info && library && info->size >= QmAssetLibrary::streamedAssetBytes()
        && !library->assetCache().data(*assetUrl);
}

// The last component of the torso, made one harmless file name.
QString copyTorso(const DocumentSchema &document)
{
    const QString torso = promisedFileNameTorso(document);
    return vel::stringBySanitizingFileNameWithReplacement(
        qmGetLastPathComponent(torso).value_or(torso), QStringLiteral("_"));
}

QString folderPath(const QUrl &url)
{
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

std::optional<QString> promisedPath(const DocumentSchema &document, const QmAssetLibrary &library,
    const QString &key, const QString &extension)
{
    const auto info = assetInfoFromAssetUrl(textValue(document, key));
    if (!info)
        return std::nullopt;
    const auto folder = library.tmpAssetFolderUrl(info->clientId, info->index);
    if (!folder)
        return std::nullopt;
    return folderPath(*folder) + QLatin1Char('/') + copyTorso(document) + QLatin1Char('.') + extension;
}

std::optional<QUrl> tempCopy(const DocumentSchema &document, QmAssetLibrary &library, const QString &key,
    const QString &extension, const QString &warning)
{
    const auto assetUrl = textValue(document, key);
    const auto info = assetInfoFromAssetUrl(assetUrl);
    if (!info)
        return std::nullopt;
    const auto folder = library.createTmpAssetFolder(info->clientId, info->index);
    if (!folder)
        return std::nullopt;
    const QString file
        = folderPath(*folder) + QLatin1Char('/') + copyTorso(document) + QLatin1Char('.') + extension;
    if (!qmIsExistingFile(file) && isStreamed(assetUrl, &library))
        (void)copyAssetTo(assetUrl, &library, file, true, warning);
    else if (!qmIsExistingFile(file)) {
        // Plain bytes of a possibly encrypted library: private like the folder (0600).
        if (const auto data = qmAssetToData(assetUrl, false, &library))
            (void)qmWritePrivateCopy(
                file, *data, warning + QFileInfo(file).fileName() + QStringLiteral(": "));
    }
    return QUrl::fromLocalFile(file);
}

} // namespace

std::optional<QString> qmAsset(const DocumentSchema &document)
{
    return textValue(document, kAsset);
}
std::optional<QString> qmAssetOriginal(const DocumentSchema &document)
{
    return textValue(document, kAssetOriginal);
}

void setQmAsset(DocumentSchema &document, const std::optional<QString> &assetUrl)
{
    setChecked(document, kAsset, assetUrl, QStringLiteral("Invalid qmAsset URL: "));
}

void setQmAssetOriginal(DocumentSchema &document, const std::optional<QString> &assetUrl)
{
    setChecked(document, kAssetOriginal, assetUrl, QStringLiteral("Invalid qmAssetOriginal URL: "));
}

QString qmSetAsset(DocumentSchema &document, const QByteArray &data, const std::optional<QString> &name,
    const std::optional<QString> &type, const std::optional<QString> &knownChecksum)
{
    QString fileName = name.value_or(QStringLiteral("unnamed"));
    if (!fileName.toLower().endsWith(QLatin1String(".pdf")))
        fileName += QStringLiteral(".pdf");
    const auto library = safeLibrary(document);
    const QString url = library->qmAssetStoreInLibrary(data, fileName, type, qmAsset(document), knownChecksum);
    setQmAsset(document, url);
    return url;
}

QString qmSetAssetFromFile(DocumentSchema &document, const QString &file, const std::optional<QString> &name,
    const std::optional<QString> &type)
{
    QString fileName = name.value_or(QStringLiteral("unnamed"));
    if (!fileName.toLower().endsWith(QLatin1String(".pdf")))
        fileName += QStringLiteral(".pdf");
    const auto library = safeLibrary(document);
    const QString url = library->qmAssetStoreFileInLibrary(file, fileName, type, qmAsset(document));
    setQmAsset(document, url);
    return url;
}

QString qmSetAssetOriginal(DocumentSchema &document, const QByteArray &data,
    const std::optional<QString> &name, const std::optional<QString> &type)
{
    const auto library = safeLibrary(document);
    const QString url = library->qmAssetStoreInLibrary(data, name, type, qmAssetOriginal(document));
    setQmAssetOriginal(document, url);
    return url;
}

bool qmAssetCopyToUrl(const DocumentSchema &document, const QUrl &fileUrl)
{
    const QString warning = QStringLiteral("copyFile Error copying file (copyFile) to ");
    const auto library = qmAssetLibraryOf(document);
    if (isStreamed(qmAsset(document), library.get()))
        return copyAssetTo(qmAsset(document), library.get(), fileUrl.toLocalFile(), false, warning);
    return copyTo(qmAssetData(document), fileUrl, warning);
}

bool qmAssetOriginalCopyToUrl(const DocumentSchema &document, const QUrl &fileUrl)
{
    const QString warning = QStringLiteral("copyOriginalFile Error copying file (copyOriginalFile) to ");
    const auto library = qmAssetLibraryOf(document);
    if (isStreamed(qmAssetOriginal(document), library.get()))
        return copyAssetTo(qmAssetOriginal(document), library.get(), fileUrl.toLocalFile(), false, warning);
    return copyTo(qmAssetToData(qmAssetOriginal(document), false, library.get()), fileUrl, warning);
}

std::optional<QUrl> qmAssetFileUrl(const std::optional<QString> &assetUrl)
{
    if (!assetUrl || assetUrl->isEmpty())
        return std::nullopt;
    const auto info = assetInfoFromAssetUrl(assetUrl);
    if (!info)
        return std::nullopt;
    const auto library = qmCurrentAssetLibrary();
    if (!library)
        return std::nullopt;
    const auto path = library->assetFilePath(*info);
    if (!path)
        return std::nullopt;
    return QUrl::fromLocalFile(*path);
}

std::optional<QString> qmAssetOriginalFileExtension(const DocumentSchema &document)
{
    const auto info = assetInfoFromAssetUrl(qmAssetOriginal(document));
    if (!info)
        return QStringLiteral("bin");
    const QString extension = vel::filenameExtensionForUTI(vel::utiForMIME(info->type));
    if (extension.isEmpty())
        return std::nullopt;
    return extension;
}

std::optional<QUrl> qmAssetTempFileUrl(const DocumentSchema &document, QmAssetLibrary &library)
{
    return tempCopy(document, library, kAsset, QStringLiteral("pdf"),
        QStringLiteral("copyFile Error copying file (copyFile) to "));
}

std::optional<QUrl> qmAssetOriginalTempFileUrl(const DocumentSchema &document, QmAssetLibrary &library)
{
    return tempCopy(document, library, kAssetOriginal,
        qmAssetOriginalFileExtension(document).value_or(QStringLiteral("bin")),
        QStringLiteral("copyOriginalFile Error copying file (copyOriginalFile) to "));
}

std::optional<QUrl> qmAssetPromisedFileUrl(const DocumentSchema &document, const QmAssetLibrary &library)
{
    const auto path = promisedPath(document, library, kAsset, QStringLiteral("pdf"));
    return path ? std::optional(QUrl::fromLocalFile(*path)) : std::nullopt;
}

std::optional<QUrl> qmAssetOriginalPromisedFileUrl(
    const DocumentSchema &document, const QmAssetLibrary &library)
{
    const auto path = promisedPath(document, library, kAssetOriginal,
        qmAssetOriginalFileExtension(document).value_or(QStringLiteral("bin")));
    return path ? std::optional(QUrl::fromLocalFile(*path)) : std::nullopt;
}

void qmOpenAsset(const DocumentSchema &document, QmAssetLibrary &library)
{
    if (const auto url = qmAssetTempFileUrl(document, library); url && qmIsExistingFile(url->toLocalFile()))
        qmOpenLocalFile(url->toLocalFile());
}

QStringList qmDocumentAssetKeysAffecting(const QString &property)
{
    static const QStringList onAsset { QStringLiteral("qmAsset"), QStringLiteral("qmAssetData"),
        QStringLiteral("qmAssetDataLazy"), QStringLiteral("qmAssetLoadingState"),
        QStringLiteral("promisedFileName") };
    if (onAsset.contains(property))
        return { kAsset };
    if (property == QLatin1String("qmAssetOriginal"))
        return { kAssetOriginal };
    return {};
}
