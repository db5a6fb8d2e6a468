// Invoices exported by GrandTotal (another maker's invoicing program) as document records.

#include "import/ZEImport.h"

#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmPropertyList.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace
{
// Tests the stored type, not what could be converted: a number such as 12 would turn into a string
// on request, but does not count as text here.
bool isText(const QVariant &v)
{
    return v.typeId() == QMetaType::QString;
}

// Strict in the same way, so callers can use toMap() knowing the keys come from a real map and not
// from an empty default.
bool isMap(const QVariant &v)
{
    return v.typeId() == QMetaType::QVariantMap;
}

// A date value, or ISO 8601 text with date, time and zone (as 2024-05-31T12:00:00Z); nothing else.
QVariant dateOf(const QVariant &value)
{
    // A date value can itself be invalid; it then becomes an empty QVariant, so callers need one
    // isValid() test for every kind of failure.
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().isValid() ? value : QVariant();
    if (!isText(value))
        return {};
    // Seconds and fractions are optional, the zone is not: "2024-05-31T12:00Z" passes, while
    // "2024-05-31" and "2024-05-31T12:00:00" are refused because they name no definite instant.
    static const QRegularExpression full(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2}(\\.\\d+)?)?(Z|[+-]\\d{2}:?\\d{2})$"));
    const QString text = value.toString();
    if (!full.match(text).hasMatch())
        return {};
    // The pattern checks the shape, not the calendar: "2024-13-45T12:00:00Z" matches it and is
    // turned down here.
    const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    return date.isValid() ? QVariant(date) : QVariant();
}

// Gives an explicit null for a missing or non-text value, so the record still has the key instead
// of a converted value.
QVariant textOrNull(const QVariant &v)
{
    return isText(v) ? v : QVariant::fromValue(nullptr);
}
} // namespace

// Builds the record from the entry alone and queues nothing. A missing, empty or non-text uid is
// the one reason for returning nothing; other unusable fields become null or are left out.
std::optional<QVariantMap> ZEImport::grandTotalRecord(const QVariantMap &entry, bool showAllDuplicates)
{
    const QVariant uid = entry.value(QStringLiteral("uid"));
    if (!isText(uid) || uid.toString().isEmpty())
        return std::nullopt;
    // Collected in order: the fixed tag, the user's own, then perhaps the e-invoice tag. Repeated
    // tags are not merged here.
    QStringList tags { QStringLiteral("GrandTotal") };
    const QVariant custom = entry.value(QStringLiteral("customFields"));
    if (isMap(custom)) {
        const QVariant tagText = custom.toMap().value(QStringLiteral("tags"));
        // Pieces are trimmed and empty ones dropped: " a, ,b " adds "a" and "b".
        if (isText(tagText))
            for (const QString &piece : tagText.toString().trimmed().split(QLatin1Char(',')))
                if (const QString t = piece.trimmed(); !t.isEmpty())
                    tags.append(t);
    }
    // Rate and amount pairs in the order of the entry; a tax line lacking either text is skipped
    // whole, so a pair is never half filled.
    QVariantList taxLines;
    const QVariant taxes = entry.value(QStringLiteral("taxes"));
    if (taxes.typeId() == QMetaType::QVariantList)
        for (const QVariant &t : taxes.toList()) {
            if (!isMap(t))
                continue;
            const QVariant rate = t.toMap().value(QStringLiteral("rateAsString"));
            const QVariant tax = t.toMap().value(QStringLiteral("taxAsString"));
            // The inner list is wrapped in a QVariant because appending a bare QVariantList would
            // join its elements to the outer list: two taxes would give four loose texts instead
            // of two pairs.
            if (isText(rate) && isText(tax))
                taxLines.append(QVariant(QVariantList { rate, tax }));
        }
    // The presence of the key decides, not its content: an empty or non-text "notes" still keeps
    // "description" from being used.
    const QVariant notes = entry.contains(QStringLiteral("notes")) ? entry.value(QStringLiteral("notes"))
                                                                    : entry.value(QStringLiteral("description"));
    // Amounts stay the exported text and are not parsed into numbers. The client name goes in
    // without a type test, unlike the title and notes.
    QVariantMap record {
        { QStringLiteral("id"), uid },
        { QStringLiteral("onDuplicateFlag"), showAllDuplicates },
        { QStringLiteral("onDuplicateUnarchive"), true },
        { QStringLiteral("onDuplicateIncludeKeys"),
            QVariantList { QStringLiteral("date"), QStringLiteral("datePayment"), QStringLiteral("amountsOriginal") } },
        { QStringLiteral("title"), textOrNull(entry.value(QStringLiteral("name"))) },
        { QStringLiteral("notes"), textOrNull(notes) },
        { QStringLiteral("amountsOriginal"),
            QVariantMap { { QStringLiteral("gross"), textOrNull(entry.value(QStringLiteral("grossAsString"))) },
                { QStringLiteral("currency"), textOrNull(entry.value(QStringLiteral("currency"))) },
                { QStringLiteral("taxDetails"), taxLines } } },
        { QStringLiteral("isConfirmed"), true },
        { QStringLiteral("isCredit"), true },
        { QStringLiteral("contact"), entry.value(QStringLiteral("clientName")) },
    };
    // An unusable date comes back invalid and is stored as an explicit null, so both date keys are
    // in every record.
    const QVariant date = dateOf(entry.value(QStringLiteral("dateSent")));
    const QVariant paid = dateOf(entry.value(QStringLiteral("datePaid")));
    record.insert(QStringLiteral("date"), date.isValid() ? date : QVariant::fromValue(nullptr));
    record.insert(QStringLiteral("datePayment"), paid.isValid() ? paid : QVariant::fromValue(nullptr));
    // The first file of the list is the one considered. Without text content in it the record gets
    // neither an "assetOriginal" nor the e-invoice tag.
    const QVariant einvoices = entry.value(QStringLiteral("einvoices"));
    if (isMap(einvoices)) {
        const QVariant files = einvoices.toMap().value(QStringLiteral("files"));
        // Anything but a list counts as an empty one; the isEmpty() test must stay in front, as
        // first() needs an element.
        const QVariantList list = files.typeId() == QMetaType::QVariantList ? files.toList() : QVariantList();
        if (!list.isEmpty() && isMap(list.first()) && isText(list.first().toMap().value(QStringLiteral("content")))) {
            // The text becomes UTF-8 bytes as it stands, with no decoding step.
            record.insert(QStringLiteral("assetOriginal"),
                QVariantMap { { QStringLiteral("data"), list.first().toMap().value(QStringLiteral("content")).toString().toUtf8() },
                    { QStringLiteral("name"), QStringLiteral("grandtotal.xml") },
                    { QStringLiteral("mime"), QStringLiteral("application/xml") } });
            tags.append(QStringLiteral("e-invoice"));
        }
    }
    // Inserted this late because the map takes a copy: put in earlier, it would lack the e-invoice
    // tag.
    record.insert(QStringLiteral("tags"), tags);
    // Just the address goes into the record; nothing is fetched while it is being built.
    const QVariant url = entry.value(QStringLiteral("url"));
    if (isText(url))
        record.insert(QStringLiteral("asset"),
            QVariantMap { { QStringLiteral("url"), url }, { QStringLiteral("name"), QStringLiteral("grandtotal.pdf") },
                { QStringLiteral("mime"), QStringLiteral("application/pdf") } });
    return record;
}

