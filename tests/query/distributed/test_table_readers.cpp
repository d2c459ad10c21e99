// The table readers of the handle (ORDERBOOK source columns, as-of join spans,
// bulk ranged reads) against three node doubles, and the chunk reader.
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/tables/cluster_fixture.hpp"
#include "tests/support/hex_bytes.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/distributed/table_readers.hpp"
#include "zdr/serialization/errors.hpp"

namespace test_table_readers {

namespace {

using zdr::test::concat;
using zdr::test::le64;
using namespace zdr::client;
using zdr::kernel::column_type;
using zdr::query::bulk_chunk;
using zdr::query::bulk_chunk_view;
using zdr::query::bulk_ranges_read;
using zdr::query::join_ranges_read;
using zdr::query::merge_ordered_spans;
using zdr::query::read_bulk_chunk_views;
using zdr::query::read_bulk_chunks;
using zdr::query::read_bulk_ranges;
using zdr::query::read_join_ranges;
using zdr::query::read_table_columns;
using zdr::query::table_columns_read;
namespace node = zdr::test::node;
namespace query = zdr::query;

// The fixture plants rows straight into the stores of chosen nodes and then reads through the one
// client handle `h`. A test therefore decides which node holds which shard, and can tell from the
// result whether the right nodes were asked.
class TableReaders : public zdr::test::tables::three_nodes {
protected:
    // `name`: price DOUBLE, size INT64, venue STRING, note BLOB, side SYMBOL(sides)
    // and, when asked, at TIMESTAMP; shard size 1000 ms.
    node::table create(const std::string& name, bool with_timestamp_column = false)
    {
        // `$timestamp` comes first because `first_column_is_timestamp` is set below. The stored
        // table does not list it among its columns: later tests find price at `columns[0]`, venue
        // at `columns[2]` and side at `columns[4]`.
        std::vector<query::column_description> defs = {{"$timestamp", column_type::timestamp, std::nullopt},
                                                       {"price", column_type::double_, std::nullopt},
                                                       {"size", column_type::int64, std::nullopt},
                                                       {"venue", column_type::string, std::nullopt},
                                                       {"note", column_type::blob, std::nullopt},
                                                       {"side", column_type::symbol, std::string{"sides"}}};
        if (with_timestamp_column) defs.push_back({"at", column_type::timestamp, std::nullopt});
        query::message_list messages;
        auto checked = query::check_column_definitions(defs, messages);
        EXPECT_TRUE(checked.has_value());
        create_table_arguments a;
        a.name = name;
        a.shard_size = 1000;
        a.columns = *checked;
        a.first_column_is_timestamp = true;
        EXPECT_EQ(create_table_on_ring(*h, a), zdr_e_ok);
        // The description is read back from the node that owns the name, so that it carries the
        // column indexes in use in the cluster. The bulk tests put these indexes in their
        // requests.
        return *core(owner_of(name)).state<node::table_store>().copy(name);
    }

    // The cells follow the order of the columns in `create` without `$timestamp`, so a change to
    // one needs the same change in the other. Size is fixed at 7 and note at "b". `side` is a
    // symbol code, not its text, and there is no cell for the optional `at`.
    static node::table_row row(std::int64_t s, std::int64_t ns, double price, std::string venue, std::int64_t side)
    {
        node::table_row r;
        r.seconds = s;
        r.nanoseconds = ns;
        r.cells = {price, std::int64_t{7}, std::move(venue), std::string("b"), side};
        return r;
    }

    // The sum over all nodes, taken before and after a call, shows whether the call sent anything,
    // whichever node it would have gone to.
    std::uint64_t requests_handled()
    {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < cluster->size(); ++i) n += core(i).requests_handled();
        return n;
    }

