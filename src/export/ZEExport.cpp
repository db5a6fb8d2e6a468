#include "export/ZEExport.h"
#include "foundation/QmDates.h"

#include "assets/DocumentAssets.h"
#include "assets/PromisedFileNames.h"
#include "assets/QmAssetLoader.h"
#include "exchange/DocumentJSON.h"
#include "exchange/DocumentJSONWriter.h"
#include "export/ColumnConfig.h"
#include "export/ExportTexts.h"
#include "export/ZEExportDATEV.h"
#include "foundation/Decimal.h"
#include "foundation/QmFiles.h"
#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "foundation/VelKit.h"
#include "foundation/ZENumberFormat.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"
#include "model/SettingsSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/zip/QmZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <future>
#include <thread>

namespace
{

QString shortDate(const QDateTime &date)
{
    if (!date.isValid())
        return {};
    return QLocale().toString(qmDayOfInstant(date), QLocale::ShortFormat);
}

QString cleanAbsolute(const QString &path)
{
    const QFileInfo info(path);
    // Resolve links in the longest part that exists, so "/home/u/link/lib" meets "/data/lib".
    QString existing = info.absoluteFilePath();
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const QFileInfo e(existing);
        rest = rest.isEmpty() ? e.fileName() : e.fileName() + QLatin1Char('/') + rest;
        const QString parent = e.absolutePath();
        if (parent == existing)
            break;
        existing = parent;
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    return QDir::cleanPath(rest.isEmpty() ? canonical : canonical + QLatin1Char('/') + rest);
}

bool writeAtomic(const QString &path, const QByteArray &data, QString *problem)
{
    try {
        qmWriteFileAtomic(path, data);
        return true;
    } catch (const QmError &e) {
        if (problem)
            *problem = e.message();
        return false;
    }
}

void removeAll(const QString &path)
{
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        qmRemoveFolder(path);
    else
        QFile::remove(path);
}

} // namespace

ZEExport::ZEExport(std::weak_ptr<ZEBelvoraLibrary> library)
    : m_library(std::move(library))
{
    formattedPdfWriter = [this](const QList<DocumentSchema *> &documents, const QString &path, bool duplex) {
        LocalSchema *local = settings();
        const bool placeholder = local && local->boolValue(QStringLiteral("lExportCreatePlaceholderPDF"));
        QString problem;
        if (formattedPDF(documents, duplex, true, placeholder, path, &problem))
            return QString();
        return problem.isEmpty() ? QStringLiteral("the formatted PDF could not be written") : problem;
    };
    joinedPdfWriter = [](const QList<QByteArray> &items, const QString &path, bool duplex) {
        return writeJoinedPDF(path, items, duplex);
    };
    datevWriter = [](const QList<DocumentSchema *> &documents, const QString &path) {
        return ZEExportDATEV::exportDATEVForPositions(documents, path).problem;
    };
    xlsxWriter = [this](const QList<DocumentSchema *> &documents, const QString &path) {
        LocalSchema *local = settings();
        return exportXLS(documents, path, local && local->boolValue(QStringLiteral("lExportXLSGrouped")));
    };
    xlsxUidsWriter = [this](const QStringList &uids, const QString &path) {
        LocalSchema *local = settings();
        return exportXLSOfUids(uids, path, local && local->boolValue(QStringLiteral("lExportXLSGrouped")));
    };
}

ZEExport *ZEExport::of(const ZEBelvoraLibrary &library)
{
    return dynamic_cast<ZEExport *>(library.exporter());
}

LocalSchema *ZEExport::settings() const
{
    const auto library = m_library.lock();
    if (!library || !library->moc())
        return nullptr;
    return LocalSchema::qmSingleton(library->moc());
}

QVariantList ZEExport::exportColumns() const
{
    if (LocalSchema *local = settings()) {
        const QVariant stored = local->qmExportColumns();
        if (stored.typeId() == QMetaType::QVariantList) {
            const QVariantList list = stored.toList();
            const bool allMaps = std::all_of(list.begin(), list.end(),
                [](const QVariant &v) { return v.typeId() == QMetaType::QVariantMap; });
            if (!list.isEmpty() && allMaps)
                return list;
        }
    }
    const auto library = m_library.lock();
    QVariantList result;
    for (const ColumnConfig &c : ColumnsConfigViewModel::defaultTable(library.get()))
        result.append(c.dictionaryValue());
    return result;
}

QStringList ZEExport::exportHeaderTitles() const
{
    QStringList titles;
    for (const QVariant &entry : exportColumns()) {
        const QVariantMap column = entry.toMap();
        if (qmColumnFlag(column, QStringLiteral("hidden")))
            continue;
        const QVariant title = column.value(QStringLiteral("title"));
        if (title.typeId() == QMetaType::QString)
            titles.append(title.toString());
    }
    return titles;
}

std::optional<ZEExport::RowModel> ZEExport::rowModel() const
{
    LocalSchema *local = settings();
    if (!local)
        return std::nullopt;
    const QVariantList columns = exportColumns();
    if (columns.isEmpty())
        return std::nullopt;
    RowModel model;
    model.sign = local->boolValue(QStringLiteral("lExportSign"));
    for (const QVariant &entry : columns) {
        const QVariantMap column = entry.toMap();
        if (qmColumnFlag(column, QStringLiteral("hidden")))
            continue;
        const QVariant id = column.value(QStringLiteral("id"));
        if (id.typeId() == QMetaType::QString) {
            model.ids.append(id.toString());
            model.keys.append(ColumnsConfigExportHelper::keyOf(model.ids.last()));
        }
    }
    return model;
}

