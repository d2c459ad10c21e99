/*
 * Checks that an IPv4 candidate scores higher the more leading bytes it shares with the reference,
 * and that IPv6 on either side scores 0.
 */
#include <gtest/gtest.h>

#include "zdr/protocol/address_affinity.hpp"

namespace zdr::network {
namespace {

namespace ip = boost::asio::ip;

TEST(AddressAffinity, ScoresByCommonLeadingBytes)
{
    const auto ref = address_affinity::make(ip::make_address("10.1.2.3"));
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"11.1.2.3", 1},   {"10.9.2.3", 8},        {"10.1.9.3", 27}, {"10.1.2.9", 64},
        {"10.1.2.3", 625}, {"::ffff:10.1.2.3", 0}, {"::1", 0},
    };
    for (auto [candidate, score] : cases) EXPECT_EQ(ref.score(ip::make_address(candidate)), score) << candidate;

    const auto v6 = address_affinity::make(ip::make_address("fe80::1"));
    EXPECT_EQ(v6.score(ip::make_address("10.1.2.3")), 0u);
    EXPECT_EQ(v6.score(ip::make_address("fe80::1")), 0u);
}

} // namespace
} // namespace zdr::network
