// Reads of one table's rows through the query port of a handle connected to
// three node doubles.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/log/log_capture.hpp"
#include "tests/query/distributed/hand_rows_fixture.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/distributed/cluster_port.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/query/table_reads.hpp"

namespace test_table_read {

namespace {

using namespace zdr::query;
namespace client = zdr::client;
using zdr::kernel::column_type;
namespace node = zdr::test::node;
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

// The texts of a symbol table the cluster does not hold (never written, or
// dropped behind the client's back) match no row, as unknown texts of a
// table that exists do; the log names the symbol table and the table.
TEST_F(TableRead, MissingSymbolTableMatchesNothingAndIsLogged)
{
    const std::string logged = "could not resolve symbol table sides used in table orders";
    const cond side{identifier{"side"}};
    const cond buy = make_conditional_equal_node(side, cond{std::string{"buy"}});
    const cond hold = make_conditional_equal_node(side, cond{std::string{"hold"}});
    client_cluster_operations port{*h};
    const auto read_logging = [&](const cond& where) {
        zdr::test::log_capture log{zdr::log::level::error};
        table_read read = read_of("orders", {"price"}, where);
        EXPECT_EQ(port.read_table(read), zdr_e_ok);
        const std::vector<std::string> lines = log.messages();
        return std::count(lines.begin(), lines.end(), logged);
    };

    create("orders");
    EXPECT_EQ(read_logging(buy), 1) << "never written";

    make_symbols();
    EXPECT_EQ(read_logging(buy), 0) << "a known text";
    EXPECT_EQ(read_logging(hold), 0) << "an unknown text of a table that exists";

    // The double's own operation: drop the symbol table on every node.
    std::vector<std::uint8_t> body{0x51, 0xEC, 0, 5};
    for (const char c : std::string{"sides"}) body.push_back(static_cast<std::uint8_t>(c));
    for (std::size_t i = 0; i < ring->size(); ++i) {
        zdr::chord::chord_carrier_request r;
        r.id = core(i).self().node.id;
        r.count = 1;
        r.payload = zdr::slice{body.data(), body.size()};
        ASSERT_TRUE(std::holds_alternative<zdr::chord::chord_carrier_reply>(core(i).handle(r)));
    }
    EXPECT_EQ(read_logging(buy), 1) << "dropped";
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

// The row times alone: a read of "$timestamp" that may ask for them, under
// the literal true, is one ranged read (154) without columns to every node
// and no select; its times come sorted whatever order the nodes answer in.
// A condition, even one of `$timestamp` alone that the pushdown folds into
// the ranges, keeps the select (151); so does a read not marked.
TEST_F(TableRead, RowTimesAloneAreARangedReadOfEveryNode)
{
    create("orders");
    const node::table description = *core(owner_of("orders")).state<node::table_store>().copy("orders");
    put_rows(2, description, 5000, {row_at(5, 7, {}), row_at(5, 8, {})});
    put_rows(0, description, 1000, {row_at(1, 0, {}), row_at(1, 500'000'000, {})});
    put_rows(1, description, 2000, {row_at(2, 1, {})});
    client_cluster_operations port{*h};
    const cond ts{identifier{"$timestamp"}};
    struct case_ {
        const char* what;
        bool marked;
        cond where;
        std::uint64_t ranged, selects; // requests of each kind over the ring
        std::vector<zdr::timespec> times;
    };
    const std::vector<zdr::timespec> all{{1, 0}, {1, 500'000'000}, {2, 1}, {5, 7}, {5, 8}};
    const std::vector<case_> cases{
        {"unfiltered", true, cond{true}, 3, 0, all},
        {"a $timestamp bound",
         true,
         make_conditional_less_node(ts, cond{zdr::timespec{2, 1}}),
         0,
         3,
         {{1, 0}, {1, 500'000'000}}},
        {"not marked", false, cond{true}, 0, 3, all},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t i = 0; i < ring->size(); ++i) core(i).reset_operation_counts();
        table_read r = read_of("orders", {"$timestamp"}, c.where);
        r.row_times_when_unfiltered = c.marked;
        ASSERT_EQ(port.read_table(r), zdr_e_ok);
        std::uint64_t ranged = 0;
        for (std::size_t i = 0; i < ring->size(); ++i) ranged += core(i).operation_count(154);
        EXPECT_EQ(ranged, c.ranged);
        EXPECT_EQ(reads_sent(), c.selects);
        EXPECT_EQ(std::vector<zdr::timespec>(r.timestamps.begin(), r.timestamps.end()), c.times);
        ASSERT_EQ(r.results.size(), 1u);
        ASSERT_EQ(r.results[0]->size(), c.times.size());
    }
    // No range left: nothing asked.
    for (std::size_t i = 0; i < ring->size(); ++i) core(i).reset_operation_counts();
    table_read none = read_of("orders", {"$timestamp"});
    none.row_times_when_unfiltered = true;
    none.ranges = {{{3, 0}, {3, 0}}};
    ASSERT_EQ(port.read_table(none), zdr_e_ok);
    EXPECT_TRUE(none.timestamps.empty());
    for (std::size_t i = 0; i < ring->size(); ++i) EXPECT_EQ(core(i).operation_count(154), 0u);
}

// "$rowid" asks the nodes for each row's index in its shard: the text names
// the shard's start (ms) and the row's place there in time order (rows
// were stored out of order), the same for a row whatever a filter drops
// around it, and the same on every read. Shards on three nodes.
TEST_F(TableRead, RowIdsNameEachRowsShardAndPlace)
{
    create("orders");
    const node::table description = *core(owner_of("orders")).state<node::table_store>().copy("orders");
    const auto qty = [](std::int64_t q) { return std::vector<node::table_cell>{0.0, q}; };
    put_rows(0, description, 1000, {row_at(1, 500'000'000, qty(1)), row_at(1, 0, qty(7))});
    put_rows(1, description, 2000, {row_at(2, 1, qty(-3))});
    put_rows(2, description, 5000, {row_at(5, 8, qty(-1)), row_at(5, 7, qty(4))});
    client_cluster_operations port{*h};
    struct case_ {
        const char* what;
        cond where;
        std::vector<std::string> texts;
    };
    const std::vector<case_> cases{
        {"every row",
         cond{true},
         {"bkt.1000.index.0", "bkt.1000.index.1", "bkt.2000.index.0", "bkt.5000.index.0", "bkt.5000.index.1"}},
        {"qty < 5",
         make_conditional_less_node(cond{identifier{"qty"}}, cond{std::int64_t{5}}),
         {"bkt.1000.index.1", "bkt.2000.index.0", "bkt.5000.index.0", "bkt.5000.index.1"}},
    };
    for (const case_& c : cases) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(fmt::format("{}, read {}", c.what, round));
            table_read r = read_of("orders", {"$timestamp", "$rowid", "qty"}, c.where);
            ASSERT_EQ(port.read_table(r), zdr_e_ok);
            ASSERT_EQ(r.results.size(), 3u);
            ASSERT_EQ(r.results[1]->type, code_of(result_type::string));
            std::vector<std::string> texts;
            for (const auto& text : std::get<handle_storage>(r.results[1]->values).values) {
                ASSERT_TRUE(text);
                texts.emplace_back(reinterpret_cast<const char*>(text->data()), text->size());
            }
            EXPECT_EQ(texts, c.texts);
        }
    }
}

