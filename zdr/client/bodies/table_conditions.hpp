// Bodies of the table requests for every node that carry conditions: DELETE
// with a WHERE condition (137), DELETE ... WHERE DUPLICATE (142), UPDATE
// (138), and the table reads (151) and selects (152) of the batched reads.
//
// Bodies (after the head; T the table block, R the range list, M the
// optional symbol map, P a pair list, D a column description, all of
// fields.hpp; C a condition and S an aggregation selector, written by the
// query engine):
//   137 /5  T; R; C; M
//   142 /2  T; R; P (key columns: number, name); C
//   138 /6  T; R; C; M; varint assignment count, per assignment a varint
//           (the target column's 64-bit value) and C (its new value)
//   151 /2  T; R; byte; varint; C; C; byte; D; P; u64 list; M
//   152 /3  T; R; byte; varint; C; C; C; then the selection tail: byte; D;
//           P; varint output count, per output S, two varints and D; M;
//           interval (years, months, days, seconds, nanoseconds as
//           varints); P; relative time point
// Payload kind 2 for all. The fields of 151 and 152 without a settled
// meaning belong to the read executors; they keep their order here.
//
// Conditions and aggregation selectors are the query engine's trees, which
// this area does not know: the records are templates over `Q`, the engine's
// side of these bodies (query/distributed/condition_requests.hpp):
//   Q::condition, Q::aggregation_selector    the field types
//   Q::estimate(field) -> size_estimate      what writing it takes (a
//                                            condition's index byte included)
//   Q::write(condition_writer&, field)       the field's bytes
// The engine's fields are written straight into the message's gather list,
// like the other fields: nothing is encoded twice.
//
// Every record refers to the caller's strings and trees: it must outlive the
// builder call, which copies what it needs into the message.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "zdr/client/bodies/fields.hpp"
#include "zdr/time/duration.hpp"

