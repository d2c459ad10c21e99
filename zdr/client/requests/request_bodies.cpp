#include "zdr/client/requests/request_bodies.hpp"

#include "zdr/chord/carrier_context.hpp"

namespace zdr::client {

namespace {

template <std::uint16_t Code>
serialized_body named(std::string_view name)
{
    using T = request_body_traits<Code>;
    return build_payload<4>(Code, T::format, T::initial, T::kind, [&](auto& w) {
        serialization::write_payload_byte_run(w, as_bytes(name));
        return error_code{};
    });
}

template <std::uint16_t Code>
serialized_body named_with_byte(std::string_view name, std::uint8_t byte)
{
    using T = request_body_traits<Code>;
    return build_payload<5>(Code, T::format, T::initial, T::kind, [&](auto& w) {
        serialization::write_payload_byte_run_and_flag(w, as_bytes(name), byte);
        return error_code{};
    });
}

} // namespace

template <>
serialized_body serialize_request_body<2>(const name_body& in)
{
    return named<2>(in.name);
}

template <>
serialized_body serialize_request_body<8>(const state_body& in)
{
    return named_with_byte<8>(in.name, in.state);
}

template <>
serialized_body serialize_request_body<10>(const code10_fields& in)
{
    using T = request_body_traits<10>;
    return build_payload<6>(10, T::format, T::initial, T::kind, [&](auto& w) {
        serialization::write_payload_byte_run_and_flag(w, as_bytes(in.name), in.byte);
        serialization::write_payload_varint64(w, in.first);
        serialization::write_payload_varint64(w, in.second);
        serialization::write_bool(w, in.flag);
        return error_code{};
    });
}

template <>
serialized_body serialize_request_body<12>(const typed_name_body& in)
{
    return named_with_byte<12>(in.name, in.type);
}

template <>
serialized_body serialize_request_body<17>(const name_body& in)
{
    return named<17>(in.name);
}

template <>
serialized_body serialize_request_body<91>(const name_body& in)
{
    return named<91>(in.name);
}

template <>
serialized_body serialize_request_body<117>(const bytes_body& in)
{
    using T = request_body_traits<117>;
    return build_payload<4>(117, T::format, T::initial, T::kind, [&](auto& w) {
        serialization::write_payload_byte_run(w, in.bytes);
        return error_code{};
    });
}

template <>
serialized_body serialize_request_body<150>(const typed_name_body& in)
{
    return named_with_byte<150>(in.name, in.type);
}

client_request to_client_request(serialized_body body) noexcept
{
    client_request r;
    r.payload_kind = body.descriptor.kind;
    r.payload = serialization::byte_span{body.descriptor.data, body.descriptor.size};
    r.error = body.error;
    r.buffer = std::move(body.buffer);
    return r;
}

built_carrier_request wrap_carrier_request(serialized_body body, const carrier_request_fields& f,
                                           const chord::request_context& context)
{
    built_carrier_request out;
    out.buffer = std::move(body.buffer);
    if (body.error) {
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
    r.payload_kind = body.descriptor.kind;
    r.payload = body.descriptor.bytes();
    r.context_version = chord::request_context_version;
    chord::attach_request_context(r, context);
    return out;
}

} // namespace zdr::client