// A read large enough to be laid out by several jobs (tens of thousands of
// rows over sixty shards on three nodes) keeps every row of every kind in
// its place: the shards in time order, and in one table a shard whose rows
// alternate between two nodes (each row's place found by time). The
// expected rows come from the formula the rows were made by.
TEST_F(TableRead, LargeReadsKeepEveryRowOfEveryKindInPlace)
{
    make_symbols();
    client::symbol_table_handle sides{*h, "sides"};
    const std::int64_t buy = sides.find_code("buy").value_or(-1);
    const std::int64_t sell = sides.find_code("sell").value_or(-1);
    ASSERT_GE(buy, 0);
    ASSERT_GE(sell, 0);
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    constexpr std::size_t shards = 60, per_shard = 1000, rows = shards * per_shard;
    constexpr std::size_t split_shard = 7;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using span = std::pair<std::int64_t, std::int64_t>;
    // Row i at i ms: price, qty, venue, note, side, at; some of each null.
    const auto cells_of = [&](std::size_t i) -> std::vector<node::table_cell> {
        const auto n = static_cast<std::int64_t>(i);
        return {
            i % 97 == 0 ? nan : 0.5 * static_cast<double>(i),          i % 89 == 0 ? least : n,
            i % 83 == 0 ? std::string{} : "v" + std::to_string(i % 7), "n" + std::to_string(i % 5),
            i % 79 == 0 ? least : (i % 3 == 0 ? buy : sell),           span{n, static_cast<std::int64_t>(i % 1000)}};
    };
    const auto fill = [&](const std::string& name, bool split) {
        create(name);
        const node::table description = *core(owner_of(name)).state<node::table_store>().copy(name);
        for (std::size_t s = 0; s < shards; ++s) {
            std::vector<node::table_row> on[2];
            for (std::size_t i = s * per_shard; i < (s + 1) * per_shard; ++i)
                on[split && s == split_shard ? i % 2 : 0].push_back(row_at(
                    static_cast<std::int64_t>(i / 1000), static_cast<std::int64_t>(i % 1000) * 1'000'000, cells_of(i)));
            const auto start = static_cast<std::int64_t>(s * 1000);
            put_rows(s % 3, description, start, std::move(on[0]));
            if (!on[1].empty()) put_rows((s + 1) % 3, description, start, std::move(on[1]));
        }
    };
    fill("big", false);
    fill("split", true);

    client_cluster_operations port{*h};
    for (const char* name : {"big", "split"}) {
        table_read read = read_of(name, {"$timestamp", "price", "qty", "venue", "note", "side", "at"});
        ASSERT_EQ(port.read_table(read), zdr_e_ok) << name;
        // Read through a const view: a non-const access would give the
        // times rows of their own.
        const table_read& r = read;
        ASSERT_EQ(r.timestamps.size(), rows) << name;
        ASSERT_EQ(r.results.size(), 7u) << name;
        const auto& stamps = std::get<timestamp_storage>(r.results[0]->values).values;
        const auto& price = std::get<double_storage>(r.results[1]->values).values;
        const auto& qty = std::get<int64_storage>(r.results[2]->values).values;
        const auto& venue = std::get<handle_storage>(r.results[3]->values).values;
        const auto& note = std::get<handle_storage>(r.results[4]->values).values;
        const auto& side = std::get<handle_storage>(r.results[5]->values).values;
        const auto& at = std::get<timestamp_storage>(r.results[6]->values).values;
        const auto text = [](const buffer_handle& b) {
            return b ? std::string{reinterpret_cast<const char*>(b->data()), b->size()} : std::string{"<null>"};
        };
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < rows && wrong < 5; ++i) {
            const zdr::timespec t{static_cast<std::int64_t>(i / 1000), static_cast<std::int64_t>(i % 1000) * 1'000'000};
            const std::string expected_venue = i % 83 == 0 ? "<null>" : "v" + std::to_string(i % 7);
            const std::string expected_side = i % 79 == 0 ? "<null>" : (i % 3 == 0 ? "buy" : "sell");
            const bool price_right = i % 97 == 0 ? std::isnan(price[i]) : price[i] == 0.5 * static_cast<double>(i);
            const bool row_right =
                r.timestamps[i] == t && stamps[i] == t && price_right &&
                qty[i] == (i % 89 == 0 ? least : static_cast<std::int64_t>(i)) && text(venue[i]) == expected_venue &&
                text(note[i]) == "n" + std::to_string(i % 5) && text(side[i]) == expected_side &&
                at[i] == (zdr::timespec{static_cast<std::int64_t>(i), static_cast<std::int64_t>(i % 1000)});
            if (!row_right) {
                ++wrong;
                ADD_FAILURE() << name << ": row " << i << " at " << r.timestamps[i].tv_sec << "."
                              << r.timestamps[i].tv_nsec << " qty " << qty[i] << " side " << text(side[i]);
            }
        }
        for (std::size_t k = 1; k < 7; ++k)
            EXPECT_TRUE(
                std::visit([](const auto& store) -> const row_times& { return store.timestamps; }, r.results[k]->values)
                    .shares_with(r.timestamps))
                << name << " column " << k;
    }
}

