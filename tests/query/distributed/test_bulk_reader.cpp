// The bulk reader against three node doubles: contents, row order over
// tables and shards, the argument and description checks, the cutting of
// ranges at shard bounds, and hostile node replies.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/tables/cluster_fixture.hpp"
#include "tests/support/node/ops_ranged_reads.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/distributed/bulk_reader.hpp"

namespace test_bulk_reader {

namespace {

using namespace zdr::client;
using zdr::kernel::column_type;
using zdr::query::bulk_read_table;
using zdr::query::bulk_reader;
using zdr::query::bulk_reader_content;
using zdr::query::bulk_reader_create;
using zdr::query::bulk_reader_fetch;
using zdr::query::cut_at_shards;
using zdr::query::take_request_ranges;
namespace node = zdr::test::node;
namespace query = zdr::query;

constexpr std::int64_t null_int = std::numeric_limits<std::int64_t>::min();

class BulkReader : public zdr::test::tables::three_nodes {
protected:
    // price DOUBLE, size INT64, venue STRING, note BLOB, side SYMBOL(sides),
    // at TIMESTAMP; shard size 1000 ms unless said.
    node::table create(const std::string& name, std::int64_t shard_size = 1000, bool extra = false)
    {
        std::vector<query::column_description> defs = {{"$timestamp", column_type::timestamp, std::nullopt},
                                                       {"price", column_type::double_, std::nullopt},
                                                       {"size", column_type::int64, std::nullopt},
                                                       {"venue", column_type::string, std::nullopt},
                                                       {"note", column_type::blob, std::nullopt},
                                                       {"side", column_type::symbol, std::string{"sides"}},
                                                       {"at", column_type::timestamp, std::nullopt}};
        if (extra) defs.push_back({"more", column_type::int64, std::nullopt});
        query::message_list messages;
        auto checked = query::check_column_definitions(defs, messages);
        EXPECT_TRUE(checked.has_value());
        create_table_arguments a;
        a.name = name;
        a.shard_size = shard_size;
        a.columns = *checked;
        a.first_column_is_timestamp = true;
        EXPECT_EQ(create_table_on_ring(*h, a), zdr_e_ok);
        return *core(owner_of(name)).state<node::table_store>().copy(name);
    }

    // Rows of one shard, on the node owning the shard's bucket.
    void put(const node::table& t, std::int64_t shard_start, std::vector<node::table_row> rows)
    {
        put_rows(owner_of(shard_bucket_text(t.name, shard_start, t.shard_size_ms, 0)), t, shard_start, std::move(rows));
    }

    static node::table_row row(std::int64_t s, std::int64_t ns, std::vector<node::table_cell> cells)
    {
        return node::table_row{s, ns, std::move(cells)};
    }
    static node::table_row plain(std::int64_t s, std::int64_t ns, double price)
    {
        return row(s, ns, {price, std::int64_t{1}, std::string{"v"}, std::string{"n"}, null_int, std::monostate{}});
    }

    std::pair<std::int64_t, std::int64_t> make_symbols()
    {
        handle other{handle_options{}};
        EXPECT_EQ(other.connect(cluster->uri().c_str()), zdr_e_ok);
        symbol_table_handle made{other, "sides"};
        EXPECT_EQ(made.insert_symbols({"buy", "sell"}), zdr_e_ok);
        return {*made.find_code("buy"), *made.find_code("sell")};
    }