void ZEExport::rowCells(RowModel &model, const DocumentSchema &document, QList<ColumnCell> &cells) const
{
    if (!model.ratesRead) {
        model.rates = ColumnsConfigExportHelper::ratesOf(document);
        model.ratesRead = true;
    }
    cells.resize(model.ids.size());
    for (qsizetype i = 0; i < model.ids.size(); ++i) {
        ColumnCell &cell = cells[i];
        model.reader.read(document, model.keys.at(i), model.ids.at(i), model.sign, model.rates, cell);
        if (cell.kind == ColumnCell::Kind::date) {
            const QString text = shortDate(cell.date);
            cell.kind = text.isEmpty() ? ColumnCell::Kind::none : ColumnCell::Kind::text;
            cell.text = text;
        }
    }
}

QVariantList ZEExport::rowValues(RowModel &model, const DocumentSchema &document) const
{
    QList<ColumnCell> cells;
    rowCells(model, document, cells);
    QVariantList row;
    row.reserve(cells.size());
    for (const ColumnCell &cell : cells)
        row.append(cell.variant().value_or(QVariant::fromValue(nullptr)));
    return row;
}

std::optional<QVariantList> ZEExport::exportRowValues(const DocumentSchema &document) const
{
    auto model = rowModel();
    if (!model)
        return std::nullopt;
    return rowValues(*model, document);
}

QList<QVariantList> ZEExport::exportRowValues(const QList<DocumentSchema *> &documents) const
{
    QList<QVariantList> rows;
    auto model = rowModel();
    if (!model)
        return rows;
    rows.reserve(documents.size());
    for (const DocumentSchema *document : documents)
        rows.append(rowValues(*model, *document));
    return rows;
}

QString ZEExport::csvCellText(const QVariant &value)
{
    if (!value.isValid() || value.isNull() || value.typeId() == QMetaType::Nullptr)
        return {};
    if (value.metaType() == QMetaType::fromType<Decimal>()) {
        const Decimal d = value.value<Decimal>();
        return d.isNaN() ? QString() : qmAmountDisplayString(d);
    }
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return shortDate(value.toDateTime());
    case QMetaType::QDate:
        return QLocale().toString(value.toDate(), QLocale::ShortFormat);
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        const QString text = QString::fromUtf8(bytes);
        return text.toUtf8() == bytes ? text : QString();
    }
    case QMetaType::QUrl:
        return value.toUrl().toString();
    default:
        return vel::toString(value);
    }
}

namespace
{
QByteArray csvLine(const QStringList &cells)
{
    QStringList quoted;
    quoted.reserve(cells.size());
    for (QString cell : cells)
        quoted.append(
            QLatin1Char('"') + cell.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"'));
    return (quoted.join(QLatin1Char(';')) + QLatin1Char('\n')).toUtf8();
}
} // namespace

namespace
{
// A file written in parts under a temporary name beside it and put in its place when complete, so
// that a large export never holds the whole file; an existing file keeps its permissions.
class PartsFile
{
public:
    explicit PartsFile(const QString &path)
        : m_file(QFileInfo(path).isSymLink() && QFileInfo(path).exists() ? QFileInfo(path).canonicalFilePath()
                                                                         : path)
    {
        m_ok = m_file.open(QIODevice::WriteOnly);
    }
    void write(QByteArray &part)
    {
        if (m_ok && m_file.write(part) != part.size())
            m_ok = false;
        part.resize(0); // keeps its room for the next part
    }
    bool commit(QString *reason)
    {
        if (m_ok && m_file.commit())
            return true;
        *reason = m_file.errorString();
        m_file.cancelWriting();
        return false;
    }

private:
    QSaveFile m_file;
    bool m_ok = false;
};
constexpr qsizetype kCsvPart = 1 << 20;
constexpr qsizetype kCsvBatch = 2000;
} // namespace

namespace
{
// The line of csvLine() for the cells of csvCellText(), written straight into `out`.
void appendCsvCells(const QList<ColumnCell> &cells, QByteArray &out)
{
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const ColumnCell &cell = cells.at(i);
        QByteArray bytes;
        if (cell.kind == ColumnCell::Kind::text)
            bytes = cell.text.toUtf8();
        else if (cell.kind == ColumnCell::Kind::amount && !cell.amount.isNaN())
            bytes = qmAmountDisplayString(cell.amount).toUtf8();
        if (i > 0)
            out += ';';
        out += '"';
        if (bytes.contains('"'))
            bytes.replace("\"", "\"\"");
        out += bytes;
        out += '"';
    }
    out += '\n';
}
} // namespace

void ZEExport::appendCsvRow(RowModel &model, const DocumentSchema &document, QByteArray &out) const
{
    QList<ColumnCell> cells;
    rowCells(model, document, cells);
    appendCsvCells(cells, out);
}

