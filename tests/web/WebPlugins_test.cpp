/*
 * Runs the web screen's REST routes and its message bridge against a simulated device with a
 * library on disk. A request goes from a fake task through the screen's handler to the code that
 * answers it, and the JSON is parsed again and compared with the saved records. The screen's set
 * of changed uids is shared state: notifications and addChanged() fill it, the updates route and
 * takeChanged() drain it. The tests at the end add the import module and send a PDF through the
 * export route.
 */
#include "web/PluginBridge.h"
#include "web/PluginFiles.h"
#include "web/PluginHistory.h"
#include "web/PluginTree.h"
#include "web/VueBaseScreen.h"

#include "SyncHarness.h"
#include "WebTestSupport.h"
#include "foundation/Decimal.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmJSON.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmOperationQueue.h"
#include "import/ZEImport.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "list/ZEFilterModel.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"
#include "model/TagSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

namespace
{

// Gives each test its own library, device, settings and screen in a temporary folder, so no
// records carry over from one test to the next.
class WebLibrary : public ::testing::Test
{
protected:
    // The order matters: the library has to exist before the device opens it, and the screen needs
    // the opened library and the settings. The history plugin is registered before the web view is
    // set up.
    void SetUp() override
    {
        const QString libraryPath = tmp.filePath("Books.belvora");
        createLibrary(libraryPath);
        device = SimDevice::make("web", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
        ASSERT_TRUE(device->open());
        defaults = std::make_unique<QmDefaults>(tmp.filePath("defaults.ini"));
        // The screen is handed a weak pointer, so it has to cope with a library that is gone.
        screen = std::make_unique<VueBaseScreen>(device->library()->weak_from_this(), defaults.get());
        screen->pm().setupPlugin(std::make_shared<PluginHistory>(screen.get()));
        screen->setupWebView();
    }
    void TearDown() override
    {
        // The fault is static and would outlive the test, so it is cleared here as well, in case a
        // test stops before its own reset. The screen goes before the device closes the library it
        // works on.
        PluginBridge::setFetchFaultForTesting({});
        screen.reset();
        device->close();
    }
    // The record exists just in the context until save() is called; the routes are asked after
    // that.
    DocumentSchema *document(const char *gross = "10")
    {
        auto *doc = DocumentSchema::qmNewDocument(device->context());
        doc->setGross(Decimal::fromUtf8(gross));
        return doc;
    }
    // Running the event loop once delivers what the save has queued for this thread, so that the
    // test goes on with those notifications handled.
    void save()
    {
        ASSERT_TRUE(device->context()->save());
        QCoreApplication::processEvents();
    }
    // A timeout is recorded as a failure, but the task is still returned, so the caller's checks
    // then see an unanswered task.
    std::shared_ptr<FakeTask> get(const QString &pathAndQuery)
    {
        auto task = std::make_shared<FakeTask>(QUrl("app-rest://localhost" + pathAndQuery));
        screen->rest()->start(task);
        EXPECT_TRUE(task->wait(20000)) << pathAndQuery.toStdString();
        return task;
    }
    // Keeps the order and any duplicates of the answer. Text that is not a JSON array gives an
    // empty list, so a failed answer looks like one without records.
    static QStringList uidsOf(const QByteArray &json)
    {
        QStringList uids;
        for (const QVariant &r : qmJSONParse(json).toList())
            uids << r.toMap().value("_id").toString();
        return uids;
    }

    // Members are destroyed in reverse order: the screen goes before the settings it points to,
    // and the folder goes last, after everything that has files in it.
    testsupport::TempFolder tmp;
    std::shared_ptr<SimDevice> device;
    std::unique_ptr<QmDefaults> defaults;
    std::unique_ptr<VueBaseScreen> screen;
};

} // namespace

TEST_F(WebLibrary, AllAnswersLiveRecordsOfEveryEntity)
{
    auto *a = document("10");
    auto *b = document("20");
    auto *gone = document("30");
    auto *category = qmCreateRecord<CategorySchema>(device->context(), {}, "Travel");
    // Deleting sets a flag and the record stays in the library, so the route has to filter it out.
    gone->setQmIsDeleted(true);
    save();
    const auto task = get("/all");
    EXPECT_EQ(task->status, 200);
    EXPECT_EQ(task->header("Content-Type"), "application/json");
    const QStringList uids = uidsOf(task->data);
    EXPECT_TRUE(uids.contains(a->uid()));
    EXPECT_TRUE(uids.contains(b->uid()));
    EXPECT_TRUE(uids.contains(category->uid()));
    EXPECT_FALSE(uids.contains(gone->uid()));
    EXPECT_FALSE(task->data.contains(' ') && task->data.contains('\n'));
}

TEST_F(WebLibrary, DashboardAnswersWhatTheDashboardSumsAndNames)
{
    // The quotes here and the umlaut below make sure that titles survive JSON escaping; they are
    // compared with the records' own titles at the end.
    auto *contact = qmCreateRecord<ContactSchema>(device->context(), {}, "ACME \"Nord\" GmbH");
    auto *category = qmCreateRecord<CategorySchema>(device->context(), {}, "Büro");
    auto *tag = qmCreateRecord<TagSchema>(device->context(), {}, "Projekt");
    auto *doc = document("119.00");
    doc->setTax(Decimal::fromUtf8("19.00"));
    doc->setValue("contact", contact->uid());
    doc->setValue("category", category->uid());
    // 16 characters repeated 500 times make 8000, the kind of long text the dashboard answer has
    // to leave out.
    doc->setValue("content", QString("recognised text ").repeated(500));
    doc->setValue("notes", "a note");
    doc->setValue("taxDetailsJson", R"({"19":"19.00"})");
    doc->qmSetTagsUIDList({ tag->uid() });
    // A document with hardly any values: its unset members must appear in the answer just as the
    // full listing has them.
    auto *plain = document("5");
    auto *gone = document("30");
    gone->setQmIsDeleted(true);
    LocalSchema::qmSingleton(device->context())->setValue("lDashboardAmountsNet", true);
    save();

    const auto dashboard = get("/dashboard");
    ASSERT_EQ(dashboard->status, 200);
    EXPECT_EQ(dashboard->header("Content-Type"), "application/json");
    // The full listing serves as the reference for the shorter dashboard records, looked up by
    // uid.
    QHash<QString, QVariantMap> all;
    for (const QVariant &r : qmJSONParse(get("/all")->data).toList())
        all.insert(r.toMap().value("_id").toString(), r.toMap());
    QHash<QString, QVariantMap> byId;
    QStringList types;
    bool amountsNet = false;
    for (const QVariant &r : qmJSONParse(dashboard->data).toList()) {
        byId.insert(r.toMap().value("_id").toString(), r.toMap());
        types << r.toMap().value("_type").toString();
        if (types.last() == "local")
            amountsNet = r.toMap().value("lDashboardAmountsNet").toBool();
    }
    EXPECT_FALSE(byId.contains(gone->uid()));
    EXPECT_FALSE(byId.contains(tag->uid()));
    EXPECT_FALSE(dashboard->data.contains("recognised text"));
    EXPECT_FALSE(dashboard->data.contains("a note"));
    EXPECT_TRUE(amountsNet); // the dashboard's net or gross setting, in this device's record
    const QStringList members = PluginBridge::dashboardDocumentMembers();
    // The key sets must be equal, so a member too many fails as well as one too few. That keeps
    // the answer in step with the member list in the bridge.
    for (const QString &uid : { doc->uid(), plain->uid() }) {
        ASSERT_TRUE(byId.contains(uid));
        const QVariantMap lean = byId.value(uid);
        QStringList keys = lean.keys();
        keys.sort();
        QStringList expected = members;
        expected.sort();
        EXPECT_EQ(keys, expected);
        // Each member as GET_/all has it, to the byte.
        for (const QString &key : members)
            EXPECT_EQ(qmJSONString(lean.value(key)), qmJSONString(all.value(uid).value(key)))
                << key.toStdString();
    }
    EXPECT_EQ(byId.value(doc->uid()).value("contact").toString(), contact->uid());
    // The cast gives both pointers one common type, which the braced list needs. Contacts and
    // categories are cut down to their title and the three identifying keys.
    for (auto *named : { static_cast<BaseSchema *>(contact), static_cast<BaseSchema *>(category) }) {
        const QVariantMap lean = byId.value(named->uid());
        EXPECT_EQ(lean.keys(), (QStringList { "_deleted", "_id", "_type", "title" }));
        EXPECT_EQ(lean.value("title").toString(), named->title());
    }
}

TEST_F(WebLibrary, UpdatesDrainTheChangedRecords)
{
    auto *a = document("10");
    save();
    // Empties what setup and the first save have collected; otherwise the first request below
    // would not be answered with an empty array.
    screen->takeChanged();
    EXPECT_EQ(get("/updates")->data, "[]");
    EXPECT_EQ(get("/updates")->data, "[]"); // twice without changes

    // The two routes treat a deletion differently: updates still send the record, so a page that
    // already holds it can learn of the deletion, while the full listing drops it.
    a->setQmIsDeleted(true);
    save();
    screen->addChanged({ a->uid() }); // as the sync engine announces it
    EXPECT_TRUE(uidsOf(get("/updates")->data).contains(a->uid())); // soft-deleted: still sent
    EXPECT_FALSE(uidsOf(get("/all")->data).contains(a->uid()));

    // Changes that arrive after a drain are served by the next one.
    auto *b = document("5");
    save();
    screen->addChanged({ b->uid() });
    // An exact comparison: the uid served by the earlier drain must not come back.
    EXPECT_EQ(uidsOf(get("/updates")->data), QStringList { b->uid() });
    EXPECT_EQ(get("/updates")->data, "[]");
}

TEST_F(WebLibrary, UpdatesServeFortyThousandChangedUids)
{
    auto *a = document("1");
    auto *b = document("2");
    save();
    screen->takeChanged();
    QStringList uids;
    // Each uid is a "u" and the number padded to 25 digits, so 7 ends in ...0007. None of them has
    // a record: the answer must leave them out and still take them off the changed set, which
    // holds 40002 uids before the request.
    for (int i = 0; i < 40000; ++i)
        uids << QStringLiteral("u%1").arg(i, 25, 10, QLatin1Char('0'));
    uids << a->uid() << b->uid();
    screen->addChanged(uids);
    const auto task = get("/updates");
    EXPECT_EQ(task->status, 200);
    QStringList got = uidsOf(task->data);
    // The order of the answer is not part of the check, so both lists are sorted.
    got.sort();
    QStringList want { a->uid(), b->uid() };
    want.sort();
    EXPECT_EQ(got, want);
    EXPECT_EQ(screen->changedCount(), 0);
}

TEST_F(WebLibrary, AFailedDrainKeepsItsUids)
{
    auto *a = document("1");
    save();
    screen->takeChanged();
    screen->addChanged({ a->uid() });
    // Makes the fetch fail. The uids must then be in the set again, or the change would be lost to
    // the page; the request after the reset shows that it is delivered.
    PluginBridge::setFetchFaultForTesting([] { return true; });
    const auto failed = get("/updates");
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(screen->changedCount(), 1);
    PluginBridge::setFetchFaultForTesting({});
    EXPECT_EQ(uidsOf(get("/updates")->data), QStringList { a->uid() });
}

TEST_F(WebLibrary, ChangeNotificationsAreCollectedOnce)
{
    // Starts from an empty set, so the count below comes from the three posts alone: x1 and x2 are
    // added, the second x1 changes nothing, and 2 remain.
    screen->takeChanged();
    auto &center = QmNotificationCenter::defaultCenter();
    center.post(qm_didUpdateRecords, nullptr, { { "uids", QStringList { "x1", "x2" } } });
    center.post(qm_didUpdateRecords, nullptr, { { "uids", QStringList { "x1" } } });
    center.post(qm_didUpdateRecords, nullptr, { { "uids", QString("x3") } }); // no list: ignored
    EXPECT_EQ(screen->changedCount(), 2);
}

TEST_F(WebLibrary, HistoryAnswers)
{
    auto *a = document("10");
    save();
    // The history lists the record's transactions, so the pending writes have to be finished
    // before it is asked for.
    ASSERT_TRUE(device->waitForWrites());
    const auto missing = get("/history");
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->error, "Missing uid parameter");
    const auto found = get("/history?id=" + a->uid());
    EXPECT_EQ(found->status, 200);
    const QVariantMap history = qmJSONParse(found->data).toMap();
    EXPECT_EQ(history.value("_id").toString(), a->uid());
    EXPECT_FALSE(history.value("transactions").toList().isEmpty());
    // A uid without history is not an error: it gets status 200 and an empty list, whereas a
    // missing id parameter gives 404.
    const auto unknown = get("/history?id=nosuchuid");
    EXPECT_EQ(unknown->status, 200);
    EXPECT_TRUE(qmJSONParse(unknown->data).toMap().value("transactions").toList().isEmpty());

