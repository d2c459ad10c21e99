#include "zdr/files/status.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zdr::files::status;
using zdr::files::status_code;

// A failure leaves the file layer as a result code and, when it has one, its
// message; only memory exhaustion has a code of its own.
TEST(FileStatus, ReportedAtTheEdgeAsCodeAndMessage)
{
    std::vector<std::string> messages;
    EXPECT_EQ(zdr::files::report_failure(status::io_error("'x.csv': cannot read"), &messages), zdr_e_internal_local);
    EXPECT_EQ(zdr::files::report_failure(status::out_of_memory("page buffer"), &messages), zdr_e_no_memory_local);
    EXPECT_EQ(zdr::files::report_failure(status{status_code::invalid, ""}, &messages), zdr_e_internal_local);
    EXPECT_EQ(messages, (std::vector<std::string>{"'x.csv': cannot read", "page buffer"}));
    EXPECT_EQ(zdr::files::report_failure(status::invalid("no list to append to"), nullptr), zdr_e_internal_local);
    // A status without a failure still fails the caller: it was handed over
    // as one.
    EXPECT_EQ(zdr::files::report_failure(status{}, &messages), zdr_e_internal_local);
    EXPECT_EQ(messages.size(), 2u);
}

} // namespace
