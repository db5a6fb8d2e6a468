// The sidebar's badges at open and after a change: counted from the rows the document list read,
// with the same figures as counting in the store.
#include "ManualClock.h"
#include "ProgramWindow.h"

#include "foundation/QmJSON.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/UserLogStore.h"
#include "list/ZEDocumentListController.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/SettingsSchema.h"
#include "model/TagSchema.h"
#include "tree/ZETreeFactory.h"
#include "web/AppRESTHandler.h"
#include "web/PluginBridge.h"
#include "web/VueBaseScreen.h"

#include <QMap>

using namespace programwindow;

namespace
{

// A request of the dashboard page as the web engine hands it to its screen's router.
class PageRequest : public AppRESTTask
{
public:
    explicit PageRequest(const QString &path)
        : m_url(QStringLiteral("app-rest://localhost") + path)
    {
    }
    QByteArray method() const override { return "GET"; }
    QUrl url() const override { return m_url; }
    std::optional<QByteArray> body() const override { return std::nullopt; }
    void reply(int s, const Headers &, const QByteArray &d) override
    {
        data = d;
        status = s;
        done = true;
    }
    void fail(int s, const QString &) override
    {
        status = s;
        done = true;
    }
    std::atomic<bool> done { false };
    std::atomic<int> status { 0 };
    QByteArray data;

private:
    QUrl m_url;
};

class SidebarCountsTest : public ProgramWindowTest
{
protected:
    QHash<QString, qint64> m_referenceReads;
    void TearDown() override
    {
        QmDefaults::standard().remove(QStringLiteral("ShowUnconfirmed"));
        ProgramWindowTest::TearDown();
        ZEDocumentListController::setKeptDocumentsClockForTesting(nullptr);
    }
    // Documents with and without contact, category and payment date, confirmed and not, one archived.
    void seedLibrary(const QString &path)
    {
        auto library = ZEBelvoraLibrary::make();
        library->open(QUrl::fromLocalFile(path));
        ASSERT_TRUE(testsupport::waitUntil([&] { return library->isReady(); }, 30000));
        QmManagedObjectContext *moc = library->moc();
        for (const char *key : { "sShowContact", "sShowCategory", "sShowPayment" })
            SettingsSchema::qmSingleton(moc)->setValue(QString::fromLatin1(key), true);
        BaseSchema::qmCreateRecord(moc, ContactSchema::kEntity, QStringLiteral("c1"), QStringLiteral("ACME"));
        BaseSchema::qmCreateRecord(
            moc, ContactSchema::kEntity, QStringLiteral("c2"), QStringLiteral("Müller"));
        BaseSchema::qmCreateRecord(
            moc, CategorySchema::kEntity, QStringLiteral("k1"), QStringLiteral("Rent"));
        // One tag's uid ends the other's: each counts only its own documents.
        BaseSchema::qmCreateRecord(moc, TagSchema::kEntity, QStringLiteral("t1"), QStringLiteral("Reise"));
        BaseSchema::qmCreateRecord(moc, TagSchema::kEntity, QStringLiteral("xt1"), QStringLiteral("Büro"));
        const QDateTime day(QDate(2025, 3, 14), QTime(12, 0));
        for (int i = 0; i < 12; ++i) {
            auto *doc = DocumentSchema::qmNewDocument(moc);
            doc->setValue(QStringLiteral("uid"), QStringLiteral("d%1").arg(i));
            doc->setValue(QStringLiteral("title"), QStringLiteral("Beleg %1").arg(i));
            doc->setValue(QStringLiteral("date"), day.addDays(-40 * i));
            if (i % 3 == 0)
                doc->setValue(QStringLiteral("paymentDate"), day.addDays(-40 * i + 5));
            if (i % 4 != 3)
                doc->setValue(QStringLiteral("contact"), i % 2 ? QStringLiteral("c1") : QStringLiteral("c2"));
            if (i % 3 == 1)
                doc->setValue(QStringLiteral("category"), QStringLiteral("k1"));
            if (i % 3 == 0)
                doc->qmSetTag(QStringLiteral("t1"), true);
            if (i % 4 == 1)
                doc->qmSetTagsUIDList({ QStringLiteral("xt1"), QStringLiteral("t1") });
            if (i == 2)
                doc->setValue(QStringLiteral("tagsJson"), QStringLiteral("{}"));
            doc->setValue(QStringLiteral("star"), i % 4 == 2);
            if (i % 5 != 4)
                doc->setValue(QStringLiteral("asset"), QStringLiteral("beleg-%1.pdf").arg(i));
            if (i % 6 != 5)
                doc->setValue(QStringLiteral("gross"),
                    QVariant::fromValue(i == 4 ? Decimal(0)
                            : i == 8           ? Decimal::fromString(u"0.00")
                                               : Decimal(10 * i)));
            if (i % 2 == 0)
                doc->setValue(QStringLiteral("importGroupDate"), QDateTime::currentDateTime().addDays(-i));
            doc->setValue(QStringLiteral("confirmed"), i % 5 == 0);
            doc->setValue(QStringLiteral("archived"), i == 7);
        }
        ASSERT_TRUE(library->saveDocument());
        library->close();
    }
    // Every count badge of the shown sidebar, by node uid (not the settings' warning mark: the
    // documents' missing files are logged while the test runs).
    QMap<QString, QString> shownBadges() const
    {
        QMap<QString, QString> out;
        std::function<void(const QList<ZETreeObjectPtr> &)> walk = [&](const QList<ZETreeObjectPtr> &nodes) {
            for (const ZETreeObjectPtr &n : nodes) {
                if (n->uid() != QLatin1String("settings"))
                    out.insert(n->uid(), n->badge());
                walk(n->children);
            }
        };
        walk(sidebar()->treeContent());
        return out;
    }
    // The same tree counted in the store, one query per node.
    QMap<QString, QString> storeBadges(const std::shared_ptr<ZEBelvoraLibrary> &library)
    {
        const QHash<QString, qint64> before = ZETreeFactory::groupedReadsForTesting();
        ZETreeFactory factory;
        factory.setLibrary(library.get());
        factory.setGroupedCounts(false);
        const QList<ZETreeObjectPtr> nodes = factory.generateContent();
        factory.countBadges(nodes, library->moc());
        const QHash<QString, qint64> after = ZETreeFactory::groupedReadsForTesting();
        for (auto it = after.constBegin(); it != after.constEnd(); ++it)
            m_referenceReads[it.key()] += it.value() - before.value(it.key());
        factory.applyBadges(nodes, library->userLog() ? library->userLog()->warningAndErrorCount() : 0);
        QMap<QString, QString> out;
        std::function<void(const QList<ZETreeObjectPtr> &)> walk = [&](const QList<ZETreeObjectPtr> &list) {
            for (const ZETreeObjectPtr &n : list) {
                if (n->uid() != QLatin1String("settings"))
                    out.insert(n->uid(), n->badge());
                walk(n->children);
            }
        };
        walk(nodes);
        return out;
    }
    // Picks a document by a click in the list, confirms and saves it; answers the badges the store
    // then counts.
    QMap<QString, QString> confirmThroughTheList(const std::shared_ptr<ZEBelvoraLibrary> &library, const QString &uid)
    {
        return changeThroughTheList(
            library, uid, [](DocumentSchema *doc) { doc->setValue(QStringLiteral("confirmed"), true); });
    }
    // The same with another change of the picked document.
    QMap<QString, QString> changeThroughTheList(const std::shared_ptr<ZEBelvoraLibrary> &library,
        const QString &uid, const std::function<void(DocumentSchema *)> &change)
    {
        clickRow(uid);
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return list()->arrayController()->selectedUids() == QStringList { uid }; }, 5000));
        auto *doc = qmGetRecord<DocumentSchema>(library->moc(), uid);
        if (!doc) {
            ADD_FAILURE() << "no document " << uid.toStdString();
            return {};
        }
        change(doc);
        EXPECT_TRUE(library->saveDocument());
        QmNotificationCenter::defaultCenter().post(qm_shouldUpdateView);
        return storeBadges(library);
    }
    // The store's reads of counts so far: the window's and those of the reference count above.
    struct Reads {
        QHash<QString, qint64> all, reference;
    };
    Reads readsNow() const { return { ZETreeFactory::groupedReadsForTesting(), m_referenceReads }; }
    // The keys whose counts the window read from the store since `before`.
    QStringList readSince(const Reads &before) const
    {
        QStringList keys;
        const QHash<QString, qint64> now = ZETreeFactory::groupedReadsForTesting();
        for (auto it = now.constBegin(); it != now.constEnd(); ++it)
            if (it.value() - before.all.value(it.key())
                > m_referenceReads.value(it.key()) - before.reference.value(it.key()))
                keys << it.key();
        return keys;
    }
    // The answer of the page's request through the screen's router.
    static QByteArray ask(VueBaseScreen &screen, const QString &path)
    {
        auto request = std::make_shared<PageRequest>(path);
        screen.rest()->start(request);
        EXPECT_TRUE(testsupport::waitUntil([&] { return request->done.load(); }, 20000))
            << path.toStdString();
        EXPECT_EQ(request->status, 200) << path.toStdString();
        return request->data;
    }
    static QVariantMap recordOf(const QByteArray &json, const QString &uid)
    {
        for (const QVariant &r : qmJSONParse(json).toList())
            if (r.toMap().value(QStringLiteral("_id")).toString() == uid)
                return r.toMap();
        return {};
    }
    // The badges that differ, for a failure's message.
    static std::string differences(const QMap<QString, QString> &shown, const QMap<QString, QString> &store)
    {
        QStringList out;
        for (auto it = store.constBegin(); it != store.constEnd(); ++it)
            if (shown.value(it.key()) != it.value())
                out << it.key() + QLatin1Char(' ') + shown.value(it.key()) + QStringLiteral(" != ")
                        + it.value();
        return out.join(QStringLiteral(", ")).toStdString();
    }
    static bool readAnyListKey(const QStringList &keys)
    {
        for (const char *key : { "contact", "category", "date", "paymentDate", "tagsJson", "count" })
            if (keys.contains(QString::fromLatin1(key)))
                return true;
        return false;
    }
};

