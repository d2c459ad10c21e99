#include "zdr/query/distributed/time_point_merge.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "zdr/client/node_trace.hpp"
#include "zdr/log/log.hpp"
#include "zdr/serialization/reader.hpp"

namespace zdr::client {

boost::system::error_code decode_time_points(std::span<const std::uint8_t> payload, std::vector<zdr::timespec>& out)
{
    serialization::input_span in{payload.data(), payload.size()};
    std::uint64_t count = 0;
    if (auto ec = serialization::read_varint64(in, count)) return ec;
    // Divided, so that no count can wrap the product.
    if (serialization::elements_exceed_input(count, 16, in.size)) return serialization::error::unexpected_eof;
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

boost::system::error_code merge_entry_time_points(time_point_accumulator& accumulator,
                                                  std::span<const chord::chord_carrier_reply> replies)
{
    for (const chord::chord_carrier_reply& reply : replies) {
        if (accumulator.trace != nullptr) trace_node_record(*accumulator.trace, reply.result);
        if (reply.result.error) return reply.result.error;

        std::vector<zdr::timespec> decoded;
        if (auto ec = decode_time_points(reply.result.content.bytes(), decoded)) {
            log::detail::log_message(log::level::error, "could not deserialize entry: {}", ec.message());
            return ec;
        }
        if (decoded.empty()) continue;
        if (!std::is_sorted(decoded.begin(), decoded.end())) std::sort(decoded.begin(), decoded.end());

        tbb::queuing_mutex::scoped_lock guard{accumulator.lock};
        auto& held = accumulator.time_points;
        if (held.empty()) {
            held = std::move(decoded);
            continue;
        }
        const auto middle = static_cast<std::ptrdiff_t>(held.size());
        held.insert(held.end(), std::make_move_iterator(decoded.begin()), std::make_move_iterator(decoded.end()));
        std::inplace_merge(held.begin(), held.begin() + middle, held.end());
    }
    return {};
}

} // namespace zdr::client
