// The node double's reads of table rows: the table read (151), the
// aggregated read (152) and the column aggregate batch (113, 114, 121, 123).
// Requests are written byte by byte, rows stored by batch pushes (also before
// 1970) and in the table's record, and replies checked against hand-written
// bytes and hand-listed row times.
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/chord/node_double_fixture.hpp"
#include "tests/support/node/ops_push.hpp"
#include "tests/support/node/table_rows.hpp"
#include "tests/support/node/table_store.hpp"

namespace test_node_double_select {

namespace {

using namespace zdr;
using namespace zdr::test;
using time_point = std::pair<std::int64_t, std::int64_t>;

constexpr std::int64_t null64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t hour_ms = 3'600'000;

boost::system::error_code kernel_error(zdr::kernel::error e) { return make_error_code(e); }

// ---- conditions, as the wire writes them ------------------------------------

bytes col(std::string_view name) { return concat({u8(7), run(""), run(name)}); }
bytes i64(std::int64_t v) { return concat({u8(1), le64(v)}); }
bytes dbl(double d) { return concat({u8(2), f64(d)}); }
bytes str(std::string_view s) { return concat({u8(5), run(s)}); }
bytes ts(std::int64_t s, std::int64_t ns) { return concat({u8(4), svarint(s), svarint(ns)}); }
bytes op(std::uint8_t kind, const bytes& a, const bytes& b) { return concat({u8(kind), a, b}); }
bytes op(std::uint8_t kind, const bytes& a) { return concat({u8(kind), a}); }
const bytes yes = {0x03, 0x80};

// ---- the table ---------------------------------------------------------------

// t: px double 0, qty int64 1, side symbol 2 (sides), note string 3, at
// timestamp 4; shards of one hour.
bytes columns_block()
{
    return concat({varint(5), run("px"),   u8(0),     varint(0), u8(0x04),  run("qty"),   u8(2),       varint(1),
                   u8(0x04),  run("side"), u8(5),     varint(2), u8(0x80),  run("sides"), run("note"), u8(4),
                   varint(3), u8(0x04),    run("at"), u8(3),     varint(4), u8(0x04)});
}

bytes table_block() { return concat({zname("t"), columns_block(), varint(hour_ms), varint(0), varint(1)}); }

struct pushed {
    std::int64_t offset_ns;
    double px;
    std::int64_t qty;
    std::int64_t side;
    std::string note;
    time_point at;
};

// A batch push (144) of rows into the shard starting at `start_ms`.
// `kind` is the table's kind flags; `offsets` whether the rows' offsets are
// sent (a timestamped table's push has them, a general table's has none).
answer push(single_node& n, std::int64_t start_ms, const std::vector<pushed>& rows, std::uint64_t kind = 1,
            bool offsets = true)
{
    const std::string bucket = "..ts.t.bkt." + std::to_string(start_ms) + ".shrd.3600000";
    node::body_writer w;
    w.u8(0).u8(0);
    w.byte_run(std::string_view{"t"});
    w.raw(columns_block());
    w.varint(hour_ms).varint(0).varint(kind);
    w.byte_run(std::string_view{bucket}).svarint(start_ms);
    w.varint(offsets ? rows.size() : 0);
    if (offsets)
        for (const auto& r : rows) w.value(r.offset_ns);
    w.varint(5);
    for (const char* name : {"px", "qty", "side", "note", "at"}) w.byte_run(std::string_view{name});
    w.varint(5);
    for (std::uint64_t i = 0; i < 5; ++i) w.u64(i);
    w.varint(5);
    w.u8(1).varint(rows.size());
    for (const auto& r : rows) w.u64(std::bit_cast<std::uint64_t>(r.px));
    w.u8(0).varint(rows.size());
    for (const auto& r : rows) w.value(r.qty);
    w.u8(0).varint(rows.size());
    for (const auto& r : rows) w.value(r.side);
    w.u8(2).varint(rows.size());
    for (const auto& r : rows) w.byte_run(std::string_view{r.note});
    w.u8(3).varint(rows.size());
    for (const auto& r : rows) w.value(r.at.first).value(r.at.second);
    w.varint(0);
    return n.send(144, w.bytes, zdr::id_of_name(bucket), {}, 1);
}

const double nan = std::numeric_limits<double>::quiet_NaN();

// Rows (time: seconds, nanoseconds):
//   r0 (-3598, 500000000)  shard -1h   px 1    qty 4     side 1  "z"   at (0, 0)
//   r2 (36000, 500)        shard 10h   px 9    qty null  side 1  "b"   at null
//   r1 (36001, 0)          shard 10h   px 12.5 qty 3     side 2  "a"   at (5, 6)
//   r3 (36002, 0)          shard 10h   px 20   qty 7     side 2  ""    at (7, 8)
//   r4 (39600, 0)          shard 11h   px NaN  qty 1     side 1  "c"   at (9, 0)
//   r5 (41400, 0)          shard 11h   px 30   qty 2     side 2  "bb"  at (1, 1)   (table record)
const time_point r0{-3598, 500'000'000}, r1{36001, 0}, r2{36000, 500}, r3{36002, 0}, r4{39600, 0}, r5{41400, 0};

class node_double_select : public ::testing::Test {
protected:
    node_double_select()
    {
        EXPECT_FALSE(push(n, 10 * hour_ms,
                          {{1'000'000'000, 12.5, 3, 2, "a", {5, 6}},
                           {500, 9.0, null64, 1, "b", {null64, null64}},
                           {2'000'000'000, 20.0, 7, 2, "", {7, 8}}})
                         .error);
        EXPECT_FALSE(push(n, 11 * hour_ms, {{0, nan, 1, 1, "c", {9, 0}}}).error);
        EXPECT_FALSE(push(n, -hour_ms, {{2'500'000'000, 1.0, 4, 1, "z", {0, 0}}}).error);
        node::table record;
        record.name = "t";
        record.columns = {
            {"px", 0, 0, ""}, {"qty", 2, 1, ""}, {"side", 5, 2, "sides"}, {"note", 4, 3, ""}, {"at", 3, 4, ""}};
        record.shard_size_ms = hour_ms;
        record.shards[11 * hour_ms].push_back(
            {41400,
             0,
             {30.0, std::int64_t{2}, std::int64_t{2}, std::string{"bb"}, std::pair<std::int64_t, std::int64_t>{1, 1}}});
        n.core->state<node::table_store>().put(record);
    }

    struct options {
        std::vector<std::pair<time_point, time_point>> ranges{{{-4000, 0}, {43200, 0}}};
        std::uint8_t descending = 0;
        std::uint64_t limit = 0;
        bytes first = yes;
        bytes filter = yes;
        std::uint8_t restriction = 21;
        std::vector<std::uint64_t> positions;
        bytes symbols = {0x80};
    };

    static bytes body(const options& o)
    {
        node::body_writer w;
        w.raw(table_block()).varint(o.ranges.size());
        for (const auto& [b, e] : o.ranges) w.time(b.first, b.second).time(e.first, e.second);
        w.u8(o.descending).varint(o.limit).raw(o.first).raw(o.filter);
        w.u8(o.restriction).u8(255).varint(0).u8(0x04).varint(0);
        w.varint(o.positions.size());
        for (const auto p : o.positions) w.u64(p);
        w.raw(o.symbols);
        return std::move(w.bytes);
    }

    answer select(const options& o, std::uint8_t format = 2) { return n.send(151, body(o), self_id, {}, format); }

    // The row times of a reply, bucket by bucket; empty when it does not
    // read.
    static std::optional<std::vector<time_point>> times_of(const bytes& content)
    {
        node::body_reader r{content};
        const std::uint64_t points = r.varint();
        std::vector<time_point> out;
        const std::uint64_t buckets = r.varint();
        for (std::uint64_t b = 0; b < buckets && r.ok(); ++b) {
            const auto base = static_cast<std::int64_t>(r.varint());
            const std::uint64_t rows = r.varint();
            for (std::uint64_t i = 0; i < rows && r.ok(); ++i) {
                const __int128 ns = static_cast<__int128>(base) * 1'000'000 + r.value();
                const auto s = static_cast<std::int64_t>(ns >= 0 ? ns / 1'000'000'000 : (ns + 1) / 1'000'000'000 - 1);
                out.emplace_back(s, static_cast<std::int64_t>(ns - static_cast<__int128>(s) * 1'000'000'000));
            }
            const std::uint64_t columns = r.varint();
            if (columns != 0) return std::nullopt; // asked for none
        }
        if (!r.finish() || points != out.size()) return std::nullopt;
        return out;
    }

    single_node n;
    const zdr::id self_id{{1, 2, 3, 4}};
};

TEST(node_double_push, RowsFollowTheTableKind)
{
    // A general table (kind 4, or neither bit 0 nor 1) sends no offsets:
    // its rows are the values' count, stored without a time. Offsets for a
    // general table, none for a timestamped one, or a kind with unknown bits
    // are refused.
    struct row {
        std::uint64_t kind;
        bool offsets;
        bool refused;
    };
    for (const row& r :
         {row{4, false, false}, row{0, false, false}, row{4, true, true}, row{1, false, true}, row{9, true, true}}) {
        single_node one;
        const bool failed =
            push(one, 0, {{7, 1.5, 2, 1, "x", {1, 2}}, {8, 2.5, 3, 2, "y", {3, 4}}}, r.kind, r.offsets).error.failed();
        EXPECT_EQ(failed, r.refused) << r.kind << " " << r.offsets;
        const auto stored = node::pushed_rows(*one.core, "t");
        EXPECT_EQ(stored.size(), r.refused ? 0u : 2u) << r.kind;
        for (const node::pushed_row& p : stored) EXPECT_EQ(time_point(p.seconds, p.nanoseconds), time_point(0, 0));
    }
}

TEST_F(node_double_select, RowsOfTwoShardsComeBackAsBuckets)
{
    options o;
    o.ranges = {{{36000, 0}, {43200, 0}}};
    o.positions = {0, 1, 2, 3, 4};
    const answer a = select(o);
    ASSERT_FALSE(a.error) << a.error.message();

    node::body_writer w;
    w.varint(5).varint(2);
    // 10:00: the pushed rows in time order, whatever order they came in.
    w.varint(36'000'000).varint(3).value(500).value(1'000'000'000).value(2'000'000'000).varint(5);
    w.varint(0).u8(1).varint(3).raw(f64(9.0)).raw(f64(12.5)).raw(f64(20.0));
    w.varint(1).u8(2).varint(3).value(null64).value(3).value(7);
    w.varint(2).u8(2).varint(3).value(1).value(2).value(2);
    w.varint(3).u8(0).varint(3).byte_run(std::string_view{"b"}).byte_run(std::string_view{"a"}).varint(0);
    w.varint(4).u8(3).varint(3).value(null64).value(null64).value(5).value(6).value(7).value(8);
    // 11:00: a pushed row and one of the table's record, merged.
    w.varint(39'600'000).varint(2).value(0).value(1'800'000'000'000).varint(5);
    w.varint(0).u8(1).varint(2).raw(f64(nan)).raw(f64(30.0));
    w.varint(1).u8(2).varint(2).value(1).value(2);
    w.varint(2).u8(2).varint(2).value(1).value(2);
    w.varint(3).u8(0).varint(2).byte_run(std::string_view{"c"}).byte_run(std::string_view{"bb"});
    w.varint(4).u8(3).varint(2).value(9).value(0).value(1).value(1);
    EXPECT_EQ(a.content, w.bytes);
}

TEST_F(node_double_select, RowsBefore1970KeepTheirSign)
{
    options o;
    o.ranges = {{{-3600, 0}, {-3500, 0}}};
    o.positions = {1};
    const answer a = select(o);
    ASSERT_FALSE(a.error) << a.error.message();
    // Base -3,600,000 ms as a ten-byte varint, offset 2.5 s.
    const bytes expected = concat({u8(1),
                                   u8(1),
                                   {0x80, 0xA3, 0xA4, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
                                   u8(1),
                                   le64(2'500'000'000),
                                   u8(1),
                                   u8(1),
                                   u8(2),
                                   u8(1),
                                   le64(4)});
    EXPECT_EQ(a.content, expected);
    // The row lies at -3597.5 s, that is (-3598 s, 500,000,000 ns).
    o.positions = {};
    o.ranges = {{{-3598, 400'000'000}, {-3597, 0}}};
    EXPECT_EQ(times_of(select(o).content), std::vector<time_point>{r0});
    o.ranges = {{{-3598, 600'000'000}, {-3597, 0}}};
    EXPECT_EQ(times_of(select(o).content), std::vector<time_point>{});
}

TEST_F(node_double_select, ConditionsPickRows)
{
    const bytes sides =
        concat({u8(0x04), varint(1), run("sides"), varint(2), le64(1), run("buy"), le64(2), run("sell")});
    const struct {
        const char* what;
        bytes first;
        bytes filter;
        bytes symbols;
        std::vector<time_point> rows;
    } cases[] = {
        {"true", yes, yes, {0x80}, {r0, r2, r1, r3, r4, r5}},
        {"px > 10 (NaN is no number above 10)", yes, op(19, col("px"), dbl(10)), {0x80}, {r1, r3, r5}},
        {"not px > 10 (NaN too)", yes, op(21, op(19, col("px"), dbl(10))), {0x80}, {r0, r2, r4}},
        {"qty != 3 (the null qty is not different)", yes, op(16, col("qty"), i64(3)), {0x80}, {r0, r3, r4, r5}},
        {"not qty != 3 (the null qty too)", yes, op(21, op(16, col("qty"), i64(3))), {0x80}, {r2, r1}},
        {"px < 25 and side = 2",
         yes,
         op(13, op(17, col("px"), dbl(25)), op(15, col("side"), i64(2))),
         {0x80},
         {r1, r3}},
        {"qty is null", yes, op(38, col("qty")), {0x80}, {r2}},
        {"not qty is null", yes, op(21, op(38, col("qty"))), {0x80}, {r0, r1, r3, r4, r5}},
        {"note in (a, c)", yes, op(36, col("note"), concat({u8(12), varint(2), run("a"), run("c")})), {0x80}, {r1, r4}},
        {"side in (1)", yes, op(36, col("side"), concat({u8(9), varint(1), le64(1)})), {0x80}, {r0, r2, r4}},
        {"side = 'sell' through the symbol map", yes, op(15, col("side"), str("sell")), sides, {r1, r3, r5}},
        {"side in ('buy') through the symbol map",
         yes,
         op(36, col("side"), concat({u8(12), varint(1), run("buy")})),
         sides,
         {r0, r2, r4}},
        {"side = 'sell' without the map: no text, not equal", yes, op(15, col("side"), str("sell")), {0x80}, {}},
        {"side != 'sell' without the map: no text, different",
         yes,
         op(16, col("side"), str("sell")),
         {0x80},
         {r0, r2, r1, r3, r4, r5}},
        // A pattern matches the whole text: '^b' alone would keep "b" only.
        {"note ~ 'b.*'", yes, op(32, col("note"), concat({u8(6), u8(0x04), run("b.*")})), {0x80}, {r2, r5}},
        {"note ~* '.*B' (text pattern)", yes, op(34, col("note"), str(".*B")), {0x80}, {r2, r5}},
        {"note !~ 'b.*' (the null note is the empty text)",
         yes,
         op(33, col("note"), str("b.*")),
         {0x80},
         {r0, r1, r3, r4}},
        {"note ~ 'b' (whole text only)", yes, op(32, col("note"), str("b")), {0x80}, {r2}},
        {"qty + 1 = 4", yes, op(15, op(26, col("qty"), i64(1)), i64(4)), {0x80}, {r1}},
        {"qty * big wraps: only the null qty gives null",
         yes,
         op(38, op(28, col("qty"), i64(std::numeric_limits<std::int64_t>::max()))),
         {0x80},
         {r2}},
        {"qty / 0 is null", yes, op(38, op(29, col("qty"), i64(0))), {0x80}, {r0, r2, r1, r3, r4, r5}},
        {"-qty < -3", yes, op(17, op(25, col("qty")), i64(-3)), {0x80}, {r0, r3}},
        {"note || 'x' = 'bx'", yes, op(15, op(37, col("note"), str("x")), str("bx")), {0x80}, {r2}},
        {"first and filter both hold",
         op(20, col("$timestamp"), ts(36001, 0)),
         op(19, col("px"), dbl(10)),
         {0x80},
         {r1, r3, r5}},
        {"px > 10 or qty is null",
         yes,
         op(14, op(19, col("px"), dbl(10)), op(38, col("qty"))),
         {0x80},
         {r2, r1, r3, r5}},
        {"at > (6, 0)", yes, op(19, col("at"), ts(6, 0)), {0x80}, {r3, r4}},
        {"qualified by the table", yes, op(15, concat({u8(7), run("t"), run("qty")}), i64(7)), {0x80}, {r3}},
        {"$table = 't'", yes, op(15, col("$table"), str("t")), {0x80}, {r0, r2, r1, r3, r4, r5}},
    };
    for (const auto& c : cases) {
        options o;
        o.first = c.first;
        o.filter = c.filter;
        o.symbols = c.symbols;
        const answer a = select(o);
        ASSERT_FALSE(a.error) << c.what << ": " << a.error.message();
        EXPECT_EQ(times_of(a.content), c.rows) << c.what;
    }
}

TEST_F(node_double_select, RowLimitKeepsTheFirstOrTheLastRows)
{
    options o;
    o.limit = 2;
    EXPECT_EQ(times_of(select(o).content), (std::vector<time_point>{r0, r2}));
    o.descending = 1;
    EXPECT_EQ(times_of(select(o).content), (std::vector<time_point>{r4, r5}));
    o.limit = 10;
    EXPECT_EQ(times_of(select(o).content), (std::vector<time_point>{r0, r2, r1, r3, r4, r5}));
}

// Without conditions a row limit is met by the first (last, descending)
// shards alone; with a filter every row is still tested. Either way the
// rows are those the limit keeps, in time order, and every shard the ranges
// reach counts one read, the shards past the limit included.
TEST_F(node_double_select, RowLimitsCountEveryShardTheRangesReach)
{
    using reads = std::map<std::int64_t, std::uint64_t>;
    using span_list = std::vector<std::pair<time_point, time_point>>;
    const span_list all{{{-4000, 0}, {43200, 0}}};
    const span_list two{{{-4000, 0}, {-3500, 0}}, {{39600, 0}, {43200, 0}}}; // the 10:00 shard left out
    const reads every{{-hour_ms, 1}, {10 * hour_ms, 1}, {11 * hour_ms, 1}};
    const reads outer{{-hour_ms, 1}, {11 * hour_ms, 1}};
    const bytes px_over_10 = op(19, col("px"), dbl(10));
    const struct {
        const char* what;
        std::uint8_t descending;
        std::uint64_t limit;
        bytes filter;
        span_list ranges;
        std::vector<time_point> rows;
        reads reached;
    } cases[] = {
        {"the first row", 0, 1, yes, all, {r0}, every},
        {"the first rows, across two shards", 0, 3, yes, all, {r0, r2, r1}, every},
        {"the first rows of two ranges", 0, 2, yes, two, {r0, r4}, outer},
        {"the last row", 1, 1, yes, all, {r5}, every},
        {"the last rows, across two shards", 1, 3, yes, all, {r3, r4, r5}, every},
        {"the last rows of two ranges", 1, 3, yes, two, {r0, r4, r5}, outer},
        {"a limit above the rows", 1, 10, yes, all, {r0, r2, r1, r3, r4, r5}, every},
        {"px > 10, the first two", 0, 2, px_over_10, all, {r1, r3}, every},
        {"px > 10, the last two", 1, 2, px_over_10, all, {r3, r5}, every},
    };
    for (const auto& c : cases) {
        node::reset_shard_reads(*n.core);
        options o;
        o.descending = c.descending;
        o.limit = c.limit;
        o.filter = c.filter;
        o.ranges = c.ranges;
        const answer a = select(o);
        ASSERT_FALSE(a.error) << c.what << ": " << a.error.message();
        EXPECT_EQ(times_of(a.content), c.rows) << c.what;
        EXPECT_EQ(node::shard_reads(*n.core, "t"), c.reached) << c.what;
    }
}

TEST_F(node_double_select, ReadsAreCountedPerShardReached)
{
    node::reset_shard_reads(*n.core);
    options o;
    o.ranges = {{{36000, 0}, {36001, 0}}}; // within the 10:00 shard
    ASSERT_FALSE(select(o).error);
    EXPECT_EQ(node::shard_reads(*n.core, "t"), (std::map<std::int64_t, std::uint64_t>{{10 * hour_ms, 1}}));
    o.ranges = {{{-3600, 0}, {-3599, 0}}, {{39600, 0}, {39601, 0}}};
    ASSERT_FALSE(select(o).error);
    EXPECT_EQ(node::shard_reads(*n.core, "t"),
              (std::map<std::int64_t, std::uint64_t>{{-hour_ms, 1}, {10 * hour_ms, 1}, {11 * hour_ms, 1}}));
    // A range that ends where a shard begins does not reach it.
    node::reset_shard_reads(*n.core);
    o.ranges = {{{30000, 0}, {36000, 0}}};
    ASSERT_FALSE(select(o).error);
    EXPECT_TRUE(node::shard_reads(*n.core, "t").empty());
}

TEST_F(node_double_select, MalformedBodiesAreRefused)
{
    options o;
    o.positions = {0, 4};
    o.filter = op(15, col("note"), str("a"));
    const bytes good = body(o);
    for (std::size_t size = 0; size < good.size(); ++size) {
        const answer a =
            n.send(151, bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)), self_id, {}, 2);
        EXPECT_EQ(a.error, serialization::error::unexpected_eof) << size;
    }
    bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(n.send(151, longer, self_id, {}, 2).error, serialization::error::unexpected_byte);
    EXPECT_EQ(select(o, 1).error, serialization::error::unexpected_byte);

    const auto refused = [&](auto change) {
        options x;
        change(x);
        return select(x).error;
    };
    EXPECT_EQ(refused([](options& x) { x.descending = 2; }), serialization::error::unexpected_eof);
    EXPECT_EQ(refused([](options& x) { x.positions = {9}; }), kernel_error(zdr::kernel::error::unexpected_value));
    EXPECT_EQ(refused([](options& x) { x.restriction = 1; }), kernel_error(zdr::kernel::error::not_implemented));
    EXPECT_EQ(refused([](options& x) { x.filter = {40}; }), kernel_error(zdr::kernel::error::not_implemented));
    EXPECT_EQ(refused([](options& x) { x.filter = op(15, col("nope"), i64(1)); }),
              kernel_error(zdr::kernel::error::unexpected_value));
    EXPECT_EQ(refused([](options& x) { x.filter = op(15, col("note"), i64(1)); }),
              kernel_error(zdr::kernel::error::incompatible_type));
    EXPECT_EQ(refused([](options& x) { x.filter = op(32, col("note"), str("(")); }),
              kernel_error(zdr::kernel::error::unexpected_value));
    EXPECT_EQ(refused([](options& x) { x.filter = op(22, col("qty")); }), serialization::error::unexpected_eof);
    // An epoch cast takes a time, not a number.
    EXPECT_EQ(refused([](options& x) {
                  x.filter = op(15, concat({u8(22), u8(1), col("qty")}), i64(1));
              }),
              kernel_error(zdr::kernel::error::incompatible_type));
    // An aggregation is read, then refused when evaluated.
    EXPECT_EQ(refused([](options& x) {
                  x.filter = op(15, concat({u8(23), u8(3), varint(0), col("qty")}), i64(1));
              }),
              kernel_error(zdr::kernel::error::not_implemented));
    // A JSON path is read and followed: a text that is no JSON document is
    // null, which is no error.
    EXPECT_FALSE(refused([](options& x) {
        x.filter = op(38, concat({col("note"), {0xFF, 0xFE}, varint(1), u8(0), run("k")}));
    }));
    // A type byte beyond the column types in the description.
    bytes bad_type = good;
    bad_type[table_block().size() - 9] = 6; // the "at" column's type, before its index, flag and three varints
    EXPECT_EQ(n.send(151, bad_type, self_id, {}, 2).error, serialization::error::unexpected_eof);
}

TEST_F(node_double_select, NodeWithoutTheTableAnswersNoBucket)
{
    single_node empty;
    const answer a = empty.send(151, body(options{}), self_id, {}, 2);
    ASSERT_FALSE(a.error);
    EXPECT_EQ(a.content, (bytes{0x00, 0x00}));
}

TEST_F(node_double_select, ShardListAndTimestampsSeePushedRows)
{
    // Shards: pushed before 1970 and at 10:00 and 11:00, the record's at 11:00.
    const answer shards = n.send(192, zname("t"), self_id, {}, 0);
    ASSERT_FALSE(shards.error) << shards.error.message();
    EXPECT_EQ(shards.content, concat({varint(3), svarint(-hour_ms), svarint(10 * hour_ms), svarint(11 * hour_ms)}));

    const bytes body = concat({zname("t"), varint(0), varint(0), varint(1), svarint(-4000), varint(0), varint(43200),
                               varint(0), varint(0), u8(0)});
    const answer times = n.send(133, body, self_id, {}, 1);
    ASSERT_FALSE(times.error) << times.error.message();
    bytes expected = varint(6);
    for (const time_point& t : {r0, r2, r1, r3, r4, r5}) expected = concat({expected, le64(t.first), le64(t.second)});
    EXPECT_EQ(times.content, expected);
}

TEST_F(node_double_select, ShardListFollowsChangesAfterBeingListed)
{
    const auto listed = [&] {
        const answer a = n.send(192, zname("t"), self_id, {}, 0);
        EXPECT_FALSE(a.error) << a.error.message();
        return a.content;
    };
    const auto list_of = [](std::initializer_list<std::int64_t> hours) {
        bytes out = varint(hours.size());
        for (const std::int64_t h : hours) out = concat({out, svarint(h * hour_ms)});
        return out;
    };
    EXPECT_EQ(listed(), list_of({-1, 10, 11}));
    // A push into a shard of its own, then one into a shard listed already.
    ASSERT_FALSE(push(n, 12 * hour_ms, {{0, 1.0, 1, 1, "d", {1, 0}}}).error);
    EXPECT_EQ(listed(), list_of({-1, 10, 11, 12}));
    ASSERT_FALSE(push(n, 10 * hour_ms, {{3'000'000'000, 2.0, 2, 1, "e", {2, 0}}}).error);
    EXPECT_EQ(listed(), list_of({-1, 10, 11, 12}));
    // The table record gains a shard of its own.
    ASSERT_TRUE(n.core->state<node::table_store>().update("t", [](node::table& t) {
        t.shards[13 * hour_ms].push_back({46800, 0, {}});
    }));
    EXPECT_EQ(listed(), list_of({-1, 10, 11, 12, 13}));
}

// ---- aggregated read (152) ------------------------------------------------------

struct aggregation {
    std::uint8_t code;
    std::string column;
};

// `grouping`: the GROUP BY columns, each its index and name.
bytes aggregated_body(const std::vector<std::pair<time_point, time_point>>& ranges, const bytes& filter,
                      const std::vector<aggregation>& outputs, std::uint64_t parameters = 0, std::uint64_t days = 0,
                      const std::vector<std::pair<std::uint64_t, std::string>>& grouping = {})
{
    node::body_writer w;
    w.raw(table_block()).varint(ranges.size());
    for (const auto& [b, e] : ranges) w.time(b.first, b.second).time(e.first, e.second);
    w.u8(0).varint(0).raw(yes).raw(filter).raw(yes);
    w.u8(21).u8(255).varint(0).u8(0x04).varint(0);
    w.varint(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        w.u8(outputs[i].code).byte_run(std::string_view{}).byte_run(std::string_view{outputs[i].column});
        w.varint(parameters);
        for (std::uint64_t p = 0; p < parameters; ++p) w.u8(0).varint(1);
        w.varint(i).varint(0).u8(3).svarint(-1).u8(0x04);
    }
    w.u8(0x80).varint(0).varint(0).varint(days).varint(0).varint(0);
    w.varint(grouping.size());
    for (const auto& [index, name] : grouping) w.varint(index).byte_run(std::string_view{name});
    w.u8(0x80).varint(0);
    return std::move(w.bytes);
}

// The reply's entry of one output: key fields, time-only group map.
bytes entry(std::uint8_t code, std::string_view column, const std::optional<bytes>& partial, time_point key)
{
    if (!partial) return concat({u8(code), run(""), run(column), u8(0), u8(0), u8(0)});
    return concat(
        {u8(code), run(""), run(column), u8(0), u8(0), u8(1), svarint(key.first), svarint(key.second), *partial});
}

// A data point: its row's time, the number of rows behind it (1 for first
// and last, the non-null values for min and max), its value.
bytes point_of(std::uint8_t alternative, time_point at, const bytes& value, std::int64_t rows = 1)
{
    return concat({u8(alternative), le64(at.first), le64(at.second), le64(rows), value});
}

TEST_F(node_double_select, AggregatedReadAnswersFirstAndLastTimes)
{
    // What the table range estimate asks: first and last $timestamp over
    // [1970, 5000). The row before 1970 lies outside.
    const answer a =
        n.send(152, aggregated_body({{{0, 0}, {95617584000, 0}}}, yes, {{0, "$timestamp"}, {1, "$timestamp"}}), self_id,
               {}, 3);
    ASSERT_FALSE(a.error) << a.error.message();
    EXPECT_EQ(a.content,
              concat({u8(5), u8(2), entry(0, "$timestamp", point_of(6, r2, concat({le64(36000), le64(500)})), {0, 0}),
                      entry(1, "$timestamp", point_of(6, r5, concat({le64(41400), le64(0)})), {0, 0})}));
}

TEST_F(node_double_select, AggregatedReadAnswersLastValuesUnderTheFilter)
{
    // LOOKBACK asks the last value of each column: rows r2 and r1 pass.
    const answer a = n.send(152,
                            aggregated_body({{{36000, 0}, {39600, 0}}}, op(17, col("px"), dbl(15)),
                                            {{1, "px"}, {1, "qty"}, {1, "note"}, {8, "qty"}, {1, "at"}, {1, "side"}}),
                            self_id, {}, 3);
    ASSERT_FALSE(a.error) << a.error.message();
    const time_point key{36000, 0};
    EXPECT_EQ(a.content, concat({u8(2), u8(6), entry(1, "px", point_of(4, r1, f64(12.5)), key),
                                 entry(1, "qty", point_of(5, r1, le64(3)), key),
                                 entry(1, "note", point_of(7, r1, concat({u8(0x80), run("a")})), key),
                                 entry(8, "qty", concat({u8(1), u8(1)}), key),
                                 entry(1, "at", point_of(6, r1, concat({le64(5), le64(6)})), key),
                                 entry(1, "side", point_of(5, r1, le64(2)), key)}));
    // No row passes: point count 0 and no group.
    const answer none = n.send(152, aggregated_body({{{0, 0}, {1, 0}}}, yes, {{1, "px"}}), self_id, {}, 3);
    ASSERT_FALSE(none.error);
    EXPECT_EQ(none.content, concat({u8(0), u8(1), entry(1, "px", std::nullopt, {})}));
}

// Ranges holding whole shards and ranges cutting into them: each row in a
// range counted once, the first and last row times those of the rows in
// them (the fixture's table above, one-hour shards).
TEST_F(node_double_select, AggregatedReadOverWholeAndCutShards)
{
    struct range_case {
        const char* what;
        std::vector<std::pair<time_point, time_point>> ranges;
        std::uint8_t rows;
        time_point first;
        time_point last;
    };
    const range_case cases[] = {
        {"the 10 h shard exactly", {{{36000, 0}, {39600, 0}}}, 3, r2, r3},
        {"the 10 h shard and half the 11 h one", {{{36000, 0}, {39600, 0}}, {{39600, 0}, {41400, 0}}}, 4, r2, r4},
        {"into the 10 h shard only", {{{36000, 0}, {36001, 0}}}, 1, r2, r2},
        {"every shard", {{{-3600, 0}, {43200, 0}}}, 6, r0, r5},
        {"the 10 h shard and the 11 h one's first row", {{{35999, 0}, {39600, 1}}}, 4, r2, r4},
        {"the 11 h shard from inside", {{{39600, 1}, {43200, 0}}}, 1, r5, r5},
    };
    const auto time_of = [](time_point t) { return concat({le64(t.first), le64(t.second)}); };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.what);
        const answer a =
            n.send(152, aggregated_body(c.ranges, yes, {{8, "$timestamp"}, {0, "$timestamp"}, {1, "$timestamp"}}),
                   self_id, {}, 3);
        ASSERT_FALSE(a.error) << a.error.message();
        const time_point key = c.ranges.front().first;
        EXPECT_EQ(a.content, concat({u8(c.rows), u8(3), entry(8, "$timestamp", concat({u8(1), u8(c.rows)}), key),
                                     entry(0, "$timestamp", point_of(6, c.first, time_of(c.first)), key),
                                     entry(1, "$timestamp", point_of(6, c.last, time_of(c.last)), key)}));
    }
}

TEST_F(node_double_select, OverlappingUnorderedRangesReadEachRowOnce)
{
    // Out of order, overlapping, one empty, one ending exactly at r0 (ends
    // are open) and one a nanosecond wide around r5: the rows of
    // [36000, 39601) and r5, each once, in time order.
    const std::vector<std::pair<time_point, time_point>> ranges{{{36001, 0}, {39601, 0}},
                                                                {{36000, 0}, {36001, 1}},
                                                                {{41000, 0}, {41000, 0}},
                                                                {{-4000, 0}, {-3598, 500'000'000}},
                                                                {{41400, 0}, {41400, 1}}};
    options o;
    o.ranges = ranges;
    EXPECT_EQ(times_of(select(o).content), (std::vector<time_point>{r2, r1, r3, r4, r5}));
    o.filter = op(19, col("px"), dbl(10));
    EXPECT_EQ(times_of(select(o).content), (std::vector<time_point>{r1, r3, r5}));

    // The aggregated read over the same ranges: five rows; count of
    // $timestamp 5; min px 9 at r2 over the four non-NaN values; sum of
    // qty 3 + 7 + 1 + 2 = 13 over four non-null values.
    const answer a =
        n.send(152, aggregated_body(ranges, yes, {{8, "$timestamp"}, {2, "px"}, {9, "qty"}}), self_id, {}, 3);
    ASSERT_FALSE(a.error) << a.error.message();
    const time_point key{36001, 0};
    EXPECT_EQ(a.content, concat({u8(5), u8(3), entry(8, "$timestamp", concat({u8(1), u8(5)}), key),
                                 entry(2, "px", point_of(4, r2, f64(9.0), 4), key),
                                 entry(9, "qty", concat({u8(11), u8(4), f64(13.0), le64(13)}), key)}));
}

// The reply's entry of one output over GROUP BY columns: the map kind, then
// per group its time key, its GROUP BY value's bytes and its partial result.
struct group_answer {
    time_point key;
    bytes value;
    bytes partial;
};

bytes grouped_entry(std::uint8_t code, std::string_view column, std::uint8_t kind,
                    const std::vector<group_answer>& groups)
{
    bytes out = concat({u8(code), run(""), run(column), u8(0), u8(kind), varint(groups.size())});
    for (const group_answer& g : groups)
        out = concat({out, svarint(g.key.first), svarint(g.key.second), g.value, g.partial});
    return out;
}

bytes count_of(std::uint8_t n) { return {1, n}; }

TEST_F(node_double_select, AggregatedReadGroupsByOneColumn)
{
    // Groups in the order of their key: time, then the GROUP BY value's
    // bytes as the wire carries them (an int64 or a double little-endian,
    // so compared from the lowest byte: the null int64 0x8000...0 first;
    // doubles 9, 12.5, 20, 30 before 1 (bytes ..22 40, ..29 40, ..34 40,
    // ..3e 40, ..f0 3f) and the NaN (..f8 7f) last). A group whose rows
    // hold no value of the column answers count 0.
    const std::vector<std::pair<time_point, time_point>> all{{{-4000, 0}, {43200, 0}}};
    const time_point key{-4000, 0};
    struct group_case {
        const char* what;
        std::vector<aggregation> outputs;
        std::uint64_t days;
        std::vector<std::pair<std::uint64_t, std::string>> grouping;
        bytes content;
    };
    const group_case cases[] = {
        {"int64 qty: null, 1, 2, 3, 4, 7",
         {{8, "px"}},
         0,
         {{1, "qty"}},
         concat({u8(6), u8(1),
                 grouped_entry(8, "px", 3,
                               {{key, le64(null64), count_of(1)},
                                {key, le64(1), count_of(0)},
                                {key, le64(2), count_of(1)},
                                {key, le64(3), count_of(1)},
                                {key, le64(4), count_of(1)},
                                {key, le64(7), count_of(1)}})})},
        {"double px: 9, 12.5, 20, 30, 1, NaN",
         {{8, "qty"}},
         0,
         {{0, "px"}},
         concat({u8(6), u8(1),
                 grouped_entry(8, "qty", 2,
                               {{key, f64(9.0), count_of(0)},
                                {key, f64(12.5), count_of(1)},
                                {key, f64(20.0), count_of(1)},
                                {key, f64(30.0), count_of(1)},
                                {key, f64(1.0), count_of(1)},
                                {key, f64(nan), count_of(1)}})})},
        {"day buckets and symbol side: r0; r2 r4; r1 r3 r5",
         {{8, "px"}, {9, "px"}},
         1,
         {{2, "side"}},
         concat({u8(6), u8(2),
                 grouped_entry(8, "px", 3,
                               {{{-86400, 0}, le64(1), count_of(1)},
                                {{0, 0}, le64(1), count_of(1)},
                                {{0, 0}, le64(2), count_of(3)}}),
                 grouped_entry(9, "px", 3,
                               {{{-86400, 0}, le64(1), concat({u8(10), u8(1), f64(1.0)})},
                                {{0, 0}, le64(1), concat({u8(10), u8(1), f64(9.0)})},
                                {{0, 0}, le64(2), concat({u8(10), u8(3), f64(62.5)})}})})},
    };
    for (const group_case& c : cases) {
        SCOPED_TRACE(c.what);
        const answer a = n.send(152, aggregated_body(all, yes, c.outputs, 0, c.days, c.grouping), self_id, {}, 3);
        ASSERT_FALSE(a.error) << a.error.message();
        EXPECT_EQ(a.content, c.content);
    }
}

TEST(node_double_tables, ASharedRecordStaysAsReadWhileTheStoreChangesIt)
{
    // A read holds the record it shares; a change replaces the record in
    // the store and leaves the held one as it was.
    node::table_store store;
    node::table t;
    t.name = "t";
    t.columns = {{"px", 0, 0, ""}};
    t.shards[0].push_back({1, 0, {1.5}});
    store.put(t);
    const std::shared_ptr<const node::table> held = store.share("t");
    ASSERT_TRUE(held);
    ASSERT_TRUE(store.update("t", [](node::table& x) { x.shards[0].push_back({2, 0, {2.5}}); }));
    EXPECT_EQ(held->shards.at(0).size(), 1u);
    EXPECT_EQ(store.share("t")->shards.at(0).size(), 2u);
    EXPECT_EQ(store.copy("t")->shards.at(0).size(), 2u);
    EXPECT_FALSE(store.share("absent"));
}

TEST_F(node_double_select, AggregatedReadRefusals)
{
    const std::vector<std::pair<time_point, time_point>> all{{{0, 0}, {50000, 0}}};
    single_node empty;
    EXPECT_EQ(empty.send(152, aggregated_body(all, yes, {{1, "px"}}), self_id, {}, 3).error,
              kernel_error(zdr::kernel::error::entry_not_found));
    EXPECT_EQ(n.send(152, aggregated_body(all, yes, {{1, "px"}}, 1), self_id, {}, 3).error,
              kernel_error(zdr::kernel::error::not_implemented));
    // Day buckets, t-digests, q-digests, histograms (value counts) and the
    // .$timestamp forms are computed; an accumulated array is not (the
    // client accumulates the rows).
    EXPECT_FALSE(n.send(152, aggregated_body(all, yes, {{1, "px"}}, 0, 1), self_id, {}, 3).error);
    EXPECT_FALSE(n.send(152, aggregated_body(all, yes, {{45, "px"}}), self_id, {}, 3).error);
    EXPECT_FALSE(n.send(152, aggregated_body(all, yes, {{44, "px"}}), self_id, {}, 3).error);
    EXPECT_FALSE(n.send(152, aggregated_body(all, yes, {{43, "px"}}), self_id, {}, 3).error);
    EXPECT_FALSE(n.send(152, aggregated_body(all, yes, {{48, "px"}}), self_id, {}, 3).error);
    EXPECT_EQ(n.send(152, aggregated_body(all, yes, {{38, "px"}}), self_id, {}, 3).error,
              kernel_error(zdr::kernel::error::not_implemented));
    EXPECT_EQ(n.send(152, aggregated_body(all, yes, {{1, "nope"}}), self_id, {}, 3).error,
              kernel_error(zdr::kernel::error::unexpected_value));
    const bytes good = aggregated_body(all, yes, {{1, "px"}});
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_EQ(
            n.send(152, bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)), self_id, {}, 3).error,
            serialization::error::unexpected_eof)
            << size;
    EXPECT_EQ(n.send(152, good, self_id, {}, 2).error, serialization::error::unexpected_byte);
}

// ---- column aggregate batch (113, 114, 121, 123) ---------------------------------

bytes aggregates_body(std::uint64_t column, const std::vector<std::tuple<time_point, time_point, std::uint8_t>>& items)
{
    node::body_writer w;
    w.raw(zname("t")).varint(hour_ms).varint(column).varint(items.size());
    for (const auto& [b, e, code] : items) w.time(b.first, b.second).time(e.first, e.second).u8(code);
    return std::move(w.bytes);
}

TEST_F(node_double_select, ColumnAggregatesOnePartialResultPerItem)
{
    const time_point from{36000, 0}, to{43200, 0};
    // px: 9 (r2), 12.5 (r1), 20 (r3), NaN (r4), 30 (r5): four values.
    const answer px = n.send(
        114, aggregates_body(0, {{from, to, 0}, {from, to, 3}, {from, to, 9}, {from, to, 8}, {{0, 0}, {1, 0}, 1}}),
        self_id, {}, 0);
    ASSERT_FALSE(px.error) << px.error.message();
    EXPECT_EQ(px.content, concat({u8(5), point_of(4, r2, f64(9.0)), point_of(4, r5, f64(30.0), 4),
                                  concat({u8(10), u8(4), f64(71.5)}), concat({u8(1), u8(4)}), u8(0)}));
    // qty: null (r2), 3, 7, 1, 2: four values.
    const answer qty = n.send(121, aggregates_body(1, {{from, to, 2}, {from, to, 9}}), self_id, {}, 0);
    ASSERT_FALSE(qty.error) << qty.error.message();
    EXPECT_EQ(qty.content, concat({u8(2), point_of(5, r4, le64(1), 4), concat({u8(11), u8(4), f64(13.0), le64(13)})}));
    const answer note = n.send(113, aggregates_body(3, {{from, to, 1}}), self_id, {}, 0);
    ASSERT_FALSE(note.error) << note.error.message();
    EXPECT_EQ(note.content, concat({u8(1), point_of(7, r5, concat({u8(0x80), run("bb")}))}));
    // at: (5, 6), null (r2), (7, 8), (9, 0), (1, 1): four values.
    const answer at = n.send(123, aggregates_body(4, {{from, to, 3}}), self_id, {}, 0);
    ASSERT_FALSE(at.error) << at.error.message();
    EXPECT_EQ(at.content, concat({u8(1), point_of(6, r4, concat({le64(9), le64(0)}), 4)}));

    EXPECT_EQ(n.send(121, aggregates_body(0, {{from, to, 1}}), self_id, {}, 0).error,
              kernel_error(zdr::kernel::error::incompatible_type));
    EXPECT_EQ(n.send(113, aggregates_body(3, {{from, to, 2}}), self_id, {}, 0).error,
              kernel_error(zdr::kernel::error::not_implemented));
    const bytes good = aggregates_body(0, {{from, to, 0}});
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_EQ(
            n.send(114, bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)), self_id, {}, 0).error,
            serialization::error::unexpected_eof)
            << size;
}

} // namespace

} // namespace test_node_double_select
