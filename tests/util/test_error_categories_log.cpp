// The one conversion that writes to the log: a delayed reply reported by a
// remote node, which a client should never receive.
#include <gtest/gtest.h>

#include "tests/log/log_capture.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

constexpr std::string_view k_delayed = "received a network delayed error from the remote that we should not have";

TEST(ErrorCategoriesLog, DelayedReplyIsLoggedOnceAtErrorLevel)
{
    zdr::test::log_capture capture;
    const boost::system::error_code delayed = zdr::network::error::reply_delayed;
    EXPECT_EQ(delayed.message(), "the network reply has been delayed");

    EXPECT_EQ(zdr::to_api_error(delayed, 0xe0000000u), zdr_e_internal_remote);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].lvl, zdr::log::level::error);
    EXPECT_EQ(lines[0].message, k_delayed);

    // The other network rows log nothing.
    capture.clear();
    for (int value : {1, 2, 3, 4, 5, 7, 8, 9})
        (void)zdr::to_api_error({value, zdr::network::network_category()}, 0xf0000000u);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(ErrorCategoriesLog, DelayedReplyConvertsWithoutALogger)
{
    EXPECT_EQ(zdr::to_api_error(zdr::network::error::reply_delayed, 0xf0000000u), zdr_e_internal_remote);
}

} // namespace
