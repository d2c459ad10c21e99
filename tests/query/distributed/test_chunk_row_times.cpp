// The row times of a chunk (base ms plus offset ns) against the floor
// division of the exact 128-bit count of nanoseconds, worked out here: runs
// of rows inside one second, across second boundaries, before 1970, out of
// order, and so far from the base that the count leaves 64 bits.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/distributed/chunk_cells.hpp"

namespace test_chunk_row_times {

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// Seconds floored and nanoseconds in [0, 1e9) of base_ms * 1e6 + offset_ns.
zdr::timespec expected_time(std::int64_t base_ms, std::int64_t offset_ns)
{
    const __int128 ns = static_cast<__int128>(base_ms) * 1'000'000 + offset_ns;
    __int128 seconds = ns / 1'000'000'000;
    if (seconds * 1'000'000'000 > ns) --seconds;
    return {static_cast<std::int64_t>(seconds), static_cast<std::int64_t>(ns - seconds * 1'000'000'000)};
}

TEST(ChunkRowTimes, EveryRowIsItsExactTimeFloored)
{
    struct chunk {
        const char* what;
        std::int64_t base_ms;
        std::vector<std::int64_t> offsets_ns;
    };
    const std::vector<chunk> cases = {
        {"rows 10 ms apart over several seconds", 1'709'251'200'000, {}},
        {"a second's last and next nanosecond", 1'000, {0, 999'999'999, 1'000'000'000, 1'999'999'999, 2'000'000'000}},
        {"before 1970", -1'500, {0, 1, 499'999'999, 500'000'000, 500'000'001, 1'499'999'999, 1'500'000'000}},
        {"negative offsets", 0, {-2'000'000'001, -1'000'000'000, -999'999'999, -1, 0, 1}},
        {"out of order", 5'000, {1'500'000'000, 10, 999'999'999, 3'000'000'000, 999'999'999, 1'000'000'000}},
        {"a jump back by whole seconds", 7'000, {2'000'000'500, 1'000'000'500, 500}},
        {"counts past 64 bits", int64_max / 1'000'000 - 1, {0, int64_max, int64_max - 1, 0}},
        {"counts below 64 bits", int64_min / 1'000'000 + 1, {0, int64_min, int64_min + 1, -1, 0}},
        {"a base whose nanoseconds leave 64 bits", int64_max / 2, {0, 1, 1'000'000'000}},
        {"a base at the bottom", int64_min / 2, {5, -5, 1'000'000'007}},
    };
    for (chunk c : cases) {
        SCOPED_TRACE(c.what);
        if (c.offsets_ns.empty())
            for (std::int64_t i = 0; i < 1000; ++i) c.offsets_ns.push_back(i * 10'000'000 + (i % 7));
        std::vector<zdr::timespec> out(c.offsets_ns.size());
        zdr::query::chunk_row_times(c.base_ms, c.offsets_ns, out.data());
        for (std::size_t r = 0; r < out.size(); ++r) {
            const zdr::timespec want = expected_time(c.base_ms, c.offsets_ns[r]);
            EXPECT_EQ(out[r].tv_sec, want.tv_sec) << "row " << r;
            EXPECT_EQ(out[r].tv_nsec, want.tv_nsec) << "row " << r;
        }
    }
}

} // namespace

} // namespace test_chunk_row_times
