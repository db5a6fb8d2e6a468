#include "model/QmJsonRecordRows.h"

#include "foundation/Decimal.h"
#include "foundation/QmDates.h"
#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/DocumentTypeSchema.h"
#include "model/TagSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/objectstore/QmObjectModel.h"
#include "platform/objectstore/QmObjectStore.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

// Each member here mirrors one member of the entity's toJsonRecord() (BaseSchema::jsonRecordBase
// and the entity's own): a change there needs the same change here.

namespace
{

// Columns of stored rows copied for writing later (QmJsonRowCapture), in few large blocks of
// their own: what a whole library's rows take is handed back to the system when they go.
class KeptRows
{
public:
    KeptRows() = default;
    KeptRows(const KeptRows &) = delete;
    KeptRows &operator=(const KeptRows &) = delete;
    ~KeptRows() { release(m_blocks.size()); }
    // Hands back the first `count` blocks not yet handed back.
    void release(size_t count)
    {
        for (; m_released < std::min(count, m_blocks.size()); ++m_released)
            munmap(m_blocks[m_released].data, m_blocks[m_released].capacity);
    }
    // Room for `size` more bytes of the current row, which stays in one block.
    char *reserve(size_t size)
    {
        if (m_blocks.empty() || m_blocks.back().used + m_rowBytes + size > m_blocks.back().capacity) {
            const size_t capacity = std::max(kBlock, (m_rowBytes + size + 4095) & ~size_t(4095));
            void *data = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (data == MAP_FAILED)
                throw std::bad_alloc();
            Block fresh { static_cast<char *>(data), capacity, 0 };
            if (!m_blocks.empty() && m_rowBytes > 0) {
                Block &old = m_blocks.back();
                std::memcpy(fresh.data, old.data + old.used, m_rowBytes);
            }
            m_blocks.push_back(fresh);
        }
        Block &b = m_blocks.back();
        char *at = b.data + b.used + m_rowBytes;
        m_rowBytes += size;
        return at;
    }
    void endRow()
    {
        m_blocks.back().used += m_rowBytes;
        m_rowBytes = 0;
        ++m_rows;
    }
    qsizetype rows() const { return m_rows; }
    // Each row in order; with `release`, each block is handed back once its rows were seen.
    template <typename F> void forEachRow(int columns, F &&row, bool release = false);

private:
    static constexpr size_t kBlock = size_t(4) << 20;
    struct Block {
        char *data;
        size_t capacity, used;
    };
    std::vector<Block> m_blocks;
    size_t m_released = 0;
    size_t m_rowBytes = 0;
    qsizetype m_rows = 0;
};

// How a kept column is written: nothing else, so that reading it back gives what qmReadColumn gives.
enum KeptTag : char { KeptNull, KeptBytes, KeptInteger, KeptDecimal, KeptNaN, KeptDouble };

// One kept row as the columns of a stored row.
struct KeptRow {
    struct Cell {
        KeptTag tag = KeptNull;
        qint64 integer = 0;
        double real = 0;
        Decimal decimal;
        QByteArrayView bytes;
    };
    std::vector<Cell> cells;
};

template <typename F> void KeptRows::forEachRow(int columns, F &&row, bool releasing)
{
    KeptRow kept;
    kept.cells.resize(size_t(columns));
    for (size_t i = m_released; i < m_blocks.size(); ++i) {
        const Block &b = m_blocks[i];
        const char *p = b.data;
        const char *end = b.data + b.used;
        while (p < end) {
            for (KeptRow::Cell &cell : kept.cells) {
                cell.tag = KeptTag(*p++);
                switch (cell.tag) {
                case KeptBytes: {
                    quint32 size;
                    std::memcpy(&size, p, sizeof size);
                    p += sizeof size;
                    cell.bytes = QByteArrayView(p, qsizetype(size));
                    p += size;
                    break;
                }
                case KeptInteger:
                    std::memcpy(&cell.integer, p, sizeof cell.integer);
                    p += sizeof cell.integer;
                    break;
                case KeptDouble:
                    std::memcpy(&cell.real, p, sizeof cell.real);
                    p += sizeof cell.real;
                    break;
                case KeptDecimal:
                    std::memcpy(static_cast<void *>(&cell.decimal), p, sizeof cell.decimal);
                    p += sizeof cell.decimal;
                    break;
                case KeptNull:
                case KeptNaN:
                    break;
                }
            }
            row(kept);
        }
        if (releasing)
            release(i + 1);
    }
}

// A stored row read as the record would read it (QmManagedObject::value: a scalar without value
// reads its default): from the statement, or as kept.
class Values
{
public:
    Values(const QmStoredRow &row, const std::vector<const QmAttributeDescription *> &attributes)
        : m_row(&row)
        , m_attributes(attributes)
    {
    }
    Values(const KeptRow &row, const std::vector<const QmAttributeDescription *> &attributes)
        : m_kept(&row)
        , m_attributes(attributes)
    {
    }
    QVariant operator[](int column) const
    {
        QVariant v = m_row ? m_row->value(column) : kept(column);
        if (v.isValid())
            return v;
        const QmAttributeDescription *a = m_attributes[size_t(column)];
        return a->optional ? QVariant() : a->defaultValue;
    }
    bool isNull(int column) const
    {
        return m_row ? m_row->isNull(column) : m_kept->cells[size_t(column)].tag == KeptNull;
    }
    QByteArrayView utf8(int column) const
    {
        return m_row ? m_row->utf8(column) : m_kept->cells[size_t(column)].bytes;
    }

private:
    // As qmReadColumn reads the stored column.
    QVariant kept(int column) const
    {
        const KeptRow::Cell &cell = m_kept->cells[size_t(column)];
        switch (cell.tag) {
        case KeptNull:
        case KeptNaN:
            return {};
        case KeptBytes:
            if (m_attributes[size_t(column)]->kind == QmAttributeKind::Data)
                return cell.bytes.toByteArray();
            return QString::fromUtf8(cell.bytes);
        case KeptInteger:
            switch (m_attributes[size_t(column)]->kind) {
            case QmAttributeKind::Bool:
                return cell.integer != 0;
            case QmAttributeKind::Date:
                return QDateTime::fromMSecsSinceEpoch(cell.integer, Qt::UTC);
            default:
                return cell.integer;
            }
        case KeptDouble:
            return cell.real;
        case KeptDecimal:
            return QVariant::fromValue(cell.decimal);
        }
        return {};
    }

