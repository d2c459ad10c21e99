// Random order ids for the order-book benchmarks: 16 bytes from the caller's
// generator, so a seeded run gives the same book every time.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>

#include "zdr/finance/crypto/coinbase/execution_engine.hpp"

namespace zdr::bench {

inline zdr::finance::coinbase::order_id random_order_id(std::mt19937_64& rng)
{
    zdr::finance::coinbase::order_id id;
    const std::uint64_t a = rng(), b = rng();
    std::memcpy(id.data, &a, 8);
    std::memcpy(id.data + 8, &b, 8);
    return id;
}

// An id as the order-table reader delivers it: read into its 16 bytes.
inline zdr::finance::order_id_bytes read_bytes_of(const zdr::finance::coinbase::order_id& id)
{
    zdr::finance::order_id_bytes out;
    std::memcpy(out.bytes.data(), id.data, out.bytes.size());
    out.valid = true;
    return out;
}

} // namespace zdr::bench