    screen->performCleanup(); // the screen went: its plugins find no context
    // The same uid was answered above. The handler still works after the cleanup, but the plugin
    // has no library left and says so.
    const auto late = get("/history?id=" + a->uid());
    EXPECT_EQ(late->status, 404);
    EXPECT_EQ(late->error, "No library available");
}

TEST_F(WebLibrary, TreeFilterPredicatesMatchTheFilterBarItems)
{
    auto *category = qmCreateRecord<CategorySchema>(device->context(), {}, "Travel");
    auto *contact = qmCreateRecord<ContactSchema>(device->context(), {}, "ACME");
    auto *tag = qmCreateRecord<TagSchema>(device->context(), {}, "Urgent");
    save();
    ZEFilterModel model;
    // The filter items are built from the context, so the three records are created first.
    model.build(nullptr, device->context(), false);
    const struct {
        const char *type;
        QString id;
    } cases[] = { { "category", category->uid() }, { "categories", category->uid() }, { "contact", contact->uid() },
        { "contacts", contact->uid() }, { "tag", tag->uid() }, { "tags", tag->uid() }, { "notpaid", "ignored" } };
    for (const auto &c : cases) {
        const auto text = PluginTree::filterPredicateText(QString::fromLatin1(c.type), c.id);
        ASSERT_TRUE(text) << c.type;
        // The text must equal that of an item the model built itself; a difference in wording
        // would select nothing. The result stays 1 although the model is reused, so earlier
        // selections are not added up. Singular and plural types lead to the same item, and
        // notpaid takes no account of the id.
        EXPECT_EQ(model.selectFilterText(*text, device->context()->model()), 1) << c.type;
    }
    EXPECT_FALSE(PluginTree::filterPredicateText("Category", category->uid())); // exact comparison
}

