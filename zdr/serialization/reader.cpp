/*
 * Copies length-prefixed strings out of the input span; on a read error the destination string
 * keeps its old contents.
 */
#include "zdr/serialization/reader.hpp"

namespace zdr::serialization {

error_code read_string(input_span& in, std::string& out)
{
    byte_span bytes;
    if (auto ec = read_span(in, bytes)) return ec;
    out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
}

error_code read_short_string(input_span& in, std::string& out)
{
    std::uint16_t n = 0;
    if (auto ec = read_u16(in, n)) return ec;
    // By now the two length bytes are consumed, and they stay so on this error.
    if (n > in.size) return error::unexpected_eof;
    out.assign(reinterpret_cast<const char*>(in.data), n);
    in.consume(n);
    return {};
}

} // namespace zdr::serialization
