/*
 * Makes each form of the detail logging call without setting up a logger, then checks level names.
 */
#include "zdr/log/log.hpp"

#include <gtest/gtest.h>

namespace zl = zdr::log;

TEST(LogCall, NoLoggerDoesNothing)
{
    std::filesystem::path p{"/tmp/x.log"};
    zl::detail::log_message(zl::level::info, "will log to the file {}", p);
    zl::detail::log_message(zl::level::error, "two {} {}", std::string("a"), 3);
    zl::detail::log_message_at(zl::level::error, "unknown exception caught in {}", "x");
    zl::detail::log_message_with_context(zl::level::info, zl::detail::empty_context(), "requested {} service run",
                                         std::string_view("x"));
    EXPECT_EQ(zl::level_name(zl::level::panic), "panic");
    // No enumerator needs to match: an out-of-range value still yields a printable name.
    EXPECT_EQ(zl::level_name(static_cast<zl::level>(7)), "unknown");
}
