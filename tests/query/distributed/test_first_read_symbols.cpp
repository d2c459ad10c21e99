// A handle's first SELECT ... LIMIT of a symbol column, through zdr_query
// against three node doubles. Its range estimate reads the versions and the
// counts of codes of its tables' symbol tables beside its own requests. A
// symbol table of a few codes is then fetched whole beside the read; of a
// larger one, the codes the read's replies met are asked as soon as the
// replies are in, without a version check of their own. Afterwards the handle's cache holds those codes under
// the cluster's version, its next statement reads from the cache, and
// nothing is created in the cluster for a symbol table that was never
// written.
//
// Rows (shard 1 h), row i at 2024-01-01T00:00:00Z + i s:
//   few   (n INT64, tag SYMBOL(few_tags))    i = 0..39, n = i,
//         tag = texts[i % 5] with texts {"buy", "sell", "", "hold", "swap"},
//         and "late" in row 40 alone ("" stands for null)
//   wide  (n INT64, tag SYMBOL(wide_tags))   i = 0..1199, tag = "w<i>"
//   never (n INT64, tag SYMBOL(never_tags))  no row
// and in one test a table of one-minute shards (below).
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/int_entries.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/metadata/symbol_tables.hpp"
#include "zdr/zdr_api.h"

namespace test_first_read_symbols {

namespace {

constexpr std::int64_t t0 = 1704067200; // 2024-01-01T00:00:00Z

class FirstReadSymbols : public zdr::test::ring_test {
protected:
    void push(const char* table, const std::vector<std::string>& texts)
    {
        std::vector<zdr_timespec_t> ts;
        std::vector<std::int64_t> n;
        std::vector<zdr_string_t> tags;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ts.push_back({t0 + static_cast<std::int64_t>(i), 0});
            n.push_back(static_cast<std::int64_t>(i));
            tags.push_back({texts[i].data(), texts[i].size()});
        }
        const zdr_exp_batch_push_column_t columns[] = {{"n", zdr_column_type_int64, n.data()},
                                                       {"tag", zdr_column_type_string, tags.data()}};
        zdr_exp_batch_push_table_t t{};
        t.name = table;
        t.data = {ts.size(), 2, ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &t, nullptr, 1), zdr_e_ok);
    }

    void SetUp() override
    {
        ring_test::SetUp();
        for (const char* t : {"few", "wide", "never"})
            run_ok(std::string{"CREATE TABLE "} + t + " ($timestamp TIMESTAMP, n INT64, tag SYMBOL(" + t +
                   "_tags)) SHARD_SIZE = 1h");
        const char* const few[] = {"buy", "sell", "", "hold", "swap"};
        std::vector<std::string> texts;
        for (int i = 0; i < 40; ++i) texts.emplace_back(few[i % 5]);
        texts.emplace_back("late");
        push("few", texts);
        texts.clear();
        for (int i = 0; i < 1200; ++i) texts.push_back("w" + std::to_string(i));
        push("wide", texts);
    }

    // The rows of `query` on `on`, each "n tag" (a null tag as "null").
    std::vector<std::string> rows_of(zdr::client::handle& on, const std::string& query)
    {
        zdr_query_result_t* r = nullptr;
        const zdr_error_t code = zdr_query(&on, query.c_str(), &r);
        EXPECT_EQ(code, zdr_e_ok) << query;
        std::vector<std::string> out;
        if (code == zdr_e_ok && r != nullptr) {
            for (std::size_t i = 0; i < r->row_count; ++i) {
                const zdr_query_cell_t& n = r->rows[i][1];
                const zdr_query_cell_t& tag = r->rows[i][2];
                std::string text = std::to_string(n.type == zdr_query_cell_int64 ? n.payload.int64_ : -1) + " ";
                if (tag.type == zdr_query_cell_string)
                    text += std::string(tag.payload.string.data, tag.payload.string.length);
                else
                    text += tag.type == zdr_query_cell_none ? "null" : "?";
                out.push_back(text);
            }
        }
        if (r != nullptr) {
            EXPECT_EQ(zdr_release(&on, r), zdr_e_ok);
        }
        return out;
    }

    std::size_t total_requests()
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < ring->size(); ++i) n += ring->cluster().node(i).requests();
        return n;
    }

    std::unique_ptr<zdr::client::handle> fresh()
    {
        zdr_error_t connected = zdr_e_ok;
        auto handle = ring->connect(connected);
        EXPECT_EQ(connected, zdr_e_ok);
        return handle;
    }
};

