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
#include <memory>
#include <thread>
#include <vector>
#include <unistd.h>

// Internal to the writers of whole libraries.
// The file system of a run's destination: each file and folder is flushed once at the end of the
// run (one syncfs of the destination's file system) instead of one by one, which would make a copy
// of thousands of files wait on the disk for each. A copy is durable when the writer answers ok.
class QmDeferredFlush : public QmFileSystem
{
public:
    explicit QmDeferredFlush(std::shared_ptr<QmFileSystem> inner) : m_inner(std::move(inner)) {}
    Kind kind(const QString &path) override { return m_inner->kind(path); }
    QByteArray readFile(const QString &path, bool mapped) override { return m_inner->readFile(path, mapped); }
    QStringList list(const QString &folder, bool folders) override { return m_inner->list(folder, folders); }
    QStringList makeFolders(const QString &path) override { return m_inner->makeFolders(path); }
    std::unique_ptr<WritableFile> createNew(const QString &path) override
    {
        return std::make_unique<File>(m_inner->createNew(path));
    }
    void rename(const QString &from, const QString &to, bool replace) override { m_inner->rename(from, to, replace); }
    void remove(const QString &path) override { m_inner->remove(path); }
    void removeTree(const QString &path) override { m_inner->removeTree(path); }
    void setPrivate(const QString &path) override { m_inner->setPrivate(path); }
    void syncFolder(const QString &) override {}

    // Flushes everything written below root; throws QmFileError(io).
    void flush(const QString &root)
    {
        if (m_inner != QmFileSystem::local()) {
            // A layer in between (tests) sees the flushes it would have seen, once.
            m_inner->syncFolder(root);
            return;
        }
        const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            throw QmFileError(QmFileError::io, QStringLiteral("Cannot flush %1: %2").arg(root, QString::fromLocal8Bit(strerror(error))));
        }
        ::close(fd);
    }

private:
    class File : public WritableFile
    {
    public:
        explicit File(std::unique_ptr<WritableFile> inner) : m_file(std::move(inner)) {}
        qint64 write(const char *data, qint64 size) override { return m_file->write(data, size); }
        void sync() override {}
        void close() override { m_file->close(); }

    private:
        std::unique_ptr<WritableFile> m_file;
    };
    std::shared_ptr<QmFileSystem> m_inner;
};

// The text of a writer's failure: our own errors' message, else what the exception says.
inline QString qmDescribeWriterError(const std::exception &e)
{
    if (const auto *error = dynamic_cast<const QmError *>(&e))
        return error->message();
    return QString::fromUtf8(e.what());
}

// Writes a numbered file of a library being made (sealed when it has a key): created exclusively
// in place, without a temporary name, since nothing reads the folder before the run has ended (and
// flushed). `folders` remembers the folders already made. Answers the bytes as stored.
inline QByteArray qmWriteFreshFile(QmStorage &storage, const QmStoragePath &path, const QByteArray &content,
                                   QSet<QString> &folders)
{
    QmFileSystem &fs = *storage.fileSystem();
    const QByteArray stored = storage.seal(content);
    const QString file = storage.filePath(path);
    const QString folder = QFileInfo(file).path();
    if (!folders.contains(folder)) {
        fs.makeFolders(folder);
        folders.insert(folder);
    }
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
