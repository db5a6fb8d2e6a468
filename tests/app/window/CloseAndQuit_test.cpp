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