TEST_F(WebLibrary, SelectTreeItemPostsNodeOrFilter)
{
    QStringList posted;
    auto &center = QmNotificationCenter::defaultCenter();
    QObject context;
    center.addObserver(qm_shouldSelectTreeNode, &context, [&](const QmNotification &n) { posted << "node:" + n.userInfo.value("node").toString(); });
    center.addObserver(qm_shouldSelectFilter, &context, [&](const QmNotification &) { posted << "filter"; });
    bool alt = false;
    // Replaces the test of the real key, so the result does not depend on the keyboard while the
    // tests run.
    PluginTree::setAltKeyTestForTesting([&] { return alt; });
    const QUrl origin("app-http://localhost:8080/index.html");
    auto send = [&](const char *json) {
        screen->bridge()->receive(QVariantMap { { "name", "selectTreeItem" }, { "value", QString::fromUtf8(json) } }, origin);
    };
    send(R"({"id":"c1","type":"category","alt":true})"); // alt in the message alone: the node
    // From here on the key counts as held, and it alone decides: the next message says alt false
    // and still selects the filter. The two after it fall back to the node, because "Category" is
    // not an exact match and the other has no type.
    alt = true;
    send(R"({"id":"c1","type":"category","alt":false})");
    send(R"({"id":"c1","type":"Category","alt":true})");
    send(R"({"id":"c1","alt":true})");
    send(R"({"id":"c1"})"); // no alt: refused by the record
    PluginTree::setAltKeyTestForTesting({});
    // Five messages give four entries, since the one without alt posts nothing.
    EXPECT_EQ(posted, (QStringList { "node:c1", "filter", "node:c1", "node:c1" }));
}

