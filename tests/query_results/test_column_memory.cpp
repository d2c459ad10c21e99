// Column memory: small blocks from the scalable allocator, blocks of a few
// huge pages and more from kept mappings, and vectors crossing between the
// two as they grow or shrink.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "zdr/query_results/column/large_memory.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace test_column_memory {

namespace {

using namespace zdr::query;

constexpr std::size_t large_rows = large_memory_from / sizeof(std::int64_t) * 3; // 12 MB of int64

TEST(ColumnMemory, GrowthAcrossTheMappedSizeKeepsEveryValue)
{
    column_vector<std::int64_t> values;
    for (std::size_t i = 0; i < large_rows; ++i) values.push_back(static_cast<std::int64_t>(i) * 7 - 3);
    ASSERT_EQ(values.size(), large_rows);
    for (std::size_t i = 0; i < large_rows; ++i)
        ASSERT_EQ(values[i], static_cast<std::int64_t>(i) * 7 - 3) << "row " << i;
    // Back below the mapped size: the copy lands on the scalable allocator.
    values.resize(1000);
    values.shrink_to_fit();
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], static_cast<std::int64_t>(i) * 7 - 3);

    // Values that own memory survive the same moves between the two kinds.
    column_vector<std::string> texts;
    const std::size_t text_rows = large_memory_from / sizeof(std::string) + 1000;
    for (std::size_t i = 0; i < text_rows; ++i) texts.push_back(std::to_string(i) + " a text longer than small");
    for (std::size_t i = 0; i < text_rows; i += 997)
        ASSERT_EQ(texts[i], std::to_string(i) + " a text longer than small");
}

TEST(ColumnMemory, ReleasedLargeColumnIsReusedByTheNextOfItsSize)
{
    const void* first = nullptr;
    {
        column_vector<zdr::timespec> times;
        times.resize(large_rows);
        first = times.data();
        for (std::size_t i = 0; i < large_rows; ++i) times[i] = {static_cast<std::int64_t>(i), 0};
    }
    column_vector<zdr::timespec> again;
    again.resize(large_rows);
    EXPECT_EQ(static_cast<const void*>(again.data()), first);
    for (std::size_t i = 0; i < large_rows; ++i) again[i] = {0, static_cast<std::int64_t>(i)};
    EXPECT_EQ(again[large_rows - 1].tv_nsec, static_cast<std::int64_t>(large_rows - 1));

    // A result array of a size no kept mapping has gets memory of its own.
    const std::size_t other = large_memory_from * 5;
    void* block = allocate_result_array(other);
    EXPECT_NE(block, static_cast<void*>(again.data()));
    static_cast<unsigned char*>(block)[other - 1] = 1;
    release_result_array(block, other);
}

} // namespace

} // namespace test_column_memory