bool ZEExport::writeCSV(
    const QString &path, const std::function<bool(RowModel &, PartWriter &)> &rows, QString *problem) const
{
    PartsFile file(path);
    QByteArray header("\xEF\xBB\xBF");
    header += csvLine(exportHeaderTitles());
    file.write(header);
    PartWriter write = [&](QByteArray &bytes, bool force) {
        if (force || bytes.size() >= kCsvPart)
            file.write(bytes);
    };
    bool read = true;
    if (auto model = rowModel())
        read = rows(*model, write);
    QString reason;
    if (!read)
        reason = QStringLiteral("the documents could not be read");
    else if (file.commit(&reason))
        return true;
    qmLog().userWarn(QStringLiteral("#export Export: Failed to write CSV file: %1").arg(reason));
    if (problem)
        *problem = reason;
    return false;
}

bool ZEExport::exportCSV(
    const QList<DocumentSchema *> &documents, const QString &path, QString *problem) const
{
    return writeCSV(
        path,
        [&](RowModel &model, PartWriter &write) {
            QByteArray part;
            for (const DocumentSchema *document : documents) {
                appendCsvRow(model, *document, part);
                write(part, false);
            }
            write(part, true);
            return true;
        },
        problem);
}

bool ZEExport::exportCSV(const QStringList &uids, const QString &path, QString *problem) const
{
    const auto library = m_library.lock();
    if (!library || !library->moc()) {
        if (problem)
            *problem = QStringLiteral("no library");
        return false;
    }
    return writeCSV(
        path,
        [&](RowModel &model, PartWriter &write) {
            const bool stored = std::all_of(model.keys.begin(), model.keys.end(),
                [](ColumnsConfigExportHelper::Key key) { return ColumnValueReader::readsStoredValues(key); });
            return stored ? storedCsvRows(model, uids, write) : recordCsvRows(model, uids, write);
        },
        problem);
}

namespace
{
// The documents of the main context with unsaved changes: those changed (as shown) and those
// deleted since the last save.
struct PendingDocuments {
    QHash<QString, const DocumentSchema *> changed;
    QSet<QString> deleted;
    // Contacts, categories and tags changed or deleted since the last save: what a document read
    // in another context names of them is the saved state until they are given to it.
    struct Relation {
        QString entity, uid;
        QVariantHash values;
        bool deleted = false;
    };
    QList<Relation> relations;
    explicit PendingDocuments(const QmManagedObjectContext &main)
    {
        for (QmManagedObject *object : main.insertedObjects())
            if (const auto *document = dynamic_cast<const DocumentSchema *>(object))
                changed.insert(document->uid(), document);
        for (QmManagedObject *object : main.updatedObjects()) {
            if (const auto *document = dynamic_cast<const DocumentSchema *>(object))
                changed.insert(document->uid(), document);
            else if (const auto *record = dynamic_cast<const BaseSchema *>(object))
                relations.append({ object->entityName(), record->uid(), object->changedValues() });
        }
        for (QmManagedObject *object : main.deletedObjects()) {
            if (const auto *document = dynamic_cast<const DocumentSchema *>(object))
                deleted.insert(document->uid());
            else if (const auto *record = dynamic_cast<const BaseSchema *>(object))
                relations.append({ object->entityName(), record->uid(), {}, true });
        }
    }
    // Gives the unsaved relations to a context of its own that is never saved.
    void applyRelations(QmManagedObjectContext &other) const
    {
        for (const Relation &r : relations) {
            QmManagedObject *object = BaseSchema::qmGetRecordIncludingDeleted(&other, r.uid, r.entity);
            if (!object)
                continue;
            if (r.deleted)
                other.deleteObject(object);
            else
                for (auto it = r.values.cbegin(); it != r.values.cend(); ++it)
                    object->setValue(it.key(), it.value());
        }
    }
    // Whether the document is left out: deleted or in the trash as shown.
    bool leftOut(const QString &uid, const DocumentSchema *document) const
    {
        return deleted.contains(uid) || (document && (document->isDeleted() || document->qmIsDeleted()));
    }
};

// The titles of one entity's records by uid as DocumentSchema::qmContactTitle() finds them in the
// main context (not deleted, unsaved changes included; none for no title), looked up a batch at a
// time.
class TitleLookup
{
public:
    TitleLookup(QmManagedObjectContext &main, const QString &entity)
        : m_main(main)
        , m_entity(entity)
    {
        for (const QList<QmManagedObject *> &objects : { main.insertedObjects(), main.updatedObjects() })
            for (QmManagedObject *object : objects)
                if (object->isKindOfEntity(entity))
                    if (const auto *record = dynamic_cast<const BaseSchema *>(object))
                        m_titles.insert(record->uid(),
                            record->isDeleted() || record->qmIsDeleted() ? QString() : record->title());
        for (QmManagedObject *object : main.deletedObjects())
            if (object->isKindOfEntity(entity))
                if (const auto *record = dynamic_cast<const BaseSchema *>(object))
                    m_titles.insert(record->uid(), QString());
        m_pending = int(m_titles.size());
    }
    // Every stored title at once, for a read of the whole library. A column outside the covering
    // index (dateCreated) has the store find the few records through the entity's index instead of
    // walking every document's entry.
    bool lookUpAll()
    {
        const QmFetchRequest request(m_entity, QmKey("deleted_").isNotTrue());
        return m_main.fetchStoredColumns(request,
            { QStringLiteral("uid"), QStringLiteral("title"), QStringLiteral("dateCreated") },
            [&](const QmStoredRow &row) {
                if (!row.isNull(1) && (m_pending == 0 || !m_titles.contains(row.value(0).toString())))
                    m_titles.insert(row.value(0).toString(), row.value(1).toString());
            });
    }
    void want(const QString &uid)
    {
        if (!uid.isNull() && !m_titles.contains(uid))
            m_wanted.insert(uid);
    }
    // Looks the wanted ones up in one query.
    bool lookUp()
    {
        if (m_wanted.isEmpty())
            return true;
        const QStringList uids(m_wanted.begin(), m_wanted.end());
        for (const QString &uid : uids)
            m_titles.insert(uid, QString());
        m_wanted.clear();
        const QmFetchRequest request(m_entity, QmKey("deleted_").isNotTrue() && QmKey("uid").in(uids));
        return m_main.fetchStoredColumns(
            request, { QStringLiteral("uid"), QStringLiteral("title") }, [&](const QmStoredRow &row) {
                if (!row.isNull(1))
                    m_titles.insert(row.value(0).toString(), row.value(1).toString());
            });
    }
    QString title(const QString &uid) const { return uid.isNull() ? QString() : m_titles.value(uid); }

private:
    QmManagedObjectContext &m_main;
    QString m_entity;
    QHash<QString, QString> m_titles;
    QSet<QString> m_wanted;
    int m_pending = 0; // titles of unsaved records, taken before any stored one
};

} // namespace

