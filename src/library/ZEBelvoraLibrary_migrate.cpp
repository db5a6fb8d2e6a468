// The one-time copy of a version-1 library's settings list into the settings records.
#include "library/ZEBelvoraLibrary.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/ZEBelvoraSettings.h"
#include "model/LocalSchema.h"
#include "model/SettingsSchema.h"
#include "model/TaxRate.h"
#include "sync/QmSyncManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <limits>

namespace {

const QString kSettingsList = QStringLiteral("Settings.plist");

bool isNumber(const QVariant &v)
{
    const int type = v.typeId();
    return type == QMetaType::LongLong || type == QMetaType::Int || type == QMetaType::Double || type == QMetaType::ULongLong;
}

QString textOr(const QVariant &v, const QString &fallback) { return v.typeId() == QMetaType::QString ? v.toString() : fallback; }

bool boolOr(const QVariant &v, bool fallback)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return isNumber(v) ? v.toDouble() != 0 : fallback;
}

// An integer of the list within [low, high]; the fallback for anything else.
qint64 integerOr(const QVariant &v, qint64 low, qint64 high, qint64 fallback)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if (!isNumber(v))
        return fallback;
    const double d = v.toDouble();
    if (v.typeId() == QMetaType::Double && (d != std::trunc(d) || d < double(low) || d > double(high)))
        return fallback;
    const qint64 n = v.typeId() == QMetaType::Double ? qint64(d) : v.toLongLong();
    return n < low || n > high ? fallback : n;
}

// Templates were archived text: its Base64 form without line feeds and padding.
QVariant templateText(const QVariant &v)
{
    if (v.typeId() != QMetaType::QByteArray)
        return QVariant();
    QString text = QString::fromLatin1(v.toByteArray().toBase64());
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('='));
    return text;
}

} // namespace

