#include "model/LocalSchema.h"

#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "model/BelvoraModel.h"
#include "model/DeviceIdentity.h"
#include "model/QmModelInternal.h"
#include "model/QmSingleton.h"
#include "model/SettingsSchema.h"

namespace
{

const char *const kFalseOnInsert[]
    = { "lExportCSV", "lExportDATEV", "lExportJSON", "lExportOriginal", "lExportPDF", "lExportPDFDuplex",
          "lExportPDFFormatted", "lExportSign", "lExportXLS", "lExportXLSGrouped", "lExportZIP",
          "lReportAttach", "lReportAttachFormatted", "lReportLandscape", "lReportSign", "lReportSum" };

QVariant parseColumns(const QVariant &text)
{
    if (!text.isValid())
        return {};
    const QVariant parsed = qmJSONParse(text.toString().toUtf8());
    return qmJSONIsNull(parsed) ? QVariant() : parsed;
}

QVariant columnsText(const QVariant &value)
{
    if (!value.isValid() || qmJSONIsNull(value))
        return {};
    return qmJSONText(value);
}

} // namespace

void LocalSchema::awakeFromInsert()
{
    BaseSchema::awakeFromInsert();
    for (const char *key : kFalseOnInsert)
        setPrimitiveValue(QString::fromLatin1(key), false);
}

QVariant LocalSchema::insertTimeValue(const QString &key)
{
    const QmAttributeDescription *a = qmBelvoraModel()->entity(kEntity)->attribute(key);
    return a && !a->optional ? a->defaultValue : QVariant();
}

QStringList LocalSchema::settingKeys()
{
    QStringList keys;
    for (const QmAttributeDescription &a : qmBelvoraModel()->entity(kEntity)->allAttributes())
        if (a.name.startsWith(QLatin1Char('l')) && a.name.size() > 1 && a.name.at(1).isUpper())
            keys.append(a.name);
    keys.sort();
    return keys;
}

LocalSchema *LocalSchema::qmSingleton(QmManagedObjectContext *moc)
{
    const QString title = deviceTitle();
    return dynamic_cast<LocalSchema *>(qmSingletonRecord(
        moc, kEntity, deviceId(),
        [&](BaseSchema *r) {
            r->setValue(QStringLiteral("title"), title);
            r->setValue(QStringLiteral("via"), QStringLiteral("singleton"));
            r->setValue(QStringLiteral("name"), title);
        },
        true));
}

QVariant LocalSchema::qmReportColumns() const
{
    return parseColumns(value(QStringLiteral("lReportColumns")));
}
void LocalSchema::setQmReportColumns(const QVariant &v)
{
    setValue(QStringLiteral("lReportColumns"), columnsText(v));
}
QVariant LocalSchema::qmExportColumns() const
{
    return parseColumns(value(QStringLiteral("lExportColumns")));
}
void LocalSchema::setQmExportColumns(const QVariant &v)
{
    setValue(QStringLiteral("lExportColumns"), columnsText(v));
}

std::optional<QVariantMap> LocalSchema::toJsonRecord() const
{
    if (uid().isNull()) {
        qmWarnNoUid(this);
        return std::nullopt;
    }
    QVariantMap m = jsonRecordBase(QStringLiteral("local"));
    for (const QString &key : settingKeys()) {
        const QVariant v = value(key);
        if (key == QLatin1String("lTemplate")) {
            if (!v.isValid()) {
                m.insert(key, QVariant::fromValue(nullptr));
            } else {
                QString b64 = QString::fromLatin1(v.toByteArray().toBase64());
                b64.remove(QLatin1Char('=')).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
                m.insert(key, b64);
            }
        } else {
            m.insert(key, v.isValid() ? v : QVariant::fromValue(nullptr));
        }
    }
    return m;
}

QVariant qmLocalSetting(QmManagedObjectContext *moc, const QString &key)
{
    return qmReadSetting(
        moc, LocalSchema::kEntity, deviceId(), key,
        [](QmManagedObjectContext *c) -> BaseSchema * { return LocalSchema::qmSingleton(c); },
        &LocalSchema::insertTimeValue);
}
