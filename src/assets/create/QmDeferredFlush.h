#pragma once

#include "foundation/QmError.h"
#include "foundation/QmFileSystem.h"
#include "foundation/QmLogger.h"
#include "storage/QmStorage.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <unistd.h>

// Internal to the writers of whole libraries.
// The file system of a run's destination: the files and folders it writes are flushed together at
// the end of the run instead of one by one as they are written, which would make a copy of
// thousands of files wait on the disk for each. On this machine's disk the files' data start on
// the disk as each is closed, and flush() then waits for each file written and each folder whose
// entries changed, many at a time: the disk does those of one run together, and what other
// programs have written meanwhile is not waited for (as a flush of the whole file system would).
// A copy is durable when the writer answers ok.
class QmDeferredFlush : public QmFileSystem
{
public:
    explicit QmDeferredFlush(std::shared_ptr<QmFileSystem> inner) : m_inner(std::move(inner)) {}
    ~QmDeferredFlush() override { finishWriteback(); }
    Kind kind(const QString &path) override { return m_inner->kind(path); }
    QByteArray readFile(const QString &path, bool mapped) override { return m_inner->readFile(path, mapped); }
    QStringList list(const QString &folder, bool folders) override { return m_inner->list(folder, folders); }
    QStringList makeFolders(const QString &path) override
    {
        const QStringList made = m_inner->makeFolders(path);
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const QString &folder : made) {
            m_folders.insert(folder);
            m_folders.insert(parentOf(folder));
        }
        return made;
    }
    std::unique_ptr<WritableFile> createNew(const QString &path) override
    {
        auto file = std::make_unique<File>(m_inner->createNew(path), *this, path);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files.insert(path);
        m_folders.insert(parentOf(path));
        return file;
    }
    void rename(const QString &from, const QString &to, bool replace) override
    {
        m_inner->rename(from, to, replace);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_files.remove(from))
            m_files.insert(to);
        m_folders.insert(parentOf(from));
        m_folders.insert(parentOf(to));
    }
    void remove(const QString &path) override
    {
        m_inner->remove(path);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files.remove(path);
        m_folders.insert(parentOf(path));
    }
    void removeTree(const QString &path) override
    {
        m_inner->removeTree(path);
        const QString below = path + QLatin1Char('/');
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto gone = [&](const QString &p) { return p == path || p.startsWith(below); };
        m_files.removeIf(gone);
        m_folders.removeIf(gone);
        m_folders.insert(parentOf(path));
    }
    void setPrivate(const QString &path) override { m_inner->setPrivate(path); }
    void syncFolder(const QString &) override {}
    // Whether the files go straight to this machine's disk (no layer in between, as in tests).
    bool isLocal() const { return m_inner == QmFileSystem::local(); }

    // Flushes everything written through this file system (root: the top of it); throws
    // QmFileError(io).
    void flush(const QString &root)
    {
        finishWriteback();
        if (m_inner != QmFileSystem::local()) {
            // A layer in between (tests) sees the flushes it would have seen, once.
            m_inner->syncFolder(root);
            return;
        }
        QStringList files, folders;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            files = QStringList(m_files.cbegin(), m_files.cend());
            folders = QStringList(m_folders.cbegin(), m_folders.cend());
            m_files.clear();
            m_folders.clear();
        }
        // The files' data first, then the folders' entries that name them.
        flushAll(files, false);
        flushAll(folders, true);
    }
    // Flushes one folder's entries (the parent of a folder made for the run).
    void flushFolder(const QString &path) { m_inner->syncFolder(path); }

