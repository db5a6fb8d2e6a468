#include "platform/appearance/QmSystemColors.h"

#include "TestSupport.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Starts every test light, whatever the machine's portal says.
struct Appearance {
    QPalette original = QGuiApplication::palette();
    Appearance()
    {
        QmAppearanceMonitor::shared().setPortalColorScheme(0);
        QGuiApplication::setPalette(QmSystemColors::builtInPalette(QmAppearance::light));
        settle();
    }
    ~Appearance()
    {
        QmAppearanceMonitor::shared().setPortalColorScheme(0);
        QGuiApplication::setPalette(original);
        settle();
    }
    static void settle() { testsupport::waitUntil([] { return false; }, 3 * QmAppearanceMonitor::kSettleMs); }
    static void setDark(bool dark)
    {
        QGuiApplication::setPalette(QmSystemColors::builtInPalette(dark ? QmAppearance::dark : QmAppearance::light));
    }
};
} // namespace

TEST(QmSystemColors, CssTexts)
{
    const struct {
        QColor color;
        const char *css;
    } cases[] = {
        { QColor(255, 255, 255), "#ffffff" },
        { QColor::fromRgbF(0.5f, 0.0f, 1.0f), "#8000ff" }, // 127.5 rounds away from zero
        { QColor::fromRgbF(1.0f, 0.0f, 0.0f, 0.5f), "rgba(255, 0, 0, 0.500)" },
        { QColor(0, 0, 0, 0), "rgba(0, 0, 0, 0.000)" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(QmSystemColors::cssColor(c.color).value_or(QString()), QString::fromLatin1(c.css)) << c.css;
    EXPECT_FALSE(QmSystemColors::cssColor(QColor()).has_value());
}

TEST(QmSystemColors, DictionaryHasEveryNameAndFollowsTheAppearance)
{
    Appearance scope;
    const QVariantMap light = QmSystemColors::currentColorsDict();
    EXPECT_EQ(QmSystemColors::colorNames().size(), 67);
    EXPECT_EQ(light.size(), 67);
    EXPECT_EQ(light.value(QStringLiteral("white")).toString(), QStringLiteral("#ffffff"));
    EXPECT_EQ(light.value(QStringLiteral("clear")).toString(), QStringLiteral("rgba(0, 0, 0, 0.000)"));
    EXPECT_EQ(QmSystemColors::appearanceName(), QStringLiteral("light"));
    // The other appearance comes from the built-in palette, the effective one from the application's.
    const QVariantMap dark = QmSystemColors::currentColorsDict(QmAppearance::dark);
    EXPECT_NE(dark.value(QStringLiteral("windowBackground")), light.value(QStringLiteral("windowBackground")));
    EXPECT_EQ(dark.value(QStringLiteral("systemBlue")).toString(), QStringLiteral("#0a84ff"));
    Appearance::setDark(true);
    EXPECT_TRUE(qmIsDarkAppearance());
    EXPECT_EQ(QmSystemColors::currentColorsDict(), dark);
}

TEST(QmSystemColors, PortalPreferenceWinsOverTheLightPalette)
{
    Appearance scope;
    EXPECT_FALSE(qmIsDarkAppearance());
    QmAppearanceMonitor::shared().setPortalColorScheme(1);
    EXPECT_TRUE(qmIsDarkAppearance());
    QmAppearanceMonitor::shared().setPortalColorScheme(2);
    EXPECT_FALSE(qmIsDarkAppearance());
}

TEST(QmAppearanceObserver, OneCallbackPerRealSwitchAndNoneAfterRelease)
{
    Appearance scope;
    QList<bool> calls;
    QVariantMap lastColors;
    int notifications = 0;
    QObject context;
    QmNotificationCenter::defaultCenter().addObserver(
        qm_interfaceThemeDidChange, nullptr, &context, [&](const QmNotification &) { ++notifications; });
    auto observer = std::make_unique<QmAppearanceObserver>([&](bool dark, const QVariantMap &colors) {
        calls.append(dark);
        lastColors = colors;
    });
    // Notices that change nothing.
    Appearance::setDark(false);
    QmAppearanceMonitor::shared().setPortalColorScheme(2);
    Appearance::settle();
    EXPECT_TRUE(calls.isEmpty());

    QElapsedTimer timer;
    timer.start();
    Appearance::setDark(true);
    Appearance::setDark(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !calls.isEmpty(); }));
    EXPECT_GE(timer.elapsed(), QmAppearanceMonitor::kSettleMs - 5);
    Appearance::settle();
    EXPECT_EQ(calls, QList<bool> { true });
    EXPECT_EQ(lastColors, QmSystemColors::currentColorsDict(QmAppearance::dark));
    EXPECT_EQ(notifications, 1);

    // There and back while settling is no switch.
    Appearance::setDark(false);
    Appearance::setDark(true);
    Appearance::settle();
    EXPECT_EQ(calls.size(), 1);

    // Released before the switch settles: nothing is called.
    Appearance::setDark(false);
    observer.reset();
    Appearance::settle();
    EXPECT_EQ(calls.size(), 1);
    QmNotificationCenter::defaultCenter().removeObservers(&context);
}