// A symbol column of many codes interleaved row by row (each row a code
// other than the row before's, hundreds of codes meeting in the same few
// slots of any small table of recent codes, some rows null), read over
// enough shards to be placed by several jobs: every row shows its own
// code's text, both with rows that own their texts and with rows that point
// at texts the caller keeps. The expected texts come from the formula the
// rows were made by.
TEST_F(TableRead, SymbolColumnsOfManyInterleavedCodesShowEachRowsText)
{
    create_described("mixed", {{"k", column_type::symbol, std::string{"venues"}}});
    constexpr std::size_t symbols = 300, shards = 24, per_shard = 1000, rows = shards * per_shard;
    client::symbol_set texts;
    for (std::size_t i = 0; i < symbols; ++i) texts.insert(fmt::format("s{}", i));
    client::symbol_table_handle venues{*h, "venues"};
    ASSERT_EQ(venues.insert_symbols(texts), zdr_e_ok);
    std::vector<std::int64_t> code_of_symbol(symbols);
    for (std::size_t i = 0; i < symbols; ++i) {
        code_of_symbol[i] = venues.find_code(fmt::format("s{}", i)).value_or(-1);
        ASSERT_GE(code_of_symbol[i], 0);
    }
    constexpr std::int64_t null_code = std::numeric_limits<std::int64_t>::min();
    // Row i holds symbol (i * 7 + i / 13) % 300: consecutive rows differ,
    // and every code comes back within a few dozen rows.
    const auto symbol_of = [](std::size_t i) -> std::optional<std::size_t> {
        if (i % 101 == 0) return std::nullopt;
        return (i * 7 + i / 13) % symbols;
    };
    const node::table description = *core(owner_of("mixed")).state<node::table_store>().copy("mixed");
    for (std::size_t s = 0; s < shards; ++s) {
        std::vector<node::table_row> shard_rows;
        for (std::size_t i = s * per_shard; i < (s + 1) * per_shard; ++i) {
            const auto symbol = symbol_of(i);
            shard_rows.push_back(row_at(static_cast<std::int64_t>(i / 1000),
                                        static_cast<std::int64_t>(i % 1000) * 1'000'000,
                                        {symbol ? code_of_symbol[*symbol] : null_code}));
        }
        put_rows(s % 3, description, static_cast<std::int64_t>(s * 1000), std::move(shard_rows));
    }

    client_cluster_operations port{*h};
    for (const bool kept_by_caller : {false, true}) {
        std::vector<std::shared_ptr<const void>> owners;
        table_read read = read_of("mixed", {"k"});
        if (kept_by_caller) read.symbol_text_owners = &owners;
        ASSERT_EQ(port.read_table(read), zdr_e_ok) << kept_by_caller;
        const table_read& r = read;
        ASSERT_EQ(r.results.size(), 1u);
        const auto& k = std::get<handle_storage>(r.results[0]->values).values;
        ASSERT_EQ(k.size(), rows);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < rows && wrong < 5; ++i) {
            const auto symbol = symbol_of(i);
            const std::string expected = symbol ? fmt::format("s{}", *symbol) : std::string{"<null>"};
            const std::string got =
                k[i] ? std::string{reinterpret_cast<const char*>(k[i]->data()), k[i]->size()} : std::string{"<null>"};
            if (got != expected) {
                ++wrong;
                ADD_FAILURE() << "owners kept by the caller: " << kept_by_caller << ", row " << i << ": " << got
                              << " instead of " << expected;
            }
        }
        if (kept_by_caller) {
            EXPECT_EQ(owners.size(), symbols);
        }
    }
}

