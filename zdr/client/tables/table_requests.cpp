#include "zdr/client/tables/table_request_bodies.hpp"

namespace zdr::client {

using serialization::fixed_gather_list;
using serialization::gather_list;

namespace {

constexpr std::uint64_t kind_table_operation = 1;
constexpr std::uint64_t kind_table_read = 2;

} // namespace

std::size_t aggregation_definition_scratch(const aggregation_definition& d) noexcept
{
    return 152 + 8 * d.values.size() + 31 * d.columns.size() + 42 * d.functions.size();
}

std::size_t create_table_scratch(const create_table_fields& f) noexcept
{
    std::size_t n = 54 + 21 * f.columns.size();
    if (f.aggregation) n += aggregation_definition_scratch(*f.aggregation);
    return n;
}

std::size_t aggregation_entry_scratch(const aggregation_entry_fields& f) noexcept
{
    // 3 head, 10 + 10 name counts, 1 flag byte, 1 boolean, 10 TTL.
    return 35 + aggregation_definition_scratch(*f.aggregation);
}

std::size_t insert_columns_scratch(const insert_columns_fields& f) noexcept { return 23 + 21 * f.columns.size(); }

std::size_t ranged_column_scratch(const ranged_column_fields& f) noexcept { return 55 + 40 * f.ranges.size(); }

std::size_t table_timestamps_scratch(const table_timestamps_fields& f) noexcept
{
    return 54 + 8 * f.column_words.size() + 40 * f.ranges.size();
}

std::size_t ranged_read_scratch(const ranged_read_fields& f) noexcept
{
    return 53 + 11 * f.entries.size() + 40 * f.ranges.size();
}

encoded_request encode_create_table_request(const create_table_fields& f)
{
    std::size_t spans = 9 + 5 * f.columns.size();
    if (f.aggregation) spans += 18 + 6 * f.aggregation->columns.size() + 8 * f.aggregation->functions.size();
    return encode_message<gather_list>(110, 2, create_table_scratch(f), spans, kind_table_operation,
                                       [&f](auto& w) { bodies::create_table(w, f); });
}

encoded_request encode_aggregation_entry_request(const aggregation_entry_fields& f)
{
    const std::size_t spans = 27 + 6 * f.aggregation->columns.size() + 8 * f.aggregation->functions.size();
    return encode_message<gather_list>(186, 1, aggregation_entry_scratch(f), spans, kind_table_operation,
                                       [&f](auto& w) { bodies::aggregation_entry(w, f); });
}

encoded_request encode_insert_columns_request(const insert_columns_fields& f)
{
    return encode_message<gather_list>(118, 0, insert_columns_scratch(f), 5 + 5 * f.columns.size(),
                                       kind_table_operation, [&f](auto& w) { bodies::insert_columns(w, f); });
}

encoded_request encode_alter_table_request(const alter_table_fields& f)
{
    return encode_message<fixed_gather_list<5>>(153, 0, alter_table_scratch, 5, kind_table_operation,
                                                [&f](auto& w) { bodies::alter_table(w, f); });
}

encoded_request encode_ranged_column_request(const ranged_column_fields& f)
{
    return encode_message<gather_list>(115, 1, ranged_column_scratch(f), 10 + 4 * f.ranges.size(), kind_table_read,
                                       [&f](auto& w) { bodies::ranged_column(w, f); });
}

encoded_request encode_table_timestamps_request(const table_timestamps_fields& f)
{
    return encode_message<gather_list>(133, 1, table_timestamps_scratch(f), 10 + 4 * f.ranges.size(), kind_table_read,
                                       [&f](auto& w) { bodies::table_timestamps(w, f); });
}

encoded_request encode_wipe_entry_request(const wipe_entry_fields& f)
{
    return encode_message<fixed_gather_list<6>>(141, 0, wipe_entry_scratch, 6, kind_table_operation,
                                                [&f](auto& w) { bodies::wipe_entry(w, f); });
}

encoded_request encode_table_shards_request(std::string_view table_name)
{
    return encode_message<fixed_gather_list<4>>(192, 0, table_name_scratch, 4, kind_table_read,
                                                [table_name](auto& w) { bodies::name(w, table_name); });
}

encoded_request encode_ranged_read_request(const ranged_read_fields& f)
{
    return encode_message<gather_list>(154, f.byte_after_code, ranged_read_scratch(f),
                                       8 + 2 * f.entries.size() + 4 * f.ranges.size(), kind_table_read,
                                       [&f](auto& w) { bodies::ranged_read(w, f); });
}

} // namespace zdr::client
