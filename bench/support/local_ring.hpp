// A handle of this process connected to three node doubles running in it,
// on loopback: for the benchmarks that time one mechanism of the handle
// rather than whole statements (ring_client.hpp forks the doubles for
// those).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"

namespace zdr::bench {

struct local_ring {
    test::node::node_cluster cluster{[] {
        test::node::node_options o;
        o.count = 3;
        return o;
    }()};
    std::unique_ptr<client::handle> h;

    local_ring()
    {
        client::handle_options o;
        o.client_max_parallelism = 2;
        h = std::make_unique<client::handle>(o);
        const std::string uri = cluster.uri();
        if (h->connect(uri.c_str()) != zdr_e_ok) throw std::runtime_error("cannot connect to the node doubles");
    }
};

} // namespace zdr::bench
