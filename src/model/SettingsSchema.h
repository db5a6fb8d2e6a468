#pragma once

#include "model/BaseSchema.h"
#include "model/TaxRate.h"

#include <QList>

// The shared settings record of a library: one per library, fixed uid kSharedSettingsUID, attributes
// beginning with "s" (currency, tax rates, templates, feature switches, shown panels). Found or made
// on demand; it travels to the other devices like every record.
class SettingsSchema : public BaseSchema
{
public:
    static inline const QString kEntity = QStringLiteral("SettingsSchema");
    static inline const QString kSharedSettingsUID = QStringLiteral("00000000000000000000000001");

    // The shared settings record as seen from `moc`: looked up with deleted records included (a
    // soft-deleted singleton stays the singleton). When missing it is created in the root (main)
    // context, titled "Shared settings", via "singleton", and saved there at once; the store's unique
    // uid index and the creation on the root's queue make sure two contexts never create two. Null only
    // when the context is null or detached. Any thread; the record belongs to `moc`.
    static SettingsSchema *qmSingleton(QmManagedObjectContext *moc);

    // The tax-rate table of `sTaxRatesJson`; empty when absent or undecodable (with the warning
    // "Error decoding tax rates: ..."). The setter writes compact sorted JSON.
    TaxRateTable qmTaxRates() const;
    void setQmTaxRates(const TaxRateTable &table);
    // The table's rates, ascending (equal rates kept).
    QList<double> qmTaxRatesList() const;
    // The table as a JSON value (rate key -> {"rate": number}), empty when undecodable (warning).
    QVariantMap qmTaxRatesTypescript() const;

    // 16-bit settings read with their floor: 1 (3 for the page count) when 0 or below. The setters
    // store the value and save the record's context at once; outside a context they do nothing.
    qint64 qmJournal() const;
    void setQmJournal(qint64 value);
    qint64 qmFinancialYearDay() const;
    void setQmFinancialYearDay(qint64 value);
    qint64 qmFinancialYearMonth() const;
    void setQmFinancialYearMonth(qint64 value);
    qint64 qmFeaturePages() const;
    void setQmFeaturePages(qint64 value);

    // Revision-safe mode: `sRevisionSafetyMode` is exactly 1 (the settings screen writes 0 or 1).
    bool qmRevisionSafe() const;

    std::optional<QVariantMap> toJsonRecord() const override;

    // The setting attributes with their kinds, in the record's key order.
    static QStringList settingKeys();
    // What a setting reads before the record exists: its insert-time value, or the attribute's
    // default (0/false for scalars, none otherwise).
    static QVariant insertTimeValue(const QString &key);

protected:
    void awakeFromInsert() override;
};

// Whether document values may be edited in a list of the library whose shared settings record this
// is: true unless the record is there and revision-safe. Null (no library, no record) gives true.
bool qmColEditable(const SettingsSchema *settingsShare);

// A value of the shared settings record by key, from any thread; none when the context is null or
// detached. On the root (main) context's own queue it reads the record (creating it on first use);
// elsewhere (worker threads, private child contexts) it reads the store's thread-safe snapshot of
// the record as last saved, falling back to the insert-time value while the record was never
// saved. It never waits for the main thread.
QVariant qmSharedSetting(QmManagedObjectContext *moc, const QString &key);
// The same for this device's local settings record (LocalSchema).
QVariant qmLocalSetting(QmManagedObjectContext *moc, const QString &key);