    bulk_reader* open(std::vector<const char*> columns, std::vector<bulk_read_table> tables)
    {
        bulk_reader* r = nullptr;
        EXPECT_EQ(bulk_reader_create(*h, columns, tables, &r), zdr_e_ok);
        return r;
    }
};

std::string text(const zdr_exp_batch_push_column_t& c, std::size_t row)
{
    const auto& v = static_cast<const zdr_string_t*>(c.data)[row];
    return v.data == nullptr ? "<null>" : std::string(v.data, v.length);
}

TEST_F(BulkReader, NamedColumnsComeInTheCallersOrderWithTheirNulls)
{
    const auto [buy, sell] = make_symbols();
    const node::table t = create("trades");
    put(t, 3000,
        {row(3, 5,
             {2.5, std::int64_t{-3}, std::string{"out"}, std::string{"a\0c", 3}, std::int64_t{987654},
              std::pair<std::int64_t, std::int64_t>{7, 8}})});
    put(t, 1000,
        {row(1, 0,
             {1.5, std::int64_t{7}, std::string{"in"}, std::string{"abc"}, buy,
              std::pair<std::int64_t, std::int64_t>{5, 6}}),
         row(1, 500'000'000,
             {std::monostate{}, std::monostate{}, std::string{}, std::string{}, null_int, std::monostate{}})});
    (void)sell;

    bulk_reader* r = open({"$timestamp", "price", "venue", "$table", "side", "note", "size", "at"}, {{"trades"}});
    ASSERT_NE(r, nullptr);
    bulk_reader_content* c = nullptr;
    ASSERT_EQ(bulk_reader_fetch(r, &c, 0), zdr_e_ok);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->row_count, 3u);
    ASSERT_EQ(c->column_count, 8u);

    const std::vector<zdr::timespec> times = {{1, 0}, {1, 500'000'000}, {3, 5}};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(c->timestamps[i], times[i]);
    const char* names[] = {"$timestamp", "price", "venue", "$table", "side", "note", "size", "at"};
    const int types[] = {3, 0, 4, 4, 4, 1, 2, 3};
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_STREQ(c->columns[k].name, names[k]);
        EXPECT_EQ(static_cast<int>(c->columns[k].data_type), types[k]) << names[k];
    }
    const auto* stamp = static_cast<const zdr::timespec*>(c->columns[0].data);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(stamp[i], times[i]);

    const auto* price = static_cast<const double*>(c->columns[1].data);
    EXPECT_EQ(price[0], 1.5);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(price[1]), 0x7ff8000000000000u);
    EXPECT_EQ(price[2], 2.5);

    // An empty string is a null; a symbol of the null code or of a code the
    // cluster does not know is a null.
    const std::vector<std::vector<std::string>> strings = {
        {"in", "<null>", "out"}, {"trades", "trades", "trades"}, {"buy", "<null>", "<null>"}};
    const std::size_t string_columns[] = {2, 3, 4};
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(text(c->columns[string_columns[k]], i), strings[k][i]);

    const auto* note = static_cast<const zdr_blob_t*>(c->columns[5].data);
    ASSERT_EQ(note[0].content_length, 3u);
    EXPECT_EQ(std::memcmp(note[0].content, "abc", 3), 0);
    EXPECT_EQ(note[1].content, nullptr);
    EXPECT_EQ(note[1].content_length, 0u);
    ASSERT_EQ(note[2].content_length, 3u);
    EXPECT_EQ(std::memcmp(note[2].content, "a\0c", 3), 0);

    const auto* size = static_cast<const std::int64_t*>(c->columns[6].data);
    EXPECT_EQ(size[0], 7);
    EXPECT_EQ(size[1], null_int);
    EXPECT_EQ(size[2], -3);
    const auto* at = static_cast<const zdr::timespec*>(c->columns[7].data);
    EXPECT_EQ(at[0], (zdr::timespec{5, 6}));
    EXPECT_EQ(at[1], (zdr::timespec{null_int, null_int}));
    EXPECT_EQ(at[2], (zdr::timespec{7, 8}));

    // The end, and the end again.
    h->tracker().untrack(c);
    for (int i = 0; i < 2; ++i) {
        bulk_reader_content* none = reinterpret_cast<bulk_reader_content*>(this);
        EXPECT_EQ(bulk_reader_fetch(r, &none, 10), zdr_e_iterator_end);
        EXPECT_EQ(none, nullptr);
    }
    h->tracker().untrack(r);
}

