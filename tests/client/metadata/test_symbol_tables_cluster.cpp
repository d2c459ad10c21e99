// Symbol tables in a ring of three node doubles: the symbol-table operations
// and the client's symbol cache over them.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/client/metadata/cluster_fixture.hpp"
#include "tests/log/log_capture.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/int_entries.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/metadata/symbol_prefetch.hpp"
#include "zdr/client/metadata/symbol_tables.hpp"
#include "zdr/client/metadata/table_cache.hpp"

namespace {

using namespace zdr;
using namespace zdr::client;

std::vector<std::uint8_t> name_body(std::uint16_t code, std::string_view name)
{
    std::vector<std::uint8_t> p{static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8), 0};
    std::uint64_t n = name.size();
    do {
        std::uint8_t b = n & 0x7F;
        n >>= 7;
        if (n) b |= 0x80;
        p.push_back(b);
    } while (n);
    p.insert(p.end(), name.begin(), name.end());
    return p;
}

struct SymbolTables : test::three_nodes {
    std::unique_ptr<handle> h = connect();

    std::size_t total_requests()
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < cluster.size(); ++i) n += cluster.node(i).requests();
        return n;
    }

    std::int64_t index_of(std::string_view table)
    {
        auto [index, code] = symtable_get_index(*h, table);
        EXPECT_EQ(code, zdr_e_ok);
        return index;
    }

    // Drops the symbol table from every node (the double's test operation).
    void drop_table(std::string_view table)
    {
        const auto payload = name_body(0xEC51, table);
        for (std::size_t i = 0; i < cluster.size(); ++i) {
            chord::chord_carrier_request r;
            r.id = cluster.node(i).core().self().node.id;
            r.count = 1;
            r.payload = zdr::slice{payload.data(), payload.size()};
            const auto answer = cluster.node(i).core().handle(r);
            ASSERT_TRUE(std::holds_alternative<chord::chord_carrier_reply>(answer));
            ASSERT_FALSE(std::get<chord::chord_carrier_reply>(answer).result.error);
        }
    }

    // Sets the table's version entry on its owner.
    void set_version(std::string_view table, std::int64_t value)
    {
        auto payload = name_body(0xEC52, table);
        for (int i = 0; i < 8; ++i)
            payload.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
        chord::chord_carrier_request r;
        r.id = symbol_version_entry(table).id;
        r.count = 1;
        r.payload = zdr::slice{payload.data(), payload.size()};
        const auto answer = owner_of(r.id).handle(r);
        ASSERT_TRUE(std::holds_alternative<chord::chord_carrier_reply>(answer));
        ASSERT_FALSE(std::get<chord::chord_carrier_reply>(answer).result.error);
    }
};

