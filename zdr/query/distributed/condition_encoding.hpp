// Wire forms of the pieces that table-wide requests carry beside the table
// block: condition expressions, column references, aggregation
// selectors, the optional symbol map and the parts of the selection
// tail, with the size estimates their builders reserve from.
//
// Column reference: qualifier (string, empty when unqualified), column name
// (string); with a JSON path of at least one step, the bytes 0xFF 0xFE, a
// varint step count and per step 0 + string (a key) or 1 + 4 raw bytes
// little-endian (an index). Nothing follows the name without a path.
//
// Condition: one byte, the alternative's zero-based index in
// query::conditional_expression, then its content:
//    0 null            nothing
//    1 int64, 2 double 8 raw bytes
//    3 bool            0x80 / 0x04
//    4 timestamp       varint seconds, varint nanoseconds (signed)
//    5 string          string
//    6 pattern         bool (ignores case), pattern (string)
//    7 column          column reference
//    8 FIND            varint criterion count; per criterion its type byte
//                      (0 tag, 1 negated tag: varint part count, per part
//                      0 + string or 1 + column reference; 2 entry type: one
//                      raw byte; 3 prefix, 4 suffix: string); then the
//                      recursive flag as a bool
//    9, 10             ordered set of int64 / double: count, 8 raw bytes each
//   11                 ordered set of time points: count, 16 raw bytes each
//   12                 ordered set of strings: count, string each
//   13-20, 26-37       left operand, right operand
//   21, 24, 25, 38     operand
//   22 cast            cast kind (byte), operand
//   23 aggregation     aggregation code (byte), varint 0, operand
//   39 at time zone    zone name (string), operand
// A valueless expression or FIND criterion, or a node pointer that is null,
// is a broken expression: std::bad_variant_access, nothing sensible to send.
//
// Aggregation selector: code (byte), column reference, varint 0 (no
// parameters).
//
// Optional symbol map (held by pointer, absent when null): 0x80 alone when
// absent; when present 0x04, varint table count, per table its name
// (string), varint symbol count, per symbol the code (8 raw bytes) and the
// text (string). Note the presence bytes are the opposite of an optional
// string's.
//
// Time point of the selection tail: 0x80 when at or before 2008-01-01
// 00:00:00 UTC, else 0x04, then the distance to that instant in nanoseconds
// (varint).
//
// Estimates are (gather entries, scratch bytes): every varint counted at ten
// bytes, fixed items at their size, string bytes not at all (they are
// referenced, never copied into the scratch). A condition's estimate covers
// its content; its own index byte is (1, 1) more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query_results/column/identifier.hpp"
#include "zdr/serialization/gather_list.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::client {

struct size_estimate {
    std::size_t entries = 0;
    std::size_t bytes = 0;

    constexpr size_estimate& operator+=(const size_estimate& o) noexcept
    {
        entries += o.entries;
        bytes += o.bytes;
        return *this;
    }
    friend constexpr size_estimate operator+(size_estimate a, const size_estimate& b) noexcept { return a += b; }
    friend constexpr size_estimate operator*(std::size_t n, const size_estimate& e) noexcept
    {
        return {n * e.entries, n * e.bytes};
    }
    friend constexpr bool operator==(const size_estimate&, const size_estimate&) = default;
};

// Symbol table name -> code -> text: the symbols a query resolved, which the
// nodes need to evaluate conditions on symbol columns.
using symbol_map = std::map<std::string, std::map<std::int64_t, std::string>, std::less<>>;

// A column description inside a request: type byte, 64-bit field, optional
// symbol-table name (an engaged empty name is sent as 0x80 and length 0).
struct column_description_field {
    std::uint8_t type = 0;
    std::uint64_t field = 0;
    std::optional<std::string_view> symbol_table;
};

// An entry of a pair list: a 64-bit value and a string.
struct pair_entry {
    std::uint64_t value = 0;
    std::string_view text;
};

struct aggregation_selector {
    zdr::aggregation_type type = zdr::aggregation_type::none;
    query::identifier column;
};

// 2008-01-01 00:00:00 UTC in nanoseconds after the Unix epoch.
inline constexpr std::int64_t selection_reference_ns = 11'991'456'000'000'000LL * 100;

[[nodiscard]] size_estimate column_reference_estimate(const query::identifier& c) noexcept;
// Throws std::bad_variant_access for a broken expression and for one that
// holds a sub-select (a value only the client computes).
[[nodiscard]] size_estimate condition_estimate(const query::conditional_expression& c);
[[nodiscard]] size_estimate aggregation_selector_estimate(const aggregation_selector& a) noexcept;
[[nodiscard]] size_estimate symbol_map_estimate(const symbol_map* m) noexcept;
[[nodiscard]] size_estimate pair_list_estimate(std::span<const pair_entry> pairs) noexcept;
inline constexpr size_estimate column_description_estimate{4, 22};
inline constexpr size_estimate relative_time_point_estimate{2, 11};

using condition_writer = serialization::span_writer<serialization::gather_list>;

void encode_column_reference(condition_writer& w, const query::identifier& c);
// Index byte, then content. Throws std::bad_variant_access for a broken
// expression or a sub-select (what was written before stays in the list).
void encode_condition(condition_writer& w, const query::conditional_expression& c);
void encode_aggregation_selector(condition_writer& w, const aggregation_selector& a);
void encode_symbol_map(condition_writer& w, const symbol_map* m);
void encode_pair_list(condition_writer& w, std::span<const pair_entry> pairs);
void encode_column_description(condition_writer& w, const column_description_field& c);
// `ns`: nanoseconds after the Unix epoch.
void encode_relative_time_point(condition_writer& w, std::int64_t ns);

} // namespace zdr::client