    // Codes of "buy" and "sell" made by another client, so that the handle
    // under test has to ask the cluster for them.
    std::pair<std::int64_t, std::int64_t> make_symbols()
    {
        handle other{handle_options{}};
        EXPECT_EQ(other.connect(cluster->uri().c_str()), zdr_e_ok);
        // The name has to be the one the `side` column of `create` refers to, or the codes would
        // not resolve when that column is read.
        symbol_table_handle made{other, "sides"};
        EXPECT_EQ(made.insert_symbols({"buy", "sell"}), zdr_e_ok);
        return {*made.find_code("buy"), *made.find_code("sell")};
    }
};

std::string text_of(const std::shared_ptr<const zdr::buffer>& b)
{
    return b ? std::string(reinterpret_cast<const char*>(b->data()), b->size()) : "<none>";
}

TEST_F(TableReaders, TableColumnsComeBackAsResultColumns)
{
    const auto [buy, sell] = make_symbols();
    const node::table t = create("orders");
    put_rows(0, t, 1000, {row(1, 0, 10.5, "NYSE", buy)});
    put_rows(1, t, 3000, {row(3, 5, 11.5, "LSE", sell)});
    put_rows(2, t, 9000, {row(9, 0, 99.0, "out", buy)}); // outside the range

    table_columns_read state;
    // The names are deliberately not in table order: the results below are expected in the order
    // asked for.
    state.columns = {"side", "price", "note"};
    state.ranges = {{{0, 0}, {5, 0}}};
    ASSERT_EQ(read_table_columns(h.get(), "orders", state), zdr_e_ok);
    ASSERT_EQ(state.read.size(), 3u);

    EXPECT_EQ(state.read[0].name, "side");
    EXPECT_EQ(state.read[0].table_type, 5);
    // The type equals that of the STRING column venue further down: a symbol column comes back as
    // text, its codes already looked up.
    EXPECT_EQ(state.read[0].values->type, 5);
    const auto& sides = std::get<query::handle_storage>(state.read[0].values->values);
    std::vector<std::pair<zdr::timespec, std::string>> got;
    for (std::size_t i = 0; i < sides.size(); ++i) got.emplace_back(sides.timestamps[i], text_of(sides.values[i]));
    // The rows come from different nodes and the test assumes no order between them, so it sorts
    // by timestamp before comparing. The pairs also check that each text stayed with its own time.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<zdr::timespec, std::string>>{{{1, 0}, "buy"}, {{3, 5}, "sell"}}));

    EXPECT_EQ(state.read[1].values->type, 0);
    auto prices = std::get<query::double_storage>(state.read[1].values->values).values;
    std::sort(prices.begin(), prices.end());
    EXPECT_EQ(std::vector<double>(prices.begin(), prices.end()), (std::vector<double>{10.5, 11.5}));

    EXPECT_EQ(state.read[2].values->type, 1); // blob
    // Two values and not three: the row at 9 s is left out of this column as well.
    EXPECT_EQ(std::get<query::handle_storage>(state.read[2].values->values).size(), 2u);

    // No names: every column of the table, in table order.
    state.columns.clear();
    // `state` still holds the three columns of the first read. The five entries expected below
    // show that a new read replaces them instead of adding to them, and that `$timestamp` is not
    // among "every column".
    ASSERT_EQ(read_table_columns(h.get(), "orders", state), zdr_e_ok);
    std::vector<std::pair<std::string, std::int32_t>> kinds;
    for (const auto& c : state.read) kinds.emplace_back(c.name, c.values->type);
    EXPECT_EQ(kinds, (std::vector<std::pair<std::string, std::int32_t>>{
                         {"price", 0}, {"size", 2}, {"venue", 5}, {"note", 1}, {"side", 5}}));
}

TEST_F(TableReaders, TableColumnsReadThePresentDescription)
{
    node::table t = create("orders");
    // The handle caches the description without the column added below.
    ASSERT_EQ(get_column_info(*h, zdr::make_named_id("orders"), "price").code, zdr_e_ok);
    const std::size_t owner = owner_of("orders");
    // The change goes into the owner's store without passing through `h`, so the cached
    // description goes stale. A read that relied on it would not know "extra" and would be refused
    // like any unknown name. The index is one past the last, which keeps it distinct from the
    // others.
    core(owner).state<node::table_store>().update("orders", [](node::table& x) {
        x.columns.push_back({"extra", node::column_type::int64, x.columns.back().index + 1, ""});
    });
    node::table_row r = row(1, 0, 1.0, "x", 0);
    // The sixth cell lines up with the sixth column, "extra".
    r.cells.push_back(std::int64_t{42});
    // A row at 1 s belongs to the shard that starts at 1000 ms, since shards are 1000 ms long. It
    // is added after the column, so the stored table already describes all six cells.
    core(owner).state<node::table_store>().update("orders", [&](node::table& x) { x.shards[1000].push_back(r); });

    table_columns_read state;
    state.columns = {"extra"};
    state.ranges = {{{0, 0}, {5, 0}}};
    ASSERT_EQ(read_table_columns(h.get(), "orders", state), zdr_e_ok);
    ASSERT_EQ(state.read.size(), 1u);
    const auto& extra = std::get<query::int64_storage>(state.read[0].values->values);
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(extra.values[0], 42);
}

TEST_F(TableReaders, RefusedColumnReadsKeepTheCallersColumns)
{
    create("stamped", /*with_timestamp_column=*/true);
    table_columns_read state;
    state.ranges = {{{0, 0}, {5, 0}}};
    // A marker entry: if a refused read cleared or partly filled the list, the size or the name
    // checked in the loop would change.
    state.read.push_back({"kept", 0, nullptr});

    struct refused {
        std::vector<std::string> columns;
        zdr_error_t expected;
    };
    // In the first two cases the valid "price" comes before the offending name, so a reader that
    // delivered columns one at a time would already have touched the caller's list.
    const refused cases[] = {
        {{"price", "nope"}, zdr_e_column_not_found},
        {{"price", "at"}, zdr_e_incompatible_type}, // a timestamp column has no typed read
        {{}, zdr_e_incompatible_type},              // every column, "at" among them
    };
    for (const refused& c : cases) {
        state.columns = c.columns;
        EXPECT_EQ(read_table_columns(h.get(), "stamped", state), c.expected);
        ASSERT_EQ(state.read.size(), 1u);
        EXPECT_EQ(state.read[0].name, "kept");
    }
    EXPECT_EQ(read_table_columns(h.get(), "no such table", state), zdr_e_alias_not_found);
}

TEST_F(TableReaders, InvalidHandle)
{
    table_columns_read columns;
    join_ranges_read join;
    // The join and bulk reads are given a range because an empty list of ranges is a success of
    // its own, as the tests below show.
    join.ranges = {{{0, 0}, {1, 0}}};
    std::vector<bulk_chunk> chunks;
    bulk_ranges_read bulk{"orders", {}, {{{0, 0}, {1, 0}}}};
    EXPECT_EQ(read_table_columns(nullptr, "orders", columns), zdr_e_invalid_handle);
    EXPECT_EQ(read_join_ranges(nullptr, "orders", join), zdr_e_invalid_handle);
    EXPECT_EQ(read_bulk_ranges(nullptr, bulk, chunks), zdr_e_invalid_handle);
}

TEST_F(TableReaders, JoinSpansAreTheShardsCutToTheRangesMergedIntoTheCallersList)
{
    const node::table t = create("orders");
    put_rows(0, t, 1000, {row(1, 0, 1, "a", 0)});
    put_rows(1, t, 5000, {row(5, 0, 1, "a", 0)});
    put_rows(2, t, 1000, {row(1, 5, 1, "a", 0)});   // the same shard on another node
    put_rows(2, t, -2000, {row(-2, 0, 1, "a", 0)}); // outside the range

    join_ranges_read state;
    // The range runs from 0.5 s to 5.5 s. Shard 1000 covers 1 s to 2 s and fits whole, shard 5000
    // covers 5 s to 6 s and is cut at 5.5 s, and shard -2000 ends before the range starts.
    state.ranges = {{{0, 500'000'000}, {5, 500'000'000}}};
    // The first span is the one shard 1000 will yield, from two nodes at that, and must still
    // appear once. The second lies outside the range and must survive, because the read adds to
    // the caller's spans and does not filter them.
    state.spans = {{{1, 0}, {2, 0}}, {{100, 0}, {101, 0}}};
    ASSERT_EQ(read_join_ranges(h.get(), "orders", state), zdr_e_ok);
    const std::vector<time_range> expected = {{{1, 0}, {2, 0}}, {{5, 0}, {5, 500'000'000}}, {{100, 0}, {101, 0}}};
    EXPECT_EQ(state.spans, expected);

    // No ranges: nothing asked, the list kept.
    state.ranges.clear();
    const auto before = requests_handled();
    EXPECT_EQ(read_join_ranges(h.get(), "orders", state), zdr_e_ok);
    EXPECT_EQ(requests_handled(), before);
    EXPECT_EQ(state.spans, expected);
}

TEST_F(TableReaders, BulkRangesReadTheBucketOfTheShard)
{
    const node::table t = create("orders");
    // The bucket name is built from the table, the shard start and the shard size, and its owner
    // is the node the bulk read is expected to ask. Rows planted elsewhere would not be found.
    const std::string bucket = make_bucket_entry("orders", 1000, bucket_storage_suffix(1000, 0)).name;
    const std::size_t holder = owner_of(bucket);
    const std::size_t other = (holder + 1) % cluster->size();
    // The three rows fall at 1.05 s, 1.2 s and 1.7 s. The ranges requested are 1 s to 1.1 s and
    // 1.5 s to 2 s, so the middle row sits in the gap between them.
    put_rows(holder, t, 1000,
             {row(1, 50'000'000, 1.5, "in", 3), row(1, 200'000'000, 2.5, "out", 4), row(1, 700'000'000, 3.5, "", 5)});
    // At 1.06 s this row would match the first range, so its absence from the result shows that
    // the second node was not consulted.
    put_rows(other, t, 1000, {row(1, 60'000'000, 9.0, "elsewhere", 6)}); // not asked

    const std::uint64_t price = t.columns[0].index;
    const std::uint64_t venue = t.columns[2].index;
    const std::uint64_t side = t.columns[4].index;
    bulk_ranges_read request{
        "orders", {{0, price}, {4, venue}, {5, side}}, {{{1, 0}, {1, 100'000'000}}, {{1, 500'000'000}, {2, 0}}}};
    // Three placeholder chunks go in and one comes out: the list is replaced, not extended.
    std::vector<bulk_chunk> chunks(3);
    ASSERT_EQ(read_bulk_ranges(h.get(), request, chunks), zdr_e_ok);
    ASSERT_EQ(chunks.size(), 1u);
    const bulk_chunk& c = chunks[0];
    EXPECT_EQ(c.base_ms, 1000);
    // Both ranges lie in the same shard, and their rows arrive together in a single chunk.
    ASSERT_EQ(c.offsets_ns.size(), 2u);
    EXPECT_EQ(c.row_time(0), (zdr::timespec{1, 50'000'000}));
    EXPECT_EQ(c.row_time(1), (zdr::timespec{1, 700'000'000}));
    ASSERT_NE(c.find(price), nullptr);
    EXPECT_EQ(std::get<std::vector<double>>(*c.find(price)), (std::vector<double>{1.5, 3.5}));
    // The empty venue stays in place as a value. Columns are matched to rows by position, so
    // dropping it would shift the values after it.
    EXPECT_EQ(std::get<std::vector<std::string>>(*c.find(venue)), (std::vector<std::string>{"in", ""}));
    // Unlike `read_table_columns`, the bulk read hands back symbol codes and leaves the text to
    // the caller.
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(*c.find(side)), (std::vector<std::int64_t>{3, 5}));

