#include "zdr/serialization/entry_metadata.hpp"

namespace zdr::serialization {

error_code read_entry_metadata(input_span& in, zdr::kernel::entry_metadata& out)
{
    byte_span content;
    if (auto ec = read_span(in, content)) return ec;
    out.content = std::vector<std::uint8_t>(content.begin(), content.end());
    if (auto ec = read_varint64(in, out.first_number)) return ec;
    if (auto ec = read_byte(in, out.first_byte)) return ec;
    if (auto ec = read_uuid(in, out.first_stamp)) return ec;
    if (auto ec = read_uuid(in, out.second_stamp)) return ec;
    if (auto ec = read_byte(in, out.entry_type)) return ec;
    return read_varint32(in, out.second_number);
}

} // namespace zdr::serialization
