/*
 * Turns the entries of a batch into request payloads and the nodes' replies back into the entries'
 * words and result codes. On the way out, batch_entry_named_id gives the name a request works on,
 * and prepare_batch_entry checks it and has encode_batch_entry build the body for the entry's
 * kind. On the way back, decode_carrier_replies finds the entry of each reply by its index, and
 * decoding_of picks how decode_into reads it. The words p[] of an entry serve as both input and
 * output, so their layout for a kind has to agree between the encoding and the decoding side.
 * Encoded buffers are shared with the caller's list, since the payload descriptors are built from
 * bare addresses.
 */
#include "zdr/client/requests/batch_entries.hpp"

#include <cstring>
#include <optional>
#include <string>

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/requests/entry_list.hpp"
#include "zdr/client/requests/result_handlers.hpp"
#include "zdr/client/requests/tag_links.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/log/log.hpp"
#include "zdr/serialization/containers.hpp"
#include "zdr/serialization/reply_readers.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

// The longest tag name accepted, and the length at which most names are cut, in bytes without the
// terminating zero.
constexpr std::size_t max_name = 1024;

error_code invalid_argument() noexcept { return make_error_code(boost::system::errc::invalid_argument); }

// Reads at most `limit` bytes, so a text with no zero byte in that range is cut there instead of
// being read further. Null gives an empty view. The view borrows the caller's characters.
std::string_view cut(const char* s, std::size_t limit) noexcept
{
    if (s == nullptr) return {};
    return {s, ::strnlen(s, limit)};
}

// `pointer` and `size` are positions in the entry's words, not values. Nothing is checked here:
// where bytes are required, required_pair has to be asked first.
serialization::byte_span word_bytes(const batch_entry& e, int pointer, int size) noexcept
{
    return {static_cast<const std::uint8_t*>(e.pointer(pointer)), static_cast<std::size_t>(e.p[size])};
}

// Both words must be non-zero, so a valid pointer with size 0 is refused just like a null pointer.
bool required_pair(const batch_entry& e, int pointer, int size) noexcept { return e.p[pointer] != 0 && e.p[size] != 0; }

// Entry names travel with their terminating zero byte: the bytes whose digest
// is the entry's identifier.
[[nodiscard]] std::string_view wire_of(const named_id& name) noexcept { return with_terminator(name.name); }

// Which reply decoding a kind applies.
enum class decoding { unknown, none, content, value, created, entry_info, time_value, flag_and_bytes, typed_value };

// Has to be kept in step with encode_batch_entry: a kind that is encoded there but not listed here
// is sent, and its reply then ends the node's decoding with an internal error.
decoding decoding_of(std::int32_t kind) noexcept
{
    switch (static_cast<batch_kind>(kind)) {
    case batch_kind::get_blob:
    case batch_kind::cas_blob:
    case batch_kind::get_and_update_blob:
    case batch_kind::get_string:
    case batch_kind::cas_string:
    case batch_kind::get_and_update_string: return decoding::content;
    case batch_kind::put_blob:
    case batch_kind::has_tag:
    case batch_kind::put_integer:
    case batch_kind::put_double:
    case batch_kind::put_string:
    case batch_kind::put_timestamp:
    case batch_kind::remove_blob:
    case batch_kind::remove_integer:
    case batch_kind::remove_double:
    case batch_kind::remove_string:
    case batch_kind::remove_timestamp:
    case batch_kind::routing_request_183:
    case batch_kind::request_90:
    case batch_kind::attach_tag: return decoding::none;
    case batch_kind::update_blob:
    case batch_kind::update_integer:
    case batch_kind::update_double:
    case batch_kind::update_string:
    case batch_kind::update_timestamp: return decoding::created;
    case batch_kind::get_integer:
    case batch_kind::add_integer:
    case batch_kind::get_double:
    case batch_kind::add_double:
    case batch_kind::read_value_184: return decoding::value;
    case batch_kind::get_entry_type: return decoding::entry_info;
    case batch_kind::get_value: return decoding::typed_value;
    case batch_kind::get_timestamp:
    case batch_kind::add_timestamp: return decoding::time_value;
    case batch_kind::detach_tag: return decoding::flag_and_bytes;
    default: return decoding::unknown;
    }
}