namespace
{
// Whether a uid equals a stored uid's UTF-8 bytes (uids are ASCII: compared without decoding).
bool sameUid(const QString &uid, QByteArrayView stored)
{
    if (uid.size() != stored.size())
        return false;
    const QChar *u = uid.constData();
    for (qsizetype i = 0; i < stored.size(); ++i)
        if (u[i].unicode() != uchar(stored[i]))
            return false;
    return true;
}

// One stored column as copied out of the store's row while it is read, made into its value (as
// QmStoredRow::value() has it) later, on another thread.
class StoredCell
{
public:
    void read(const QmStoredRow &row, int column, QmAttributeKind kind, QByteArray &texts)
    {
        if (row.isNull(column))
            return;
        switch (kind) {
        case QmAttributeKind::Text: {
            const QByteArrayView bytes = row.utf8(column);
            m_type = Type::text;
            m_offset = texts.size();
            m_size = bytes.size();
            texts.append(bytes);
            return;
        }
        case QmAttributeKind::Date:
            m_type = Type::date;
            m_integer = row.integer(column);
            return;
        case QmAttributeKind::Bool:
            m_type = Type::boolean;
            m_integer = row.integer(column);
            return;
        case QmAttributeKind::Decimal:
            m_decimal = row.decimal(column);
            m_type = m_decimal.isNaN() ? Type::none : Type::decimal;
            return;
        default:
            keep(row.value(column));
        }
    }
    void keep(QVariant &&value)
    {
        m_type = Type::variant;
        m_variant = std::move(value);
    }
    QVariant value(const QByteArray &texts) const
    {
        switch (m_type) {
        case Type::none:
            return {};
        case Type::text:
            return QString::fromUtf8(texts.constData() + m_offset, m_size);
        case Type::date:
            return QDateTime::fromMSecsSinceEpoch(m_integer, Qt::UTC);
        case Type::boolean:
            return m_integer != 0;
        case Type::decimal:
            return QVariant::fromValue(m_decimal);
        case Type::variant:
            return m_variant;
        }
        return {};
    }

private:
    enum class Type : quint8 { none, text, date, boolean, decimal, variant };
    Type m_type = Type::none;
    qint64 m_integer = 0;
    qsizetype m_offset = 0, m_size = 0;
    Decimal m_decimal;
    QVariant m_variant;
};
} // namespace

qsizetype ZEExport::storedDocumentCount() const
{
    const auto library = m_library.lock();
    QmManagedObjectContext *main = library ? library->moc() : nullptr;
    return main ? main->qmCount(DocumentSchema::kEntity, QmKey("deleted_").isNotTrue()) : 0;
}

