/*
 * Tests the cache that keeps table descriptions by table id. A test builds a description whose
 * names are views into a disposable buffer, inserts it, and checks the record handed back, which
 * owns its strings and finds columns by name. Lookups take a flag that decides whether an expired
 * record is erased or still returned, and a clock moved by hand makes the lifetime exact. The
 * other tests cover duplicate names, aggregated tables, replacement, comparison and eight threads
 * sharing one cache.
 */
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/client/metadata/table_cache.hpp"

namespace {

using namespace zdr::client;

// The reply buffer a decoded description points into; tests destroy it to
// show that cached views do not depend on it.
struct reply_texts {
    // Each string has its own allocation because views into it are handed out: when the vector
    // grows only the pointers move, while a short string held directly would move its characters
    // and leave earlier views dangling.
    std::vector<std::unique_ptr<std::string>> texts;
    std::string_view keep(std::string s)
    {
        texts.push_back(std::make_unique<std::string>(std::move(s)));
        return *texts.back();
    }
};

table_metadata sample_metadata(reply_texts& r)
{
    table_metadata m;
    m.next_index = 4;
    m.shard_size = 86400000;
    m.ttl = 0;
    // The middle name is five bytes long, zero byte included, so lookups and schemas meet both
    // forms of a name.
    m.columns = {
        {r.keep("price"), column_types::double_, 1, {}},
        {r.keep(std::string{"side\0", 5}), column_types::symbol, 2, r.keep("coinbase_sides")},
        {r.keep("size"), column_types::double_, 3, {}},
    };
    return m;
}

// A clock the test moves by hand.
struct manual_clock {
    // The count is shared, so the function given to the cache sees later advances and stays valid
    // even if the clock object goes first.
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
    tick_clock source() const
    {
        return [n = now] { return n->load(); };
    }
    void advance_seconds(double s) { *now += static_cast<std::int64_t>(s * ticks_per_second); }
};

const zdr::id table_a = zdr::id_of_name("a");
const zdr::id table_b = zdr::id_of_name("b");

TEST(TableCache, FindInsertEraseAndViewsOutliveTheReply)
{
    table_cache_storage cache;
    EXPECT_EQ(cache.find(table_a, true), nullptr);

    // Declared outside the block so that the record outlives the buffer; a cache that kept the
    // caller's views would be reading freed strings below.
    table_cache_storage::info_pointer stored;
    {
        reply_texts reply;
        stored = cache.insert(table_a, sample_metadata(reply));
    } // the reply buffer is gone

    const auto found = cache.find(table_a, true);
    ASSERT_EQ(found, stored);
    ASSERT_EQ(found->metadata.columns.size(), 3u);
    EXPECT_EQ(found->metadata.columns[0].name, "price");
    // A name that came with its zero byte keeps it in the view.
    EXPECT_EQ(found->metadata.columns[1].name, std::string_view("side\0", 5));
    EXPECT_EQ(found->metadata.columns[1].symbol_table, "coinbase_sides");

    // Both spellings, with and without the zero byte, must reach the very same entry, hence the
    // comparison of pointers.
    const auto* side = found->find_column("side");
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side, found->find_column(std::string_view("side\0", 5)));
    EXPECT_EQ(side->type, column_types::symbol);
    EXPECT_EQ(side->index, 2u);
    EXPECT_EQ(side->symbol_table, "coinbase_sides");
    // Views point into the record's own strings.
    EXPECT_EQ(found->metadata.columns[1].symbol_table.data(), side->symbol_table->data());
    EXPECT_EQ(found->find_column("volume"), nullptr);
    EXPECT_TRUE(found->aggregated_columns_by_name.empty());

    EXPECT_EQ(cache.find(table_b, true), nullptr);
    cache.erase(table_a);
    EXPECT_EQ(cache.find(table_a, true), nullptr);
    cache.erase(table_a); // absent: nothing happens
}

