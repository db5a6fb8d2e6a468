#pragma once

#include "foundation/QmNotificationNames.h"

#include <QByteArray>
#include <QString>

#include <optional>

class DocumentSchema;
class QmAssetLibrary;

// Turning a document's asset URL back into its plain bytes, and the cloud-download watch of the
// document viewer.
//
// Reads come from the document's library (qmAssetLibraryOf), or for an URL alone from the given or
// the current library (qmCurrentAssetLibrary()): its asset cache, else the asset
// file through the storage, verified against the URL's checksum (a truncated or damaged file gives
// nothing and is never cached). The lazy form first asks the cloud provider (QmCloudItems): a
// placeholder gets its download started, the asset URL's loading state becomes loading and the
// file is watched; when the provider reports it current the state goes back to idle and
// qm_assetDidChange is posted so viewers read again; after the download time-out (30 s) the state
// becomes failed. A later lazy read starts over.
//
// Loading states are per asset URL text (documents sharing an URL share its state), process-wide,
// kept for the life of the process. Every change is posted as qm_assetLoadingStateDidChange on the
// thread that made it; watches and their time-outs run on the main thread.
//
// Thread-safety: reads may run on any thread; the registry lock is held only for single accesses.

enum class QmAssetLoadingState { idle = 0, loading = 1, failed = 2 };

// Posted with {"assetUrl": text, "state": int}.
// Posted on the main thread with {"assetUrl": text} when a watched download completed: every
// document whose "asset" is that text should be read again.

// The plain bytes of the asset URL in the current library, or none (logged for the user with the
// help anchors "errnotfound" and "errchecksum"). Never throws. lazy: see above.
[[nodiscard]] std::optional<QByteArray> qmAssetToData(const std::optional<QString> &assetUrl, bool lazy);
// The same in the given library (none: nothing is read).
[[nodiscard]] std::optional<QByteArray> qmAssetToData(const std::optional<QString> &assetUrl, bool lazy, QmAssetLibrary *library);
// The document's `asset` in its own library (qmAssetLibraryOf), read eagerly / lazily.
[[nodiscard]] std::optional<QByteArray> qmAssetData(const DocumentSchema &document);
[[nodiscard]] std::optional<QByteArray> qmAssetDataLazy(const DocumentSchema &document);

// The state of the document's current `asset` (idle without one).
QmAssetLoadingState qmAssetLoadingState(const DocumentSchema &document);
// Ignored for a document without `asset`.
void setQmAssetLoadingState(const DocumentSchema &document, QmAssetLoadingState state);
QmAssetLoadingState qmAssetLoadingStateForUrl(const QString &assetUrl);
void qmSetAssetLoadingStateForUrl(const QString &assetUrl, QmAssetLoadingState state);

// True when the file is a cloud item that is not current and its download was started or is
// running (it is watched then); false otherwise, also when the provider cannot tell (debug log).
bool checkAndStartCloudDownload(const QString &filePath, const QString &assetUrl);
// Replaces any watch of the asset URL by a new one with a fresh time-out.
void startDownloadWatcher(const QString &filePath, const QString &assetUrl);
// Ends the watch when the provider reports the file current; otherwise the watch goes on.
void checkDownloadComplete(const QString &filePath, const QString &assetUrl);
void stopDownloadWatcher(const QString &assetUrl);
bool qmIsDownloadWatched(const QString &assetUrl);

// The time-out of a watch (30 s); tests shorten it.
void qmSetAssetDownloadTimeoutMs(int ms);
