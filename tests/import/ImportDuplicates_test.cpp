#include "ImportTestSupport.h"

#include "LogCapture.h"
#include "assets/AssetInfo.h"
#include "assets/DocumentAssets.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmNotificationObserver.h"
#include "model/SettingsSchema.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSet>

namespace {

// Answers the named-button question with a fixed choice and counts the questions.
class ChoosingAlerts : public RecordingAlerts
{
public:
    int choose(const QString &message, const QString &, const QStringList &buttons) override
    {
        questions.append(message);
        EXPECT_EQ(buttons.size(), 2);
        return answer;
    }
    int answer = 0;
    QStringList questions;
};

class ImportDuplicatesTest : public ImportTest
{
protected:
    std::shared_ptr<ZEImportSession> import(const QString &path, std::shared_ptr<ZEImportSession> session,
        const std::optional<QString> &uid = std::nullopt)
    {
        importer->addImportURL(QUrl::fromLocalFile(path), session, uid);
        EXPECT_TRUE(waitForQueue());
        QCoreApplication::processEvents();
        return session;
    }
    DocumentSchema *byUid(const QString &uid) { return qmGetRecord<DocumentSchema>(device->context(), uid); }
};

// Content found again: with detection off it is imported again; a watched folder drops it and leaves the
// earlier document alone; other sessions mark the earlier document (status 333, this session's group
// date) and only a manual one takes it out of the archive.
TEST_F(ImportDuplicatesTest, FoundContentMarksTheEarlierDocumentByKindOfSession)
{
    enum Kind { manual, watched, other };
    struct Case {
        const char *name;
        bool detection;
        Kind kind;
        bool archived;
        int documents; // afterwards
        bool marked;
        bool archivedAfter;
    } cases[] = {
        {"off manual", false, manual, false, 2, false, false},
        {"off watched archived", false, watched, true, 2, false, true},
        {"on manual", true, manual, false, 1, true, false},
        {"on manual archived", true, manual, true, 1, true, false},
        {"on watched archived", true, watched, true, 1, false, true},
        {"on other archived", true, other, true, 1, true, true},
        {"on other", true, other, false, 1, true, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = files + QStringLiteral("/case%1").arg(n++);
        const QByteArray pdf = makePdf(QString::fromLatin1(c.name));
        writeFile(dir + "/a.pdf", pdf);
        writeFile(dir + "/again/a.pdf", pdf);
        auto first = import(dir + "/a.pdf", std::make_shared<ZEImportSession>());
        ASSERT_EQ(first->importCount, 1);
        const QList<DocumentSchema *> before = documents();
        DocumentSchema *earlier = nullptr;
        for (DocumentSchema *d : before)
            if (d->value("importGroupDate").toDateTime() == first->date)
                earlier = d;
        ASSERT_NE(earlier, nullptr);
        const QString uid = earlier->uid();
        earlier->setQmIsArchived(c.archived);
        SettingsSchema::qmSingleton(device->context())->setValue("sDuplicateDetection", c.detection);
        ASSERT_TRUE(device->context()->save());

        auto second = std::make_shared<ZEImportSession>();
        second->isManualMode = c.kind == manual;
        if (c.kind == watched)
            second->sourceID = QStringLiteral("watched-source");
        import(dir + "/again/a.pdf", second);
        EXPECT_EQ(int(documents().size()), int(before.size()) - 1 + c.documents);
        DocumentSchema *after = byUid(uid);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->integerValue("statusCode") == 333, c.marked);
        EXPECT_EQ(after->value("importGroupDate").toDateTime() == second->date, c.marked);
        EXPECT_EQ(after->qmIsArchived(), c.archivedAfter);
        EXPECT_EQ(second->importCount, c.documents - 1);
        EXPECT_TRUE(second->errorMessages.isEmpty());
        after->setValue("statusCode", 0);
        after->setQmIsArchived(false);
        ASSERT_TRUE(device->context()->save());
    }
}

// Updating a document with content the library holds already asks first: "no" leaves the document as it
// was, "yes" takes the content into it.
TEST_F(ImportDuplicatesTest, UpdatingWithKnownContentAsksFirst)
{
    auto choosing = std::make_shared<ChoosingAlerts>();
    qmSetAlertPresenter(choosing);
    const QByteArray pdf = makePdf("known content");
    writeFile(files + "/known.pdf", pdf);
    ASSERT_EQ(import(files + "/known.pdf", std::make_shared<ZEImportSession>())->importCount, 1);
    auto *target = DocumentSchema::qmNewDocument(device->context());
    target->setTitle("Target");
    ASSERT_TRUE(device->context()->save());
    const QString uid = target->uid();

    for (int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        choosing->answer = answer;
        choosing->questions.clear();
        auto session = import(files + "/known.pdf", std::make_shared<ZEImportSession>(), uid);
        EXPECT_EQ(choosing->questions.size(), 1);
        DocumentSchema *doc = byUid(uid);
        ASSERT_NE(doc, nullptr);
        EXPECT_FALSE(doc->busy());
        EXPECT_EQ(qmAsset(*doc).has_value(), answer == 1);
        EXPECT_EQ(session->importCount, answer);
        EXPECT_EQ(documents().size(), 2);
    }
}

} // namespace

