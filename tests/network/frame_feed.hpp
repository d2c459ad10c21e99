// Feeds a frame reader the bytes a peer sent, in pieces as reads would
// bring them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <boost/system/error_code.hpp>

#include "zdr/network/session.hpp"

namespace zdr::test {

// Hands `data` to the reader in pieces of at most `piece` bytes, until the
// reader has its frame or the bytes run out.
inline boost::system::error_code feed(network::frame_reader& r, const std::vector<std::uint8_t>& data,
                                      std::size_t piece)
{
    std::size_t at = 0;
    while (at < data.size() && !r.done()) {
        auto [p, room] = r.next_read();
        const std::size_t n = std::min({room, piece, data.size() - at});
        std::memcpy(p, data.data() + at, n);
        at += n;
        if (auto ec = r.on_bytes(n)) return ec;
    }
    return {};
}

} // namespace zdr::test
