/*
 * Converts chord messages to bytes and back: one index byte for the alternative, then its fields
 * in a fixed order. Reading checks the index, resets the target to that alternative and fills it,
 * stopping at the first error. Writing visits the active alternative and mirrors the readers field
 * by field. A third group of functions gives upper bounds for the space that writing needs, taken
 * before any byte is written. A change to one field's layout therefore has to be made in its
 * reader, its writer and its bound together.
 */
#include "zdr/chord/wire.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "zdr/log/log.hpp"
#include "zdr/serialization/endpoint.hpp"
#include "zdr/serialization/uuid.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::chord {

using serialization::byte_span;
using serialization::input_span;
using se = serialization::error;

namespace {

// ---------------------------------------------------------------- reading

error_code read_node_info(input_span& in, node_info& out)
{
    // The pattern of the readers here: an error code that tests true is returned at once, and the
    // fields after it stay unread.
    if (auto ec = serialization::read_id256(in, out.id)) return ec;
    return serialization::read_endpoint(in, out.endpoint);
}

error_code read_arc(input_span& in, arc& out)
{
    if (auto ec = read_node_info(in, out.predecessor)) return ec;
    if (auto ec = read_node_info(in, out.node)) return ec;
    return read_node_info(in, out.successor);
}

error_code read_slice(input_span& in, zdr::slice& out)
{
    byte_span bytes;
    if (auto ec = serialization::read_span(in, bytes)) return ec;
    out = zdr::slice{bytes};
    return {};
}

// Called only when the request's flags announce a context; otherwise these bytes belong to
// whatever follows the request.
error_code read_context(input_span& in, chord_carrier_request& out)
{
    if (auto ec = serialization::read_u16(in, out.context_version)) return ec;
    // The version is settled before the count is read, since the layout after it is known for
    // version 1 alone.
    if (out.context_version != request_context_version) return se::unsupported_type;
    std::uint16_t count = 0;
    if (auto ec = serialization::read_u16(in, count)) return ec;
    // 256 entries pass and 257 are refused, before a single string is read.
    if (count > max_request_context_entries) return se::unsupported_type;
    request_context entries;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::string key;
        std::string value;
        if (auto ec = serialization::read_short_string(in, key)) return ec;
        if (auto ec = serialization::read_short_string(in, value)) return ec;
        // With "a" = "1" followed by "a" = "2", the map keeps "1" and ends up with fewer entries
        // than the count announced.
        entries.try_emplace(std::move(key), std::move(value));
    }
    // Assigned only once all entries are read, so an error halfway leaves no partial context. A
    // count of zero gives the empty context while the flag stays set in the request.
    out.context = std::move(entries);
    return {};
}

error_code read_carrier_request(input_span& in, chord_carrier_request& out)
{
    if (auto ec = read_node_info(in, out.node)) return ec;
    if (auto ec = serialization::read_id256(in, out.id)) return ec;
    if (auto ec = serialization::read_varint64(in, out.index)) return ec;
    if (auto ec = serialization::read_uuid(in, out.uuid)) return ec;
    if (auto ec = serialization::read_u16(in, out.flags)) return ec;
    if (auto ec = serialization::read_byte(in, out.count)) return ec;
    if (auto ec = serialization::read_varint64(in, out.payload_kind)) return ec;
    if (auto ec = read_slice(in, out.payload)) return ec;
    // In a vector the next request starts right here when the flag is clear, so reading on would
    // consume its first bytes.
    if ((out.flags & flag_has_context) == 0) return {};
    return read_context(in, out);
}

