// Wire form of node addresses and endpoints.
//
//   address   one boolean byte: 0x80 IPv4, 0x04 IPv6;
//             IPv4: 4 bytes, the address's 32-bit number little-endian
//                   (127.0.0.1 is 01 00 00 7F);
//             IPv6: the 16 address bytes as they are (scope id 0)
//   endpoint  address, then the port as 2 bytes little-endian
#pragma once

#include <cstdint>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "zdr/serialization/reader.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::serialization {

// Errors: 1 for a kind byte other than 0x80 / 0x04, 2 for missing bytes.
[[nodiscard]] error_code read_address(input_span& in, boost::asio::ip::address& out);
// The address, then the port; the endpoint is set only when both were read.
[[nodiscard]] error_code read_endpoint(input_span& in, boost::asio::ip::tcp::endpoint& out);

template <typename List>
void write_address(span_writer<List>& w, const boost::asio::ip::address& a)
{
    if (a.is_v4()) {
        write_bool(w, true);
        const std::uint32_t v = a.to_v4().to_uint();
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        w.put(b, 4);
    } else {
        write_bool(w, false);
        const auto bytes = a.to_v6().to_bytes();
        w.put(bytes.data(), bytes.size());
    }
}

template <typename List>
void write_endpoint(span_writer<List>& w, const boost::asio::ip::tcp::endpoint& e)
{
    write_address(w, e.address());
    write_u16(w, e.port());
}

} // namespace zdr::serialization