// Code 1: name, two varints, a type byte.
encoded_request get_request(const named_id& n, std::uint64_t a, std::uint64_t b, std::uint8_t type)
{
    // The type byte is 0 for a blob, 1 for an integer, 10 for a double, 11 for a timestamp and 12
    // for a string, the same values the remove requests use; get_value sends 255 because it
    // doesn't know the type beforehand.
    return encode_request_message(entry_get_body{wire_of(n), a, b, type});
}

expiry_time expiry_of(std::int64_t ms) noexcept
{
    const auto [s, ns] = expiry_to_wire(ms);
    return {s, ns};
}

std::string_view text_of(serialization::byte_span bytes) noexcept
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The value travels as its raw 64-bit word, so integers and doubles share this path: a double's
// bits are passed on without any numeric conversion.
encoded_request value_request(std::uint16_t code, const named_id& n, std::uint64_t value, std::int64_t ms)
{
    return encode_request_message(value_write_body{code, wire_of(n), value, expiry_of(ms)});
}

// Seconds and nanoseconds of the value are sent as given; just the expiry `ms` is split by
// expiry_to_wire.
encoded_request time_request(std::uint16_t code, const named_id& n, std::int64_t s, std::int64_t ns, std::int64_t ms)
{
    return encode_request_message(time_write_body{code, wire_of(n), s, ns, expiry_of(ms)});
}

void store_content(batch_decoder_context& ctx, batch_entry& e, const zdr::protocol::result& r)
{
    // Empty content still writes both words, so the caller reads a null pointer and size 0 and not
    // what the words held before the request.
    if (r.content.empty()) {
        e.p[0] = 0;
        e.p[1] = 0;
        return;
    }
    const chord::content_slot c = unpack_content(r.content.data(), r.content.size(), ctx.reply_buffer);
    // The slot is given to the tracker before its address is put into word 0, the pointer the
    // caller reads; word 1 takes the size.
    track_content(ctx.tracker, c);
    e.set_pointer(0, c.data);
    e.p[1] = c.size;
}

// For errors raised on this side, such as a bad argument or an unreadable reply. Errors reported
// by the node are converted with the remote origin in decode_into.
zdr_error_t local(const error_code& ec) noexcept { return to_api_error(ec, zdr_e_origin_system_local); }

// A typed value's kind in word 0 and its value in the words of that kind.
void store_typed_value(batch_decoder_context& ctx, batch_entry& e, const entry_value& v)
{
    // The wire's alternative and the type in word 0 are numbered differently: 0 becomes -1, 1
    // stays 1, 2 becomes 0, 3 becomes 10 and 4 becomes 11. A double 1.0 arrives as alternative 3
    // and leaves 10 in word 0 and its bits 0x3ff0000000000000 in word 4. Words of the other types
    // are not cleared, so word 0 has to be read first.
    switch (v.alternative) {
    case 0: e.p[0] = static_cast<std::uint64_t>(std::int64_t{-1}); break;
    case 1:
        e.p[0] = 1;
        e.p[3] = static_cast<std::uint64_t>(v.integer);
        break;
    case 2: {
        // Type, pointer and size are zeroed first: with missing or empty bytes, or without a
        // tracker to own a copy, the entry reads as a blob with a null pointer and size 0.
        e.p[0] = 0;
        e.p[1] = 0;
        e.p[2] = 0;
        // The copy lives until the caller releases it through the tracker.
        if (v.bytes != nullptr && !v.bytes->empty() && ctx.tracker != nullptr) {
            const chord::content_slot c = unpack_content(v.bytes->data(), v.bytes->size(), v.bytes);
            auto copy = std::make_unique<zdr::buffer>(c.size);
            std::memcpy(copy->data(), c.data, c.size);
            // The address is taken before release() empties the unique_ptr. From the track call on
            // the tracker's deleter owns the buffer, filed under this address, and the entry
            // merely points into it.
            const std::uint8_t* data = copy->data();
            ctx.tracker->track(data, zdr::detail::invoke_deleter::owning(copy.release()), "batch operation");
            e.set_pointer(1, data);
            e.p[2] = c.size;
        }
        break;
    }
    case 3:
        e.p[0] = 10;
        e.p[4] = v.bits;
        break;
    case 4:
        e.p[0] = 11;
        e.p[5] = static_cast<std::uint64_t>(v.seconds);
        e.p[6] = static_cast<std::uint64_t>(v.nanoseconds);
        break;
    default: break;
    }
}

