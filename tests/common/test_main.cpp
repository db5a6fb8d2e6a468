#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>
#ifdef BELVORA_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

int main(int argc, char **argv)
{
    testsupport::prepareTestProcess();
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