TEST(TableCache, DuplicateNamesShareOneIndexEntry)
{
    reply_texts r;
    table_metadata m;
    m.columns = {
        {r.keep("x"), column_types::symbol, 1, r.keep("first")},
        {r.keep("x"), column_types::int64, 2, {}},
        {r.keep("x"), column_types::symbol, 3, r.keep("third")},
        {r.keep("y"), column_types::string, 4, std::string_view{"ignored", 0}},
    };
    table_cache_storage cache;
    const auto info = cache.insert(table_a, m);

    // Three columns named x and one named y give two index entries. A later x replaces an earlier
    // one, so index 3 with "third" remains.
    ASSERT_EQ(info->columns_by_name.size(), 2u);
    const auto* x = info->find_column("x");
    EXPECT_EQ(x->type, column_types::symbol);
    EXPECT_EQ(x->index, 3u);
    EXPECT_EQ(x->symbol_table, "third");
    // One stored key for all three columns.
    EXPECT_EQ(info->metadata.columns[0].name.data(), info->metadata.columns[2].name.data());
    // The first column keeps its own symbol table although the index holds
    // the later one.
    EXPECT_EQ(info->metadata.columns[0].symbol_table, "first");
    EXPECT_TRUE(info->metadata.columns[1].symbol_table.empty());
    // A non-null view of length 0 is no symbol table.
    EXPECT_FALSE(info->find_column("y")->symbol_table.has_value());
    EXPECT_EQ(info->metadata.columns[3].symbol_table.data(), nullptr);

    // The schema keeps the first column of a name.
    const table_schema schema = make_table_schema(info->metadata);
    // The same description gives index 3 through find_column but index 1 here, so the two are not
    // interchangeable when names repeat.
    ASSERT_EQ(schema.columns.size(), 2u);
    EXPECT_EQ(schema.columns.at("x").index, 1u);
    EXPECT_EQ(schema.columns.at("x").symbol_table, "first");
}

TEST(TableCache, SchemaDropsTheNamesZeroByte)
{
    reply_texts r;
    table_metadata m = sample_metadata(r);
    m.kind = table_kind_plain;
    m.ttl = 7;
    const table_schema s = make_table_schema(m);
    EXPECT_EQ(s.shard_size, 86400000u);
    EXPECT_EQ(s.ttl, 7u);
    EXPECT_EQ(s.kind, table_kind_plain);
    ASSERT_TRUE(s.columns.contains("side"));
    EXPECT_EQ(s.columns.at("side").symbol_table, "coinbase_sides");
    EXPECT_FALSE(s.columns.at("price").symbol_table.has_value());
}

TEST(TableCache, ExpiresAfterItsLifetime)
{
    manual_clock clock;
    table_cache_storage cache{60, clock.source()};
    reply_texts r;
    const auto stored = cache.insert(table_a, sample_metadata(r));

    clock.advance_seconds(59.9);
    EXPECT_EQ(cache.find(table_a, true), stored);

    clock.advance_seconds(0.1); // exactly 60 s: stale
    // The order of these lookups matters: the unchecked one leaves the stale record in place,
    // while the checked one erases it, after which neither can find it.
    EXPECT_EQ(cache.find(table_a, false), stored) << "without the check a stale description is returned";
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.find(table_a, true), nullptr);
    EXPECT_EQ(cache.size(), 0u) << "the stale description is erased";
    EXPECT_EQ(cache.find(table_a, false), nullptr);

    // A fresh insert starts a new lifetime.
    const auto again = cache.insert(table_a, sample_metadata(r));
    // This is 90 s after the first insert but 30 s after the second, so the record is found only
    // if its age counts from the second.
    clock.advance_seconds(30);
    EXPECT_EQ(cache.find(table_a, true), again);
}

TEST(TableCache, LifetimeZeroNeverStores)
{
    table_cache_storage cache{0};
    reply_texts r;
    // The insert still builds a complete record for its caller; it just leaves nothing in the
    // cache.
    const auto info = cache.insert(table_a, sample_metadata(r));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->metadata.columns.size(), 3u);
    EXPECT_EQ(info->find_column("size")->index, 3u);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.find(table_a, false), nullptr);
    EXPECT_EQ(cache.find(table_a, true), nullptr);
}

TEST(TableCache, ReplacingKeepsTheOldDescriptionForItsHolders)
{
    table_cache_storage cache;
    reply_texts r;
    const auto old_info = cache.insert(table_a, sample_metadata(r));

    table_metadata changed;
    changed.columns = {{r.keep("volume"), column_types::int64, 9, {}}};
    const auto new_info = cache.insert(table_a, changed);

    EXPECT_EQ(cache.find(table_a, true), new_info);
    EXPECT_EQ(cache.size(), 1u);
    // Replacing leaves the old record untouched, so a reader that fetched it earlier can use its
    // views for as long as it holds the pointer.
    ASSERT_EQ(old_info->metadata.columns.size(), 3u);
    EXPECT_EQ(old_info->metadata.columns[0].name, "price");
    EXPECT_EQ(new_info->metadata.columns[0].name, "volume");
}

