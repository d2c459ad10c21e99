/*
 * Asks one node for its status and turns the binary answer into JSON text held by the handle.
 * get_node_status pings the endpoint, sends a three-byte message to the node the ping named,
 * decodes the carrier reply into a statistics_snapshot and renders that. Decoding (read_member)
 * and rendering (member_value) are overload sets that walk the same record_members lists,
 * recursing into nested records, so a member's place in its list fixes both its wire position and
 * its place in the JSON. The wire has no tags, so a member added, dropped or moved in a list
 * shifts everything read after it.
 */
#include "zdr/client/node_status.hpp"

#include <bit>
#include <memory>
#include <utility>

#include <boost/json.hpp>

#include "zdr/chord/carrier_context.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/node_trace.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/serialization/endpoint.hpp"
#include "zdr/time/text.hpp"
#include "zdr/time/timespec.hpp"
#include "zdr/util/error_categories.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace zdr::serialization {

namespace {

// 2008-01-01T00:00:00Z.
constexpr std::int64_t epoch_seconds = 1'199'145'600;
constexpr std::int64_t epoch_ticks = epoch_seconds * 10'000'000;

// The sign byte (true: before the epoch) and the signed distance n.
error_code read_distance(input_span& in, bool& before, std::int64_t& n)
{
    if (auto ec = read_presence_flag(in, before)) return ec;
    std::uint64_t raw = 0;
    if (auto ec = read_varint64(in, raw)) return ec;
    n = std::bit_cast<std::int64_t>(raw);
    return {};
}

} // namespace

error_code read_time_point(input_span& in, tick_time& out)
{
    bool before = false;
    std::int64_t n = 0;
    if (auto ec = read_distance(in, before, n)) return ec;
    // n counts nanoseconds, so n / 100 is ticks, cut toward the epoch on either side: 150 ns
    // before it gives epoch_ticks - 1. The quotient is at most about 9.2e16 in size, so neither
    // result can overflow.
    out.ticks = before ? epoch_ticks - n / 100 : epoch_ticks + n / 100;
    return {};
}

error_code read_time_point(input_span& in, second_time& out)
{
    bool before = false;
    std::int64_t n = 0;
    if (auto ec = read_distance(in, before, n)) return ec;
    // With n = 1,500,000,000 and before false this gives 1,199,145,601; the half second is
    // dropped.
    out.seconds = before ? epoch_seconds - n / 1'000'000'000 : epoch_seconds + n / 1'000'000'000;
    return {};
}

error_code read_string_set(input_span& in, string_set& out)
{
    std::uint64_t count = 0;
    if (auto ec = read_varint64(in, count)) return ec;
    if (count_exceeds_input(count, in.size)) return error::unexpected_eof;
    // Cleared only once the count has passed, so a bad count leaves the old contents; a string
    // that fails later leaves those inserted before it.
    out.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string s;
        if (auto ec = read_string(in, s)) return ec;
        // The set drops a repeated string, so out can end with fewer than count entries.
        out.insert(std::move(s));
    }
    return {};
}

} // namespace zdr::serialization

namespace zdr::statistics {

namespace {

using serialization::error_code;
using serialization::input_span;

// The member's C++ type picks the wire form. tick_time and second_time have to be separate types
// for this: both arrive as the same sign byte and distance but are kept in different units.
error_code read_member(input_span& in, std::uint64_t& v) { return serialization::read_varint64(in, v); }
error_code read_member(input_span& in, std::int64_t& v)
{
    std::uint64_t raw = 0;
    if (auto ec = serialization::read_varint64(in, raw)) return ec;
    // No zigzag decoding: the varint for 2^64 - 1 becomes -1.
    v = std::bit_cast<std::int64_t>(raw);
    return {};
}
error_code read_member(input_span& in, std::uint16_t& v) { return serialization::read_u16(in, v); }
error_code read_member(input_span& in, zdr::id& v) { return serialization::read_id256(in, v); }
error_code read_member(input_span& in, std::string& v) { return serialization::read_string(in, v); }
error_code read_member(input_span& in, string_set& v) { return serialization::read_string_set(in, v); }
error_code read_member(input_span& in, boost::asio::ip::tcp::endpoint& v)
{
    return serialization::read_endpoint(in, v);
}
error_code read_member(input_span& in, tick_time& v) { return serialization::read_time_point(in, v); }
error_code read_member(input_span& in, second_time& v) { return serialization::read_time_point(in, v); }

template <record R>
error_code read_member(input_span& in, R& r)
{
    error_code ec;
    // The comma fold runs left to right, in list order; once ec is set the remaining members are
    // skipped. A member that is itself a record comes back to this template, and its error stops
    // the outer walk the same way.
    std::apply([&](const auto&... m) { ((ec ? void() : void(ec = read_member(in, r.*(m.pointer)))), ...); },
               record_members(static_cast<const R*>(nullptr)));
    return ec;
}

} // namespace

error_code read_statistics_snapshot(input_span& in, statistics_snapshot& out) { return read_member(in, out); }

} // namespace zdr::statistics

