/*
 * Sizes and encodes the table-wide read requests. Most encoders pair a scratch bound with a gather
 * entry bound and let a body template from the header write the fields. The records hold only
 * views, so the caller's names, ranges and items must stay alive until the encoder returns.
 */
#include "zdr/client/bodies/table_reads.hpp"

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::client {

using serialization::gather_list;

std::size_t ranged_column_scratch(const ranged_column_fields& f) noexcept { return 55 + 40 * f.ranges.size(); }

std::size_t table_timestamps_scratch(const table_timestamps_fields& f) noexcept
{
    // A column word is a raw 8-byte value, while a range is four varints of up to 10 bytes: two
    // words and one range give 54 + 16 + 40 = 110.
    return 54 + 8 * f.column_words.size() + 40 * f.ranges.size();
}

std::size_t ranged_read_scratch(const ranged_read_fields& f) noexcept
{
    return 53 + 11 * f.entries.size() + 40 * f.ranges.size();
}

std::size_t column_aggregates_scratch(const column_aggregates_fields& f) noexcept { return 43 + 41 * f.items.size(); }

std::uint16_t column_aggregates_code(std::int8_t column_type) noexcept
{
    // Types without a case of their own, unknown values included, fall to 113.
    switch (static_cast<kernel::column_type>(column_type)) {
    case kernel::column_type::double_: return 114;
    case kernel::column_type::int64:
    case kernel::column_type::symbol: return 121;
    case kernel::column_type::timestamp: return 123;
    default: return 113;
    }
}

encoded_request encode_ranged_column_request(const ranged_column_fields& f)
{
    return encode_message<gather_list>(115, 1, ranged_column_scratch(f), 10 + 4 * f.ranges.size(),
                                       payload_kind_table_wide, [&f](auto& w) { bodies::ranged_column(w, f); });
}

encoded_request encode_table_timestamps_request(const table_timestamps_fields& f)
{
    // The column words add nothing to the entry bound, only to the scratch; each range adds four
    // entries, one per varint.
    return encode_message<gather_list>(133, 1, table_timestamps_scratch(f), 10 + 4 * f.ranges.size(),
                                       payload_kind_table_wide, [&f](auto& w) { bodies::table_timestamps(w, f); });
}

encoded_request encode_table_shards_request(std::string_view table_name)
{
    return encode_request_message(coded_name_body{request_range_estimate, table_name});
}

encoded_request encode_ranged_read_request(const ranged_read_fields& f)
{
    // The byte after the code comes from the caller here, where the other reads fix it. An entry
    // adds two gather entries, its type byte and its varint.
    return encode_message<gather_list>(154, f.byte_after_code, ranged_read_scratch(f),
                                       8 + 2 * f.entries.size() + 4 * f.ranges.size(), payload_kind_table_wide,
                                       [&f](auto& w) { bodies::ranged_read(w, f); });
}

encoded_request encode_column_aggregates_request(const column_aggregates_fields& f)
{
    return encode_message<gather_list>(column_aggregates_code(f.column_type), 0, column_aggregates_scratch(f), 8,
                                       payload_kind_table_wide, [&f](auto& w) { bodies::column_aggregates(w, f); });
}

} // namespace zdr::client
