// A handle connected to a ring of node doubles on loopback, and what the
// tests read back from the nodes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/node_server.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/network/endpoint.hpp"

namespace zdr::test {

class cluster_fixture {
public:
    explicit cluster_fixture(std::size_t nodes) : ring_{{.nodes = nodes, .timeout_ms = 10000, .parallelism = 0}}
    {
        handle_ = ring_.connect(connected_);
    }

    [[nodiscard]] zdr_error_t connected() const noexcept { return connected_; }
    [[nodiscard]] client::handle& handle() { return *handle_; }
    [[nodiscard]] node::node_cluster& cluster() { return ring_.cluster(); }
    [[nodiscard]] std::size_t size() const { return ring_.size(); }

    // The index of the node that owns `key`.
    [[nodiscard]] std::size_t owner(const zdr::id& key) const { return ring_.owner_of(key); }
    [[nodiscard]] node::entry_store& store(std::size_t i) { return ring_.core(i).state<node::entry_store>(); }
    // The committed entry of that name on its owner.
    [[nodiscard]] std::optional<node::entry> committed(const std::string& name)
    {
        return store(owner(id_of_name(name))).find(std::string_view{name});
    }
    [[nodiscard]] std::size_t staged()
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < size(); ++i) n += store(i).staged();
        return n;
    }
    [[nodiscard]] std::vector<std::size_t> requests()
    {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < size(); ++i) out.push_back(cluster().node(i).requests());
        return out;
    }
    // `count` names "<prefix>N" whose owners cover every node (as far as the
    // ring allows), round robin.
    [[nodiscard]] std::vector<std::string> spread_names(const std::string& prefix, std::size_t count)
    {
        return ring_.spread_names(prefix, count);
    }
    // Names all owned by node `i`.
    [[nodiscard]] std::vector<std::string> names_on(std::size_t i, const std::string& prefix, std::size_t count)
    {
        return ring_.names_on(i, prefix, count);
    }

private:
    node_ring ring_;
    std::unique_ptr<client::handle> handle_;
    zdr_error_t connected_ = zdr_e_ok;
};

// The state codes of the transaction state requests the nodes received.
class state_request_log {
public:
    void attach(node::node_cluster& cluster, std::function<bool(std::uint8_t state)> refuse = {})
    {
        for (std::size_t i = 0; i < cluster.size(); ++i) {
            cluster.node(i).set_request_hook([this, refuse, i](const chord::chord_message& m) {
                node::request_fault f;
                if (const auto* v = std::get_if<chord::carrier_requests>(&m)) {
                    for (const auto& r : *v) {
                        const auto p = r.payload.bytes();
                        if (p.size() >= 4 && p[0] == 8 && p[1] == 0) {
                            const std::uint8_t state = p.back();
                            std::lock_guard guard{lock_};
                            seen_.push_back(state);
                            if (refuse && i == refused_node_ && refuse(state)) f.action = node::reply_action::close;
                        }
                    }
                }
                return f;
            });
        }
    }
    void refuse_on(std::size_t node) { refused_node_ = node; }
    [[nodiscard]] std::vector<std::uint8_t> seen()
    {
        std::lock_guard guard{lock_};
        return seen_;
    }
    void clear()
    {
        std::lock_guard guard{lock_};
        seen_.clear();
    }

private:
    std::mutex lock_;
    std::vector<std::uint8_t> seen_;
    std::size_t refused_node_ = 0;
};

} // namespace zdr::test
