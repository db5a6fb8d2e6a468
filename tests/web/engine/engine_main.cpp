#include "TestSupport.h"
#include "platform/webview/QmWebEngine.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

// The web engine needs a display: run under xvfb-run (the ctest entry does). Without one the
// tests are skipped (exit code 77).
int main(int argc, char **argv)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (qgetenv("DISPLAY").isEmpty() && qgetenv("WAYLAND_DISPLAY").isEmpty()) {
        std::fprintf(stderr, "no display: web engine tests skipped\n");
        return 77;
    }
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", "xcb");
    testsupport::prepareTestProcess();
    qmRegisterWebSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
