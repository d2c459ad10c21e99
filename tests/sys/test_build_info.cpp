/*
 * Checks that the build information names a version, gcc and a build.
 */
#include "zdr/sys/build_info.hpp"

#include <gtest/gtest.h>

TEST(build_info, names_this_build)
{
    const auto& b = zdr::util::this_build();
    EXPECT_FALSE(b.version.empty());
    EXPECT_EQ(b.compiler, "gcc");
    EXPECT_FALSE(b.build.empty());
}