    const QmStoredRow *m_row = nullptr;
    const KeptRow *m_kept = nullptr;
    const std::vector<const QmAttributeDescription *> &m_attributes;
};

// Copies the columns `at` of a stored row, read as the attributes' kinds.
void keepRow(KeptRows &rows, const QmStoredRow &row, const int *at,
    const std::vector<const QmAttributeDescription *> &attributes)
{
    for (size_t i = 0; i < attributes.size(); ++i) {
        const int c = at[i];
        if (row.isNull(c)) {
            *rows.reserve(1) = KeptNull;
            continue;
        }
        switch (attributes[i]->kind) {
        case QmAttributeKind::Text:
        case QmAttributeKind::Data: {
            const QByteArrayView bytes = row.utf8(c);
            const auto size = quint32(bytes.size());
            char *p = rows.reserve(1 + sizeof size + size);
            *p++ = KeptBytes;
            std::memcpy(p, &size, sizeof size);
            if (size > 0)
                std::memcpy(p + sizeof size, bytes.data(), size);
            break;
        }
        case QmAttributeKind::Int16:
        case QmAttributeKind::Int32:
        case QmAttributeKind::Int64:
        case QmAttributeKind::Bool:
        case QmAttributeKind::Date: {
            const qint64 v = row.integer(c);
            char *p = rows.reserve(1 + sizeof v);
            *p++ = KeptInteger;
            std::memcpy(p, &v, sizeof v);
            break;
        }
        case QmAttributeKind::Float:
        case QmAttributeKind::Double: {
            const double v = row.value(c).toDouble();
            char *p = rows.reserve(1 + sizeof v);
            *p++ = KeptDouble;
            std::memcpy(p, &v, sizeof v);
            break;
        }
        case QmAttributeKind::Decimal: {
            // A stored text that is no number reads as none.
            const Decimal v = row.decimal(c);
            if (v.isNaN()) {
                *rows.reserve(1) = KeptNaN;
                break;
            }
            char *p = rows.reserve(1 + sizeof v);
            *p++ = KeptDecimal;
            std::memcpy(p, static_cast<const void *>(&v), sizeof v);
            break;
        }
        }
    }
    rows.endRow();
}

// Writes a member's value; answers false, having written nothing, when it has none and members
// without a value are left out (`skipNone`).
using Write = std::function<bool(std::string &out, const Values &v, bool skipNone)>;

struct Member {
    std::string name;
    Write write;
    int column = -1; // the column a plain member writes as it stands
};

QmAmount amount(const QVariant &v)
{
    return v.isValid() ? std::optional<Decimal>(v.value<Decimal>()) : std::nullopt;
}

bool appendNone(std::string &out, bool skipNone)
{
    if (skipNone)
        return false;
    out += "null";
    return true;
}

bool appendAmount(std::string &out, const QmAmount &a, bool skipNone)
{
    if (!a || a->isNaN())
        return appendNone(out, skipNone);
    qmJSONAppend(out, QVariant::fromValue(*a));
    return true;
}

// A nested object as a transaction line holds it: members without a value left out at every level.
bool appendObject(std::string &out, const QVariantMap &map, bool skipNone)
{
    qmJSONAppend(out, skipNone ? qmJSONCompatible(map) : QVariant(map));
    return true;
}

// A stored map's text with its null members left out. The log holds a removed member as null and
// reads such a map member by member; the lines of a copy carry what it holds, not nothing.
QString withoutNullMembers(const QString &json)
{
    if (!json.contains(QLatin1String("null")))
        return json;
    const QVariant parsed = qmJSONParse(json.toUtf8());
    if (parsed.typeId() != QMetaType::QVariantMap)
        return json;
    return qmJSONText(qmJSONCompatible(parsed));
}

class RowWriter
{
public:
    explicit RowWriter(const QmEntityDescription *entity, const QStringList &members = {})
        : m_entity(entity)
        , m_members(members)
    {
    }
    // Whether the member is written (all are without a selection); a member left out reads no column.
    bool wants(const char *name) const
    {
        return m_members.isEmpty() || m_members.contains(QLatin1String(name));
    }

