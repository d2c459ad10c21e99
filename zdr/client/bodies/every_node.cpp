/*
 * Builds five encoded requests from records that begin with a table block. Each builder gives
 * encode_message a request code, a scratch size and gather entry count worked out from the record,
 * and a lambda that runs the matching writer in bodies. Sizes and writers are separate code, so a
 * field added to a writer needs its share added to both numbers here.
 */
#include "zdr/client/bodies/every_node.hpp"

namespace zdr::client {

using serialization::gather_list;

namespace every_node_detail {

// The gather entries of the head and a table block.
[[nodiscard]] std::size_t table_block_spans(const table_block& t) noexcept { return table_block_estimate(t).entries; }

// Erasing and trimming send one body, the table block and its ranges, under
// their two codes.
[[nodiscard]] encoded_request ranges_request(std::uint16_t code, const ranges_request_record& r)
{
    // The range count takes one entry and each range four, one per varint: with two columns and
    // three ranges this asks for 25 + 1 + 12 = 38 entries.
    return encode_message<gather_list>(code, 2, ranges_request_scratch(r),
                                       table_block_spans(r.table) + 1 + 4 * r.ranges.size(), payload_kind_table_wide,
                                       [&r](auto& w) { bodies::table_ranges(w, r); });
}

} // namespace every_node_detail

std::size_t analyze_scratch(const analyze_request_record& r) noexcept
{
    // Each 10 is the longest LEB128 form of a 64-bit count. With no columns, two values and one
    // range the sum is 53 + 10 + 16 + 10 + 40 = 129 bytes.
    return table_block_scratch(r.table) + 10 + 8 * r.values.size() + 10 + 40 * r.ranges.size();
}

std::size_t drop_columns_scratch(const drop_columns_request_record& r) noexcept
{
    return table_block_scratch(r.table) + 10 + 8 * r.columns.size();
}

std::size_t ranges_request_scratch(const ranges_request_record& r) noexcept
{
    return table_block_scratch(r.table) + 10 + 40 * r.ranges.size();
}

std::size_t repair_scratch(const repair_request_record& r) noexcept
{
    return table_block_scratch(r.table) + 10 + 40 * r.ranges.size() + 2;
}

encoded_request build_analyze_request(const analyze_request_record& r)
{
    return encode_message<gather_list>(143, 2, analyze_scratch(r),
                                       every_node_detail::table_block_spans(r.table) + 2 + 4 * r.ranges.size(),
                                       payload_kind_table_wide, [&r](auto& w) { bodies::analyze(w, r); });
}

encoded_request build_drop_columns_request(const drop_columns_request_record& r)
{
    return encode_message<gather_list>(149, 2, drop_columns_scratch(r),
                                       every_node_detail::table_block_spans(r.table) + 2, payload_kind_table_wide,
                                       [&r](auto& w) { bodies::drop_columns(w, r); });
}

encoded_request build_erase_request(const ranges_request_record& r)
{
    return every_node_detail::ranges_request(139, r);
}

encoded_request build_trim_request(const ranges_request_record& r) { return every_node_detail::ranges_request(147, r); }

encoded_request build_repair_request(const repair_request_record& r)
{
    // The 2 stands for the range count and the trailing 16-bit value, one entry each.
    return encode_message<gather_list>(190, 1, repair_scratch(r),
                                       every_node_detail::table_block_spans(r.table) + 2 + 4 * r.ranges.size(),
                                       payload_kind_table_wide, [&r](auto& w) { bodies::repair(w, r); });
}

} // namespace zdr::client