TEST(TableCache, AggregatedTablesIndexTheirAggregatedColumns)
{
    aggregated_description agg;
    agg.first_value = 1;
    agg.values = {3, 4};
    agg.first_duration = std::uint64_t{60000};
    agg.second_duration = zdr::time::duration{0, 1, 0, {}};
    table_metadata m;
    m.kind = table_kind_aggregated;
    {
        reply_texts r;
        m.columns = {{r.keep("price"), column_types::double_, 1, {}}};
        agg.columns = {{r.keep("src"), column_types::symbol, 1, r.keep("symtab")}};
        agg.aggregated_columns = {{{r.keep("avg_price"), column_types::double_, 5, {}}, 4, 0},
                                  {{r.keep("side"), column_types::symbol, 6, r.keep("sides")}, 0, 0}};
        m.aggregated = agg;
        table_cache_storage cache;
        const auto info = cache.insert(table_a, std::move(m));
        r.texts.clear(); // the reply buffer is gone

        EXPECT_EQ(info->aggregated_columns_by_name.size(), 2u);
        EXPECT_EQ(info->find_aggregated_column("side")->symbol_table, "sides");
        // There are three column lists here: price, src and the aggregated pair. A lookup by plain
        // name does not reach the pair, while effective_columns yields it, as the size of 2 shows.
        EXPECT_EQ(info->find_column("avg_price"), nullptr);
        const auto& stored = *info->metadata.aggregated;
        EXPECT_EQ(stored.columns[0].name, "src");
        EXPECT_EQ(stored.columns[0].symbol_table, "symtab");
        EXPECT_EQ(stored.aggregated_columns[0].column.name, "avg_price");
        const auto effective = info->effective_columns();
        ASSERT_EQ(effective.size(), 2u);
        EXPECT_EQ(effective[1].name, "side");
    }
}

TEST(TableCache, DescriptionsCompareWithoutAggregatedColumns)
{
    reply_texts r;
    table_metadata a = sample_metadata(r);
    table_metadata b = sample_metadata(r);
    EXPECT_EQ(a, b);
    b.kind = table_kind_plain | table_kind_aggregated; // not compared
    EXPECT_EQ(a, b);
    a.aggregated.emplace();
    b.aggregated.emplace();
    b.aggregated->aggregated_columns.push_back({});
    EXPECT_EQ(a, b);
    b.aggregated->values.push_back(1);
    EXPECT_NE(a, b);
    // Starting afresh drops the extra value, so the symbol table of one column is the only
    // difference left that counts.
    b = sample_metadata(r);
    b.aggregated.emplace();
    b.columns[1].symbol_table = "other";
    EXPECT_NE(a, b);
}

TEST(TableCache, ColumnTypeNames)
{
    // Codes 0 to 5 are known; one step outside on either side and the largest signed byte give
    // "unknown".
    const std::pair<std::int8_t, std::string_view> cases[] = {
        {0, "double"}, {1, "blob"},     {2, "int64"},   {3, "timestamp"}, {4, "string"},
        {5, "symbol"}, {-1, "unknown"}, {6, "unknown"}, {127, "unknown"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(column_type_name(code), name) << int(code);
}

// Readers, writers and erasers of a few keys at once: every description a
// reader gets is complete (run under ThreadSanitizer too).
TEST(TableCache, ConcurrentUse)
{
    table_cache_storage cache;
    std::vector<zdr::id> keys;
    for (int i = 0; i < 4; ++i) keys.push_back(zdr::id_of_name(std::to_string(i)));
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            reply_texts r;
            for (int i = 0; i < 2000; ++i) {
                // Key and operation both follow i + t, modulo 4 and modulo 3 (7i leaves the same
                // remainder as i), so each thread brings every operation to every key. For thread
                // 0, key 0 is inserted at i = 0, erased at 4 and looked up at 8.
                const zdr::id& key = keys[static_cast<std::size_t>((i + t) % 4)];
                switch ((i * 7 + t) % 3) {
                case 0: cache.insert(key, sample_metadata(r)); break;
                case 1: cache.erase(key); break;
                default:
                    // Null is normal here, since another thread may have erased the key. The
                    // pointer held by this branch keeps the record alive through both checks even
                    // if it is erased or replaced meanwhile.
                    if (auto info = cache.find(key, true)) {
                        if (info->metadata.columns.size() != 3 || info->find_column("size") == nullptr) bad = true;
                    }
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(bad.load());
}

} // namespace