TEST_F(SymbolTables, FirstCreationGivesCodesZeroToNMinusOne)
{
    const symbol_set symbols{"buy", "sell", "-", "a.b", "x y"};
    symbol_to_code_map codes;
    ASSERT_EQ(symtable_find_or_create_codes(*h, "sides", symbols, codes), zdr_e_ok);
    ASSERT_EQ(codes.size(), symbols.size());
    std::set<std::int64_t> values;
    for (const auto& [s, c] : codes) values.insert(c);
    EXPECT_EQ(values, (std::set<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(index_of("sides"), 5);

    // Read back both ways.
    symbol_to_code_map found;
    symbol_set missing;
    ASSERT_EQ(symtable_find_codes(*h, "sides", symbols, found, missing), zdr_e_ok);
    EXPECT_EQ(found, codes);
    EXPECT_TRUE(missing.empty());
    code_set all{0, 1, 2, 3, 4, 5};
    code_to_symbol_map texts;
    code_set unknown;
    ASSERT_EQ(symtable_find_symbols(*h, "sides", all, texts, unknown), zdr_e_ok);
    EXPECT_EQ(unknown, code_set{5});
    for (const auto& [s, c] : codes) EXPECT_EQ(texts.at(c), s);

    // The empty symbol stands for null: it is never stored.
    symbol_to_code_map none;
    EXPECT_EQ(symtable_find_or_create_codes(*h, "sides", {""}, none), zdr_e_invalid_argument);
    EXPECT_EQ(index_of("sides"), 5);
}

TEST_F(SymbolTables, ExistingSymbolsAreNotCreatedAgain)
{
    symbol_to_code_map first;
    ASSERT_EQ(symtable_find_or_create_codes(*h, "t", {"a", "b"}, first), zdr_e_ok);
    symbol_to_code_map second;
    ASSERT_EQ(symtable_find_or_create_codes(*h, "t", {"b", "a", "c"}, second), zdr_e_ok);
    EXPECT_EQ(second.at("a"), first.at("a"));
    EXPECT_EQ(second.at("b"), first.at("b"));
    EXPECT_EQ(second.at("c"), 2);
    EXPECT_EQ(index_of("t"), 3) << "only the missing symbol reserved a code";
}

TEST_F(SymbolTables, TablesWithDotsKeepTheirSymbolsApart)
{
    symbol_to_code_map a, ab;
    ASSERT_EQ(symtable_find_or_create_codes(*h, "a", {"b.c"}, a), zdr_e_ok);
    ASSERT_EQ(symtable_find_or_create_codes(*h, "a.b", {"c"}, ab), zdr_e_ok);
    // Each table has its own symbol: both got code 0 of their own table.
    EXPECT_EQ(a.at("b.c"), 0);
    EXPECT_EQ(ab.at("c"), 0);
    symbol_to_code_map found;
    symbol_set missing;
    ASSERT_EQ(symtable_find_codes(*h, "a.b", {"c", "b.c"}, found, missing), zdr_e_ok);
    EXPECT_EQ(missing, symbol_set{"b.c"});
}

TEST_F(SymbolTables, ZeroBytesAndEmptyInputsAreRefused)
{
    test::log_capture capture;
    const std::size_t before = total_requests();
    symbol_to_code_map found;
    symbol_set missing;
    const std::string bad{"a\0b", 3};
    EXPECT_EQ(symtable_find_codes(*h, "t", {"fine", bad}, found, missing), zdr_e_invalid_argument);
    EXPECT_EQ(total_requests(), before);
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Null characters are forbidden in symbol names: see '" + bad + "'");

    EXPECT_EQ(symtable_find_codes(*h, "t", {}, found, missing), zdr_e_invalid_argument);
    code_to_symbol_map texts;
    code_set unknown;
    EXPECT_EQ(symtable_find_symbols(*h, "t", {}, texts, unknown), zdr_e_invalid_argument);
}

TEST_F(SymbolTables, InvalidIndex)
{
    ASSERT_EQ(int_entry_put(h.get(), symbol_index_entry("broken"), -1), zdr_e_ok);
    test::log_capture capture;
    const auto [index, code] = symtable_get_index(*h, "broken");
    EXPECT_EQ(code, zdr_e_data_corruption);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Got invalid symbol table index"});
    EXPECT_EQ(symtable_get_index(*h, "absent").second, zdr_e_alias_not_found);
}

TEST_F(SymbolTables, VersionIsCreatedOnceWithTheTime)
{
    const std::int64_t before = system_ticks() / 10;
    const auto [v1, c1] = symtable_get_version(*h, "t");
    const std::int64_t after = system_ticks() / 10;
    ASSERT_EQ(c1, zdr_e_ok);
    EXPECT_GE(v1, before);
    EXPECT_LE(v1, after);
    auto other = connect();
    const auto [v2, c2] = symtable_get_version(*other, "t");
    ASSERT_EQ(c2, zdr_e_ok);
    EXPECT_EQ(v2, v1);
}

// A symbol another client created between this client's lookup and its
// creation is reported, not written, and found with the other's code.
TEST_F(SymbolTables, ASymbolCreatedMeanwhileKeepsTheOthersCode)
{
    auto other = connect();
    symbol_to_code_map theirs;
    ASSERT_EQ(symtable_find_or_create_codes(*other, "t", {"x", "y"}, theirs), zdr_e_ok);

    symbol_to_code_map created;
    symbol_set meanwhile;
    ASSERT_EQ(symtable_create_codes(*h, "t", {"x", "z"}, created, meanwhile), zdr_e_ok);
    EXPECT_EQ(meanwhile, symbol_set{"x"});
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created.at("z"), 3) << "codes 2 and 3 were reserved; 2 stays unused";

    symbol_to_code_map all;
    ASSERT_EQ(symtable_find_or_create_codes(*h, "t", {"x", "y", "z"}, all), zdr_e_ok);
    EXPECT_EQ(all.at("x"), theirs.at("x"));
    EXPECT_EQ(all.at("z"), 3);
    code_to_symbol_map texts;
    code_set unknown;
    ASSERT_EQ(symtable_find_symbols(*h, "t", {0, 1, 2, 3}, texts, unknown), zdr_e_ok);
    EXPECT_EQ(unknown, code_set{2});
}

// Two clients create their first symbols in a table without an index at the
// same moment, many times over: whoever loses the index creation falls back
// to the addition, and the codes of the two never overlap.
TEST_F(SymbolTables, TwoClientsRacingToCreateTheIndex)
{
    auto other = connect();
    for (int round = 0; round < 20; ++round) {
        const std::string table = "race" + std::to_string(round);
        std::barrier start{2};
        symbol_to_code_map mine, theirs;
        zdr_error_t my_code = zdr_e_uninitialized, their_code = zdr_e_uninitialized;
        std::thread t1{[&] {
            start.arrive_and_wait();
            my_code = symtable_find_or_create_codes(*h, table, {"a", "b", "c"}, mine);
        }};
        std::thread t2{[&] {
            start.arrive_and_wait();
            their_code = symtable_find_or_create_codes(*other, table, {"d", "e"}, theirs);
        }};
        t1.join();
        t2.join();
        ASSERT_EQ(my_code, zdr_e_ok);
        ASSERT_EQ(their_code, zdr_e_ok);
        std::set<std::int64_t> codes;
        for (const auto& [s, c] : mine) codes.insert(c);
        for (const auto& [s, c] : theirs) codes.insert(c);
        EXPECT_EQ(codes, (std::set<std::int64_t>{0, 1, 2, 3, 4})) << table;
        EXPECT_EQ(index_of(table), 5);
    }
}

// The same symbols from two clients at once: one code each, the same for both.
TEST_F(SymbolTables, TwoClientsCreatingTheSameSymbolsAgree)
{
    auto other = connect();
    for (int round = 0; round < 10; ++round) {
        const std::string table = "same" + std::to_string(round);
        std::barrier start{2};
        const symbol_set symbols{"p", "q", "r", "s"};
        symbol_table_handle mine{*h, table};
        symbol_table_handle theirs{*other, table};
        zdr_error_t c1 = zdr_e_uninitialized, c2 = zdr_e_uninitialized;
        std::thread t1{[&] {
            start.arrive_and_wait();
            c1 = mine.insert_symbols(symbols);
        }};
        std::thread t2{[&] {
            start.arrive_and_wait();
            c2 = theirs.insert_symbols(symbols);
        }};
        t1.join();
        t2.join();
        ASSERT_EQ(c1, zdr_e_ok);
        ASSERT_EQ(c2, zdr_e_ok);
        for (const std::string& s : symbols) {
            ASSERT_TRUE(mine.find_code(s).has_value()) << s;
            EXPECT_EQ(mine.find_code(s), theirs.find_code(s)) << s;
        }
    }
}

TEST_F(SymbolTables, CacheResolvesCodesAndSymbols)
{
    symbol_to_code_map codes;
    ASSERT_EQ(symtable_find_or_create_codes(*h, "t", {"u", "v", "w"}, codes), zdr_e_ok);

    auto reader = connect();
    symbol_table_handle r{*reader, "t"};
    ASSERT_EQ(symbol_cache_resolve_codes(r, {codes.at("v"), 99}), zdr_e_ok);
    EXPECT_EQ(r.find_symbol(codes.at("v")), "v");
    EXPECT_EQ(r.find_symbol(99), std::nullopt);
    symbol_set not_found;
    ASSERT_EQ(symbol_cache_resolve_symbols(r, {"w", "nope"}, not_found), zdr_e_ok);
    EXPECT_EQ(r.find_code("w"), codes.at("w"));
    EXPECT_EQ(not_found, symbol_set{"nope"});
    ASSERT_EQ(symbol_cache_refresh(r), zdr_e_ok);
    EXPECT_EQ(r.cached_symbols(), 3u);
}

// The table is dropped and made anew by another client: the cache sees the
// new version, drops what it held and refills from the new table.
TEST_F(SymbolTables, ChangedVersionClearsAndRefillsTheCache)
{
    symbol_table_handle cached{*h, "t"};
    ASSERT_EQ(cached.insert_symbols({"old0", "old1"}), zdr_e_ok);
    ASSERT_EQ(symbol_cache_refresh(cached), zdr_e_ok);
    ASSERT_TRUE(cached.find_code("old1").has_value());

    drop_table("t");
    auto other = connect();
    symbol_to_code_map fresh;
    ASSERT_EQ(symtable_find_or_create_codes(*other, "t", {"new0"}, fresh), zdr_e_ok);
    set_version("t", 123456789); // make sure the version differs

    test::log_capture capture;
    ASSERT_EQ(symbol_cache_refresh(cached), zdr_e_ok);
    EXPECT_EQ(cached.cached_version(), 123456789);
    EXPECT_EQ(cached.find_code("old1"), std::nullopt);
    EXPECT_EQ(cached.find_code("new0"), 0);
    EXPECT_EQ(cached.find_symbol(0), "new0");
    const auto messages = capture.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "Symbol table version changed");
}