ZEExport::StoreOrder ZEExport::readStoreOrder(RowModel &model, const QStringList &uids, qsizetype documents,
    const QStringList &alsoRead, bool anyOrder, const StoredRowsReady &ready, const StoredRowsFormat &format, std::vector<qsizetype> *missed) const
{
    // The rows' columns straight from the store, without making records: a library's documents
    // hold their recognised text, and making a hundred thousand of them costs many times what their
    // rows do. Documents with unsaved changes are read where they were changed: the file holds
    // what is shown.
    const auto library = m_library.lock();
    QmManagedObjectContext *main = library ? library->moc() : nullptr;
    const QmEntityDescription *entity
        = main && main->model() ? main->model()->entity(DocumentSchema::kEntity) : nullptr;
    if (!entity)
        return StoreOrder::failed;
    // A large export only (the whole library, as the list first shows it): one pass over the index
    // and one over the rows, instead of looking each document up by its uid.
    QHash<QString, qsizetype> position;
    bool ordered = uids.size() * 4 >= documents;
    if (ordered) {
        position.reserve(uids.size());
        for (qsizetype p = 0; p < uids.size() && ordered; ++p) {
            ordered = !position.contains(uids.at(p));
            position.insert(uids.at(p), p);
        }
    }
    if (!ordered)
        return StoreOrder::notOrdered;
    const QStringList &keys = ColumnValueReader::storedKeys();
    const int width = int(keys.size());
    std::vector<QVariant> defaults(static_cast<size_t>(width));
    for (int k = 0; k < width; ++k) {
        const QmAttributeDescription *attribute = entity->attribute(keys.at(k));
        if (!attribute)
            return StoreOrder::failed;
        // A NULL column reads as the record would read it: a scalar's default.
        if (!attribute->optional)
            defaults[size_t(k)] = attribute->defaultValue;
    }
    // What the list shows is also in an index of its own, read without the rows and their long
    // texts; the rest (notes, tags) is read from the rows only when a column shows it.
    QSet<QString> read(alsoRead.begin(), alsoRead.end());
    for (ColumnsConfigExportHelper::Key key : model.keys)
        for (const QString &attribute : ColumnValueReader::storedKeysRead(key))
            read.insert(attribute);
    const QStringList &covered = main->model()->covered();
    const bool split = covered.contains(QStringLiteral("uid"));
    QStringList indexKeys, rowKeys { QStringLiteral("uid") };
    QList<int> indexColumns, rowColumns;
    read.insert(QStringLiteral("uid"));
    read.insert(QStringLiteral("doctype"));
    for (int k = 0; k < width; ++k) {
        if (!read.contains(keys.at(k)))
            continue;
        if (!split || covered.contains(keys.at(k))) {
            indexKeys.append(keys.at(k));
            indexColumns.append(k);
        } else {
            rowKeys.append(keys.at(k));
            rowColumns.append(k);
        }
    }
    const int contactColumn = int(keys.indexOf(QStringLiteral("contact")));
    const int categoryColumn = int(keys.indexOf(QStringLiteral("category")));
    const PendingDocuments pending(*main);
    TitleLookup contacts(*main, ContactSchema::kEntity), categories(*main, CategorySchema::kEntity);
    // What the rows read of the context besides the store's rows, read before any row is: the rows
    // of a whole library are read while the store is busy with them.
    if (!model.ratesRead) {
        if (SettingsSchema *settings = SettingsSchema::qmSingleton(main))
            model.rates = settings->qmTaxRatesList();
        model.ratesRead = true;
    }
    model.reader.prepareStored(main);

    // The rows' own columns (or only their uids), in the store's order: which of the uids are
    // there, and (unless any order will do) whether they come in the uids' order.
    std::vector<qsizetype> extraAt(size_t(uids.size()), -1);
    std::vector<QVariant> extras;
    std::vector<qsizetype> sequence; // the uids' place of each stored row, -1 for none
    qsizetype last = -1;
    const QmFetchRequest all(DocumentSchema::kEntity, QmKey("deleted_").isNotTrue());
    if (!main->fetchStoredColumns(all, rowKeys, [&](const QmStoredRow &stored) {
            // The uids mostly come in the store's order: the next one is tried before the table.
            const QByteArrayView uid = stored.utf8(0);
            const qsizetype guess = sequence.empty() || sequence.back() < 0 ? last + 1 : sequence.back() + 1;
            const qsizetype p = guess < uids.size() && sameUid(uids.at(guess), uid)
                ? guess
                : position.value(QString::fromUtf8(uid), -1);
            sequence.push_back(p);
            // Unsaved ones are written from their records, wherever the uids name them.
            if (p < 0 || !ordered || pending.changed.contains(uids.at(p)) || pending.deleted.contains(uids.at(p)))
                return;
            ordered = anyOrder || p > last;
            last = p;
            extraAt[size_t(p)] = qsizetype(extras.size());
            for (int c = 1; c < rowKeys.size(); ++c)
                extras.push_back(stored.value(c));
        }))
        return StoreOrder::failed;
    if (!ordered)
        return StoreOrder::notOrdered;
    {
        std::vector<bool> stored(size_t(uids.size()));
        for (size_t p = 0; p < stored.size(); ++p)
            stored[p] = extraAt[p] >= 0;
        QHash<qsizetype, const DocumentSchema *> changed;
        for (auto it = pending.changed.cbegin(); it != pending.changed.cend(); ++it) {
            const qsizetype p = position.value(it.key(), -1);
            if (p >= 0 && !pending.leftOut(it.key(), *it))
                changed.insert(p, *it);
        }
        // Unsaved documents first: their records may look into the store.
        ready(stored, changed);
    }
    if (!contacts.lookUpAll() || !categories.lookUpAll())
        return StoreOrder::failed;
    qsizetype next = 0;
    const int extraCount = int(rowColumns.size());
    const int indexUid = int(indexKeys.indexOf(QStringLiteral("uid")));
    std::vector<QmAttributeKind> indexKinds;
    for (const QString &key : std::as_const(indexKeys))
        indexKinds.push_back(entity->attribute(key)->kind);
    // The rows are made on other threads while the store is read: this thread only copies the
    // stored bytes, the others make the values and what the caller makes of them. Each has a
    // reader of its own.
    struct Chunk {
        qsizetype from = 0; // the uids' place after the row before the chunk
        std::vector<qsizetype> places;
        std::vector<StoredCell> cells; // indexKeys and then the rows' own columns, per row
        QByteArray texts; // the text cells' bytes
    };
    const ColumnValueReader prepared = model.reader;
    const int cellCount = int(indexColumns.size()) + extraCount;
    std::vector<int> cellColumns(indexColumns.begin(), indexColumns.end());
    cellColumns.insert(cellColumns.end(), rowColumns.begin(), rowColumns.end());
    const auto made = [&format, &defaults, &cellColumns, &contacts, &categories, prepared, width, cellCount,
                          contactColumn, categoryColumn, main](const Chunk &chunk) {
        ColumnValueReader reader = prepared;
        ColumnStoredDocument document;
        document.context = main;
        std::vector<QVariant> values = std::vector<QVariant>(size_t(width));
        const std::function<const ColumnStoredDocument &(size_t)> row = [&](size_t r) -> const ColumnStoredDocument & {
            std::copy(defaults.begin(), defaults.end(), values.begin());
            const StoredCell *cells = chunk.cells.data() + r * size_t(cellCount);
            for (int c = 0; c < cellCount; ++c)
                if (QVariant v = cells[c].value(chunk.texts); v.isValid())
                    values[size_t(cellColumns[size_t(c)])] = std::move(v);
            document.values = values.data();
            document.contactTitle = contacts.title(values[size_t(contactColumn)].toString());
            document.categoryTitle = categories.title(values[size_t(categoryColumn)].toString());
            return document;
        };
        return format(StoredRows { chunk.from, chunk.places, reader, row });
    };
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4) - 1;
    std::deque<std::future<std::function<void()>>> making;
    Chunk chunk;
    const auto hand = [&] {
        if (!chunk.places.empty())
            making.push_back(std::async(std::launch::async, made, std::move(chunk)));
        chunk = Chunk();
        chunk.from = next;
        chunk.places.reserve(size_t(kCsvBatch / 2));
        chunk.cells.reserve(size_t(kCsvBatch / 2 * cellCount));
    };
    const auto collect = [&](size_t keep) {
        while (making.size() > keep) {
            making.front().get()();
            making.pop_front();
        }
    };
    hand();
    size_t k = 0;
    const bool fetched = main->fetchStoredColumns(all, indexKeys, [&](const QmStoredRow &stored) {
        // The same rows in the same order as the first pass, unless another device saved in
        // between.
        const QByteArrayView uid = stored.utf8(indexUid);
        qsizetype p = k < sequence.size() ? sequence[k] : -1;
        ++k;
        if (p < 0 || !sameUid(uids.at(p), uid))
            p = position.value(QString::fromUtf8(uid), -1);
        // Unsaved ones are written from their records; one saved by another device between the
        // two passes, or since moved, is left for the caller.
        if (p < 0 || (!anyOrder && p < next) || extraAt[size_t(p)] < 0)
            return;
        const size_t base = chunk.cells.size();
        chunk.cells.resize(base + size_t(cellCount));
        StoredCell *cells = chunk.cells.data() + base;
        for (int c = 0; c < int(indexColumns.size()); ++c)
            cells[c].read(stored, c, indexKinds[size_t(c)], chunk.texts);
        for (int c = 0; c < extraCount; ++c)
            cells[indexColumns.size() + c].keep(std::move(extras[size_t(extraAt[size_t(p)] + c)]));
        extraAt[size_t(p)] = -1; // taken
        chunk.places.push_back(p);
        next = p + 1;
        if (chunk.places.size() == size_t(kCsvBatch / 2)) {
            hand();
            collect(threads);
        }
    });
    if (!fetched) {
        // What is being made reads this frame's values.
        for (auto &rows : making)
            rows.wait();
        return StoreOrder::failed;
    }
    hand();
    collect(0);
    if (missed)
        for (qsizetype p = 0; p < uids.size(); ++p)
            if (extraAt[size_t(p)] >= 0)
                missed->push_back(p);
    return StoreOrder::done;
}

