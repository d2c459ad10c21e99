// The column descriptions of a statement's tables, asked through the query
// port of a handle connected to three node doubles.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/tables/cluster_fixture.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/distributed/cluster_port.hpp"

namespace test_table_column_listing {

namespace {

using namespace zdr::query;
namespace client = zdr::client;
using zdr::kernel::column_type;

class TableColumnListing : public zdr::test::tables::three_nodes {
protected:
    void create(const std::string& name, std::int64_t shard_size, std::uint64_t ttl,
                std::vector<column_description> defs)
    {
        defs.insert(defs.begin(), {"$timestamp", column_type::timestamp, std::nullopt});
        message_list messages;
        auto checked = check_column_definitions(defs, messages);
        ASSERT_TRUE(checked.has_value());
        client::create_table_arguments a;
        a.name = name;
        a.shard_size = shard_size;
        a.ttl = ttl;
        a.columns = *checked;
        a.first_column_is_timestamp = true;
        ASSERT_EQ(client::create_table_on_ring(*h, a), zdr_e_ok);
    }

    std::uint64_t requests_handled()
    {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < ring->size(); ++i) n += core(i).requests_handled();
        return n;
    }

    static table_column_listing listing_of(std::vector<std::string> names)
    {
        table_column_listing l;
        for (const std::string& n : names) l.tables.push_back({zdr::make_named_id(n), std::nullopt});
        return l;
    }

