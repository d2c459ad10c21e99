// The row loops of condition evaluation: one that writes a row test into a
// row bitmap, one that writes an AND or OR chain of row tests into one
// bitmap in a single pass, one that maps rows into a new vector of values.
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
#include <utility>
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

// The word of the 64 rows from `base`: bit b is test(base + b). The count is
// a constant, so the loop unrolls and holds no bound check.
template <typename Test>
[[nodiscard]] inline std::uint64_t full_row_word(std::size_t base, const Test& test)
{
    std::uint64_t word = 0;
    for (unsigned b = 0; b < 64; ++b) word |= static_cast<std::uint64_t>(test(base + b) ? 1 : 0) << b;
    return word;
}

// The word of rows [base, base + count), count below 64; higher bits clear.
template <typename Test>
[[nodiscard]] inline std::uint64_t tail_row_word(std::size_t base, unsigned count, const Test& test)
{
    std::uint64_t word = 0;
    for (unsigned b = 0; b < count; ++b) word |= static_cast<std::uint64_t>(test(base + b) ? 1 : 0) << b;
    return word;
}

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
    for (std::size_t w = 0; w < full; ++w) words[w] = full_row_word(w * 64, test);
    if (const std::size_t tail = n % 64; tail != 0)
        words[full] = tail_row_word(full * 64, static_cast<unsigned>(tail), test);
    return out;
}

// One row test of a chain evaluated in one pass (below), its operand kinds
// chosen when it was made: word() gives the word of rows [base, base +
// count), count at most 64, higher bits clear. One indirect call serves 64
// rows.
class row_word_test {
public:
    virtual ~row_word_test() = default;
    [[nodiscard]] virtual std::uint64_t word(std::size_t base, unsigned count) const noexcept = 0;
};

template <typename Test>
class typed_row_word_test final : public row_word_test {
public:
    explicit typed_row_word_test(Test test) : test_(std::move(test)) {}

    [[nodiscard]] std::uint64_t word(std::size_t base, unsigned count) const noexcept override
    {
        return count == 64 ? full_row_word(base, test_) : tail_row_word(base, count, test_);
    }

private:
    Test test_;
};

enum class chain_join : std::uint8_t { all, any };

// n rows; bit i is the AND (all) or the OR (any) of every test's row i. The
// rows are walked once, 64 at a time: each test fills its word while those
// rows are still in cache, and the tests after the one that decided a word
// (no row left for AND, every row for OR) are skipped for it. No tests: every
// row for AND, none for OR.
[[nodiscard]] inline row_bitmap build_chain_row_bitmap(std::size_t n, std::span<const row_word_test* const> tests,
                                                       chain_join join)
{
    row_bitmap out;
    out.row_count = n;
    out.words.resize(row_bitmap::word_count_for(n));
    std::uint64_t* words = out.words.data();
    const std::size_t count = out.words.size();
    for (std::size_t w = 0; w < count; ++w) {
        const std::size_t base = w * 64;
        const auto rows = static_cast<unsigned>(n - base < 64 ? n - base : 64);
        const std::uint64_t every = rows == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << rows) - 1;
        std::uint64_t word = join == chain_join::all ? every : 0;
        for (const row_word_test* test : tests) {
            if (join == chain_join::all) {
                word &= test->word(base, rows);
                if (word == 0) break;
            } else {
                word |= test->word(base, rows);
                if (word == every) break;
            }
        }
        words[w] = word;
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