bool ZEExport::storedCsvRows(RowModel &model, const QStringList &uids, PartWriter &write) const
{
    QByteArray part;
    QHash<qsizetype, QByteArray> changedLines;
    qsizetype next = 0; // the uids' place after the last line written
    const auto upTo = [&](qsizetype end) {
        for (; next < end; ++next)
            if (const auto line = changedLines.constFind(next); line != changedLines.cend())
                part += *line;
    };
    const StoreOrder read = readStoreOrder(
        model, uids, storedDocumentCount(), {}, false,
        [&](const std::vector<bool> &, const QHash<qsizetype, const DocumentSchema *> &changed) {
            for (auto it = changed.cbegin(); it != changed.cend(); ++it)
                appendCsvRow(model, **it, changedLines[it.key()]);
        },
        [&](const StoredRows &rows) {
            // The lines of the unsaved documents between the chunk's rows go with them.
            QByteArray out;
            QList<ColumnCell> cells;
            qsizetype cursor = rows.from;
            for (size_t r = 0; r < rows.places.size(); ++r) {
                for (; cursor < rows.places[r]; ++cursor)
                    if (const auto line = changedLines.constFind(cursor); line != changedLines.cend())
                        out += *line;
                storedCsvRow(model, rows.reader, rows.document(r), cells, out);
                cursor = rows.places[r] + 1;
            }
            return std::function<void()>([&, out, cursor] {
                part += out;
                next = cursor;
                write(part, false);
            });
        },
        nullptr);
    if (read == StoreOrder::failed)
        return false;
    if (read == StoreOrder::done) {
        upTo(uids.size());
        write(part, true);
        return true;
    }

    // Any order: a batch of uids at a time.
    QList<ColumnCell> cells;
    const bool done = forEachStoredDocument(
        model, uids,
        [&](const ColumnStoredDocument *stored, const DocumentSchema *document) {
            if (document)
                appendCsvRow(model, *document, part);
            else
                storedCsvRow(model, model.reader, *stored, cells, part);
        },
        [&] { write(part, false); });
    write(part, true);
    return done;
}

