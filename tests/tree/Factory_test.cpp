/*
 * Checks which nodes the factory builds from a library's settings and records, which predicates
 * they carry, and how badge counts get onto them. Most tests write settings or records, save, call
 * the static generateContent and search the fresh tree by uid. Badges need a factory object:
 * countBadges stores the counts in it and applyBadges writes them onto a node list, so the counts
 * outlive the nodes they were made for.
 */
#include "tree/ZETreeFactory.h"

#include "foundation/QmDefaults.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/LocalSchema.h"
#include "model/TagSchema.h"

#include "TreeFixture.h"

#include <QThread>

#include <cmath>
#include <future>

namespace
{
QStringList uids(const QList<ZETreeObjectPtr> &nodes)
{
    QStringList out;
    for (const ZETreeObjectPtr &n : nodes)
        out << n->uid();
    return out;
}
// Searches one top-level node and its descendants before the next, and returns null when nothing
// matches. Several tests dereference the result directly, so the uid they ask for must be in the
// tree.
ZETreeObjectPtr find(const QList<ZETreeObjectPtr> &nodes, const QString &uid)
{
    for (const ZETreeObjectPtr &n : nodes) {
        if (n->uid() == uid)
            return n;
        if (ZETreeObjectPtr c = n->childNodeByUID(uid))
            return c;
    }
    return nullptr;
}

// Shows the three groups, as a new library's settings do.
class FactoryTest : public TreeFixture
{
protected:
    void SetUp() override
    {
        TreeFixture::SetUp();
        for (const char *key : { "sShowContact", "sShowCategory", "sShowTag" })
            settings()->setValue(QString::fromLatin1(key), true);
        save();
    }
    // ShowUnconfirmed lives in the shared defaults and not in the test's library, so a value left
    // there could reach later tests. An invalid QVariant takes its place.
    void TearDown() override
    {
        QmDefaults::standard().setValue(QStringLiteral("ShowUnconfirmed"), QVariant());
        TreeFixture::TearDown();
    }
    // Saving also writes any other change pending in moc; RecentImportsRange relies on that.
    void setShared(const char *key, const QVariant &v)
    {
        settings()->setValue(QString::fromLatin1(key), v);
        save();
    }
    BaseSchema *record(const QString &entity, const QString &title, const QString &uid = {})
    {
        return BaseSchema::qmCreateRecord(moc, entity, uid, title);
    }
};

// Top-level nodes that appear whatever the settings say, in tree order. Tests insert the Not Paid
// node at index 2, right after the inbox, and append the groups at the end.
const QStringList kFixed { QStringLiteral("all"), QStringLiteral("filter/inbox"),
    QStringLiteral("filter/starred"), QStringLiteral("filter/empty"), QStringLiteral("filter/recent"),
    QStringLiteral("trash"), QStringLiteral("settings"), QStringLiteral("journal") };
} // namespace

TEST_F(FactoryTest, SettingsSwitchNodesAndGroups)
{
    struct Case {
        const char *name;
        QVariant payment, contact, category, tag;
        QStringList expected;
    };
    const QString np = QStringLiteral("filter/notpaid");
    QStringList withPayment = kFixed;
    withPayment.insert(2, np);
    const QStringList groups { QStringLiteral("contacts"), QStringLiteral("categories"),
        QStringLiteral("tags") };
    const Case cases[] = {
        { "all on", true, true, true, true, withPayment + groups },
        { "payment and contacts off", false, false, true, true,
            kFixed + QStringList { groups.at(1), groups.at(2) } },
        { "only tags off", true, true, true, false,
            withPayment + QStringList { groups.at(0), groups.at(1) } },
        { "all off", false, false, false, false, kFixed },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setShared("sShowPayment", c.payment);
        setShared("sShowContact", c.contact);
        setShared("sShowCategory", c.category);
        setShared("sShowTag", c.tag);
        EXPECT_EQ(uids(ZETreeFactory::generateContent(moc)), c.expected);
    }
}

