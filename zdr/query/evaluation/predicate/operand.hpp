// The operand of condition evaluation: what every sub-expression of a
// condition evaluates into, and the predicate result (which rows hold).
//
// Alternatives, by index (the index is the operand's tag):
//   0 predicate          predicate_result (owns its bitmap)
//   1 none               no value (NULL, an unbound column)
//   2 bool_value         bool
//   3 int64_value        int64 (null: the smallest int64)
//   4 double_value       double (null: any NaN)
//   5 timespec_value     timespec (null: both fields the smallest int64)
//   6 string_value       owned string (null: empty)
//   7 string_ref         a string literal of the condition
//   8 regex_ref          a pattern literal of the condition
//   9 value_list_ref     a FIND request of the condition
//   10-13 int64_vector, double_vector, timespec_vector, string_vector (owned)
//   14 double_span  15 int64_span  16 timespec_span  17 byte_range_span
//   18 bool_span  19 string_span  20 shared_buffer_span  (views)
//
// Views and references point into bound columns or the condition: they are
// valid for one evaluation call. A vector and a span of one element type
// follow the same rules in every family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zdr/query_results/column/row_bitmap.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

struct regex_literal;
struct find_request;

enum class predicate_kind : std::uint32_t {
    all_true = 1,
    all_false = 2,
    unknown = 3, // not a condition (a lone pattern or FIND request); selects no row
    bitmap = 4,
};

// Kinds other than bitmap carry an empty bitmap.
struct predicate_result {
    predicate_kind kind = predicate_kind::all_false;
    row_bitmap bitmap;
};

struct none_operand {
    friend constexpr bool operator==(none_operand, none_operand) noexcept { return true; }
};

// One row of a blob view: a null begin, or begin == end, is a null row.
struct byte_range {
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
};

using shared_buffer = std::shared_ptr<const zdr::buffer>;

using operand_variant = std::variant<predicate_result,                // 0
                                     none_operand,                    // 1
                                     bool,                            // 2
                                     std::int64_t,                    // 3
                                     double,                          // 4
                                     zdr::timespec,                   // 5
                                     std::string,                     // 6
                                     const std::string*,              // 7
                                     const regex_literal*,            // 8
                                     const find_request*,             // 9
                                     std::vector<std::int64_t>,       // 10
                                     std::vector<double>,             // 11
                                     std::vector<zdr::timespec>,      // 12
                                     std::vector<std::string>,        // 13
                                     std::span<const double>,         // 14
                                     std::span<const std::int64_t>,   // 15
                                     std::span<const zdr::timespec>,  // 16
                                     std::span<const byte_range>,     // 17
                                     std::span<const std::uint8_t>,   // 18
                                     std::span<const std::string>,    // 19
                                     std::span<const shared_buffer>>; // 20

static_assert(std::variant_size_v<operand_variant> == 21);

namespace operand_tag {
inline constexpr std::size_t predicate = 0;
inline constexpr std::size_t none = 1;
inline constexpr std::size_t bool_value = 2;
inline constexpr std::size_t int64_value = 3;
inline constexpr std::size_t double_value = 4;
inline constexpr std::size_t timespec_value = 5;
inline constexpr std::size_t string_value = 6;
inline constexpr std::size_t string_ref = 7;
inline constexpr std::size_t regex_ref = 8;
inline constexpr std::size_t value_list_ref = 9;
inline constexpr std::size_t int64_vector = 10;
inline constexpr std::size_t double_vector = 11;
inline constexpr std::size_t timespec_vector = 12;
inline constexpr std::size_t string_vector = 13;
inline constexpr std::size_t double_span = 14;
inline constexpr std::size_t int64_span = 15;
inline constexpr std::size_t timespec_span = 16;
inline constexpr std::size_t byte_range_span = 17;
inline constexpr std::size_t bool_span = 18;
inline constexpr std::size_t string_span = 19;
inline constexpr std::size_t shared_buffer_span = 20;
} // namespace operand_tag

// The bytes of a row; a null pointer or handle gives no bytes.
[[nodiscard]] inline std::string_view bytes_of(const byte_range& r) noexcept
{
    if (r.begin == nullptr || r.end == nullptr || r.end < r.begin) return {};
    return {reinterpret_cast<const char*>(r.begin), static_cast<std::size_t>(r.end - r.begin)};
}
[[nodiscard]] inline std::string_view bytes_of(const shared_buffer& b) noexcept
{
    if (!b || b->data() == nullptr) return {};
    return {reinterpret_cast<const char*>(b->data()), b->size()};
}
[[nodiscard]] inline bool is_null_range(const byte_range& r) noexcept { return r.begin == nullptr || r.begin == r.end; }

[[nodiscard]] std::string string_from_byte_range(const byte_range& r);
[[nodiscard]] std::string string_from_shared_buffer(const shared_buffer& b);

// The operand as a condition: a predicate is moved out; a constant gives
// all_true or all_false (zero, null, empty and none are false); a pattern or
// FIND request gives unknown; a sequence gives a bitmap of its rows (a row
// is set when it is neither zero, null nor empty). Consumes the operand.
[[nodiscard]] predicate_result to_predicate(operand_variant operand);

// A bitmap of one row per byte, set where the byte is not zero.
[[nodiscard]] predicate_result predicate_from_bool_span(std::span<const std::uint8_t> flags);

[[nodiscard]] predicate_result make_bitmap_operand(row_bitmap bitmap) noexcept;

// all_false / all_true, or a bitmap with no bit set / every row set. A
// bitmap of no rows is both; unknown is neither.
[[nodiscard]] bool predicate_all_false(const predicate_result& p) noexcept;
[[nodiscard]] bool predicate_all_true(const predicate_result& p) noexcept;

// AND and OR take the constant answers first; two bitmaps combine word by
// word. Bitmaps of different row counts are refused (zdr::api_exception
// 0xe3000002, "predicates over different row counts"): within one
// evaluation every column has the table's rows, so a mismatch is a fault
// that must not read past either bitmap. A bitmap against unknown gives
// unknown (no row).
[[nodiscard]] predicate_result predicate_and(predicate_result left, predicate_result right);
[[nodiscard]] predicate_result predicate_or(predicate_result left, predicate_result right);
[[nodiscard]] predicate_result predicate_not(predicate_result p) noexcept;

// Membership of x in a sorted set. A double is a member of an int64 set
// only when it is integral and inside the int64 range (NaN, infinities and
// values at or beyond 2^63 are not; nor is the int64 null).
[[nodiscard]] bool double_in_int64_set(double x, std::span<const std::int64_t> sorted) noexcept;
[[nodiscard]] bool double_in_double_set(std::span<const double> sorted, double x) noexcept;

// The element count of a view alternative, -1 for every other.
[[nodiscard]] std::int64_t operand_row_count(const operand_variant& operand) noexcept;

// Throws zdr::api_exception 0xe3000002 "Invalid types for operation": the
// refusal of every operand kind or pair an operator has no rule for.
[[noreturn]] void throw_invalid_types_for_operation();
inline constexpr std::string_view invalid_types_text = "Invalid types for operation";

} // namespace zdr::query