    // The column of an attribute, asked for once.
    int column(const char *key)
    {
        const QString name = QString::fromLatin1(key);
        const auto it = std::find(m_keys.begin(), m_keys.end(), name);
        if (it != m_keys.end())
            return int(it - m_keys.begin());
        m_keys.append(name);
        m_attributes.push_back(m_entity->attribute(name));
        return int(m_keys.size() - 1);
    }
    bool hasAll() const
    {
        return std::none_of(m_attributes.begin(), m_attributes.end(), [](auto *a) { return a == nullptr; });
    }
    void add(const char *name, Write write, int column = -1)
    {
        if (wants(name))
            m_written.push_back({ name, std::move(write), column });
    }

    // Members written as the value the record reads (text, optional flags, data).
    void plain(const char *name, const char *key)
    {
        if (!wants(name))
            return;
        const int c = column(key);
        const QmAttributeDescription *attribute = m_attributes[size_t(c)];
        const bool text = attribute && attribute->kind == QmAttributeKind::Text;
        add(name, [c, text](std::string &out, const Values &v, bool skipNone) {
            // Most stored texts (ids, URLs, titles) are printable ASCII without quote or backslash:
            // their JSON text is the stored bytes in quotes, as the writer makes it.
            if (text && !v.isNull(c)) {
                const QByteArrayView bytes = v.utf8(c);
                if (std::all_of(bytes.begin(), bytes.end(), [](char ch) {
                        const auto b = static_cast<unsigned char>(ch);
                        return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
                    })) {
                    out.push_back('"');
                    out.append(bytes.data(), size_t(bytes.size()));
                    out.push_back('"');
                    return true;
                }
            }
            const QVariant value = v[c];
            if (!value.isValid())
                return appendNone(out, skipNone);
            qmJSONAppend(out, value);
            return true;
        }, c);
    }
    void flag(const char *name, const char *key)
    {
        if (!wants(name))
            return;
        const int c = column(key);
        add(name, [c](std::string &out, const Values &v, bool) {
            out += v[c].toBool() ? "true" : "false";
            return true;
        });
    }
    void timestamp(const char *name, const char *key)
    {
        if (!wants(name))
            return;
        const int c = column(key);
        add(name, [c](std::string &out, const Values &v, bool skipNone) {
            const QVariant d = v[c];
            if (!d.isValid())
                return appendNone(out, skipNone);
            qmJSONAppend(out, double(d.toDateTime().toMSecsSinceEpoch()) / 1000.0);
            return true;
        });
    }
    void dayNumber(const char *name, const char *key)
    {
        if (!wants(name))
            return;
        const int c = column(key);
        add(name, [c](std::string &out, const Values &v, bool skipNone) {
            const QDateTime d = v[c].toDateTime();
            if (!d.isValid())
                return appendNone(out, skipNone);
            // Only the lines of a transaction skip members without a value; the log reads a day
            // as its day count, the JSON record as yyyymmdd.
            qmJSONAppend(out, QVariant(skipNone ? qmDays(d) : qmDayNumber(d)));
            return true;
        });
    }
    void tags(const char *key)
    {
        if (!wants("tags"))
            return;
        const int c = column(key);
        add("tags", [c](std::string &out, const Values &v, bool skipNone) {
            const QString text = v[c].toString();
            return appendObject(out, qmTagsJsonMap(skipNone ? withoutNullMembers(text) : text), skipNone);
        });
    }
    void base(const char *type)
    {
        // A line of a transaction is never deleted unless it says so.
        const int deleted = wants("_deleted") ? column("deleted_") : -1;
        add("_deleted", [deleted](std::string &out, const Values &v, bool skipNone) {
            const QVariant value = v[deleted];
            if (skipNone && value.typeId() != QMetaType::Bool)
                out += "false";
            else if (!value.isValid())
                out += "null";
            else
                qmJSONAppend(out, value);
            return true;
        });
        m_uid = column("uid");
        plain("_id", "uid");
        const std::string quoted = qmJSONQuotedUtf8(QString::fromLatin1(type)).toStdString();
        add("_type", [quoted](std::string &out, const Values &, bool) {
            out += quoted;
            return true;
        });
        timestamp("created", "dateCreated");
        plain("hide", "archived");
        plain("links", "linksJson");
        plain("name", "name");
        plain("notes", "notes");
        plain("title", "title");
        timestamp("updated", "dateUpdated");
        plain("via", "via");
    }

