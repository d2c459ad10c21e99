// LEAD, LAG and ROW_NUMBER over result columns, whole and per PARTITION BY
// partition: hand tables worked out from the definitions (row i of LEAD is
// the value `offset` rows after it in its partition, of LAG the one before;
// rows without one take the default), and the partitions themselves (rows
// of a partition in their column order; a null key is a partition of its
// own, empty texts share one).
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query_results/windows/partition_rows.hpp"
#include "zdr/query_results/windows/shift_rows.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_window_rows {

namespace {

namespace q = zdr::query;
namespace w = zdr::query::windows;
using q::result_type;
using q::timestamped_column;

constexpr std::int64_t null = std::numeric_limits<std::int64_t>::min();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

timestamped_column int64s(const std::vector<std::int64_t>& values)
{
    timestamped_column c(result_type::int64);
    auto& s = std::get<q::int64_values>(c.values);
    for (std::size_t i = 0; i < values.size(); ++i) s.push_back({static_cast<std::int64_t>(100 + i), 0}, values[i]);
    return c;
}

timestamped_column doubles(const std::vector<double>& values)
{
    timestamped_column c(result_type::double_value);
    auto& s = std::get<q::double_values>(c.values);
    for (std::size_t i = 0; i < values.size(); ++i) s.push_back({static_cast<std::int64_t>(100 + i), 0}, values[i]);
    return c;
}

timestamped_column texts(result_type type, const std::vector<std::string>& values)
{
    timestamped_column c(type);
    auto& s = std::get<q::buffer_values>(c.values);
    for (std::size_t i = 0; i < values.size(); ++i)
        s.push_back({static_cast<std::int64_t>(100 + i), 0},
                    q::make_buffer_from_bytes(values[i].data(), values[i].size()));
    return c;
}

timestamped_column timestamps(const std::vector<zdr::timespec>& values)
{
    timestamped_column c(result_type::timestamp);
    auto& s = std::get<q::timestamp_values>(c.values);
    for (std::size_t i = 0; i < values.size(); ++i) s.push_back({static_cast<std::int64_t>(100 + i), 0}, values[i]);
    return c;
}

std::vector<std::int64_t> int64_values(const timestamped_column& c)
{
    const auto& v = std::get<q::int64_values>(c.values).values;
    return {v.begin(), v.end()};
}

std::vector<std::string> text_values(const timestamped_column& c)
{
    std::vector<std::string> out;
    for (const auto& b : std::get<q::buffer_values>(c.values).values)
        out.push_back(b && !b->empty() ? std::string(reinterpret_cast<const char*>(b->data()), b->size()) : "NULL");
    return out;
}

w::row_partitions partitions_of(const std::vector<const timestamped_column*>& keys, std::size_t rows)
{
    const std::vector<zdr::timespec> times(rows, zdr::timespec{7, 0});
    return w::partition_rows(keys, times);
}

std::vector<std::uint32_t> numbers_of(const w::partition_numbers& p) { return {p.rows().begin(), p.rows().end()}; }

// ---------------------------------------------------------------------------

TEST(WindowRows, PartitionsKeepRowOrder)
{
    struct row {
        std::vector<std::int64_t> a;
        std::vector<std::int64_t> b; // empty: one key column
        std::vector<std::uint64_t> rows;
        std::vector<std::uint64_t> ends;
    };
    const row cases[] = {
        // Partitions in the order of their first row, each in row order.
        {{3, 1, 3, 2}, {}, {0, 2, 1, 3}, {2, 3, 4}},
        {{5, 5, 5, 5, 5}, {}, {0, 1, 2, 3, 4}, {5}},
        // Each null is a partition of its own (GROUP BY makes them one group).
        {{null, 1, null, 1}, {}, {0, 1, 3, 2}, {1, 3, 4}},
        // Two keys: (1,2) (2,1) (1,1) (2,2) (1,2) (1,1).
        {{1, 2, 1, 2, 1, 1}, {2, 1, 1, 2, 2, 1}, {0, 4, 1, 2, 5, 3}, {2, 3, 5, 6}},
        {{}, {}, {}, {}},
    };
    for (const row& c : cases) {
        const timestamped_column a = int64s(c.a);
        const timestamped_column b = int64s(c.b);
        std::vector<const timestamped_column*> keys{&a};
        if (!c.b.empty()) keys.push_back(&b);
        const w::row_partitions p = partitions_of(keys, c.a.size());
        EXPECT_EQ(p.layout.permutation, c.rows);
        EXPECT_EQ(p.layout.ends, c.ends);
    }
    // No key: every row in one partition.
    const w::row_partitions all = partitions_of({}, 3);
    EXPECT_EQ(all.layout.permutation, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(all.layout.ends, (std::vector<std::uint64_t>{3}));
    // A key column shorter than the rows is refused.
    const timestamped_column short_key = int64s({1});
    try {
        (void)partitions_of({&short_key}, 3);
        ADD_FAILURE() << "a short key column was accepted";
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_invalid_argument);
    }
}

// A key equal to nothing (the int64 null, a NaN, the null timestamp) is a
// partition of one, in every key storage and beside other keys; texts keep
// the byte rule (empty equals empty); doubles join when "=" holds. Each
// case: the partition of each row (numbered by first row), the permutation
// and the ends, worked out by hand.
TEST(WindowRows, NullKeysArePartitionsOfOne)
{
    constexpr double e = 0x1p-52;
    constexpr double inf = std::numeric_limits<double>::infinity();
    const zdr::timespec day{1717200000, 0};
    struct row {
        const char* name;
        std::vector<timestamped_column> keys;
        std::vector<std::uint32_t> partition;
        std::vector<std::uint64_t> permutation;
        std::vector<std::uint64_t> ends;
    };
    const row cases[] = {
        {"int64 nulls", {int64s({null, 1, null, 1})}, {0, 1, 2, 1}, {0, 1, 3, 2}, {1, 3, 4}},
        {"only nulls", {int64s({null, null, null})}, {0, 1, 2}, {0, 1, 2}, {1, 2, 3}},
        // {1, 1 + 2^-52}, NaN, NaN, {1 + 2^-50}, {-0, 0}, {inf, inf}.
        {"doubles",
         {doubles({1.0, nan, 1.0 + e, nan, 1.0 + 4 * e, -0.0, 0.0, inf, inf})},
         {0, 1, 0, 2, 3, 4, 4, 5, 5},
         {0, 2, 1, 3, 4, 5, 6, 7, 8},
         {2, 3, 4, 5, 7, 9}},
        // Ascending, a run goes on while its values equal its first: 1 and
        // 1 + e; then 1 + 2e (not equal to 1) and 1 + 3e. Chained neighbours
        // (each equal to the one before) would make one partition of four.
        {"near-equal runs", {doubles({1.0 + 2 * e, 1.0, 1.0 + 3 * e, 1.0 + e})}, {0, 1, 0, 1}, {0, 2, 1, 3}, {2, 4}},
        {"timestamps",
         {timestamps({day, zdr::null_timespec, day, zdr::null_timespec})},
         {0, 1, 0, 2},
         {0, 2, 1, 3},
         {2, 3, 4}},
        {"empty texts share one", {texts(result_type::string, {"a", "", "a", ""})}, {0, 1, 0, 1}, {0, 2, 1, 3}, {2, 4}},
        // (1, 5) (1, null) (null, 5) (1, 5) (2, null) (null, null).
        {"two keys",
         {int64s({1, 1, null, 1, 2, null}), int64s({5, null, 5, 5, null, null})},
         {0, 1, 2, 0, 3, 4},
         {0, 3, 1, 2, 4, 5},
         {2, 3, 4, 5, 6}},
        // An empty text beside a key isolates nothing; a NaN beside it does.
        {"text and double",
         {texts(result_type::string, {"", "", "x", ""}), doubles({2.0, 2.0, 2.0, nan})},
         {0, 0, 1, 2},
         {0, 1, 2, 3},
         {2, 3, 4}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const timestamped_column*> keys;
        for (const timestamped_column& k : c.keys) keys.push_back(&k);
        const std::size_t n = c.partition.size();
        const std::vector<zdr::timespec> times(n, zdr::timespec{7, 0});
        const w::partition_numbers numbers = w::number_partitions(keys, times);
        EXPECT_EQ(numbers_of(numbers), c.partition);
        EXPECT_EQ(numbers.count(), c.ends.size());
        const w::row_partitions p = w::partition_rows(keys, times);
        EXPECT_EQ(p.layout.permutation, c.permutation);
        EXPECT_EQ(p.layout.ends, c.ends);
        EXPECT_EQ(p.layout.group_of_row, c.partition);
    }
    // GROUP BY's grouping keeps one group of the nulls.
    const timestamped_column g = int64s({null, 1, null, 1});
    const std::vector<const timestamped_column*> keys{&g};
    const std::vector<zdr::timespec> times(4, zdr::timespec{7, 0});
    const auto groups = q::grouping::group_rows(q::grouping::time_grouping{}, times, keys);
    EXPECT_EQ(groups.size(), 2u);
    EXPECT_EQ(std::vector<std::uint32_t>(groups.rows().begin(), groups.rows().end()),
              (std::vector<std::uint32_t>{0, 1, 0, 1}));
    // ROW_NUMBER over the null rows: 1 on each.
    const w::partition_numbers numbers = w::number_partitions(keys, times);
    EXPECT_EQ(int64_values(*w::number_rows_in_groups(int64s({5, 6, 7, 8}), numbers.rows(), numbers.count())),
              (std::vector<std::int64_t>{1, 1, 1, 2}));
    const w::row_partitions p = w::partition_rows(keys, times);
    w::window_partitions view = p.view();
    EXPECT_EQ(int64_values(*w::number_rows(int64s({5, 6, 7, 8}), &view)), (std::vector<std::int64_t>{1, 1, 1, 2}));
    view.group_of_row = {};
    EXPECT_EQ(int64_values(*w::number_rows(int64s({5, 6, 7, 8}), &view)), (std::vector<std::int64_t>{1, 1, 1, 2}));
}

TEST(WindowRows, LeadAndLagOverInt64)
{
    struct row {
        const char* name;
        std::vector<std::int64_t> values;
        std::vector<std::int64_t> keys; // empty: whole column
        std::uint64_t offset;
        std::vector<std::int64_t> fallback;
        std::vector<std::int64_t> lead;
        std::vector<std::int64_t> lag;
    };
    const row cases[] = {
        {"null default", {1, 2, 3}, {}, 1, {}, {2, 3, null}, {null, 1, 2}},
        {"nulls move like values", {1, null, 3, 4}, {}, 1, {0}, {null, 3, 4, 0}, {0, 1, null, 3}},
        {"offset 0 copies", {4, 5, 6}, {}, 0, {9}, {4, 5, 6}, {4, 5, 6}},
        {"offset above the rows", {4, 5, 6}, {}, 7, {9}, {9, 9, 9}, {9, 9, 9}},
        {"2^63 rows", {4, 5}, {}, std::uint64_t{1} << 63, {}, {null, null}, {null, null}},
        {"per-row default", {1, 2, 3}, {}, 2, {10, 20, 30}, {3, 20, 30}, {10, 20, 1}},
        {"empty", {}, {}, 1, {}, {}, {}},
        // Partitions a = {0, 2, 4}, b = {1, 3}: each restarts.
        {"partitioned", {10, 20, 30, 40, 50}, {7, 8, 7, 8, 7}, 1, {-1}, {30, 40, 50, -1, -1}, {-1, -1, 10, 20, 30}},
        {"partitioned, per-row default",
         {10, 20, 30, 40, 50},
         {7, 8, 7, 8, 7},
         2,
         {1, 2, 3, 4, 5},
         {50, 2, 3, 4, 5},
         {1, 2, 3, 4, 10}},
        {"partition of one row", {10, 20, 30}, {1, 2, 1}, 1, {}, {30, null, null}, {null, null, 10}},
        // Partitions {0}, {1, 3}, {2}, {4}: a null key has no neighbour.
        {"null keys alone",
         {10, 20, 30, 40, 50},
         {null, 7, null, 7, null},
         1,
         {-1},
         {-1, 40, -1, -1, -1},
         {-1, -1, -1, 20, -1}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        const timestamped_column values = int64s(c.values);
        const timestamped_column fallback = int64s(c.fallback);
        const timestamped_column keys = int64s(c.keys);
        std::optional<w::row_partitions> p;
        if (!c.keys.empty()) p = partitions_of({&keys}, c.values.size());
        // With the group index (one pass in row order) and without it (by
        // the permutation): the same rows.
        for (const bool by_group : {true, false}) {
            SCOPED_TRACE(by_group ? "by group" : "by permutation");
            w::window_partitions view = p ? p->view() : w::window_partitions{};
            if (!by_group) view.group_of_row = {};
            const w::window_partitions* parts = p ? &view : nullptr;
            const auto lead = w::shift_rows(values, fallback, c.offset, w::shift_direction::lead, parts);
            const auto lag = w::shift_rows(values, fallback, c.offset, w::shift_direction::lag, parts);
            EXPECT_EQ(int64_values(*lead), c.lead);
            EXPECT_EQ(int64_values(*lag), c.lag);
        }
        const auto lead = w::shift_rows(values, fallback, c.offset, w::shift_direction::lead, nullptr);
        // The input's row times, in row order.
        EXPECT_EQ(std::get<q::int64_values>(lead->values).timestamps,
                  std::get<q::int64_values>(values.values).timestamps);
        EXPECT_EQ(lead->type, code_of(result_type::int64));
    }
}

TEST(WindowRows, DefaultConversions)
{
    // A double default for int64 values: truncated toward zero; NaN and
    // values outside the int64 range (2^63 itself included) are the null.
    const timestamped_column values = int64s({1, 2, 3});
    const auto lead = w::shift_rows(values, doubles({7.9, 8.5, -9.5}), 1, w::shift_direction::lead, nullptr);
    EXPECT_EQ(int64_values(*lead), (std::vector<std::int64_t>{2, 3, -9}));
    const auto lag = w::shift_rows(values, doubles({7.9, 8.5, -9.5}), 1, w::shift_direction::lag, nullptr);
    EXPECT_EQ(int64_values(*lag), (std::vector<std::int64_t>{7, 1, 2}));
    for (const double bad : {nan, 9223372036854775808.0, -1e19, std::numeric_limits<double>::infinity()}) {
        const auto out = w::shift_rows(values, doubles({bad}), 1, w::shift_direction::lag, nullptr);
        EXPECT_EQ(int64_values(*out)[0], null) << bad;
    }
    const auto big = w::shift_rows(values, doubles({-9.2e18}), 1, w::shift_direction::lag, nullptr);
    EXPECT_EQ(int64_values(*big)[0], std::int64_t{-9200000000000000000});

    // An int64 default for double values; its null stays null.
    const timestamped_column d = doubles({0.5, 1.5});
    const auto converted = w::shift_rows(d, int64s({-3}), 1, w::shift_direction::lead, nullptr);
    const auto& cv = std::get<q::double_values>(converted->values).values;
    EXPECT_EQ(cv[0], 1.5);
    EXPECT_EQ(cv[1], -3.0);
    const auto nulled = w::shift_rows(d, int64s({null}), 1, w::shift_direction::lead, nullptr);
    EXPECT_TRUE(std::isnan(std::get<q::double_values>(nulled->values).values[1]));

    // Strings and blobs serve as each other's default.
    const timestamped_column s = texts(result_type::string, {"a", "b", "c"});
    const auto shifted = w::shift_rows(s, texts(result_type::blob, {"z"}), 2, w::shift_direction::lag, nullptr);
    EXPECT_EQ(text_values(*shifted), (std::vector<std::string>{"z", "z", "a"}));
    EXPECT_EQ(shifted->type, code_of(result_type::string));
    const auto no_default =
        w::shift_rows(s, timestamped_column(result_type::string), 1, w::shift_direction::lead, nullptr);
    EXPECT_EQ(text_values(*no_default), (std::vector<std::string>{"b", "c", "NULL"}));
}

TEST(WindowRows, DefaultRefusals)
{
    struct row {
        const char* name;
        timestamped_column values;
        timestamped_column fallback;
        zdr_error_t code;
    };
    const row cases[] = {
        // Refused before anything else, also without default rows.
        {"timestamp and int64", timestamped_column(result_type::timestamp), int64s({5}), zdr_e_incompatible_type},
        {"timestamp and empty int64", timestamped_column(result_type::timestamp), int64s({}), zdr_e_incompatible_type},
        {"double and string", doubles({1}), texts(result_type::string, {"x"}), zdr_e_incompatible_type},
        {"string and int64", texts(result_type::string, {"x"}), int64s({1}), zdr_e_incompatible_type},
        {"two defaults for three rows", int64s({1, 2, 3}), int64s({1, 2}), zdr_e_invalid_argument},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)w::shift_rows(c.values, c.fallback, 1, w::shift_direction::lead, nullptr);
            ADD_FAILURE() << "accepted";
        } catch (const zdr::api_exception& e) {
            EXPECT_EQ(e.code(), c.code);
            if (c.code == zdr_e_incompatible_type) {
                EXPECT_EQ(e.message(), "Column type and specified LEAD or LAG default value type must be compatible");
            }
        }
    }
}

TEST(WindowRows, RowNumbers)
{
    const timestamped_column input = doubles({1, nan, 3, 4, 5});
    const auto whole = w::number_rows(input, nullptr);
    EXPECT_EQ(int64_values(*whole), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(whole->type, code_of(result_type::int64));
    EXPECT_EQ(std::get<q::int64_values>(whole->values).timestamps, std::get<q::double_values>(input.values).timestamps);

    // Keys a, b, a, b, a: the a rows get 1, 2, 3 and the b rows 1, 2, each
    // at its own row.
    const timestamped_column keys = texts(result_type::string, {"a", "b", "a", "b", "a"});
    const w::row_partitions p = partitions_of({&keys}, 5);
    w::window_partitions view = p.view();
    EXPECT_EQ(int64_values(*w::number_rows(input, &view)), (std::vector<std::int64_t>{1, 1, 2, 2, 3}));
    view.group_of_row = {};
    EXPECT_EQ(int64_values(*w::number_rows(input, &view)), (std::vector<std::int64_t>{1, 1, 2, 2, 3}));
    // A group index of another length, or naming a partition that is not there.
    const std::vector<std::uint32_t> short_groups{0, 1};
    const std::vector<std::uint32_t> wild_groups{0, 1, 0, 1, 9};
    for (const auto* groups : {&short_groups, &wild_groups}) {
        w::window_partitions bad = p.view();
        bad.group_of_row = *groups;
        EXPECT_THROW((void)w::number_rows(input, &bad), zdr::api_exception);
    }
    // Partitions that do not name every row once are refused, nothing read.
    const std::vector<std::uint64_t> twice{0, 0, 2, 3, 4};
    const std::vector<std::uint64_t> ends{5};
    const w::window_partitions broken{twice, ends};
    EXPECT_THROW((void)w::number_rows(input, &broken), zdr::api_exception);
    EXPECT_THROW((void)w::shift_rows(input, doubles({}), 1, w::shift_direction::lag, &broken), zdr::api_exception);
    EXPECT_TRUE(w::number_rows(doubles({}), nullptr)->empty());
}

TEST(WindowRows, RowNumbersFromTheGroupIndexAlone)
{
    // Keys a, b, empty, a, b, a, empty: a numbered 1, 2, 3, b 1, 2 and the
    // empty texts (one partition: empty equals empty) 1, 2, each at its row.
    const timestamped_column input = doubles({1, 2, 3, 4, 5, 6, 7});
    const timestamped_column keys = texts(result_type::string, {"a", "b", "", "a", "b", "a", ""});
    const std::vector<const timestamped_column*> key_list{&keys};
    const std::vector<zdr::timespec> times(7, zdr::timespec{7, 0});
    const w::partition_numbers p = w::number_partitions(key_list, times);
    EXPECT_EQ(p.count(), 3u);
    const auto numbered = w::number_rows_in_groups(input, p.rows(), p.count());
    EXPECT_EQ(int64_values(*numbered), (std::vector<std::int64_t>{1, 1, 1, 2, 2, 3, 2}));
    EXPECT_EQ(numbered->type, code_of(result_type::int64));
    EXPECT_EQ(numbered->aggregation, static_cast<std::uint8_t>(zdr::aggregation_type::row_number));
    EXPECT_EQ(std::get<q::int64_values>(numbered->values).timestamps,
              std::get<q::double_values>(input.values).timestamps);
    // An index of another length, or naming a partition past the count.
    const std::vector<std::uint32_t> short_groups{0, 1};
    const std::vector<std::uint32_t> wild_groups{0, 1, 2, 0, 1, 0, 3};
    EXPECT_THROW((void)w::number_rows_in_groups(input, short_groups, 3), zdr::api_exception);
    EXPECT_THROW((void)w::number_rows_in_groups(input, wild_groups, 3), zdr::api_exception);
    EXPECT_TRUE(w::number_rows_in_groups(doubles({}), {}, 0)->empty());
}

} // namespace

} // namespace test_window_rows
