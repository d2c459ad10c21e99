// Reads of one table's rows through the query port of a handle connected to
// three node doubles.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/distributed/hand_rows_fixture.hpp"
#include "zdr/api/client_cluster_operations.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/query/table_reads.hpp"

namespace {

using namespace zdr::query;
namespace client = zdr::client;
using zdr::kernel::column_type;
using cond = conditional_expression;

class TableRead : public zdr::test::tables::hand_rows {
protected:
    // `name`: price DOUBLE, qty INT64, venue STRING, note BLOB, side
    // SYMBOL(sides), at TIMESTAMP; shard size 1000 ms.
    void create(const std::string& name)
    {
        create_described(name, {{"price", column_type::double_, std::nullopt},
                                {"qty", column_type::int64, std::nullopt},
                                {"venue", column_type::string, std::nullopt},
                                {"note", column_type::blob, std::nullopt},
                                {"side", column_type::symbol, std::string{"sides"}},
                                {"at", column_type::timestamp, std::nullopt}});
    }

    void make_symbols()
    {
        client::symbol_table_handle made{*h, "sides"};
        ASSERT_EQ(made.insert_symbols({"buy", "sell"}), zdr_e_ok);
    }

    std::uint64_t reads_sent()
    {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < ring->size(); ++i) n += core(i).operation_count(151);
        return n;
    }

    static table_read read_of(const std::string& table, std::vector<std::string> columns, cond where = cond{true})
    {
        table_read r;
        r.table = zdr::make_named_id(table);
        r.columns = std::move(columns);
        r.where = std::move(where);
        r.ranges = {{{0, 0}, {100, 0}}};
        return r;
    }
};

TEST_F(TableRead, RefusalsComeBeforeAnythingIsSent)
{
    create("orders");
    make_symbols();
    client_cluster_operations port{*h};
    const cond side{identifier{"side"}};

    struct refused {
        const char* what;
        table_read read;
        zdr_error_t expected;
    };
    refused cases[] = {
        {"unknown column", read_of("orders", {"price", "nope"}), zdr_e_column_not_found},
        {"unknown table", read_of("absent", {"price"}), zdr_e_alias_not_found},
        {"number compared with a symbol column",
         read_of("orders", {"price"}, make_conditional_equal_node(side, cond{std::int64_t{1}})),
         zdr_e_invalid_argument},
    };
    for (refused& c : cases) {
        c.read.results.push_back(nullptr); // kept on failure
        EXPECT_EQ(port.read_table(c.read), c.expected) << c.what;
        EXPECT_EQ(c.read.results.size(), 1u) << c.what;
    }
    EXPECT_EQ(reads_sent(), 0u);
}

// A text that is no symbol of the table is no error: compared alone it
// matches no row, and an IN list drops it.
TEST_F(TableRead, SymbolsTheTableLacksMatchNothing)
{
    create("orders");
    make_symbols();
    client_cluster_operations port{*h};
    const cond side{identifier{"side"}};
    table_read alone = read_of("orders", {"price"}, make_conditional_equal_node(side, cond{std::string{"hold"}}));
    EXPECT_EQ(port.read_table(alone), zdr_e_ok);
    table_read listed =
        read_of("orders", {"price"},
                make_conditional_in_node(
                    side, cond{std::make_shared<ordered_set<std::string>>(ordered_set<std::string>{{"buy", "hold"}})}));
    EXPECT_EQ(port.read_table(listed), zdr_e_ok);
}

TEST_F(TableRead, EmptyRangesSendNothing)
{
    create("orders");
    client_cluster_operations port{*h};
    // The condition's window misses the range: nothing to ask.
    const cond ts{identifier{"$timestamp"}};
    table_read r = read_of("orders", {"$timestamp", "price", "side", "venue"},
                           make_conditional_greater_node(ts, cond{zdr::timespec{500, 0}}));
    ASSERT_EQ(port.read_table(r), zdr_e_ok);
    EXPECT_EQ(reads_sent(), 0u);
    EXPECT_TRUE(r.timestamps.empty());
    ASSERT_EQ(r.results.size(), 4u);
    std::vector<std::int32_t> types;
    for (const auto& c : r.results) {
        types.push_back(c->type);
        EXPECT_TRUE(c->empty());
    }
    // timestamp, double, symbol as string, string
    EXPECT_EQ(types, (std::vector<std::int32_t>{3, 0, 5, 5}));
}

} // namespace