    // Lines of a first transaction instead of JSON records: members without a value left out,
    // "_v" 0, the members named in `held` given to the caller instead of written.
    bool asChangeLines(const QStringList &held)
    {
        m_changeLines = true;
        add("_v", [](std::string &out, const Values &, bool) {
            out += '0';
            return true;
        });
        for (const QString &name : held) {
            const auto it = std::find_if(m_written.begin(), m_written.end(),
                [&](const Member &m) { return m.name == name.toStdString(); });
            if (it == m_written.end() || it->column < 0 || name.startsWith(QLatin1Char('_')))
                return false;
            m_held.push_back({ name.toStdString(), it->column });
        }
        return true;
    }

    QmJsonRowsResult run(QmManagedObjectContext &context, const QmPredicate &predicate, std::string &out,
        bool &first, const QmHeldMembers &heldRow, QString *error)
    {
        prepare();
        QmFetchRequest request(m_entity->name(), predicate);
        request.includesSubentities = false;
        qint64 withoutUid = 0;
        const bool ok = context.fetchStoredColumns(
            request, m_keys,
            [&](const QmStoredRow &row) {
                if (!writeRow(Values(row, m_attributes), out, first, heldRow))
                    ++withoutUid;
            },
            error);
        warnWithoutUid(withoutUid);
        return ok ? QmJsonRowsResult::Written : QmJsonRowsResult::Failed;
    }
    // The rows kept with keep(), as run() writes them, handed back as they are written.
    void writeKept(KeptRows &rows, std::string &out, bool &first)
    {
        prepare();
        qint64 withoutUid = 0;
        rows.forEachRow(
            int(m_keys.size()),
            [&](const KeptRow &row) {
                if (!writeRow(Values(row, m_attributes), out, first, {}))
                    ++withoutUid;
            },
            true);
        warnWithoutUid(withoutUid);
    }
    const QStringList &keys() const { return m_keys; }
    const std::vector<const QmAttributeDescription *> &attributes() const { return m_attributes; }

private:
    void prepare()
    {
        if (m_prepared)
            return;
        m_prepared = true;
        // Members in the order the canonical writer puts an object's members.
        std::sort(m_written.begin(), m_written.end(),
            [](const Member &a, const Member &b) { return a.name + '"' < b.name + '"'; });
        for (const Member &m : m_written) {
            m_openers.push_back("\"" + m.name + "\":");
            const auto held
                = std::find_if(m_held.begin(), m_held.end(), [&](const Held &h) { return h.name == m.name; });
            m_heldAt.push_back(held == m_held.end() ? -1 : int(held - m_held.begin()));
        }
        m_at.resize(m_held.size());
        m_heldValues.resize(m_held.size());
    }
    // False, having written nothing, for a row without uid.
    bool writeRow(const Values &values, std::string &out, bool &first, const QmHeldMembers &heldRow)
    {
        if (values.isNull(m_uid))
            return false;
        if (!first)
            out.push_back(m_changeLines ? '\n' : ',');
        first = false;
        bool open = false;
        for (size_t i = 0; i < m_written.size(); ++i) {
            if (const int h = m_heldAt[i]; h >= 0) {
                m_at[size_t(h)] = qsizetype(out.size());
                m_heldValues[size_t(h)] = values[m_held[size_t(h)].column];
                continue;
            }
            const size_t mark = out.size();
            out.push_back(open ? ',' : '{');
            out += m_openers[i];
            if (m_written[i].write(out, values, m_changeLines))
                open = true;
            else
                out.resize(mark);
        }
        if (!open)
            out.push_back('{');
        out.push_back('}');
        if (heldRow)
            heldRow(m_at.data(), m_heldValues.data());
        return true;
    }
    void warnWithoutUid(qint64 withoutUid) const
    {
        if (withoutUid > 0)
            qmLog().warning(QStringLiteral("toJsonRecord: uid is nil for %1 records of %2")
                                .arg(withoutUid)
                                .arg(m_entity->name()));
    }

