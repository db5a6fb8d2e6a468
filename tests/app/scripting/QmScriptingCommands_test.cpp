#include "QmScriptingCommands.h"

#include "LogCapture.h"
#include "SyncHarness.h"
#include "TestSupport.h"
#include "foundation/QmJSON.h"
#include "foundation/QmOperationQueue.h"
#include "import/ZEImport.h"
#include "model/DocumentSchema.h"
#include "model/TagSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QFile>

#include <gtest/gtest.h>

namespace
{

class Scripting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qmInstallImportModule();
        createLibrary(tmp.filePath("Books.belvora-space"));
        device = SimDevice::make(
            "script", QUrl::fromLocalFile(tmp.filePath("Books.belvora-space/")), tmp.filePath("support"));
        ASSERT_TRUE(device->open());
        import = dynamic_cast<ZEImport *>(device->library()->importModule());
        ASSERT_NE(import, nullptr);
        commands = std::make_unique<QmScriptingCommands>(QmScriptingCommands::Host {
            [this] { return libraryReady ? device->library()->shared_from_this() : nullptr; },
            [this] { ++openRequests; }, [this] { return allowed; } });
    }
    void TearDown() override
    {
        commands.reset();
        device->close();
    }
    QmManagedObjectContext *moc() const { return device->context(); }
    DocumentSchema *document(const char *uid, QDate date)
    {
        auto *doc = DocumentSchema::qmNewDocument(moc());
        doc->setUid(uid);
        doc->setDayDate(QDateTime(date, QTime(9, 0)));
        return doc;
    }
    QStringList exportedIds(QVariantMap arguments)
    {
        const QVariant result = qmJSONParse(commands->exportCommand(arguments).toUtf8());
        QStringList ids;
        for (const QVariant &item : result.toMap().value("items").toList())
            ids << item.toMap().value("id").toString();
        ids.sort();
        return ids;
    }
    void drain()
    {
        EXPECT_TRUE(
            testsupport::waitUntil([this] { return import->importQueue().operationCount() == 0; }, 30000));
    }

    testsupport::TempFolder tmp;
    std::shared_ptr<SimDevice> device;
    ZEImport *import = nullptr;
    std::unique_ptr<QmScriptingCommands> commands;
    bool libraryReady = true;
    bool allowed = true;
    int openRequests = 0;
};

TEST_F(Scripting, AnswersForMissingArgumentsAndRefusals)
{
    EXPECT_EQ(commands->importCommand(std::nullopt), "No arguments provided");
    EXPECT_EQ(commands->importCommand(QVariantMap {}), "No value provided");
    EXPECT_EQ(commands->importCommand(QVariantMap { { "type", "url" } }), "No value provided");
    EXPECT_EQ(commands->exportCommand(std::nullopt), "No arguments provided");
    allowed = false;
    EXPECT_EQ(commands->importCommand(QVariantMap { { "", "https://example.org/a.pdf" } }),
        "Scripting access is off");
    EXPECT_EQ(commands->exportCommand(QVariantMap {}), "Scripting access is off");
}