TEST_F(SidebarCountsTest, BadgesAtOpenAndAfterAChangeAreCountedFromTheListsRows)
{
    // The badges of every contact, category and period.
    QmDefaults::standard().setBool(QStringLiteral("ShowUnconfirmed"), true);
    const QString path = makeLibrary(QStringLiteral("Counts.belvora"));
    seedLibrary(path);
    const Reads readAtStart = readsNow();
    const auto library = openWindow(path);
    ASSERT_TRUE(library);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return list() && list()->arrayController()->rowCount() == 11 && !shownBadges().isEmpty(); },
        30000));
    const QMap<QString, QString> expected = storeBadges(library);
    // d2, d4, d6 and d8.
    ASSERT_EQ(expected.value(QStringLiteral("c2")).toStdString(), "4");
    // t1: d1, d3, d6, d9; xt1: d1, d9; no tags: d2 ({}), d4, d8, d11.
    EXPECT_EQ(expected.value(QStringLiteral("t1")).toStdString(), "4");
    EXPECT_EQ(expected.value(QStringLiteral("xt1")).toStdString(), "2");
    EXPECT_EQ(expected.value(QStringLiteral("tags/unassigned")).toStdString(), "4");
    // Starred d2, d6, d10; without file d4, d9; not paid d1, d2, d10 (d0, d3, d6, d9 paid, d5 and
    // d11 without gross, d4's 0 and d8's 0.00 are zero).
    EXPECT_EQ(expected.value(QStringLiteral("filter/starred")).toStdString(), "3");
    EXPECT_EQ(expected.value(QStringLiteral("filter/empty")).toStdString(), "2");
    EXPECT_EQ(expected.value(QStringLiteral("filter/notpaid")).toStdString(), "3");
    EXPECT_FALSE(expected.value(QStringLiteral("filter/recent")).isEmpty());
    EXPECT_TRUE(testsupport::waitUntil([&] { return shownBadges() == expected; }, 10000))
        << differences(shownBadges(), expected);
    // Counted without reading the documents again.
    const QStringList readAtOpen = readSince(readAtStart);
    EXPECT_FALSE(readAnyListKey(readAtOpen)) << readAtOpen.join(QLatin1Char(' ')).toStdString();
    // The list holds every active document: its rows are what the sidebar counts from.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return library->state()->listUnconfirmedCounts != nullptr; }, 10000));
    EXPECT_EQ(
        library->state()->listUnconfirmedCounts->value(QStringLiteral("contact")).value(QStringLiteral("c2")),
        4);

    // Confirming a document shows in the list and the badges, and the recount reads none of the
    // list's keys again.
    const Reads readBefore = readsNow();
    const QMap<QString, QString> after = confirmThroughTheList(library, QStringLiteral("d2"));
    ASSERT_FALSE(HasFailure());
    ASSERT_NE(after, expected);
    EXPECT_TRUE(testsupport::waitUntil([&] { return shownBadges() == after; }, 10000))
        << differences(shownBadges(), after);
    const QModelIndex row
        = list()->arrayController()->index(list()->arrayController()->rowOfUid(QStringLiteral("d2")), 0);
    EXPECT_TRUE(row.data(ZEDocumentArrayController::ConfirmedRole).toBool());
    const QStringList read = readSince(readBefore);
    EXPECT_FALSE(readAnyListKey(read)) << read.join(QLatin1Char(' ')).toStdString();

    // Tagging and starring one follow alike: d4 had no tags and no star.
    const Reads readBeforeTag = readsNow();
    const QMap<QString, QString> tagged
        = changeThroughTheList(library, QStringLiteral("d4"), [](DocumentSchema *doc) {
              doc->qmSetTag(QStringLiteral("xt1"), true);
              doc->setValue(QStringLiteral("star"), true);
          });
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(tagged.value(QStringLiteral("xt1")).toStdString(), "3");
    EXPECT_EQ(tagged.value(QStringLiteral("filter/starred")).toStdString(), "4");
    EXPECT_TRUE(testsupport::waitUntil([&] { return shownBadges() == tagged; }, 10000))
        << differences(shownBadges(), tagged);
    const QStringList readTag = readSince(readBeforeTag);
    EXPECT_FALSE(readAnyListKey(readTag)) << readTag.join(QLatin1Char(' ')).toStdString();

    // Without the list's counts the sidebar counts in the store, alike.
    library->state()->listUnconfirmedCounts = nullptr;
    const Reads readBeforeStore = readsNow();
    QmNotificationCenter::defaultCenter().post(qm_shouldUpdateBadge);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return readAnyListKey(readSince(readBeforeStore)); },
        10000));
    EXPECT_TRUE(testsupport::waitUntil([&] { return shownBadges() == tagged; }, 10000))
        << differences(shownBadges(), tagged);
}

