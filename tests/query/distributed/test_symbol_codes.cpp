// The one-pass count of a chunk's symbol codes against counts kept here in
// an ordered map: codes repeated, nulls, new codes met mid-chunk above and
// below the ones before, a code so far off that the count turns to a hash
// map midway, and codes at the ends of the int64 range.
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/distributed/symbol_codes.hpp"

namespace test_symbol_codes {

namespace {

using zdr::query::chunk_cells_detail::count_symbol_codes;
using zdr::query::chunk_cells_detail::symbol_codes;

constexpr std::int64_t null_code = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

enum class expect_mode { dense, sparse, either };

struct chunk_case {
    std::string what;
    std::vector<std::int64_t> codes;
    expect_mode mode;
};

std::vector<std::uint8_t> little_endian(const std::vector<std::int64_t>& codes)
{
    std::vector<std::uint8_t> bytes(codes.size() * 8);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const auto v = static_cast<std::uint64_t>(codes[i]);
        for (int b = 0; b < 8; ++b)
            bytes[i * 8 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    return bytes;
}

std::vector<chunk_case> cases()
{
    std::vector<chunk_case> out;
    out.push_back({"no rows", {}, expect_mode::either});
    out.push_back({"only nulls", {null_code, null_code, null_code}, expect_mode::either});
    {
        std::vector<std::int64_t> c;
        for (int i = 0; i < 1000; ++i) c.push_back(i % 4 == 0 ? null_code : 7);
        out.push_back({"one code repeated between nulls", c, expect_mode::dense});
    }
    {
        std::vector<std::int64_t> c;
        for (int i = 0; i < 3000; ++i) c.push_back(1 + (i * 7) % 20);
        out.push_back({"a small table's codes over and over", c, expect_mode::dense});
    }
    {
        // Every new code lies below the window: it must grow downward in
        // steps, not one slot a row.
        std::vector<std::int64_t> c;
        for (std::int64_t i = 10'000; i >= 1; --i) c.push_back(i);
        out.push_back({"descending codes, each new", c, expect_mode::dense});
    }
    {
        std::vector<std::int64_t> c;
        for (int i = 0; i < 2000; ++i) c.push_back(100 + i % 10);
        c.push_back(3000);
        c.push_back(-50);
        for (int i = 0; i < 2000; ++i) c.push_back(i % 3 == 0 ? 3000 : 100 + i % 10);
        out.push_back({"new codes mid-chunk above and below, dense", c, expect_mode::dense});
    }
    {
        // Counted in the window first, then in the map from the far code on.
        std::vector<std::int64_t> c;
        for (int i = 0; i < 500; ++i) c.push_back(i % 10);
        c.push_back(std::int64_t{1} << 40);
        for (int i = 0; i < 500; ++i) c.push_back(i % 2 == 0 ? i % 10 : 20 + i % 7);
        c.push_back(std::int64_t{1} << 40);
        c.push_back(null_code);
        out.push_back({"a far code mid-chunk turns to the map", c, expect_mode::sparse});
    }
    out.push_back({"the ends of the int64 range",
                   {int64_max, null_code + 1, int64_max, 0, null_code, null_code + 1},
                   expect_mode::either});
    out.push_back({"negative codes and zero", {-3, 0, -1, -3, -2, 0, 0}, expect_mode::dense});
    {
        std::vector<std::int64_t> c;
        std::uint64_t x = 88172645463325252ull;
        for (int i = 0; i < 5000; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c.push_back(static_cast<std::int64_t>(x % 1000 == 0 ? static_cast<std::uint64_t>(null_code) : x % 300'000));
        }
        out.push_back({"codes spread wide at random", c, expect_mode::sparse});
    }
    return out;
}

TEST(SymbolCodes, EachDistinctCodeOnceWithItsRows)
{
    for (const chunk_case& c : cases()) {
        SCOPED_TRACE(c.what);
        std::map<std::int64_t, std::uint64_t> want;
        for (const std::int64_t code : c.codes)
            if (code != null_code) ++want[code];
        const std::vector<std::uint8_t> bytes = little_endian(c.codes);
        symbol_codes got;
        count_symbol_codes(bytes.data(), c.codes.size(), got);

        ASSERT_EQ(got.distinct.size(), want.size());
        ASSERT_EQ(got.counts.size(), want.size());
        std::map<std::int64_t, std::uint64_t> counted;
        for (std::size_t k = 0; k < got.distinct.size(); ++k)
            EXPECT_TRUE(counted.emplace(got.distinct[k], got.counts[k]).second) << "twice: " << got.distinct[k];
        EXPECT_EQ(counted, want);
        for (const auto& [code, n] : want) {
            const std::uint32_t place = got.place(code);
            ASSERT_GE(place, 1u) << code;
            ASSERT_LE(place, got.distinct.size()) << code;
            EXPECT_EQ(got.distinct[place - 1], code);
        }
        if (c.mode != expect_mode::either) {
            EXPECT_EQ(got.dense, c.mode == expect_mode::dense);
        }
        if (got.dense) {
            // A slot for a code not met says so.
            std::size_t met = 0;
            for (const std::uint32_t place : got.by_code) met += place != 0 ? 1 : 0;
            EXPECT_EQ(met, want.size());
            EXPECT_LE(got.by_code.size(), std::max<std::size_t>(4096, c.codes.size()));
        }
    }
}

} // namespace

} // namespace test_symbol_codes
