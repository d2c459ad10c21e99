// Small shared pieces of aggregation states and keyed maps:
//   - key comparison and hashing (byte ranges, size-prefixed records,
//     two-word keys, the null timestamp);
//   - the value digest states (sparse counts over a binary tree laid over the
//     range of the values), their range and tree sizes;
//   - conversions of a double to 128-bit integers and the equality of blob
//     values.
// None keeps state of its own; all are safe to call from any thread.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/serialization/buffer.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::aggregation {

using int128 = __int128;
using uint128 = unsigned __int128;

// ---------------------------------------------------------------------------
// Keys.

// Two pointers; a null begin or end is an empty range.
struct byte_range {
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;

    [[nodiscard]] std::size_t size() const noexcept
    {
        return (begin == nullptr || end == nullptr) ? 0 : static_cast<std::size_t>(end - begin);
    }
};

[[nodiscard]] bool byte_ranges_equal(byte_range a, byte_range b) noexcept;

// Records whose first unsigned 32-bit word is their size in bytes (counted
// from the record's first byte); a null pointer is a record of size 0. Equal
// when the sizes and every byte (the size word included) are equal.
[[nodiscard]] bool size_prefixed_equal(const void* a, const void* b) noexcept;

// True only when both words are the smallest 64-bit value.
[[nodiscard]] constexpr bool is_null_timestamp(const zdr::timespec& t) noexcept { return zdr::is_null(t); }

// FNV-1a (64-bit) over the eight little-endian bytes of a word.
[[nodiscard]] std::uint64_t fnv1a_word(std::uint64_t word) noexcept;

// h1 xor (h2 + 0x9e3779b9 + (h1 << 6) + (h1 >> 2)), h1 and h2 the FNV-1a of
// the first and second word.
[[nodiscard]] std::uint64_t hash_two_words(std::uint64_t first, std::uint64_t second) noexcept;

[[nodiscard]] inline std::uint64_t hash_timestamp(const zdr::timespec& t) noexcept
{
    return hash_two_words(static_cast<std::uint64_t>(t.tv_sec), static_cast<std::uint64_t>(t.tv_nsec));
}

struct two_word_hash {
    std::size_t operator()(const zdr::timespec& t) const noexcept { return hash_timestamp(t); }
    std::size_t operator()(uint128 v) const noexcept
    {
        return hash_two_words(static_cast<std::uint64_t>(v), static_cast<std::uint64_t>(v >> 64));
    }
};

// ---------------------------------------------------------------------------
// Conversions (defined for 0 <= x < 2^128, resp. |x| < 2^127; NaN and values
// outside give 0 or the saturated value instead of undefined behaviour).

[[nodiscard]] uint128 double_to_uint128(double x) noexcept;
[[nodiscard]] int128 double_to_int128(double x) noexcept;

// Null handles are equal to each other only; otherwise the bytes decide
// (an empty buffer and a null handle differ).
[[nodiscard]] bool blob_values_equal(const std::shared_ptr<zdr::buffer>& a,
                                     const std::shared_ptr<zdr::buffer>& b) noexcept;

// ---------------------------------------------------------------------------
// Value digest states.

// The fixed step of the range rules.
inline constexpr double digest_range_step = 0.01;

// Saturated at the largest (smallest) int128 where the steps do not fit.
[[nodiscard]] int128 digest_range_size(double minimum, double maximum) noexcept;
[[nodiscard]] int128 digest_range_size(std::int64_t minimum, std::int64_t maximum) noexcept;
// 1 for a range size of 1 (or less); otherwise 2 to the bit width of r - 1.
[[nodiscard]] uint128 digest_tree_size(int128 range_size) noexcept;
[[nodiscard]] int128 digest_offset(double minimum) noexcept;
[[nodiscard]] int128 digest_offset(std::int64_t minimum) noexcept;

// One state per group; T is std::int64_t or double.
template <typename T>
struct digest_state {
    boost::unordered_flat_map<uint128, std::uint64_t, two_word_hash> cells;
    double step = 0.01;
    T minimum{};
    T maximum{};
    int128 offset = 0;
    int128 range_size = 1;
    uint128 tree_size = 1;
    std::uint64_t counter = 0;

    explicit digest_state(double step_parameter = 0.01)
        : step{step_parameter},
          offset{digest_offset(T{})},
          range_size{digest_range_size(T{}, T{})},
          tree_size{digest_tree_size(range_size)}
    {}

    digest_state(digest_state&& other) noexcept
        : cells{std::move(other.cells)},
          step{other.step},
          minimum{other.minimum},
          maximum{other.maximum},
          offset{digest_offset(other.minimum)},
          range_size{other.range_size},
          tree_size{other.tree_size},
          counter{other.counter}
    {
        other.cells.clear();
    }

    digest_state& operator=(digest_state&& other) noexcept
    {
        if (this != &other) {
            cells = std::move(other.cells);
            other.cells.clear();
            step = other.step;
            minimum = other.minimum;
            maximum = other.maximum;
            offset = other.offset;
            range_size = other.range_size;
            tree_size = other.tree_size;
            counter = other.counter;
        }
        return *this;
    }

    digest_state(const digest_state&) = delete;
    digest_state& operator=(const digest_state&) = delete;

    // Sets the covered range and rebuilds its sizes (what a reply reader does
    // with a received minimum and maximum).
    void set_range(T low, T high) noexcept
    {
        minimum = low;
        maximum = high;
        offset = digest_offset(low);
        range_size = digest_range_size(low, high);
        tree_size = digest_tree_size(range_size);
    }

    void reserve(std::size_t n) { cells.reserve(n); }
};

} // namespace zdr::aggregation