bool ZEExport::forEachStoredDocument(RowModel &model, const QStringList &uids, const StoredVisitor &visit,
    const std::function<void()> &batchDone) const
{
    const auto library = m_library.lock();
    QmManagedObjectContext *main = library ? library->moc() : nullptr;
    const QmEntityDescription *entity
        = main && main->model() ? main->model()->entity(DocumentSchema::kEntity) : nullptr;
    if (!entity)
        return false;
    const QStringList &keys = ColumnValueReader::storedKeys();
    const int width = int(keys.size());
    std::vector<QVariant> defaults(static_cast<size_t>(width));
    for (int k = 0; k < width; ++k) {
        const QmAttributeDescription *attribute = entity->attribute(keys.at(k));
        if (!attribute)
            return false;
        if (!attribute->optional)
            defaults[size_t(k)] = attribute->defaultValue;
    }
    // The columns the rows show, and what the callers read besides (currency, category).
    QSet<QString> read { QStringLiteral("uid"), QStringLiteral("doctype"), QStringLiteral("currencyCode"),
        QStringLiteral("contact"), QStringLiteral("category") };
    for (ColumnsConfigExportHelper::Key key : model.keys)
        for (const QString &attribute : ColumnValueReader::storedKeysRead(key))
            read.insert(attribute);
    const QStringList &covered = main->model()->covered();
    const bool split = covered.contains(QStringLiteral("uid"));
    QStringList indexKeys, rowKeys { QStringLiteral("uid") };
    QList<int> indexColumns, rowColumns;
    for (int k = 0; k < width; ++k) {
        if (!read.contains(keys.at(k)))
            continue;
        if (!split || covered.contains(keys.at(k))) {
            indexKeys.append(keys.at(k));
            indexColumns.append(k);
        } else {
            rowKeys.append(keys.at(k));
            rowColumns.append(k);
        }
    }
    const int uidColumn = int(keys.indexOf(QStringLiteral("uid")));
    const int contactColumn = int(keys.indexOf(QStringLiteral("contact")));
    const int categoryColumn = int(keys.indexOf(QStringLiteral("category")));
    const PendingDocuments pending(*main);
    TitleLookup contacts(*main, ContactSchema::kEntity), categories(*main, CategorySchema::kEntity);
    if (!model.ratesRead) {
        if (SettingsSchema *settings = SettingsSchema::qmSingleton(main))
            model.rates = settings->qmTaxRatesList();
        model.ratesRead = true;
    }
    model.reader.prepareStored(main);
    std::vector<QVariant> values;
    ColumnStoredDocument row;
    row.context = main;
    QHash<QString, qsizetype> at;
    for (qsizetype i = 0; i < uids.size(); i += kCsvBatch) {
        const QStringList some = uids.mid(i, kCsvBatch);
        QStringList unchanged;
        for (const QString &uid : some)
            if (!pending.changed.contains(uid) && !pending.deleted.contains(uid))
                unchanged.append(uid);
        values.clear();
        at.clear();
        if (!unchanged.isEmpty()) {
            const QmFetchRequest request(
                DocumentSchema::kEntity, QmKey("deleted_").isNotTrue() && QmKey("uid").in(unchanged));
            bool ok = main->fetchStoredColumns(request, indexKeys, [&](const QmStoredRow &stored) {
                const qsizetype base = qsizetype(values.size());
                values.insert(values.end(), defaults.begin(), defaults.end());
                for (int c = 0; c < indexColumns.size(); ++c) {
                    QVariant v = stored.value(c);
                    if (v.isValid())
                        values[size_t(base + indexColumns.at(c))] = std::move(v);
                }
                at.insert(values[size_t(base + uidColumn)].toString(), base);
            });
            if (ok && rowKeys.size() > 1)
                ok = main->fetchStoredColumns(request, rowKeys, [&](const QmStoredRow &stored) {
                    const auto found = at.constFind(stored.value(0).toString());
                    if (found == at.cend())
                        return;
                    for (int c = 1; c < rowKeys.size(); ++c) {
                        QVariant v = stored.value(c);
                        if (v.isValid())
                            values[size_t(*found + rowColumns.at(c - 1))] = std::move(v);
                    }
                });
            if (!ok)
                return false;
        }
        for (auto it = at.cbegin(); it != at.cend(); ++it) {
            contacts.want(values[size_t(*it + contactColumn)].toString());
            categories.want(values[size_t(*it + categoryColumn)].toString());
        }
        if (!contacts.lookUp() || !categories.lookUp())
            return false;
        for (const QString &uid : some) {
            const DocumentSchema *document = pending.changed.value(uid);
            if (pending.leftOut(uid, document))
                continue;
            if (document) {
                visit(nullptr, document);
                continue;
            }
            if (const auto found = at.constFind(uid); found != at.cend()) {
                row.values = values.data() + *found;
                row.contactTitle = contacts.title(row.values[contactColumn].toString());
                row.categoryTitle = categories.title(row.values[categoryColumn].toString());
                visit(&row, nullptr);
            }
        }
        if (batchDone)
            batchDone();
    }
    return true;
}

void ZEExport::storedCsvRow(const RowModel &model, ColumnValueReader &reader, const ColumnStoredDocument &row,
    QList<ColumnCell> &cells, QByteArray &out)
{
    storedCells(model, reader, row, cells);
    appendCsvCells(cells, out);
}

