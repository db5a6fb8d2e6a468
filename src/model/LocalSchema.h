#pragma once

#include "model/BaseSchema.h"

#include <QStringList>

// The local settings record of one device in one library: uid = deviceId(), title = name =
// deviceTitle(), attributes beginning with "l" (export and report choices, column layouts).
class LocalSchema : public BaseSchema
{
public:
    static inline const QString kEntity = QStringLiteral("LocalSchema");

    // This device's record as seen from `moc`, found (deleted ones included) or created in the root
    // (main) context and saved there at once, like SettingsSchema::qmSingleton(). Any thread.
    static LocalSchema *qmSingleton(QmManagedObjectContext *moc);

    // The column layouts: the JSON value of `lReportColumns` / `lExportColumns`, none when absent or
    // not JSON (silently). The setters write compact sorted JSON; none clears the attribute.
    QVariant qmReportColumns() const;
    void setQmReportColumns(const QVariant &value);
    QVariant qmExportColumns() const;
    void setQmExportColumns(const QVariant &value);

    std::optional<QVariantMap> toJsonRecord() const override;

    static QStringList settingKeys();
    static QVariant insertTimeValue(const QString &key);

protected:
    void awakeFromInsert() override;
};
