/*
 * Logs running imports to a file, one JSON record a line, so that a later start can find those cut
 * off. add() notes items under this run's id, setDocument() and done() append to their story, and
 * takeInterrupted() replays the lines, returns what earlier runs left and rewrites the file with
 * this run's open items. Files from scratch folders and bare data are kept in a folder beside the
 * journal until their item ends. One lock covers the open ids, kept paths and journal writes; bare
 * data is written on a single writer thread that checks them again.
 */
#include "import/ZEImportJournal.h"

#include "foundation/QmFiles.h"
#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QVariantMap>

#include <unistd.h>

#include <algorithm>
#include <tuple>

namespace
{
// Optional fields are left out when empty, and takeInterrupted() reads a missing key as empty or
// unset, so both must change together. The data bytes are not part of the line.
QVariantMap entryRecord(const ZEImportJournal::Entry &e, const QString &run)
{
    QVariantMap m { { QStringLiteral("add"), e.id }, { QStringLiteral("run"), run },
        { QStringLiteral("url"), e.url.toString() }, { QStringLiteral("attempt"), qint64(e.attempt) } };
    if (e.objectUID)
        m.insert(QStringLiteral("objectUID"), *e.objectUID);
    if (!e.sourceURLString.isEmpty())
        m.insert(QStringLiteral("source"), e.sourceURLString);
    if (!e.suggestedTitle.isEmpty())
        m.insert(QStringLiteral("title"), e.suggestedTitle);
    if (e.watched)
        m.insert(QStringLiteral("watched"), true);
    if (!e.kept.isEmpty())
        m.insert(QStringLiteral("kept"), e.kept);
    if (!e.type.isEmpty())
        m.insert(QStringLiteral("type"), e.type);
    if (e.via)
        m.insert(QStringLiteral("via"), *e.via);
    if (e.notes)
        m.insert(QStringLiteral("notes"), *e.notes);
    return m;
}

// The journal is read line by line, so a record must not span two. Line breaks within JSON strings
// are escaped, so the replacement touches layout alone.
QByteArray line(const QVariantMap &record)
{
    QByteArray text = qmJSONString(record);
    text.replace('\n', ' ');
    return text + '\n';
}
} // namespace

// The run id is new for each journal object; it later tells this run's lines from those of earlier
// ones.
ZEImportJournal::ZEImportJournal(QString path)
    : m_path(std::move(path))
    , m_run(qmUUID())
{
    m_writer.setMaxThreadCount(1); // one write after the other, in the order queued
}

// Not to be called with m_lock held: the writer needs that lock to finish, and both would wait
// forever.
void ZEImportJournal::waitForKeptData()
{
    m_writer.waitForDone();
}

// Callers hold m_lock, which keeps lines whole and in order. The file is opened and closed each
// time; a failure is logged and the import goes on without its note.
void ZEImportJournal::append(const QByteArray &text)
{
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(text) != text.size())
        qmLog().warning(
            QStringLiteral("#import cannot note an import in %1: %2").arg(m_path, file.errorString()));
}

void ZEImportJournal::setScratchFolders(const QStringList &folders)
{
    std::lock_guard lock(m_lock);
    m_scratch = folders;
}

// "/x/imports.jsonl" gives "/x/imports.files/": the suffix of six characters is cut off first. A
// path without it just gets the ending added.
QString ZEImportJournal::keptFolder() const
{
    QString base = m_path;
    if (base.endsWith(QStringLiteral(".jsonl")))
        base.chop(6);
    return base + QStringLiteral(".files/");
}

