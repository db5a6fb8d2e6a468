/*
 * Checks three screens on the native side with no page loaded: the figures and file of a VAT
 * return, what a click on a history link does, and what the dashboard learns about the selection.
 * The calculations run on plain values. Tests that need records use the ScreenLibrary fixture,
 * which creates a library in a temporary folder and opens it through a SimDevice. For the
 * dashboard, a fake selection source and the library's shared state are the input, and scripts
 * caught at the bridge are the output.
 */
#include "web/ZEDashboardVueWeb.h"
#include "web/ZEHistoryWebViewController.h"
#include "web/ZEVatReturn.h"

#include "SyncHarness.h"
#include "TestSupport.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmPropertyList.h"
#include "library/QmDocumentSelectionSource.h"
#include "library/ZETreeObject.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace
{
// Builds the input of vatFigures() without a library. The keys of byRate are tax rates as text and
// the values are tax amounts, not nets: 200 at 7 % is { "7", 14 }. Amounts come in as text, so
// 15.20 never passes through a binary floating-point number.
VatDocument vat(bool credit, const char *net, const char *tax, QMap<QString, Decimal> byRate, QDate date = QDate(2026, 5, 3))
{
    VatDocument d;
    d.credit = credit;
    d.net = Decimal::fromUtf8(net);
    d.tax = Decimal::fromUtf8(tax);
    d.taxByRate = std::move(byRate);
    d.date = date;
    return d;
}
} // namespace

TEST(VatReturn, Periods)
{
    // Dates inside one month give the month's number, dates spread over one quarter give 4
    // followed by the quarter's number (April to June is "42"), and wider spans give an empty
    // code. In the table a is the earlier date.
    const struct {
        QDate a, b;
        const char *year, *code;
    } cases[] = {
        { QDate(2026, 5, 3), QDate(2026, 5, 28), "2026", "5" },
        { QDate(2026, 4, 1), QDate(2026, 6, 30), "2026", "42" },
        { QDate(2026, 3, 31), QDate(2026, 4, 1), "2026", "" }, // two quarters
        { QDate(2025, 12, 15), QDate(2026, 1, 10), "2026", "" }, // across years: the later year
        { QDate(2026, 10, 2), QDate(2026, 12, 31), "2026", "44" },
        { QDate(2025, 5, 3), QDate(2026, 5, 3), "2026", "" }, // the same month of two years
    };
    for (const auto &c : cases) {
        // The later date goes in first, so a result that relied on the order of the documents
        // would fail here.
        const auto p = vatPeriod({ c.b, c.a });
        ASSERT_TRUE(p);
        EXPECT_EQ(p->year, QString::fromLatin1(c.year)) << c.a.toString().toStdString();
        EXPECT_EQ(p->code, QString::fromLatin1(c.code)) << c.a.toString().toStdString();
    }
    // With no valid date there is no period at all, which differs from a period whose code is
    // empty.
    EXPECT_FALSE(vatPeriod({}));
    EXPECT_FALSE(vatPeriod({ QDate() }));
}

