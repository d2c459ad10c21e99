/*
 * Maps a request code to its format byte with a fixed switch; unlisted codes give 0.
 */
#include "zdr/protocol/client_requests.hpp"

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

} // namespace zdr::client
