#include "ProgramWindow.h"

#include "app/QmWelcomeWindow.h"

using namespace programwindow;

namespace
{
class CloseAndQuitTest : public ProgramWindowTest
{
protected:
    QmWelcomeWindow *welcome() const
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<QmWelcomeWindow *>(w); found && found->isVisible())
                return found;
        return nullptr;
    }
};
} // namespace

// Library > Close Library (Ctrl+W) closes the library and leaves the welcome window; the program
// goes on, and another library opens from there.
TEST_F(CloseAndQuitTest, CloseLibraryLeavesTheWelcomeWindow)
{
    const QString second = makeLibrary(QStringLiteral("B.belvora-space"));
    const auto library = openWindow(makeLibrary(QStringLiteral("A.belvora-space")));
    ASSERT_TRUE(library);
    QTest::keyClick(window(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(testsupport::waitUntil([&] { return library->libraryState() == LibraryState::closed; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return welcome() != nullptr; }));
    QTest::qWait(300); // the delegate's look at what is left open
    EXPECT_EQ(ended, 0) << "the program ended";
    const auto next = openWindow(second);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->isReady());
}

// An encrypted library opened in place of another, its password form cancelled: the library
// closes and the welcome window is left, with the program still running.
TEST_F(CloseAndQuitTest, ACancelledPasswordFormLeavesTheWelcomeWindow)
{
    const QString secret = dir.filePath(QStringLiteral("Secret.belvora-space"));
    qmCreateLibrary(secret, QStringLiteral("Korrekt Pferd"));
    const auto first = openWindow(makeLibrary(QStringLiteral("A.belvora-space")));
    ASSERT_TRUE(first);
    ASSERT_TRUE(delegate->libraryController().openLibrary(secret));
    const auto library = delegate->libraryController().currentDocument();
    ASSERT_TRUE(library && library != first);
    QWidget *form = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        form = window() ? window()->findChild<QWidget *>(QStringLiteral("unlockForm")) : nullptr;
        return form && form->isVisible();
    }));
    auto *cancel = form->findChild<QAbstractButton *>(QStringLiteral("cancel"));
    ASSERT_TRUE(cancel && cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return library->libraryState() == LibraryState::closed; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return welcome() != nullptr; }));
    QTest::qWait(300); // the delegate's look at what is left open
    EXPECT_EQ(ended, 0) << "the program ended";
    EXPECT_FALSE(window() && window()->isVisible());
}

// A library chosen among the recent ones in the welcome window opens there.
TEST_F(CloseAndQuitTest, TheWelcomeWindowOpensARecentLibrary)
{
    const QString path = makeLibrary(QStringLiteral("Household.belvora-space"));
    const auto library = openWindow(path);
    ASSERT_TRUE(library);
    QTest::keyClick(window(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(testsupport::waitUntil([&] { return welcome() != nullptr; }));
    QAbstractButton *recent = nullptr;
    for (auto *button : welcome()->findChildren<QAbstractButton *>(QStringLiteral("recentLibrary")))
        if (button->isVisible() && button->text() == QStringLiteral("Household.belvora-space"))
            recent = button;
    ASSERT_TRUE(recent);
    QTest::mouseClick(recent, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const auto current = delegate->libraryController().currentDocument();
            return current && current != library && current->isReady() && window() && window()->isVisible();
        },
        30000));
    EXPECT_EQ(QDir(delegate->libraryController().currentDocument()->fileURL().toLocalFile()), QDir(path));
    EXPECT_FALSE(welcome());
}

// The password just set for a new encrypted library opens it without the password form; a
// handed-over password that does not fit shows the form as any opening does.
TEST_F(CloseAndQuitTest, TheNewLibrarysPasswordOpensItWithoutAsking)
{
    for (const bool right : { true, false }) {
        SCOPED_TRACE(right ? "the password set" : "another password");
        const QString secret = dir.filePath(
            right ? QStringLiteral("Right.belvora-space") : QStringLiteral("Wrong.belvora-space"));
        qmCreateLibrary(secret, QStringLiteral("Korrekt Pferd"));
        qmHandOverLibraryPassword(secret, right ? QStringLiteral("Korrekt Pferd") : QStringLiteral("falsch"));
        ASSERT_TRUE(delegate->libraryController().openLibrary(secret));
        const auto library = delegate->libraryController().currentDocument();
        ASSERT_TRUE(library);
        const auto form = [&] {
            QWidget *found
                = window() ? window()->findChild<QWidget *>(QStringLiteral("unlockForm")) : nullptr;
            return found && found->isVisible();
        };
        if (right) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return library->isReady() || form(); }, 30000));
            EXPECT_FALSE(form()) << "the password form asked again";
            EXPECT_TRUE(library->isReady());
        } else {
            EXPECT_TRUE(testsupport::waitUntil(form, 30000)) << "no password form";
            EXPECT_FALSE(library->isReady());
        }
    }
}