// Written straight as result cells, every kind of value and its null: by
// the handle that made the symbols (their codes are cached) and by a fresh
// one (the codes are resolved once the replies are in). A code the symbol
// table lacks reads as none, like the null code.
TEST_F(TableRead, CellsShowEveryKindAndItsNull)
{
    create("orders");
    make_symbols();
    client::symbol_table_handle sides{*h, "sides"};
    const std::int64_t buy = sides.find_code("buy").value_or(-1);
    const std::int64_t sell = sides.find_code("sell").value_or(-1);
    ASSERT_GE(buy, 0);
    ASSERT_GE(sell, 0);
    const node::table description = *core(owner_of("orders")).state<node::table_store>().copy("orders");
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using span = std::pair<std::int64_t, std::int64_t>;
    // price, qty, venue, note, side, at
    put_rows(0, description, 1000,
             {row_at(1, 0, {1.5, std::int64_t{7}, std::string{"v1"}, std::string{"n1"}, buy, span{5, 6}}),
              row_at(1, 500'000'000, {nan, least, std::string{}, std::string{}, least, span{least, least}})});
    put_rows(
        1, description, 2000,
        {row_at(2, 0, {}),
         row_at(2, 1, {2.5, std::int64_t{-3}, std::string{"v1"}, std::string{"n2"}, sell, span{-1, 999'999'999}}),
         row_at(2, 2, {-0.5, std::int64_t{0}, std::string{"v2"}, std::string{"n1"}, std::int64_t{999}, span{0, 0}})});

    // side, $timestamp, price, qty, venue, note, at, price again
    const std::vector<std::vector<std::string>> expected = {
        {"s:buy", "t:1.0", "d:1.5", "i:7", "s:v1", "b:n1", "t:5.6", "d:1.5"},
        {"none", "t:1.500000000", "none", "none", "none", "none", "none", "none"},
        {"none", "t:2.0", "none", "none", "none", "none", "none", "none"},
        {"s:sell", "t:2.1", "d:2.5", "i:-3", "s:v1", "b:n2", "t:-1.999999999", "d:2.5"},
        {"none", "t:2.2", "d:-0.5", "i:0", "s:v2", "b:n1", "t:0.0", "d:-0.5"},
    };
    const auto shown = [](const zdr_query_cell_t& c) -> std::string {
        const auto bytes = [](const void* data, std::uint64_t size) {
            return std::string{static_cast<const char*>(data), static_cast<std::size_t>(size)};
        };
        switch (c.type) {
        case zdr_query_cell_none: return "none";
        case zdr_query_cell_double: return fmt::format("d:{}", c.payload.double_);
        case zdr_query_cell_int64: return fmt::format("i:{}", c.payload.int64_);
        case zdr_query_cell_timestamp:
            return fmt::format("t:{}.{}", c.payload.timestamp.tv_sec, c.payload.timestamp.tv_nsec);
        case zdr_query_cell_string: return "s:" + bytes(c.payload.string.data, c.payload.string.length);
        case zdr_query_cell_blob: return "b:" + bytes(c.payload.blob.content, c.payload.blob.content_length);
        default: return fmt::format("type {}", static_cast<int>(c.type));
        }
    };

    zdr_error_t connected = zdr_e_ok;
    const std::unique_ptr<client::handle> fresh = ring->connect(connected);
    ASSERT_EQ(connected, zdr_e_ok);
    for (client::handle* reader : {h.get(), fresh.get()}) {
        const char* what = reader == h.get() ? "cached codes" : "fresh handle";
        client_cluster_operations port{*reader};
        table_read r = read_of("orders", {"$timestamp", "price", "qty", "venue", "note", "side", "at"});
        table_read_cells cells;
        cells.sources = {5, 0, 1, 2, 3, 4, 6, 1};
        r.cells = &cells;
        ASSERT_EQ(port.read_table(r), zdr_e_ok) << what;
        ASSERT_TRUE(cells.written) << what;
        EXPECT_EQ(r.point_count, 5u) << what;
        std::vector<std::vector<std::string>> got;
        for (const zdr_query_cell_t* row : cells.rows.rows) {
            std::vector<std::string>& cells_shown = got.emplace_back();
            for (std::size_t j = 0; j < 8; ++j) cells_shown.push_back(shown(row[j]));
        }
        EXPECT_EQ(got, expected) << what;
        // One use per cell: the price shown twice has no pooled payload.
        EXPECT_EQ(cells.rows.payloads.use_count("v1"), 2u) << what;
        EXPECT_EQ(cells.rows.payloads.use_count("n1"), 2u) << what;
        EXPECT_EQ(cells.rows.payloads.use_count("buy"), 1u) << what;
        EXPECT_EQ(cells.rows.payloads.use_count("sell"), 1u) << what;
        EXPECT_EQ(cells.rows.payloads.size(), 6u) << what; // v1 v2 n1 n2 buy sell
    }
}