// A second name (a copy across file systems) of a file in a scratch folder; empty for any other
// file, which stays where the user has it.
QString ZEImportJournal::keepFile(const QString &id, const QUrl &url) const
{
    if (!url.isLocalFile())
        return {};
    const QFileInfo info(url.toLocalFile());
    // A symbolic link is not kept, even in a scratch folder, nor is a folder or a missing file.
    if (info.isSymLink() || !info.isFile())
        return {};
    const QString canonical = info.canonicalFilePath();
    // The path is given back under keptFolder() as spelled, not in canonical form, because
    // isKeptPath() compares text. With the root at "/real/j.files" and the journal reached through
    // "/link", "/real/j.files/ab/x.pdf" becomes "/link/j.files/ab/x.pdf".
    if (const QString root = QFileInfo(QDir::cleanPath(keptFolder())).canonicalFilePath();
        !root.isEmpty() && canonical.startsWith(root + QLatin1Char('/')))
        return QDir::cleanPath(keptFolder()) + canonical.mid(root.size()); // queued again from where an earlier run kept it
    // Canonical at each use: a folder made after the journal (or made again) counts too.
    if (std::none_of(m_scratch.cbegin(), m_scratch.cend(), [&](const QString &folder) {
            // A missing folder has an empty canonical path; without the test the prefix would be
            // "/" and match every file. The added slash keeps "/tmp/a" from matching "/tmp/ab/x".
            const QString c = QFileInfo(folder).canonicalFilePath();
            return !c.isEmpty() && canonical.startsWith(c + QLatin1Char('/'));
        }))
        return {};
    // A folder for each id, so equal file names do not collide and the original name is kept.
    const QString folder = keptFolder() + id;
    const QString kept = folder + QLatin1Char('/') + info.fileName();
    if (!QDir().mkpath(folder)) {
        qmLog().warning(QStringLiteral("#import cannot keep %1: no folder %2").arg(canonical, folder));
        return {};
    }
    // Owner access only, since a copy of the user's document lies in it.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A hard link takes no extra space and outlives the removal of the scratch name. It cannot
    // cross file systems, so a copy is tried next.
    if (::link(QFile::encodeName(canonical).constData(), QFile::encodeName(kept).constData()) != 0
        && !QFile::copy(canonical, kept)) {
        qmLog().warning(QStringLiteral("#import cannot keep %1 for a later start").arg(canonical));
        QDir(folder).removeRecursively();
        return {};
    }
    return kept;
}

// Compares cleaned text without asking the disk: ".." cannot lead out of the folder, and the
// folder itself does not count as kept.
bool ZEImportJournal::isKeptPath(const QString &path) const
{
    return !path.isEmpty()
        && QDir::cleanPath(path).startsWith(QDir::cleanPath(keptFolder()) + QLatin1Char('/'));
}

// On the writer: the bytes go to disk once, outside the lock; an item that ended meanwhile keeps
// nothing.
void ZEImportJournal::writeKeptData(const QString &id, const QString &path, const QByteArray &data)
{
    {
        // An item that ended while its write was queued needs no write at all. The lock is
        // released before the slow part.
        std::lock_guard lock(m_lock);
        if (!m_open.contains(id))
            return removeKeptFile(path);
    }
    QString failure;
    // The error is held back until the lock is taken again, as the clean-up changes m_kept; it
    // must not leave the pool thread either.
    try {
        qmWriteFileAtomic(path, data);
    } catch (const QmError &e) {
        failure = e.message();
    }
    std::lock_guard lock(m_lock);
    // The item may have ended during the write, when done() found no file to remove yet; the file
    // that has appeared since is removed here.
    if (!m_open.contains(id) || m_kept.value(id) != path) {
        removeKeptFile(path);
        QDir(QFileInfo(path).absolutePath()).removeRecursively(); // a temporary file of the write
        return;
    }
    if (!failure.isEmpty()) {
        qmLog().warning(
            QStringLiteral("#import cannot keep the data of an import for a later start: %1").arg(failure));
        // The journal line still names the file, but takeInterrupted() clears the name of a kept
        // file that does not exist.
        m_kept.remove(id);
        QDir(QFileInfo(path).absolutePath()).removeRecursively();
    }
}

