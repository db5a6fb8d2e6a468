/*
 * Gives typed access to the shared settings record: insert-time values, 16-bit numbers, tax rates
 * held as JSON, and the export map. The number setters go through storeInt16, which clamps and
 * saves at once, while setQmTaxRates only sets the attribute and leaves saving to the caller.
 * qmSharedSetting needs no record in hand: it passes qmSingleton and insertTimeValue to
 * qmReadSetting, which chooses between the live record, the saved snapshot and the insert-time
 * value.
 */
#include "model/SettingsSchema.h"

#include "foundation/QmLogger.h"
#include "model/BelvoraModel.h"
#include "model/QmModelInternal.h"
#include "model/QmSingleton.h"

#include <algorithm>

namespace
{

// Replaces only 0 and below, so the fallback is not a true minimum: with fallback 3, a stored 0
// reads as 3 but a stored 2 stays 2.
qint64 floorAt(qint64 v, qint64 fallback)
{
    return v <= 0 ? fallback : v;
}

// Pins values to the 16-bit range instead of letting them wrap: 40000 becomes 32767, where plain
// narrowing would give -25536.
qint64 clampInt16(qint64 v)
{
    return std::clamp<qint64>(v, -32768, 32767);
}

// Zero and negative values within range are stored as given; the getters apply the floor when
// reading.
void storeInt16(SettingsSchema *record, const QString &key, qint64 value)
{
    QmManagedObjectContext *moc = record->context();
    if (!moc)
        return;
    moc->qmPerformAndWaitAndSave([&] { record->setValue(key, clampInt16(value)); });
}

// Turns an invalid QVariant into an explicit null, so an unset setting keeps its key in the
// exported map.
QVariant jsonValue(const QVariant &v)
{
    return v.isValid() ? v : QVariant::fromValue(nullptr);
}

} // namespace

void SettingsSchema::awakeFromInsert()
{
    BaseSchema::awakeFromInsert();
    for (const char *key :
        { "sDuplicateDetection", "sExchangeRate", "sFeatureClassification", "sFeatureCurrency" })
        setPrimitiveValue(QString::fromLatin1(key), true);
    setPrimitiveValue(QStringLiteral("sFeatureIdentifier"), false);
}

QVariant SettingsSchema::insertTimeValue(const QString &key)
{
    // Repeats what awakeFromInsert() and the fill in qmSingleton() set, as there may be no record
    // to ask. A change there needs the same change here, or a setting reads differently before and
    // after the record is first saved.
    static const QVariantHash inserted = { { QStringLiteral("sDuplicateDetection"), true },
        { QStringLiteral("sExchangeRate"), true }, { QStringLiteral("sFeatureClassification"), true },
        { QStringLiteral("sFeatureCurrency"), true }, { QStringLiteral("sFeatureIdentifier"), false },
        { QStringLiteral("deleted_"), false }, { QStringLiteral("archived"), false },
        { QStringLiteral("uid"), kSharedSettingsUID },
        { QStringLiteral("title"), QStringLiteral("Shared settings") },
        { QStringLiteral("via"), QStringLiteral("singleton") } };
    if (inserted.contains(key))
        return inserted.value(key);
    const QmAttributeDescription *a = qmBelvoraModel()->entity(kEntity)->attribute(key);
    return a && !a->optional ? a->defaultValue : QVariant();
}

QStringList SettingsSchema::settingKeys()
{
    QStringList keys;
    // Settings are recognised by name alone: an "s" followed by a capital, as in "sFeaturePages".
    // A new attribute named that way joins the export without further code. The size test guards
    // at(1) against a name of one letter.
    for (const QmAttributeDescription &a : qmBelvoraModel()->entity(kEntity)->allAttributes())
        if (a.name.startsWith(QLatin1Char('s')) && a.name.size() > 1 && a.name.at(1).isUpper())
            keys.append(a.name);
    keys.sort();
    return keys;
}

SettingsSchema *SettingsSchema::qmSingleton(QmManagedObjectContext *moc)
{
    return dynamic_cast<SettingsSchema *>(qmSingletonRecord(
        moc, kEntity, kSharedSettingsUID,
        [](BaseSchema *r) {
            r->setValue(QStringLiteral("title"), QStringLiteral("Shared settings"));
            r->setValue(QStringLiteral("via"), QStringLiteral("singleton"));
        },
        true));
}