TEST_F(SidebarCountsTest, DashboardAtOpenIsWrittenFromTheListsReadAndFollowsChanges)
{
    const QString path = makeLibrary(QStringLiteral("Dashboard.belvora"));
    seedLibrary(path);
    const qint64 readsBefore = PluginBridge::dashboardDocumentReadsForTesting();
    const auto library = openWindow(path);
    ASSERT_TRUE(library);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return list() && list()->arrayController()->rowCount() == 11 && !shownBadges().isEmpty(); },
        30000));
    EXPECT_TRUE(library->state()->dashboardDocuments);

    // The dashboard page's first request, as its screen beside the list makes it.
    VueBaseScreen screen(library->weak_from_this(), &QmDefaults::standard());
    screen.setupWebView();
    const QByteArray atOpen = ask(screen, QStringLiteral("/dashboard"));
    EXPECT_EQ(PluginBridge::dashboardDocumentReadsForTesting(), readsBefore);
    EXPECT_FALSE(library->state()->dashboardDocuments);
    const std::optional<QByteArray> store = PluginBridge::dashboardRecordsJSON(library->moc()->store());
    ASSERT_TRUE(store);
    EXPECT_EQ(atOpen.toStdString(), store->toStdString());
    // The archived document, which the list leaves out, is summed too.
    EXPECT_EQ(list()->arrayController()->rowOfUid(QStringLiteral("d7")), -1);
    EXPECT_FALSE(recordOf(atOpen, QStringLiteral("d7")).isEmpty());
    EXPECT_EQ(recordOf(atOpen, QStringLiteral("d2")).value(QStringLiteral("confirmed")), false);

    // A change shows in the list, the badges and the dashboard's updates.
    const QMap<QString, QString> after = confirmThroughTheList(library, QStringLiteral("d2"));
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(testsupport::waitUntil([&] { return shownBadges() == after; }, 10000))
        << differences(shownBadges(), after);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const int row = list()->arrayController()->rowOfUid(QStringLiteral("d2"));
            return row >= 0
                && list()
                       ->arrayController()
                       ->index(row, 0)
                       .data(ZEDocumentArrayController::ConfirmedRole)
                       .toBool();
        },
        10000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return screen.changedCount() > 0; }, 10000));
    const QByteArray updates = ask(screen, QStringLiteral("/updates"));
    EXPECT_EQ(recordOf(updates, QStringLiteral("d2")).value(QStringLiteral("confirmed")), true);

    // A later request (the page reloaded) reads the store, as the change made.
    const QByteArray later = ask(screen, QStringLiteral("/dashboard"));
    EXPECT_EQ(PluginBridge::dashboardDocumentReadsForTesting(), readsBefore + 2);
    const std::optional<QByteArray> storeLater = PluginBridge::dashboardRecordsJSON(library->moc()->store());
    ASSERT_TRUE(storeLater);
    EXPECT_EQ(later.toStdString(), storeLater->toStdString());
    EXPECT_EQ(recordOf(later, QStringLiteral("d2")).value(QStringLiteral("confirmed")), true);
    screen.performCleanup();
}