// A chunk's symbol codes far apart (a table of 5000 symbols, a chunk using
// the lowest code, the middle and the highest) and close together (another
// chunk):
// each cell shows its code's text, with one pooled use per cell.
TEST_F(TableRead, SymbolCellsOfCodesFarApartAndCloseTogether)
{
    create_described("wide", {{"k", column_type::symbol, std::string{"many"}}});
    client::symbol_set texts;
    for (int i = 0; i < 5000; ++i) texts.insert(fmt::format("s{}", i));
    client::symbol_table_handle many{*h, "many"};
    ASSERT_EQ(many.insert_symbols(texts), zdr_e_ok);
    // The texts by code: the codes of the first, 2500th and last, the 8th and
    // 9th.
    std::map<std::int64_t, std::string> by_code;
    for (const std::string& text : texts) by_code.emplace(many.find_code(text).value_or(-1), text);
    ASSERT_EQ(by_code.size(), 5000u);
    ASSERT_GE(by_code.begin()->first, 0);
    const auto nth = [&](std::size_t n) { return *std::next(by_code.begin(), static_cast<std::ptrdiff_t>(n)); };
    const auto [first, first_text] = nth(0);
    const auto [middle, middle_text] = nth(2500);
    const auto [last, last_text] = nth(4999);
    const auto [near, near_text] = nth(7);
    const auto [next, next_text] = nth(8);
    ASSERT_GT(last - first, 4096);
    constexpr std::int64_t null_code = std::numeric_limits<std::int64_t>::min();
    const node::table description = *core(owner_of("wide")).state<node::table_store>().copy("wide");
    // Six rows in the shard at 1 s, three in the one at 2 s.
    put_rows(0, description, 1000,
             {row_at(1, 0, {first}), row_at(1, 1, {last}), row_at(1, 2, {first}), row_at(1, 3, {null_code}),
              row_at(1, 4, {last}), row_at(1, 5, {middle})});
    put_rows(1, description, 2000, {row_at(2, 0, {next}), row_at(2, 1, {near}), row_at(2, 2, {next})});

    client_cluster_operations port{*h};
    table_read r = read_of("wide", {"k"});
    table_read_cells cells;
    cells.sources = {0};
    r.cells = &cells;
    ASSERT_EQ(port.read_table(r), zdr_e_ok);
    ASSERT_TRUE(cells.written);
    std::vector<std::string> got;
    for (const zdr_query_cell_t* row : cells.rows.rows)
        got.push_back(row[0].type == zdr_query_cell_string
                          ? std::string{row[0].payload.string.data, row[0].payload.string.length}
                      : row[0].type == zdr_query_cell_none ? "none"
                                                           : "?");
    EXPECT_EQ(got, (std::vector<std::string>{first_text, last_text, first_text, "none", last_text, middle_text,
                                             next_text, near_text, next_text}));
    EXPECT_EQ(cells.rows.payloads.use_count(first_text), 2u);
    EXPECT_EQ(cells.rows.payloads.use_count(last_text), 2u);
    EXPECT_EQ(cells.rows.payloads.use_count(middle_text), 1u);
    EXPECT_EQ(cells.rows.payloads.use_count(next_text), 2u);
    EXPECT_EQ(cells.rows.payloads.use_count(near_text), 1u);
    EXPECT_EQ(cells.rows.payloads.size(), 5u);
}

} // namespace

} // namespace test_table_read
