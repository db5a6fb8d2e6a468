#include "app/QmAppImportTarget.h"
#include "app/QmInterfaceTexts.h"
#include "app/shell/ZEOpenFilesRouter.h"
#include "foundation/VelKit.h"
#include "uikit/ZELocalization.h"

#include "ImportTestSupport.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace
{
class AppImportTargetTest : public ImportTest
{
};
} // namespace

TEST_F(AppImportTargetTest, OnlyTheHandOffCopyGoesToTheTrashAndOnlyAfterAnImportWithoutErrors)
{
    const struct {
        const char *handOff;
        const char *other;
        QByteArray otherBytes;
        bool trashed;
    } cases[] = {
        { "BelvoraMove-a.pdf", "b.pdf", makePdf(QStringLiteral("b")), true },
        { "BelvoraMove-c.pdf", "broken.pdf", "no PDF at all", false }, // an error keeps the copy
    };
    qint64 expectedDocuments = 0;
    for (const auto &c : cases) {
        const QString handOff = QDir(tmp.filePath(QStringLiteral("handoff"))).filePath(QString::fromLatin1(c.handOff));
        writeFile(handOff, makePdf(QString::fromLatin1(c.handOff)));
        const QString other = QDir(files).filePath(QString::fromLatin1(c.other));
        writeFile(other, c.otherBytes);
        const auto target = QmAppImportTarget::forLibrary(device->library()->shared_from_this());
        ASSERT_TRUE(target);
        ZEAppImportSession session;
        session.trashAfterImport = { QUrl::fromLocalFile(handOff) };
        target->addImport({ QUrl::fromLocalFile(handOff), QUrl::fromLocalFile(other) }, session);
        ASSERT_TRUE(waitForQueue());
        expectedDocuments += c.trashed ? 2 : 1;
        ASSERT_TRUE(testsupport::waitUntil([&] { return qint64(documents().size()) >= expectedDocuments; }));
        if (c.trashed) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return !QFileInfo::exists(handOff); })) << c.handOff;
            // The test's own trash (test mode of the standard paths): leave it as it was.
            const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                + QStringLiteral("/Trash/");
            const QString name = QString::fromLatin1(c.handOff);
            QFile::remove(trash + QStringLiteral("files/") + name);
            QFile::remove(trash + QStringLiteral("info/") + name + QStringLiteral(".trashinfo"));
        }
        else
            EXPECT_FALSE(testsupport::waitUntil([&] { return !QFileInfo::exists(handOff); }, 1000)) << c.handOff;
        EXPECT_TRUE(QFileInfo::exists(other)) << "the user's own file stays: " << c.other;
    }
}

// A package opened with the program whose files went away while it was read, a mail's PDF cut short
// and an empty file: one alert names every file that was not imported and why, in the interface's
// language; the sound file is imported.
TEST_F(AppImportTargetTest, APackageTellsInOneAlertWhichFilesWereNotImportedAndWhy)
{
    qmInstallInterfaceTexts(); // as the program does at its start, in the process's language
    const QString package = tmp.filePath(QStringLiteral("s.belvora-package"));
    writeFile(package + QStringLiteral("/Info.json"), R"({"note":"","files":[
        {"filename":"kept.pdf"},{"filename":"gone1.pdf"},{"filename":"cut.pdf"},{"filename":"gone2.pdf"},
        {"filename":"empty.pdf"}]})");
    writeFile(package + QStringLiteral("/Files/kept.pdf"), makePdf(QStringLiteral("kept")));
    const QByteArray whole = makePdf(QStringLiteral("cut"));
    writeFile(package + QStringLiteral("/Files/cut.pdf"), whole.left(15));
    writeFile(package + QStringLiteral("/Files/empty.pdf"), QByteArray());
    ZEOpenFilesRouter router;
    const auto target = QmAppImportTarget::forLibrary(device->library()->shared_from_this());
    ASSERT_TRUE(target);
    router.importTarget = [&]() -> ZEAppImportTarget * { return target.get(); };
    router.openDefaultLibrary = [](bool, std::function<void()> action) { action(); };
    router.openFiles({ package });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alerts->alerts.isEmpty(); }, 30000));
    ASSERT_TRUE(waitForQueue());
    ASSERT_EQ(alerts->alerts.size(), 1);
    EXPECT_EQ(alerts->alerts[0].first, vel::lcn(QStringLiteral("%d entries failed to import."), 4));
    const QStringList lines = alerts->alerts[0].second.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 4) << alerts->alerts[0].second.toStdString();
    const bool german = ZELocalization::language() == QLatin1String("de");
    EXPECT_TRUE(lines.contains(german ? QStringLiteral("empty.pdf: Die Datei hat keinen Inhalt.")
                                      : QStringLiteral("empty.pdf: File has no content")))
        << alerts->alerts[0].second.toStdString();
    EXPECT_TRUE(lines.contains(
        QStringLiteral("gone1.pdf: ") + vel::lcText(QStringLiteral("The file was not found."))));
    EXPECT_TRUE(lines.contains(
        QStringLiteral("gone2.pdf: ") + vel::lcText(QStringLiteral("The file was not found."))));
    EXPECT_TRUE(lines.contains(
        QStringLiteral("cut.pdf: ") + vel::lcText(QStringLiteral("The PDF is damaged and cannot be read."))));
    const QList<DocumentSchema *> docs = documents();
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs[0]->title(), QStringLiteral("kept.pdf"));
}
