// The row loops of condition evaluation: one that writes a row test into a
// row bitmap, one that maps rows into a new vector of values.
//
// Operands are read through `single` (one value, the same for every row) and
// `rows` (a view of n values); the loops are templated on both, so the
// choice between a constant and a column is made once per call and the row
// loop itself holds no branch on it. Nulls are the row test's business: the
// loop only sets a bit when the test says true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zdr/query_results/column/row_bitmap.hpp"

namespace zdr::query::kernels {

template <typename T>
struct single {
    const T& value;
    static constexpr bool is_rows = false;
    [[nodiscard]] const T& operator[](std::size_t) const noexcept { return value; }
};

template <typename T>
struct rows {
    std::span<const T> values;
    static constexpr bool is_rows = true;
    [[nodiscard]] const T& operator[](std::size_t i) const noexcept { return values[i]; }
    [[nodiscard]] std::size_t size() const noexcept { return values.size(); }
};

template <typename T>
single(const T&) -> single<T>;

// n rows; bit i is test(i). Words are assembled in a register, 64 rows at a
// time, and stored once: every bit is written and the tail stays clear.
template <typename Test>
[[nodiscard]] row_bitmap build_row_bitmap(std::size_t n, const Test& test)
{
    row_bitmap out;
    out.row_count = n;
    out.words.resize(row_bitmap::word_count_for(n));
    std::uint64_t* words = out.words.data();
    const std::size_t full = n / 64;
    for (std::size_t w = 0; w < full; ++w) {
        const std::size_t base = w * 64;
        std::uint64_t word = 0;
        for (unsigned b = 0; b < 64; ++b) word |= static_cast<std::uint64_t>(test(base + b) ? 1 : 0) << b;
        words[w] = word;
    }
    if (const std::size_t tail = n % 64; tail != 0) {
        const std::size_t base = full * 64;
        std::uint64_t word = 0;
        for (unsigned b = 0; b < tail; ++b) word |= static_cast<std::uint64_t>(test(base + b) ? 1 : 0) << b;
        words[full] = word;
    }
    return out;
}

// A bitmap of n rows, none set.
[[nodiscard]] inline row_bitmap all_false_row_bitmap(std::size_t n) { return row_bitmap(n); }

// A new vector of n values, value i = f(i), sized once and written in row order.
template <typename Out, typename F>
[[nodiscard]] std::vector<Out> map_rows(std::size_t n, const F& f)
{
    std::vector<Out> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(f(i));
    return out;
}

} // namespace zdr::query::kernels