TEST_F(BulkReader, NoColumnsNamedGivesTheTableNameThenEveryColumn)
{
    const node::table t = create("quotes");
    put(t, 1000, {plain(1, 0, 4.0)});
    bulk_reader* r = open({}, {{"quotes"}});
    bulk_reader_content* c = nullptr;
    ASSERT_EQ(bulk_reader_fetch(r, &c, 0), zdr_e_ok);
    ASSERT_EQ(c->column_count, 7u);
    const char* names[] = {"$table", "price", "size", "venue", "note", "side", "at"};
    const int types[] = {4, 0, 2, 4, 1, 4, 3};
    for (std::size_t k = 0; k < 7; ++k) {
        EXPECT_STREQ(c->columns[k].name, names[k]);
        EXPECT_EQ(static_cast<int>(c->columns[k].data_type), types[k]) << names[k];
    }
    EXPECT_EQ(text(c->columns[0], 0), "quotes");
    EXPECT_EQ(static_cast<const double*>(c->columns[1].data)[0], 4.0);
    h->tracker().untrack(c);
    h->tracker().untrack(r);
}

TEST_F(BulkReader, FetchesWalkTablesAndShardsInOrder)
{
    // Table a: rows in shards 1000 and 5000 (the later shard put first, on
    // its own node); c: only rows outside the ranges; b: three rows.
    const node::table a = create("a");
    const node::table b = create("b");
    const node::table c = create("c");
    put(a, 5000, {plain(5, 0, 3), plain(5, 1, 4), plain(5, 2, 5)});
    put(a, 1000, {plain(1, 0, 1), plain(1, 1, 2)});
    put(c, 50000, {plain(50, 0, 99)});
    put(b, 2000, {plain(2, 0, 6), plain(2, 1, 7), plain(2, 2, 8)});
    const time_range upto_10s[] = {{{0, 0}, {10, 0}}};
    bulk_reader* r = open({"$table", "price"}, {{"a", upto_10s, 1}, {"c", upto_10s, 1}, {"b", upto_10s, 1}});

    struct step {
        std::uint64_t asked;
        std::vector<std::pair<std::string, double>> rows;
    };
    const step steps[] = {
        {4, {{"a", 1}, {"a", 2}, {"a", 3}, {"a", 4}}},
        {3, {{"a", 5}, {"b", 6}, {"b", 7}}}, // continues into the next table with rows
        {0, {{"b", 8}}},                     // 0: every remaining row
    };
    for (const step& s : steps) {
        bulk_reader_content* content = nullptr;
        ASSERT_EQ(bulk_reader_fetch(r, &content, s.asked), zdr_e_ok);
        std::vector<std::pair<std::string, double>> got;
        for (std::size_t i = 0; i < content->row_count; ++i)
            got.emplace_back(text(content->columns[0], i), static_cast<const double*>(content->columns[1].data)[i]);
        EXPECT_EQ(got, s.rows) << "asked " << s.asked;
        h->tracker().untrack(content);
    }
    bulk_reader_content* content = nullptr;
    EXPECT_EQ(bulk_reader_fetch(r, &content, 0), zdr_e_iterator_end);
    h->tracker().untrack(r);

    // A reader whose table holds no row ends at once.
    bulk_reader* empty = open({"price"}, {{"c", upto_10s, 1}});
    EXPECT_EQ(bulk_reader_fetch(empty, &content, 5), zdr_e_iterator_end);
    EXPECT_EQ(content, nullptr);
    h->tracker().untrack(empty);
}