TEST(VatReturn, FiguresAreSummedInOneCurrency)
{
    // Income: 100 at 19 %, 200 at 7 %, and a foreign sale worth 50 (converted) without tax.
    const std::vector<VatDocument> docs = {
        vat(true, "100", "19", { { "19", Decimal(19) } }),
        vat(true, "200", "14", { { "7", Decimal(14) } }),
        vat(true, "50", "0", {}),
        vat(false, "80", "15.20", { { "19", Decimal::fromUtf8("15.20") } }),
    };
    // Income nets add up to 100 + 200 + 50 = 350. The taxed parts are 19 / 0.19 = 100 and 14 /
    // 0.07 = 200, which leaves 350 - 300 = 50 for "35". The expense adds nothing to these and
    // shows up in "66" with its tax. Bases are whole numbers, taxes have two places and a decimal
    // comma.
    const QMap<QString, QString> f = vatFigures(docs);
    EXPECT_EQ(f.value("81"), "100");
    EXPECT_EQ(f.value("86"), "200");
    EXPECT_EQ(f.value("35"), "50");
    EXPECT_EQ(f.value("36"), "0,00");
    EXPECT_EQ(f.value("66"), "15,20");

    // Only 7 % income: no "81"; "35" holds what remains, rounded down.
    const QMap<QString, QString> seven = vatFigures({ vat(true, "107.99", "7", { { "7", Decimal(7) } }) });
    // A rate that does not occur has no entry, rather than a zero. The base of 7 % follows from
    // the tax, 7 / 0.07 = 100, not from the net of 107.99; the remaining 7.99 is cut to 7, where
    // rounding would give 8.
    EXPECT_FALSE(seven.contains("81"));
    EXPECT_EQ(seven.value("86"), "100");
    EXPECT_EQ(seven.value("35"), "7");
    EXPECT_EQ(seven.value("66"), "0,00");
    EXPECT_FALSE(vatFigures({}).contains("35"));
}

TEST(VatReturn, PropertyListCarriesTheFigures)
{
    const QByteArray xml = vatPropertyList({ "2026", "5" }, { { "81", "100" } });
    // Reading the bytes back through the parser checks keys and nesting, and leaves the layout of
    // the XML free to change.
    const QVariantMap root = qmPropertyListParse(xml).toMap();
    EXPECT_EQ(root.value("Ersteller"), "Belvora");
    const QVariantMap ustva = root.value("UStVA").toMap();
    EXPECT_EQ(ustva.value("Berichtigung"), false);
    EXPECT_EQ(ustva.value("Veranlagungsjahr"), "2026");
    EXPECT_EQ(ustva.value("Voranmeldungszeitraum"), "5");
    EXPECT_EQ(ustva.value("Kennziffern").toMap().value("81"), "100");
}

// Gives each test its own library, device and defaults. tmp is declared first and so destroyed
// last, after the objects that work with files in it.
class ScreenLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString libraryPath = tmp.filePath("Books.belvora");
        createLibrary(libraryPath);
        // The trailing slash makes this a directory URL: names resolved against it end up inside
        // the library, not beside it.
        device = SimDevice::make("screens", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
        ASSERT_TRUE(device->open());
        defaults = std::make_unique<QmDefaults>(tmp.filePath("defaults.ini"));
    }
    void TearDown() override { device->close(); }
    // Adds a record to the device's context without saving it; a test that needs it stored calls
    // save() itself. Without a currency argument, currencyCode keeps the value a new document has.
    DocumentSchema *document(bool credit, const char *gross, const char *tax, const QString &currency = {})
    {
        auto *doc = DocumentSchema::qmNewDocument(device->context());
        doc->setQmIsDocument(false);
        doc->setQmIsCredit(credit);
        doc->setGross(Decimal::fromUtf8(gross));
        doc->setTax(Decimal::fromUtf8(tax));
        // Noon keeps the day the same if the time is shifted by a few hours between time zones.
        doc->setDayDate(QDateTime(QDate(2026, 5, 3), QTime(12, 0)));
        if (!currency.isEmpty())
            doc->setValue("currencyCode", currency);
        return doc;
    }
    testsupport::TempFolder tmp;
    std::shared_ptr<SimDevice> device;
    std::unique_ptr<QmDefaults> defaults;
};