error_code read_result(input_span& in, zdr::protocol::result& out)
{
    std::uint32_t value = 0;
    if (auto ec = serialization::read_varint32(in, value)) return ec;
    std::uint8_t category = 0;
    if (auto ec = serialization::read_byte(in, category)) return ec;
    // The error is rebuilt from a number and a category byte, so category_by_id has to undo what
    // category_id_of does in write_result. The number travels unsigned: -1 is sent as 4294967295
    // and the cast brings it back.
    out.error = error_code{static_cast<int>(value), zdr::util::category_by_id(category)};
    if (auto ec = read_slice(in, out.content)) return ec;
    std::uint64_t v = 0;
    if (auto ec = serialization::read_fixed_u64(in, v)) return ec;
    out.value = static_cast<std::int64_t>(v);
    if (auto ec = serialization::read_uuid(in, out.uuid)) return ec;
    if (auto ec = serialization::read_short_string(in, out.node_text)) return ec;
    std::uint64_t count = 0;
    if (auto ec = serialization::read_varint64(in, count)) return ec;
    // The count comes from the input and is tested before the resize, so a short message
    // announcing a huge count fails here and not in a large allocation.
    if (serialization::count_exceeds_input(count, in.size)) return se::unexpected_eof;
    out.profile.resize(static_cast<std::size_t>(count));
    for (auto& [code, number] : out.profile) {
        if (auto ec = serialization::read_byte(in, code)) return ec;
        if (auto ec = serialization::read_varint64(in, number)) return ec;
    }
    return {};
}

error_code read_carrier_reply(input_span& in, chord_carrier_reply& out)
{
    if (auto ec = read_node_info(in, out.node)) return ec;
    if (auto ec = serialization::read_uuid(in, out.uuid)) return ec;
    if (auto ec = serialization::read_varint64(in, out.index)) return ec;
    return read_result(in, out.result);
}

// Shared by requests and replies. The resize default-constructs the elements, so fields a reader
// skips, such as an absent context, have their defaults. After an error the vector keeps its full
// length with the later elements unread, so the caller must discard it.
template <typename T, typename Reader>
error_code read_vector(input_span& in, std::vector<T>& out, Reader read_element)
{
    std::uint64_t count = 0;
    if (auto ec = serialization::read_varint64(in, count)) return ec;
    if (serialization::count_exceeds_input(count, in.size)) return se::unexpected_eof;
    out.resize(static_cast<std::size_t>(count));
    for (T& element : out)
        if (auto ec = read_element(in, element)) return ec;
    return {};
}

// Reads into the alternative `target` already holds, so reset_to has to run first.
error_code read_fields(input_span& in, chord_message& target)
{
    return std::visit(
        [&in](auto& value) -> error_code {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, chord_request_ping> || std::is_same_v<T, chord_request_timestamp> ||
                          std::is_same_v<T, chord_request_config> || std::is_same_v<T, config_directory_placeholder>) {
                return {};
            } else if constexpr (std::is_same_v<T, chord_request_predecessor_changed>) {
                return read_node_info(in, value.node);
            } else if constexpr (std::is_same_v<T, chord_request_get_successor_of> ||
                                 std::is_same_v<T, chord_request_closest_preceding_finger>) {
                return serialization::read_id256(in, value.id);
            } else if constexpr (std::is_same_v<T, chord_request_new_range>) {
                if (auto ec = read_arc(in, value.range)) return ec;
                return serialization::read_uuid(in, value.uuid);
            } else if constexpr (std::is_same_v<T, chord_request_node_stop>) {
                return serialization::read_string(in, value.reason);
            } else if constexpr (std::is_same_v<T, chord_carrier_request>) {
                return read_carrier_request(in, value);
            } else if constexpr (std::is_same_v<T, carrier_requests>) {
                return read_vector(in, value, read_carrier_request);
            } else if constexpr (std::is_same_v<T, chord_carrier_reply>) {
                return read_carrier_reply(in, value);
            } else if constexpr (std::is_same_v<T, carrier_replies>) {
                return read_vector(in, value, read_carrier_reply);
            } else if constexpr (std::is_same_v<T, zdr::uuid>) {
                return serialization::read_uuid(in, value);
            } else if constexpr (std::is_same_v<T, arc>) {
                return read_arc(in, value);
            } else if constexpr (std::is_same_v<T, node_info>) {
                return read_node_info(in, value);
            } else {
                // Breaks the build when an alternative is added to chord_message without a branch
                // of its own above.
                static_assert(std::is_same_v<T, zdr::protocol::result>);
                return read_result(in, value);
            }
        },
        target);
}

// Makes `target` hold a default value of alternative I: reset in place when
// it already holds that alternative, else the old value is destroyed first.
template <std::size_t I>
void reset_to(chord_message& target)
{
    // Both branches leave default fields. Without that, a target used for several messages could
    // keep an old context when the new request has none.
    if (target.index() == I)
        std::get<I>(target) = std::variant_alternative_t<I, chord_message>{};
    else
        target.emplace<I>();
}