// A library being closed (no store): no Not Paid node, every group, archived records included.
TEST_F(FactoryTest, UnreadableSettings)
{
    // Both values are the opposite of what the tree must show: after detach the payment node is
    // missing although switched on, and the contacts group is there although switched off. So the
    // tree cannot be following them.
    setShared("sShowPayment", true);
    setShared("sShowContact", false);
    moc->detach();
    const QList<ZETreeObjectPtr> nodes = ZETreeFactory::generateContent(moc);
    QStringList expected = kFixed;
    expected << QStringLiteral("contacts") << QStringLiteral("categories") << QStringLiteral("tags");
    EXPECT_EQ(uids(nodes), expected);
    EXPECT_TRUE(ZETreeFactory().generateContent().isEmpty()) << "no library";
}

TEST_F(FactoryTest, RecordNodesOrderDimmingAndUnassigned)
{
    for (const char *t : { "b", "A", "c" })
        record(ContactSchema::kEntity, QString::fromLatin1(t));
    BaseSchema *archived = record(CategorySchema::kEntity, QStringLiteral("Old"));
    archived->setValue(QStringLiteral("archived"), true);
    record(CategorySchema::kEntity, QStringLiteral("New"));
    record(TagSchema::kEntity, QStringLiteral("tagged"), QStringLiteral("t1"));
    // The uid is emptied after creation. The record then gets no node, and the tags group holds
    // just t1 and its unassigned node.
    BaseSchema *noUid = record(TagSchema::kEntity, QStringLiteral("no uid"));
    noUid->setValue(QStringLiteral("uid"), QStringLiteral(""));
    save();

    QList<ZETreeObjectPtr> nodes = ZETreeFactory::generateContent(moc);
    const ZETreeObjectPtr contacts = find(nodes, QStringLiteral("contacts"));
    ASSERT_TRUE(contacts);
    ASSERT_TRUE(find(nodes, QStringLiteral("tags")));
    QStringList titles;
    for (const ZETreeObjectPtr &c : contacts->children)
        titles << c->title();
    // The unassigned node follows the records as fourth child, so the first three titles are
    // compared. The records were created as b, A, c, which shows that the nodes are sorted.
    EXPECT_EQ(
        titles.mid(0, 3), (QStringList { QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("c") }));
    EXPECT_EQ(contacts->children.last()->uid(), QStringLiteral("contacts/unassigned"));
    EXPECT_FALSE(contacts->children.last()->editableTitle);
    EXPECT_TRUE(contacts->children.first()->editableTitle);
    EXPECT_EQ(contacts->children.first()->kind(), ZETreeObject::Kind::Contact);

    const ZETreeObjectPtr old = find(nodes, archived->uid());
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->dimmed);
    EXPECT_FALSE(find(nodes, QStringLiteral("New"))) << "record nodes carry the record's uid";

    const ZETreeObjectPtr tags = find(nodes, QStringLiteral("tags"));
    EXPECT_EQ(
        uids(tags->children), (QStringList { QStringLiteral("t1"), QStringLiteral("tags/unassigned") }));

    LocalSchema::qmSingleton(moc)->setValue(QStringLiteral("lShowArchived"), true);
    save();
    nodes = ZETreeFactory::generateContent(moc);
    EXPECT_FALSE(find(nodes, archived->uid())) << "lShowArchived hides archived records";
}

TEST_F(FactoryTest, BadgePredicatesFollowShowUnconfirmed)
{
    record(ContactSchema::kEntity, QStringLiteral("A"), QStringLiteral("c1"));
    document(QDate(2025, 1, 1));
    save();
    for (const bool show : { false, true }) {
        SCOPED_TRACE(show);
        QmDefaults::standard().setValue(QStringLiteral("ShowUnconfirmed"), show);
        const QList<ZETreeObjectPtr> nodes = ZETreeFactory::generateContent(moc);
        // The filter nodes carry a badge predicate in both runs, the nodes all, trash and settings
        // in neither, and the contact, unassigned and journal nodes just while ShowUnconfirmed is
        // on.
        for (const char *uid : { "filter/inbox", "filter/starred", "filter/empty", "filter/recent" })
            EXPECT_TRUE(find(nodes, QString::fromLatin1(uid))->badgePredicate.has_value()) << uid;
        for (const char *uid : { "all", "trash", "settings" })
            EXPECT_FALSE(find(nodes, QString::fromLatin1(uid))->badgePredicate.has_value()) << uid;
        for (const char *uid :
            { "c1", "contacts/unassigned", "tags/unassigned", "journal/2025", "journal/2025/1" })
            EXPECT_EQ(find(nodes, QString::fromLatin1(uid))->badgePredicate.has_value(), show) << uid;
    }
}