TEST_F(ScreenLibrary, VatRefusesForeignDocumentsWithoutARate)
{
    auto *local = document(true, "119", "19");
    local->setQmTaxDetailsObject({ { "19", Decimal(19) } });
    auto *foreign = document(true, "100", "0", "XYZ");
    foreign->setValue("title", "Invoice abroad");
    // One document that cannot be converted refuses the whole return, even though the local one is
    // fine. The user gets its title, and the refusal comes before the output folder is created.
    const VatReturnResult refused = writeVatReturn({ local, foreign }, tmp.filePath("tmp"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.unconvertible, QStringList { "Invoice abroad" });
    EXPECT_TRUE(refused.error.contains("Invoice abroad"));
    EXPECT_FALSE(QDir(tmp.filePath("tmp")).exists());

    // The rate is all that changes between the two calls. Nets are then 100 + 50 = 150, less the
    // 100 taxed at 19 %. Had the foreign amount been added unconverted, "35" would be 100.
    foreign->setValue("exchangeRate", QVariant::fromValue(Decimal::fromUtf8("0.5")));
    const VatReturnResult written = writeVatReturn({ local, foreign }, tmp.filePath("tmp"));
    ASSERT_TRUE(written.ok) << written.error.toStdString();
    EXPECT_TRUE(written.path.endsWith(".steuerimport"));
    QFile f(written.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QVariantMap figures = qmPropertyListParse(f.readAll()).toMap().value("UStVA").toMap().value("Kennziffern").toMap();
    EXPECT_EQ(figures.value("81"), "100");
    EXPECT_EQ(figures.value("35"), "50"); // the foreign net converted: 100 * 0.5

    // A write that fails is reported, not taken for success.
    QFile blocker(tmp.filePath("blocked"));
    // An ordinary file now has the name of the output folder, so the folder cannot be created.
    // Unlike withdrawn write permission, this also stops a privileged account.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const VatReturnResult failed = writeVatReturn({ local }, tmp.filePath("blocked"));
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.isEmpty());
}

TEST(HistoryLinks, WhatALinkDoes)
{
    testsupport::TempFolder tmp;
    const QString home = tmp.filePath("home");
    // Both the folder and the file have to exist, since the kind of a file link depends on what is
    // on disk.
    QDir().mkpath(home + "/Documents");
    QFile(home + "/Documents/a.pdf").open(QIODevice::WriteOnly);
    using K = ZEHistoryWebViewController::LinkAction::Kind;
    // This is U+02DC, the small tilde, not the "~" of the keyboard; the two look alike but do not
    // compare equal.
    const QString tilde = QString(QChar(0x02DC));
    // For a file that can be revealed, target is the full path. For a missing one it is a short
    // form for display, with the home folder or the iCloud container replaced. Text that is not
    // opened comes back unchanged, and that includes a bare path without a scheme.
    const struct {
        QString text;
        K kind;
        QString target;
    } cases[] = {
        { "https://example.com/a", K::Open, "https://example.com/a" },
        { "mailto:a@example.com", K::Open, "mailto:a@example.com" },
        { QUrl::fromLocalFile(home + "/Documents/missing.pdf").toString(), K::MissingFile, tilde + "/Documents/missing.pdf" },
        { QUrl::fromLocalFile(home + "/Documents").toString(), K::MissingFile, tilde + "/Documents" }, // a folder
        { QUrl::fromLocalFile(home + "/Documents/a.pdf").toString(), K::Reveal, QDir(home).canonicalPath() + "/Documents/a.pdf" },
        { "file:///x/Library/Mobile%20Documents/com~apple~CloudDocs/Tax/b.pdf", K::MissingFile, "iCloud Drive/Tax/b.pdf" },
        { "not a url", K::NotOpened, "not a url" },
        { "javascript:alert(1)", K::NotOpened, "javascript:alert(1)" },
        { "/etc/passwd", K::NotOpened, "/etc/passwd" },
    };
    for (const auto &c : cases) {
        // A temporary folder may be reached through a symbolic link. The expected Reveal path is
        // the resolved one, so the home folder is passed resolved as well.
        const auto a = ZEHistoryWebViewController::linkAction(c.text, QDir(home).canonicalPath());
        EXPECT_EQ(a.kind, c.kind) << c.text.toStdString();
        EXPECT_EQ(a.target, c.target) << c.text.toStdString();
    }
}

TEST(HistoryLinks, OpeningAlertsWhenNothingOpens)
{
    ZEHistoryWebViewController screen;
    QStringList log;
    // Returning false plays a desktop that could not open the link.
    screen.actions.open = [&](const QString &u) { log << "open " + u; return false; };
    screen.actions.alert = [&](const QString &m, const QString &i) { log << "alert " + m + " " + i; };
    screen.openLink("https://example.com/");
    screen.openLink("no url");
    // The first link gives two entries, the attempt and the alert. The second is not a link, so it
    // goes straight to its alert without an attempt.
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0], "open https://example.com/");
    EXPECT_TRUE(log[1].startsWith("alert ") && log[1].endsWith(" https://example.com/"));
    EXPECT_TRUE(log[2].endsWith(" no url"));
}