TEST(PluginFiles, ImportReadsOnlyTheLibrarysAssetsAndServer)
{
    using K = PluginFiles::ImportTarget::Kind;
    // An address on the local server must pass several tests at once: http, a local host name, the
    // given port, and /asset/ followed by a single segment. Each refused http or https row breaks
    // one of them.
    const struct {
        const char *url;
        K kind;
    } cases[] = {
        { "asset:///C/1/a.pdf?t=application%2Fpdf&s=3&d=x-y_z", K::Asset },
        { "http://localhost:4567/asset/doc1", K::Document },
        { "http://127.0.0.1:4567/asset/doc1?original=true", K::Document },
        { "http://localhost:4568/asset/doc1", K::Refused }, // another server on this computer
        { "http://example.com:4567/asset/doc1", K::Refused },
        { "https://localhost:4567/asset/doc1", K::Refused },
        { "http://localhost:4567/other/doc1", K::Refused },
        { "http://localhost:4567/asset/a/b", K::Refused },
        { "file:///etc/passwd", K::Refused },
        { "/etc/passwd", K::Refused },
        { "data:text/plain,hello", K::Refused },
        { "", K::Refused },
    };
    for (const auto &c : cases)
        EXPECT_EQ(PluginFiles::importTarget(QString::fromLatin1(c.url), 4567).kind, c.kind) << c.url;
    // Port 0 stands for no running server, so even a well-formed address is refused.
    EXPECT_EQ(PluginFiles::importTarget("http://localhost:4567/asset/doc1", 0).kind, K::Refused); // no server
    EXPECT_TRUE(PluginFiles::importTarget("http://localhost:4567/asset/doc1?original=true", 4567).original);
}