template <std::size_t... I>
constexpr auto make_resetters(std::index_sequence<I...>) noexcept
{
    return std::array<void (*)(chord_message&), sizeof...(I)>{&reset_to<I>...};
}

// An index byte of 12, for example, calls reset_to<12>, which makes the target a uuid. The caller
// must check the index against the table's size.
constexpr auto resetters = make_resetters(std::make_index_sequence<alternative_count>{});

// ---------------------------------------------------------------- writing

using protocol::frame_writer;

void write_node_info(frame_writer& w, const node_info& n)
{
    serialization::write_id256(w, n.id);
    serialization::write_endpoint(w, n.endpoint);
}

void write_arc(frame_writer& w, const arc& a)
{
    write_node_info(w, a.predecessor);
    write_node_info(w, a.node);
    write_node_info(w, a.successor);
}

// A text of 70000 bytes goes out as length 65535 and its first 65535 bytes. Length and bytes are
// cut alike, so the reader stays in step with the next field.
void write_short_string(frame_writer& w, std::string_view s)
{
    const std::size_t n = std::min<std::size_t>(s.size(), 0xFFFF);
    serialization::write_u16(w, static_cast<std::uint16_t>(n));
    if (n != 0) w.put(s.data(), n);
}

void write_carrier_request(frame_writer& w, const chord_carrier_request& r)
{
    write_node_info(w, r.node);
    serialization::write_id256(w, r.id);
    serialization::write_varint64(w, r.index);
    serialization::write_uuid(w, r.uuid);
    serialization::write_u16(w, r.flags);
    serialization::write_byte(w, r.count);
    serialization::write_varint64(w, r.payload_kind);
    // Pieces of 3 and 5 bytes are written as length 8 followed by the 8 bytes, so the receiver
    // reads one ordinary payload and cannot tell the two forms apart.
    if (r.payload_pieces.empty()) {
        serialization::write_blob(w, r.payload.bytes());
    } else {
        // The same bytes as one blob: its length, then every piece where it lies.
        serialization::write_varint64(w, r.payload_size());
        for (const auto& piece : r.payload_pieces) w.put_ref(piece);
    }
    // The same test as in read_carrier_request; the flag, not the context object, decides what is
    // written.
    if ((r.flags & flag_has_context) == 0) return;
    serialization::write_u16(w, r.context_version);
    // The count and entries, encoded once for every request sharing them.
    const std::span<const std::uint8_t> entries = r.context.wire();
    // An empty context has no encoded form, yet the reader expects a count after the version, so a
    // zero count is written for it.
    if (entries.empty())
        serialization::write_u16(w, 0);
    else
        w.put(entries.data(), entries.size());
}

// Field order and number formats must match read_result: the value has a fixed eight bytes, while
// the profile count and numbers are varints.
void write_result(frame_writer& w, const zdr::protocol::result& r)
{
    serialization::write_varint32(w, static_cast<std::uint32_t>(r.error.value()));
    serialization::write_byte(w, zdr::util::category_id_of(r.error.category()));
    serialization::write_blob(w, r.content.bytes());
    serialization::write_fixed_u64(w, static_cast<std::uint64_t>(r.value));
    serialization::write_uuid(w, r.uuid);
    write_short_string(w, r.node_text);
    serialization::write_varint64(w, r.profile.size());
    for (const auto& [code, number] : r.profile) {
        serialization::write_byte(w, code);
        serialization::write_varint64(w, number);
    }
}

void write_carrier_reply(frame_writer& w, const chord_carrier_reply& r)
{
    write_node_info(w, r.node);
    serialization::write_uuid(w, r.uuid);
    serialization::write_varint64(w, r.index);
    write_result(w, r.result);
}

// ---------------------------------------------------------------- sizes

constexpr std::size_t node_info_bound = 32 + 1 + 16 + 2;
// Comes to 57 bytes.
constexpr std::size_t uuid_bound = 10 + 10 + 32 + 5;
// A varint carries 7 bits per byte, so 64 bits need at most 10 bytes.
constexpr std::size_t varint_bound = 10;

