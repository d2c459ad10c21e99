/*
 * Encodes the body of each supported operation code and wraps a finished body into a carrier
 * request. The specialisations pick the fields and their order, while format, scratch size and
 * payload kind come from the traits row of the same code. Encoding failures travel inside the
 * encoded body and surface when it is wrapped.
 */
#include "zdr/client/requests/request_bodies.hpp"

#include "zdr/chord/carrier_context.hpp"

namespace zdr::client {

namespace {

template <std::size_t N>
using fixed_list = serialization::fixed_gather_list<N>;

// The initial size of 13 covers two code bytes, one format byte and a length varint of up to ten;
// the name itself is referenced, so its length does not matter here.
template <std::uint16_t Code>
encoded_request named(std::string_view name)
{
    using T = request_body_traits<Code>;
    return encode_message<fixed_list<4>>(Code, T::format, T::initial, 4, T::kind,
                                         [&](auto& w) { serialization::write_blob(w, as_bytes(name)); });
}

// One span and one scratch byte more than the name-only form, for the byte that follows the name.
template <std::uint16_t Code>
encoded_request named_with_byte(std::string_view name, std::uint8_t byte)
{
    using T = request_body_traits<Code>;
    return encode_message<fixed_list<5>>(Code, T::format, T::initial, 5, T::kind, [&](auto& w) {
        serialization::write_blob(w, as_bytes(name));
        serialization::write_byte(w, byte);
    });
}

} // namespace

template <>
encoded_request serialize_request_body<2>(const name_body& in)
{
    return named<2>(in.name);
}

template <>
encoded_request serialize_request_body<8>(const state_body& in)
{
    return named_with_byte<8>(in.name, in.state);
}

template <>
encoded_request serialize_request_body<10>(const code10_fields& in)
{
    using T = request_body_traits<10>;
    // The 35 scratch bytes are 3 for code and format, 10 for the name's length, 1 for the byte, 10
    // for each varint and 1 for the boolean. Adding a field means raising this size in the traits
    // row.
    return encode_message<fixed_list<6>>(10, T::format, T::initial, 6, T::kind, [&](auto& w) {
        serialization::write_blob(w, as_bytes(in.name));
        serialization::write_byte(w, in.byte);
        serialization::write_varint64(w, in.first);
        serialization::write_varint64(w, in.second);
        serialization::write_bool(w, in.flag);
    });
}

template <>
encoded_request serialize_request_body<12>(const typed_name_body& in)
{
    return named_with_byte<12>(in.name, in.type);
}

template <>
encoded_request serialize_request_body<17>(const name_body& in)
{
    return named<17>(in.name);
}

template <>
encoded_request serialize_request_body<91>(const name_body& in)
{
    return named<91>(in.name);
}

template <>
encoded_request serialize_request_body<117>(const bytes_body& in)
{
    using T = request_body_traits<117>;
    return encode_message<fixed_list<4>>(117, T::format, T::initial, 4, T::kind,
                                         [&](auto& w) { serialization::write_blob(w, in.bytes); });
}

template <>
encoded_request serialize_request_body<150>(const typed_name_body& in)
{
    return named_with_byte<150>(in.name, in.type);
}

built_carrier_request wrap_carrier_request(const encoded_request& body, const carrier_request_fields& f,
                                           const chord::request_context& context)
{
    built_carrier_request out;
    out.buffer = body.buffer;
    // The request stays default-constructed on failure, so callers must look at the error before
    // sending.
    if (body.error.failed()) {
        out.error = body.error;
        return out;
    }
    chord::chord_carrier_request& r = out.request;
    r.node = f.node;
    r.id = f.routing_key;
    r.index = f.index;
    r.uuid = f.transaction;
    r.flags = f.flags;
    r.count = f.count;
    r.payload_kind = body.payload_kind;
    // The slice points into the body's memory and owns nothing; the buffer stored in the result is
    // what keeps it valid.
    r.payload = zdr::slice{body.payload.data(), body.payload.size()};
    r.context_version = chord::request_context_version;
    // Has to follow the assignment of the flags, which would otherwise overwrite the context bit
    // added to them.
    chord::attach_request_context(r, context);
    return out;
}

} // namespace zdr::client