namespace
{
// uids and full can be changed between two calls. activeRecords() stays empty, so the items the
// test expects can come from the uids alone.
struct FakeSource : QmDocumentSelectionSource {
    QStringList uids;
    bool full = true;
    QStringList activeUids() const override { return uids; }
    QList<DocumentSchema *> activeRecords() const override { return {}; }
    bool isFullySelected() const override { return full; }
};
} // namespace

TEST_F(ScreenLibrary, DashboardSelection)
{
    auto *a = document(true, "10", "0");
    auto *b = document(false, "20", "0");
    auto *old = document(false, "5", "0");
    old->setDayDate(QDateTime(QDate(2026, 4, 3), QTime(12, 0)));
    ASSERT_TRUE(device->context()->save());
    auto source = std::make_shared<FakeSource>();
    source->uids = { a->uid(), b->uid() };
    ZEDashboardVueWeb screen(device->library()->weak_from_this(), defaults.get());
    screen.setSelectionSource(source);

    // A journal month with its previous month: the previous period's documents, and the title
    // only while nothing or everything is selected.
    auto node = std::make_shared<ZETreeObject>(QStringLiteral("May"), ZETreeObject::Kind::Journal);
    node->setUid("journal/2026/5");
    // Before 1 May, 0:00: the document of 3 April matches, while the two of 3 May do not.
    node->predicatePreviousPeriod = QmKey("date") < QDateTime(QDate(2026, 5, 1), QTime(0, 0));
    node->privateTitleDashboard = "May 2026";
    // The screen is not told about the node. selectionInfo() looks it up in the library's state on
    // each call, as it does with the filter below.
    device->library()->state()->currentTreeObject = node;
    auto info = screen.selectionInfo();
    EXPECT_EQ(info.items, source->uids);
    EXPECT_EQ(info.itemsPrevious, QStringList { old->uid() });
    EXPECT_EQ(info.title, QString("May 2026"));
    source->full = false;
    EXPECT_FALSE(screen.selectionInfo().title.has_value());

    // The list's filter narrows the previous period too.
    device->library()->state()->currentFilterPredicate = QmKey("credit").isTrue();
    EXPECT_TRUE(screen.selectionInfo().itemsPrevious.isEmpty());
    device->library()->state()->currentFilterPredicate.reset();
    device->library()->state()->currentTreeObject.reset();

    // Bursts of selection changes give one event.
    QStringList scripts;
    screen.setupWebView();
    screen.bridge()->setEvaluator([&](const QString &s) { scripts << s; });
    // A first message from the app's own origin makes the bridge ready. Without it the events
    // would be held and scripts would stay empty.
    screen.bridge()->receive(QVariantMap { { "name", "ready" }, { "value", R"({"version":1,"app":"t"})" } },
        QUrl("app-http://localhost:8080/index.html"));
    for (int i = 0; i < 3; ++i)
        source->changed();
    testsupport::waitUntil([&] { return scripts.filter("dashboardSelectionChanged").size() > 0; }, 3000);
    // The wait ends with the first event. Another turn of the event loop lets a surplus one arrive
    // before the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(scripts.filter("dashboardSelectionChanged").size(), 1);
    EXPECT_EQ(screen.startURL().toString(), "app-http://localhost:8080/index.html#/dashboard");
}
