// A handle connected to three node doubles on loopback, with helpers that
// place table rows and entries on chosen nodes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/node_server.hpp"
#include "tests/support/node/table_store.hpp"
#include "tests/support/node/user_store.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/network/endpoint.hpp"

namespace zdr::test::tables {

class three_nodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        node::node_options o;
        o.count = 3;
        cluster = std::make_unique<node::node_cluster>(o);
        client::handle_options ho;
        ho.client_max_parallelism = 3;
        ho.timeout_ms = 5000;
        h = std::make_unique<client::handle>(ho);
        const std::string uri = cluster->uri();
        ASSERT_EQ(h->connect(uri.c_str()), zdr_e_ok);
    }

    void TearDown() override
    {
        h.reset();
        cluster.reset();
    }

    node::node_core& core(std::size_t i) { return cluster->node(i).core(); }

    std::size_t owner_of(const std::string& name)
    {
        const zdr::id key = zdr::id_of_name(name);
        for (std::size_t i = 0; i < cluster->size(); ++i)
            if (core(i).owns(key)) return i;
        return cluster->size();
    }

    // Gives node `i` rows of `t` (its own record of the table, as a node
    // holding some of the table's shards has).
    void put_rows(std::size_t i, const node::table& description, std::int64_t shard_start,
                  std::vector<node::table_row> rows)
    {
        auto& store = core(i).state<node::table_store>();
        if (!store.copy(description.name)) {
            node::table copy = description;
            copy.shards.clear();
            store.put(copy);
        }
        store.update(description.name, [&](node::table& t) {
            auto& shard = t.shards[shard_start];
            shard.insert(shard.end(), rows.begin(), rows.end());
        });
    }

    void put_entry(std::size_t i, const std::string& name, std::uint8_t type = node::entry_type::blob)
    {
        node::entry e;
        e.name = name;
        e.type = type;
        core(i).state<node::entry_store>().put(e);
    }

    std::unique_ptr<node::node_cluster> cluster;
    std::unique_ptr<client::handle> h;
};

} // namespace zdr::test::tables
