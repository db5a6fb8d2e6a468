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

#include <algorithm>
#include <functional>
#include <vector>

// Each member here mirrors one member of the entity's toJsonRecord() (BaseSchema::jsonRecordBase
// and the entity's own): a change there needs the same change here.

namespace
{

// A stored row read as the record would read it (QmManagedObject::value: a scalar without value
// reads its default).
class Values
{
public:
    Values(const QmStoredRow &row, const std::vector<const QmAttributeDescription *> &attributes)
        : m_row(row)
        , m_attributes(attributes)
    {
    }
    QVariant operator[](int column) const
    {
        QVariant v = m_row.value(column);
        if (v.isValid())
            return v;
        const QmAttributeDescription *a = m_attributes[size_t(column)];
        return a->optional ? QVariant() : a->defaultValue;
    }
    bool isNull(int column) const { return m_row.isNull(column); }

private:
    const QmStoredRow &m_row;
    const std::vector<const QmAttributeDescription *> &m_attributes;
};

using Write = std::function<void(std::string &out, const Values &v)>;

struct Member {
    std::string name;
    Write write;
};

QmAmount amount(const QVariant &v)
{
    return v.isValid() ? std::optional<Decimal>(v.value<Decimal>()) : std::nullopt;
}

void appendAmount(std::string &out, const QmAmount &a)
{
    if (a && !a->isNaN())
        qmJSONAppend(out, QVariant::fromValue(*a));
    else
        out += "null";
}

class RowWriter
{
public:
    explicit RowWriter(const QmEntityDescription *entity)
        : m_entity(entity)
    {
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
    void add(const char *name, Write write) { m_members.push_back({ name, std::move(write) }); }

    // Members written as the value the record reads (text, optional flags, data).
    void plain(const char *name, const char *key)
    {
        const int c = column(key);
        add(name, [c](std::string &out, const Values &v) { qmJSONAppend(out, v[c]); });
    }
    void flag(const char *name, const char *key)
    {
        const int c = column(key);
        add(name, [c](std::string &out, const Values &v) { out += v[c].toBool() ? "true" : "false"; });
    }
    void timestamp(const char *name, const char *key)
    {
        const int c = column(key);
        add(name, [c](std::string &out, const Values &v) {
            const QVariant d = v[c];
            if (!d.isValid())
                out += "null";
            else
                qmJSONAppend(out, double(d.toDateTime().toMSecsSinceEpoch()) / 1000.0);
        });
    }
    void dayNumber(const char *name, const char *key)
    {
        const int c = column(key);
        add(name, [c](std::string &out, const Values &v) {
            const QDateTime d = v[c].toDateTime();
            if (d.isValid())
                qmJSONAppend(out, QVariant(qmDayNumber(d)));
            else
                out += "null";
        });
    }
    void tags(const char *key)
    {
        const int c = column(key);
        add("tags",
            [c](std::string &out, const Values &v) { qmJSONAppend(out, qmTagsJsonMap(v[c].toString())); });
    }
    void base(const char *type)
    {
        plain("_deleted", "deleted_");
        m_uid = column("uid");
        plain("_id", "uid");
        const std::string quoted = qmJSONQuotedUtf8(QString::fromLatin1(type)).toStdString();
        add("_type", [quoted](std::string &out, const Values &) { out += quoted; });
        timestamp("created", "dateCreated");
        plain("hide", "archived");
        plain("links", "linksJson");
        plain("name", "name");
        plain("notes", "notes");
        plain("title", "title");
        timestamp("updated", "dateUpdated");
        plain("via", "via");
    }

    QmJsonRowsResult run(QmManagedObjectContext &context, const QmPredicate &predicate, std::string &out,
        bool &first, QString *error)
    {
        // Members in the order the canonical writer puts an object's members.
        std::sort(m_members.begin(), m_members.end(),
            [](const Member &a, const Member &b) { return a.name + '"' < b.name + '"'; });
        std::vector<std::string> openers;
        for (const Member &m : m_members)
            openers.push_back((openers.empty() ? "{\"" : ",\"") + m.name + "\":");
        QmFetchRequest request(m_entity->name(), predicate);
        request.includesSubentities = false;
        qint64 withoutUid = 0;
        const bool ok = context.fetchStoredColumns(
            request, m_keys,
            [&](const QmStoredRow &row) {
                if (row.isNull(m_uid)) {
                    ++withoutUid;
                    return;
                }
                const Values values(row, m_attributes);
                if (!first)
                    out.push_back(',');
                first = false;
                for (size_t i = 0; i < m_members.size(); ++i) {
                    out += openers[i];
                    m_members[i].write(out, values);
                }
                out.push_back('}');
            },
            error);
        if (withoutUid > 0)
            qmLog().warning(QStringLiteral("toJsonRecord: uid is nil for %1 records of %2")
                                .arg(withoutUid)
                                .arg(m_entity->name()));
        return ok ? QmJsonRowsResult::Written : QmJsonRowsResult::Failed;
    }

private:
    const QmEntityDescription *m_entity;
    QStringList m_keys;
    std::vector<const QmAttributeDescription *> m_attributes;
    std::vector<Member> m_members;
    int m_uid = -1;
};

void documentMembers(RowWriter &w)
{
    w.base("doc");
    for (const char *key : { "amount", "gross", "tax" }) {
        const int c = w.column(key);
        w.add(key, [c](std::string &out, const Values &v) { appendAmount(out, amount(v[c])); });
    }
    const int gross = w.column("gross");
    const int tax = w.column("tax");
    w.add("net", [gross, tax](std::string &out, const Values &v) {
        appendAmount(out, DocumentSchema::qmNet(amount(v[gross]), amount(v[tax])));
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
    const int details = w.column("taxDetailsJson");
    w.add("taxDetails", [details](std::string &out, const Values &v) {
        qmJSONAppend(out, DocumentSchema::qmTaxDetailsTypescript(v[details].toString()));
    });
}

void contactMembers(RowWriter &w)
{
    w.base("contact");
    for (const char *key :
        { "address", "category", "country", "doctype", "email", "iban", "phone", "vatId", "website" })
        w.plain(key, key);
    const int due = w.column("dueDays");
    w.add("dueDays",
        [due](std::string &out, const Values &v) { qmJSONAppend(out, QVariant(v[due].toLongLong())); });
    w.tags("tagsJson");
}

} // namespace

QmJsonRowsResult qmAppendJsonRecordRows(QmManagedObjectContext &context, const QString &entityName,
    const QmPredicate &predicate, std::string &out, bool &first, QString *error)
{
    const QmEntityDescription *entity = context.model() ? context.model()->entity(entityName) : nullptr;
    if (!entity)
        return QmJsonRowsResult::NoRowWriter;
    RowWriter writer(entity);
    if (entityName == DocumentSchema::kEntity)
        documentMembers(writer);
    else if (entityName == ContactSchema::kEntity)
        contactMembers(writer);
    else if (entityName == CategorySchema::kEntity)
        writer.base("category");
    else if (entityName == TagSchema::kEntity)
        writer.base("tag");
    else if (entityName == DocumentTypeSchema::kEntity)
        writer.base("doctype");
    else
        return QmJsonRowsResult::NoRowWriter;
    if (!writer.hasAll())
        return QmJsonRowsResult::NoRowWriter;
    return writer.run(context, predicate, out, first, error);
}