// Returns the entry's result code and writes its output words. A failed reply returns before any
// word is written, so the entry then still holds its input.
zdr_error_t decode_into(batch_decoder_context& ctx, batch_entry& e, decoding d, const zdr::protocol::result& r)
{
    client::trace_result(ctx.trace, r);
    if (r.error.failed()) return to_api_error(r.error, zdr_e_origin_system_remote);
    serialization::input_span in{r.content.data(), r.content.size()};
    switch (d) {
    // These kinds are answered by the error code alone, so content here means that the reply
    // doesn't belong to the request.
    case decoding::none: return r.content.empty() ? zdr_e_ok : zdr_e_invalid_reply;
    case decoding::content: store_content(ctx, e, r); return zdr_e_ok;
    // Used for integers and doubles alike: the 64 bits go into the word unchanged, and the caller
    // reads them as the type it asked for.
    case decoding::value: e.p[0] = static_cast<std::uint64_t>(r.value); return zdr_e_ok;
    // A non-zero value reports that the update created the entry, which is a different success
    // code from a plain overwrite.
    case decoding::created: return r.value != 0 ? zdr_e_ok_created : zdr_e_ok;
    case decoding::entry_info: {
        if (r.content.empty()) return zdr_e_invalid_reply;
        entry_information info;
        // The empty error code says that nothing has failed so far. The content and the value are
        // read as well, because the type byte comes after them.
        if (auto ec = read_entry_info({}, in, info)) return local(ec);
        // Widened through a signed 64-bit integer, so that a negative type keeps its sign in the
        // unsigned word: -1 is stored as 0xffffffffffffffff.
        e.p[0] = static_cast<std::uint64_t>(static_cast<std::int64_t>(to_c_entry_type(info.type)));
        return zdr_e_ok;
    }
    case decoding::time_value: {
        if (r.content.empty()) return zdr_e_invalid_reply;
        std::int64_t s = 0, ns = 0;
        if (auto ec = serialization::read_timespec(in, s, ns)) return local(ec);
        e.p[0] = static_cast<std::uint64_t>(s);
        e.p[1] = static_cast<std::uint64_t>(ns);
        return zdr_e_ok;
    }
    case decoding::flag_and_bytes: {
        if (r.content.empty()) return zdr_e_invalid_reply;
        // The flag and the bytes are read to check that the reply is well formed and are then
        // dropped; the entry gets a result code and no output words.
        std::uint8_t byte = 0;
        std::shared_ptr<zdr::buffer> optional;
        error_code ec = serialization::read_byte(in, byte);
        if (!ec) ec = serialization::read_optional_buffer(in, optional);
        return ec ? local(ec) : zdr_e_ok;
    }
    case decoding::typed_value: {
        if (r.content.empty()) return zdr_e_invalid_reply;
        entry_value v;
        if (auto ec = read_entry_value(in, v)) return local(ec);
        store_typed_value(ctx, e, v);
        return zdr_e_ok;
    }
    // Replies coming through carrier_decode_steps don't get here, since its target() refuses an
    // unknown decoding first.
    case decoding::unknown: break;
    }
    return zdr_e_internal_local;
}

} // namespace

// Splits milliseconds into seconds and nanoseconds: 1500 gives {1, 500000000}. 0 and -1 are
// markers and not durations; without its own case -1 would come out as {0, -1000000} instead of
// {0, -1}. Other negative values keep the sign in both parts, so -1500 gives {-1, -500000000}.
std::pair<std::int64_t, std::int64_t> expiry_to_wire(std::int64_t ms) noexcept
{
    if (ms == 0) return {0, 0};
    if (ms == -1) return {0, -1};
    return {ms / 1000, (ms % 1000) * 1000000};
}