// Eight threads of one client, a handle each, resolving overlapping symbols.
TEST_F(SymbolTables, EightThreadsResolveOneCodePerSymbol)
{
    std::vector<std::map<std::string, std::int64_t>> seen(8);
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t) {
        pool.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                symbol_table_handle sh{*h, "shared"};
                symbol_set batch;
                for (int i = 0; i < 10; ++i) batch.insert("v" + std::to_string((t * 7 + round * 3 + i) % 40));
                symbol_set missing;
                for (const auto& s : batch)
                    if (!sh.find_code(s)) missing.insert(s);
                ASSERT_EQ(sh.insert_symbols(missing), zdr_e_ok);
                for (const auto& s : batch) {
                    const auto code = sh.find_code(s);
                    ASSERT_TRUE(code) << s;
                    seen[static_cast<std::size_t>(t)][s] = *code;
                }
            }
        });
    }
    for (auto& th : pool) th.join();
    std::map<std::string, std::int64_t> all;
    std::set<std::int64_t> codes;
    for (const auto& m : seen)
        for (const auto& [s, c] : m) {
            const auto [it, inserted] = all.emplace(s, c);
            EXPECT_EQ(it->second, c) << s;
            if (inserted) codes.insert(c);
        }
    EXPECT_EQ(codes.size(), all.size());
    // The cluster agrees with what the threads saw.
    symbol_set names;
    for (const auto& [s, c] : all) names.insert(s);
    symbol_to_code_map found;
    symbol_set missing;
    ASSERT_EQ(symtable_find_codes(*h, "shared", names, found, missing), zdr_e_ok);
    for (const auto& [s, c] : all) EXPECT_EQ(found.at(s), c) << s;
}