private:
    static QString parentOf(const QString &path) { return QFileInfo(path).absolutePath(); }

    // Flushes one path; the reason when it cannot.
    static QString flushOne(const QString &path, bool folder)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
        const int result = fd < 0 ? -1 : (folder ? ::fsync(fd) : ::fdatasync(fd));
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        // Some file systems cannot flush; that is no reason to fail the run.
        if (result == 0 || (fd >= 0 && (error == EINVAL || error == EROFS || error == ENOTSUP)))
            return {};
        return QStringLiteral("Cannot flush %1: %2").arg(path, QString::fromLocal8Bit(strerror(error)));
    }

    // Waits for each path on the disk, many at a time: the disk and the kernel take the waits of
    // several threads together.
    static void flushAll(const QStringList &paths, bool folders)
    {
        constexpr qsizetype kThreads = 64;
        // A file's wait is short once its data are on the way; a folder's is the disk's own.
        const qsizetype perThread = folders ? 1 : 64;
        std::atomic<qsizetype> next{0};
        std::mutex failed;
        QString failure;
        const auto run = [&] {
            for (qsizetype i = next++; i < paths.size(); i = next++) {
                const QString why = flushOne(paths[i], folders);
                if (!why.isEmpty()) {
                    std::lock_guard<std::mutex> lock(failed);
                    if (failure.isEmpty())
                        failure = why;
                }
            }
        };
        const qsizetype threads = std::clamp<qsizetype>(paths.size() / perThread, 1, kThreads);
        std::vector<std::thread> pool;
        pool.reserve(size_t(threads - 1));
        for (qsizetype t = 1; t < threads; ++t)
            pool.emplace_back(run);
        run();
        for (std::thread &thread : pool)
            thread.join();
        if (!failure.isEmpty())
            throw QmFileError(QmFileError::io, failure);
    }

    // A file of the run: once it is closed, threads of the run start the disk on it (while the run
    // goes on, not all at the final flush), so that the writing thread does not wait for the disk.
    class File : public WritableFile
    {
    public:
        File(std::unique_ptr<WritableFile> inner, QmDeferredFlush &owner, QString path)
            : m_file(std::move(inner)), m_owner(owner), m_path(std::move(path)) {}
        qint64 write(const char *data, qint64 size) override { return m_file->write(data, size); }
        void sync() override {}
        void close() override
        {
            if (!m_owner.isLocal()) {
                // A layer in between (tests) sees its calls one after the other.
                m_file->startWriteback();
                m_file->close();
                return;
            }
            m_file->close();
            m_owner.startWritebackSoon(m_path);
        }

    private:
        std::unique_ptr<WritableFile> m_file;
        QmDeferredFlush &m_owner;
        QString m_path;
    };

    static constexpr int kWritebackThreads = 4;

    void startWritebackSoon(const QString &path)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_writebackThreads.empty())
                for (int t = 0; t < kWritebackThreads; ++t)
                    m_writebackThreads.emplace_back([this] { startingWriteback(); });
            m_writeback.push_back(path);
        }
        m_writebackReady.notify_one();
    }

    void startingWriteback()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (true) {
            m_writebackReady.wait(lock, [&] { return !m_writeback.empty() || m_writebackEnd; });
            if (m_writeback.empty())
                return;
            const QString path = std::move(m_writeback.front());
            m_writeback.pop_front();
            lock.unlock();
            // Only a head start: a file that cannot be opened now is waited for (or fails) at the flush.
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                ::close(fd);
            }
            lock.lock();
        }
    }

    // Ends the head starts (those not begun yet are left to the flush).
    void finishWriteback()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writebackEnd = true;
            m_writeback.clear();
            threads.swap(m_writebackThreads);
        }
        m_writebackReady.notify_all();
        for (std::thread &thread : threads)
            thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writebackEnd = false;
    }

    std::shared_ptr<QmFileSystem> m_inner;
    std::mutex m_mutex;
    QSet<QString> m_files;   // written and not flushed yet
    QSet<QString> m_folders; // whose entries changed
    std::deque<QString> m_writeback; // closed files whose head start is to come
    std::condition_variable m_writebackReady;
    std::vector<std::thread> m_writebackThreads;
    bool m_writebackEnd = false;
};

// Whether files written through the storage go straight to this machine's disk, where several may
// be written at a time (a layer in between, in tests, sees one call after the other).
inline bool qmWritesToLocalDisk(const QmStorage &storage)
{
    const std::shared_ptr<QmFileSystem> fs = storage.fileSystem();
    if (const auto *deferred = dynamic_cast<const QmDeferredFlush *>(fs.get()))
        return deferred->isLocal();
    return fs == QmFileSystem::local();
}

// The text of a writer's failure: our own errors' message, else what the exception says.
inline QString qmDescribeWriterError(const std::exception &e)
{
    if (const auto *error = dynamic_cast<const QmError *>(&e))
        return error->message();
    return QString::fromUtf8(e.what());
}

