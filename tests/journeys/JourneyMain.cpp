// The journeys executable: the program itself, started as belvora starts, with the journeys of
// this process (--gtest_filter) running inside its event loop once the launch is set up.

#include "Journey.h"

#include "app/QmBelvoraMain.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // The test options go to GoogleTest; the rest is the program's own command line.
    ::testing::InitGoogleTest(&argc, argv);
    return qmBelvoraMain(argc, argv, [](ZEAppDelegate &delegate) {
        journey::setDelegate(&delegate);
        return RUN_ALL_TESTS();
    });
}
