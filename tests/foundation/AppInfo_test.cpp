#include "foundation/AppInfo.h"

#include <gtest/gtest.h>

TEST(AppInfo, NameAndVersion)
{
    EXPECT_EQ(foundation::applicationName(), QStringLiteral("Belvora"));
    EXPECT_FALSE(foundation::applicationVersion().isEmpty());
}
