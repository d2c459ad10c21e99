// The node double's aggregated read (152) over thousands of rows and groups:
// each group's partial results against a fold written here row by row over
// the rows as pushed (signed extremes, nulls, NaN and -0.0 keys, three
// shards of which one lies before 1970), in the answer's group order.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/chord/node_double_fixture.hpp"

namespace test_node_double_folds {

namespace {

using namespace zdr;
using namespace zdr::test;
using time_point = std::pair<std::int64_t, std::int64_t>;

constexpr std::int64_t null64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t hour_ms = 3'600'000;
const double nan = std::numeric_limits<double>::quiet_NaN();

// f: px double (index 0), qty int64 (index 1); shards of one hour.
bytes columns_block()
{
    return concat({varint(2), run("px"), u8(0), varint(0), u8(0x04), run("qty"), u8(2), varint(1), u8(0x04)});
}

struct row {
    time_point at;
    double px;
    std::int64_t qty;
};

// A batch push (144) of rows (in time order) into the shard at `start_ms`.
void push(single_node& n, std::int64_t start_ms, const std::vector<row>& rows)
{
    const std::string bucket = "..ts.f.bkt." + std::to_string(start_ms) + ".shrd.3600000";
    node::body_writer w;
    w.u8(0).u8(0).byte_run(std::string_view{"f"}).raw(columns_block());
    w.varint(hour_ms).varint(0).varint(1);
    w.byte_run(std::string_view{bucket}).svarint(start_ms);
    w.varint(rows.size());
    for (const row& r : rows) w.value((r.at.first - start_ms / 1000) * 1'000'000'000 + r.at.second);
    w.varint(2).byte_run(std::string_view{"px"}).byte_run(std::string_view{"qty"});
    w.varint(2).u64(0).u64(1);
    w.varint(2).u8(1).varint(rows.size());
    for (const row& r : rows) w.u64(std::bit_cast<std::uint64_t>(r.px));
    w.u8(0).varint(rows.size());
    for (const row& r : rows) w.value(r.qty);
    w.varint(0);
    const answer a = n.send(144, w.bytes, zdr::id_of_name(bucket), {}, 1);
    ASSERT_FALSE(a.error) << a.error.message();
}

struct output {
    std::uint8_t code;
    std::string column;
};

// Every row of the range from -20000 s to `end_s`, without conditions;
// buckets of `bucket_s` seconds (none for 0) from 2008-01-01, which falls
// on a day's start; grouped by the column `by` (px or qty), or by nothing
// but the buckets.
bytes aggregated_body(const std::vector<output>& outputs, std::uint64_t bucket_s, const std::string& by,
                      std::int64_t end_s)
{
    const bytes yes = {0x03, 0x80};
    node::body_writer w;
    w.raw(concat({zname("f"), columns_block(), varint(hour_ms), varint(0), varint(1)}));
    w.varint(1).time(-20'000, 0).time(end_s, 0);
    w.u8(0).varint(0).raw(yes).raw(yes).raw(yes);
    w.u8(21).u8(255).varint(0).u8(0x04).varint(0);
    w.varint(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        w.u8(outputs[i].code).byte_run(std::string_view{}).byte_run(std::string_view{outputs[i].column});
        w.varint(0).varint(i).varint(0).u8(3).svarint(-1).u8(0x04);
    }
    w.u8(0x80).varint(0).varint(0).varint(0).varint(bucket_s).varint(0);
    if (by.empty())
        w.varint(0);
    else
        w.varint(1).varint(by == "px" ? 0 : 1).byte_run(std::string_view{by});
    w.u8(0x80).varint(0);
    return std::move(w.bytes);
}

// One group's fold of one output, row by row in time order: the non-null
// values, their double and wrapping int64 sums, the first and last values
// and the smallest and largest (the earliest of equal ones), each with its
// row's time.
struct fold {
    std::uint64_t values = 0;
    double sum = 0;
    std::uint64_t int_sum = 0;
    std::optional<std::pair<time_point, double>> first, last, low, high;
    std::optional<std::pair<time_point, std::int64_t>> int_first, int_last, int_low, int_high;

    void add(time_point at, double v)
    {
        if (std::isnan(v)) return;
        ++values;
        sum += v;
        if (!first) first = {at, v};
        last = {at, v};
        if (!low || v < low->second) low = {at, v};
        if (!high || high->second < v) high = {at, v};
    }
    void add(time_point at, std::int64_t v)
    {
        if (v == null64) return;
        ++values;
        sum += static_cast<double>(v);
        int_sum += static_cast<std::uint64_t>(v);
        if (!int_first) int_first = {at, v};
        int_last = {at, v};
        if (!int_low || v < int_low->second) int_low = {at, v};
        if (!int_high || int_high->second < v) int_high = {at, v};
    }

    // The partial result of `code` as the reply carries it.
    [[nodiscard]] bytes partial(std::uint8_t code, bool integer) const
    {
        if (code == 8) return concat({u8(1), varint(values)});
        if (values == 0) return u8(0);
        if (code == 9 || code == 4) {
            if (integer) return concat({u8(11), varint(values), f64(sum), le64(int_sum)});
            return concat({u8(10), varint(values), f64(sum)});
        }
        const std::uint64_t rows = code == 2 || code == 3 ? values : 1;
        const auto point = [&](const auto& p, const bytes& value) {
            return concat({u8(integer ? 5 : 4), le64(static_cast<std::uint64_t>(p->first.first)),
                           le64(static_cast<std::uint64_t>(p->first.second)), le64(rows), value});
        };
        const auto& chosen_int = code == 0 ? int_first : code == 1 ? int_last : code == 2 ? int_low : int_high;
        const auto& chosen = code == 0 ? first : code == 1 ? last : code == 2 ? low : high;
        if (integer) return point(chosen_int, le64(static_cast<std::uint64_t>(chosen_int->second)));
        return point(chosen, f64(chosen->second));
    }
};

// `per_shard` rows in each of the shards at `hours` (-2 h, 0 h and 5 h),
// evenly spread: qty keys from -(range / 2) up (3000 rows a shard and a
// range of 6007: about 4700 groups), with nulls and, with `extremes`, both
// int64 extremes; px with NaN, -0.0 and 0.0.
std::map<std::int64_t, std::vector<row>> table_rows(std::int64_t per_shard, std::int64_t range, bool extremes = true,
                                                    const std::vector<std::int64_t>& hours = {-2, 0, 5})
{
    std::map<std::int64_t, std::vector<row>> shards;
    std::int64_t g = 0;
    for (const std::int64_t hour : hours)
        for (std::int64_t i = 0; i < per_shard; ++i, ++g) {
            const std::int64_t ns = i * (3'600'000'000'000 / per_shard);
            const time_point at{hour * 3600 + ns / 1'000'000'000, ns % 1'000'000'000};
            std::int64_t qty = (g * 7919) % range - range / 2;
            if (g % 97 == 0) qty = null64;
            if (extremes && g % 89 == 0) qty = std::numeric_limits<std::int64_t>::max();
            if (extremes && g % 83 == 0) qty = null64 + 1;
            double px = static_cast<double>((g * 31) % 1000) / 8.0 - 60.0;
            if (g % 13 == 0) px = nan;
            if (g % 17 == 0) px = g % 2 == 0 ? -0.0 : 0.0;
            shards[hour * hour_ms].push_back({at, px, qty});
        }
    return shards;
}

// The expected reply: per output its header and its groups ordered by
// bucket, then by the eight little-endian bytes of the key compared from
// the first.
bytes expected_reply(const std::map<std::int64_t, std::vector<row>>& shards, const std::vector<output>& outputs,
                     std::int64_t bucket_s, const std::string& by)
{
    std::map<std::pair<std::int64_t, bytes>, std::vector<fold>> groups;
    std::uint64_t points = 0;
    for (const auto& [start, rows] : shards)
        for (const row& r : rows) {
            ++points;
            const std::int64_t bucket =
                bucket_s == 0 ? -20'000
                              : (r.at.first >= 0 ? r.at.first / bucket_s : (r.at.first + 1) / bucket_s - 1) * bucket_s;
            const double px_key = std::isnan(r.px) ? nan : r.px == 0.0 ? 0.0 : r.px;
            const bytes key = by == "px"    ? f64(px_key)
                              : by == "qty" ? le64(static_cast<std::uint64_t>(r.qty))
                                            : bytes{};
            std::vector<fold>& folds = groups[{bucket, key}];
            folds.resize(outputs.size());
            for (std::size_t k = 0; k < outputs.size(); ++k) {
                if (outputs[k].column == "px")
                    folds[k].add(r.at, r.px);
                else
                    folds[k].add(r.at, r.qty);
            }
        }
    bytes out = concat({varint(points), varint(outputs.size())});
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        out = concat({out, u8(outputs[k].code), run(""), run(outputs[k].column), u8(0),
                      u8(by == "px"    ? 2
                         : by == "qty" ? 3
                                       : 0),
                      varint(groups.size())});
        bytes body;
        for (const auto& [key, folds] : groups) {
            const bytes p = folds[k].partial(outputs[k].code, outputs[k].column == "qty");
            for (const bytes& part : {svarint(key.first), varint(0), key.second, p})
                body.insert(body.end(), part.begin(), part.end());
        }
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

// One single node's answer of every case over the rows given (which end
// before `end_s`).
void check_folds(const std::map<std::int64_t, std::vector<row>>& shards, const std::vector<output>& of_px,
                 const std::vector<output>& of_qty, std::int64_t end_s = 40'000)
{
    single_node n;
    for (const auto& [start, rows] : shards) push(n, start, rows);
    const zdr::id self_id{{1, 2, 3, 4}};
    struct fold_case {
        const char* what;
        std::vector<output> outputs;
        std::int64_t bucket_s;
        std::string by;
    };
    const fold_case cases[] = {
        {"by qty, no buckets", of_px, 0, "qty"},
        {"by qty, day buckets", of_px, 86'400, "qty"},
        {"by px (NaN and -0.0 keys), day buckets", of_qty, 86'400, "px"},
        {"by px, no buckets", of_qty, 0, "px"},
        // Each bucket's rows one after the other.
        {"10-minute buckets only", of_px, 600, ""},
        {"10-minute buckets only, int64 values", of_qty, 600, ""},
    };
    for (const fold_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes body = aggregated_body(c.outputs, static_cast<std::uint64_t>(c.bucket_s), c.by, end_s);
        const bytes expected = expected_reply(shards, c.outputs, c.bucket_s, c.by);
        // Joined into one run, and in pieces as the server sends them;
        // twice in pieces, the second answer written into the rooms the
        // first one gave back.
        for (const bool pieces : {false, true, true}) {
            SCOPED_TRACE(pieces ? "in pieces" : "in one run");
            n.takes_pieces = pieces;
            const answer a = n.send(152, body, self_id, {}, 3);
            ASSERT_FALSE(a.error) << a.error.message();
            EXPECT_EQ(a.content, expected);
        }
    }
}

TEST(node_double_folds, ThousandsOfGroupsFoldAsTheirRowsOneByOne)
{
    check_folds(table_rows(3000, 6007),
                {{8, "px"}, {9, "px"}, {4, "px"}, {2, "px"}, {3, "px"}, {0, "px"}, {1, "px"}, {9, "qty"}},
                {{8, "qty"}, {9, "qty"}, {2, "qty"}, {3, "qty"}, {0, "qty"}, {1, "qty"}});
}

TEST(node_double_folds, NearbyKeysAndNullsFoldAsTheirRowsOneByOne)
{
    // Keys a few thousand apart and the null key: each found in a table by
    // its offset rather than by a hash.
    check_folds(table_rows(3000, 6007, false), {{8, "px"}, {9, "px"}, {2, "px"}, {1, "px"}, {4, "qty"}},
                {{8, "qty"}, {3, "qty"}, {0, "qty"}});
}

TEST(node_double_folds, GroupsPastSixtyFiveThousandComeInKeyOrder)
{
    // 75000 rows of about 70000 qty keys: enough groups to be ordered by
    // digits rather than by comparisons.
    check_folds(table_rows(25000, 1'000'003), {{8, "px"}, {3, "qty"}}, {{1, "qty"}});
}

TEST(node_double_folds, AHundredThousandNearbyKeysFoldAsTheirRowsOneByOne)
{
    // 120000 rows over every key of a range of 100003 and the null key,
    // some keys of two rows: groups found in the table of offsets, too many
    // for their states to stay in the cache over one pass of the rows.
    check_folds(table_rows(40000, 100'003, false),
                {{8, "px"}, {9, "px"}, {4, "px"}, {2, "px"}, {3, "px"}, {0, "px"}, {1, "px"}, {9, "qty"}},
                {{8, "qty"}, {9, "qty"}, {2, "qty"}, {3, "qty"}, {0, "qty"}, {1, "qty"}});
}

TEST(node_double_folds, FoldsSplitOverSeveralThreadsKeepEveryGroupsRowOrder)
{
    // 300000 rows over a range of 400009 keys from below zero up (their
    // words differ in every byte) and the null key: enough rows and groups
    // for the keys to be marked, the rows sorted into bands and the bands
    // folded and written in slices of rows and bands at once. First, last
    // and the row times kept by min and max show any row folded out of its
    // order.
    check_folds(table_rows(100'000, 400'009, false),
                {{8, "px"}, {9, "px"}, {4, "px"}, {2, "px"}, {3, "px"}, {0, "px"}, {1, "px"}, {9, "qty"}},
                {{8, "qty"}, {9, "qty"}, {2, "qty"}, {3, "qty"}, {0, "qty"}, {1, "qty"}});
}

TEST(node_double_folds, TensOfThousandsOfGroupsFoldAndWriteTheirOutputsSideBySide)
{
    // 300000 rows over about 40000 qty keys: too few groups for bands, and
    // enough rows and groups for each output's pass over the rows and each
    // output's groups to be written at once, on threads of their own.
    check_folds(table_rows(100'000, 40'009),
                {{8, "px"}, {9, "px"}, {4, "px"}, {2, "px"}, {3, "px"}, {0, "px"}, {1, "px"}, {9, "qty"}},
                {{8, "qty"}, {9, "qty"}, {2, "qty"}, {3, "qty"}, {0, "qty"}, {1, "qty"}});
}

TEST(node_double_folds, ManyGroupsOverMonthsKeepEveryRowsTime)
{
    // As above, the last shard 200 days after the first (which lies before
    // 1970): the rows' times lie further apart than a band row packs with
    // its group, and min, max, first and last keep the times of their rows
    // whole.
    constexpr std::int64_t days_200_h = 200 * 24;
    check_folds(table_rows(40'000, 100'003, false, {-2, 0, days_200_h}),
                {{8, "px"}, {2, "px"}, {3, "px"}, {0, "px"}, {1, "px"}, {9, "qty"}},
                {{8, "qty"}, {2, "qty"}, {3, "qty"}, {0, "qty"}, {1, "qty"}}, (days_200_h + 2) * 3600);
}

} // namespace

} // namespace test_node_double_folds
