/*
 * Checks two pieces of the window around the list: the menu that switches between cards and table,
 * and sending files to a mail program. Messages to the user go to a recording presenter that the
 * fixture installs for the length of each test. The mail program is replaced by a small shell
 * script, so its arguments can be read back from a file.
 */
#include "TestSupport.h"
#include "foundation/QmInterop.h"
#include "library/ui/ZEActionRouter.h"
#include "list/ui/ZEDocumentListViewController.h"

#include <QAction>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace
{

class RecordingAlerts : public QmAlertPresenter
{
public:
    void showAlert(const QString &message, const QString &informative) override
    {
        // Joins both parts with a bar, so one string comparison checks the message and its
        // explanation together.
        alerts << message + QLatin1Char('|') + informative;
    }
    bool confirm(const QString &, const QString &) override { return false; }
    void showError(const QString &message) override { alerts << message; }
    QStringList alerts;
};

class ListShell : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The presenter is shared by the whole process, so the former one is kept here and put
        // back in TearDown.
        saved = qmAlertPresenter();
        qmSetAlertPresenter(alerts);
    }
    void TearDown() override { qmSetAlertPresenter(saved); }
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::shared_ptr<QmAlertPresenter> saved;
    testsupport::TempFolder tmp;
};

} // namespace

TEST_F(ListShell, TheDocumentsMenuSwitchesBetweenCardsAndTable)
{
    QMainWindow window;
    qmAddDocumentListMenu(window.menuBar(), &window);
    auto *menu = window.menuBar()->findChild<QMenu *>(QStringLiteral("documentsMenu"));
    ASSERT_TRUE(menu);
    QList<int> modes;
    // Picks the items by the command they are bound to, so other entries of the menu do not
    // matter.
    for (QAction *a : menu->actions())
        if (ZEActionRouter::boundAction(a) == "doUpdateViewMode") {
            EXPECT_TRUE(a->isCheckable());
            modes << a->data().toInt();
        }
    // The sidebar reads the form from the item's data: 0 the cards, 1 the table.
    EXPECT_EQ(modes, (QList<int> { 0, 1 }));
}

TEST_F(ListShell, MailGetsTheFilesAsArgumentsAndAFailingMailProgramIsTold)
{
    // A stand-in for xdg-email that records its arguments, one a line.
    const QString program = tmp.filePath("mail.sh");
    const QString out = tmp.filePath("args.txt");
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Writes to a side file and renames it, so the wait below cannot find a half-written list.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part'\nmv '%1.part' '%1'\n").arg(out).toUtf8());
        // Closed before it is run: the text must be on disk, and Linux refuses to execute a file
        // still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A shell would split this name at the blank and act on the rest; passed as an argument it
    // arrives unchanged on a single line.
    const QString odd = tmp.filePath("a b; $(touch pwned).pdf");
    qmSendFilesByMail({ odd, tmp.filePath("c.pdf") }, program);
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(out); }));
    QFile args(out);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(args.readAll()),
        QStringLiteral("--attach\n%1\n--attach\n%2\n").arg(odd, tmp.filePath("c.pdf")));
    EXPECT_FALSE(QFile::exists(tmp.filePath("pwned")));

    // A working mail program says nothing: had the stand-in failed, its alert would be the first
    // one below.
    for (const char *failing : { "false", "belvora-no-such-mail-program" }) {
        qmSendFilesByMail({ tmp.filePath("c.pdf") }, QString::fromLatin1(failing));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !alerts->alerts.isEmpty(); })) << failing;
        EXPECT_EQ(alerts->alerts,
            QStringList { "No e-mail program could be opened.|Please attach the files to a message yourself." })
            << failing;
        // Emptied so that the next round waits for its own alert.
        alerts->alerts.clear();
    }
}
