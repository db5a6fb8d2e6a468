#include "app/QmAboutWindow.h"

#include "app/QmCrashReporting.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

TEST(QmAboutWindow, VersionTexts)
{
    qmInstallSupportTexts();
    const struct {
        const char *version;
        const char *build;
        const char *label;
        const char *copied;
    } cases[] = {
        { "2.4", "512", "Version 2.4 (512)", "Version 2.4+512" },
        { "2.4", "", "Version 2.4 (Unknown)", "Version 2.4+Unknown" },
        { "", "", "Version Unknown (Unknown)", "Version Unknown+Unknown" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QmAboutWindow::versionLabel(QString::fromLatin1(c.version), QString::fromLatin1(c.build)),
            QString::fromLatin1(c.label));
        EXPECT_EQ(QmAboutWindow::copiedVersion(QString::fromLatin1(c.version), QString::fromLatin1(c.build)),
            QString::fromLatin1(c.copied));
    }
    EXPECT_TRUE(QmAboutWindow::privacyURL().toString().endsWith(QStringLiteral("/privacy?ref=app")));
    EXPECT_TRUE(QmAboutWindow::termsURL().toString().endsWith(QStringLiteral("/license?ref=app")));
}

TEST(QmAboutWindow, OneFixedWindowThatCopiesTheVersion)
{
    qmInstallSupportTexts();
    QmAboutWindow::showAboutWindow();
    QmAboutWindow *window = QmAboutWindow::existingWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(400, 400));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("About"));
    window->close();
    QmAboutWindow::showAboutWindow();
    EXPECT_EQ(QmAboutWindow::existingWindow(), window);
    EXPECT_TRUE(window->isVisible());
    window->copyVersion();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("Version ")));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QLatin1Char('+')));
    window->close();
}
