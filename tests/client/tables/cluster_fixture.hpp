// A handle connected to three node doubles on loopback, with helpers that
// place table rows and entries on chosen nodes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/table_store.hpp"
#include "tests/support/node/user_store.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/client/handle.hpp"

namespace zdr::test::tables {

class three_nodes : public ring_test {
protected:
    std::size_t owner_of(const std::string& name) { return ring->owner_of(zdr::id_of_name(name)); }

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
};

} // namespace zdr::test::tables
