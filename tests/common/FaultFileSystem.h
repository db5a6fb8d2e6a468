#pragma once

#include "foundation/QmFileSystem.h"

#include <QMap>
#include <QSet>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace testsupport
{

// A file system for tests that passes every operation to the machine's own, except where its rule
// says otherwise: an operation can fail with an error number (EIO, ENOSPC, ...), a write can be
// short (fewer bytes accepted, no error) or torn (some bytes written, then an error), and a read
// can meet a file cut short or replaced, as when a file-sync client is still bringing it in
// between a listing and the read (the file on disk stays as it is). An observer sees every operation before
// it runs, which lets a test copy the folders at every step of a scenario: each copy is what a crash at that
// point leaves behind.
//
// Thread-safe: rule and observer are called on the thread of the operation, outside the layer's
// lock; they must be thread-safe themselves.
class FaultFileSystem : public QmFileSystem
{
public:
    enum class Op {
        kind,
        read,
        list,
        makeFolders,
        create,
        write,
        sync,
        close,
        rename,
        remove,
        removeTree,
        syncFolder,
        setPrivate
    };
    struct Call {
        Op op;
        QString path;
        QString target; // rename: the new name
        qint64 serial; // counts every operation from 0
        // True for operations that can change what is on disk.
        bool mutates() const { return op != Op::kind && op != Op::read && op != Op::list; }
    };
    struct Fault {
        enum Action { pass, fail, shortWrite, tornWrite, truncate, replace };
        Action action = pass;
        int error = 5; // EIO
        QByteArray bytes; // replace: what the reader gets instead of the file's content
        static Fault none() { return {}; }
        static Fault failWith(int error) { return { fail, error, {} }; }
        static Fault of(Action action, int error = 5) { return { action, error, {} }; }
        static Fault replaceWith(QByteArray bytes) { return { replace, 0, std::move(bytes) }; }
    };
    using Rule = std::function<Fault(const Call &)>;
    using Observer = std::function<void(const Call &)>;

    void setRule(Rule rule);
    void setObserver(Observer observer);
    qint64 operationCount() const { return m_serial.load(); }
    qint64 faultCount() const { return m_faults.load(); }

    static const char *opName(Op op);

    // What a power loss at this moment leaves of the files below root that this layer wrote, given
    // their current bytes (paths relative to root): data never flushed is gone (the file is
    // empty), and an entry (a new file or folder, a rename) whose folder was never flushed since is
    // undone: a new file or folder vanishes, a renamed file is back under its old name, a replaced
    // file holds its old bytes again. Thread-safe.
    QMap<QString, QByteArray> afterPowerLoss(const QString &root, QMap<QString, QByteArray> files) const;

    Kind kind(const QString &path) override;
    QByteArray readFile(const QString &path, bool mapped = false) override;
    QStringList list(const QString &folder, bool folders) override;
    QStringList makeFolders(const QString &path) override;
    std::unique_ptr<WritableFile> createNew(const QString &path) override;
    void rename(const QString &from, const QString &to, bool replace) override;
    void remove(const QString &path) override;
    void removeTree(const QString &path) override;
    void syncFolder(const QString &path) override;
    void setPrivate(const QString &path) override;

private:
    class File;
    // Durability of what this layer wrote, as a power loss would see it.
    struct PendingRename {
        QString from;
        bool fromWasNew = false; // the old name was never flushed either
        std::optional<QByteArray> replaced; // the bytes the rename replaced
    };
    void noteSynced(const QString &path);
    mutable std::mutex m_durableLock;
    QSet<QString> m_unflushedData; // files written and not flushed
    QSet<QString> m_unflushedEntries; // files and folders made, their folder not flushed
    QMap<QString, PendingRename> m_pendingRenames; // by target
    Fault begin(Op op, const QString &path, const QString &target = {});
    [[noreturn]] static void raise(const Fault &fault, const QString &path);

    std::shared_ptr<QmFileSystem> m_real = QmFileSystem::local();
    mutable std::mutex m_lock;
    Rule m_rule;
    Observer m_observer;
    std::atomic<qint64> m_serial { 0 };
    std::atomic<qint64> m_faults { 0 };
};

} // namespace testsupport