// What the command-line client reports as a failure: every refusal and every value that does not
// fit its type, while the plain answer stays the argument map's text.
TEST_F(Scripting, FailuresCarryTheirReason)
{
    const QString pdf = tmp.filePath("a.pdf");
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4\n");
    file.close();
    const struct {
        QVariantMap arguments;
        QString error; // empty: done
    } imports[] = {
        { { { "", pdf }, { "type", "path" } }, {} },
        { { { "", tmp.filePath("missing.pdf") }, { "type", "path" } }, "File does not exist at path: " + tmp.filePath("missing.pdf") },
        { { { "", "not a url" } }, "Invalid URL provided" },
        { { { "", "{broken" }, { "type", "json" } }, "Invalid JSON provided" },
        { { { "", "x" }, { "type", "fax" } }, "Unknown import source type: fax" },
        // The id of a record becomes a uid in the shared log: a record uid only.
        { { { "", R"({"id":"0123456789abcdefghjkmnpqrt0","title":"27 characters"})" }, { "type", "json" } },
            R"(Invalid id provided: "0123456789abcdefghjkmnpqrt0")" },
        { { { "", R"([{"id":"k0000000000000000000000000","title":"fits"},{"id":"ilos000000000000000000000A","title":"letters"}])" },
              { "type", "json" } },
            R"(Invalid id provided: "ilos000000000000000000000A")" },
    };
    for (const auto &c : imports) {
        SCOPED_TRACE(qmJSONText(c.arguments).toStdString());
        const QmScriptingCommands::Answer answer = commands->importAnswer(c.arguments);
        EXPECT_EQ(answer.error, c.error);
        EXPECT_EQ(answer.text, qmJSONText(c.arguments));
    }
    drain();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return qmGetRecord<DocumentSchema>(moc(), "k0000000000000000000000000") != nullptr; }));
    for (const char *refused : { "0123456789abcdefghjkmnpqrt0", "ilos000000000000000000000A" })
        EXPECT_EQ(BaseSchema::qmGetRecordIncludingDeleted(moc(), refused, BaseSchema::kEntity), nullptr) << refused;
    for (const char *title : { "27 characters", "letters" })
        EXPECT_EQ(BaseSchema::qmGetRecordByTitle(moc(), title, DocumentSchema::kEntity), nullptr) << title;
    EXPECT_EQ(commands->exportAnswer(QVariantMap { { "", "NoSuchEntity" } }).error, "Export error: Unknown entity NoSuchEntity");
    EXPECT_TRUE(commands->exportAnswer(QVariantMap {}).error.isEmpty());
    libraryReady = false;
    EXPECT_FALSE(commands->exportAnswer(QVariantMap {}).error.isEmpty()) << "no library";
    allowed = false;
    EXPECT_EQ(commands->exportAnswer(QVariantMap {}).error, "Scripting access is off");
}

TEST_F(Scripting, ImportTypesAndTheCompletionsDependencies)
{
    LogCapture log;
    QmOperationQueue &queue = import->importQueue();
    queue.setSuspended(true);
    auto earlier = QmBlockOperation::make([] {});
    earlier->setName("earlier");
    queue.addOperation(earlier);
    auto otherCompletion = QmBlockOperation::make([] {});
    otherCompletion->setName("import.completion");
    queue.addOperation(otherCompletion);

    const QVariantMap mail { { "", "From: a@b\r\n\r\nhi" }, { "type", "Mail" } };
    EXPECT_EQ(commands->importCommand(mail), qmJSONText(mail));
    EXPECT_EQ(log.lines->count("Unknown import source type: Mail"), 1);
    EXPECT_EQ(
        commands->importCommand(QVariantMap { { "", tmp.filePath("missing.pdf") }, { "type", "path" } }),
        qmJSONText(QVariantMap { { "", tmp.filePath("missing.pdf") }, { "type", "path" } }));
    EXPECT_EQ(log.lines->count("File does not exist at path: " + tmp.filePath("missing.pdf")), 1);
    commands->importCommand(QVariantMap { { "", "not json" }, { "type", "json" } });
    EXPECT_EQ(log.lines->count("Invalid JSON provided"), 1);

    commands->importCommand(QVariantMap {
        { "", R"([{"id":"j1000000000000000000000000","title":"one"},{"id":"j2000000000000000000000000","title":"two"}])" },
        { "type", "json" } });
    std::shared_ptr<QmOperation> completion;
    for (const auto &op : queue.operations())
        if (op->name() == "import.completion" && op != otherCompletion)
            completion = op;
    ASSERT_TRUE(completion);
    const auto deps = completion->dependencies();
    const auto dependsOn = [&](const std::shared_ptr<QmOperation> &op) {
        return std::find(deps.begin(), deps.end(), op) != deps.end();
    };
    EXPECT_TRUE(dependsOn(earlier));
    EXPECT_FALSE(dependsOn(otherCompletion));
    int jsonOps = 0;
    for (const auto &op : queue.operations())
        if (op->name() == "import.json") {
            ++jsonOps;
            EXPECT_TRUE(dependsOn(op));
        }
    EXPECT_EQ(jsonOps, 2);
    queue.setSuspended(false);
    drain();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return qmGetRecord<DocumentSchema>(moc(), "j2000000000000000000000000") != nullptr; }));
    EXPECT_EQ(qmGetRecord<DocumentSchema>(moc(), "j1000000000000000000000000")->title(), "one");
    EXPECT_EQ(qmGetRecord<DocumentSchema>(moc(), "j1000000000000000000000000")->via(), "applescript");
}