TEST_F(FactoryTest, RecentImportsRange)
{
    const QDateTime lastImport(QDate(2025, 5, 10), QTime(12, 0));
    const QDateTime reset(QDate(2025, 5, 11), QTime(8, 0));
    DocumentSchema *imported = document(QDate(2025, 5, 10));
    imported->setValue(QStringLiteral("importGroupDate"), lastImport);
    save();
    DocumentSchema *probe = document({});
    // Builds a new tree for each check, so the predicate reflects the settings saved just before.
    // The date is taken off the probe again, or the next setShared would save it as one more
    // import.
    const auto recentHolds = [&](const QDateTime &at) {
        probe->setValue(QStringLiteral("importGroupDate"), at);
        const bool holds = find(ZETreeFactory::generateContent(moc), QStringLiteral("filter/recent"))
                               ->predicate->evaluate(probe);
        probe->setValue(QStringLiteral("importGroupDate"), QVariant());
        return holds;
    };
    // Not yet reset: from a day before the newest import.
    setShared("sImportDateRecent", 0.0f);
    // The newest import is 10 May at 12:00, so 9 May 12:00:00 is inside and 11:59:59 is outside:
    // the lower bound is inclusive.
    EXPECT_TRUE(recentHolds(lastImport.addDays(-1)));
    EXPECT_FALSE(recentHolds(lastImport.addDays(-1).addSecs(-1)));
    // After a reset, from the reset on (stored rounded down, so the moment itself is inside).
    setShared("sImportDateRecent", ZETreeFactory::importDateRecentValue(reset));
    EXPECT_TRUE(recentHolds(reset));
    // The stored float can lie up to 128 s before the reset, so 129 s is the first whole second
    // sure to be outside.
    EXPECT_FALSE(recentHolds(reset.addSecs(-129)));
    // Neither: from the start of today.
    imported->setValue(QStringLiteral("importGroupDate"), QVariant());
    // This also saves the import date removed above, so no stored document has one and the range
    // falls back to the current day.
    setShared("sImportDateRecent", 0.0f);
    EXPECT_TRUE(recentHolds(QDate::currentDate().startOfDay()));
    EXPECT_FALSE(recentHolds(QDate::currentDate().startOfDay().addSecs(-1)));
}

// The nearest float to now is often after now (step 128 s); the stored value never is.
TEST(ImportDateRecent, NeverAfterTheReset)
{
    int roundedUp = 0;
    // Floats between 2^30 and 2^31 are 128 apart, and the start is a multiple of 128, so the loop
    // passes over one whole gap. At start + 100 the nearest float is start + 128, which is after
    // now; the stored value has to be start instead.
    for (qint64 s = 1767225600; s < 1767225600 + 128; ++s) {
        const QDateTime now = QDateTime::fromSecsSinceEpoch(s, Qt::UTC);
        const float v = ZETreeFactory::importDateRecentValue(now);
        EXPECT_LE(double(v), double(s));
        // The 1e-6 lets the strict comparison accept a result exactly one step below s.
        EXPECT_GT(double(v), double(s) - 128.0 - 1e-6);
        // Counts the seconds that plain conversion would move forward: start + 65 to start + 127,
        // as the tie at start + 64 goes to the even neighbour, which is start. With no such second
        // the loop would not tell rounding down from rounding to nearest.
        roundedUp += double(float(double(s))) > double(s) ? 1 : 0;
    }
    EXPECT_GT(roundedUp, 0) << "nearest rounding would have gone past the reset";
}