// The folder of a numbered file of a library being made, made once: `folders` remembers the folders
// already made. Answers the file's path.
inline QString qmFreshFilePath(QmStorage &storage, const QmStoragePath &path, QSet<QString> &folders)
{
    const QString file = storage.filePath(path);
    const QString folder = QFileInfo(file).path();
    if (!folders.contains(folder)) {
        storage.fileSystem()->makeFolders(folder);
        folders.insert(folder);
    }
    return file;
}

// Writes a file of a library being made (sealed when the storage has a key) into its existing
// folder: created exclusively in place, without a temporary name, since nothing reads the folder
// before the run has ended (and flushed). Answers the bytes as stored. May run on several threads
// at a time.
inline QByteArray qmWriteFreshFileAt(QmStorage &storage, const QString &file, const QByteArray &content)
{
    QmFileSystem &fs = *storage.fileSystem();
    const QByteArray stored = storage.seal(content);
    std::unique_ptr<QmFileSystem::WritableFile> out = fs.createNew(file);
    try {
        QmFileSystem::writeAll(*out, stored);
        out->close();
    } catch (...) {
        // A run that goes on without this file must not keep half of it.
        out.reset();
        try {
            fs.remove(file);
        } catch (const std::exception &e) {
            qmLog().warning(QStringLiteral("#create Cannot remove the unfinished %1: %2").arg(file, qmDescribeWriterError(e)));
        }
        throw;
    }
    return stored;
}

// A numbered file of a library being made, its folder made when missing.
inline QByteArray qmWriteFreshFile(QmStorage &storage, const QmStoragePath &path, const QByteArray &content,
                                   QSet<QString> &folders)
{
    return qmWriteFreshFileAt(storage, qmFreshFilePath(storage, path, folders), content);
}