    // No ranges: an empty list, nothing sent.
    request.ranges.clear();
    const auto before = requests_handled();
    // This differs from `read_join_ranges`, which keeps the caller's list when there are no
    // ranges: here the chunk of the previous read is dropped.
    EXPECT_EQ(read_bulk_ranges(h.get(), request, chunks), zdr_e_ok);
    EXPECT_TRUE(chunks.empty());
    EXPECT_EQ(requests_handled(), before);
}

TEST_F(TableReaders, BulkRangesReadShardsBefore1970)
{
    const node::table t = create("orders");
    // A row 1.5 s before the epoch lies in the shard [-2000, -1000) ms, whose
    // bucket the push names with a minus sign. The shards below are tried
    // until the signed name and the name a cast to unsigned would give
    // (after truncating toward zero) belong to different nodes, so that a
    // read of the wrong bucket finds nothing.
    std::int64_t start = -2000;
    for (; start > -200000; start -= 1000) {
        const std::string right = shard_bucket_text("orders", start, 1000, 0);
        // For the shard at -2000 the wrong name uses -1000, which is where dividing -1500 ms by
        // 1000 and truncating toward zero ends up. Cast to unsigned, that becomes
        // 18446744073709550616.
        const std::string wrong =
            make_bucket_entry("orders", static_cast<std::uint64_t>(start + 1000), bucket_storage_suffix(1000, 0)).name;
        if (owner_of(right) != owner_of(wrong)) break;
    }
    const std::string bucket = shard_bucket_text("orders", start, 1000, 0);
    // The position is the length of the prefix before the bucket part, so this checks that the
    // minus sign directly follows "bkt.".
    ASSERT_EQ(bucket.find("bkt.-"), std::string{"..ts.orders."}.size()) << bucket;
    // `start` is a multiple of 1000, so the division is exact and truncation cannot move a
    // negative value.
    const std::int64_t s = start / 1000; // whole seconds: the shard starts on one
    // Nanoseconds count forward from the second even before the epoch: with `s` = -2, the row lies
    // at -2 + 0.5 = -1.5 s. The range below then runs from -1.75 s to -1 s.
    put_rows(owner_of(bucket), t, start, {row(s, 500'000'000, 4.5, "early", 1)});

    const std::uint64_t price = t.columns[0].index;
    bulk_ranges_read request{"orders", {{0, price}}, {{{s, 250'000'000}, {s + 1, 0}}}};
    std::vector<bulk_chunk> chunks;
    ASSERT_EQ(read_bulk_ranges(h.get(), request, chunks), zdr_e_ok);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].base_ms, start);
    ASSERT_EQ(chunks[0].offsets_ns.size(), 1u);
    EXPECT_EQ(chunks[0].row_time(0), (zdr::timespec{s, 500'000'000}));
    EXPECT_EQ(std::get<std::vector<double>>(*chunks[0].find(price)), (std::vector<double>{4.5}));
}

