// How much of a fresh large mapping is marked for huge pages: the free
// blocks the kernel lists in /proc/buddyinfo (texts written out by hand,
// their bytes counted by hand below), and the budget that hands them out.
#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zdr/query_results/column/large_memory_pages.hpp"

namespace test_large_memory_pages {

namespace {

using zdr::query::free_huge_bytes;
using zdr::query::huge_page_budget;
using namespace std::chrono_literals;

constexpr std::size_t mib = std::size_t{1} << 20;

// Orders 0 .. 10, as a 4 KB-page machine lists them.
const std::string one_node =
    "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
    "Node 0, zone    DMA32   4762   4935   4098   3779   2743   1636    718    256     69    153    147 \n"
    "Node 0, zone   Normal  22906   8323   6295   2834   2634   2694   2360   1404    692    217     34 \n";

TEST(LargeMemoryPages, FreeBlocksOfTheHugeOrderAndAboveCount)
{
    struct text_case {
        const char* what;
        std::string text;
        std::size_t page;
        unsigned order;
        std::optional<std::size_t> bytes;
    };
    const text_case cases[] = {
        // DMA32: 153 blocks of 2 MB and 147 of 4 MB, 894 MB; Normal: 217 and
        // 34, 570 MB; the DMA zone's 1 + 3 blocks do not count.
        {"one memory node", one_node, 4096, 9, 1464 * mib},
        // Order 10 alone: 147 * 4 + 34 * 4 MB.
        {"a larger huge page", one_node, 4096, 10, 724 * mib},
        {"a second memory node adds its zones",
         one_node +
             "Node 1, zone   Normal      5      0      0      0      0      0      0      0      0      2      1\n",
         4096, 9, (1464 + 2 * 2 + 4) * mib},
        // 64 KB pages, huge pages of 512 MB (order 13): 2 blocks of order 13
        // and 1 of order 14 are 2 GB.
        {"other page sizes", "Node 0, zone   Normal  9 9 9 9 9 9 9 9 9 9 9 9 9 2 1\n", 65536, 13, 2048 * mib},
        // Lines that do not read as a zone's counts are passed over.
        {"a line with a word among its counts",
         "Node 0, zone   Normal  1 2 x 4 5 6 7 8 9 1 1\nNode 0, zone   DMA32  0 0 0 0 0 0 0 0 0 1 0\n", 4096, 9,
         2 * mib},
        {"no zone at all", "garbage\n\n", 4096, 9, std::nullopt},
        {"an empty text", "", 4096, 9, std::nullopt},
        {"only the lowest zone", "Node 0, zone      DMA      0 0 0 0 0 0 0 0 1 1 3\n", 4096, 9, 0},
        {"a last line without its end", "Node 0, zone   Normal 0 0 0 0 0 0 0 0 0 3", 4096, 9, 6 * mib},
        // A count beyond any memory holds at the largest size.
        {"counts past the width of a size",
         "Node 0, zone   Normal 0 0 0 0 0 0 0 0 0 0 18446744073709551615\n"
         "Node 0, zone   DMA32  0 0 0 0 0 0 0 0 0 0 18446744073709551615\n",
         4096, 9, std::numeric_limits<std::size_t>::max()},
        // 1 MB pages: a block of order 44 would be 2^64 bytes and is passed
        // over; the one block of order 10 is 1 GB.
        {"a block past the width of a size",
         "Node 0, zone   Normal 0 0 0 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
         "0 1\n",
         std::size_t{1} << 20, 10, 1024 * mib},
    };
    for (const text_case& c : cases) EXPECT_EQ(free_huge_bytes(c.text, c.page, c.order), c.bytes) << c.what;
}

// The budget hands out the free blocks less 64 MB, in whole huge pages;
// what it granted is taken off for 50 ms, in which the faults happen.
TEST(LargeMemoryPages, TheBudgetGrantsFreeBlocksOnceWithinItsWindow)
{
    huge_page_budget budget{2 * mib};
    const huge_page_budget::clock::time_point t0{};
    struct grant_case {
        const char* what;
        std::chrono::milliseconds at;
        std::size_t asked;
        std::optional<std::size_t> free;
        std::size_t granted;
    };
    const grant_case cases[] = {
        {"free blocks unknown: all of it", 0ms, 900 * mib, std::nullopt, 900 * mib},
        {"within the free blocks less the reserve", 0ms, 600 * mib, 1024 * mib, 600 * mib},
        {"the rest of them, 10 ms later", 10ms, 600 * mib, 1024 * mib, 360 * mib},
        {"nothing left", 20ms, 100 * mib, 1024 * mib, 0},
        // 61 ms after the first grants, the kernel's own figure holds alone.
        {"after the window", 61ms, 600 * mib, 1024 * mib, 600 * mib},
        {"whole huge pages only", 200ms, 600 * mib, 67 * mib, 2 * mib},
        {"no more than the reserve free", 400ms, 600 * mib, 64 * mib, 0},
    };
    for (const grant_case& c : cases) EXPECT_EQ(budget.grant(c.asked, c.free, t0 + c.at), c.granted) << c.what;
}

} // namespace

} // namespace test_large_memory_pages
