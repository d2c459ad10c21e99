// The rows a condition selects: one bit per row.
//
// Row i is bit (i mod 64) of word (i / 64). Invariants: the word count is the
// row count divided by 64, rounded up; the bits at and above the row count in
// the last word are zero; a row whose value is null never has its bit set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zdr::query {

struct row_bitmap {
    std::vector<std::uint64_t> words;
    std::uint64_t row_count = 0;

    row_bitmap() = default;
    // `rows` rows, none selected.
    explicit row_bitmap(std::uint64_t rows);

    [[nodiscard]] static constexpr std::size_t word_count_for(std::uint64_t rows) noexcept
    {
        return static_cast<std::size_t>((rows + 63) / 64);
    }

    // Both throw std::out_of_range for a row at or beyond the row count.
    void set(std::uint64_t row);
    [[nodiscard]] bool test(std::uint64_t row) const;
    // Selects every row.
    void set_all() noexcept;
    [[nodiscard]] std::uint64_t count() const noexcept;
};

// The first set bit at or after `position`, or -1 when the position is at or
// beyond the row count or no later bit is set.
[[nodiscard]] std::int64_t row_bitmap_find_next(const row_bitmap& bitmap, std::uint64_t position) noexcept;

// In place: left word i becomes left word i AND (OR) right word i, for every
// word of the left bitmap. The row counts are not compared or changed. A
// right bitmap with fewer words than the left throws an internal error and
// leaves the left unchanged.
void row_bitmap_and(row_bitmap& left, const row_bitmap& right);
void row_bitmap_or(row_bitmap& left, const row_bitmap& right);

} // namespace zdr::query
