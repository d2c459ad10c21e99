// Bodies of the disk usage requests: an entry's own usage (19), sent to the
// entry's node, and a time series' usage on one node (131), sent to every
// node.
//
//   19 /0, 131 /0  entry name (string, counting its terminating zero byte;
//                  an empty name is count 0 alone)
//                  scratch 13, spans 4                               kind 2
//   reply          one byte (19: the entry's type; 131: not used), then a
//                  varint: the bytes used
#pragma once

#include <cstdint>
#include <string_view>

#include "zdr/client/bodies/fields.hpp"

namespace zdr::client {

inline constexpr std::uint16_t entry_disk_usage_code = 19;
inline constexpr std::uint16_t time_series_disk_usage_code = 131;

// `code` 19 or 131; `name` as entry_name_view() gives it.
[[nodiscard]] encoded_request encode_disk_usage_request(std::uint16_t code, std::string_view name);

} // namespace zdr::client