void ZEExport::storedCells(
    const RowModel &model, ColumnValueReader &reader, const ColumnStoredDocument &row, QList<ColumnCell> &cells)
{
    reader.startStored(row);
    cells.resize(model.ids.size());
    for (qsizetype i = 0; i < model.ids.size(); ++i) {
        ColumnCell &cell = cells[i];
        reader.readStored(model.keys.at(i), model.ids.at(i), model.sign, model.rates, cell);
        if (cell.kind == ColumnCell::Kind::date) {
            const QString text = shortDate(cell.date);
            cell.kind = text.isEmpty() ? ColumnCell::Kind::none : ColumnCell::Kind::text;
            cell.text = text;
        }
    }
}

bool ZEExport::csvReadsRecords() const
{
    const auto model = rowModel();
    return model
        && !std::all_of(model->keys.begin(), model->keys.end(),
            [](ColumnsConfigExportHelper::Key key) { return ColumnValueReader::readsStoredValues(key); });
}

bool ZEExport::recordCsvRows(RowModel &model, const QStringList &uids, PartWriter &write) const
{
    QByteArray part;
    forEachRecordBatch(uids, [&](const QList<const DocumentSchema *> &documents) {
        for (const DocumentSchema *document : documents)
            appendCsvRow(model, *document, part);
        // The reader remembers the last document by its address.
        model.reader = ColumnValueReader();
        write(part, false);
    });
    write(part, true);
    return true;
}

bool ZEExport::exportJSON(
    const QList<DocumentSchema *> &documents, const QString &path, QString *problem) const
{
    QVariantList records;
    // The document JSON record without the library's server and store: a file handed on keeps
    // neither a per-run server token nor a path into the library.
    // Nor the library's own asset references, which name nothing outside it.
    for (const DocumentSchema *document : documents) {
        QVariantMap record = qmDocumentJSONRecord(*document, nullptr);
        record.remove(DocumentJSONKey::assetUrl);
        record.remove(DocumentJSONKey::assetUrlOriginal);
        records.append(record);
    }
    QString reason;
    if (writeAtomic(path, qmJSONString(records), &reason))
        return true;
    qmLog().userWarn(QStringLiteral("#export Export: Error exporting JSON: %1").arg(reason));
    if (problem)
        *problem = reason;
    return false;
}

void ZEExport::forEachRecordBatch(
    const QStringList &uids, const std::function<void(const QList<const DocumentSchema *> &)> &batch) const
{
    const auto library = m_library.lock();
    QmManagedObjectContext *main = library ? library->moc() : nullptr;
    if (!main)
        return;
    const PendingDocuments pending(*main);
    // A context of its own, let go before the next batch: the documents hold their recognised
    // text, and a whole library of them would not fit.
    ZEPrivateManagedObjectContext records(main);
    for (qsizetype i = 0; i < uids.size(); i += kCsvBatch) {
        records.performAndWait([&] {
            const QStringList some = uids.mid(i, kCsvBatch);
            pending.applyRelations(records);
            QHash<QString, const DocumentSchema *> read;
            for (const DocumentSchema *document : qmGetRecords<DocumentSchema>(&records, some))
                read.insert(document->uid(), document);
            QList<const DocumentSchema *> documents;
            for (const QString &uid : some) {
                const DocumentSchema *document = pending.changed.value(uid);
                if (pending.leftOut(uid, document))
                    continue;
                if (!document)
                    document = read.value(uid);
                if (document)
                    documents.append(document);
            }
            batch(documents);
            records.reset();
        });
    }
}

bool ZEExport::exportJSONOfUids(const QStringList &uids, const QString &path, QString *problem) const
{
    PartsFile file(path);
    // The array of exportJSON(documents), one record at a time.
    QByteArray part("[");
    bool first = true;
    forEachRecordBatch(uids, [&](const QList<const DocumentSchema *> &documents) {
        for (const DocumentSchema *document : documents) {
            QVariantMap record = qmDocumentJSONRecord(*document, nullptr);
            record.remove(DocumentJSONKey::assetUrl);
            record.remove(DocumentJSONKey::assetUrlOriginal);
            if (!first)
                part += ',';
            first = false;
            part += qmJSONString(record);
            if (part.size() >= kCsvPart)
                file.write(part);
        }
    });
    part += ']';
    file.write(part);
    QString reason;
    if (file.commit(&reason))
        return true;
    qmLog().userWarn(QStringLiteral("#export Export: Error exporting JSON: %1").arg(reason));
    if (problem)
        *problem = reason;
    return false;
}

QStringList ZEExport::protectedFolders() const
{
    QStringList folders;
    if (const auto library = m_library.lock())
        if (library->fileURL().isLocalFile())
            folders.append(cleanAbsolute(library->fileURL().toLocalFile()));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!data.isEmpty())
        folders.append(cleanAbsolute(data));
    return folders;
}

bool qmPathTouchesFolders(const QString &path, const QStringList &folders)
{
    const QString p = cleanAbsolute(path);
    for (const QString &f : folders) {
        const QString folder = cleanAbsolute(f);
        if (p == folder || p.startsWith(folder + QLatin1Char('/')) || folder.startsWith(p + QLatin1Char('/'))
            || p == QLatin1String("/"))
            return true;
    }
    return false;
}