TEST(BulkChunks, ReplyBytes)
{
    namespace ser = zdr::serialization;
    // Two chunks, bases 20 then 10 (sorted on the way out); the second holds
    // one row with a timestamp column (index 3) given twice: the first wins.
    const std::vector<std::uint8_t> good =
        concat({{2}, {20, 0, 0}, {10, 1}, le64(7), {2, 3, 3, 1}, le64(5), le64(6), {3, 3, 1}, le64(8), le64(9)});
    ser::input_span in{good.data(), good.size()};
    std::vector<bulk_chunk> chunks;
    // The reader returns an error code, so false means success.
    ASSERT_FALSE(read_bulk_chunks(in, chunks));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].base_ms, 10);
    EXPECT_EQ(chunks[1].base_ms, 20);
    // The repeated column is read past but not stored.
    ASSERT_EQ(chunks[0].columns.size(), 1u);
    EXPECT_EQ(std::get<std::vector<zdr::timespec>>(*chunks[0].find(3)), (std::vector<zdr::timespec>{{5, 6}}));

    struct bad_case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        ser::error expected;
    };
    // Each input breaks one rule. The second announces two rows but carries one offset, the fourth
    // has two values for one row, and the last claims a string of 9 bytes with a single byte left.
    // Running out of bytes and contradictory contents are told apart by the error.
    const bad_case cases[] = {
        {"chunk count beyond the input", {50}, ser::error::unexpected_eof},
        {"rows beyond the input", concat({{1, 0, 2}, le64(1)}), ser::error::unexpected_eof},
        {"undefined kind", concat({{1, 0, 1}, le64(1), {1, 0, 4, 1}, le64(1)}), ser::error::inconsistent_result},
        {"values and rows differ", concat({{1, 0, 1}, le64(1), {1, 0, 2, 2}, le64(1), le64(2)}),
         ser::error::inconsistent_result},
        {"string beyond the input", concat({{1, 0, 1}, le64(1), {1, 0, 0, 1, 9, 'a'}}), ser::error::unexpected_eof},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        ser::input_span bad{c.bytes.data(), c.bytes.size()};
        // One default chunk goes in, so a reader that cleared or appended to the output before
        // failing would be noticed.
        std::vector<bulk_chunk> kept(1);
        EXPECT_EQ(read_bulk_chunks(bad, kept), make_error_code(c.expected));
        EXPECT_EQ(kept.size(), 1u);
    }
}

