/*
 * Turns one entry's payload into time points and folds them into a shared accumulator. The reply
 * loop drives two steps: read decodes a list and puts it in order, then merge joins it to the list
 * already held. Both lists must be ascending when they meet, because the join never sorts again.
 */
#include "zdr/query/distributed/time_point_merge.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "zdr/client/node_trace.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/serialization/reader.hpp"

namespace zdr::query {

boost::system::error_code decode_time_points(std::span<const std::uint8_t> payload, std::vector<zdr::timespec>& out)
{
    serialization::input_span in{payload.data(), payload.size()};
    std::uint64_t count = 0;
    if (auto ec = serialization::read_varint64(in, count)) return ec;
    // Divided, so that no count can wrap the product.
    if (serialization::elements_exceed_input(count, 16, in.size)) return serialization::error::unexpected_eof;
    // The check above guarantees 16 bytes per item, so a count of 3 needs 48 bytes. The fixed
    // reads below therefore cannot run short, and their results are dropped.
    out.resize(static_cast<std::size_t>(count));
    for (zdr::timespec& t : out) {
        std::uint64_t seconds = 0;
        std::uint64_t nanoseconds = 0;
        (void)serialization::read_fixed_u64(in, seconds);
        (void)serialization::read_fixed_u64(in, nanoseconds);
        t.tv_sec = std::bit_cast<std::int64_t>(seconds);
        t.tv_nsec = std::bit_cast<std::int64_t>(nanoseconds);
    }
    return {};
}

namespace time_point_merge_detail {

struct time_point_steps {
    using state_type = time_point_accumulator;
    using decoded = std::vector<zdr::timespec>;

    static boost::system::error_code read(state_type&, serialization::input_span& in, decoded& points)
    {
        if (auto ec = decode_time_points({in.data, in.size}, points)) return ec;
        // Testing first spares the sort for a list that arrives in order.
        if (!std::is_sorted(points.begin(), points.end())) std::sort(points.begin(), points.end());
        return {};
    }
    static void merge(state_type& accumulator, decoded& points)
    {
        if (points.empty()) return;
        auto& held = accumulator.time_points;
        if (held.empty()) {
            held = std::move(points);
            return;
        }
        // Kept as an index because the insert may reallocate and invalidate iterators. With 3
        // points held and 2 new ones, middle is 3 and the ranges [0,3) and [3,5) are merged.
        const auto middle = static_cast<std::ptrdiff_t>(held.size());
        held.insert(held.end(), std::make_move_iterator(points.begin()), std::make_move_iterator(points.end()));
        std::inplace_merge(held.begin(), held.begin() + middle, held.end());
    }
};

} // namespace time_point_merge_detail

boost::system::error_code merge_entry_time_points(time_point_accumulator& accumulator,
                                                  std::span<const chord::chord_carrier_reply> replies)
{
    return client::consume_node_replies<time_point_merge_detail::time_point_steps>(accumulator, replies);
}

} // namespace zdr::query