named_id batch_entry_named_id(const batch_entry& e)
{
    switch (static_cast<batch_kind>(e.kind)) {
    case batch_kind::has_tag:
    case batch_kind::attach_tag:
    case batch_kind::detach_tag:
        // The tag is cut one byte later than the limit, so that a tag that is too long stays too
        // long. The entry of these kinds is the link between tag and alias, not the alias itself.
        return naming::make_tag_link(cut(static_cast<const char*>(e.pointer(0)), max_name + 1), cut(e.alias, max_name));
    // Takes the alias up to its terminating zero, without the length limit of the other kinds;
    // null counts as an empty text.
    case batch_kind::routing_request_183: return make_entry_id(e.alias == nullptr ? "" : std::string_view{e.alias});
    // This kind has its name in word 0, not in the alias.
    case batch_kind::request_90: return make_entry_id(cut(static_cast<const char*>(e.pointer(0)), max_name));
    default: return make_entry_id(cut(e.alias, max_name));
    }
}

// Works on the tag itself, because the name made from it is that of the link. On a refusal `error`
// is set and false returned; on success `error` is left alone.
bool check_tag_name(const char* tag, error_code& error)
{
    // Looking one byte past the limit tells a full name from one that is too long: 1024 bytes
    // pass, while 1025 or more show up as 1025 and are refused. A null tag becomes empty and is
    // refused as well.
    const std::string_view t = cut(tag, max_name + 1);
    if (t.empty() || t.size() > max_name) {
        error = invalid_argument();
        return false;
    }
    if (t.starts_with("..")) {
        error = make_error_code(zdr::client::error::reserved_alias);
        return false;
    }
    return true;
}

namespace {

bool is_kind(const batch_entry& e, batch_kind kind) noexcept { return e.kind == static_cast<std::int32_t>(kind); }

// Reads the word as signed, so that an expiry of -1, stored as all one bits, reaches
// expiry_to_wire as -1.
std::int64_t word(const batch_entry& e, int i) noexcept { return static_cast<std::int64_t>(e.p[i]); }

// A put or an update of a blob or a string: its bytes in words 0 and 1, its
// expiry in word 2; none without its bytes.
std::optional<encoded_request> bytes_write(const batch_entry& e, const named_id& n, std::uint16_t code)
{
    // The empty optional isn't an error yet; entry_payload turns it into an invalid argument.
    if (!required_pair(e, 0, 1)) return std::nullopt;
    return encode_request_message(
        blob_write_body{code, wire_of(n), text_of(word_bytes(e, 0, 1)), expiry_of(word(e, 2))});
}

// A compare-and-swap of a blob or a string: the new bytes in words 2 and 3,
// the comparand in 4 and 5, the expiry in 7; none without the new bytes.
std::optional<encoded_request> bytes_swap(const batch_entry& e, const named_id& n)
{
    if (!required_pair(e, 2, 3)) return std::nullopt;
    // The comparand isn't checked by required_pair: a null pointer with size 0 is sent as an empty
    // text, and just the new bytes are mandatory.
    const serialization::byte_span comparand = word_bytes(e, 4, 5);
    return encode_request_message(
        blob_write_pair_body{wire_of(n), text_of(word_bytes(e, 2, 3)), text_of(comparand), expiry_of(word(e, 7)),
                             is_kind(e, batch_kind::cas_blob) ? request_blob_put_pair : request_string_put_pair});
}

// A get-and-update of a blob or a string: the new bytes in words 2 and 3,
// the expiry in 4; none without the new bytes.
std::optional<encoded_request> bytes_get_and_update(const batch_entry& e, const named_id& n)
{
    if (!required_pair(e, 2, 3)) return std::nullopt;
    // The same type bytes as in the get requests: 0 for a blob, 12 for a string.
    const std::uint8_t type = is_kind(e, batch_kind::get_and_update_blob) ? 0 : 12;
    return encode_request_message(blob_write_option_body{
        wire_of(n), text_of(word_bytes(e, 2, 3)), type, expiry_of(word(e, 4)),
        is_kind(e, batch_kind::get_and_update_blob) ? request_blob_put_option : request_string_put_option});
}

// Whether the entry has the tag, attaching it, detaching it: the tag's name
// in word 0 is checked first (a refusal goes to `error`).
std::optional<encoded_request> tag_request(const batch_entry& e, const named_id& n, error_code& error)
{
    if (!check_tag_name(static_cast<const char*>(e.pointer(0)), error)) return std::nullopt;
    // The name is the link's, so asking for that entry's metadata answers whether the tag is
    // attached; get_entry_type sends the same request for an ordinary entry.
    if (is_kind(e, batch_kind::has_tag)) return serialize_request_body<request_entry_metadata>({wire_of(n)});
    if (is_kind(e, batch_kind::attach_tag)) return serialize_request_body<request_tag_link_create>({wire_of(n)});
    return serialize_request_body<request_entry_remove>({wire_of(n), 7});
}

// The entry's payload, its buffer kept with the context's; a refusal goes to
// the context's error.
payload_descriptor entry_payload(batch_encode_context& ctx, const std::optional<encoded_request>& body)
{
    // A kind without a body, or a body without the words it needs.
    if (!body) {
        ctx.error = invalid_argument();
        return {};
    }
    if (body->error.failed()) {
        ctx.error = body->error;
        return {};
    }
    // The descriptor below is built from an address and a size, while `body` dies when
    // encode_batch_entry returns. The list shares ownership of the buffer and has to be kept until
    // the request has been sent.
    if (ctx.payload_buffers != nullptr) ctx.payload_buffers->push_back(body->buffer);
    return payload_descriptor{body->payload_kind, body->payload.data(), body->payload.size()};
}

} // namespace

