/*
 * Sets, tests, counts, searches and combines row selections a 64-bit word at a time. Counting
 * takes in whole words without looking at the row count, so it relies on the unused bits of the
 * last word being zero, which set and set_all maintain.
 */
#include "zdr/query_results/column/row_bitmap.hpp"

#include <bit>
#include <stdexcept>

#include "zdr/sys/result_code.hpp"

namespace zdr::query {

row_bitmap::row_bitmap(std::uint64_t rows) : words(word_count_for(rows), 0), row_count{rows} {}

void row_bitmap::set(std::uint64_t row)
{
    // Checking the word index alone would not do: with 70 rows, row 100 lies in the existing word
    // 1 but would set an unused bit.
    if (row >= row_count) throw std::out_of_range("row bitmap: row beyond the row count");
    words[row / 64] |= std::uint64_t{1} << (row % 64);
}

bool row_bitmap::test(std::uint64_t row) const
{
    if (row >= row_count) throw std::out_of_range("row bitmap: row beyond the row count");
    return (words[row / 64] >> (row % 64)) & 1u;
}

void row_bitmap::set_all() noexcept
{
    for (auto& w : words) w = ~std::uint64_t{0};
    // With 70 rows the tail is 6 and the last word becomes 63, its low six bits. A tail of 0 means
    // a full last word, which this mask would wrongly clear.
    if (const auto tail = row_count % 64; tail != 0 && !words.empty()) words.back() = (std::uint64_t{1} << tail) - 1;
}

std::uint64_t row_bitmap::count() const noexcept
{
    std::uint64_t n = 0;
    for (auto w : words) n += static_cast<std::uint64_t>(std::popcount(w));
    return n;
}

std::int64_t row_bitmap_find_next(const row_bitmap& bitmap, std::uint64_t position) noexcept
{
    if (position >= bitmap.row_count) return -1;
    std::size_t word = static_cast<std::size_t>(position / 64);
    const std::size_t words = bitmap.words.size();
    if (word >= words) return -1;
    // Drops the bits before the position in its first word: position 70 clears the low six bits of
    // word 1. Later words are searched whole.
    std::uint64_t bits = bitmap.words[word] & (~std::uint64_t{0} << (position % 64));
    for (;;) {
        if (bits != 0) {
            const std::uint64_t found = word * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
            return found < bitmap.row_count ? static_cast<std::int64_t>(found) : -1;
        }
        if (++word >= words) return -1;
        bits = bitmap.words[word];
    }
}

namespace {

template <typename Op>
void combine(row_bitmap& left, const row_bitmap& right, Op op)
{
    // Checked before the first write, so a throw leaves the left operand as it was.
    if (right.words.size() < left.words.size())
        throw_internal_error("row bitmap: right operand has fewer words than the left");
    // Words of the right operand beyond the left's last are ignored.
    for (std::size_t i = 0; i < left.words.size(); ++i) left.words[i] = op(left.words[i], right.words[i]);
}

} // namespace

void row_bitmap_and(row_bitmap& left, const row_bitmap& right)
{
    combine(left, right, [](std::uint64_t a, std::uint64_t b) { return a & b; });
}

void row_bitmap_or(row_bitmap& left, const row_bitmap& right)
{
    combine(left, right, [](std::uint64_t a, std::uint64_t b) { return a | b; });
}

} // namespace zdr::query