TEST_F(FirstReadSymbols, TheFirstLimitedReadCachesTheCodesItMetUnderTheClustersVersion)
{
    struct table_case {
        const char* table;
        const char* symbols;
        std::vector<std::string> rows;
        // few_tags whole (buy, sell, hold, swap, late: null is no code);
        // of wide_tags' 1200 codes the texts among the rows alone.
        std::size_t cached;
    };
    const table_case cases[] = {
        {"few", "few_tags", {"0 buy", "1 sell", "2 null", "3 hold", "4 swap"}, 5},
        {"wide", "wide_tags", {"0 w0", "1 w1", "2 w2", "3 w3", "4 w4"}, 5},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.table);
        auto reader = fresh();
        ASSERT_TRUE(reader);
        const std::string query = std::string{"SELECT $timestamp, n, tag FROM "} + c.table + " LIMIT 5";
        EXPECT_EQ(rows_of(*reader, query), c.rows);
        const auto [version, read] = zdr::client::symtable_get_version(*h, c.symbols);
        ASSERT_EQ(read, zdr_e_ok);
        {
            const zdr::client::symbol_table_handle cached = zdr::client::symbol_table_handle_init(*reader, c.symbols);
            EXPECT_EQ(cached.cached_symbols(), c.cached);
            EXPECT_EQ(cached.cached_version(), version);
        }
        // The warm handle reads the same from its cache; a text met later is
        // there already (few) or asked then (wide).
        EXPECT_EQ(rows_of(*reader, query), c.rows);
        if (std::string{c.table} == "few") {
            // As many requests as the same statement once all is cached.
            const std::string later = "SELECT $timestamp, n, tag FROM few WHERE n >= 39 LIMIT 5";
            std::size_t sent[2] = {};
            for (std::size_t& n : sent) {
                const std::size_t before = total_requests();
                EXPECT_EQ(rows_of(*reader, later), (std::vector<std::string>{"39 swap", "40 late"}));
                n = total_requests() - before;
            }
            EXPECT_EQ(sent[0], sent[1]) << "a code asked for a text the first read cached";
        } else {
            EXPECT_EQ(rows_of(*reader, "SELECT $timestamp, n, tag FROM wide WHERE n >= 1198 LIMIT 5"),
                      (std::vector<std::string>{"1198 w1198", "1199 w1199"}));
            EXPECT_EQ(zdr::client::symbol_table_handle_init(*reader, c.symbols).cached_symbols(), 7u);
        }
    }
}

