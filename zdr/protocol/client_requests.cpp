#include "zdr/protocol/client_requests.hpp"

#include "zdr/serialization/span_writer.hpp"

namespace zdr::client {

using serialization::scratch_space;
using serialization::span_writer;

namespace {

template <typename List>
void write_envelope(span_writer<List>& w, std::uint16_t code)
{
    serialization::write_u16(w, code);
    serialization::write_byte(w, request_format(code));
}

template <typename List>
client_request finish(const List& list, std::shared_ptr<zdr::buffer> buf, std::uint64_t payload_kind)
{
    serialization::flatten_into_buffer(list, *buf);
    client_request r;
    r.payload = buf->span();
    r.buffer = std::move(buf);
    r.payload_kind = payload_kind;
    return r;
}

} // namespace

std::uint8_t request_format(std::uint16_t code) noexcept
{
    switch (code) {
    case 115:
    case 144:
    case 145:
    case 146:
    case 154: return 1;
    case 117:
    case 139:
    case 147: return 2;
    case 152: return 3;
    default: return 0;
    }
}

client_request write_request_184(serialization::byte_span command)
{
    auto buf = make_shared_buffer();
    buf->resize(13); // 2 + 1 + 10
    scratch_space scratch{*buf};
    serialization::fixed_gather_list<4> list;
    span_writer w{list, scratch};
    write_envelope(w, 184);
    serialization::write_blob(w, command);
    return finish(list, std::move(buf), 1);
}

client_request write_request_29(std::uint8_t value, std::string_view text)
{
    auto buf = make_shared_buffer();
    buf->resize(14); // 2 + 1 + 1 + 10
    scratch_space scratch{*buf};
    serialization::fixed_gather_list<5> list;
    span_writer w{list, scratch};
    write_envelope(w, 29);
    serialization::write_byte(w, value);
    serialization::write_string(w, text);
    return finish(list, std::move(buf), 0);
}

client_request write_request_47(std::uint8_t value, std::span<const std::string> strings, std::uint32_t number,
                                std::optional<bool> first, std::optional<bool> second, std::uint64_t count,
                                std::string_view text)
{
    const std::size_t n = strings.size();
    auto buf = make_shared_buffer();
    buf->resize(43 + 10 * n);
    scratch_space scratch{*buf};
    serialization::gather_list list;
    list.reserve(2 * n + 12);
    span_writer w{list, scratch};
    write_envelope(w, 47);
    serialization::write_byte(w, value);
    serialization::write_count(w, n);
    for (const std::string& s : strings) serialization::write_string(w, s);
    serialization::write_varint32(w, number);
    serialization::write_optional_bool(w, first);
    serialization::write_optional_bool(w, second);
    serialization::write_varint64(w, count);
    serialization::write_string(w, text);
    return finish(list, std::move(buf), 0);
}

} // namespace zdr::client
