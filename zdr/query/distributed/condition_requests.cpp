#include "zdr/query/distributed/condition_requests.hpp"

namespace zdr::client {

namespace serial = zdr::serialization;
using serial::gather_list;

namespace {

constexpr std::uint64_t kind_table_read = 2;
constexpr size_estimate byte_estimate{1, 1};
constexpr size_estimate varint_estimate{1, 10};

// Head and table block.
[[nodiscard]] size_estimate table_estimate(const table_block& t) noexcept
{
    return {11 + 7 * t.columns.size(), table_block_scratch(t)};
}

[[nodiscard]] size_estimate ranges_estimate(std::span<const time_range> ranges) noexcept
{
    return varint_estimate + ranges.size() * size_estimate{4, 40};
}

// A whole condition: its index byte and content.
[[nodiscard]] size_estimate full_condition(const query::conditional_expression& c)
{
    return byte_estimate + condition_estimate(c);
}

template <typename Record, typename Body>
[[nodiscard]] encoded_request build(std::uint16_t code, std::uint8_t byte_after_code, const size_estimate& e,
                                    const Record& r, Body body)
{
    return encode_message<gather_list>(code, byte_after_code, e.bytes, e.entries, kind_table_read,
                                       [&r, body](condition_writer& w) { body(w, r); });
}

template <typename Build, typename Record>
[[nodiscard]] zdr_error_t add_requests(routing::grouping_record& record, Build&& build, const Record& r)
{
    std::uint64_t client_id = record.pending.names.size();
    return add_to_every_node(record, build(r), client_id);
}

} // namespace

size_estimate erase_where_estimate(const erase_where_request_record& r)
{
    return table_estimate(r.table) + ranges_estimate(r.ranges) + full_condition(r.condition) +
           symbol_map_estimate(r.symbols);
}

size_estimate erase_where_keys_estimate(const erase_where_keys_request_record& r)
{
    return table_estimate(r.table) + ranges_estimate(r.ranges) + pair_list_estimate(r.key_columns) +
           full_condition(r.condition);
}

size_estimate update_estimate(const update_request_record& r)
{
    size_estimate e = table_estimate(r.table) + ranges_estimate(r.ranges) + full_condition(r.condition) +
                      symbol_map_estimate(r.symbols) + varint_estimate;
    for (const update_assignment& a : r.assignments) e += varint_estimate + full_condition(a.value);
    return e;
}

size_estimate table_read_estimate(const table_read_request_record& r)
{
    size_estimate e = table_estimate(r.table) + ranges_estimate(r.ranges) + byte_estimate + varint_estimate;
    for (const auto& c : r.conditions) e += full_condition(c);
    return e + byte_estimate + column_description_estimate + pair_list_estimate(r.pairs) + varint_estimate +
           size_estimate{1, 8 * r.values.size()} + symbol_map_estimate(r.symbols);
}

size_estimate select_estimate(const select_request_record& r)
{
    size_estimate e = table_estimate(r.table) + ranges_estimate(r.ranges) + byte_estimate + varint_estimate;
    for (const auto& c : r.conditions) e += full_condition(c);
    e += byte_estimate + column_description_estimate + pair_list_estimate(r.pairs) + varint_estimate;
    for (const select_output& o : r.outputs)
        e += aggregation_selector_estimate(o.aggregation) + 2 * varint_estimate + column_description_estimate;
    return e + symbol_map_estimate(r.symbols) + 5 * varint_estimate + pair_list_estimate(r.second_pairs) +
           relative_time_point_estimate;
}

namespace bodies {

void erase_where(condition_writer& w, const erase_where_request_record& r)
{
    table_block_record(w, r.table);
    range_list(w, r.ranges);
    encode_condition(w, r.condition);
    encode_symbol_map(w, r.symbols);
}

void erase_where_keys(condition_writer& w, const erase_where_keys_request_record& r)
{
    table_block_record(w, r.table);
    range_list(w, r.ranges);
    encode_pair_list(w, r.key_columns);
    encode_condition(w, r.condition);
}

void update(condition_writer& w, const update_request_record& r)
{
    table_block_record(w, r.table);
    range_list(w, r.ranges);
    encode_condition(w, r.condition);
    encode_symbol_map(w, r.symbols);
    serial::write_count(w, r.assignments.size());
    for (const update_assignment& a : r.assignments) {
        serial::write_varint64(w, a.target);
        encode_condition(w, a.value);
    }
}

void table_read(condition_writer& w, const table_read_request_record& r)
{
    table_block_record(w, r.table);
    range_list(w, r.ranges);
    serial::write_byte(w, r.first_byte);
    serial::write_varint64(w, r.first_value);
    for (const auto& c : r.conditions) encode_condition(w, c);
    serial::write_byte(w, r.second_byte);
    encode_column_description(w, r.column);
    encode_pair_list(w, r.pairs);
    u64_list(w, r.values);
    encode_symbol_map(w, r.symbols);
}

void select(condition_writer& w, const select_request_record& r)
{
    table_block_record(w, r.table);
    range_list(w, r.ranges);
    serial::write_byte(w, r.first_byte);
    serial::write_varint64(w, r.first_value);
    for (const auto& c : r.conditions) encode_condition(w, c);
    serial::write_byte(w, r.tail_byte);
    encode_column_description(w, r.column);
    encode_pair_list(w, r.pairs);
    serial::write_count(w, r.outputs.size());
    for (const select_output& o : r.outputs) {
        encode_aggregation_selector(w, o.aggregation);
        serial::write_varint64(w, o.first);
        serial::write_varint64(w, o.second);
        encode_column_description(w, o.column);
    }
    encode_symbol_map(w, r.symbols);
    interval(w, r.interval);
    encode_pair_list(w, r.second_pairs);
    encode_relative_time_point(w, r.time_point_ns);
}

} // namespace bodies

encoded_request build_erase_where_request(const erase_where_request_record& r)
{
    return build(137, 5, erase_where_estimate(r), r, bodies::erase_where);
}

encoded_request build_erase_where_keys_request(const erase_where_keys_request_record& r)
{
    return build(142, 2, erase_where_keys_estimate(r), r, bodies::erase_where_keys);
}

encoded_request build_update_request(const update_request_record& r)
{
    return build(138, 6, update_estimate(r), r, bodies::update);
}

encoded_request build_table_read_request(const table_read_request_record& r)
{
    return build(151, 2, table_read_estimate(r), r, bodies::table_read);
}

encoded_request build_select_request(const select_request_record& r)
{
    return build(152, 3, select_estimate(r), r, bodies::select);
}

zdr_error_t add_update_requests(routing::grouping_record& record, const update_request_record& r)
{
    return add_requests(record, build_update_request, r);
}

zdr_error_t add_table_read_requests(routing::grouping_record& record, const table_read_request_record& r)
{
    return add_requests(record, build_table_read_request, r);
}

} // namespace zdr::client