// Checks the whole list before queuing anything. Of five entries, a third that is no map stops the
// import with nothing queued, while a third without a uid is skipped and the other four are
// queued.
void ZEImport::importFromGrandTotal(const QVariant &propertyList, bool showAllDuplicates)
{
    qmLog().info(QStringLiteral("Start importing entries from GT"));
    // One session for all entries, so their records share its date.
    auto session = std::make_shared<ZEImportSession>();
    QmNotificationCenter::defaultCenter().post(
        qm_shouldSelectTreeNode, nullptr, { { QStringLiteral("node"), QStringLiteral("filter/recent") } });
    if (propertyList.typeId() != QMetaType::QVariantList) {
        qmLog().warning(QStringLiteral("Invalid plist format for GrandTotal import"));
        return;
    }
    const QVariantList entries = propertyList.toList();
    // A pass of its own, so that a bad entry near the end cannot leave the earlier ones already
    // queued.
    for (const QVariant &entry : entries)
        if (!isMap(entry)) {
            qmLog().warning(QStringLiteral("Invalid plist format for GrandTotal import"));
            return;
        }
    for (const QVariant &entry : entries) {
        const std::optional<QVariantMap> record = grandTotalRecord(entry.toMap(), showAllDuplicates);
        if (!record) {
            qmLog().warning(QStringLiteral("Item without UID found in GrandTotal import"));
            continue;
        }
        // Known to be non-empty text, since grandTotalRecord() returns nothing otherwise.
        const QString uid = record->value(QStringLiteral("id")).toString();
        qmLog().info(QStringLiteral("Importing GrandTotal entry with UID: ") + uid);
        qmLog().info(QStringLiteral("Importing GrandTotal entry: ") + uid + QStringLiteral(" ")
            + record->value(QStringLiteral("title")).toString());
        // Files named by an invoice are another program's: only downloads and the invoice's own data
        // are taken, never a local path.
        addImportJSON(*record, session, QStringLiteral("grandtotal"), std::nullopt, DocumentJSONSource::clipboard);
    }
}

// Accepts just what importFromGrandTotal() would: a list made of maps, which may be empty. Data
// that cannot be parsed is logged as an error; a wrong shape returns nothing without a log line.
std::optional<QVariantList> ZEImport::deserializePropertyList(const QByteArray &data)
{
    QString error;
    const QVariant value = qmPropertyListParse(data, &error);
    if (!value.isValid()) {
        qmLog().error(QStringLiteral("Failed to deserialize property list: ") + error);
        return std::nullopt;
    }
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = value.toList();
    // One entry of another type refuses the whole list, matching the import's own check.
    for (const QVariant &entry : list)
        if (!isMap(entry))
            return std::nullopt;
    return list;
}
