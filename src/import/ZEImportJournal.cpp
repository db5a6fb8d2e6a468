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

namespace
{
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
    return m;
}

QByteArray line(const QVariantMap &record)
{
    QByteArray text = qmJSONString(record);
    text.replace('\n', ' ');
    return text + '\n';
}
} // namespace

ZEImportJournal::ZEImportJournal(QString path)
    : m_path(std::move(path))
    , m_run(qmUUID())
{
}

void ZEImportJournal::append(const QByteArray &text)
{
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(text) != text.size())
        qmLog().warning(
            QStringLiteral("#import cannot note an import in %1: %2").arg(m_path, file.errorString()));
}

QStringList ZEImportJournal::add(const QList<Entry> &entries)
{
    QStringList ids;
    QByteArray text;
    for (Entry e : entries) {
        e.id = qmUUID();
        ids.append(e.id);
        text += line(entryRecord(e, m_run));
    }
    std::lock_guard lock(m_lock);
    for (const QString &id : std::as_const(ids))
        m_open.insert(id);
    if (!text.isEmpty())
        append(text);
    return ids;
}

void ZEImportJournal::setDocument(const QString &id, const QString &documentUID)
{
    std::lock_guard lock(m_lock);
    if (m_open.contains(id))
        append(line({ { QStringLiteral("doc"), id }, { QStringLiteral("uid"), documentUID } }));
}

void ZEImportJournal::done(const QString &id, bool imported)
{
    std::lock_guard lock(m_lock);
    if (!m_open.remove(id))
        return;
    QVariantMap record { { QStringLiteral("done"), id } };
    if (imported)
        record.insert(QStringLiteral("imported"), true);
    append(line(record));
}

void ZEImportJournal::doneAll()
{
    std::lock_guard lock(m_lock);
    QByteArray text;
    for (const QString &id : std::as_const(m_open))
        text += line({ { QStringLiteral("done"), id } });
    m_open.clear();
    if (!text.isEmpty())
        append(text);
}

QList<ZEImportJournal::Entry> ZEImportJournal::takeInterrupted()
{
    std::lock_guard lock(m_lock);
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QMap<QString, std::pair<QString, Entry>> open; // id -> run, entry
    QStringList order;
    while (!file.atEnd()) {
        const QVariantMap r = qmJSONParse(file.readLine()).toMap();
        if (const QString id = r.value(QStringLiteral("add")).toString(); !id.isEmpty()) {
            Entry e;
            e.id = id;
            e.url = QUrl(r.value(QStringLiteral("url")).toString());
            if (const QVariant uid = r.value(QStringLiteral("objectUID"));
                uid.metaType() == QMetaType::fromType<QString>())
                e.objectUID = uid.toString();
            e.sourceURLString = r.value(QStringLiteral("source")).toString();
            e.suggestedTitle = r.value(QStringLiteral("title")).toString();
            e.attempt = int(r.value(QStringLiteral("attempt")).toLongLong());
            e.watched = r.value(QStringLiteral("watched")).toBool();
            open.insert(id, { r.value(QStringLiteral("run")).toString(), e });
            order.append(id);
        } else if (const QString doc = r.value(QStringLiteral("doc")).toString(); open.contains(doc)) {
            open[doc].second.documentUID = r.value(QStringLiteral("uid")).toString();
        } else if (const QString ended = r.value(QStringLiteral("done")).toString(); open.contains(ended)) {
            if (open[ended].first == m_run || !r.value(QStringLiteral("imported")).toBool())
                open.remove(ended);
            else
                open[ended].second.ended = true;
        }
    }
    file.close();
    QList<Entry> earlier;
    QByteArray kept;
    for (const QString &id : std::as_const(order)) {
        const auto it = open.constFind(id);
        if (it == open.cend())
            continue;
        if (it->first == m_run) {
            kept += line(entryRecord(it->second, m_run));
            if (!it->second.documentUID.isEmpty())
                kept += line(
                    { { QStringLiteral("doc"), id }, { QStringLiteral("uid"), it->second.documentUID } });
        } else {
            earlier.append(it->second);
        }
    }
    try {
        if (kept.isEmpty())
            QFile::remove(m_path);
        else
            qmWriteFileAtomic(m_path, kept);
    } catch (const QmError &e) {
        qmLog().warning(QStringLiteral("#import cannot rewrite %1: %2").arg(m_path, e.message()));
    }
    return earlier;
}