    // (name, type, index, symbol table or "-")
    using column_row = std::tuple<std::string, int, std::uint64_t, std::string>;
    static std::vector<column_row> rows_of(const table_columns& t)
    {
        std::vector<column_row> out;
        for (const auto& [name, info] : t.columns)
            out.emplace_back(name, info.type, info.index, info.symbol_table.value_or("-"));
        return out;
    }
};

TEST_F(TableColumnListing, EveryTableIsDescribedInNameOrder)
{
    // Tables on different nodes, so that the round has several groups.
    const std::string a = ring->name_on(0, "trades");
    const std::string b = ring->name_on(1, "quotes");
    const std::string c = ring->name_on(2, "books");
    create(a, 3'600'000, 0,
           {{"zeta", column_type::double_, std::nullopt},
            {"side", column_type::symbol, std::string{"sides"}},
            {"Alpha", column_type::int64, std::nullopt}});
    create(b, 300'000, 86'400'000, {{"bid", column_type::double_, std::nullopt}});
    create(c, 1000, 0, {{"note", column_type::blob, std::nullopt}, {"venue", column_type::string, std::nullopt}});

    client_cluster_operations port{*h};
    table_column_listing l = listing_of({a, b, c});
    ASSERT_EQ(port.list_table_columns(l), zdr_e_ok);
    EXPECT_TRUE(l.messages.empty());

    // The node numbers the stored columns in definition order ($timestamp is
    // not stored as a column); names come out in byte order (upper case
    // before lower case).
    ASSERT_TRUE(l.tables[0].columns);
    EXPECT_EQ(rows_of(*l.tables[0].columns),
              (std::vector<column_row>{{"Alpha", 2, 2, "-"}, {"side", 5, 1, "sides"}, {"zeta", 0, 0, "-"}}));
    EXPECT_EQ(l.tables[0].columns->shard_size, 3'600'000u);
    EXPECT_EQ(l.tables[0].columns->ttl, 0u);
    EXPECT_EQ(l.tables[0].columns->kind, 1u);

    ASSERT_TRUE(l.tables[1].columns);
    EXPECT_EQ(rows_of(*l.tables[1].columns), (std::vector<column_row>{{"bid", 0, 0, "-"}}));
    EXPECT_EQ(l.tables[1].columns->shard_size, 300'000u);
    EXPECT_EQ(l.tables[1].columns->ttl, 86'400'000u);

    ASSERT_TRUE(l.tables[2].columns);
    EXPECT_EQ(rows_of(*l.tables[2].columns), (std::vector<column_row>{{"note", 1, 0, "-"}, {"venue", 4, 1, "-"}}));
}

TEST_F(TableColumnListing, MissingTables)
{
    const std::string a = ring->name_on(0, "present");
    create(a, 1000, 0, {{"x", column_type::double_, std::nullopt}});
    const std::string missing = ring->name_on(1, "absent");
    client_cluster_operations port{*h};

    // A statement that needs its tables fails, naming the missing one first.
    table_column_listing l = listing_of({a, missing});
    const zdr_error_t code = port.list_table_columns(l);
    EXPECT_TRUE(zdr::is_failure(code)) << std::hex << code;
    EXPECT_EQ(l.messages,
              (std::vector<std::string>{"Could not find table '" + missing + "'.", "Could not list table columns."}));

    // REPAIR TABLE tolerates it: the present table is described, the missing
    // one keeps no description.
    table_column_listing tolerant = listing_of({a, missing});
    tolerant.kind = statement_kind::repair_table;
    tolerant.missing_tables_tolerated = true;
    ASSERT_EQ(port.list_table_columns(tolerant), zdr_e_ok);
    EXPECT_TRUE(tolerant.messages.empty());
    EXPECT_TRUE(tolerant.tables[0].columns.has_value());
    EXPECT_FALSE(tolerant.tables[1].columns.has_value());
}

TEST_F(TableColumnListing, NothingIsAskedWithoutTablesOrWhenSkipped)
{
    client_cluster_operations port{*h};
    const std::uint64_t before = requests_handled();
    table_column_listing none;
    EXPECT_EQ(port.list_table_columns(none), zdr_e_ok);
    table_column_listing skipped = listing_of({"whatever"});
    skipped.skip = true;
    EXPECT_EQ(port.list_table_columns(skipped), zdr_e_ok);
    EXPECT_FALSE(skipped.tables[0].columns.has_value());
    EXPECT_EQ(requests_handled(), before);
}

// One table, so the round has one group: it is sent on the calling thread
// to the table's node, whichever node of the ring that is; a node that
// does not know the table or drops the connection fails the listing with
// an error code.
TEST_F(TableColumnListing, OneTableIsListedByItsNodeAlone)
{
    client_cluster_operations port{*h};
    for (std::size_t node = 0; node < ring->size(); ++node) {
        SCOPED_TRACE(node);
        const std::string name = ring->name_on(node, "single");
        create(name, 60'000, 5'000,
               {{"px", column_type::double_, std::nullopt}, {"venue", column_type::symbol, std::string{"venues"}}});
        table_column_listing l = listing_of({name});
        ASSERT_EQ(port.list_table_columns(l), zdr_e_ok);
        EXPECT_TRUE(l.messages.empty());
        ASSERT_TRUE(l.tables[0].columns);
        EXPECT_EQ(rows_of(*l.tables[0].columns),
                  (std::vector<column_row>{{"px", 0, 0, "-"}, {"venue", 5, 1, "venues"}}));
        EXPECT_EQ(l.tables[0].columns->shard_size, 60'000u);
        EXPECT_EQ(l.tables[0].columns->ttl, 5'000u);

        const std::string missing = ring->name_on(node, "nowhere");
        table_column_listing absent = listing_of({missing});
        EXPECT_TRUE(zdr::is_failure(port.list_table_columns(absent)));
        EXPECT_EQ(absent.messages, (std::vector<std::string>{"Could not find table '" + missing + "'.",
                                                             "Could not list table columns."}));
        EXPECT_FALSE(absent.tables[0].columns.has_value());
    }

    const std::string dropped = ring->name_on(2, "dropped");
    create(dropped, 60'000, 0, {{"px", column_type::double_, std::nullopt}});
    cluster->node(2).set_request_hook([](const zdr::chord::chord_message&) {
        zdr::test::node::request_fault f;
        f.action = zdr::test::node::reply_action::close;
        return f;
    });
    table_column_listing l = listing_of({dropped});
    const zdr_error_t code = port.list_table_columns(l);
    EXPECT_TRUE(zdr::is_failure(code)) << std::hex << code;
    EXPECT_FALSE(l.tables[0].columns.has_value());
    cluster->node(2).set_request_hook({});
}

} // namespace

} // namespace test_table_column_listing
