#include "SettingsFixture.h"

#include "model/DocumentSchema.h"
#include "model/TaxRate.h"
#include "uikit/AppDocTypeSegmentedControl.h"

#include <QLabel>

TEST_F(SettingsTest, NewLibraryShowsItsSwitchesAndPages)
{
    show();
    const std::vector<std::pair<QString, bool>> switches = {
        { "sDuplicateDetection", true },
        { "sExchangeRate", true },
        { "sFeatureClassification", true },
        { "sFeatureCurrency", true },
        { "sFeatureIdentifier", false },
    };
    for (const auto &[key, on] : switches)
        EXPECT_EQ(control<QCheckBox>(key)->isChecked(), on) << key.toStdString();
    // Pages read 3 while nothing (0) is stored; choosing 3 stores 3 and saves.
    EXPECT_EQ(shared()->integerValue("sFeaturePages"), 0);
    QComboBox *pages = control<QComboBox>("sFeaturePages");
    EXPECT_EQ(pages->currentData().toLongLong(), 3);
    pages->activated(2);
    EXPECT_EQ(shared()->integerValue("sFeaturePages"), 3);
    EXPECT_FALSE(a->context()->hasChanges()) << "the page count saves at once";
    // A switch writes its attribute at once, without saving.
    control<QCheckBox>("sDuplicateDetection")->click();
    EXPECT_FALSE(shared()->boolValue("sDuplicateDetection"));
    EXPECT_TRUE(a->context()->hasChanges());
}

TEST_F(SettingsTest, DateOrderFollowsTheCreationCurrency)
{
    const std::vector<std::pair<QString, int>> cases = { { "USD", 0 }, { "EUR", 1 } };
    for (const auto &[currency, item] : cases) {
        // As the creation dialog writes the first record.
        shared()->setValue("sCurrency", currency);
        shared()->setValue("sFeatureDateFormatMDY", currency == "USD");
        show();
        EXPECT_EQ(control<QComboBox>("sFeatureDateFormatMDY")->currentIndex(), item) << currency.toStdString();
        EXPECT_EQ(control<QLabel>("sCurrency")->text(), currency);
    }
    control<QComboBox>("sFeatureDateFormatMDY")->activated(0);
    EXPECT_EQ(shared()->value("sFeatureDateFormatMDY"), QVariant(true));
    control<QComboBox>("sFeatureDateFormatMDY")->activated(1);
    EXPECT_EQ(shared()->value("sFeatureDateFormatMDY"), QVariant(false));
}

TEST(CurrencyShown, StoredThenLocaleThenUSD)
{
    EXPECT_EQ(qmShownLibraryCurrency(QStringLiteral("CHF"), QLocale(QLocale::German, QLocale::Germany)), "CHF");
    EXPECT_EQ(qmShownLibraryCurrency(QVariant(), QLocale(QLocale::German, QLocale::Germany)), "EUR");
    EXPECT_EQ(qmShownLibraryCurrency(QString(), QLocale(QLocale::English, QLocale::UnitedKingdom)), "GBP");
    EXPECT_EQ(qmShownLibraryCurrency(QVariant(), QLocale::c()), "USD");
}

TEST_F(SettingsTest, RevisionSafetyStoresOneAndZeroAndTheLockFollows)
{
    DocumentSchema *document = DocumentSchema::qmNewDocument(a->context());
    document->setValue("confirmed", true);
    show();
    auto *on = control<QToolButton>("s.revisionSafetyModeOn");
    auto *off = control<QToolButton>("s.revisionSafetyModeOff");
    EXPECT_TRUE(off->isChecked());
    on->click();
    EXPECT_EQ(shared()->integerValue("sRevisionSafetyMode"), 1);
    EXPECT_TRUE(document->qmIsLocked());
    off->click();
    EXPECT_EQ(shared()->value("sRevisionSafetyMode").toLongLong(), 0);
    EXPECT_TRUE(shared()->value("sRevisionSafetyMode").isValid());
    EXPECT_FALSE(document->qmIsLocked());
}

TEST_F(SettingsTest, DeviceTitleClearedStoresTheEmptyText)
{
    local()->setValue("title", QVariant());
    show();
    QLineEdit *title = control<QLineEdit>("title");
    EXPECT_EQ(title->text(), "");
    type(title, "Office");
    EXPECT_EQ(local()->value("title").toString(), "Office");
    type(title, "");
    const QVariant stored = local()->value("title");
    EXPECT_TRUE(stored.isValid()) << "cleared is the empty text, not none";
    EXPECT_EQ(stored.toString(), "");
}

TEST_F(SettingsTest, DocumentTypeReadsDebitForAnythingElseAndWritesTheUid)
{
    const std::vector<std::pair<QVariant, int>> cases = {
        { QVariant(), 0 },
        { kDoctypeDebitUID, 0 },
        { QStringLiteral("0123456789abcdefghjkmnpqrt"), 0 },
        { kDoctypeDocumentUID.toUpper(), 0 },
        { kDoctypeCreditUID, 1 },
        { kDoctypeDocumentUID, 2 },
    };
    for (const auto &[stored, segment] : cases)
        EXPECT_EQ(qmDoctypeSegmentOfStored(stored), segment) << stored.toString().toStdString();
    show();
    auto *doctype = control<AppDocTypeSegmentedControl>("sDefaultDoctype");
    EXPECT_EQ(doctype->selectedSegment(), 0);
    Q_EMIT doctype->segmentSelected(0);
    EXPECT_EQ(shared()->stringValue("sDefaultDoctype"), kDoctypeDebitUID) << "debit is written although it was shown";
    EXPECT_EQ(shared()->stringValue("sDefaultDoctype").size(), 32);
    Q_EMIT doctype->segmentSelected(2);
    settle();
    EXPECT_EQ(shared()->stringValue("sDefaultDoctype"), kDoctypeDocumentUID);
    EXPECT_EQ(doctype->selectedSegment(), 2);
}