namespace
{
// Updating a document with a mail whose attachment the library holds already: the document keeps what
// it had and the update ends as a success for it, counted and told to the list.
TEST_F(ImportDuplicatesTest, AnUpdateWhoseConvertedContentIsKnownEndsAsASuccessOfTheDocument)
{
    const QByteArray pdf = makePdf("known attachment");
    writeFile(files + "/known.pdf", pdf);
    ASSERT_EQ(import(files + "/known.pdf", std::make_shared<ZEImportSession>())->importCount, 1);
    const QByteArray mail = "From: shop@example.org\r\nSubject: again\r\nMessage-ID: <again@example.org>\r\n"
                            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                            "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
                            "filename=\"known.pdf\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n"
        + pdf.toBase64() + "\r\n--b--\r\n";
    writeFile(files + "/again.eml", mail);
    auto *target = DocumentSchema::qmNewDocument(device->context());
    target->setTitle("Target");
    ASSERT_TRUE(device->context()->save());
    const QString uid = target->uid();
    QStringList imported;
    QmNotificationObserver observer("duplicates");
    observer.addObserver(qm_didImportItem,
        [&](const QmNotification &n) { imported.append(n.userInfo.value("docUID").toString()); });

    auto session = import(files + "/again.eml", std::make_shared<ZEImportSession>(), uid);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !imported.isEmpty(); }));
    EXPECT_EQ(imported, QStringList { uid });
    EXPECT_EQ(session->importCount, 1);
    EXPECT_TRUE(session->errorMessages.isEmpty()) << session->errorMessages.join("|").toStdString();
    DocumentSchema *doc = byUid(uid);
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(doc->busy());
    EXPECT_FALSE(qmAsset(*doc).has_value());
    EXPECT_EQ(documents().size(), 2);
}
} // namespace

namespace
{
// Content imported by several imports at once: the folder walk of Import Folder and the watched
// folder's import of the same folder (two sessions), and copies of one file under other names in one
// hand-over. Whichever imports race for a content, it ends as one document, no import fails and no
// reservation is taken for a missing document.
TEST_F(ImportDuplicatesTest, ContentThatImportsRaceForEndsAsOneDocument)
{
    struct Case {
        const char *name;
        int contents;
        int copies; // files of each content
        bool watchedToo; // a watched folder's session imports the folder as well
    } cases[] = {
        {"three files, the folder walk and the watched folder at once", 3, 1, true},
        {"six copies of one file in one hand-over", 1, 6, false},
        {"two contents, three copies each, both sessions", 2, 3, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const QString dir = files + QStringLiteral("/race%1").arg(n++);
        QSet<QString> checksums;
        for (int i = 0; i < c.contents; ++i) {
            const QByteArray pdf = makePdf(QStringLiteral("%1 content %2").arg(QLatin1String(c.name)).arg(i));
            checksums.insert(AssetContent::fromData(pdf).checksum);
            for (int k = 0; k < c.copies; ++k)
                writeFile(dir + QStringLiteral("/Beleg %1-%2.pdf").arg(i).arg(k), pdf);
        }
        const int before = int(documents().size());
        auto manual = std::make_shared<ZEImportSession>();
        manual->isManualMode = true;
        importer->addImport({ QUrl::fromLocalFile(dir) }, manual);
        std::shared_ptr<ZEImportSession> watched;
        if (c.watchedToo) {
            watched = std::make_shared<ZEImportSession>();
            watched->sourceID = QStringLiteral("watched-source");
            importer->addImport({ QUrl::fromLocalFile(dir) }, watched);
        }
        ASSERT_TRUE(waitForQueue());
        QCoreApplication::processEvents();

        QMap<QString, int> stored;
        for (DocumentSchema *doc : documents())
            if (const std::optional<AssetInfo> info = assetInfoFromAssetUrl(qmAsset(*doc)); info && checksums.contains(info->checksum))
                ++stored[info->checksum];
        EXPECT_EQ(int(documents().size()), before + c.contents);
        EXPECT_EQ(stored.size(), c.contents);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            EXPECT_EQ(it.value(), 1) << "documents of one content";
        EXPECT_EQ(manual->importCount + (watched ? qint64(watched->importCount) : 0), c.contents);
        EXPECT_TRUE(manual->errorMessages.isEmpty()) << manual->errorMessages.join("|").toStdString();
        if (watched)
            EXPECT_TRUE(watched->errorMessages.isEmpty()) << watched->errorMessages.join("|").toStdString();
        EXPECT_EQ(log.lines->count("cache inconsistency"), 0);
    }
}
} // namespace
