#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "zdr/client/user_properties.hpp"
#include "zdr/sys/system_info.hpp"

namespace test_user_properties {

using zdr::client::user_properties;

namespace {

TEST(UserProperties, DisabledStoreAnswersDisabled)
{
    user_properties p;
    p.set_builtin_properties();
    std::string v;
    EXPECT_EQ(p.get("$platform", v), zdr_e_operation_disabled);
    EXPECT_EQ(p.put("k", "v"), zdr_e_operation_disabled);
    EXPECT_EQ(p.remove("k"), zdr_e_operation_disabled);
    user_properties::map_type snap{{"stale", "x"}};
    p.snapshot(snap);
    EXPECT_TRUE(snap.empty());
}

TEST(UserProperties, BuiltinsAndTimestampInSnapshot)
{
    user_properties p;
    p.set_builtin_properties();
    p.set_enabled(true);
    user_properties::map_type snap;
    p.snapshot(snap);
    EXPECT_EQ(snap.at("$platform"), zdr::sys::os_description());
    EXPECT_TRUE(snap.contains("$hostname"));
    EXPECT_FALSE(snap.at("$version").empty());
    EXPECT_FALSE(snap.at("$target").empty());
    EXPECT_TRUE(
        std::regex_match(snap.at("$timestamp"), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}([+-]\d{4}|Z))")))
        << snap.at("$timestamp");
}

TEST(UserProperties, LimitsAndLookups)
{
    user_properties p;
    p.set_enabled(true);
    std::string v;
    EXPECT_EQ(p.get("missing", v), zdr_e_alias_not_found);
    EXPECT_EQ(p.remove("missing"), zdr_e_alias_not_found);

    for (int i = 0; i < 32; ++i) ASSERT_EQ(p.put("k" + std::to_string(i), "v"), zdr_e_ok);
    EXPECT_EQ(p.put("one too many", "v"), zdr_e_container_full);
    EXPECT_EQ(p.put("k3", "replaced"), zdr_e_ok);
    EXPECT_EQ(p.get("k3", v), zdr_e_ok);
    EXPECT_EQ(v, "replaced");
    EXPECT_EQ(p.remove("k0"), zdr_e_ok);
    EXPECT_EQ(p.put("now it fits", "v"), zdr_e_ok);

    EXPECT_EQ(p.put("k5", std::string(70000, 'x')), zdr_e_ok);
    EXPECT_EQ(p.get("k5", v), zdr_e_ok);
    EXPECT_EQ(v.size(), 65535u);

    p.set_enabled(false);
    EXPECT_EQ(p.get("k3", v), zdr_e_operation_disabled);
}

} // namespace

} // namespace test_user_properties
