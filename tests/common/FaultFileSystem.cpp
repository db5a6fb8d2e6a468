#include "FaultFileSystem.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace testsupport
{

class FaultFileSystem::File : public WritableFile
{
public:
    File(FaultFileSystem &fs, std::unique_ptr<WritableFile> real, QString path)
        : m_fs(fs)
        , m_real(std::move(real))
        , m_path(std::move(path))
    {
    }
    qint64 write(const char *data, qint64 size) override
    {
        const Fault fault = m_fs.begin(Op::write, m_path);
        switch (fault.action) {
        case Fault::shortWrite:
            return m_real->write(data, std::max<qint64>(1, size / 2));
        case Fault::tornWrite:
            if (size > 1)
                m_real->write(data, size / 2);
            raise(fault, m_path);
        case Fault::fail:
            raise(fault, m_path);
        default:
            return m_real->write(data, size);
        }
    }
    void sync() override
    {
        const Fault fault = m_fs.begin(Op::sync, m_path);
        if (fault.action == Fault::fail)
            raise(fault, m_path);
        m_real->sync();
        m_fs.noteSynced(m_path);
    }
    void close() override
    {
        const Fault fault = m_fs.begin(Op::close, m_path);
        m_real->close();
        if (fault.action == Fault::fail)
            raise(fault, m_path);
    }

private:
    FaultFileSystem &m_fs;
    std::unique_ptr<WritableFile> m_real;
    QString m_path;
};

void FaultFileSystem::setRule(Rule rule)
{
    std::lock_guard lock(m_lock);
    m_rule = std::move(rule);
}

void FaultFileSystem::setObserver(Observer observer)
{
    std::lock_guard lock(m_lock);
    m_observer = std::move(observer);
}

const char *FaultFileSystem::opName(Op op)
{
    static const char *names[] = { "kind", "read", "list", "makeFolders", "create", "write", "sync", "close",
        "rename", "remove", "removeTree", "syncFolder", "setPrivate" };
    return names[int(op)];
}

FaultFileSystem::Fault FaultFileSystem::begin(Op op, const QString &path, const QString &target)
{
    const Call call { op, path, target, m_serial++ };
    Rule rule;
    Observer observer;
    {
        std::lock_guard lock(m_lock);
        rule = m_rule;
        observer = m_observer;
    }
    if (observer)
        observer(call);
    Fault fault = rule ? rule(call) : Fault::none();
    if (fault.action != Fault::pass)
        ++m_faults;
    return fault;
}

void FaultFileSystem::raise(const Fault &fault, const QString &path)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(fault.error));
    throw QmFileError(fault.error == EEXIST ? QmFileError::exists : QmFileError::io,
        QStringLiteral("injected: %1: %2").arg(path, reason));
}

QmFileSystem::Kind FaultFileSystem::kind(const QString &path)
{
    const Fault fault = begin(Op::kind, path);
    if (fault.action == Fault::fail)
        return Kind::none; // gone, as far as this caller can tell
    return m_real->kind(path);
}

QByteArray FaultFileSystem::readFile(const QString &path, bool mapped)
{
    const Fault fault = begin(Op::read, path);
    switch (fault.action) {
    case Fault::fail:
        raise(fault, path);
    case Fault::truncate:
        // The reader meets the file while another program is still writing or replacing it: it
        // gets what is there at that moment, the file itself ends up complete.
        {
            const QByteArray whole = m_real->readFile(path, mapped);
            return whole.left(whole.size() / 2);
        }
    case Fault::replace:
        return fault.bytes;
    default:
        return m_real->readFile(path, mapped);
    }
}

QStringList FaultFileSystem::list(const QString &folder, bool folders)
{
    const Fault fault = begin(Op::list, folder);
    if (fault.action == Fault::fail)
        raise(fault, folder);
    return m_real->list(folder, folders);
}

QStringList FaultFileSystem::makeFolders(const QString &path)
{
    const Fault fault = begin(Op::makeFolders, path);
    if (fault.action == Fault::fail)
        raise(fault, path);
    const QStringList made = m_real->makeFolders(path);
    std::lock_guard lock(m_durableLock);
    for (const QString &folder : made)
        m_unflushedEntries.insert(folder);
    return made;
}