namespace zdr::json {

namespace {

boost::json::value member_value(std::uint64_t v) { return boost::json::value(v); }
boost::json::value member_value(std::uint16_t v) { return boost::json::value(static_cast<std::uint64_t>(v)); }
boost::json::value member_value(std::int64_t v) { return boost::json::value(v); }
boost::json::value member_value(const std::string& v) { return boost::json::string(v); }
boost::json::value member_value(const zdr::id& v) { return boost::json::string(zdr::id_to_text(v)); }
boost::json::value member_value(const boost::asio::ip::tcp::endpoint& v)
{
    return boost::json::string(network::endpoint_to_string(v));
}
boost::json::value member_value(const string_set& v)
{
    boost::json::array a;
    a.reserve(v.size());
    for (const std::string& s : v) a.emplace_back(boost::json::string(s));
    return a;
}
boost::json::value member_value(const tick_time& v)
{
    zdr::timespec t;
    // Whole seconds only: 11,991,456,015,000,000 ticks give 1,199,145,601, shown as
    // 2008-01-01T00:00:01Z.
    t.tv_sec = v.ticks / 10'000'000;
    return boost::json::string(time::format_utc_seconds(t));
}
boost::json::value member_value(const second_time& v)
{
    zdr::timespec t;
    t.tv_sec = v.seconds;
    return boost::json::string(time::format_utc_seconds(t));
}

template <record R>
boost::json::value member_value(const R& r)
{
    boost::json::object o;
    // boost::json objects keep insertion order, so the keys come out in list order.
    std::apply([&](const auto&... m) { (o.emplace(m.name, member_value(r.*(m.pointer))), ...); },
               record_members(static_cast<const R*>(nullptr)));
    return o;
}

} // namespace

boost::json::value to_json(const statistics::statistics_snapshot& snapshot) { return member_value(snapshot); }

std::string status_to_text(const statistics::statistics_snapshot& snapshot)
{
    return boost::json::serialize(to_json(snapshot));
}

} // namespace zdr::json

namespace zdr::client {

inline constexpr std::uint16_t node_status_operation = 21;

zdr_error_t get_node_status(handle* h, const boost::asio::ip::tcp::endpoint& endpoint, const char** text,
                            std::size_t* length)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;
    chord::arc arc;
    if (const zdr_error_t pinged = h->ping(endpoint, arc); pinged != zdr_e_ok) return pinged;

    chord::request_context context;
    h->fetch_status(context);

    // The operation number low byte first, then a zero byte: {21, 0, 0}.
    const std::uint8_t message[3] = {static_cast<std::uint8_t>(node_status_operation & 0xFF),
                                     static_cast<std::uint8_t>(node_status_operation >> 8), 0};
    chord::chord_carrier_request request;
    request.id = arc.node.id;
    request.count = 1;
    request.payload_kind = 2;
    request.payload = zdr::slice{message, sizeof message};
    request.context_version = chord::request_context_version;
    chord::attach_request_context(request, std::move(context));

    // The status goes to the endpoint the node advertises in its arc.
    chord::chord_message reply;
    const request_result sent = h->send_client_request(arc.node, request, reply);
    if (sent.error) return zdr::to_api_error(sent.error, zdr_e_origin_system_local);
    const auto* carried = std::get_if<chord::chord_carrier_reply>(&reply);
    if (carried == nullptr) return chord::unexpected_reply_error(reply).second;
    if (carried->index != 0) return zdr_e_invalid_reply;

    const protocol::result& result = carried->result;
    // Recorded before the error check, so a node that answers with a failure can show in the trace
    // too.
    trace_node_record(h->trace(), result);
    if (result.error) return zdr::to_api_error(result.error, zdr_e_origin_system_remote);

    statistics::statistics_snapshot snapshot;
    serialization::input_span in{result.content.data(), result.content.size()};
    if (auto ec = statistics::read_statistics_snapshot(in, snapshot))
        return zdr::to_api_error(ec, zdr_e_origin_system_local);

    auto* document = new std::string(json::status_to_text(snapshot));
    // Nothing changes or moves the heap string after this, so the address stays valid until the
    // deleter frees it; both values are taken before ownership passes.
    const char* address = document->c_str();
    const std::size_t size = document->size();
    // From here the tracker owns the text (also when tracking fails: the
    // deleter then frees it on the way out).
    h->tracker().track(address, zdr::detail::invoke_deleter::owning(document), "JSON status");
    // Either output may be null; the text is tracked all the same.
    if (text != nullptr) *text = address;
    if (length != nullptr) *length = size;
    return zdr_e_ok;
}

} // namespace zdr::client