TEST_F(BulkReader, ArgumentsAndDescriptionsAreChecked)
{
    create("a");
    create("other", 1000, /*extra=*/true);
    create("wide", 2000);
    const time_range ok[] = {{{5, 0}, {20, 0}}, {{5, 0}, {20, 0}}};
    const time_range reversed[] = {{{5, 0}, {4, 0}}};
    const time_range unsorted[] = {{{10, 0}, {10, 0}}, {{5, 0}, {20, 0}}};
    struct refused {
        std::vector<const char*> columns;
        std::vector<bulk_read_table> tables;
        zdr_error_t code;
        std::string message; // empty: the creation succeeds
    };
    const refused cases[] = {
        {{"price"}, {{nullptr}}, zdr_e_invalid_argument, "Empty table name"},
        {{"price", nullptr}, {{"a"}}, zdr_e_invalid_argument, "Empty column name at tables['a'].columns[1]"},
        {{"$table", "price", "$table"},
         {{"a"}},
         zdr_e_invalid_argument,
         "Using the same column name twice at tables['a'].columns[2]"},
        {{"$TABLE"}, {{"a"}}, zdr_e_column_not_found, "The column name not found at tables['a'].columns[0]"},
        {{"price", ""}, {{"a"}}, zdr_e_column_not_found, "The column name not found at tables['a'].columns[1]"},
        {{}, {{"a", nullptr, 1}}, zdr_e_invalid_argument, "Got NULL ranges with size > 0"},
        {{}, {{"a", reversed, 1}}, zdr_e_invalid_argument, "The ranges array is not valid at tables['a'].ranges"},
        {{},
         {{"a", unsorted, 2}},
         zdr_e_invalid_argument,
         "The ranges array sort order is not valid at tables['a'].ranges"},
        {{}, {{"a"}, {"other"}}, zdr_e_invalid_argument, "table [1] ('other') metadata is different (next_index)"},
        {{}, {{"a"}, {"wide"}}, zdr_e_invalid_argument, "table [1] ('wide') metadata is different (shard_size)"},
        {{"price"}, {{"a", ok, 2}, {"a", nullptr, 0}}, zdr_e_ok, ""},
    };
    for (const refused& c : cases) {
        bulk_reader* r = nullptr;
        try {
            const zdr_error_t e = bulk_reader_create(*h, c.columns, c.tables, &r);
            EXPECT_EQ(e, zdr_e_ok);
            EXPECT_TRUE(c.message.empty()) << "accepted: " << c.message;
            h->tracker().untrack(r);
        } catch (const zdr::api_exception& x) {
            EXPECT_EQ(x.message(), c.message);
            EXPECT_EQ(x.code(), c.code) << c.message;
            EXPECT_EQ(r, nullptr);
        }
    }
    // An unknown table is a code, not a throw.
    bulk_reader* r = nullptr;
    const bulk_read_table missing[] = {{"nope"}};
    EXPECT_EQ(bulk_reader_create(*h, {}, missing, &r), zdr_e_alias_not_found);
    EXPECT_EQ(r, nullptr);
}