    const QmEntityDescription *m_entity;
    QStringList m_keys;
    std::vector<const QmAttributeDescription *> m_attributes;
    QStringList m_members; // the members to write; empty: all
    std::vector<Member> m_written;
    int m_uid = -1;
    bool m_changeLines = false;
    struct Held {
        std::string name;
        int column;
    };
    std::vector<Held> m_held;
    bool m_prepared = false;
    std::vector<std::string> m_openers;
    std::vector<int> m_heldAt; // per member: its index in m_held, or -1
    std::vector<qsizetype> m_at;
    std::vector<QVariant> m_heldValues;
};

void documentMembers(RowWriter &w)
{
    w.base("doc");
    for (const char *key : { "amount", "gross", "tax" }) {
        if (!w.wants(key))
            continue;
        const int c = w.column(key);
        w.add(key, [c](std::string &out, const Values &v, bool skipNone) {
            return appendAmount(out, amount(v[c]), skipNone);
        });
    }
    const int gross = w.wants("net") ? w.column("gross") : -1;
    const int tax = w.wants("net") ? w.column("tax") : -1;
    w.add("net", [gross, tax](std::string &out, const Values &v, bool skipNone) {
        return appendAmount(out, DocumentSchema::qmNet(amount(v[gross]), amount(v[tax])), skipNone);
    });
    for (const char *key :
        { "asset", "assetOriginal", "category", "contact", "doctype", "iban", "reference" })
        w.plain(key, key);
    for (const char *key : { "busy", "confirmed", "credit", "ocr", "star" })
        w.flag(key, key);
    w.plain("currency", "currencyCode");
    w.plain("url", "urlString");
    w.dayNumber("date", "date");
    w.dayNumber("paymentDate", "paymentDate");
    w.tags("tagsJson");
    const int details = w.wants("taxDetails") ? w.column("taxDetailsJson") : -1;
    w.add("taxDetails", [details](std::string &out, const Values &v, bool skipNone) {
        const QString text = v[details].toString();
        return appendObject(
            out, DocumentSchema::qmTaxDetailsTypescript(skipNone ? withoutNullMembers(text) : text), skipNone);
    });
}

void contactMembers(RowWriter &w)
{
    w.base("contact");
    for (const char *key :
        { "address", "category", "country", "doctype", "email", "iban", "phone", "vatId", "website" })
        w.plain(key, key);
    const int due = w.wants("dueDays") ? w.column("dueDays") : -1;
    w.add("dueDays", [due](std::string &out, const Values &v, bool) {
        qmJSONAppend(out, QVariant(v[due].toLongLong()));
        return true;
    });
    w.tags("tagsJson");
}

} // namespace

