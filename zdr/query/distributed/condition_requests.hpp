// Table requests for every node that carry conditions: DELETE with a WHERE
// condition (137), DELETE ... WHERE DUPLICATE (142), UPDATE (138), and the
// table reads (151) and selects (152) of the batched reads.
//
// Bodies (after the head; T the table block and R the range list of
// every_node_requests.hpp, C a condition, M the optional symbol map, P a pair
// list, D a column description, all of condition_encoding.hpp):
//   137 /5  T; R; C; M
//   142 /2  T; R; P (key columns: number, name); C
//   138 /6  T; R; C; M; varint assignment count, per assignment a varint
//           (the target column's 64-bit value) and C (its new value)
//   151 /2  T; R; byte; varint; C; C; byte; D; P; u64 list; M
//   152 /3  T; R; byte; varint; C; C; C; then the selection tail: byte; D;
//           P; varint output count, per output an aggregation selector,
//           two varints and D; M; interval (years, months, days, seconds,
//           nanoseconds as varints); P; relative time point
// Payload kind 2 for all. The fields of 151 and 152 without a settled
// meaning belong to the read executors; they keep their order here.
//
// Every record refers to the caller's strings and trees: it must outlive the
// builder call, which copies what it needs into the message.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "zdr/client/tables/every_node_requests.hpp"
#include "zdr/query/distributed/condition_encoding.hpp"
#include "zdr/time/duration.hpp"

namespace zdr::client {

// 137: the rows of the ranges for which the condition holds.
struct erase_where_request_record {
    table_block table;
    std::span<const time_range> ranges;
    query::conditional_expression condition;
    const symbol_map* symbols = nullptr;
};

// 142: the rows of the ranges that repeat an earlier row on the key columns.
struct erase_where_keys_request_record {
    table_block table;
    std::span<const time_range> ranges;
    std::span<const pair_entry> key_columns; // column number, column name
    query::conditional_expression condition;
};

struct update_assignment {
    std::uint64_t target = 0; // the column's 64-bit value
    query::conditional_expression value;
};

// 138.
struct update_request_record {
    table_block table;
    std::span<const time_range> ranges;
    query::conditional_expression condition;
    const symbol_map* symbols = nullptr;
    std::span<const update_assignment> assignments;
};

// 151.
struct table_read_request_record {
    table_block table;
    std::span<const time_range> ranges;
    std::uint8_t first_byte = 0;
    std::uint64_t first_value = 0;
    std::array<query::conditional_expression, 2> conditions;
    std::uint8_t second_byte = 0;
    column_description_field column;
    std::span<const pair_entry> pairs;
    std::span<const std::uint64_t> values;
    const symbol_map* symbols = nullptr;
};

// An output of a select: its aggregation, two 64-bit values and the column
// description of what it yields.
struct select_output {
    aggregation_selector aggregation;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    column_description_field column;
};

// 152.
struct select_request_record {
    table_block table;
    std::span<const time_range> ranges;
    std::uint8_t first_byte = 0;
    std::uint64_t first_value = 0;
    std::array<query::conditional_expression, 3> conditions;
    // selection tail
    std::uint8_t tail_byte = 0;
    column_description_field column;
    std::span<const pair_entry> pairs;
    std::span<const select_output> outputs;
    const symbol_map* symbols = nullptr;
    zdr::time::duration interval;
    std::span<const pair_entry> second_pairs;
    std::int64_t time_point_ns = selection_reference_ns; // after the Unix epoch
};

// (gather entries, scratch bytes) of each whole message, head included.
// They throw std::bad_variant_access for a broken condition.
[[nodiscard]] size_estimate erase_where_estimate(const erase_where_request_record& r);
[[nodiscard]] size_estimate erase_where_keys_estimate(const erase_where_keys_request_record& r);
[[nodiscard]] size_estimate update_estimate(const update_request_record& r);
[[nodiscard]] size_estimate table_read_estimate(const table_read_request_record& r);
[[nodiscard]] size_estimate select_estimate(const select_request_record& r);

// Builders. A broken condition raises std::bad_variant_access.
[[nodiscard]] encoded_request build_erase_where_request(const erase_where_request_record& r);
[[nodiscard]] encoded_request build_erase_where_keys_request(const erase_where_keys_request_record& r);
[[nodiscard]] encoded_request build_update_request(const update_request_record& r);
[[nodiscard]] encoded_request build_table_read_request(const table_read_request_record& r);
[[nodiscard]] encoded_request build_select_request(const select_request_record& r);

// One request per ring node in the pending batch (add_to_every_node), the
// counter starting at the number of names already pending.
[[nodiscard]] zdr_error_t add_update_requests(routing::grouping_record& record, const update_request_record& r);
[[nodiscard]] zdr_error_t add_table_read_requests(routing::grouping_record& record, const table_read_request_record& r);

namespace bodies {

void erase_where(condition_writer& w, const erase_where_request_record& r);
void erase_where_keys(condition_writer& w, const erase_where_keys_request_record& r);
void update(condition_writer& w, const update_request_record& r);
void table_read(condition_writer& w, const table_read_request_record& r);
void select(condition_writer& w, const select_request_record& r);

} // namespace bodies

} // namespace zdr::client