TEST_F(FactoryTest, BuildsOnAWorker)
{
    record(ContactSchema::kEntity, QStringLiteral("A"), QStringLiteral("c1"));
    save();
    std::promise<QStringList> result;
    // The lambda captures locals by reference, so the worker has to be done before they go out of
    // scope; wait() below sees to that.
    QThread *worker = QThread::create([&] {
        const QList<ZETreeObjectPtr> nodes = ZETreeFactory::generateContent(moc);
        result.set_value(uids(find(nodes, QStringLiteral("contacts"))->children));
    });
    worker->start();
    std::future<QStringList> f = result.get_future();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    // A QThread must not be destroyed while it runs. The future still holds the result after the
    // thread object is gone.
    worker->wait();
    delete worker;
    EXPECT_EQ(f.get(), (QStringList { QStringLiteral("c1"), QStringLiteral("contacts/unassigned") }));
}

TEST(BadgeText, Counts)
{
    // At most one decimal, and none when it would be 0: 12345 gives 12.3K, 1000 gives 1K. Rounding
    // does not raise the unit, so 999999 (999.999 thousand) becomes 1000K and not 1M. Nothing
    // follows T, hence 4000T. Zero and negative counts give no text.
    const std::pair<qint64, const char *> cases[] = { { 0, "" }, { -3, "" }, { 1, "1" }, { 999, "999" },
        { 1000, "1K" }, { 1500, "1.5K" }, { 12345, "12.3K" }, { 999999, "1000K" }, { 2500000, "2.5M" },
        { 3000000000, "3B" }, { 4000000000000000, "4000T" } };
    for (const auto &[n, text] : cases)
        EXPECT_EQ(ZETreeFactory::badgeText(n), QString::fromLatin1(text)) << n;
}

TEST_F(FactoryTest, BadgesCountPerNodeAndSurviveRebuilds)
{
    QmDefaults::standard().setValue(QStringLiteral("ShowUnconfirmed"), true);
    record(ContactSchema::kEntity, QStringLiteral("A"), QStringLiteral("c1"));
    // Three unconfirmed documents and one confirmed share contact c1 and February 2025; the
    // starred one from July 2024 has no contact. So c1 and the month count 3, while the inbox
    // counts 3 + 1 = 4.
    for (int i = 0; i < 3; ++i)
        document(QDate(2025, 2, 1))->setValue(QStringLiteral("contact"), QStringLiteral("c1"));
    DocumentSchema *confirmed = document(QDate(2025, 2, 1));
    confirmed->setValue(QStringLiteral("contact"), QStringLiteral("c1"));
    confirmed->setValue(QStringLiteral("confirmed"), true);
    document(QDate(2024, 7, 1))->setValue(QStringLiteral("star"), true);
    save();

    ZETreeFactory factory;
    QList<ZETreeObjectPtr> nodes = ZETreeFactory::generateContent(moc);
    factory.countBadges(nodes, moc);
    // The second argument decides the badge of the settings node: 1 gives it the warning sign, 0
    // in the later calls gives it none.
    factory.applyBadges(nodes, 1);
    EXPECT_EQ(find(nodes, QStringLiteral("c1"))->badge(), QStringLiteral("3"));
    EXPECT_EQ(find(nodes, QStringLiteral("filter/inbox"))->badge(), QStringLiteral("4"));
    EXPECT_EQ(find(nodes, QStringLiteral("filter/starred"))->badge(), QStringLiteral("1"));
    EXPECT_EQ(find(nodes, QStringLiteral("journal/2025/2"))->badge(), QStringLiteral("3"));
    EXPECT_TRUE(find(nodes, QStringLiteral("journal/2025/3"))->badge().isNull()) << "0 shows no badge";
    EXPECT_TRUE(find(nodes, QStringLiteral("all"))->badge().isNull());
    EXPECT_EQ(find(nodes, QStringLiteral("settings"))->badge(), QStringLiteral("\u26A0\uFE0F"));
    EXPECT_EQ(ZETreeFactory::unconfirmedCount(moc), 4);

    // A rebuilt tree shows the stored counts at once; a recount after a change updates them.
    nodes = ZETreeFactory::generateContent(moc);
    factory.applyBadges(nodes, 0);
    EXPECT_EQ(find(nodes, QStringLiteral("c1"))->badge(), QStringLiteral("3"));
    EXPECT_TRUE(find(nodes, QStringLiteral("settings"))->badge().isNull());
    confirmed->setValue(QStringLiteral("confirmed"), false);
    save();
    factory.countBadges(nodes, moc);
    factory.applyBadges(nodes, 0);
    EXPECT_EQ(find(nodes, QStringLiteral("c1"))->badge(), QStringLiteral("4"));
}