// Reads sent ahead: the version and the count of codes of a table the
// handle never used, noted for one use. The first resolution of codes after
// it asks only for the codes (the next one checks the version again); or,
// within a bound, a fill takes every symbol of the table under that version.
// A table the handle has a version of, or that was never written, gets no
// request and nothing is created for it.
TEST_F(SymbolTables, ReadsAheadNoteTheVersionForOneUse)
{
    symbol_to_code_map codes;
    ASSERT_EQ(symtable_find_or_create_codes(*h, "t", {"u", "v", "w"}, codes), zdr_e_ok);
    const auto [version, read] = symtable_get_version(*h, "t");
    ASSERT_EQ(read, zdr_e_ok);

    auto reader = connect();
    symbol_versions_ahead{*reader, {"t", "never"}}.finish();
    symbol_table_handle r{*reader, "t"};
    EXPECT_EQ(r.cached_version(), version);
    EXPECT_EQ(r.cached_symbols(), 0u);
    EXPECT_EQ(symbol_table_handle(*reader, "never").cached_version(), unset_symbol_version);
    std::int64_t value = 0;
    EXPECT_EQ(int_entry_get(h.get(), symbol_version_entry("never"), value), zdr_e_alias_not_found);
    EXPECT_EQ(int_entry_get(h.get(), symbol_index_entry("never"), value), zdr_e_alias_not_found);

    std::size_t before = total_requests();
    ASSERT_EQ(symbol_cache_resolve_codes(r, {codes.at("v")}), zdr_e_ok);
    const std::size_t noted = total_requests() - before;
    EXPECT_EQ(r.find_symbol(codes.at("v")), "v");
    before = total_requests();
    ASSERT_EQ(symbol_cache_resolve_codes(r, {codes.at("w")}), zdr_e_ok);
    EXPECT_EQ(total_requests() - before, noted + 1); // the version's read
    EXPECT_EQ(r.find_symbol(codes.at("w")), "w");

    // Above the bound nothing is fetched, and the count is gone after.
    auto second = connect();
    symbol_versions_ahead{*second, {"t"}}.finish();
    const symbol_table_handle s{*second, "t"};
    symbol_codes_ahead{*second, {"t"}, 2}.finish();
    EXPECT_EQ(s.cached_symbols(), 0u);
    symbol_codes_ahead{*second, {"t"}, 3}.finish();
    EXPECT_EQ(s.cached_symbols(), 0u);

    auto third = connect();
    symbol_versions_ahead{*third, {"t"}}.finish();
    symbol_codes_ahead{*third, {"t"}, 3}.finish();
    const symbol_table_handle w{*third, "t"};
    EXPECT_EQ(w.cached_symbols(), 3u);
    EXPECT_EQ(w.cached_version(), version);
    for (const auto& [text, code] : codes) EXPECT_EQ(w.find_code(text), code) << text;

    // A known version: nothing asked.
    before = total_requests();
    symbol_versions_ahead{*third, {"t"}}.finish();
    symbol_codes_ahead{*third, {"t"}, 3}.finish();
    EXPECT_EQ(total_requests(), before);
}