// Uses the writer's own limit: 70000 characters count as 2 + 65535 = 65537 bytes.
constexpr std::size_t short_string_bound(std::size_t n) noexcept { return 2 + std::min<std::size_t>(n, 0xFFFF); }

// Without a context the scratch bytes come to 51 + 32 + 10 + 57 + 2 + 1 + 10 + 10 = 173, in the
// order the fields are written; the last 10 are for the payload's length. The payload itself is
// counted as spans, not scratch: a request with three pieces counts 2 + 3 = 5.
protocol::message_estimate carrier_request_bound(const chord_carrier_request& r) noexcept
{
    protocol::message_estimate e;
    e.scratch_bytes = node_info_bound + 32 + varint_bound + uuid_bound + 2 + 1 + varint_bound + varint_bound;
    e.spans = 2 + r.payload_pieces.size();
    if ((r.flags & flag_has_context) != 0) {
        // Two bytes for the version and two for the entry count. The entries are measured from the
        // map, because wire() may allocate and this function is noexcept.
        e.scratch_bytes += 4;
        for (const auto& [key, value] : r.context)
            e.scratch_bytes += short_string_bound(key.size()) + short_string_bound(value.size());
        e.spans += 1;
    }
    return e;
}

// An empty result counts 5 + 1 + 10 + 8 + 57 + 2 + 10 = 93 bytes, where 5 is the longest varint of
// 32 bits. The content adds only its length here, and each profile entry adds 11.
protocol::message_estimate result_bound(const zdr::protocol::result& r) noexcept
{
    protocol::message_estimate e;
    e.scratch_bytes = 5 + 1 + varint_bound + 8 + uuid_bound + short_string_bound(r.node_text.size()) + varint_bound +
                      r.profile.size() * (1 + varint_bound);
    e.spans = 2;
    return e;
}

// Node, uuid and index add 51 + 57 + 10 = 118 bytes to the result's bound; they share its spans.
protocol::message_estimate carrier_reply_bound(const chord_carrier_reply& r) noexcept
{
    protocol::message_estimate e = result_bound(r.result);
    e.scratch_bytes += node_info_bound + uuid_bound + varint_bound;
    return e;
}

void add(protocol::message_estimate& total, const protocol::message_estimate& part) noexcept
{
    total.scratch_bytes += part.scratch_bytes;
    total.spans += part.spans;
}

// Has the plain function signature a ring_message stores. The pointer must be to a chord_message,
// as as_ring_message provides.
void write_ring_message(const void* message, frame_writer& w)
{
    write_chord_message(w, *static_cast<const chord_message*>(message));
}

} // namespace

error_code read_chord_message(input_span& in, chord_message& target)
{
    std::uint8_t index = 0;
    if (auto ec = serialization::read_byte(in, index)) return ec;
    // Guards the table lookup below: 16 is the last valid index, and for 17 or more the target
    // keeps its old value.
    if (index >= alternative_count) {
        log::detail::log_message(log::level::error, "cannot deserialize variant: index {} is undefined",
                                 static_cast<unsigned>(index));
        return se::inconsistent_result;
    }
    // From here on the old message is gone, so after an error the target holds the new
    // alternative, possibly half filled.
    resetters[index](target);
    return read_fields(in, target);
}

