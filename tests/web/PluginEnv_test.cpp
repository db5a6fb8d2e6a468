/*
 * Checks how the environment record for the page is built from a locale and the sources passed
 * with it, and how a formatted time shows whether the clock runs to 12 or 24 hours.
 */
#include "web/PluginEnv.h"

#include <gtest/gtest.h>

TEST(PluginEnv, LocaleFields)
{
    QmEnvSources s;
    s.did = "dev";
    // Days count from Sunday as 1, so Monday in de_DE gives 2, whereas Qt itself counts Monday as
    // 1. The C locale names no country and has to come out as en and US.
    const struct {
        const char *locale;
        int firstDay;
        bool h24;
        const char *language, *region, *decimal, *currency;
    } cases[] = {
        { "de_DE", 2, true, "de", "DE", ",", "EUR" },
        { "en_US", 1, false, "en", "US", ".", "USD" },
        { "C", 2, true, "en", "US", ".", "USD" },
    };
    for (const auto &c : cases) {
        const BridgeEnvResponse r = qmBridgeEnv(QLocale(QString::fromLatin1(c.locale)), s);
        EXPECT_EQ(r.firstDayOfWeek, c.firstDay) << c.locale;
        EXPECT_EQ(r.uses24HourClock, c.h24) << c.locale;
        EXPECT_EQ(r.language, QString::fromLatin1(c.language)) << c.locale;
        EXPECT_EQ(r.region, QString::fromLatin1(c.region)) << c.locale;
        EXPECT_EQ(r.decimalSeparator, QString::fromLatin1(c.decimal)) << c.locale;
        EXPECT_EQ(r.currencyCode, QString::fromLatin1(c.currency)) << c.locale;
        EXPECT_FALSE(r.appearanceIsLiquidGlass);
        EXPECT_EQ(r.appearanceMode, "light");
    }
    s.libraryCurrency = "CHF";
    s.dark = true;
    const BridgeEnvResponse r = qmBridgeEnv(QLocale("de_DE"), s);
    EXPECT_EQ(r.currencyCode, "CHF"); // the library's currency wins over the locale's
    EXPECT_EQ(r.appearanceMode, "dark");
}

TEST(PluginEnv, TwentyFourHourTest)
{
    EXPECT_TRUE(qmUses24HourClock("14:05", "AM", "PM"));
    EXPECT_FALSE(qmUses24HourClock("2:05 PM", "AM", "PM"));
    EXPECT_FALSE(qmUses24HourClock("AM 2:05 PM", "AM", "PM")); // the AM symbol decides alone
    // Every text contains the empty string, so empty symbols must not count as found.
    EXPECT_TRUE(qmUses24HourClock("14:05", "", ""));
}