std::unique_ptr<QmFileSystem::WritableFile> FaultFileSystem::createNew(const QString &path)
{
    const Fault fault = begin(Op::create, path);
    if (fault.action == Fault::fail)
        raise(fault, path);
    auto file = std::make_unique<File>(*this, m_real->createNew(path), path);
    std::lock_guard lock(m_durableLock);
    m_unflushedData.insert(path);
    m_unflushedEntries.insert(path);
    return file;
}

void FaultFileSystem::rename(const QString &from, const QString &to, bool replace)
{
    const Fault fault = begin(Op::rename, from, to);
    if (fault.action == Fault::fail)
        raise(fault, to);
    std::optional<QByteArray> replaced;
    if (replace && m_real->kind(to) == Kind::file) {
        try {
            replaced = m_real->readFile(to);
        } catch (const QmFileError &) {
        }
    }
    m_real->rename(from, to, replace);
    std::lock_guard lock(m_durableLock);
    if (m_unflushedData.remove(from))
        m_unflushedData.insert(to);
    const bool fromIsNew = m_unflushedEntries.remove(from);
    if (auto earlier = m_pendingRenames.find(to); earlier != m_pendingRenames.end() && !replaced)
        replaced = earlier->replaced;
    if (fromIsNew && !replaced)
        m_unflushedEntries.insert(to); // a new file under its final name
    else
        m_pendingRenames.insert(to, { from, fromIsNew, replaced });
}

void FaultFileSystem::remove(const QString &path)
{
    const Fault fault = begin(Op::remove, path);
    if (fault.action == Fault::fail)
        raise(fault, path);
    m_real->remove(path);
}

void FaultFileSystem::removeTree(const QString &path)
{
    const Fault fault = begin(Op::removeTree, path);
    if (fault.action == Fault::fail)
        raise(fault, path);
    m_real->removeTree(path);
}

void FaultFileSystem::setPrivate(const QString &path)
{
    const Fault fault = begin(Op::setPrivate, path);
    if (fault.action == Fault::fail)
        raise(fault, path);
    m_real->setPrivate(path);
}

void FaultFileSystem::syncFolder(const QString &path)
{
    const Fault fault = begin(Op::syncFolder, path);
    if (fault.action == Fault::fail)
        raise(fault, path);
    m_real->syncFolder(path);
    const QString folder = QDir::cleanPath(path);
    const auto inFolder = [&](const QString &p) { return QFileInfo(p).absolutePath() == folder; };
    std::lock_guard lock(m_durableLock);
    m_unflushedEntries.removeIf(inFolder);
    for (auto it = m_pendingRenames.begin(); it != m_pendingRenames.end();)
        it = inFolder(it.key()) ? m_pendingRenames.erase(it) : std::next(it);
}

void FaultFileSystem::noteSynced(const QString &path)
{
    std::lock_guard lock(m_durableLock);
    m_unflushedData.remove(path);
}

QMap<QString, QByteArray> FaultFileSystem::afterPowerLoss(
    const QString &root, QMap<QString, QByteArray> files) const
{
    const QString base = QDir::cleanPath(root) + QLatin1Char('/');
    const auto relative = [&](const QString &p) {
        return p.startsWith(base) ? std::optional(p.mid(base.size())) : std::nullopt;
    };
    std::lock_guard lock(m_durableLock);
    for (const QString &p : m_unflushedData)
        if (const auto r = relative(p); r && files.contains(*r))
            files[*r].clear();
    for (auto it = m_pendingRenames.begin(); it != m_pendingRenames.end(); ++it) {
        const auto to = relative(it.key()), from = relative(it->from);
        if (!to || !from || !files.contains(*to))
            continue;
        if (!it->fromWasNew)
            files.insert(*from, files.value(*to));
        if (it->replaced)
            files.insert(*to, *it->replaced);
        else
            files.remove(*to);
    }
    for (const QString &p : m_unflushedEntries) {
        const auto r = relative(p);
        if (!r)
            continue;
        files.remove(*r); // a file, or a folder with everything below it
        for (auto it = files.begin(); it != files.end();)
            it = it.key().startsWith(*r + QLatin1Char('/')) ? files.erase(it) : std::next(it);
    }
    return files;
}

} // namespace testsupport
