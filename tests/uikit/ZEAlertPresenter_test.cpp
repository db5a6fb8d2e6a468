#include "uikit/ZEAlertPresenter.h"

#include "foundation/QmOperationQueue.h"
#include "uikit/ZELocalization.h"
#include "uikit/ZETextField.h"
#include "uikit/ZEUikit.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace
{

// Answers the next message box once it is up: button `index` in order, or -1 to close it.
void answerNextBox(int index, QStringList *seen)
{
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, *poll);
            return;
        }
        QStringList titles;
        for (QAbstractButton *button : box->buttons())
            titles << button->text();
        *seen << box->text() << box->informativeText() << titles.join(QLatin1Char('|'));
        if (index < 0)
            box->reject();
        else
            box->buttons().value(index)->click();
    };
    QTimer::singleShot(0, *poll);
}

class AlertTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        qmSetAlertPresenter(nullptr);
        qmSetEndEditingHandler(nullptr);
    }
};

} // namespace

// The program installs its presenter: without a screen the alert is logged and nothing is
// confirmed, at once (a modal box nobody sees would hang the program).
TEST_F(AlertTest, installedPresenterLogsWithoutAScreen)
{
    qmInstallUikit();
    ASSERT_TRUE(std::dynamic_pointer_cast<ZEAlertPresenter>(qmAlertPresenter()));
    EXPECT_FALSE(ZEAlertPresenter::canPresent());
    LogCapture capture;
    EXPECT_FALSE(qmConfirm(QStringLiteral("Delete 3 documents?"), QStringLiteral("They go to the trash.")));
    qmShowAlert(QStringLiteral("Import finished"));
    qmShowError(QStringLiteral("Cannot open"));
    EXPECT_TRUE(capture.contains(QStringLiteral("Delete 3 documents? - They go to the trash.")));
    EXPECT_TRUE(capture.contains(QStringLiteral("#alert Import finished")));
    EXPECT_TRUE(capture.contains(QStringLiteral("#alert Cannot open")));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AlertTest, confirmIsTrueOnlyForTheFirstButton)
{
    qmSetAlertPresenter(std::make_shared<ZEAlertPresenter>(ZEAlertPresenter::Presentation::always));
    QStringList seen;
    answerNextBox(0, &seen);
    EXPECT_TRUE(qmConfirm(QStringLiteral("Replace?"), QStringLiteral("The old file goes.")));
    // The buttons in the user's language, OK first.
    const QString ok = qmLocalized(QStringLiteral("common.ok"));
    const QString cancel = qmLocalized(QStringLiteral("common.cancel"));
    EXPECT_EQ(seen, (QStringList { "Replace?", "The old file goes.", ok + QLatin1Char('|') + cancel }));

    seen.clear();
    answerNextBox(1, &seen);
    EXPECT_FALSE(qmConfirm(QStringLiteral("Replace?")));
    EXPECT_EQ(seen.value(1), QString()); // no informative text
    answerNextBox(-1, &seen);
    EXPECT_FALSE(qmConfirm(QStringLiteral("Replace?")));

    // From a worker the box still opens on the GUI thread, and the worker gets the answer.
    seen.clear();
    answerNextBox(0, &seen);
    std::atomic<int> answer { -1 };
    std::thread worker([&] { answer = qmConfirm(QStringLiteral("From a worker")) ? 1 : 0; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return answer.load() != -1; }, 20000));
    worker.join();
    EXPECT_EQ(answer.load(), 1);
    EXPECT_EQ(seen.value(0), QStringLiteral("From a worker"));

    seen.clear();
    answerNextBox(0, &seen);
    qmShowAlert(QStringLiteral("Done"), QStringLiteral("3 documents"));
    EXPECT_EQ(seen, (QStringList { "Done", "3 documents", ok }));
}

// The focused field of a window that is not the active one still stores its text.
TEST_F(AlertTest, endingEditsStoresTheFocusedFieldsText)
{
    qmInstallUikit();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *other = new ZETextField;
    auto *field = new ZETextField;
    layout->addWidget(other);
    layout->addWidget(field);
    field->setFocus();
    field->setText(QStringLiteral("Rent March"));
    QVariant stored;
    QObject::connect(field, &ZETextField::valueEdited, [&](const QVariant &v) { stored = v; });

    qmEndEditing(&window);
    EXPECT_EQ(stored, QVariant(QStringLiteral("Rent March")));
    EXPECT_NE(window.focusWidget(), field);

    // From a worker: the call returns once the edit is stored.
    field->setFocus();
    field->setText(QStringLiteral("Rent April"));
    std::atomic<bool> returned { false };
    std::thread worker([&] {
        qmEndEditingOnMainThread(&window);
        returned = true;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return returned.load(); }, 20000));
    worker.join();
    EXPECT_EQ(stored, QVariant(QStringLiteral("Rent April")));
}