TEST_F(SidebarCountsTest, DocumentsKeptForTheDashboardAreDroppedTwoMinutesAfterTheListsRead)
{
    const auto clock = std::make_shared<testsupport::ManualClock>();
    ZEDocumentListController::setKeptDocumentsClockForTesting(clock);
    const QString path = makeLibrary(QStringLiteral("Dropped.belvora"));
    seedLibrary(path);
    const auto library = openWindow(path);
    ASSERT_TRUE(library);
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return list() && list()->arrayController()->rowCount() == 11; }, 30000));
    ASSERT_TRUE(library->state()->dashboardDocuments);
    clock->advance(std::chrono::seconds(119));
    EXPECT_TRUE(library->state()->dashboardDocuments);
    clock->advance(std::chrono::seconds(2));
    EXPECT_FALSE(library->state()->dashboardDocuments);

    // The dashboard asking later reads the store itself, with the same answer.
    const qint64 readsBefore = PluginBridge::dashboardDocumentReadsForTesting();
    VueBaseScreen screen(library->weak_from_this(), &QmDefaults::standard());
    screen.setupWebView();
    const QByteArray answer = ask(screen, QStringLiteral("/dashboard"));
    EXPECT_EQ(PluginBridge::dashboardDocumentReadsForTesting(), readsBefore + 1);
    const std::optional<QByteArray> store = PluginBridge::dashboardRecordsJSON(library->moc()->store());
    ASSERT_TRUE(store);
    EXPECT_EQ(answer.toStdString(), store->toStdString());
    EXPECT_FALSE(recordOf(answer, QStringLiteral("d7")).isEmpty());
    screen.performCleanup();
}

} // namespace