TEST_F(Scripting, RequestsWaitForALibraryInOrderWithOwnSessions)
{
    libraryReady = false;
    EXPECT_EQ(
        commands->importCommand(QVariantMap { { "", R"({"id":"q1000000000000000000000000","title":"first"})" }, { "type", "json" } }),
        "");
    EXPECT_EQ(commands->importCommand(
                  QVariantMap { { "", R"({"id":"q2000000000000000000000000","title":"second"})" }, { "type", "json" } }),
        "");
    EXPECT_EQ(openRequests, 2);
    EXPECT_EQ(commands->pendingCount(), 2);
    LogCapture log;
    QmOperationQueue &queue = import->importQueue();
    queue.setSuspended(true);
    commands->processPendingImports(*device->library(), *import);
    EXPECT_EQ(log.lines->count("Applescript: Processing 2 pending import(s)"), 1);
    EXPECT_EQ(commands->pendingCount(), 0);
    QStringList names;
    for (const auto &op : queue.operations())
        names << op->name();
    EXPECT_EQ(names, QStringList({ "import.json", "import.completion", "import.json", "import.completion" }));
    queue.setSuspended(false);
    drain();
    ASSERT_TRUE(testsupport::waitUntil([&] { return qmGetRecord<DocumentSchema>(moc(), "q2000000000000000000000000") != nullptr; }));
    EXPECT_EQ(qmGetRecord<DocumentSchema>(moc(), "q1000000000000000000000000")->title(), "first");
}