// `ctx.name` must not be null and should come from batch_entry_named_id for this same entry, as
// the tag kinds need the link's name. A refusal leaves its reason in ctx.error and returns an
// empty descriptor.
payload_descriptor encode_batch_entry(batch_encode_context& ctx, const batch_entry& e)
{
    const named_id& n = *ctx.name;
    std::optional<encoded_request> body;
    const auto expiry = [&](int i) { return word(e, i); };
    switch (static_cast<batch_kind>(e.kind)) {
    // Word 2 is sent before word 1; get_string uses the same order.
    case batch_kind::get_blob: body = get_request(n, e.p[2], e.p[1], 0); break;
    case batch_kind::put_blob: body = bytes_write(e, n, request_blob_put); break;
    case batch_kind::update_blob: body = bytes_write(e, n, request_blob_update); break;
    case batch_kind::put_string: body = bytes_write(e, n, request_string_put); break;
    case batch_kind::update_string: body = bytes_write(e, n, request_string_update); break;
    case batch_kind::cas_blob:
    case batch_kind::cas_string: body = bytes_swap(e, n); break;
    case batch_kind::get_and_update_blob:
    case batch_kind::get_and_update_string: body = bytes_get_and_update(e, n); break;
    case batch_kind::has_tag:
    case batch_kind::attach_tag:
    case batch_kind::detach_tag:
        body = tag_request(e, n, ctx.error);
        // Returns at once because check_tag_name has already set the error; entry_payload would
        // replace it, for instance a reserved alias, with a plain invalid argument.
        if (!body) return {};
        break;
    case batch_kind::put_integer: body = value_request(request_integer_put, n, e.p[0], expiry(1)); break;
    case batch_kind::update_integer: body = value_request(request_integer_update, n, e.p[0], expiry(1)); break;
    // The operand is in word 1 because the reply's value is written to word 0. Adding 5 to a
    // stored 7 sends word 1 = 5 and ends with 12 in word 0 and the 5 still in place. An add has no
    // expiry word, so -1 is passed, which becomes {0, -1}.
    case batch_kind::add_integer: body = value_request(request_integer_add, n, e.p[1], -1); break;
    case batch_kind::put_double: body = value_request(request_double_put, n, e.p[0], expiry(1)); break;
    case batch_kind::update_double: body = value_request(request_double_update, n, e.p[0], expiry(1)); break;
    case batch_kind::add_double: body = value_request(request_double_add, n, e.p[1], -1); break;
    case batch_kind::get_integer: body = get_request(n, 0, 0, 1); break;
    case batch_kind::get_value: body = get_request(n, 0, 0, 255); break;
    case batch_kind::get_double: body = get_request(n, 0, 0, 10); break;
    case batch_kind::get_timestamp: body = get_request(n, 0, 0, 11); break;
    case batch_kind::get_string: body = get_request(n, e.p[2], e.p[1], 12); break;
    case batch_kind::get_entry_type: body = serialize_request_body<request_entry_metadata>({wire_of(n)}); break;
    case batch_kind::put_timestamp: body = time_request(request_time_put, n, word(e, 0), word(e, 1), expiry(2)); break;
    case batch_kind::update_timestamp:
        body = time_request(request_time_update, n, word(e, 0), word(e, 1), expiry(2));
        break;
    // The amount to add is in words 2 and 3, since the resulting time is written to words 0 and 1.
    case batch_kind::add_timestamp: body = time_request(request_time_add, n, word(e, 2), word(e, 3), -1); break;
    case batch_kind::remove_blob: body = serialize_request_body<request_entry_remove>({wire_of(n), 0}); break;
    case batch_kind::remove_integer: body = serialize_request_body<request_entry_remove>({wire_of(n), 1}); break;
    case batch_kind::remove_double: body = serialize_request_body<request_entry_remove>({wire_of(n), 10}); break;
    case batch_kind::remove_string: body = serialize_request_body<request_entry_remove>({wire_of(n), 12}); break;
    case batch_kind::remove_timestamp: body = serialize_request_body<request_entry_remove>({wire_of(n), 11}); break;
    // Passes the name itself and not wire_of(n), so no terminating zero is added here; the same
    // holds for routing_request_183 below.
    case batch_kind::read_value_184: body = serialize_request_body<request_command_dispatch>({as_bytes(n.name)}); break;
    case batch_kind::routing_request_183:
        body = encode_request_message(coded_name_byte_body{request_remove_by_affix, n.name, 2});
        break;
    case batch_kind::request_90: body = serialize_request_body<request_on_name>({wire_of(n)}); break;
    default: break; // 3, 6, 7 are not supported
    }
    return entry_payload(ctx, body);
}