// The names are the direct entries of the kept folder. Whatever no open item uses, hidden entries
// included, is deleted, so the set must be complete before the call.
void ZEImportJournal::removeUnnamedKeptData(const QSet<QString> &named) const
{
    QDir folder(keptFolder());
    if (!folder.exists())
        return;
    for (const QFileInfo &item :
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (named.contains(item.fileName()))
            continue;
        // A link to a folder is removed as a link; its target is left alone.
        if (item.isDir() && !item.isSymLink())
            QDir(item.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(item.absoluteFilePath());
    }
}

// rmdir() removes just an empty folder, so one that still holds something stays.
void ZEImportJournal::removeKeptFile(const QString &path)
{
    if (path.isEmpty())
        return;
    QFile::remove(path);
    QDir().rmdir(QFileInfo(path).absolutePath());
}

// Returns the new ids in the order of the entries. An entry with an address relies on keepFile();
// one without takes over a file kept earlier, or has its bytes written by the writer.
QStringList ZEImportJournal::add(const QList<Entry> &entries)
{
    QStringList ids;
    QByteArray text;
    std::lock_guard lock(m_lock);
    QList<std::tuple<QString, QString, QByteArray>> writes;
    // Taken by value, as the id and kept path are set on the copy.
    for (Entry e : entries) {
        e.id = qmUUID();
        if (!e.url.isEmpty()) {
            e.kept = keepFile(e.id, e.url);
        } else if (!isKeptPath(e.kept) || !QFileInfo(e.kept).isFile()) {
            e.kept.clear();
            // Named before the bytes are there: a start after a kill meanwhile finds no file and
            // tells the import as cut off.
            if (const QString folder = keptFolder() + e.id; !e.data.isEmpty() && QDir().mkpath(folder)) {
                QFile::setPermissions(
                    folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                e.kept = folder + QStringLiteral("/data");
                writes.append({ e.id, e.kept, e.data });
            }
        }
        ids.append(e.id);
        // Registered under the lock before the write is started, since writeKeptData() discards
        // data of an id that is not open.
        m_open.insert(e.id);
        if (!e.kept.isEmpty())
            m_kept.insert(e.id, e.kept);
        text += line(entryRecord(e, m_run));
    }
    // One append for the whole batch, made before any write of data begins.
    if (!text.isEmpty())
        append(text);
    // The array shares the import's bytes: nothing is copied in memory.
    for (const auto &[id, path, data] : std::as_const(writes))
        m_writer.start([this, id = id, path = path, data = data] { writeKeptData(id, path, data); });
    return ids;
}

// Notes which document an item became. Ended or unknown ids write nothing, and the last note for
// an id wins when the journal is read.
void ZEImportJournal::setDocument(const QString &id, const QString &documentUID)
{
    std::lock_guard lock(m_lock);
    if (m_open.contains(id))
        append(line({ { QStringLiteral("doc"), id }, { QStringLiteral("uid"), documentUID } }));
}

// The "imported" mark matters to a later run: takeInterrupted() then returns the item flagged as
// ended instead of dropping it.
void ZEImportJournal::done(const QString &id, bool imported)
{
    std::lock_guard lock(m_lock);
    // A second call, or one after doneAll(), stops here, so an item gets one closing line.
    if (!m_open.remove(id))
        return;
    // take() gives an empty path for an item that kept nothing, which removeKeptFile() ignores.
    removeKeptFile(m_kept.take(id));
    QVariantMap record { { QStringLiteral("done"), id } };
    if (imported)
        record.insert(QStringLiteral("imported"), true);
    append(line(record));
}

// Ends every open item without the "imported" mark, so a later start does not bring them back.
void ZEImportJournal::doneAll()
{
    std::lock_guard lock(m_lock);
    QByteArray text;
    for (const QString &id : std::as_const(m_open))
        text += line({ { QStringLiteral("done"), id } });
    // Also tells writes still queued or running to discard their data.
    m_open.clear();
    for (const QString &kept : std::as_const(m_kept))
        removeKeptFile(kept);
    m_kept.clear();
    if (!text.isEmpty())
        append(text);
}

// Replays the journal in two passes: the lines first, then the items left open. If run 1 added A
// and B and closed A without the mark, run 2 gets B; with the mark it gets both, A flagged as
// ended. Without a readable journal it returns nothing and cleans up nothing.
QList<ZEImportJournal::Entry> ZEImportJournal::takeInterrupted()
{
    std::lock_guard lock(m_lock);
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QMap<QString, std::pair<QString, Entry>> open; // id -> run, entry
    // The map sorts by id, so the order of adding is kept separately.
    QStringList order;
    while (!file.atEnd()) {
        const QVariantMap r = qmJSONParse(file.readLine()).toMap();
        if (const QString id = r.value(QStringLiteral("add")).toString(); !id.isEmpty()) {
            Entry e;
            e.id = id;
            e.url = QUrl(r.value(QStringLiteral("url")).toString());
            // Tested by type so that a missing key leaves the field unset rather than set to an
            // empty string.
            if (const QVariant uid = r.value(QStringLiteral("objectUID"));
                uid.metaType() == QMetaType::fromType<QString>())
                e.objectUID = uid.toString();
            e.sourceURLString = r.value(QStringLiteral("source")).toString();
            e.suggestedTitle = r.value(QStringLiteral("title")).toString();
            e.attempt = int(r.value(QStringLiteral("attempt")).toLongLong());
            e.watched = r.value(QStringLiteral("watched")).toBool();
            e.kept = r.value(QStringLiteral("kept")).toString();
            e.type = r.value(QStringLiteral("type")).toString();
            for (const auto &[key, field] : { std::pair { "via", &e.via }, std::pair { "notes", &e.notes } })
                if (const QVariant v = r.value(QLatin1String(key));
                    v.metaType() == QMetaType::fromType<QString>())
                    *field = v.toString();
            open.insert(id, { r.value(QStringLiteral("run")).toString(), e });
            order.append(id);
        } else if (const QString doc = r.value(QStringLiteral("doc")).toString(); open.contains(doc)) {
            open[doc].second.documentUID = r.value(QStringLiteral("uid")).toString();
        } else if (const QString ended = r.value(QStringLiteral("done")).toString(); open.contains(ended)) {
            // An item closed by this run is finished. One that an earlier run closed as imported
            // stays, as that run may have stopped before anything else was done with it.
            if (open[ended].first == m_run || !r.value(QStringLiteral("imported")).toBool())
                open.remove(ended);
            else
                open[ended].second.ended = true;
        }
    }
    file.close();
    QList<Entry> earlier;
    QByteArray kept;
    QSet<QString> named; // the names in the kept folder that open items still use
    // "<kept folder>/ID/data" gives "ID"; the 1 skips the slash. The name can be an older id than
    // the item's own, since add() takes over files kept earlier.
    const auto nameOf = [&](const QString &path) {
        const QString rest = QDir::cleanPath(path).mid(QDir::cleanPath(keptFolder()).size() + 1);
        return rest.section(QLatin1Char('/'), 0, 0);
    };
    // Covers this run's open items, including those whose data is still waiting to be written.
    for (const QString &path : std::as_const(m_kept))
        named.insert(nameOf(path));
    for (const QString &id : std::as_const(order)) {
        const auto it = open.constFind(id);
        if (it == open.cend())
            continue;
        // Items of this run go back into the journal with their document note and are not
        // returned.
        if (it->first == m_run) {
            kept += line(entryRecord(it->second, m_run));
            if (!it->second.documentUID.isEmpty())
                kept += line(
                    { { QStringLiteral("doc"), id }, { QStringLiteral("uid"), it->second.documentUID } });
        } else {
            Entry e = it->second;
            // Only a file of the kept folder stands in for the handed-over one, which the
            // scratch folders' clean-up may have removed already.
            if (!isKeptPath(e.kept) || !QFileInfo(e.kept).isFile())
                e.kept.clear();
            else if (!e.url.isEmpty())
                e.url = QUrl::fromLocalFile(e.kept);
            // A data item (no url) is imported from its kept file's bytes.
            if (!e.kept.isEmpty())
                named.insert(nameOf(e.kept));
            earlier.append(e);
        }
    }
    // Placed after the loop, when the names of both this run's and the returned items are known.
    removeUnnamedKeptData(named);
    try {
        // Lines of earlier runs are gone after this, so a returned item is remembered further only
        // if it is passed to add() again.
        if (kept.isEmpty())
            QFile::remove(m_path);
        else
            qmWriteFileAtomic(m_path, kept);
    } catch (const QmError &e) {
        qmLog().warning(QStringLiteral("#import cannot rewrite %1: %2").arg(m_path, e.message()));
    }
    return earlier;
}
