/*
 * Sizes and encodes the messages that create, change and wipe tables. Each encoder passes
 * encode_message a bound on scratch bytes, a bound on gather entries and a callback that writes
 * the body through the header's templates. Both bounds mirror the fields those templates write, so
 * a field added to a body has to be added to them too.
 */
#include "zdr/client/bodies/table_definitions.hpp"

namespace zdr::client {

using serialization::fixed_gather_list;
using serialization::gather_list;

std::size_t aggregation_definition_scratch(const aggregation_definition& d) noexcept
{
    // 152 is 50 for five varints and counts plus 102 for the two durations. A function costs a
    // whole column, 31, plus a byte and a varint: 42.
    return 152 + 8 * d.values.size() + 31 * d.columns.size() + 42 * d.functions.size();
}

std::size_t create_table_scratch(const create_table_fields& f) noexcept
{
    // Text length does not count, only its 10-byte count: two columns without a definition give 54
    // + 42 = 96.
    std::size_t n = 54 + 21 * f.columns.size();
    if (f.aggregation) n += aggregation_definition_scratch(*f.aggregation);
    return n;
}

// The definition is required here, while for a created table it is optional: f.aggregation must
// not be null.
std::size_t aggregation_entry_scratch(const aggregation_entry_fields& f) noexcept
{
    // 3 head, 10 + 10 name counts, 1 flag byte, 1 boolean, 10 TTL.
    return 35 + aggregation_definition_scratch(*f.aggregation);
}

std::size_t insert_columns_scratch(const insert_columns_fields& f) noexcept { return 23 + 21 * f.columns.size(); }

encoded_request encode_create_table_request(const create_table_fields& f)
{
    // A string takes two entries, count and bytes, and a plain field one, so a column takes 2 + 1
    // + 2 = 5.
    std::size_t spans = 9 + 5 * f.columns.size();
    if (f.aggregation) spans += 18 + 6 * f.aggregation->columns.size() + 8 * f.aggregation->functions.size();
    return encode_message<gather_list>(110, 2, create_table_scratch(f), spans, payload_kind_table,
                                       [&f](auto& w) { bodies::create_table(w, f); });
}

encoded_request encode_aggregation_entry_request(const aggregation_entry_fields& f)
{
    const std::size_t spans = 27 + 6 * f.aggregation->columns.size() + 8 * f.aggregation->functions.size();
    return encode_message<gather_list>(186, 1, aggregation_entry_scratch(f), spans, payload_kind_table,
                                       [&f](auto& w) { bodies::aggregation_entry(w, f); });
}

encoded_request encode_insert_columns_request(const insert_columns_fields& f)
{
    return encode_message<gather_list>(118, 0, insert_columns_scratch(f), 5 + 5 * f.columns.size(), payload_kind_table,
                                       [&f](auto& w) { bodies::insert_columns(w, f); });
}

encoded_request encode_remove_columns_request(const remove_columns_fields& f)
{
    return encode_message<gather_list>(148, 0, 23 + 10 * f.columns.size(), 5 + 2 * f.columns.size(), payload_kind_table,
                                       [&f](auto& w) { bodies::remove_columns(w, f); });
}

encoded_request encode_rename_columns_request(const rename_columns_fields& f)
{
    return encode_message<gather_list>(140, 0, 23 + 20 * f.pairs.size(), 5 + 4 * f.pairs.size(), payload_kind_table,
                                       [&f](auto& w) { bodies::rename_columns(w, f); });
}

encoded_request encode_alter_table_request(const alter_table_fields& f)
{
    // Nothing in this body repeats, so the entry bound is a constant and can size the list at
    // compile time.
    return encode_message<fixed_gather_list<5>>(153, 0, alter_table_scratch, 5, payload_kind_table,
                                                [&f](auto& w) { bodies::alter_table(w, f); });
}

encoded_request encode_wipe_entry_request(const wipe_entry_fields& f)
{
    return encode_message<fixed_gather_list<6>>(141, 0, wipe_entry_scratch, 6, payload_kind_table,
                                                [&f](auto& w) { bodies::wipe_entry(w, f); });
}

} // namespace zdr::client
