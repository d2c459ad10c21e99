#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/serialization/wire_bytes.hpp"
#include "zdr/protocol/client_requests.hpp"

namespace zdr::client {
namespace {

using test::hex;

std::string payload_hex(const client_request& r) { return test::to_hex(r.payload.data(), r.payload.size()); }

TEST(ClientRequests, Code184StaysInItsScratch)
{
    const auto r = write_request_184({});
    ASSERT_FALSE(r.error);
    EXPECT_EQ(payload_hex(r), "B8 00 00 00");
    EXPECT_EQ(r.buffer->size(), 4u);
    EXPECT_EQ(r.payload_kind, 1u);

    const auto cmd = hex("AA BB");
    const auto r2 = write_request_184(cmd);
    EXPECT_EQ(payload_hex(r2), "B8 00 00 02 AA BB");
    EXPECT_EQ(r2.payload.data(), r2.buffer->data()) << "flattened into the request's own buffer";
}

TEST(ClientRequests, Codes29And47)
{
    const auto r29 = write_request_29(3, "bob");
    EXPECT_EQ(payload_hex(r29), "1D 00 00 03 03 62 6F 62");
    EXPECT_EQ(r29.payload_kind, 0u);

    const std::vector<std::string> names{"a", "bc"};
    const auto r47 = write_request_47(1, names, 300, std::nullopt, true, 5, "P");
    EXPECT_EQ(payload_hex(r47), "2F 00 00 01 02 01 61 02 62 63 AC 02 04 80 80 05 01 50");

    const auto empty = write_request_47(0, {}, 0, false, std::nullopt, 0, "");
    EXPECT_EQ(payload_hex(empty), "2F 00 00 00 00 00 80 04 04 00 00");
}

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
