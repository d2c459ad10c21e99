/*
 * Cuts a time range into pieces that each stay within one shard, groups consecutive pieces of a
 * shard into one request, and encodes that request for the nodes. Ranges are half-open. The
 * arithmetic is 128-bit, so seconds scaled to nanoseconds do not overflow.
 */
#include "zdr/query/distributed/bulk_reader.hpp"
#include "zdr/query/distributed/bulk_reader_parts.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "zdr/client/tables/every_node_requests.hpp"
#include "zdr/query/distributed/table_rules.hpp"

namespace zdr::query {

namespace {

using bulk_reader_detail::bulk_before;
using bulk_reader_detail::bulk_ns;

// Integer division truncates towards zero, which would put a negative time one shard late. With a
// = -1 and b = 1000, q is 0 with a remainder, and the differing signs lower it to -1.
[[nodiscard]] std::int64_t bulk_floor_div(bulk_ns a, bulk_ns b) noexcept
{
    bulk_ns q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<std::int64_t>(q);
}

[[nodiscard]] bulk_ns bulk_to_ms(const zdr::timespec& t) noexcept
{
    return static_cast<bulk_ns>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

} // namespace

// ---------------------------------------------------------------------------
// Cutting and grouping.

std::vector<client::time_range> cut_at_shards(const client::time_range& range, std::uint64_t shard_size_ms,
                                              std::span<const std::int64_t> shard_starts)
{
    std::vector<client::time_range> out;
    const zdr::timespec& b = range.first;
    const zdr::timespec& e = range.second;
    if (!bulk_before(b, e)) return out;
    if (query::unsharded(shard_size_ms)) {
        out.push_back(range);
        return out;
    }
    const bulk_ns bn = wide_nanoseconds(b);
    const bulk_ns en = wide_nanoseconds(e);
    const bulk_ns sn = static_cast<bulk_ns>(shard_size_ms) * 1'000'000;
    if (!shard_starts.empty()) {
        const bulk_ns bm = bulk_to_ms(b);
        auto it = std::lower_bound(shard_starts.begin(), shard_starts.end(), bm,
                                   [](std::int64_t s, bulk_ns v) { return static_cast<bulk_ns>(s) < v; });
        // The starts must ascend. The search gives the first start at or after b, but the shard
        // before it may still be running: with starts 0, 1000, 2000 and size 1000, b at 1500 finds
        // 2000 and steps back to 1000.
        if (it != shard_starts.begin() && bm < static_cast<bulk_ns>(*(it - 1)) + static_cast<bulk_ns>(shard_size_ms))
            --it;
        for (; it != shard_starts.end(); ++it) {
            const bulk_ns start = static_cast<bulk_ns>(*it) * 1'000'000;
            if (start >= en) break;
            const bulk_ns lo = std::max(bn, start);
            // Time that no listed shard covers yields no piece, so the result may be empty.
            const bulk_ns hi = std::min(en, start + sn);
            if (lo < hi) out.emplace_back(from_wide_nanoseconds(lo), from_wide_nanoseconds(hi));
        }
        return out;
    }
    // No shard list: every multiple of the shard size, floored as the push
    // floors a time into its shard.
    const bulk_ns first = static_cast<bulk_ns>(bulk_floor_div(bn, sn)) * sn;
    const bulk_ns last = static_cast<bulk_ns>(bulk_floor_div(en, sn)) * sn;
    if (first == last) {
        out.push_back(range);
        return out;
    }
    for (bulk_ns t = first; t < en; t += sn) {
        const bulk_ns lo = std::max(bn, t);
        const bulk_ns hi = std::min(en, t + sn);
        if (lo < hi) out.emplace_back(from_wide_nanoseconds(lo), from_wide_nanoseconds(hi));
    }
    return out;
}

std::size_t take_request_ranges(std::span<const client::time_range> sub_ranges, std::size_t next,
                                std::uint64_t shard_size_ms)
{
    if (next >= sub_ranges.size()) return next;
    // The first sub-range is taken untested, so each request makes progress.
    std::size_t end = next + 1;
    if (query::unsharded(shard_size_ms)) return end;
    const bulk_ns s = static_cast<bulk_ns>(shard_size_ms);
    // Later sub-ranges join while they end before the shard does. With size 1000 and a first one
    // at 100, an end at 900 joins but an end at 1000 does not. Only ends are tested, so the
    // sub-ranges must be in time order.
    const bulk_ns start = static_cast<bulk_ns>(bulk_floor_div(bulk_to_ms(sub_ranges[next].first), s)) * s;
    while (end < sub_ranges.size() && bulk_to_ms(sub_ranges[end].second) - start < s) ++end;
    return end;
}

namespace bulk_reader_detail {

client::client_request encode_bulk_request(const bulk_ranges_read& r, const std::string& name,
                                           std::uint64_t shard_size_ms)
{
    client::ranged_read_fields fields;
    fields.byte_after_code = 1;
    // The view takes in the string's terminating zero, and points into name, which must live until
    // the encoding below.
    fields.table_name = std::string_view{name.c_str(), name.size() + 1};
    fields.value = shard_size_ms;
    fields.entries = r.columns;
    fields.ranges = r.ranges;
    fields.final_value = 0;
    return client::encode_ranged_read_request(fields);
}

} // namespace bulk_reader_detail

zdr_error_t add_bulk_read_requests(client::routing::grouping_record& record, const bulk_ranges_read& request,
                                   std::uint64_t shard_size_ms)
{
    // The terminator comes off here because the encoder counts one in itself.
    const std::string name{client::without_terminator(request.table)};
    return add_to_every_node(record, bulk_reader_detail::encode_bulk_request(request, name, shard_size_ms));
}

} // namespace zdr::query