TEST_F(WebLibrary, AllOfALargeLibraryIsOneArrayOfEveryRecord)
{
    QStringList made;
    for (int i = 0; i < 2500; ++i)
        made << document(i % 2 ? "1" : "2")->uid();
    save();
    const QByteArray body = PluginBridge::allRecordsJSON(device->context()->store()).value();
    const QStringList uids = uidsOf(body);
    // At least, not exactly, because the library may hold records of its own besides the 2500 made
    // here.
    ASSERT_GE(uids.size(), 2500);
    // A set drops duplicates, so equal sizes prove that no uid occurs twice; the loop below proves
    // that none of the created ones is missing.
    EXPECT_EQ(QSet<QString>(uids.begin(), uids.end()).size(), uids.size()); // each once
    for (const QString &u : made)
        EXPECT_TRUE(uids.contains(u));
}

namespace
{

// The library's import module is the import pipeline (as in the application).
class WebImport : public WebLibrary
{
protected:
    // The factories are shared by the whole process, so the current ones are kept first. The
    // import module must be installed before the base setup opens the library.
    void SetUp() override
    {
        saved = qmLibraryModuleFactories();
        qmInstallImportModule();
        WebLibrary::SetUp();
    }
    // The reverse of the setup: the library is closed first, then the earlier factories return, so
    // later tests do not run with the import module.
    void TearDown() override
    {
        WebLibrary::TearDown();
        qmSetLibraryModuleFactories(saved);
    }
    // The inner scope ends the painter and then the writer, which completes the PDF; reading the
    // buffer before that would give an unfinished file.
    static QByteArray pdf()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        {
            QPdfWriter writer(&buffer);
            QPainter painter(&writer);
            painter.drawText(100, 100, QStringLiteral("Receipt of the shop exported by the dashboard"));
        }
        return buffer.data();
    }
    ZELibraryModuleFactories saved;
};

} // namespace

TEST_F(WebImport, ExportToBelvoraImportsTheBodyAsADocument)
{
    // The cast gives null if the library's module is not the import pipeline, and the test then
    // stops before using it.
    auto *import = dynamic_cast<ZEImport *>(device->library()->importModule());
    ASSERT_NE(import, nullptr);
    const qsizetype before = qmFetchRecords<DocumentSchema>(device->context()).size();
    auto task = std::make_shared<FakeTask>(
        QUrl("app-rest://localhost/export?name=Dashboard.pdf&open=belvora"), "POST", pdf());
    screen->rest()->start(task);
    ASSERT_TRUE(task->wait(20000));
    EXPECT_EQ(task->status, 201);
    EXPECT_EQ(qmJSONParse(task->data).toMap().value("success"), QVariant(true));
    // The 201 may come before the import is done. Both conditions are needed: the queue can look
    // empty before the import has entered it, and the count can rise while work on the new
    // document goes on.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return import->importQueue().operationCount() == 0
                && qmFetchRecords<DocumentSchema>(device->context()).size() > before;
        },
        30000));
    const QList<DocumentSchema *> documents = qmFetchRecords<DocumentSchema>(device->context());
    ASSERT_EQ(documents.size(), before + 1);
    // Exactly one document has an asset, so the posted body was stored with the new record and no
    // second copy was made.
    EXPECT_EQ(std::count_if(documents.begin(), documents.end(),
                  [](DocumentSchema *d) { return !d->value("asset").toString().isEmpty(); }),
        1);

    // Without a body nothing is imported.
    auto empty = std::make_shared<FakeTask>(QUrl("app-rest://localhost/export?open=belvora"), "POST");
    screen->rest()->start(empty);
    ASSERT_TRUE(empty->wait(20000));
    EXPECT_EQ(empty->status, 404);
}
