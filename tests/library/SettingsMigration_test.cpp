#include "library/ZEBelvoraLibrary.h"

#include "assets/create/QmLibraryWriter.h"
#include "FaultFileSystem.h"
#include "foundation/QmDefaults.h"
#include "LibraryTestSupport.h"
#include "model/LocalSchema.h"
#include "model/SettingsSchema.h"
#include "model/TaxRate.h"
#include "TestSupport.h"
#include "V1LibraryFixture.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

struct Migrated {
    QVariantMap shared, local;
    bool listLeft = false;
};

// A new library with a version-1 settings list at its top, opened once (its start-up round
// migrates the list) with the given user defaults.
struct SettingsLibrary {
    testsupport::TempFolder tmp;
    QString path = tmp.filePath("Migrated.belvora-space");
    QString list = path + "/Settings.plist";
    QmDefaults defaults{tmp.filePath("defaults.ini")};
    std::shared_ptr<testsupport::FaultFileSystem> files = std::make_shared<testsupport::FaultFileSystem>();
    std::shared_ptr<ZEBelvoraLibrary> library;

    explicit SettingsLibrary(const std::optional<QVariantMap> &plist, bool binary = true, const QVariantMap &userDefaults = {})
    {
        EXPECT_TRUE(qmWriteNewLibrary(path, "EUR", {{"19", TaxRate{19}}}).ok);
        if (plist)
            testsupport::writePropertyList(list, *plist, binary);
        for (auto it = userDefaults.begin(); it != userDefaults.end(); ++it)
            defaults.setValue(it.key(), it.value());
    }
    ~SettingsLibrary() { close(); }
    Migrated open()
    {
        ZEBelvoraLibrary::DeviceOptions options = testDevice(tmp.filePath("support"));
        options.defaults = &defaults;
        options.fileSystem = files;
        library = ZEBelvoraLibrary::make(options);
        library->open(QUrl::fromLocalFile(path));
        EXPECT_TRUE(testsupport::waitUntil([&] { return library->isReady(); }, 30000));
        return now();
    }
    Migrated now()
    {
        Migrated out;
        for (const QString &key : SettingsSchema::settingKeys())
            out.shared.insert(key, library->settingsShare()->value(key));
        for (const QString &key : LocalSchema::settingKeys())
            out.local.insert(key, library->settingsLocal()->value(key));
        out.listLeft = QFile::exists(list);
        return out;
    }
    void close()
    {
        if (library)
            library->close();
        library.reset();
    }
};

QStringList rateKeys(const QVariantMap &shared)
{
    return qmDecodeTaxRates(shared.value("sTaxRatesJson").toString().toUtf8()).value_or(TaxRateTable()).keys();
}

} // namespace

