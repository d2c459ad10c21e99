#include "zdr/protocol/client_requests.hpp"

#include "zdr/protocol/request_frame.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::client {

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
    return encode_message<serialization::fixed_gather_list<4>>(184, request_format(184), 13, 4, 1,
                                                               [&](auto& w) { serialization::write_blob(w, command); });
}

client_request write_request_29(std::uint8_t value, std::string_view text)
{
    return encode_message<serialization::fixed_gather_list<5>>(29, request_format(29), 14, 5, 0, [&](auto& w) {
        serialization::write_byte(w, value);
        serialization::write_string(w, text);
    });
}

client_request write_request_47(std::uint8_t value, std::span<const std::string> strings, std::uint32_t number,
                                std::optional<bool> first, std::optional<bool> second, std::uint64_t count,
                                std::string_view text)
{
    const std::size_t n = strings.size();
    return encode_message<serialization::gather_list>(47, request_format(47), 43 + 10 * n, 2 * n + 12, 0, [&](auto& w) {
        serialization::write_byte(w, value);
        serialization::write_count(w, n);
        for (const std::string& s : strings) serialization::write_string(w, s);
        serialization::write_varint32(w, number);
        serialization::write_optional_bool(w, first);
        serialization::write_optional_bool(w, second);
        serialization::write_varint64(w, count);
        serialization::write_string(w, text);
    });
}

} // namespace zdr::client
