#include "MenuClicks.h"
#include "ProgramWindow.h"

#include "import/ZEImportFiles.h"
#include "model/SourceSchema.h"
#include "uikit/ZELocalization.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

using namespace programwindow;

namespace
{
class WatchedFoldersTest : public ProgramWindowTest
{
protected:
    // Library > Watched Folders...; Add Folder...; the folder typed into the file dialog. Answers
    // the text of the message box that follows ("" when none shows), after clicking its OK.
    QString addThroughTheSettings(const QString &folder)
    {
        clickMenuItem(window(), qmLocalized(QStringLiteral("library.menu.library")),
            qmLocalized(QStringLiteral("library.menu.watchedFolders")));
        QWidget *pane = nullptr;
        EXPECT_TRUE(testsupport::waitUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("trackedFoldersWindow") && w->isVisible())
                    pane = w;
            return pane != nullptr;
        }));
        if (!pane)
            return QStringLiteral("no pane");
        auto *add = pane->findChild<QPushButton *>(QStringLiteral("doAddSource"));
        EXPECT_TRUE(add);
        if (!add)
            return QStringLiteral("no add button");
        bool chosen = false;
        whenModalShows([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            ASSERT_TRUE(dialog) << modal->metaObject()->className();
            dialog->setDirectory(QFileInfo(folder).path());
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(name);
            QTest::keyClicks(name, QFileInfo(folder).fileName());
            QTest::mouseClick(
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open), Qt::LeftButton);
            chosen = true;
        });
        QString shown;
        bool answered = false;
        auto *timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
            if (!chosen)
                return;
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            timer->stop();
            timer->deleteLater();
            shown = box->text() + QLatin1Char('\n') + box->informativeText();
            clickButton(box, QMessageBox::AcceptRole);
            answered = true;
        });
        timer->start(20);
        QTest::mouseClick(add, Qt::LeftButton);
        EXPECT_TRUE(testsupport::waitUntil([&] { return chosen; }));
        if (!testsupport::waitUntil([&] { return answered; }, 3000)) {
            timer->stop();
            timer->deleteLater();
        }
        pane->close();
        return shown;
    }
    qsizetype sources(ZEBelvoraLibrary &library)
    {
        return SourceSchema::qmAllActive(library.moc()).size();
    }
};
} // namespace

// A folder the settings refuse to watch is refused with a message that names the folder and the
// real reason, and no source is made: below the temporary folder, and a library folder.
TEST_F(WatchedFoldersTest, ARefusedFolderIsToldWithItsReason)
{
    const auto library = openWindow(makeLibrary(QStringLiteral("Watch.belvora-space")));
    ASSERT_TRUE(library);
    ASSERT_TRUE(dir.path().startsWith(QDir::tempPath())) << "the test's folders lie in the temporary folder";
    const QString scans = dir.filePath(QStringLiteral("Scans"));
    QDir().mkpath(scans);
    const QString other = dir.filePath(QStringLiteral("Other.belvora-space"));
    qmCreateLibrary(other);
    const struct {
        QString folder;
        const char *reason;
    } cases[] = {
        { scans, "source.refused.temporary" },
        { other, "source.refused.package" },
        { QStringLiteral("/"), "source.refused.system" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        const QString shown = addThroughTheSettings(c.folder);
        // A reason that names a place to choose instead names one that is taken.
        const QString reason = qmLocalized(QString::fromLatin1(c.reason));
        const QRegularExpression withPlace(QRegularExpression::escape(reason).replace(QStringLiteral("\\%1"), QStringLiteral("(.+)")));
        const QRegularExpressionMatch match = withPlace.match(shown);
        EXPECT_TRUE(shown.contains(reason) || match.hasMatch()) << shown.toStdString();
        if (reason.contains(QStringLiteral("%1")) && match.hasMatch())
            EXPECT_EQ(qmObservableDirectoryRefusal(QUrl::fromLocalFile(match.captured(1))), QmFolderRefusal::none)
                << match.captured(1).toStdString();
        EXPECT_TRUE(shown.contains(c.folder)) << shown.toStdString();
        EXPECT_EQ(sources(*library), 0);
    }
}