void ZEBelvoraLibrary::migrateSettings()
{
    if (m_url.isEmpty())
        return;
    const QString list = QDir(m_url.toLocalFile()).filePath(kSettingsList);
    // Without a list nothing is looked up (asking makes the settings records). A database not
    // yet built from the whole log may lack the mark another device has set: the list waits.
    if (!qmIsReadableFile(list) || (m_sync && !m_sync->status().initialSyncComplete.value_or(false)))
        return;
    SettingsSchema *shared = settingsShare();
    if (!shared)
        return;
    const auto removeList = [this, &list] {
        QFile file(list);
        file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
        if (!file.remove())
            qmLog().warning(tag() + QStringLiteral(" #sync cannot remove %1: %2").arg(list, file.errorString()));
    };
    if (shared->value(QStringLiteral("sDidMigrateFromPlist")).toBool()) {
        // Left by a run whose save had not reached the log yet: its values are kept by now.
        if (qmIsReadableFile(list))
            removeList();
        return;
    }
    LocalSchema *local = settingsLocal();
    if (!local)
        return;
    const ZEBelvoraSettings plist(list);
    if (!plist.isLoaded()) {
        // An unreadable list is kept as it is: nothing is marked, nothing removed.
        qmLog().warning(tag() + QStringLiteral(" #sync cannot read the old settings: %1").arg(plist.error()));
        return;
    }
    qmLog().info(QStringLiteral("#sync #read migrateSettings plist once!"));
    QmDefaults &userDefaults = defaults();
    const auto fromDefaults = [&userDefaults](const char *key, bool fallback) {
        const QString name = QString::fromLatin1(key);
        return userDefaults.contains(name) ? boolOr(userDefaults.value(name), fallback) : fallback;
    };
    const auto setShared = [shared](const char *key, const QVariant &value) { shared->setValue(QString::fromLatin1(key), value); };
    const auto setLocal = [local](const char *key, const QVariant &value) { local->setValue(QString::fromLatin1(key), value); };

    QString currency = QLocale().currencySymbol(QLocale::CurrencyIsoCode);
    if (currency.isEmpty())
        currency = QStringLiteral("USD");
    setShared("sCurrency", textOr(plist[QStringLiteral("ZEDefaultCurrency")], currency));
    const QVariant rates = plist[QStringLiteral("ZEPrefRatesVAT")];
    if (rates.typeId() == QMetaType::QVariantList) {
        TaxRateTable table;
        for (const QVariant &rate : rates.toList())
            if (isNumber(rate))
                table.insert(qmRateKey(rate.toDouble()), TaxRate{rate.toDouble()});
        shared->setQmTaxRates(table);
    } else {
        shared->setQmTaxRates(defaultTaxRatesForCurrentRegion());
    }
    setShared("sSepaDebitorName", textOr(plist[QStringLiteral("SepaDebitorName")], QString()));
    setShared("sSepaDebitorIBAN", textOr(plist[QStringLiteral("SepaDebitorIBAN")], QString()));
    setShared("sSepaDebitorBIC", textOr(plist[QStringLiteral("SepaDebitorBIC")], QString()));
    setShared("sJournalViewPerYear", integerOr(plist[QStringLiteral("JournalViewPerYear")], std::numeric_limits<qint16>::min(),
                                               std::numeric_limits<qint16>::max(), 1));
    setShared("sPaymentDateSignificant", fromDefaults("PaymentDateSignificant", false));
    setLocal("lShowArchived", fromDefaults("ShowArchived", false));
    setShared("sShowReference", fromDefaults("showReference", false));
    for (const auto &[key, target] : {std::pair{"showTitle", "sShowTitle"}, {"showTax", "sShowTax"}, {"showSender", "sShowContact"},
                                      {"showCategory", "sShowCategory"}, {"showTags", "sShowTag"}, {"showNotes", "sShowNotes"},
                                      {"showPayment", "sShowPayment"}, {"showBank", "sShowBank"}})
        setShared(target, fromDefaults(key, true));
    for (const auto &[key, target] :
         {std::pair{"exportPattern", "sTemplateExport"}, {"reasonPattern", "sTemplateBankReason"}, {"topLeftPattern", "sTemplatePDFTopLeft"},
          {"topRightPattern", "sTemplatePDFTopRight"}, {"bottomLeftPattern", "sTemplatePDFBottomLeft"},
          {"bottomRightPattern", "sTemplatePDFBottomRight"}, {"referencePattern", "sTemplateReference"}})
        setShared(target, templateText(plist[QString::fromLatin1(key)]));
    setShared("sReferenceCounter", integerOr(plist[QStringLiteral("referenceCounter")], std::numeric_limits<qint64>::min(),
                                             std::numeric_limits<qint64>::max(), 0));
    const QVariant recent = plist[QStringLiteral("recentImportDate")];
    const QDateTime recentDate = recent.typeId() == QMetaType::QDateTime ? recent.toDateTime() : QDateTime::currentDateTimeUtc();
    setShared("sImportDateRecent", double(float(double(recentDate.toMSecsSinceEpoch()) / 1000.0)));
    setLocal("lExportCSV", boolOr(plist[QStringLiteral("ExportCSV")], false));
    for (const auto &[key, target, fallback] :
         {std::tuple{"ExportDATEV", "lExportDATEV", false}, {"ExportJSON", "lExportJSON", false}, {"ExportOriginal", "lExportOriginal", false},
          {"ExportPDF", "lExportPDF", true}, {"ExportPDFFormatted", "lExportPDFFormatted", false},
          {"ExportPDFDuplex", "lExportPDFDuplex", false}})
        setLocal(target, fromDefaults(key, fallback));
    // Outside the 16-bit attribute the row's default is stored.
    setLocal("lExportPDFMode", userDefaults.contains(QStringLiteral("ExportPDFMode"))
                                   ? integerOr(userDefaults.value(QStringLiteral("ExportPDFMode")), std::numeric_limits<qint16>::min(),
                                               std::numeric_limits<qint16>::max(), 0)
                                   : 0);
    for (const auto &[key, target, fallback] :
         {std::tuple{"ExportXLS", "lExportXLS", true}, {"ExportXLSGrouped", "lExportXLSGrouped", false}, {"ExportSign", "lExportSign", false},
          {"ExportZIP", "lExportZIP", false}})
        setLocal(target, fromDefaults(key, fallback));
    for (const auto &[key, target] : {std::pair{"ReportAttach", "lReportAttach"}, {"ReportAttachFormatted", "lReportAttachFormatted"},
                                      {"ReportShowLandscape", "lReportLandscape"}, {"ReportSign", "lReportSign"},
                                      {"ReportShowSum", "lReportSum"}})
        setLocal(target, boolOr(plist[QString::fromLatin1(key)], false));
    setLocal("lReportTitle", textOr(plist[QStringLiteral("ReportTitle")], QString()));
    setLocal("lDashboardAmountsNet", fromDefaults("DashboardAmountsNet", false));
    setShared("sFeatureDateFormatMDY", fromDefaults("DateFormatMDY", false));

    setShared("sFeatureIdentifier", false);
    setShared("sFeatureCurrency", true);
    setShared("sDuplicateDetection", true);
    setShared("sExchangeRate", true);
    setShared("sFeatureClassification", true);
    setShared("sDidMigrateFromPlist", true);

    // The list goes only once its values are in the library's log: saved now, and written.
    if (!saveDocument()) {
        qmLog().warning(tag() + QStringLiteral(" #sync the old settings could not be saved; %1 is kept").arg(list));
        return;
    }
    if (m_sync && (!m_sync->waitForWrites() || m_sync->unwrittenTransactionCount() > 0)) {
        qmLog().warning(tag() + QStringLiteral(" #sync the old settings are not written yet; %1 goes once they are").arg(list));
        return;
    }
    removeList();
}
