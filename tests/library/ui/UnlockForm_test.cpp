/*
 * Tests a password form whose unlock handler runs on a worker while the form stays responsive. The
 * fixture hands the form a gate as its handler: the worker blocks in the gate until the test
 * answers, so a test can inspect the form in the middle of an attempt. Key events are sent
 * straight to the widgets, and results are awaited by polling. The tests cover repeated attempts,
 * cancelling during one, and the Caps Lock warning.
 */
#include "library/ui/QmUnlockViewController.h"

#include "TestSupport.h"
#include "library/ui/ZELibraryUi.h"
#include "uikit/ZELocalization.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace
{

// An unlock handler that blocks its worker until the test answers.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    // Empty means no answer yet. The waiter clears it after reading, so one answer serves one
    // attempt.
    std::optional<bool> answer;
    // Atomic because the tests poll it without taking the lock.
    std::atomic<int> calls { 0 };
    QStringList passwords;

    // Runs on the form's worker. The predicate is checked before sleeping, so an answer given
    // between the count going up and the wait is not lost.
    bool wait(const QString &password)
    {
        std::unique_lock guard(lock);
        ++calls;
        passwords.append(password);
        changed.wait(guard, [this] { return answer.has_value(); });
        const bool result = *answer;
        answer.reset();
        return result;
    }
    void open(bool result)
    {
        std::lock_guard guard(lock);
        answer = result;
        changed.notify_all();
    }
};

// sendEvent delivers synchronously, so the widget has handled the key when this returns. The
// native values default to 0, as for a key made by software.
void press(QWidget *widget, int key, quint32 nativeScanCode = 0, quint32 nativeModifiers = 0)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, nativeScanCode, 0, nativeModifiers, QString());
    QApplication::sendEvent(widget, &event);
}

// Replaces the whole text in one step instead of sending keys, so it also works on a disabled
// field.
void type(QLineEdit *field, const QString &text)
{
    field->setText(text);
}

class UnlockForm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qmInstallLibraryUi();
        form = new QmUnlockViewController;
        form->onUnlock = [this](const QString &password) { return gate.wait(password); };
        form->onCancel = [this] { ++cancels; };
        form->resize(600, 500);
        form->show();
    }
    void TearDown() override
    {
        // Must come before the delete. If no worker is waiting, the answer simply stays unused in
        // the gate.
        gate.open(false); // a worker still waiting must not outlive the test
        delete form;
    }

    Gate gate;
    QmUnlockViewController *form = nullptr;
    int cancels = 0;
};

} // namespace

// Takes one form through an empty try, a wrong password and a right one. The call count shows
// which Return presses really started an attempt: it ends at 2.
TEST_F(UnlockForm, OneAttemptPerReturnAndAWrongPasswordClearsAndRefocuses)
{
    QLineEdit *field = form->passwordField();
    press(field, Qt::Key_Return);
    EXPECT_EQ(gate.calls.load(), 0) << "an empty field tries nothing";
    EXPECT_FALSE(form->submitButton()->isEnabled());

    type(field, QStringLiteral(" secret "));
    EXPECT_TRUE(form->submitButton()->isEnabled());
    press(field, Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.calls.load() == 1; }));
    EXPECT_TRUE(form->isUnlocking());
    press(field, Qt::Key_Return);
    form->submit(); // the button's way in
    // Gives queued work a chance to run, so that a second attempt would have had the chance to
    // start before the count is read.
    QApplication::processEvents();
    EXPECT_EQ(gate.calls.load(), 1) << "a running attempt takes no second one";
    EXPECT_FALSE(form->submitButton()->isEnabled());
    EXPECT_FALSE(field->isEnabled());

    gate.open(false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !form->isUnlocking(); }));
    EXPECT_EQ(gate.passwords, QStringList { QStringLiteral(" secret ") }) << "the password goes as typed";
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(field->isEnabled());
    EXPECT_EQ(form->focusWidget(), field);
    EXPECT_EQ(form->errorMessage(), ZELocalization::localizedString(QStringLiteral("unlock.wrongPassword")));
    // Needed beside the comparison above, which would also hold if both texts were empty.
    EXPECT_FALSE(form->errorMessage().isEmpty());

    press(field, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(gate.calls.load(), 1) << "Return in the emptied field does nothing";

    type(field, QStringLiteral("right"));
    press(field, Qt::Key_Return);
    EXPECT_TRUE(form->errorMessage().isEmpty()) << "the message goes as the next attempt starts";
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.calls.load() == 2; }));
    gate.open(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return form->unlockSucceeded(); }));
    EXPECT_FALSE(field->isVisible()) << "the loading status replaces the form";
    EXPECT_EQ(cancels, 0);
}

TEST_F(UnlockForm, EscapeDuringAnAttemptCancelsAtOnceAndTheLateAnswerChangesNothing)
{
    int accepted = 0;
    // Adds 1 for true and 0 for false, so a finished signal reporting failure would not count as
    // accepted.
    QObject::connect(form, &QmUnlockViewController::attemptFinished, [&](bool ok) { accepted += ok; });
    type(form->passwordField(), QStringLiteral("right"));
    press(form->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.calls.load() == 1; }));

    // Sent to the form itself, since the password field is disabled while an attempt runs.
    press(form, Qt::Key_Escape);
    EXPECT_EQ(cancels, 1) << "cancel runs at once, while the attempt still runs";
    press(form, Qt::Key_Escape);
    form->cancelButton()->click();
    EXPECT_EQ(cancels, 1) << "and only once";

    gate.open(true); // the right password arrives late
    ASSERT_TRUE(testsupport::waitUntil([&] { return !form->isUnlocking(); }));
    EXPECT_FALSE(form->unlockSucceeded());
    EXPECT_EQ(accepted, 0);
    type(form->passwordField(), QStringLiteral("again"));
    // Text is present again and no attempt is running, so the earlier cancel is what holds this
    // one back.
    form->submit();
    QApplication::processEvents();
    EXPECT_EQ(gate.calls.load(), 1) << "a cancelled form tries no more";
}

TEST_F(UnlockForm, CapsLockWarningFollowsTheLockBitOfNativeModifiers)
{
    QLineEdit *field = form->passwordField();
    struct Case {
        quint32 scanCode, modifiers;
        bool expected;
    };
    // Scan code 38 is "a" on X11; 0x2 the Lock bit, 0x1 Shift, 0x10 Mod2 (Num Lock).
    const Case cases[] = { { 38, 0x2, true }, { 38, 0x10, false }, { 38, 0x12, true }, { 38, 0x1, false },
        { 38, 0x3, true } };
    // The other bits must not matter: 0x12 is Lock with Num Lock and 0x3 is Lock with Shift, and
    // both expect true, while 0x10 and 0x1 alone expect false.
    for (const Case &c : cases) {
        press(field, Qt::Key_A, c.scanCode, c.modifiers);
        EXPECT_EQ(form->isCapsLockOn(), c.expected) << "modifiers " << c.modifiers;
    }
    // Sets the state to on first. If the next key's zero modifiers were read, they would turn the
    // warning off again.
    press(field, Qt::Key_A, 38, 0x2);
    press(field, Qt::Key_A, 0, 0); // a synthesised key says nothing about the keyboard
    EXPECT_TRUE(form->isCapsLockOn());
    EXPECT_TRUE(form->findChild<QLabel *>(QStringLiteral("capsLock"))->isVisible());
}