// The views of a reply name the bytes the copies hold, with the copies'
// checks: the same reply read both ways, then every shorter prefix of it,
// which both refuse alike.
TEST(BulkChunks, ViewsOfReplyBytes)
{
    namespace ser = zdr::serialization;
    // Chunk base 20: rows at offsets 3 and 4, doubles 1.5 and 2.5 (index 1),
    // byte strings "ab" and "" (index 2); chunk base 10: one row at offset
    // 7, int64 -2 (index 1).
    const auto f64 = [](double v) { return le64(std::bit_cast<std::uint64_t>(v)); };
    const std::vector<std::uint8_t> good = concat({{2, 20, 2},
                                                   le64(3),
                                                   le64(4),
                                                   {2, 1, 1, 2},
                                                   f64(1.5),
                                                   f64(2.5),
                                                   {2, 0, 2, 2, 'a', 'b', 0},
                                                   {10, 1},
                                                   le64(7),
                                                   {1, 1, 2, 1},
                                                   le64(static_cast<std::uint64_t>(std::int64_t{-2}))});
    ser::input_span in{good.data(), good.size()};
    // The views point into `good`, which therefore has to outlive them.
    std::vector<bulk_chunk_view> views;
    ASSERT_FALSE(read_bulk_chunk_views(in, views));
    // The reader advances the span as it goes; zero left means that the whole reply was consumed.
    EXPECT_EQ(in.size, 0u);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].base_ms, 10);
    EXPECT_EQ(views[0].rows, 1u);
    EXPECT_EQ(views[0].offset(0), 7);
    ASSERT_NE(views[0].find(1), nullptr);
    EXPECT_EQ(views[0].find(1)->kind, 2);
    // `values` points at the raw little-endian bytes, so the number is decoded here, and the cast
    // to signed restores -2.
    EXPECT_EQ(static_cast<std::int64_t>(ser::load_le64(views[0].find(1)->values)), -2);
    EXPECT_EQ(views[1].base_ms, 20);
    EXPECT_EQ(views[1].rows, 2u);
    EXPECT_EQ(views[1].offset(1), 4);
    ASSERT_NE(views[1].find(2), nullptr);
    EXPECT_EQ(views[1].find(2)->kind, 0);
    EXPECT_EQ(views[1].find(2)->bytes, 4u); // two byte runs: 2 'a' 'b', 0
    // Looking up an index the chunk does not have gives null.
    EXPECT_EQ(views[1].find(3), nullptr);

    // The first span is used up, so the copying reader needs a fresh one over the same bytes.
    ser::input_span again{good.data(), good.size()};
    std::vector<bulk_chunk> chunks;
    ASSERT_FALSE(read_bulk_chunks(again, chunks));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(std::get<std::vector<double>>(*chunks[1].find(1)), (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(std::get<std::vector<std::string>>(*chunks[1].find(2)), (std::vector<std::string>{"ab", ""}));
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(*chunks[0].find(1)), (std::vector<std::int64_t>{-2}));

    // The first byte promises two chunks, so no proper prefix is complete, whether the cut falls
    // in a count, an offset or a string. The empty prefix lacks even the chunk count.
    for (std::size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        ser::input_span cut_views{good.data(), n};
        ser::input_span cut_copies{good.data(), n};
        std::vector<bulk_chunk_view> v;
        std::vector<bulk_chunk> c;
        const auto refused = read_bulk_chunk_views(cut_views, v);
        EXPECT_TRUE(refused);
        // The comparison is on the error itself, not just on failure, so that the two readers
        // cannot drift apart in how they classify bad input.
        EXPECT_EQ(read_bulk_chunks(cut_copies, c), refused);
    }
}

TEST(JoinSpans, MergeKeepsTheListOrderedAndEachSpanOnce)
{
    std::vector<time_range> list = {{{1, 0}, {2, 0}}, {{3, 0}, {4, 0}}};
    // The added spans are out of order, and one is already in the list. The result is ordered by
    // start and then by end, so the span from 1 s to 1 s 5 ns precedes the one from 1 s to 2 s.
    // Overlapping spans are not joined: 0 s to 9 s covers all the others, yet they remain as
    // separate entries.
    merge_ordered_spans(list, {{{3, 0}, {4, 0}}, {{0, 0}, {9, 0}}, {{1, 0}, {1, 5}}});
    const std::vector<time_range> expected = {{{0, 0}, {9, 0}}, {{1, 0}, {1, 5}}, {{1, 0}, {2, 0}}, {{3, 0}, {4, 0}}};
    EXPECT_EQ(list, expected);
}

} // namespace

} // namespace test_table_readers
