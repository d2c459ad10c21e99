// The distinct codes of one chunk's symbol column, counted in one pass over
// the codes, for the cells that show them (chunk_cells.hpp): each distinct
// code is resolved and pooled once, and every cell is then copied from a
// table of cells.
//
// A symbol table numbers its symbols from a small start upwards, so the
// codes of a column mostly lie in a narrow window: they are counted in a
// table indexed by code, found without a hash lookup. The window grows (in
// doubling steps, so codes met in descending order do not move it row by
// row) while the codes met span fewer values than `dense_symbol_codes` or
// the chunk's rows, whichever is more; a code beyond that turns the
// counting to a hash map for the rest.
// The null code (the smallest int64) is no symbol and is not counted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/serialization/null_values.hpp"
#include "zdr/serialization/reader.hpp"

namespace zdr::query::chunk_cells_detail {

inline constexpr std::uint64_t dense_symbol_codes = 4096;

struct symbol_codes {
    // Dense: by_code[code - low] (in wrapping 64-bit arithmetic) is the
    // code's 1-based place in `distinct`, 0 for a code not met. Sparse: the
    // same place found in `sparse`.
    bool dense = true;
    std::int64_t low = 0;
    std::vector<std::uint32_t> by_code;
    boost::unordered_flat_map<std::int64_t, std::uint32_t> sparse;
    // Each distinct code once and the rows that hold it.
    std::vector<std::int64_t> distinct;
    std::vector<std::uint64_t> counts;

    // The 1-based place of a code met in the counted rows (not the null code).
    [[nodiscard]] std::uint32_t place(std::int64_t code) const noexcept
    {
        if (dense) return by_code[static_cast<std::uint64_t>(code) - static_cast<std::uint64_t>(low)];
        return sparse.find(code)->second;
    }
};

namespace symbol_codes_detail {

// The first window's slots: room for the codes of a typical symbol table
// without growing, small enough to clear for a chunk of a few rows.
constexpr std::uint64_t first_window = 64;

// Widens the window of `counts` (slot k counts code base + k, wrapping) to
// hold `code`, which lies outside it: the codes met and the new one, with
// room to double toward the new one; false when the codes met and the new
// one span `limit` values or more.
inline bool widen(std::vector<std::uint64_t>& counts, std::uint64_t& base, std::int64_t code, std::uint64_t limit)
{
    const auto c = static_cast<std::uint64_t>(code);
    const std::uint64_t size = counts.size();
    if (size == 0) {
        base = c;
        counts.assign(std::min(limit, first_window), 0);
        return true;
    }
    // The slots of the lowest and highest codes met (the window holds one at
    // least: it is made for the code that is counted next).
    std::uint64_t first = 0;
    while (counts[first] == 0) ++first;
    std::uint64_t last = size - 1;
    while (counts[last] == 0) --last;
    const std::uint64_t low = base + first;
    const std::uint64_t high = base + last;
    const std::uint64_t up = c - high;  // values to add above
    const std::uint64_t down = low - c; // values to add below
    const std::uint64_t span = (last - first) + std::min(up, down);
    if (span >= limit) return false;
    const std::uint64_t wider = std::min(limit, std::max(span + 1, 2 * size));
    const std::uint64_t new_base = up <= down ? low : high - (wider - 1);
    std::vector<std::uint64_t> moved(wider, 0);
    std::copy(counts.begin() + static_cast<std::ptrdiff_t>(first),
              counts.begin() + static_cast<std::ptrdiff_t>(last + 1),
              moved.begin() + static_cast<std::ptrdiff_t>(low - new_base));
    counts.swap(moved);
    base = new_base;
    return true;
}

} // namespace symbol_codes_detail

// Counts the `rows` codes (8-byte little-endian each) at `values` into `out`
// (left as a default symbol_codes would be before).
inline void count_symbol_codes(const std::uint8_t* values, std::size_t rows, symbol_codes& out)
{
    using namespace symbol_codes_detail;
    const std::uint64_t limit = std::max<std::uint64_t>(dense_symbol_codes, rows);
    std::vector<std::uint64_t> counts; // by code - base
    std::uint64_t base = 0;
    std::uint64_t* slots = nullptr;
    std::uint64_t size = 0;
    std::size_t row = 0;
    for (; row < rows; ++row) {
        const auto code = static_cast<std::int64_t>(serialization::load_le64(values + row * 8));
        if (is_null_value(code)) continue;
        const std::uint64_t k = static_cast<std::uint64_t>(code) - base;
        if (k < size) {
            ++slots[k];
            continue;
        }
        if (!widen(counts, base, code, limit)) break;
        slots = counts.data();
        size = counts.size();
        ++slots[static_cast<std::uint64_t>(code) - base];
    }

    // The codes met, in the window's order.
    const bool dense = row == rows;
    out.dense = dense;
    out.low = static_cast<std::int64_t>(base);
    if (dense) out.by_code.assign(size, 0);
    for (std::uint64_t k = 0; k < size; ++k) {
        if (slots[k] == 0) continue;
        const auto code = static_cast<std::int64_t>(base + k);
        out.distinct.push_back(code);
        out.counts.push_back(slots[k]);
        const auto place = static_cast<std::uint32_t>(out.distinct.size());
        if (dense)
            out.by_code[k] = place;
        else
            out.sparse.emplace(code, place);
    }
    if (dense) return;

    // Too wide for a window: the rest through the map, the codes not met yet
    // numbered in order of first appearance.
    for (; row < rows; ++row) {
        const auto code = static_cast<std::int64_t>(serialization::load_le64(values + row * 8));
        if (is_null_value(code)) continue;
        std::uint32_t& place = out.sparse[code];
        if (place == 0) {
            out.distinct.push_back(code);
            out.counts.push_back(0);
            place = static_cast<std::uint32_t>(out.distinct.size());
        }
        ++out.counts[place - 1];
    }
}

} // namespace zdr::query::chunk_cells_detail