TEST_F(SettingsTest, TaxRatesAcceptPlainRatesOnlyAndShowThemAscending)
{
    shared()->setValue("sTaxRatesJson", QVariant());
    show();
    auto *rates = control<TaxRatesSettingsView>("sTaxRatesJson");
    EXPECT_TRUE(rates->shownKeys().isEmpty()) << "no table: only the entry chip";
    struct Case {
        QString typed;
        bool added;
        QString key;
    };
    const std::vector<Case> cases = {
        { "7,5", true, "7.5" },
        { "19%", true, "19" },
        { "19", true, "19" },
        { "0", false, {} },
        { "-5", false, {} },
        { "100", true, "100" },
        { "100.5", false, {} },
        { "abc", false, {} },
        { "", false, {} },
    };
    for (const Case &c : cases) {
        rates->entryField()->setText(c.typed);
        rates->addTypedRate();
        settle();
        if (c.added) {
            EXPECT_TRUE(rates->entryField()->text().isEmpty()) << c.typed.toStdString();
            EXPECT_TRUE(shared()->qmTaxRates().contains(c.key)) << c.typed.toStdString();
        } else {
            EXPECT_EQ(rates->entryField()->text(), c.typed) << "refused text stays";
        }
    }
    EXPECT_EQ(rates->shownKeys(), QStringList({ "7.5", "19", "100" })) << "19 listed once";
    for (const QString &key : rates->shownKeys())
        rates->removeRate(key);
    settle();
    for (const char *typed : { "7.7", "19", "2.5", "10" }) {
        rates->entryField()->setText(typed);
        rates->addTypedRate();
    }
    settle();
    EXPECT_EQ(rates->shownKeys(), QStringList({ "2.5", "7.7", "10", "19" }));
    for (const QString &key : rates->shownKeys())
        rates->removeRate(key);
    EXPECT_EQ(shared()->dataValue("sTaxRatesJson"), QByteArray("{}"));
}

TEST(ReferenceCounter, WholeSignedNumbersOnly)
{
    const std::vector<std::pair<QString, std::optional<qint64>>> cases = {
        { "42", 42 },
        { "4a", std::nullopt },
        { "", std::nullopt },
        { "-3", -3 },
        { "+7", 7 },
        { " 7", std::nullopt },
        { "9223372036854775807", std::numeric_limits<qint64>::max() },
        { "9223372036854775808", std::nullopt },
        { "-9223372036854775808", std::numeric_limits<qint64>::min() },
    };
    for (const auto &[text, value] : cases)
        EXPECT_EQ(qmParseReferenceCounter(text), value) << text.toStdString();
}

TEST_F(SettingsTest, CounterKeepsTheLastValidValueWhileTheTextIsNoNumber)
{
    shared()->setValue("sReferenceCounter", qint64(5));
    show();
    QLineEdit *counter = control<QLineEdit>("sReferenceCounter");
    EXPECT_EQ(counter->text(), "5");
    type(counter, "42");
    EXPECT_EQ(shared()->integerValue("sReferenceCounter"), 42);
    type(counter, "4a");
    EXPECT_EQ(shared()->integerValue("sReferenceCounter"), 42) << "a broken text must not store 0";
    type(counter, "");
    EXPECT_EQ(shared()->integerValue("sReferenceCounter"), 42);
    EXPECT_EQ(counter->text(), "") << "the typed text stays while it is being edited";
    const std::vector<std::pair<QString, qint64>> cases = {
        { "-3", -3 },
        { "+7", 7 },
        { "9223372036854775807", std::numeric_limits<qint64>::max() },
        { "9223372036854775808", std::numeric_limits<qint64>::max() }, // overflow keeps the last
    };
    for (const auto &[text, stored] : cases) {
        type(counter, text);
        EXPECT_EQ(shared()->integerValue("sReferenceCounter"), stored) << text.toStdString();
    }
    // A number taken elsewhere shows in the field.
    counter->clearFocus();
    shared()->setValue("sReferenceCounter", qint64(43));
    settle();
    EXPECT_EQ(counter->text(), "43");
}

TEST_F(SettingsTest, AnotherDevicesChangeShowsWithoutReopening)
{
    show();
    EXPECT_TRUE(control<QCheckBox>("sExchangeRate")->isChecked());
    changeOnOtherDevice([](SettingsSchema *s) {
        s->setValue("sExchangeRate", false);
        s->setValue("sCurrency", QStringLiteral("JPY"));
    });
    EXPECT_TRUE(testsupport::waitUntil([&] { return !control<QCheckBox>("sExchangeRate")->isChecked(); }));
    EXPECT_EQ(control<QLabel>("sCurrency")->text(), "JPY");
}