TaxRateTable SettingsSchema::qmTaxRates() const
{
    const QVariant raw = value(QStringLiteral("sTaxRatesJson"));
    if (!raw.isValid())
        return {};
    QString error;
    const auto table = qmDecodeTaxRates(raw.toByteArray(), &error);
    // Undecodable text is logged and read as an empty table; the stored text stays untouched until
    // setQmTaxRates() replaces it.
    if (!table) {
        qmLog().warning(QStringLiteral("Error decoding tax rates: %1").arg(error));
        return {};
    }
    return *table;
}

void SettingsSchema::setQmTaxRates(const TaxRateTable &table)
{
    setValue(QStringLiteral("sTaxRatesJson"), qmEncodeTaxRates(table));
}

QList<double> SettingsSchema::qmTaxRatesList() const
{
    QList<double> rates;
    for (const TaxRate &r : qmTaxRates())
        rates.append(r.rate);
    std::sort(rates.begin(), rates.end());
    return rates;
}

QVariantMap SettingsSchema::qmTaxRatesTypescript() const
{
    return qmTaxRatesJSONValue(qmTaxRates());
}

qint64 SettingsSchema::qmJournal() const
{
    return floorAt(integerValue(QStringLiteral("sJournalViewPerYear")), 1);
}
void SettingsSchema::setQmJournal(qint64 value)
{
    storeInt16(this, QStringLiteral("sJournalViewPerYear"), value);
}
qint64 SettingsSchema::qmFinancialYearDay() const
{
    return floorAt(integerValue(QStringLiteral("sFinancialYearDay")), 1);
}
void SettingsSchema::setQmFinancialYearDay(qint64 value)
{
    storeInt16(this, QStringLiteral("sFinancialYearDay"), value);
}
qint64 SettingsSchema::qmFinancialYearMonth() const
{
    return floorAt(integerValue(QStringLiteral("sFinancialYearMonth")), 1);
}
void SettingsSchema::setQmFinancialYearMonth(qint64 value)
{
    storeInt16(this, QStringLiteral("sFinancialYearMonth"), value);
}
qint64 SettingsSchema::qmFeaturePages() const
{
    return floorAt(integerValue(QStringLiteral("sFeaturePages")), 3);
}
void SettingsSchema::setQmFeaturePages(qint64 value)
{
    storeInt16(this, QStringLiteral("sFeaturePages"), value);
}

std::optional<QVariantMap> SettingsSchema::toJsonRecord() const
{
    if (uid().isNull()) {
        qmWarnNoUid(this);
        return std::nullopt;
    }
    QVariantMap m = jsonRecordBase(QStringLiteral("settings"));
    for (const QString &key : settingKeys()) {
        // The table is exported decoded under the key "sTaxRates", so the raw JSON text never
        // appears in the map; undecodable text gives an empty object.
        if (key == QLatin1String("sTaxRatesJson"))
            m.insert(QStringLiteral("sTaxRates"), qmTaxRatesTypescript());
        else if (key == QLatin1String("sImportDateRecent"))
            m.insert(key, double(float(doubleValue(key))));
        else
            m.insert(key, jsonValue(value(key)));
    }
    return m;
}

QVariant qmSharedSetting(QmManagedObjectContext *moc, const QString &key)
{
    return qmReadSetting(
        moc, SettingsSchema::kEntity, SettingsSchema::kSharedSettingsUID, key,
        [](QmManagedObjectContext *c) -> BaseSchema * { return SettingsSchema::qmSingleton(c); },
        &SettingsSchema::insertTimeValue);
}

bool SettingsSchema::qmRevisionSafe() const
{
    // A missing value converts to 0 and so counts as off, as does any number other than 1.
    return value(QStringLiteral("sRevisionSafetyMode")).toLongLong() == 1;
}

bool qmColEditable(const SettingsSchema *settingsShare)
{
    return !settingsShare || !settingsShare->qmRevisionSafe();
}