// Rows of one-minute shards spread over the three nodes, each node's reply
// meeting codes of its own, in two symbol columns of two symbol tables with
// nulls among them: the first read's texts are the rows' whatever node
// answered them, each table's cache is left under the cluster's version,
// and so it is for threads sharing a fresh handle.
TEST_F(FirstReadSymbols, TheFirstLimitedReadOfTwoSymbolTablesOverSeveralNodesShowsEveryText)
{
    run_ok("CREATE TABLE pair ($timestamp TIMESTAMP, n INT64, a SYMBOL(pair_a), b SYMBOL(pair_b)) SHARD_SIZE = 1min");
    std::vector<zdr_timespec_t> ts;
    std::vector<std::int64_t> n;
    std::vector<std::string> a_texts;
    std::vector<std::string> b_texts;
    for (int i = 0; i < 600; ++i) {
        ts.push_back({t0 + i, 0});
        n.push_back(i);
        a_texts.push_back("a" + std::to_string(i % 50));
        b_texts.push_back(i % 7 == 0 ? std::string{} : "b" + std::to_string(i));
    }
    std::vector<zdr_string_t> a;
    std::vector<zdr_string_t> b;
    for (int i = 0; i < 600; ++i) {
        a.push_back({a_texts[i].data(), a_texts[i].size()});
        b.push_back({b_texts[i].data(), b_texts[i].size()});
    }
    const zdr_exp_batch_push_column_t columns[] = {{"n", zdr_column_type_int64, n.data()},
                                                   {"a", zdr_column_type_string, a.data()},
                                                   {"b", zdr_column_type_string, b.data()}};
    zdr_exp_batch_push_table_t t{};
    t.name = "pair";
    t.data = {ts.size(), 3, ts.data(), columns};
    ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &t, nullptr, 1), zdr_e_ok);

    const auto texts_of = [&](zdr::client::handle& on, const std::string& query) {
        zdr_query_result_t* r = nullptr;
        EXPECT_EQ(zdr_query(&on, query.c_str(), &r), zdr_e_ok) << query;
        std::vector<std::string> out;
        for (std::size_t i = 0; r != nullptr && i < r->row_count; ++i) {
            std::string row = std::to_string(r->rows[i][1].payload.int64_);
            for (std::size_t c = 2; c < 4; ++c) {
                const zdr_query_cell_t& cell = r->rows[i][c];
                row += " " + (cell.type == zdr_query_cell_string
                                  ? std::string(cell.payload.string.data, cell.payload.string.length)
                                  : std::string{cell.type == zdr_query_cell_none ? "null" : "?"});
            }
            out.push_back(row);
        }
        if (r != nullptr) {
            EXPECT_EQ(zdr_release(&on, r), zdr_e_ok);
        }
        return out;
    };
    struct read_case {
        const char* query;
        std::vector<std::string> rows;
    };
    const read_case cases[] = {
        {"SELECT $timestamp, n, a, b FROM pair LIMIT 5", {"0 a0 null", "1 a1 b1", "2 a2 b2", "3 a3 b3", "4 a4 b4"}},
        {"SELECT $timestamp, n, a, b FROM pair WHERE n >= 298 LIMIT 4",
         {"298 a48 b298", "299 a49 b299", "300 a0 b300", "301 a1 null"}},
        {"SELECT $timestamp, n, a, b FROM pair ORDER BY $timestamp DESC LIMIT 3",
         {"599 a49 b599", "598 a48 b598", "597 a47 b597"}},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.query);
        auto reader = fresh();
        ASSERT_TRUE(reader);
        EXPECT_EQ(texts_of(*reader, c.query), c.rows);
        for (const char* symbols : {"pair_a", "pair_b"}) {
            const auto [version, read] = zdr::client::symtable_get_version(*h, symbols);
            ASSERT_EQ(read, zdr_e_ok);
            const zdr::client::symbol_table_handle cached = zdr::client::symbol_table_handle_init(*reader, symbols);
            EXPECT_GE(cached.cached_symbols(), std::string{symbols} == "pair_a" ? c.rows.size() : 2u) << symbols;
            EXPECT_EQ(cached.cached_version(), version) << symbols;
        }
        EXPECT_EQ(texts_of(*reader, c.query), c.rows);
    }
    // Threads sharing a fresh handle, each starting with a different
    // statement: one of them takes each table's noted version, the others
    // ask their codes after their reads, and every thread sees its texts.
    auto shared = fresh();
    ASSERT_TRUE(shared);
    std::vector<std::thread> threads;
    std::vector<std::vector<std::vector<std::string>>> seen(4);
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < 3 * std::size(cases); ++k)
                seen[t].push_back(texts_of(*shared, cases[(t + k) % std::size(cases)].query));
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t t = 0; t < seen.size(); ++t)
        for (std::size_t k = 0; k < seen[t].size(); ++k)
            EXPECT_EQ(seen[t][k], cases[(t + k) % std::size(cases)].rows) << "thread " << t << ", statement " << k;
}

TEST_F(FirstReadSymbols, ASymbolTableNeverWrittenIsNotCreated)
{
    auto reader = fresh();
    ASSERT_TRUE(reader);
    EXPECT_TRUE(rows_of(*reader, "SELECT $timestamp, n, tag FROM never LIMIT 5").empty());
    std::int64_t value = 0;
    EXPECT_EQ(zdr::client::int_entry_get(h.get(), zdr::client::symbol_version_entry("never_tags"), value),
              zdr_e_alias_not_found);
    EXPECT_EQ(zdr::client::int_entry_get(h.get(), zdr::client::symbol_index_entry("never_tags"), value),
              zdr_e_alias_not_found);
    // A table of the statement whose symbol table does exist, beside it.
    EXPECT_EQ(rows_of(*reader, "SELECT $timestamp, n, tag FROM few LIMIT 2"),
              (std::vector<std::string>{"0 buy", "1 sell"}));
}

} // namespace

} // namespace test_first_read_symbols
