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
#include "zdr/client/handle.hpp"
#include "zdr/network/endpoint.hpp"

namespace zdr::test {

class cluster_fixture {
public:
    explicit cluster_fixture(std::size_t nodes)
        : cluster_{[nodes] {
              node::node_options o;
              o.count = nodes;
              return o;
          }()}
    {
        const std::string uri = cluster_.uri();
        client::handle_options options;
        options.timeout_ms = 10000;
        handle_ = std::make_unique<client::handle>(options);
        connected_ = handle_->connect(uri.c_str());
    }

    [[nodiscard]] zdr_error_t connected() const noexcept { return connected_; }
    [[nodiscard]] client::handle& handle() { return *handle_; }
    [[nodiscard]] node::node_cluster& cluster() { return cluster_; }
    [[nodiscard]] std::size_t size() const { return cluster_.size(); }

    // The index of the node that owns `key`.
    [[nodiscard]] std::size_t owner(const zdr::id& key) const
    {
        const auto& ring = cluster_.ring();
        for (std::size_t i = 0; i < ring.size(); ++i)
            if (node::in_arc(ring[i].predecessor.id, ring[i].node.id, key)) return i;
        return ring.size();
    }
    [[nodiscard]] node::entry_store& store(std::size_t i) { return cluster_.node(i).core().state<node::entry_store>(); }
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
        for (std::size_t i = 0; i < size(); ++i) out.push_back(cluster_.node(i).requests());
        return out;
    }
    // `count` names "<prefix>N" whose owners cover every node (as far as the
    // ring allows), round robin.
    [[nodiscard]] std::vector<std::string> spread_names(const std::string& prefix, std::size_t count)
    {
        std::vector<std::vector<std::string>> by_node(size());
        const std::size_t share = (count + size() - 1) / size();
        for (std::size_t i = 0; i < 100000; ++i) {
            std::string n = prefix + std::to_string(i);
            by_node[owner(id_of_name(n))].push_back(std::move(n));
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
    // Names all owned by node `i`.
    [[nodiscard]] std::vector<std::string> names_on(std::size_t i, const std::string& prefix, std::size_t count)
    {
        std::vector<std::string> out;
        for (std::size_t k = 0; out.size() < count && k < 100000; ++k) {
            std::string n = prefix + std::to_string(k);
            if (owner(id_of_name(n)) == i) out.push_back(std::move(n));
        }
        return out;
    }

private:
    node::node_cluster cluster_;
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