// The grouped counts of contact, category and tag nodes give the numbers of one count per node.
TEST_F(FactoryTest, GroupedCountsEqualPerNodeCounts)
{
    QmDefaults::standard().setValue(QStringLiteral("ShowUnconfirmed"), true);
    for (int i = 0; i < 4; ++i) {
        record(ContactSchema::kEntity, QStringLiteral("contact %1").arg(i), QStringLiteral("c%1").arg(i));
        record(CategorySchema::kEntity, QStringLiteral("category %1").arg(i), QStringLiteral("k%1").arg(i));
        record(TagSchema::kEntity, QStringLiteral("tag %1").arg(i), QStringLiteral("t%1").arg(i));
    }
    BaseSchema *archivedContact = record(ContactSchema::kEntity, QStringLiteral("old"), QStringLiteral("c9"));
    archivedContact->setValue(QStringLiteral("archived"), true);
    // The different divisors mix the properties. For i = 7, contact c1 is replaced by c9, the
    // category is k3, the document is unconfirmed, and the bits 0111 give tags t0, t1 and t2. Some
    // nodes end with nothing to count: c3 and k0 get no documents, and c0 gets confirmed ones
    // alone, since both follow from i % 3 == 0.
    for (int i = 0; i < 40; ++i) {
        DocumentSchema *doc = document(QDate(2024 + i % 2, 1 + i % 12, 1 + i % 28));
        if (i % 5 != 4)
            doc->setValue(QStringLiteral("contact"), QStringLiteral("c%1").arg(i % 3));
        if (i % 7 == 0)
            doc->setValue(QStringLiteral("contact"), QStringLiteral("c9"));
        if (i % 4 != 0)
            doc->setValue(QStringLiteral("category"), QStringLiteral("k%1").arg(i % 4));
        doc->setValue(QStringLiteral("confirmed"), i % 3 == 0);
        doc->setValue(QStringLiteral("archived"), i % 11 == 0);
        doc->setValue(QStringLiteral("deleted_"), i % 13 == 0);
        QStringList tags;
        for (int t = 0; t < 4; ++t)
            if ((i >> t) & 1)
                tags << QStringLiteral("t%1").arg(t);
        doc->qmSetTagsUIDList(tags);
    }
    save();
    const QList<ZETreeObjectPtr> nodes = ZETreeFactory::generateContent(moc);
    // Each factory keeps its own counts, so the two results can be compared side by side.
    ZETreeFactory grouped, single;
    single.setGroupedCounts(false);
    grouped.countBadges(nodes, moc);
    single.countBadges(nodes, moc);
    EXPECT_EQ(grouped.badgeCounts(), single.badgeCounts());
    // Two empty results would be equal too. These checks make sure that a contact, a tag, a
    // category and an archived contact really counted something.
    EXPECT_GT(single.badgeCounts().value(QStringLiteral("c1")), 0);
    EXPECT_GT(single.badgeCounts().value(QStringLiteral("t2")), 0);
    EXPECT_GT(single.badgeCounts().value(QStringLiteral("k3")), 0);
    EXPECT_GT(single.badgeCounts().value(QStringLiteral("c9")), 0);
}
