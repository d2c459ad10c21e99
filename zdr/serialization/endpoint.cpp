#include "zdr/serialization/endpoint.hpp"

#include <algorithm>

namespace zdr::serialization {

error_code read_address(input_span& in, boost::asio::ip::address& out)
{
    bool v4 = false;
    if (auto ec = read_presence_flag(in, v4)) return ec;
    if (v4) {
        if (in.size < 4) return error::unexpected_eof;
        out = boost::asio::ip::address_v4{load_le32(in.data)};
        in.consume(4);
        return {};
    }
    if (in.size < 16) return error::unexpected_eof;
    boost::asio::ip::address_v6::bytes_type bytes;
    std::copy_n(in.data, 16, bytes.begin());
    out = boost::asio::ip::address_v6{bytes, 0};
    in.consume(16);
    return {};
}

error_code read_endpoint(input_span& in, boost::asio::ip::tcp::endpoint& out)
{
    boost::asio::ip::address address;
    if (auto ec = read_address(in, address)) return ec;
    std::uint16_t port = 0;
    if (auto ec = read_u16(in, port)) return ec;
    out = boost::asio::ip::tcp::endpoint{address, port};
    return {};
}

} // namespace zdr::serialization
