// Wire forms of the query engine's pieces that table-wide requests carry
// (client/bodies/table_conditions.hpp): condition expressions, column
// references and aggregation selectors, with the size estimates their
// builders reserve from. The other fields of those bodies are the client's
// (client/bodies/fields.hpp).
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
// Estimates are counted as fields.hpp counts them. A condition's estimate
// covers its content; its own index byte is (1, 1) more.
#pragma once

#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/client/bodies/fields.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query_results/column/identifier.hpp"

namespace zdr::query {

struct aggregation_selector {
    zdr::aggregation_type type = zdr::aggregation_type::none;
    query::identifier column;
};

[[nodiscard]] client::size_estimate column_reference_estimate(const query::identifier& c) noexcept;
// Throws std::bad_variant_access for a broken expression and for one that
// holds a sub-select (a value only the client computes).
[[nodiscard]] client::size_estimate condition_estimate(const query::conditional_expression& c);
[[nodiscard]] client::size_estimate aggregation_selector_estimate(const aggregation_selector& a) noexcept;

void encode_column_reference(client::condition_writer& w, const query::identifier& c);
// Index byte, then content. Throws std::bad_variant_access for a broken
// expression or a sub-select (what was written before stays in the list).
void encode_condition(client::condition_writer& w, const query::conditional_expression& c);
void encode_aggregation_selector(client::condition_writer& w, const aggregation_selector& a);

} // namespace zdr::query