// A small table fetched whole beside a read may grow between the count
// noted ahead and the read's replies: looking at the noted count leaves it
// for the fetch, the fetch caches the codes it brought, and a code it did
// not bring is asked when met.
TEST_F(SymbolTables, ACodeAddedAfterTheNotedCountIsAskedWhenMet)
{
    symbol_to_code_map codes;
    ASSERT_EQ(symtable_find_or_create_codes(*h, "venues", {"binance", "kraken"}, codes), zdr_e_ok);
    const auto [version, read] = symtable_get_version(*h, "venues");
    ASSERT_EQ(read, zdr_e_ok);
    auto reader = connect();
    symbol_versions_ahead{*reader, {"venues"}}.finish();
    {
        symbol_table_handle peek{*reader, "venues"};
        EXPECT_EQ(symbol_cache_noted_count(peek), std::optional<std::uint64_t>{2});
        EXPECT_EQ(symbol_cache_noted_count(peek), std::optional<std::uint64_t>{2});
    }
    symbol_to_code_map grown;
    ASSERT_EQ(symtable_find_or_create_codes(*h, "venues", {"coinbase"}, grown), zdr_e_ok);
    symbol_codes_ahead{*reader, {"venues"}, 128}.finish();

    symbol_table_handle r{*reader, "venues"};
    EXPECT_EQ(r.cached_symbols(), 2u);
    EXPECT_EQ(r.cached_version(), version);
    EXPECT_FALSE(symbol_cache_noted_count(r).has_value());
    EXPECT_EQ(r.find_symbol(codes.at("kraken")), "kraken");
    EXPECT_FALSE(r.find_symbol(grown.at("coinbase")).has_value());
    ASSERT_EQ(symbol_cache_resolve_codes(r, {grown.at("coinbase")}), zdr_e_ok);
    EXPECT_EQ(r.find_symbol(grown.at("coinbase")), "coinbase");
    EXPECT_EQ(r.find_symbol(codes.at("binance")), "binance");
}

// Reads ahead from threads sharing one handle, each with a table of its
// own and most of its reads given up unfinished (a failed estimate's way,
// their replies abandoned in flight): every finished one notes its table's
// version for one use, and the handle's connections serve the resolutions
// after.
TEST_F(SymbolTables, ReadsAheadFromThreadsSharingAHandle)
{
    const std::vector<std::string> tables = {"venues", "pairs.spot", "pairs.perp", "assets"};
    const std::vector<std::vector<std::string>> symbols = {
        {"binance", "kraken"}, {"BTC-USDT", "ETH-USDT", "SOL-USDT"}, {"BTC-PERP"}, {"BTC", "ETH", "USDT", "SOL"}};
    std::vector<symbol_to_code_map> codes(tables.size());
    std::vector<std::int64_t> versions;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        ASSERT_EQ(symtable_find_or_create_codes(*h, tables[i], {symbols[i].begin(), symbols[i].end()}, codes[i]),
                  zdr_e_ok);
        const auto [version, read] = symtable_get_version(*h, tables[i]);
        ASSERT_EQ(read, zdr_e_ok);
        versions.push_back(version);
    }

    auto reader = connect();
    constexpr int rounds = 25;
    std::barrier start{static_cast<std::ptrdiff_t>(tables.size())};
    std::vector<std::thread> pool;
    for (std::size_t i = 0; i < tables.size(); ++i)
        pool.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int round = 0; round < rounds; ++round) {
                symbol_versions_ahead ahead{*reader, {tables[i]}};
                if (round == rounds - 1) ahead.finish();
            }
        });
    for (auto& th : pool) th.join();

    for (std::size_t i = 0; i < tables.size(); ++i) {
        symbol_table_handle r{*reader, tables[i]};
        EXPECT_EQ(r.cached_version(), versions[i]) << tables[i];
        EXPECT_EQ(r.cached_symbols(), 0u) << tables[i];
        const std::string& last = symbols[i].back();
        ASSERT_EQ(symbol_cache_resolve_codes(r, {codes[i].at(last)}), zdr_e_ok) << tables[i];
        EXPECT_EQ(r.find_symbol(codes[i].at(last)), last) << tables[i];
    }
}

} // namespace
