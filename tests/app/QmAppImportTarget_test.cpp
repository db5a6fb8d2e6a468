#include "app/QmAppImportTarget.h"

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