void write_chord_message(frame_writer& w, const chord_message& message)
{
    // A valueless message is a programming error: std::visit throws
    // std::bad_variant_access before anything is written.
    std::visit(
        [&w, index = message.index()](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // The index is captured outside the visitor because the visited value no longer tells
            // its position. An alternative without a branch below is written as this byte alone,
            // which suits the requests without fields; a new one with fields needs its own branch.
            serialization::write_byte(w, static_cast<std::uint8_t>(index));
            if constexpr (std::is_same_v<T, chord_request_predecessor_changed>) {
                write_node_info(w, value.node);
            } else if constexpr (std::is_same_v<T, chord_request_get_successor_of> ||
                                 std::is_same_v<T, chord_request_closest_preceding_finger>) {
                serialization::write_id256(w, value.id);
            } else if constexpr (std::is_same_v<T, chord_request_new_range>) {
                write_arc(w, value.range);
                serialization::write_uuid(w, value.uuid);
            } else if constexpr (std::is_same_v<T, chord_request_node_stop>) {
                serialization::write_string(w, value.reason);
            } else if constexpr (std::is_same_v<T, chord_carrier_request>) {
                write_carrier_request(w, value);
            } else if constexpr (std::is_same_v<T, carrier_requests>) {
                serialization::write_count(w, value.size());
                for (const auto& r : value) write_carrier_request(w, r);
            } else if constexpr (std::is_same_v<T, chord_carrier_reply>) {
                write_carrier_reply(w, value);
            } else if constexpr (std::is_same_v<T, carrier_replies>) {
                serialization::write_count(w, value.size());
                for (const auto& r : value) write_carrier_reply(w, r);
            } else if constexpr (std::is_same_v<T, zdr::uuid>) {
                serialization::write_uuid(w, value);
            } else if constexpr (std::is_same_v<T, arc>) {
                write_arc(w, value);
            } else if constexpr (std::is_same_v<T, node_info>) {
                write_node_info(w, value);
            } else if constexpr (std::is_same_v<T, zdr::protocol::result>) {
                write_result(w, value);
            }
        },
        message);
}

// Starts from the index byte and one span. The result must never be below what write_chord_message
// produces, because encode_chord_message sizes its scratch space by it. The message must hold a
// value, as an exception from std::visit cannot leave this noexcept function.
protocol::message_estimate encoded_size_bound(const chord_message& message) noexcept
{
    protocol::message_estimate e{1, 1};
    std::visit(
        [&e](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, chord_request_predecessor_changed> || std::is_same_v<T, node_info>) {
                e.scratch_bytes += node_info_bound;
            } else if constexpr (std::is_same_v<T, chord_request_get_successor_of> ||
                                 std::is_same_v<T, chord_request_closest_preceding_finger>) {
                e.scratch_bytes += 32;
            } else if constexpr (std::is_same_v<T, chord_request_new_range>) {
                e.scratch_bytes += 3 * node_info_bound + uuid_bound;
            } else if constexpr (std::is_same_v<T, chord_request_node_stop>) {
                // Only the length counts as scratch; the reason's text is allowed for by the extra
                // span.
                e.scratch_bytes += varint_bound;
                e.spans += 1;
            } else if constexpr (std::is_same_v<T, chord_carrier_request>) {
                add(e, carrier_request_bound(value));
            } else if constexpr (std::is_same_v<T, carrier_requests>) {
                e.scratch_bytes += varint_bound;
                for (const auto& r : value) add(e, carrier_request_bound(r));
            } else if constexpr (std::is_same_v<T, chord_carrier_reply>) {
                add(e, carrier_reply_bound(value));
            } else if constexpr (std::is_same_v<T, carrier_replies>) {
                e.scratch_bytes += varint_bound;
                for (const auto& r : value) add(e, carrier_reply_bound(r));
            } else if constexpr (std::is_same_v<T, zdr::uuid>) {
                e.scratch_bytes += uuid_bound;
            } else if constexpr (std::is_same_v<T, arc>) {
                e.scratch_bytes += 3 * node_info_bound;
            } else if constexpr (std::is_same_v<T, zdr::protocol::result>) {
                add(e, result_bound(value));
            }
        },
        message);
    return e;
}

// Keeps a pointer, not a copy: the message must stay alive and unchanged until it is written,
// since the estimate is taken now and the bytes are made later.
protocol::ring_message as_ring_message(const chord_message& message) noexcept
{
    return protocol::ring_message{encoded_size_bound(message), &message, &write_ring_message};
}

// Writes into scratch space and a list of spans first, then joins the spans into one buffer. The
// scratch size is an upper bound, while the returned buffer has the exact gathered size. Scratch
// and message both have to live until copy_spans is done, as the spans may point into either.
buffer encode_chord_message(const chord_message& message)
{
    const protocol::message_estimate e = encoded_size_bound(message);
    buffer scratch(e.scratch_bytes);
    serialization::scratch_space space{scratch};
    protocol::frame_list list;
    list.reserve(e.spans);
    protocol::frame_writer w{list, space};
    write_chord_message(w, message);
    buffer out(serialization::gathered_size(list));
    serialization::copy_spans(list, out.data());
    return out;
}

} // namespace zdr::chord
