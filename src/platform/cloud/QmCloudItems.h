#pragma once

#include <QString>

#include <memory>
#include <optional>

// Cloud placeholders: a file of a cloud-synchronised folder that exists only as a stand-in until
// the cloud service brings its bytes. The asset reader asks here before it reads an asset lazily,
// starts the download of a placeholder and watches it until it is current.
//
// Linux file systems and sync clients offer no common interface for this: the default provider
// (QmPlaceholderCloudItems) knows the placeholders the common clients leave. Another provider (or
// the fake of the tests) is installed with setShared().
//
// Thread-safety: providers are called from any thread and must be thread-safe.

enum class QmCloudDownloadStatus {
    notDownloaded, // only a placeholder is present
    downloaded, // a local copy exists, but a newer version is in the cloud
    current, // the local copy is the latest
};

// The two resource values of a cloud item.
struct QmCloudItemState {
    QmCloudDownloadStatus status = QmCloudDownloadStatus::current;
    bool isDownloading = false;
};

// A failed question to the provider (the item's values or a download request).
struct QmCloudError {
    QString message;
};

class QmCloudItems
{
public:
    virtual ~QmCloudItems() = default;

    // The item's state; nullopt when the path is no cloud item. *error is set (and nullopt answered)
    // when the provider cannot tell.
    virtual std::optional<QmCloudItemState> itemState(const QString &path, QmCloudError *error) const = 0;
    // Asks the cloud service to download the item; false with *error set when it refuses.
    virtual bool startDownloading(const QString &path, QmCloudError *error) = 0;

    // The process-wide provider; by default the one for Linux sync clients' placeholders.
    static std::shared_ptr<QmCloudItems> shared();
    // Replaces the provider (null restores the default); reads under way keep the old one.
    static void setShared(std::shared_ptr<QmCloudItems> provider);
};

// The default: nothing is a cloud item.
class QmNoCloudItems final : public QmCloudItems
{
public:
    std::optional<QmCloudItemState> itemState(const QString &, QmCloudError *) const override
    {
        return std::nullopt;
    }
    bool startDownloading(const QString &, QmCloudError *error) override
    {
        if (error)
            error->message = QStringLiteral("not a cloud item");
        return false;
    }
};
