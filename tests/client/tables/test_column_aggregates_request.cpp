// The request of a column's cluster-side aggregates: its code by the column
// type, its bytes, and the bound of its scratch estimate.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/tables/bytes.hpp"
#include "zdr/client/bodies/table_reads.hpp"

namespace test_column_aggregates_request {

namespace {

using namespace zdr::client;
using namespace zdr::test::tables;

const std::string t = "t";

TEST(ColumnAggregatesRequest, CodeByColumnType)
{
    // double, blob, int64, timestamp, string, symbol
    const std::uint16_t expected[] = {114, 113, 121, 123, 113, 121};
    for (std::int8_t type = 0; type < 6; ++type) EXPECT_EQ(column_aggregates_code(type), expected[type]) << int(type);
}

TEST(ColumnAggregatesRequest, Bytes)
{
    const column_aggregate_item items[] = {{{{-1, 5}, {2, 0}}, 9}, {{{0, 0}, {1, 999'999'999}}, 3}};
    const auto r = encode_column_aggregates_request({0, z(t), 3'600'000, 2, items});
    // Varints by hand: 3,600,000 is 80 DD DB 01, -1 takes ten bytes, 999,999,999 is FF 93 EB DC 03.
    EXPECT_EQ(to_hex(r.payload), "72 00 00 02 74 00 80 DD DB 01 02 02"
                                 " FF FF FF FF FF FF FF FF FF 01 05 02 00 09"
                                 " 00 00 01 FF 93 EB DC 03 03");
    EXPECT_EQ(r.payload_kind, 2u);
    EXPECT_FALSE(r.error);
}

TEST(ColumnAggregatesRequest, EstimateBoundsWhatIsWritten)
{
    std::mt19937_64 rng{5};
    for (int round = 0; round < 100; ++round) {
        std::vector<column_aggregate_item> items(rng() % 6, {{{-1, -1}, {-1, -1}}, 0xFF});
        const column_aggregates_fields f{static_cast<std::int8_t>(rng() % 6), z(t), ~0ull, ~0ull, items};
        EXPECT_LE(measure_scratch([&](auto& w) { bodies::column_aggregates(w, f); }), column_aggregates_scratch(f));
        EXPECT_NO_THROW((void)encode_column_aggregates_request(f));
    }
}

} // namespace

} // namespace test_column_aggregates_request
