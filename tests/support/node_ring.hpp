// A ring of node doubles on loopback and client handles connected to it: the
// one set-up of the tests that talk to a cluster through a handle.
//
// node_ring owns the ring and makes handles; ring_test is the GoogleTest
// fixture over it, with one connected handle `h` made in SetUp. Folder
// fixtures derive from ring_test (or hold a node_ring) and add only what
// their tests read back from the nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node/node_core.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/util/id.hpp"
#include "zdr/zdr_api.h"

namespace zdr::test {

struct ring_options {
    std::size_t nodes = 3;
    std::int64_t timeout_ms = 5000;
    // The handles' client_max_parallelism (0: the handle's own default).
    std::uint64_t parallelism = 3;
    // The nodes' handshake and sealing (off by default).
    node::node_security security{};
};

// The options of the handles a test connects with these settings.
[[nodiscard]] inline client::handle_options ring_handle_options(const ring_options& r)
{
    client::handle_options o;
    o.client_max_parallelism = r.parallelism;
    o.timeout_ms = r.timeout_ms;
    return o;
}

class node_ring {
public:
    explicit node_ring(ring_options o = {}) : options_{o}, cluster_{node_options_of(o)} {}

    [[nodiscard]] node::node_cluster& cluster() noexcept { return cluster_; }
    [[nodiscard]] const node::node_cluster& cluster() const noexcept { return cluster_; }
    [[nodiscard]] std::size_t size() const noexcept { return cluster_.size(); }
    [[nodiscard]] std::string uri() const { return cluster_.uri(); }
    [[nodiscard]] node::node_core& core(std::size_t i) { return cluster_.node(i).core(); }

    [[nodiscard]] client::handle_options handle_options() const { return ring_handle_options(options_); }

    // A new handle connected to the ring; `result` receives what connect said.
    [[nodiscard]] std::unique_ptr<client::handle> connect(zdr_error_t& result) const
    {
        auto h = std::make_unique<client::handle>(handle_options());
        const std::string u = uri();
        result = h->connect(u.c_str());
        return h;
    }

    // The index of the node responsible for `key`.
    [[nodiscard]] std::size_t owner_of(const zdr::id& key) const { return cluster_.owner_of(key); }

    // The first name "<stem>N" (N = 0, 1, ...) that node `i` owns.
    [[nodiscard]] std::string name_on(std::size_t i, const std::string& stem) const
    {
        for (std::size_t k = 0;; ++k) {
            std::string name = stem + std::to_string(k);
            if (owner_of(zdr::id_of_name(name)) == i) return name;
        }
    }

    // Up to `count` names "<prefix>N" that node `i` owns.
    [[nodiscard]] std::vector<std::string> names_on(std::size_t i, const std::string& prefix, std::size_t count) const
    {
        std::vector<std::string> out;
        for (std::size_t k = 0; out.size() < count && k < 100000; ++k) {
            std::string n = prefix + std::to_string(k);
            if (owner_of(zdr::id_of_name(n)) == i) out.push_back(std::move(n));
        }
        return out;
    }

    // `count` names "<prefix>N" whose owners cover every node (as far as the
    // ring allows), round robin.
    [[nodiscard]] std::vector<std::string> spread_names(const std::string& prefix, std::size_t count) const
    {
        std::vector<std::vector<std::string>> by_node(size());
        const std::size_t share = (count + size() - 1) / size();
        for (std::size_t i = 0; i < 100000; ++i) {
            std::string n = prefix + std::to_string(i);
            by_node[owner_of(zdr::id_of_name(n))].push_back(std::move(n));
            bool enough = true;
            for (const auto& b : by_node) enough = enough && b.size() >= share;
            if (enough) break;
        }
        std::vector<std::string> out;
        for (std::size_t k = 0; out.size() < count && k < share; ++k)
            for (std::size_t i = 0; i < size() && out.size() < count; ++i)
                if (k < by_node[i].size()) out.push_back(by_node[i][k]);
        return out;
    }

private:
    static node::node_options node_options_of(const ring_options& o)
    {
        node::node_options n;
        n.count = o.nodes;
        n.security = o.security;
        return n;
    }

    ring_options options_;
    node::node_cluster cluster_;
};

// A ring made in SetUp and a handle `h` connected to it; `cluster` points
// at the ring's nodes while the test runs.
class ring_test : public ::testing::Test {
protected:
    explicit ring_test(ring_options o = {}) : options_{o} {}

    void SetUp() override
    {
        ring = std::make_unique<node_ring>(options_);
        cluster = &ring->cluster();
        zdr_error_t connected = zdr_e_ok;
        h = ring->connect(connected);
        ASSERT_EQ(connected, zdr_e_ok);
    }

    void TearDown() override
    {
        h.reset();
        cluster = nullptr;
        ring.reset();
    }

    [[nodiscard]] node::node_core& core(std::size_t i) { return ring->core(i); }

    // Runs a statement that must succeed, through `h`, and drops its result.
    void run_ok(const std::string& query)
    {
        zdr_query_result_t* result = nullptr;
        ASSERT_EQ(zdr_query(h.get(), query.c_str(), &result), zdr_e_ok) << query;
        EXPECT_EQ(zdr_release(h.get(), result), zdr_e_ok);
    }

    ring_options options_;
    std::unique_ptr<node_ring> ring;
    node::node_cluster* cluster = nullptr;
    std::unique_ptr<client::handle> h;
};

} // namespace zdr::test