TEST(SettingsMigration, RowsTable)
{
    const QByteArray pattern("counter <%>\n");
    const QString patternText = QString::fromLatin1(pattern.toBase64()).remove('=');
    const struct {
        const char *name;
        QVariantMap plist;
        bool binary;
        QVariantMap defaults;
        std::function<void(const Migrated &)> check;
    } cases[] = {
        {"an empty list gives every row's default", {}, true, {},
         [](const Migrated &m) {
             QString currency = QLocale().currencySymbol(QLocale::CurrencyIsoCode);
             EXPECT_EQ(m.shared["sCurrency"], currency.isEmpty() ? "USD" : currency);
             EXPECT_EQ(rateKeys(m.shared), defaultTaxRatesForCurrentRegion().keys());
             EXPECT_EQ(m.shared["sJournalViewPerYear"].toLongLong(), 1);
             EXPECT_EQ(m.shared["sShowContact"], true) << "showSender missing";
             EXPECT_EQ(m.shared["sShowReference"], false);
             EXPECT_FALSE(m.shared["sTemplateExport"].isValid()) << "templates cleared";
             EXPECT_EQ(m.shared["sReferenceCounter"].toLongLong(), 0);
             EXPECT_EQ(m.local["lExportPDF"], true);
             EXPECT_EQ(m.local["lExportXLS"], true);
             EXPECT_EQ(m.local["lExportCSV"], false);
             EXPECT_EQ(m.local["lExportPDFMode"].toLongLong(), 0);
             EXPECT_EQ(m.shared["sFeatureDateFormatMDY"], false);
         }},
        {"values of an XML list", {{"ZEDefaultCurrency", "CHF"}, {"ZEPrefRatesVAT", QVariantList{19, 7}}, {"exportPattern", pattern},
          {"reasonPattern", "a text, not data"}, {"referenceCounter", qint64(42)}, {"JournalViewPerYear", qint64(70000)},
          {"ExportCSV", true}, {"ReportTitle", "Year"}, {"SepaDebitorIBAN", "DE02120300000000202051"}},
         false, {},
         [patternText](const Migrated &m) {
             EXPECT_EQ(m.shared["sCurrency"], "CHF");
             EXPECT_EQ(rateKeys(m.shared), QStringList({qmRateKey(19.0), qmRateKey(7.0)}));
             EXPECT_EQ(m.shared["sTemplateExport"], patternText);
             EXPECT_FALSE(m.shared["sTemplateBankReason"].isValid()) << "a template stored as text is cleared";
             EXPECT_EQ(m.shared["sReferenceCounter"].toLongLong(), 42);
             EXPECT_EQ(m.shared["sJournalViewPerYear"].toLongLong(), 1) << "outside 16 bits";
             EXPECT_EQ(m.local["lExportCSV"], true);
             EXPECT_EQ(m.local["lReportTitle"], "Year");
             EXPECT_EQ(m.shared["sSepaDebitorIBAN"], "DE02120300000000202051");
         }},
        {"an empty rate list", {{"ZEPrefRatesVAT", QVariantList{}}}, true, {},
         [](const Migrated &m) { EXPECT_TRUE(rateKeys(m.shared).isEmpty()); }},
        {"user defaults", {}, true,
         {{"showSender", false}, {"showReference", true}, {"ExportPDFMode", 3}, {"ExportPDF", false}, {"DateFormatMDY", true},
          {"ShowArchived", "yes"}},
         [](const Migrated &m) {
             EXPECT_EQ(m.shared["sShowContact"], false);
             EXPECT_EQ(m.shared["sShowReference"], true);
             EXPECT_EQ(m.local["lExportPDFMode"].toLongLong(), 3);
             EXPECT_EQ(m.local["lExportPDF"], false);
             EXPECT_EQ(m.shared["sFeatureDateFormatMDY"], true);
             EXPECT_EQ(m.local["lShowArchived"], false) << "text is no number: the default";
         }},
        {"an ExportPDFMode beyond 16 bits", {}, true, {{"ExportPDFMode", 70000}},
         [](const Migrated &m) { EXPECT_EQ(m.local["lExportPDFMode"].toLongLong(), 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsLibrary lib(c.plist, c.binary, c.defaults);
        const Migrated m = lib.open();
        c.check(m);
        EXPECT_EQ(m.shared["sDidMigrateFromPlist"], true);
        EXPECT_EQ(m.shared["sFeatureIdentifier"], false);
        for (const char *key : {"sFeatureCurrency", "sDuplicateDetection", "sExchangeRate", "sFeatureClassification"})
            EXPECT_EQ(m.shared[key], true) << key;
        EXPECT_FALSE(m.listLeft);

        // Reopened (a new database from the log): the values came through the log.
        lib.close();
        QDir(lib.tmp.filePath("support")).removeRecursively();
        const Migrated again = lib.open();
        EXPECT_EQ(again.shared["sCurrency"], m.shared["sCurrency"]);
        EXPECT_EQ(again.shared["sDidMigrateFromPlist"], true);
    }
}

TEST(SettingsMigration, TheLocaleGivesTheCurrencyWhenTheListHasNone)
{
    for (const auto &[locale, currency] : {std::pair{QLocale(QLocale::German, QLocale::Germany), "EUR"}, {QLocale::c(), "USD"}}) {
        SCOPED_TRACE(currency);
        const QLocale before;
        QLocale::setDefault(locale);
        SettingsLibrary lib(QVariantMap{{"ReportTitle", "x"}});
        EXPECT_EQ(lib.open().shared["sCurrency"], currency);
        lib.close();
        QLocale::setDefault(before);
    }
}

TEST(SettingsMigration, WithoutAListNothingChangesAndASecondCallChangesNothing)
{
    SettingsLibrary none(std::nullopt);
    const Migrated untouched = none.open();
    EXPECT_NE(untouched.shared["sDidMigrateFromPlist"], true);
    EXPECT_EQ(untouched.shared["sCurrency"], "EUR") << "the new library's own";
    none.library->migrateSettings();
    EXPECT_EQ(none.now().shared, untouched.shared);

    SettingsLibrary once(QVariantMap{{"ZEDefaultCurrency", "CHF"}});
    once.open();
    once.library->settingsShare()->setValue("sCurrency", "JPY");
    ASSERT_TRUE(once.library->saveDocument());
    once.library->migrateSettings();
    EXPECT_EQ(once.now().shared["sCurrency"], "JPY") << "the mark stops a second run";
}

TEST(SettingsMigration, AFailedTransactionWriteKeepsTheListUntilTheValuesAreWritten)
{
    SettingsLibrary lib(QVariantMap{{"ZEDefaultCurrency", "CHF"}});
    lib.files->setRule([](const testsupport::FaultFileSystem::Call &call) {
        return call.op == testsupport::FaultFileSystem::Op::create && call.path.contains("/transactions/")
            ? testsupport::FaultFileSystem::Fault::failWith(ENOSPC)
            : testsupport::FaultFileSystem::Fault::none();
    });
    const Migrated failed = lib.open();
    EXPECT_EQ(failed.shared["sCurrency"], "CHF");
    EXPECT_TRUE(failed.listLeft) << "its values are not in the log yet";
    lib.close();

    // The next start writes the kept changes, then finds the mark and removes the list.
    lib.files->setRule({});
    const Migrated later = lib.open();
    EXPECT_EQ(later.shared["sCurrency"], "CHF");
    EXPECT_FALSE(later.listLeft);
}