TEST_F(Scripting, ExportFilters)
{
    DocumentSchema *a = document("A", QDate(2024, 1, 10));
    a->setValue("paymentDate", QDateTime(QDate(2024, 2, 1), QTime(12, 0)));
    a->setValue("confirmed", true);
    a->setValue("star", true);
    document("B", QDate(2024, 1, 20));
    document("C", QDate(2024, 1, 15))->setQmIsArchived(true);
    document("D", QDate(2024, 1, 15))->setQmIsDeleted(true);
    ASSERT_TRUE(moc()->qmSaveAndHandleError());
    const QString day10 = qmDayForm(QDateTime(QDate(2024, 1, 10), QTime(0, 0))).toString(Qt::ISODateWithMs);
    const QString day20 = qmDayForm(QDateTime(QDate(2024, 1, 20), QTime(0, 0))).toString(Qt::ISODateWithMs);
    struct Case {
        const char *name;
        QVariantMap arguments;
        QStringList ids;
    };
    const Case cases[] = {
        { "no filters: active documents", {}, { "A", "B" } },
        { "paid", { { "paid", true } }, { "A" } },
        { "false flags do not filter", { { "paid", false }, { "confirmed", false }, { "mark", false } },
            { "A", "B" } },
        { "marked and paid", { { "mark", true }, { "paid", true } }, { "A" } },
        { "bounds inclusive", { { "from", day10 }, { "to", day20 } }, { "A", "B" } },
        { "from excludes earlier",
            { { "from", QDateTime(QDate(2024, 1, 11), QTime(0, 0)).toString(Qt::ISODate) } }, { "B" } },
        { "other date type", { { "dateType", "paymentDate" }, { "from", "2024-01-25T00:00:00" } }, { "A" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exportedIds(c.arguments), c.ids);
    }
    const QVariantMap result = qmJSONParse(commands->exportCommand(QVariantMap {}).toUtf8()).toMap();
    EXPECT_EQ(result.value("type").toString(), "documents");
}

TEST_F(Scripting, ExportErrorsFormatsAndFiles)
{
    qmCreateRecord<TagSchema>(moc(), "T1")->setTitle(QString());
    qmCreateRecord<TagSchema>(moc(), "T2", "gone")->setQmIsDeleted(true);
    ASSERT_TRUE(moc()->qmSaveAndHandleError());
    EXPECT_EQ(commands->exportCommand(QVariantMap { { "", "SettingsSchema" } }),
        "Export error: Unknown entity SettingsSchema");
    EXPECT_EQ(commands->exportCommand(QVariantMap { { "dateType", "title" } }),
        "Export error: Unknown date type title");
    EXPECT_TRUE(commands->exportCommand(QVariantMap { { "", "TagSchema" }, { "format", "plist" } })
                    .startsWith("Export error: "));
    const QString json = commands->exportCommand(QVariantMap { { "", "TagSchema" }, { "format", "PLIST" } });
    const QVariantMap tags = qmJSONParse(json.toUtf8()).toMap();
    EXPECT_EQ(tags.value("type").toString(), "tags");
    EXPECT_EQ(tags.value("items").toList().size(), 2) << "deleted tags included";
    EXPECT_TRUE(json.contains("null"));

    const QString file = tmp.filePath("export.json");
    const QString written = commands->exportCommand(QVariantMap { { "file", file } });
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), written);
    EXPECT_TRUE(commands->exportCommand(QVariantMap { { "file", tmp.filePath("no/such/folder/x.json") } })
                    .startsWith("Export error: "));
    // An existing file is written over only when asked to.
    f.close();
    tmp.write("export.json", "kept");
    EXPECT_EQ(commands->exportAnswer(QVariantMap { { "file", file } }).error,
        "Export error: the file " + file + " exists (replace it with \"replace\")");
    EXPECT_EQ(tmp.read("export.json"), "kept");
    EXPECT_TRUE(commands->exportAnswer(QVariantMap { { "file", file }, { "replace", true } }).error.isEmpty());
    EXPECT_EQ(QString::fromUtf8(tmp.read("export.json")), written);
    // A link anywhere on the path: the file would land where it leads.
    QDir().mkpath(tmp.filePath("elsewhere"));
    ASSERT_TRUE(QFile::link(tmp.filePath("elsewhere"), tmp.filePath("link-dir")));
    for (const QString &through : { tmp.filePath("link-dir/x.json"), tmp.filePath("link-dir/../link-dir/x.json") })
        EXPECT_EQ(commands->exportAnswer(QVariantMap { { "file", through } }).error,
            "Export error: the path goes through the symbolic link " + tmp.filePath("link-dir"));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("elsewhere/x.json")));
    // Never over a link, into hidden files or folders, or into the library; relative paths are refused.
    tmp.write("victim.txt", "mine");
    ASSERT_TRUE(QFile::link(tmp.filePath("victim.txt"), tmp.filePath("link.json")));
    QDir().mkpath(tmp.filePath(".config/autostart"));
    for (const QString &refused : { tmp.filePath("link.json"), tmp.filePath(".bashrc"),
             tmp.filePath(".config/autostart/x.desktop"), QStringLiteral("relative.json"),
             QDir(device->library()->fileURL().toLocalFile()).filePath("info.json") }) {
        EXPECT_TRUE(commands->exportCommand(QVariantMap { { "file", refused } }).startsWith("Export error: "))
            << refused.toStdString();
    }
    QFile victim(tmp.filePath("victim.txt"));
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), "mine");
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(".bashrc")));
    const QString plist = commands->exportCommand(QVariantMap { { "format", "plist" } });
    EXPECT_TRUE(plist.startsWith("<?xml")) << plist.toStdString();
}

} // namespace
