// Choosing one of the copies of an entry: the key's successor and its
// followers (at most min(replication factor, 5)), weighted by how many
// leading octets a node's IPv4 address shares with the client's own address
// (the local address of the last successful synchronous request):
//
//   not IPv4 (either side)  0     first octet differs   1
//   second differs          8     third differs        27
//   fourth differs         64     all equal           625
//
// All weights 0: the successor. Otherwise a uniform draw over the weights.
#pragma once

#include <array>
#include <cstdint>

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include "zdr/chord/node_info.hpp"
#include "zdr/util/id.hpp"

namespace zdr::client {

class handle;

struct replica_candidates {
    std::array<chord::node_info, 5> nodes{};
    std::array<std::uint32_t, 5> weights{};
    std::size_t count = 0;
};

[[nodiscard]] std::uint32_t closeness_weight(const boost::asio::ip::address& node,
                                             const boost::asio::ip::address& source) noexcept;

[[nodiscard]] boost::system::error_code collect_replica_candidates(handle& h, const zdr::id& key, bool any_node,
                                                                   bool force_remote, replica_candidates& out);

// The candidate that `r` (in [0, sum of weights - 1]) falls on.
[[nodiscard]] const chord::node_info& pick_replica(const replica_candidates& c, std::uint64_t r) noexcept;

[[nodiscard]] boost::system::error_code choose_replica(handle& h, const zdr::id& key, bool any_node,
                                                       chord::node_info& chosen, bool force_remote);

} // namespace zdr::client
