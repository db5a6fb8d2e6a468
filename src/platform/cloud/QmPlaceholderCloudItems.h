#pragma once

#include "platform/cloud/QmCloudItems.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <mutex>

// The placeholders that Linux sync clients leave in a synchronised folder:
// - virtual files: the client keeps "name.nextcloud" (or ".owncloud") in place of "name" and brings
//   the bytes when that file is opened with the client;
// - files whose bytes are not on this disk: a size but no block allocated, filled by a client that
//   serves the folder through FUSE on the first read.
// Every other existing regular file is current; a path that is neither there nor a placeholder is
// no cloud item.
//
// Thread-safety: stateless apart from the read threads it starts; callable from any thread.
class QmPlaceholderCloudItems final : public QmCloudItems
{
public:
    // Asks the sync client to bring a virtual file; false with *error set when none can.
    using Opener = std::function<bool(const QString &virtualFile, QmCloudError *error)>;
    // The default opener asks the desktop for the handler of the virtual file's type.
    explicit QmPlaceholderCloudItems(Opener opener = {});

    std::optional<QmCloudItemState> itemState(const QString &path, QmCloudError *error) const override;
    // A virtual file is opened with the client the desktop registers for it (only a sync client is
    // accepted); an unallocated file is read once in the background.
    bool startDownloading(const QString &path, QmCloudError *error) override;

    // The suffixes of virtual files, with their dot.
    static const QStringList &virtualFileSuffixes();
    // Whether the path names a virtual file (whose original comes as a file of its own).
    static bool isVirtualFile(const QString &path);
    // Smaller files may keep their bytes inside the inode and so show no blocks without being
    // placeholders.
    static constexpr qint64 kInlineDataLimit = 4096;

private:
    // The client is asked once per virtual file in this time, however often a reader asks.
    static constexpr qint64 kReopenAfterMs = 60000;
    Opener m_opener;
    mutable std::mutex m_lock;
    QHash<QString, qint64> m_opened;
};
