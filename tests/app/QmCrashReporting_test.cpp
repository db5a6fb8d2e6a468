#include "app/QmCrashReporting.h"

#include "TestSupport.h"
#include "foundation/QmError.h"
#include "library/ui/ZEErrorAlertPresenter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

// Our own errors are shown and the program carries on.
TEST(QmCrashReporting, OwnErrorsCarryOn)
{
    int shown = 0;
    qmSetErrorAlertHandler([&shown](const QmErrorAlert &) { ++shown; });
    const bool delivered = qmDeliverGuarded([]() -> bool { throw QmThrowException(QStringLiteral("cannot read")); });
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(testsupport::waitUntil([&] { return shown == 1; }));
    qmSetErrorAlertHandler(nullptr);
}

// Anything else leaves the state unknown: the program saves what it can and ends.
TEST(QmCrashReportingDeathTest, OtherExceptionsEndTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qmSetFatalExitHandler([] { std::fputs("saved\n", stderr); });
            qmDeliverGuarded([]() -> bool { throw std::runtime_error("half changed"); });
        },
        testing::ExitedWithCode(70), "saved");
    EXPECT_EXIT(qmDeliverGuarded([]() -> bool { throw 42; }), testing::ExitedWithCode(70), "");
}