TEST_F(BulkReader, HostileRepliesFailTheRead)
{
    const node::table t = create("h");
    put(t, 1000, {plain(1, 0, 1)});
    struct hostile {
        const char* what;
        std::vector<std::uint8_t> answer;
    };
    const hostile cases[] = {
        {"chunk count beyond the bytes", {0xff, 0xff, 0x03, 0x00}},
        {"row count beyond the bytes", {0x01, 0x00, 0xff, 0xff, 0x7f}},
        {"undefined value kind",
         {0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x01, 0x04, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"truncated string values", {0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x03, 0x00, 0x01, 0x09, 'a'}},
        {"nothing", {}},
    };
    for (const hostile& c : cases) {
        for (std::size_t i = 0; i < cluster->size(); ++i) {
            auto& o = core(i).state<node::ranged_read_override>();
            std::lock_guard guard{o.lock};
            o.answer = c.answer;
        }
        bulk_reader* r = nullptr;
        const zdr_error_t e =
            bulk_reader_create(*h, std::vector<const char*>{"price", "venue"}, std::vector<bulk_read_table>{{"h"}}, &r);
        EXPECT_NE(e, zdr_e_ok) << c.what;
        EXPECT_NE(e, zdr_e_iterator_end) << c.what;
        EXPECT_EQ(r, nullptr) << c.what;
    }
}

TEST_F(BulkReader, AFailedRoundKeepsTheBufferedRowsAndIsNotAskedAgain)
{
    // 300 shards of one row each: the round run at creation asks for the
    // first 256 (one round holds the handle's chunk size of requests).
    const node::table t = create("many");
    for (std::int64_t s = 0; s < 300; ++s) put(t, s * 1000, {plain(s, 0, static_cast<double>(s))});
    bulk_reader* r = open({"price"}, {{"many"}});
    ASSERT_NE(r, nullptr);

    auto force = [&](std::optional<std::vector<std::uint8_t>> answer) {
        for (std::size_t i = 0; i < cluster->size(); ++i) {
            auto& o = core(i).state<node::ranged_read_override>();
            std::lock_guard guard{o.lock};
            o.answer = answer;
        }
    };
    force(std::vector<std::uint8_t>{0xff, 0xff, 0x03}); // a chunk count beyond the bytes
    bulk_reader_content* c = nullptr;
    const zdr_error_t failed = bulk_reader_fetch(r, &c, 0);
    EXPECT_NE(failed, zdr_e_ok);
    EXPECT_NE(failed, zdr_e_iterator_end);
    EXPECT_EQ(c, nullptr);

    force(std::nullopt);
    ASSERT_EQ(bulk_reader_fetch(r, &c, 1000), zdr_e_ok);
    ASSERT_EQ(c->row_count, 256u);
    const auto* price = static_cast<const double*>(c->columns[0].data);
    for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(price[i], static_cast<double>(i));
    h->tracker().untrack(c);
    EXPECT_EQ(bulk_reader_fetch(r, &c, 0), zdr_e_iterator_end);
    h->tracker().untrack(r);
}

// Reading ahead: 40 shards of 10 rows over the three nodes, in batches of
// 25 rows, the next round in flight while a batch is out. Every row comes
// once, in time order, with its price (shard s, row k: s * 100 + k, each
// -1 on odd shards: signed values); a reader released with a round in
// flight goes quietly; a failed round sent ahead fails the fetch that needs
// its rows, the rows handed out before it stand, and the rounds after it
// carry on with the next sub-ranges.
TEST_F(BulkReader, ReadingAheadKeepsTheRowsTheirOrderAndTheFailuresOfARound)
{
    const node::table t = create("ahead");
    auto price_of = [](std::int64_t s, std::int64_t k) {
        return static_cast<double>(s * 100 + k) * (s % 2 == 0 ? 1.0 : -1.0);
    };
    for (std::int64_t s = 0; s < 40; ++s) {
        std::vector<node::table_row> rows;
        for (std::int64_t k = 0; k < 10; ++k) rows.push_back(plain(s, k * 1000, price_of(s, k)));
        put(t, s * 1000, std::move(rows));
    }
    auto open_ahead = [&] {
        bulk_reader* r = nullptr;
        EXPECT_EQ(bulk_reader_create(*h, std::vector<const char*>{"$timestamp", "price"},
                                     std::vector<bulk_read_table>{{"ahead"}}, &r, /*read_ahead=*/true),
                  zdr_e_ok);
        return r;
    };
    auto force = [&](std::optional<std::vector<std::uint8_t>> answer) {
        for (std::size_t i = 0; i < cluster->size(); ++i) {
            auto& o = core(i).state<node::ranged_read_override>();
            std::lock_guard guard{o.lock};
            o.answer = answer;
        }
    };
    // The (second, price) pairs of the next `n` rows; empty when the fetch fails.
    auto take = [&](bulk_reader* r, std::uint64_t n, zdr_error_t& code) {
        std::vector<std::pair<std::int64_t, double>> out;
        bulk_reader_content* c = nullptr;
        code = bulk_reader_fetch(r, &c, n);
        if (code != zdr_e_ok || c == nullptr) return out;
        const auto* ts = static_cast<const zdr_timespec_t*>(c->columns[0].data);
        const auto* price = static_cast<const double*>(c->columns[1].data);
        for (std::size_t i = 0; i < c->row_count; ++i) out.emplace_back(ts[i].tv_sec, price[i]);
        h->tracker().untrack(c);
        return out;
    };

    const std::size_t tracked_before = h->tracker().object_count();
    bulk_reader* r = open_ahead();
    ASSERT_NE(r, nullptr);
    std::vector<std::pair<std::int64_t, double>> all;
    zdr_error_t code = zdr_e_ok;
    for (;;) {
        const auto batch = take(r, 25, code);
        if (code != zdr_e_ok) break;
        ASSERT_LE(batch.size(), 25u);
        all.insert(all.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(code, zdr_e_iterator_end);
    h->tracker().untrack(r);
    // A released reader is freed then, not kept until the handle closes.
    EXPECT_EQ(h->tracker().object_count(), tracked_before);
    ASSERT_EQ(all.size(), 400u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto s = static_cast<std::int64_t>(i / 10);
        const auto k = static_cast<std::int64_t>(i % 10);
        ASSERT_EQ(all[i].first, s + k / 1000) << i;
        ASSERT_EQ(all[i].second, price_of(s, k)) << i;
    }

    // Released while the round sent by its first fetch is in flight.
    bulk_reader* dropped = open_ahead();
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(take(dropped, 5, code).size(), 5u);
    h->tracker().untrack(dropped);
    EXPECT_EQ(h->tracker().object_count(), tracked_before);

    // The round at creation asks one request (shard 0); the first fetch
    // hands out 5 of its rows and sends the next round, answered badly.
    bulk_reader* failing = open_ahead();
    ASSERT_NE(failing, nullptr);
    force(std::vector<std::uint8_t>{0xff, 0xff, 0x03}); // a chunk count beyond the bytes
    const auto first = take(failing, 5, code);
    ASSERT_EQ(code, zdr_e_ok);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[4].second, price_of(0, 4));
    EXPECT_EQ(take(failing, 5, code).size(), 5u); // shard 0's buffered rows
    (void)take(failing, 5, code);
    EXPECT_NE(code, zdr_e_ok);
    EXPECT_NE(code, zdr_e_iterator_end);
    force(std::nullopt);
    const auto rest = take(failing, 1000, code);
    ASSERT_EQ(code, zdr_e_ok);
    // The failed round's shards are not asked again; the rest come in order.
    ASSERT_FALSE(rest.empty());
    const std::int64_t resumed = rest.front().first;
    EXPECT_GT(resumed, 1);
    EXPECT_EQ(rest.size(), static_cast<std::size_t>(40 - resumed) * 10);
    for (std::size_t i = 0; i < rest.size(); ++i)
        ASSERT_EQ(rest[i].second,
                  price_of(resumed + static_cast<std::int64_t>(i / 10), static_cast<std::int64_t>(i % 10)))
            << i;
    h->tracker().untrack(failing);
    EXPECT_EQ(h->tracker().object_count(), tracked_before);
}

TEST_F(BulkReader, AReaderLeftToTheHandleGoesWithItsRoundInFlight)
{
    // Never released: the handle's close destroys it while the round its
    // fetch sent may still be on the sockets (a sanitizer build sees any
    // socket touched after the event loop is gone).
    const node::table t = create("left");
    for (std::int64_t s = 0; s < 12; ++s) put(t, s * 1000, {plain(s, 0, static_cast<double>(-s))});
    bulk_reader* r = nullptr;
    ASSERT_EQ(bulk_reader_create(*h, std::vector<const char*>{"price"}, std::vector<bulk_read_table>{{"left"}}, &r,
                                 /*read_ahead=*/true),
              zdr_e_ok);
    bulk_reader_content* c = nullptr;
    ASSERT_EQ(bulk_reader_fetch(r, &c, 1), zdr_e_ok);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(static_cast<const double*>(c->columns[0].data)[0], 0.0);
    h.reset();
}

// Row times from a chunk's base (ms) and row offsets (ns) as a node sends
// them, offsets of any sign and size included: floored to seconds, the
// nanoseconds in [0, 1e9). Expected values worked by hand in 128 bits:
// -2000 ms + 5 ns = -1999999995 ns; -2000 ms - 7 ns; -2000 ms + INT64_MAX ns
// = 9223372034854775807 ns; 1000 ms + 1999999999 ns = 2999999999 ns.
TEST_F(BulkReader, RowTimesComeFromAnyBaseAndOffset)
{
    // One shard to ask; its node's answer is the reply below.
    put(create("times"), 0, {plain(0, 0, 1.0)});
    std::vector<std::uint8_t> reply;
    auto varint = [&reply](std::uint64_t v) {
        for (; v >= 0x80; v >>= 7) reply.push_back(static_cast<std::uint8_t>(v | 0x80));
        reply.push_back(static_cast<std::uint8_t>(v));
    };
    auto le64 = [&reply](std::int64_t v) {
        for (int i = 0; i < 8; ++i)
            reply.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
    };
    varint(2);
    varint(static_cast<std::uint64_t>(std::int64_t{-2000}));
    varint(3);
    for (const std::int64_t offset : {std::int64_t{5}, std::int64_t{-7}, std::numeric_limits<std::int64_t>::max()})
        le64(offset);
    varint(0);
    varint(1000);
    varint(1);
    le64(1'999'999'999);
    varint(0);
    for (std::size_t i = 0; i < cluster->size(); ++i) {
        auto& o = core(i).state<node::ranged_read_override>();
        std::lock_guard guard{o.lock};
        o.answer = reply;
    }
    bulk_reader* r = open({"$timestamp"}, {{"times"}});
    ASSERT_NE(r, nullptr);
    bulk_reader_content* c = nullptr;
    ASSERT_EQ(bulk_reader_fetch(r, &c, 0), zdr_e_ok);
    ASSERT_EQ(c->row_count, 4u);
    const auto* ts = static_cast<const zdr_timespec_t*>(c->columns[0].data);
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
        {-2, 5}, {-3, 999'999'993}, {9'223'372'034, 854'775'807}, {2, 999'999'999}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ts[i].tv_sec, expected[i].first) << i;
        EXPECT_EQ(ts[i].tv_nsec, expected[i].second) << i;
    }
    h->tracker().untrack(c);
    h->tracker().untrack(r);
}

TEST(BulkRanges, RangesAreCutAtShardBounds)
{
    auto ms = [](std::int64_t v) {
        const std::int64_t s = v >= 0 ? v / 1000 : -((-v + 999) / 1000);
        return zdr::timespec{s, (v - s * 1000) * 1'000'000};
    };
    auto span = [&](std::int64_t b, std::int64_t e) { return time_range{ms(b), ms(e)}; };
    struct cut {
        time_range range;
        std::uint64_t shard_size;
        std::vector<std::int64_t> shards;
        std::vector<time_range> pieces;
    };
    const cut cases[] = {
        {span(150, 150), 100, {}, {}},
        {span(150, 350), 100, {}, {span(150, 200), span(200, 300), span(300, 350)}},
        {span(110, 190), 100, {}, {span(110, 190)}},
        {span(50, 1050), 100, {0, 1000}, {span(50, 100), span(1000, 1050)}},
        {span(1020, 1090), 100, {1000}, {span(1020, 1090)}},
        {span(-150, 50), 100, {}, {span(-150, -100), span(-100, 0), span(0, 50)}}, // floored before 1970
        {span(0, 5000), 0, {}, {span(0, 5000)}},                                   // unsharded
    };
    for (const cut& c : cases) EXPECT_EQ(cut_at_shards(c.range, c.shard_size, c.shards), c.pieces);

    // One request holds the sub-ranges that end inside the first one's shard.
    const std::vector<time_range> subs = {span(0, 10), span(20, 30), span(30, 100), span(100, 150), span(250, 300)};
    EXPECT_EQ(take_request_ranges(subs, 0, 100), 2u); // [30, 100) ends at the shard's end: next request
    EXPECT_EQ(take_request_ranges(subs, 2, 100), 3u);
    EXPECT_EQ(take_request_ranges(subs, 3, 100), 4u);
    EXPECT_EQ(take_request_ranges(subs, 4, 100), 5u);
    EXPECT_EQ(take_request_ranges(subs, 5, 100), 5u);
}

} // namespace

} // namespace test_bulk_reader
