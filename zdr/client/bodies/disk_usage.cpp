#include "zdr/client/bodies/disk_usage.hpp"

namespace zdr::client {

encoded_request encode_disk_usage_request(std::uint16_t code, std::string_view name)
{
    return encode_message<serialization::fixed_gather_list<4>>(code, 0, 13, 4, payload_kind_table_wide,
                                                               [name](auto& w) { bodies::name(w, name); });
}

} // namespace zdr::client