// Checks the name, then encodes. Each refusal is reported twice, in the entry's result for the
// caller of the batch and in the returned error, which comes with an empty descriptor.
std::pair<error_code, payload_descriptor>
prepare_batch_entry(batch_entry& e, std::vector<std::shared_ptr<zdr::buffer>>& payload_buffers, const named_id& n)
{
    if (n.name.empty()) {
        e.result = zdr_e_invalid_argument;
        return {invalid_argument(), {}};
    }
    // Names starting with two dots are reserved: they may be read, but not written or removed
    // directly. The tag kinds must pass because their link's name itself starts with "..tag.";
    // their tag is checked on its own in tag_request.
    if (n.name.starts_with("..")) {
        switch (static_cast<batch_kind>(e.kind)) {
        case batch_kind::get_blob:
        case batch_kind::has_tag:
        case batch_kind::get_entry_type:
        case batch_kind::attach_tag:
        case batch_kind::detach_tag: break;
        // The entry gets the specific code, while the returned error is the general invalid
        // argument.
        default: e.result = zdr_e_reserved_alias; return {invalid_argument(), {}};
        }
    }
    batch_encode_context ctx{&n, &payload_buffers, {}};
    payload_descriptor d;
    // The kind is a plain number in the entry, so its range is checked before encoding. Numbers
    // inside the range that have no case in encode_batch_entry are refused there.
    if (e.kind >= 0 && e.kind < batch_kind_count)
        d = encode_batch_entry(ctx, e);
    else
        ctx.error = invalid_argument();
    // On success the result is left as it was; it is written later, when the reply is decoded or
    // the group fails.
    if (ctx.error) e.result = local(ctx.error);
    return {ctx.error, d};
}

void fail_all_entries(std::span<batch_entry> entries, zdr_error_t code) noexcept
{
    for (batch_entry& e : entries) e.result = code;
}

// For one node's share of the batch: a request's index is the entry's position in the whole batch,
// so requests with indexes 1 and 4 change just those two entries. An index beyond the entries is
// skipped.
void fail_group_entries(std::span<batch_entry> entries, std::span<const chord::chord_carrier_request> requests,
                        zdr_error_t code) noexcept
{
    for (const auto& r : requests)
        if (r.index < entries.size()) entries[static_cast<std::size_t>(r.index)].result = code;
}

namespace {

// The loop's state over a decoder context. It has no trace of its own: each
// reply is traced where it is decoded, once its entry is known.
struct carrier_decode_state {
    batch_decoder_context* ctx = nullptr;
};

// Each reply at its position writes the result code of the entry its client
// id names: an id beyond the entries or an entry of no known kind ends the
// node's decoding; a failed reply is its code, not the end.
struct carrier_decode_steps {
    using state_type = carrier_decode_state;
    // What target() has found out about a reply, handed to the later steps so that they needn't
    // look up or check the entry again.
    struct target_type {
        batch_decoder_context* ctx = nullptr;
        batch_entry* entry = nullptr;
        decoding how = decoding::unknown;
    };
    using decoded = zdr_error_t;
    static constexpr bool checks_position = true;
    static constexpr bool target_first = true;
    // Every reply of the node is decoded, whatever the time.
    static constexpr bool ends_at_deadline = false;

