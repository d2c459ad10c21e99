// zdr::uuid: the stamp that a node issues for a transaction.
//
// Wire form: first as varint64, second as varint64, the node id as 32 bytes
// (four fixed little-endian words, word 0 first), counter as varint32.
// All zero means "no stamp".
#pragma once

#include <cstdint>

#include "zdr/serialization/reader.hpp"
#include "zdr/serialization/span_writer.hpp"
#include "zdr/util/id.hpp"

namespace zdr {

struct uuid {
    std::uint64_t first = 0; // with `second`: the time value issued by the node
    std::uint64_t second = 0;
    zdr::id node_id{}; // the node that issued it
    std::uint32_t counter = 0;

    [[nodiscard]] constexpr bool is_zero() const noexcept
    {
        return first == 0 && second == 0 && node_id.is_zero() && counter == 0;
    }
    friend constexpr bool operator==(const uuid&, const uuid&) noexcept = default;
};

} // namespace zdr

namespace zdr::serialization {

// Each part is read only when the previous one succeeded.
[[nodiscard]] inline error_code read_uuid(input_span& in, zdr::uuid& out) noexcept
{
    if (auto ec = read_varint64(in, out.first)) return ec;
    if (auto ec = read_varint64(in, out.second)) return ec;
    if (auto ec = read_id256(in, out.node_id)) return ec;
    return read_varint32(in, out.counter);
}

template <typename List>
void write_uuid(span_writer<List>& w, const zdr::uuid& u)
{
    write_varint64(w, u.first);
    write_varint64(w, u.second);
    write_id256(w, u.node_id);
    write_varint32(w, u.counter);
}

} // namespace zdr::serialization
