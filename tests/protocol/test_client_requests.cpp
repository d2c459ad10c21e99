// The format byte of each request code. The bodies are tested beside their
// writers, in tests/client.
#include <gtest/gtest.h>

#include "zdr/protocol/client_requests.hpp"

namespace zdr::client {
namespace {

TEST(ClientRequests, FormatByCode)
{
    EXPECT_EQ(request_format(144), 1);
    EXPECT_EQ(request_format(154), 1);
    EXPECT_EQ(request_format(139), 2);
    EXPECT_EQ(request_format(152), 3);
    EXPECT_EQ(request_format(2), 0);
}

} // namespace
} // namespace zdr::client