    [[nodiscard]] static std::expected<target_type, error_code> target(state_type& s,
                                                                       const chord::chord_carrier_reply& reply)
    {
        batch_decoder_context& ctx = *s.ctx;
        // The index comes from the reply, so it is checked before it is used to reach into the
        // entries.
        if (reply.index >= ctx.count) return std::unexpected{invalid_argument()};
        batch_entry& e = ctx.entries[static_cast<std::size_t>(reply.index)];
        if (e.kind < 0 || e.kind >= batch_kind_count) return std::unexpected{invalid_argument()};
        const decoding d = decoding_of(e.kind);
        // A kind inside the range but without a decoding is an internal error and not an invalid
        // argument as above.
        if (d == decoding::unknown) return std::unexpected{make_error_code(zdr::kernel::error::internal)};
        return target_type{&ctx, &e, d};
    }
    // Does the same as read_reply, because decode_into looks at the reply's error itself and turns
    // it into a code.
    static void failed_into(const target_type& t, const chord::chord_carrier_reply& reply, decoded& code)
    {
        code = decode_into(*t.ctx, *t.entry, t.how, reply.result);
    }
    [[nodiscard]] static error_code read_reply(const target_type& t, const chord::chord_carrier_reply& reply,
                                               decoded& code)
    {
        code = decode_into(*t.ctx, *t.entry, t.how, reply.result);
        // Success even when `code` is a failure: a bad reply concerns its own entry, and an error
        // here would end the decoding of the node's remaining replies.
        return {};
    }
    // The entry's result is written here, after decode_into has filled its output words.
    static void merge(const target_type& t, const decoded& code) { t.entry->result = code; }
};

} // namespace

error_code decode_carrier_replies(batch_decoder_context& ctx, const chord::carrier_replies& replies,
                                  std::span<const chord::chord_carrier_request> requests)
{
    carrier_decode_state state{&ctx};
    // batch_result is assigned on failure alone, so an error from an earlier node isn't wiped out
    // by a later node that succeeds, and the value returned may be that earlier one. Entries
    // merged before the stop keep their results.
    if (error_code ec = consume_node_replies<carrier_decode_steps>(state, batch_positions{requests}, replies))
        ctx.batch_result = ec;
    return ctx.batch_result;
}

// Reads an index byte and then the value it announces, in the numbering store_typed_value expects.
// `alternative` may be set before the value is read, so `v` must not be used after an error.
error_code read_entry_value(serialization::input_span& in, entry_value& v)
{
    std::uint8_t index = 0;
    if (auto ec = serialization::read_byte(in, index)) return ec;
    switch (index) {
    case 0: v.alternative = 0; return {};
    case 1: {
        std::uint64_t bits = 0;
        if (auto ec = serialization::read_fixed_u64(in, bits)) return ec;
        v.alternative = 1;
        v.integer = static_cast<std::int64_t>(bits);
        return {};
    }
    case 2: v.alternative = 2; return serialization::read_optional_shared_buffer(in, v.bytes);
    case 3: v.alternative = 3; return serialization::read_fixed_u64(in, v.bits);
    case 4: v.alternative = 4; return serialization::read_timespec(in, v.seconds, v.nanoseconds);
    default:
        // The size of an unknown alternative can't be told, so there is no way to skip it and read
        // on.
        zdr::log::detail::log_message(zdr::log::level::error, "cannot deserialize variant: index {} is undefined",
                                      static_cast<unsigned>(index));
        return serialization::error::inconsistent_result;
    }
}

// An error passed in `so_far` is handed back with nothing read, which lets a caller chain reads.
// The order content, value, type is the wire's; after a failure `out` may be partly filled.
error_code read_entry_info(error_code so_far, serialization::input_span& in, entry_information& out)
{
    if (so_far) return so_far;
    if (auto ec = serialization::read_buffer_copy(in, out.content)) return ec;
    if (auto ec = serialization::read_varint64(in, out.value)) return ec;
    return serialization::read_byte(in, out.type);
}

} // namespace zdr::client