// Runs work(0..count-1) on up to a few threads (none asked: on this one). The work catches its own
// exceptions.
template <class Work>
inline void qmRunParallel(qsizetype threads, qsizetype count, const Work &work)
{
    threads = std::min<qsizetype>(threads, 4);
    if (threads <= 1) {
        for (qsizetype i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<qsizetype> next{0};
    const auto run = [&] {
        for (qsizetype i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (qsizetype t = 1; t < threads; ++t)
        pool.emplace_back(run);
    run();
    for (std::thread &thread : pool)
        thread.join();
}

// Copies a series of files into a library being made as the next numbers of `area` and `client`
// (`next` on), in the order of the jobs and without gaps: produce(i) answers job i's bytes, or
// none to leave it out (keeping its own note why); done(i, index, error, fatal) then says, in job
// order on this thread, the number the bytes were written as, or -1 with why not (fatal: not a
// file error, the caller ends its run). stop() is polled on this thread between files and ends the
// copy by throwing.
//
// With parallel set the jobs are done a window at a time on a few threads, each writing its own
// folder's run of numbers, under the number a job gets when none before it is left out; the files
// of a window are then moved down over the numbers of jobs left out (moves inside a folder nobody
// reads yet). Otherwise one job after the other.
template <class Produce, class Done, class Stop>
void qmCopyFreshSeries(QmStorage &storage, const QString &area, const QString &client, qsizetype count, qint64 &next,
                       QSet<QString> &folders, bool parallel, const Produce &produce, const Done &done, const Stop &stop)
{
    constexpr qint64 kPerFolder = 1000; // entries per folder of a distributed path
    struct Outcome {
        bool produced = false;
        bool written = false;
        QString error;
        std::exception_ptr fatal;
    };
    const auto write = [&](Outcome &outcome, const QString &path, const QByteArray &bytes) {
        try {
            qmWriteFreshFileAt(storage, path, bytes);
            outcome.written = true;
        } catch (const QmError &e) {
            outcome.error = e.message();
        } catch (const std::exception &e) {
            outcome.error = qmDescribeWriterError(e);
            outcome.fatal = std::current_exception();
        }
    };
    const auto pathOf = [&](qint64 index) { return storage.filePath(storage.numberedPath(area, client, index)); };
    if (!parallel) {
        for (qsizetype i = 0; i < count; ++i) {
            stop();
            Outcome outcome;
            if (const std::optional<QByteArray> bytes = produce(i)) {
                outcome.produced = true;
                try {
                    write(outcome, qmFreshFilePath(storage, storage.numberedPath(area, client, next), folders), *bytes);
                } catch (const QmError &e) {
                    outcome.error = e.message();
                }
            }
            const qint64 index = outcome.written ? next++ : -1;
            if (outcome.produced)
                done(i, index, outcome.error, outcome.fatal);
            else
                done(i, -1, QString(), std::exception_ptr());
        }
        return;
    }
    constexpr qsizetype kThreads = 4;
    for (qsizetype first = 0; first < count;) {
        stop();
        // A window of up to one folder's worth of numbers for each thread.
        const qsizetype size = std::min<qsizetype>(count - first, kThreads * kPerFolder - next % kPerFolder);
        std::vector<Outcome> outcomes(static_cast<size_t>(size));
        std::vector<QString> paths(static_cast<size_t>(size));
        std::vector<std::pair<qsizetype, qsizetype>> runs; // [from, to) of the window, one folder each
        std::vector<QString> made; // per run: its folder when made for this window
        for (qsizetype k = 0; k < size;) {
            const qsizetype end = std::min<qsizetype>(size, k + kPerFolder - (next + k) % kPerFolder);
            runs.emplace_back(k, end);
            made.emplace_back();
            for (const qint64 index : {next + k, next + end - 1}) {
                const QString folder = QFileInfo(pathOf(index)).path();
                if (!folders.contains(folder)) {
                    storage.fileSystem()->makeFolders(folder);
                    folders.insert(folder);
                    made.back() = folder;
                }
            }
            k = end;
        }
        std::atomic<bool> stopped{false};
        std::exception_ptr stopReason;
        const std::thread::id self = std::this_thread::get_id();
        qmRunParallel(std::min<qsizetype>(kThreads, qsizetype(runs.size())), qsizetype(runs.size()), [&](qsizetype r) {
            for (qsizetype k = runs[size_t(r)].first; k < runs[size_t(r)].second && !stopped; ++k) {
                if (std::this_thread::get_id() == self) {
                    try {
                        stop();
                    } catch (...) {
                        stopReason = std::current_exception();
                        stopped = true;
                        return;
                    }
                }
                Outcome &outcome = outcomes[size_t(k)];
                std::optional<QByteArray> bytes;
                try {
                    bytes = produce(first + k);
                } catch (const std::exception &e) {
                    outcome.produced = true;
                    outcome.error = qmDescribeWriterError(e);
                    outcome.fatal = std::current_exception();
                    continue;
                }
                if (!bytes)
                    continue;
                outcome.produced = true;
                paths[size_t(k)] = pathOf(next + k);
                write(outcome, paths[size_t(k)], *bytes);
            }
        });
        if (stopReason)
            std::rethrow_exception(stopReason);
        // Moved down in order: the number each file moves to is free by then.
        const qint64 base = next;
        for (qsizetype k = 0; k < size; ++k) {
            Outcome &outcome = outcomes[size_t(k)];
            if (!outcome.produced) {
                done(first + k, -1, QString(), std::exception_ptr());
                continue;
            }
            qint64 index = -1;
            if (outcome.written) {
                index = next;
                if (index != base + k) {
                    try {
                        storage.fileSystem()->rename(paths[size_t(k)], pathOf(index), false);
                    } catch (const QmError &e) {
                        outcome.error = e.message();
                        index = -1;
                        try {
                            storage.fileSystem()->remove(paths[size_t(k)]);
                        } catch (const std::exception &e) {
                            qmLog().warning(QStringLiteral("#create Cannot remove %1: %2").arg(paths[size_t(k)], qmDescribeWriterError(e)));
                        }
                    }
                }
                if (index >= 0)
                    ++next;
            }
            done(first + k, index, outcome.error, outcome.fatal);
        }
        // A folder made for this window that kept no file after the moves goes again.
        for (size_t r = 0; r < runs.size(); ++r) {
            if (made[r].isEmpty() || next > base + runs[r].first)
                continue;
            try {
                storage.fileSystem()->removeTree(made[r]);
                folders.remove(made[r]);
            } catch (const std::exception &e) {
                qmLog().warning(QStringLiteral("#create Cannot remove the empty folder %1: %2").arg(made[r], qmDescribeWriterError(e)));
            }
        }
        first += size;
    }
}
