// How close a node's IPv4 address is to the client's reference address,
// counted in whole leading bytes: another /8 scores 1, the same /8 but
// another /16 scores 8, the same /16 but another /24 scores 27, the same /24
// but another address 64, the reference address itself 625. An IPv6
// candidate, or an IPv6 reference, scores 0.
#pragma once

#include <cstdint>

#include <boost/asio/ip/address.hpp>

namespace zdr::network {

class address_affinity {
public:
    [[nodiscard]] static address_affinity make(const boost::asio::ip::address& reference) noexcept
    {
        address_affinity a;
        a.is_v4_ = reference.is_v4();
        if (a.is_v4_) a.v4_ = reference.to_v4().to_uint();
        return a;
    }

    [[nodiscard]] std::uint32_t score(const boost::asio::ip::address& candidate) const noexcept
    {
        if (!is_v4_ || !candidate.is_v4()) return 0;
        const std::uint32_t x = v4_ ^ candidate.to_v4().to_uint();
        for (std::uint32_t i = 1; i <= 4; ++i)
            if ((x & (0xFF000000u >> (8 * (i - 1)))) != 0) return i * i * i;
        return 625;
    }

private:
    bool is_v4_ = false;
    std::uint32_t v4_ = 0; // host order: the first dotted byte is the most significant
};

} // namespace zdr::network