namespace zdr::client {

// 137: the rows of the ranges for which the condition holds.
template <class Q>
struct erase_where_request_of {
    table_block table;
    std::span<const time_range> ranges;
    typename Q::condition condition;
    const symbol_map* symbols = nullptr;
};

// 142: the rows of the ranges that repeat an earlier row on the key columns.
template <class Q>
struct erase_where_keys_request_of {
    table_block table;
    std::span<const time_range> ranges;
    std::span<const pair_entry> key_columns; // column number, column name
    typename Q::condition condition;
};

template <class Q>
struct update_assignment_of {
    std::uint64_t target = 0; // the column's 64-bit value
    typename Q::condition value;
};

// 138.
template <class Q>
struct update_request_of {
    table_block table;
    std::span<const time_range> ranges;
    typename Q::condition condition;
    const symbol_map* symbols = nullptr;
    std::span<const update_assignment_of<Q>> assignments;
};

// 151.
template <class Q>
struct table_read_request_of {
    table_block table;
    std::span<const time_range> ranges;
    std::uint8_t first_byte = 0;
    std::uint64_t first_value = 0;
    std::array<typename Q::condition, 2> conditions;
    std::uint8_t second_byte = 0;
    column_description_field column;
    std::span<const pair_entry> pairs;
    std::span<const std::uint64_t> values;
    const symbol_map* symbols = nullptr;
};

// An output of a select: its aggregation, two 64-bit values and the column
// description of what it yields.
template <class Q>
struct select_output_of {
    typename Q::aggregation_selector aggregation;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    column_description_field column;
};

// 152.
template <class Q>
struct select_request_of {
    table_block table;
    std::span<const time_range> ranges;
    std::uint8_t first_byte = 0;
    std::uint64_t first_value = 0;
    std::array<typename Q::condition, 3> conditions;
    // selection tail
    std::uint8_t tail_byte = 0;
    column_description_field column;
    std::span<const pair_entry> pairs;
    std::span<const select_output_of<Q>> outputs;
    const symbol_map* symbols = nullptr;
    zdr::time::duration interval;
    std::span<const pair_entry> second_pairs;
    std::int64_t time_point_ns = selection_reference_ns; // after the Unix epoch
};

// (gather entries, scratch bytes) of each whole message, head included.
// They throw what Q::estimate throws for a broken field.

template <class Q>
[[nodiscard]] size_estimate erase_where_estimate(const erase_where_request_of<Q>& r)
{
    return table_block_estimate(r.table) + range_list_estimate(r.ranges) + Q::estimate(r.condition) +
           symbol_map_estimate(r.symbols);
}

template <class Q>
[[nodiscard]] size_estimate erase_where_keys_estimate(const erase_where_keys_request_of<Q>& r)
{
    return table_block_estimate(r.table) + range_list_estimate(r.ranges) + pair_list_estimate(r.key_columns) +
           Q::estimate(r.condition);
}

template <class Q>
[[nodiscard]] size_estimate update_estimate(const update_request_of<Q>& r)
{
    size_estimate e = table_block_estimate(r.table) + range_list_estimate(r.ranges) + Q::estimate(r.condition) +
                      symbol_map_estimate(r.symbols) + varint_estimate;
    for (const update_assignment_of<Q>& a : r.assignments) e += varint_estimate + Q::estimate(a.value);
    return e;
}

template <class Q>
[[nodiscard]] size_estimate table_read_estimate(const table_read_request_of<Q>& r)
{
    size_estimate e = table_block_estimate(r.table) + range_list_estimate(r.ranges) + byte_estimate + varint_estimate;
    for (const auto& c : r.conditions) e += Q::estimate(c);
    return e + byte_estimate + column_description_estimate + pair_list_estimate(r.pairs) + varint_estimate +
           size_estimate{1, 8 * r.values.size()} + symbol_map_estimate(r.symbols);
}

template <class Q>
[[nodiscard]] size_estimate select_estimate(const select_request_of<Q>& r)
{
    size_estimate e = table_block_estimate(r.table) + range_list_estimate(r.ranges) + byte_estimate + varint_estimate;
    for (const auto& c : r.conditions) e += Q::estimate(c);
    e += byte_estimate + column_description_estimate + pair_list_estimate(r.pairs) + varint_estimate;
    for (const select_output_of<Q>& o : r.outputs)
        e += Q::estimate(o.aggregation) + 2 * varint_estimate + column_description_estimate;
    return e + symbol_map_estimate(r.symbols) + 5 * varint_estimate + pair_list_estimate(r.second_pairs) +
           relative_time_point_estimate;
}

namespace bodies {

template <class Q>
void erase_where(condition_writer& w, const erase_where_request_of<Q>& r)
{
    table_block_record(w, r.table);
    range_list(w, r.ranges);
    Q::write(w, r.condition);
    encode_symbol_map(w, r.symbols);
}

template <class Q>
void erase_where_keys(condition_writer& w, const erase_where_keys_request_of<Q>& r)
{
    table_block_record(w, r.table);
    range_list(w, r.ranges);
    encode_pair_list(w, r.key_columns);
    Q::write(w, r.condition);
}

template <class Q>
void update(condition_writer& w, const update_request_of<Q>& r)
{
    table_block_record(w, r.table);
    range_list(w, r.ranges);
    Q::write(w, r.condition);
    encode_symbol_map(w, r.symbols);
    serialization::write_count(w, r.assignments.size());
    for (const update_assignment_of<Q>& a : r.assignments) {
        serialization::write_varint64(w, a.target);
        Q::write(w, a.value);
    }
}

template <class Q>
void table_read(condition_writer& w, const table_read_request_of<Q>& r)
{
    table_block_record(w, r.table);
    range_list(w, r.ranges);
    serialization::write_byte(w, r.first_byte);
    serialization::write_varint64(w, r.first_value);
    for (const auto& c : r.conditions) Q::write(w, c);
    serialization::write_byte(w, r.second_byte);
    encode_column_description(w, r.column);
    encode_pair_list(w, r.pairs);
    u64_list(w, r.values);
    encode_symbol_map(w, r.symbols);
}

template <class Q>
void select(condition_writer& w, const select_request_of<Q>& r)
{
    table_block_record(w, r.table);
    range_list(w, r.ranges);
    serialization::write_byte(w, r.first_byte);
    serialization::write_varint64(w, r.first_value);
    for (const auto& c : r.conditions) Q::write(w, c);
    serialization::write_byte(w, r.tail_byte);
    encode_column_description(w, r.column);
    encode_pair_list(w, r.pairs);
    serialization::write_count(w, r.outputs.size());
    for (const select_output_of<Q>& o : r.outputs) {
        Q::write(w, o.aggregation);
        serialization::write_varint64(w, o.first);
        serialization::write_varint64(w, o.second);
        encode_column_description(w, o.column);
    }
    encode_symbol_map(w, r.symbols);
    interval(w, r.interval);
    encode_pair_list(w, r.second_pairs);
    encode_relative_time_point(w, r.time_point_ns);
}

} // namespace bodies

// The messages: head (code, byte after the code), then the body.
template <class Record, class Body>
[[nodiscard]] encoded_request encode_condition_request(std::uint16_t code, std::uint8_t byte_after_code,
                                                       const size_estimate& e, const Record& r, Body body)
{
    return encode_message<serialization::gather_list>(code, byte_after_code, e.bytes, e.entries,
                                                      payload_kind_table_wide,
                                                      [&r, body](condition_writer& w) { body(w, r); });
}

template <class Q>
[[nodiscard]] encoded_request build_request(const erase_where_request_of<Q>& r)
{
    return encode_condition_request(137, 5, erase_where_estimate(r), r, bodies::erase_where<Q>);
}

template <class Q>
[[nodiscard]] encoded_request build_request(const erase_where_keys_request_of<Q>& r)
{
    return encode_condition_request(142, 2, erase_where_keys_estimate(r), r, bodies::erase_where_keys<Q>);
}

template <class Q>
[[nodiscard]] encoded_request build_request(const update_request_of<Q>& r)
{
    return encode_condition_request(138, 6, update_estimate(r), r, bodies::update<Q>);
}

template <class Q>
[[nodiscard]] encoded_request build_request(const table_read_request_of<Q>& r)
{
    return encode_condition_request(151, 2, table_read_estimate(r), r, bodies::table_read<Q>);
}

template <class Q>
[[nodiscard]] encoded_request build_request(const select_request_of<Q>& r)
{
    return encode_condition_request(152, 3, select_estimate(r), r, bodies::select<Q>);
}

} // namespace zdr::client
