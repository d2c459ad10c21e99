// Tables of one-second shards on three node doubles, with rows placed on
// chosen nodes by hand, for the tests of the reads that every node answers
// for its own shards (LOOKBACK, column aggregates, the table-range estimate).
#pragma once

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/tables/cluster_fixture.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/distributed/cluster_port.hpp"

namespace zdr::test::tables {

class hand_rows : public three_nodes {
protected:
    // Creates `name` with `$timestamp` and `columns` (name, type), shard size
    // 1000 ms, and returns the owner's record of it (the description that
    // put_rows copies to the other nodes).
    node::table create(const std::string& name, const std::vector<std::pair<std::string, kernel::column_type>>& columns)
    {
        std::vector<query::column_description> defs;
        for (const auto& [column, type] : columns) defs.push_back({column, type, std::nullopt});
        return create_described(name, std::move(defs));
    }

    // The same with full column descriptions (a symbol column names its
    // symbol table).
    node::table create_described(const std::string& name, std::vector<query::column_description> columns)
    {
        std::vector<query::column_description> defs = {{"$timestamp", kernel::column_type::timestamp, std::nullopt}};
        defs.insert(defs.end(), std::make_move_iterator(columns.begin()), std::make_move_iterator(columns.end()));
        query::message_list messages;
        auto checked = query::check_column_definitions(defs, messages);
        EXPECT_TRUE(checked.has_value());
        client::create_table_arguments a;
        a.name = name;
        a.shard_size = 1000;
        a.columns = *checked;
        a.first_column_is_timestamp = true;
        EXPECT_EQ(client::create_table_on_ring(*h, a), zdr_e_ok);
        return *core(owner_of(name)).state<node::table_store>().copy(name);
    }

    // A row at `seconds` + `nanoseconds` holding `cells`.
    static node::table_row row_at(std::int64_t seconds, std::int64_t nanoseconds, std::vector<node::table_cell> cells)
    {
        node::table_row r;
        r.seconds = seconds;
        r.nanoseconds = nanoseconds;
        r.cells = std::move(cells);
        return r;
    }

    // The columns of `name` as the column listing gives them.
    query::table_columns columns_of(const std::string& name)
    {
        query::table_column_listing listing;
        listing.tables = {{zdr::make_named_id(name), std::nullopt}};
        query::client_cluster_operations port{*h};
        EXPECT_EQ(port.list_table_columns(listing), zdr_e_ok);
        return listing.tables[0].columns.value_or(query::table_columns{});
    }
};

} // namespace zdr::test::tables