namespace
{

// The row writer of exactly that entity, its members added; none when its records are not written
// from columns.
std::unique_ptr<RowWriter> rowWriter(
    QmManagedObjectContext &context, const QString &entityName, const QStringList &members = {})
{
    const QmEntityDescription *entity = context.model() ? context.model()->entity(entityName) : nullptr;
    if (!entity)
        return nullptr;
    auto writer = std::make_unique<RowWriter>(entity, members);
    if (entityName == DocumentSchema::kEntity)
        documentMembers(*writer);
    else if (entityName == ContactSchema::kEntity)
        contactMembers(*writer);
    else if (entityName == CategorySchema::kEntity)
        writer->base("category");
    else if (entityName == TagSchema::kEntity)
        writer->base("tag");
    else if (entityName == DocumentTypeSchema::kEntity)
        writer->base("doctype");
    else
        return nullptr;
    if (!writer->hasAll())
        return nullptr;
    return writer;
}

} // namespace

QmJsonRowsResult qmAppendJsonRecordRows(QmManagedObjectContext &context, const QString &entityName,
    const QmPredicate &predicate, std::string &out, bool &first, QString *error, const QStringList &members)
{
    const std::unique_ptr<RowWriter> writer = rowWriter(context, entityName, members);
    if (!writer)
        return QmJsonRowsResult::NoRowWriter;
    return writer->run(context, predicate, out, first, {}, error);
}

QmJsonRowsResult qmAppendChangeLineRows(QmManagedObjectContext &context, const QString &entityName,
    const QmPredicate &predicate, const QStringList &held, std::string &out, bool &first,
    const QmHeldMembers &heldRow, QString *error)
{
    const std::unique_ptr<RowWriter> writer = rowWriter(context, entityName);
    if (!writer || !writer->asChangeLines(held))
        return QmJsonRowsResult::NoRowWriter;
    return writer->run(context, predicate, out, first, heldRow, error);
}

struct QmJsonRowCapture::Kept {
    // The writer names the model's attributes: kept alive while the rows wait on another thread.
    std::shared_ptr<const QmObjectModel> model;
    std::unique_ptr<RowWriter> writer;
    KeptRows rows;
};

std::unique_ptr<QmJsonRowCapture> QmJsonRowCapture::make(
    QmManagedObjectContext &context, const QString &entityName, const QStringList &members)
{
    std::unique_ptr<RowWriter> writer = rowWriter(context, entityName, members);
    if (!writer)
        return nullptr;
    std::unique_ptr<QmJsonRowCapture> capture(new QmJsonRowCapture);
    capture->d = std::make_unique<Kept>();
    if (const auto store = context.store())
        capture->d->model = store->sharedModel();
    capture->d->writer = std::move(writer);
    return capture;
}

QmJsonRowCapture::QmJsonRowCapture() = default;
QmJsonRowCapture::~QmJsonRowCapture() = default;

const QStringList &QmJsonRowCapture::keys() const
{
    static const QStringList none;
    return d ? d->writer->keys() : none;
}

void QmJsonRowCapture::keep(const QmStoredRow &row, const int *at)
{
    if (d)
        keepRow(d->rows, row, at, d->writer->attributes());
}

qsizetype QmJsonRowCapture::size() const
{
    return d ? d->rows.rows() : 0;
}

void QmJsonRowCapture::take(std::string &out, bool &first)
{
    d->writer->writeKept(d->rows, out, first);
    d = nullptr;
}

const QStringList &qmDashboardDocumentMembers()
{
    static const QStringList members { QStringLiteral("_id"), QStringLiteral("_type"),
        QStringLiteral("_deleted"), QStringLiteral("amount"), QStringLiteral("category"),
        QStringLiteral("confirmed"), QStringLiteral("contact"), QStringLiteral("credit"),
        QStringLiteral("currency"), QStringLiteral("date"), QStringLiteral("doctype"),
        QStringLiteral("gross"), QStringLiteral("net"), QStringLiteral("paymentDate"), QStringLiteral("tax"),
        QStringLiteral("taxDetails") };
    return members;
}
