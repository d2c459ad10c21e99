// Column operators over whole result columns: row pairings, value rules of
// "=", "!=", "+" and "-", the drivers' type rules and refusals, has_null and
// has_value, the rounding parameters and IF/THEN/ELSE.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/internal_check.hpp"
#include "zdr/query_results/kernels/column_operators.hpp"
#include "zdr/query_results/kernels/executor/unmatched_rows_vectors.hpp"
#include "zdr/query_results/kernels/value_rules.hpp"
#include "zdr/serialization/buffer_copy.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_column_operators {

namespace {

using namespace zdr::query;

// Doubles have no separate null marker: is_null_value counts a NaN as null, so a NaN operand
// stands for a null row and a NaN result prints as "null" in the expected strings.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// The null marker of int64 is the lowest value, one step past this one when the arithmetic wraps.
// That is why int64_max + 1 is expected to read as null below, while -int64_max is still an
// ordinary value.
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr zdr::timespec null_ts = zdr::null_timespec;

// Both constructors are implicit on purpose: a table row can then open with plain seconds, as in
// {10, 5}, or with a full timespec, as in {null_ts, 5} or a time with nanoseconds.
struct row_time {
    zdr::timespec t;
    row_time(std::int64_t seconds) : t{seconds, 0} {}
    row_time(zdr::timespec v) : t{v} {}
};

// One row of a test column, time first and value second. It is an aggregate, so the braces in the
// tables fill it directly.
template <typename V>
struct row {
    row_time t;
    V v;
};

// Builds a column from literal rows. The type code picks the storage and V must be the value type
// of that storage, otherwise std::get throws std::bad_variant_access. Rows are appended as
// written, without sorting, so a test that merges columns has to list them in time order itself.
template <typename V>
column_ptr column(std::int32_t type, std::initializer_list<row<V>> rows)
{
    auto c = make_timestamped_column(type);
    auto& store = std::get<timestamped_values<V>>(c->values);
    for (const auto& r : rows) store.push_back(r.t.t, r.v);
    return c;
}

// Type 2 is the plain int64 column. Tests pass 4 for a count column, which uses the same int64
// storage but follows other type rules: count plus count stays 4, count plus int64 gives 2.
column_ptr ints(std::initializer_list<row<std::int64_t>> rows, std::int32_t type = 2)
{
    return column<std::int64_t>(type, rows);
}

// Type 0 is the plain double column. Passing -1 gives the "none" type, which also stores doubles;
// adding an int64 column to it keeps the result at -1.
column_ptr doubles(std::initializer_list<row<double>> rows, std::int32_t type = 0)
{
    return column<double>(type, rows);
}

column_ptr times(std::initializer_list<row<zdr::timespec>> rows) { return column<zdr::timespec>(3, rows); }

// The length comes from the view and not from a terminator, so zero bytes inside or at the end of
// the text reach the buffer. The concatenation cases depend on this.
buffer_handle bytes(std::string_view s) { return zdr::make_shared_buffer_copy(s.data(), s.size()); }

// Byte-string storage holds buffer handles while the tables hold string views, so each value is
// turned into a buffer here instead of going through column(). Type 5 is a string and 1 a blob. An
// empty string reads as a null row in the operators.
column_ptr strings(std::initializer_list<row<std::string_view>> rows, std::int32_t type = 5)
{
    auto c = make_timestamped_column(type);
    auto& store = std::get<buffer_values>(c->values);
    for (const auto& r : rows) store.push_back(r.t.t, bytes(r.v));
    return c;
}

// Nanoseconds are appended without padding and only when they are not zero: {10, 5} prints as
// "10s5" and {11, 100000000} as "11s100000000". Read the part after the "s" as a count of
// nanoseconds, not as a decimal fraction.
std::string text(const zdr::timespec& t)
{
    if (zdr::is_null(t)) return "null";
    return t.tv_nsec == 0 ? fmt::format("{}", t.tv_sec) : fmt::format("{}s{}", t.tv_sec, t.tv_nsec);
}

std::string text(std::int64_t v) { return is_null_value(v) ? "null" : fmt::format("{}", v); }

std::string text(double v) { return is_null_value(v) ? "null" : fmt::format("{}", v); }

// The null test comes first, since a null row may have no bytes to read. Other values are copied
// by length, so a zero byte inside a joined string stays visible in the comparison.
std::string text(const buffer_handle& v)
{
    return is_null_value(v) ? "null" : std::string(reinterpret_cast<const char*>(v->data()), v->size());
}

// Arrays print their length alone, so two arrays of equal length render alike. An array without
// elements prints "[0]" and differs from a null one, which matches the equality rule tested below.
template <typename T>
std::string text(const column_array<T>& v)
{
    return is_null_value(v) ? "null" : fmt::format("[{}]", v->size());
}

// "type|time=value,..." of a result column.
std::string render(const column_ptr& c)
{
    // The type code leads the text, so each expected string checks the result type together with
    // the rows. A column without rows renders as its type and the bar, for example "2|".
    std::string s = fmt::format("{}|", c->type);
    std::visit(
        [&](const auto& store) {
            for (std::size_t i = 0; i < store.size(); ++i)
                s += fmt::format("{}{}={}", i == 0 ? "" : ",", text(store.timestamps[i]), text(store.values[i]));
        },
        c->values);
    return s;
}

using binary_entry = void (*)(column_ptr&, const column_ptr&, const column_ptr&);

// The rendered result, or "refused" for 0xb1000022.
std::string run(binary_entry entry, const column_ptr& left, const column_ptr& right)
{
    // The output starts as null, so the check in the handler shows that a refusal left it
    // untouched. Only api_exception counts as a refusal; any other exception escapes and fails the
    // test.
    column_ptr out;
    try {
        entry(out, left, right);
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_incompatible_type);
        EXPECT_EQ(out, nullptr);
        return "refused";
    }
    return render(out);
}

// One line of a table for check(). The operands are shared column pointers and may be null, which
// stands for an operand that is missing altogether, unlike a column without rows.
struct binary_case {
    const char* what;
    binary_entry entry;
    column_ptr left;
    column_ptr right;
    std::string expected;
};

// Runs each case and renders both operands before and after the call. A result can share the
// timestamps of an operand, so an operator that wrote to shared memory would show up here as a
// changed operand.
void check(const std::vector<binary_case>& cases)
{
    for (const auto& c : cases) {
        const std::string before_left = c.left ? render(c.left) : "";
        const std::string before_right = c.right ? render(c.right) : "";
        EXPECT_EQ(run(c.entry, c.left, c.right), c.expected) << c.what;
        // A missing operand cannot be rendered, since render() reads through the pointer, so it is
        // left out of the comparison.
        if (c.left) {
            EXPECT_EQ(render(c.left), before_left) << c.what << ": left operand changed";
        }
        if (c.right) {
            EXPECT_EQ(render(c.right), before_right) << c.what << ": right operand changed";
        }
    }
}

// The merge's pairing as a map: the n-th row of a time on one side with the
// n-th row of that time on the other, keyed by time and occurrence.
using pairing_key = std::tuple<std::int64_t, std::int64_t, int>;
using paired_rows = std::map<pairing_key, std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>>;

// Builds the reference pairing without any merge logic, so it can be compared with the operators.
// The map sorts by seconds, nanoseconds and occurrence, which is also the order of the merged rows
// as long as both inputs are in time order. A key with one side unset is an unmatched row.
paired_rows pair_by_time_and_occurrence(const std::vector<std::pair<zdr::timespec, std::int64_t>>& left_rows,
                                        const std::vector<std::pair<zdr::timespec, std::int64_t>>& right_rows)
{
    paired_rows both;
    std::map<std::pair<std::int64_t, std::int64_t>, int> seen_left;
    std::map<std::pair<std::int64_t, std::int64_t>, int> seen_right;
    // The post-increment numbers the rows of one time 0, 1, 2 and so on. With left rows at 1, 1
    // and one right row at 1, the keys (1, 0, 0) and (1, 0, 1) arise; the right row joins the
    // first and the second left row stays alone.
    for (const auto& [t, v] : left_rows) both[{t.tv_sec, t.tv_nsec, seen_left[{t.tv_sec, t.tv_nsec}]++}].first = v;
    for (const auto& [t, v] : right_rows) both[{t.tv_sec, t.tv_nsec, seen_right[{t.tv_sec, t.tv_nsec}]++}].second = v;
    return both;
}

// The row counts choose the pairing: one row against one pairs them whatever their times, one row
// against several or none is broadcast, and all other counts merge by time. The cases are grouped
// in that order.
TEST(ColumnOperators, RowPairings)
{
    // One-row pairs keep a shared time, take the known time when the other is null, and get a null
    // time when two known times differ. A broadcast keeps null rows. A merge drops an unmatched
    // row whose own value is null: in "merge", the right row at 4 vanishes, while the matched row
    // at 2 stays as null because its left value is null.
    check({
        {"one row, different times", apply_equal, ints({{10, 5}}), ints({{20, 5}}), "2|null=1"},
        {"one row, equal times", apply_equal, ints({{10, 5}}), ints({{10, 6}}), "2|10=0"},
        {"one row, left time null", apply_equal, ints({{null_ts, 5}}), ints({{20, 6}}), "2|20=0"},
        {"one row, right time null", apply_minus, ints({{10, 5}}), ints({{null_ts, 6}}), "2|10=-1"},
        {"broadcast right stays right", apply_minus, ints({{1, 7}, {2, 10}}), ints({{9, 10}}), "2|1=-3,2=0"},
        {"broadcast left stays left", apply_minus, ints({{9, 10}}), ints({{1, 7}, {2, 10}}), "2|1=3,2=0"},
        {"broadcast null keeps every row", apply_equal, ints({{5, int64_null}}), ints({{1, 1}, {2, int64_null}}),
         "2|1=null,2=null"},
        {"broadcast against no rows", apply_plus, ints({{5, 1}}), ints({}), "2|"},
        {"no rows against broadcast", apply_equal, ints({}), ints({{5, 1}}), "2|"},
        {"merge", apply_equal, ints({{1, 5}, {2, int64_null}, {3, 7}}), ints({{2, 5}, {3, 7}, {4, int64_null}}),
         "2|1=null,2=null,3=1"},
        {"merge minus", apply_minus, ints({{1, 5}, {2, int64_null}, {3, 7}}), ints({{2, 1}, {3, 2}, {4, int64_null}}),
         "2|1=null,2=null,3=5"},
        {"merge runs pair in order", apply_equal, ints({{1, 3}, {1, 4}}), ints({{1, 4}, {2, 5}}),
         "2|1=0,1=null,2=null"},
        {"merge matched nulls give a row", apply_not_equal, ints({{1, int64_null}, {3, int64_null}}),
         ints({{1, int64_null}, {2, 1}}), "2|1=null,2=null"},
        {"merge of no rows", apply_plus, ints({}), ints({}), "2|"},
        {"merge, empty left", apply_plus, ints({}), ints({{1, 1}, {2, int64_null}, {3, 3}}), "2|1=null,3=null"},
        {"missing left operand", apply_equal, nullptr, ints({{1, 1}, {2, int64_null}, {3, 3}}), "2|1=null,3=null"},
        {"missing left, string right", apply_equal, nullptr, strings({{1, "a"}, {2, "b"}}), "refused"},
        {"missing both", apply_plus, nullptr, nullptr, "-1|"},
    });
}

// Uses addition with value ranges that do not overlap: the left value is i and the right one 1000
// + i. Row 0 must give 1000 and row 1 must give 1002, so a pairing shifted by one row changes the
// sums.
TEST(ColumnOperators, LongRunsOfSharedTimestampsMerge)
{
    // About 300 rows each, in time order, sharing every timestamp but one on
    // each side, some values null; expected rows from a map of the timestamps.
    auto left = make_timestamped_column(2);
    auto right = make_timestamped_column(2);
    auto& l = std::get<int64_values>(left->values);
    auto& r = std::get<int64_values>(right->values);
    std::map<std::int64_t, std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> both;
    for (std::int64_t i = 0; i < 300; ++i) {
        // The left null falls on remainder 3 and the right one on remainder 5, so no second has a
        // null on both sides. Second 3 is null through its left value, second 5 through its right
        // one, and both still give a row because their times match.
        const std::int64_t lv = i % 7 == 3 ? zdr::int64_null : i;
        const std::int64_t rv = i % 7 == 5 ? zdr::int64_null : 1000 + i;
        // Second 200 is missing on the left and second 100 on the right. The value on the other
        // side is not null in either case (1200 and 100), so both seconds must appear in the
        // result as null rows.
        if (i != 200) {
            l.push_back({i, 0}, lv);
            both[i].first = lv;
        }
        if (i != 100) {
            r.push_back({i, 0}, rv);
            both[i].second = rv;
        }
    }
    // A right row far behind the last left one, so the merge has to handle what remains after the
    // left side ends. Its value is not null, hence the expected row (1000, null).
    r.push_back({1000, 0}, 7);
    both[1000].second = 7;
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    for (const auto& [t, v] : both) {
        // A matched pair always gives a row, null when either value is. A row without a partner
        // gives a null row if it had a value and no row at all if it was null.
        if (v.first && v.second)
            expected.emplace_back(t, *v.first == zdr::int64_null || *v.second == zdr::int64_null
                                         ? zdr::int64_null
                                         : *v.first + *v.second);
        else if (*(v.first ? v.first : v.second) != zdr::int64_null)
            expected.emplace_back(t, zdr::int64_null);
    }
    column_ptr out;
    apply_plus(out, left, right);
    const auto& got = std::get<int64_values>(out->values);
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    for (std::size_t k = 0; k < got.size(); ++k) rows.emplace_back(got.timestamps[k].tv_sec, got.values[k]);
    EXPECT_EQ(rows, expected);
}

// Subtraction makes the order of the operands visible here. The counts move the end of the shared
// times to just before, onto and just past multiples of 64, with and without rows that follow.
TEST(ColumnOperators, MergesOfEqualLeadingTimes)
{
    // Two columns with the same first `shared` timestamps (seconds 0, 1, ...),
    // then each its own extra rows; every fifth left value and every third
    // right value null. Expected rows from a map of the timestamps, as in
    // the test above; lengths around the 64-row blocks.
    struct shape {
        std::int64_t shared;
        std::int64_t left_extra;  // left rows after the shared ones, at odd half seconds
        std::int64_t right_extra; // right rows after the shared ones, at whole seconds
    };
    // The rows 63, 64, 65 and 128, 129, 130 surround one and two blocks. {0, 0, 0} merges two
    // empty columns, while {1, 0, 0} has one row on each side and so takes the one-row pairing,
    // which gives the same result for equal times.
    const shape shapes[] = {{0, 0, 0},  {1, 0, 0},  {63, 0, 0},  {64, 0, 0}, {130, 0, 0},
                            {64, 3, 0}, {65, 0, 2}, {128, 5, 7}, {129, 1, 1}};
    for (const auto& [shared, left_extra, right_extra] : shapes) {
        auto left = make_timestamped_column(2);
        auto right = make_timestamped_column(2);
        auto& l = std::get<int64_values>(left->values);
        auto& r = std::get<int64_values>(right->values);
        std::map<std::pair<std::int64_t, long>, std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>>
            both;
        // Writes a row to the column and to the reference map in one step, so the two cannot drift
        // apart. Times are unique within a side here, so the map needs no occurrence number in its
        // key.
        const auto add = [&](int64_values& to, bool is_left, zdr::timespec t, std::int64_t v) {
            to.push_back(t, v);
            (is_left ? both[{t.tv_sec, t.tv_nsec}].first : both[{t.tv_sec, t.tv_nsec}].second) = v;
        };
        std::int64_t li = 0;
        std::int64_t ri = 0;
        // The counter is raised before the value is formed, so the left values run 10, 20, 30, 40,
        // null, 60 and the right ones 1, 2, null, 4, 5, null. The first expected differences are
        // 9, 18, null, 36, null. Both counters keep running into the extra rows.
        const auto left_value = [&] { return li++ % 5 == 4 ? zdr::int64_null : 10 * li; };
        const auto right_value = [&] { return ri++ % 3 == 2 ? zdr::int64_null : ri; };
        for (std::int64_t s = 0; s < shared; ++s) {
            add(l, true, {s, 0}, left_value());
            add(r, false, {s, 0}, right_value());
        }
        // Left extras sit at half seconds and right extras at whole ones, so they interleave and
        // never match. For {128, 5, 7} the left side has 128.5 to 132.5 and the right side 129 to
        // 135, which leaves the right rows at 133, 134 and 135 as a tail.
        for (std::int64_t s = 0; s < left_extra; ++s) add(l, true, {shared + s, 500'000'000}, left_value());
        for (std::int64_t s = 0; s < right_extra; ++s) add(r, false, {shared + s + 1, 0}, right_value());

        std::vector<std::tuple<std::int64_t, long, std::int64_t>> expected;
        for (const auto& [t, v] : both) {
            if (v.first && v.second)
                expected.emplace_back(t.first, t.second,
                                      *v.first == zdr::int64_null || *v.second == zdr::int64_null
                                          ? zdr::int64_null
                                          : *v.first - *v.second);
            else if (*(v.first ? v.first : v.second) != zdr::int64_null)
                expected.emplace_back(t.first, t.second, zdr::int64_null);
        }
        column_ptr out;
        apply_minus(out, left, right);
        const auto& got = std::get<int64_values>(out->values);
        std::vector<std::tuple<std::int64_t, long, std::int64_t>> rows;
        for (std::size_t k = 0; k < got.size(); ++k)
            rows.emplace_back(got.timestamps[k].tv_sec, got.timestamps[k].tv_nsec, got.values[k]);
        EXPECT_EQ(rows, expected) << shared << " shared, " << left_extra << " + " << right_extra << " extra";
    }
}

TEST(ColumnOperators, MergesOfUnmatchedRowsAndTails)
{
    // Hand-computed merges: a matched row gives the sum (null when a side is
    // null), an unmatched one (its time, null) unless its own value is null;
    // what is left of a side after the other ends is all unmatched.
    constexpr std::int64_t n = zdr::int64_null;
    // In "half matched", second 0 gives 1 + 10 = 11 and second 2 gives 3 + 20 = 23. Second 3 is
    // null and unmatched, so it disappears, while second 4 matches a null and stays as null. In
    // the wrapping case int64_max + 2 comes out as -9223372036854775807, one above the null
    // marker, so it is still a value.
    check({
        {"none matched, left first", apply_plus, ints({{1, 1}, {2, n}, {3, 3}}), ints({{4, 4}, {5, n}, {6, 6}}),
         "2|1=null,3=null,4=null,6=null"},
        {"none matched, interleaved", apply_plus, ints({{1, 1}, {3, n}, {5, 5}}), ints({{2, n}, {4, 4}, {6, 6}}),
         "2|1=null,4=null,5=null,6=null"},
        {"half matched, then a right tail", apply_plus, ints({{0, 1}, {1, 2}, {2, 3}, {3, n}, {4, 5}}),
         ints({{0, 10}, {2, 20}, {4, n}, {6, 40}, {8, n}, {10, 60}}), "2|0=11,1=null,2=23,4=null,6=null,10=null"},
        {"left tail of nulls only", apply_plus, ints({{1, 1}, {2, n}, {3, n}}), ints({{0, n}, {1, 2}}), "2|1=3"},
        {"right tail ending in a null", apply_plus, ints({{1, 5}, {2, 6}}), ints({{1, 1}, {5, 7}, {6, n}}),
         "2|1=6,2=null,5=null"},
        {"left tail ending in a null", apply_plus, ints({{1, 5}, {3, 6}, {4, n}}), ints({{1, 1}, {2, 7}}),
         "2|1=6,2=null,3=null"},
        {"runs of one time cross", apply_plus, ints({{1, 1}, {1, 2}, {2, 3}}), ints({{1, 10}, {2, 20}, {2, 30}}),
         "2|1=11,1=null,2=23,2=null"},
        {"int64 bounds wrap in a merge", apply_plus, ints({{1, int64_max}, {2, -int64_max}, {3, 4}}),
         ints({{1, 2}, {2, -2}, {4, 1}}), "2|1=-9223372036854775807,2=9223372036854775807,3=null,4=null"},
        {"string tail, empty strings give no row", apply_concat, strings({{1, "a"}, {2, "b"}}),
         strings({{1, "c"}, {3, ""}, {4, "d"}, {5, ""}}), "5|1=ac,2=null,4=null"},
    });
}

TEST(ColumnOperators, MergesOfADenseAndASparseColumn)
{
    // A dense column (every second of [0, dense), some seconds twice) against
    // a sparse one (every `stride`-th second from `first`, before
    // `sparse_end`, plus `extra` times of its own), each side as the left
    // and as the right operand of "-". Expected rows from a map keyed by
    // (time, occurrence of that time on its side): the n-th row of a time on
    // one side pairs with the n-th row of that time on the other. Lengths
    // and extra times around the 256-row blocks the merge walks.
    struct shape {
        const char* what;
        std::int64_t dense;
        // Seconds that get a second dense row. The additional row shifts the position of each
        // later row by one, which moves the times relative to the block ends.
        std::vector<std::int64_t> dense_twice;
        std::int64_t first;
        std::int64_t stride;
        std::int64_t sparse_end;
        std::vector<zdr::timespec> extra; // sparse times not on the dense side (or a second row of one)
    };
    // With seconds 255, 256 and 511 doubled, the two rows of second 255 are at positions 255 and
    // 256, on either side of the first block's end. With stride 3 from 1 and an end of 256, the
    // last sparse second is 253, so the dense side runs on alone from there.
    const shape shapes[] = {
        {"half of the times", 600, {}, 0, 2, 600, {}},
        {"sparse side ends at a block's end", 600, {}, 1, 3, 256, {}},
        {"sparse side longer", 300, {}, 0, 2, 700, {}},
        {"one sparse time between dense ones late in a block", 600, {}, 0, 2, 600, {{250, 500'000'000}}},
        {"one sparse time before every dense one", 600, {}, 0, 2, 600, {{-1, 0}}},
        {"a run of one dense time crosses a block's end", 600, {255, 256, 511}, 0, 1, 600, {}},
        {"the sparse side has a time twice", 600, {}, 0, 2, 600, {{300, 0}}},
        {"sparse times of their own now and then",
         3000,
         {7},
         0,
         5,
         3000,
         {{300, 1}, {301, 1}, {900, 1}, {1700, 999'999'999}, {2600, 1}}},
        {"every time on both sides", 700, {100}, 0, 1, 700, {}},
        {"nanoseconds differ", 600, {}, 0, 2, 600, {{10, -1}, {20, 1}}},
    };
    for (const auto& c : shapes) {
        std::vector<std::pair<zdr::timespec, std::int64_t>> dense_rows;
        for (std::int64_t s = 0; s < c.dense; ++s) {
            const int times = std::find(c.dense_twice.begin(), c.dense_twice.end(), s) != c.dense_twice.end() ? 2 : 1;
            for (int n = 0; n < times; ++n) {
                // Values and nulls follow the position of the row and not its time. Two rows of
                // the same second therefore carry different values, and pairing the wrong
                // occurrence changes the difference. Row 5, 16, 27 and so on are null.
                const auto i = static_cast<std::int64_t>(dense_rows.size());
                dense_rows.emplace_back(zdr::timespec{s, 0}, i % 11 == 5 ? zdr::int64_null : 7 * i);
            }
        }
        std::vector<zdr::timespec> sparse_times(c.extra);
        for (std::int64_t s = c.first; s < c.sparse_end; s += c.stride) sparse_times.push_back({s, 0});
        // The extra times were put in first, so the list has to be sorted before it becomes a
        // column: the merge expects both sides in time order. A second row for a time ends up next
        // to the first.
        std::sort(sparse_times.begin(), sparse_times.end());
        std::vector<std::pair<zdr::timespec, std::int64_t>> sparse_rows;
        for (const auto& t : sparse_times) {
            // Sparse values start at 1000, with rows 2, 6, 10 and so on null. In the first shape
            // second 0 gives 0 - 1000 = -1000, second 1 is unmatched and gives null, second 4
            // meets the null sparse row 2, and second 5 is a lone null dense row that gives
            // nothing.
            const auto i = static_cast<std::int64_t>(sparse_rows.size());
            sparse_rows.emplace_back(t, i % 4 == 2 ? zdr::int64_null : 1000 + i);
        }
        const auto make = [](const std::vector<std::pair<zdr::timespec, std::int64_t>>& rows) {
            auto col = make_timestamped_column(2);
            auto& store = std::get<int64_values>(col->values);
            for (const auto& [t, v] : rows) store.push_back(t, v);
            return col;
        };
        // Swapping the sides flips the sign of each difference, so a merge that mixed up its
        // operands while walking the dense side would fail in one of the two rounds. Second 0 of
        // the first shape gives -1000 one way and 1000 the other.
        for (const bool dense_left : {true, false}) {
            const auto& left_rows = dense_left ? dense_rows : sparse_rows;
            const auto& right_rows = dense_left ? sparse_rows : dense_rows;
            const paired_rows both = pair_by_time_and_occurrence(left_rows, right_rows);
            std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> expected;
            for (const auto& [t, v] : both) {
                if (v.first && v.second)
                    expected.emplace_back(std::get<0>(t), std::get<1>(t),
                                          *v.first == zdr::int64_null || *v.second == zdr::int64_null
                                              ? zdr::int64_null
                                              : *v.first - *v.second);
                else if (*(v.first ? v.first : v.second) != zdr::int64_null)
                    expected.emplace_back(std::get<0>(t), std::get<1>(t), zdr::int64_null);
            }
            column_ptr out;
            apply_minus(out, make(left_rows), make(right_rows));
            const auto& got = std::get<int64_values>(out->values);
            std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> rows;
            for (std::size_t k = 0; k < got.size(); ++k)
                rows.emplace_back(got.timestamps[k].tv_sec, got.timestamps[k].tv_nsec, got.values[k]);
            EXPECT_EQ(rows, expected) << c.what << (dense_left ? ", dense left" : ", dense right");
        }
    }
}

TEST(ColumnOperators, MergesWithTheProcessorsVectorsAndWithoutGiveTheSameRows)
{
    // Merges of a dense column against a sparser one, each shape merged with
    // the loops the processor allows (eight rows at a time with AVX-512) and
    // with the portable ones, both against rows from a map keyed by (time,
    // occurrence), as above. "-" of int64 columns, and "+" of a double dense
    // column with an int64 sparse one (NaN nulls). Edges: a side that runs
    // on after the other ends by fewer than, exactly and more than eight
    // rows, empty sides, groups and blocks that end where a sparse row is
    // missing or extra, equal times and runs of one time on either side,
    // times that differ in nanoseconds only, rows out of order.
    using time_list = std::vector<zdr::timespec>;
    // Covers the half-open range [from, to): seconds(0, 16, 2) has the eight times 0 to 14. The
    // row counts named in the shapes follow from this.
    const auto seconds = [](std::int64_t from, std::int64_t to, std::int64_t stride) {
        time_list t;
        for (std::int64_t s = from; s < to; s += stride) t.push_back({s, 0});
        return t;
    };
    // The first list is taken by value, so the caller's list stays as it is. Sorting puts an added
    // duplicate beside its twin, which is how the shapes with runs of one time are made.
    const auto with = [](time_list t, const time_list& more) {
        t.insert(t.end(), more.begin(), more.end());
        std::sort(t.begin(), t.end());
        return t;
    };
    // Removes one occurrence per listed time. Each of those times must be present, since erasing
    // at the end iterator is undefined; seconds 20 and 130 are in the even seconds it is used
    // with.
    const auto without = [](time_list t, const time_list& less) {
        for (const auto& x : less) t.erase(std::find(t.begin(), t.end(), x));
        return t;
    };
    struct shape {
        const char* what;
        time_list dense;
        time_list sparse;
    };
    // The tail lengths can be counted from the ranges: dense seconds end at 99, so a sparse side
    // up to 112, 114 or 116 has 7, 8 or 9 rows left over. A dense side of 259 rows is 32 full
    // groups of eight and three more rows.
    const shape shapes[] = {
        {"every second time", seconds(0, 1000, 1), seconds(0, 2000, 2)},
        {"sparse runs on by 7 rows", seconds(0, 100, 1), seconds(0, 114, 2)},
        {"sparse runs on by 8 rows", seconds(0, 100, 1), seconds(0, 116, 2)},
        {"sparse runs on by 9 rows", seconds(0, 100, 1), seconds(0, 118, 2)},
        {"dense runs on by 17 rows", with(seconds(0, 100, 1), seconds(200, 217, 1)), seconds(0, 100, 2)},
        {"every time", seconds(0, 600, 1), seconds(0, 600, 1)},
        {"every third time, sparse ends within a group", seconds(0, 600, 1), seconds(0, 301, 3)},
        {"sparse ends exactly at a group's end", seconds(0, 600, 1), seconds(0, 16, 2)},
        {"sparse ends at a block's end", seconds(0, 600, 1), seconds(0, 256, 1)},
        {"dense ends within a group", seconds(0, 259, 1), seconds(0, 600, 2)},
        {"no sparse time in a long stretch", seconds(0, 800, 1), with(seconds(0, 40, 2), seconds(700, 800, 3))},
        {"a sparse time of its own in each group", seconds(0, 300, 1),
         with(seconds(0, 300, 2), {{7, 1}, {15, 999'999'999}, {100, -1}, {255, 1}, {256, -1}})},
        {"a sparse time before every dense one", seconds(0, 300, 1), with(seconds(0, 300, 4), {{-1, 0}})},
        {"a sparse time twice", seconds(0, 300, 1), with(seconds(0, 300, 2), {{8, 0}, {64, 0}, {255, 0}})},
        {"a dense time twice", with(seconds(0, 300, 1), {{7, 0}, {8, 0}, {255, 0}}), seconds(0, 300, 2)},
        {"a run of one time on both sides", with(seconds(0, 300, 1), time_list(5, {40, 0})),
         with(seconds(0, 300, 2), time_list(3, {40, 0}))},
        {"nanoseconds apart",
         [] {
             // All times share second 5, so the order and the matches rest on the nanoseconds
             // alone. A comparison that looked at seconds only would see one run of 400 equal
             // times.
             time_list t;
             for (long n = 0; n < 400; ++n) t.push_back({5, n});
             return t;
         }(),
         [] {
             time_list t;
             for (long n = 0; n < 400; n += 3) t.push_back({5, n});
             return t;
         }()},
        {"seconds equal, nanoseconds out of step", seconds(0, 300, 1),
         with(without(seconds(0, 300, 2), {{20, 0}, {130, 0}}), {{20, 1}, {130, -1}})},
        {"dense rows out of order",
         [&] {
             // Neighbouring rows and rows seven apart change places, so the column is out of order
             // both between adjacent rows and across a wider stretch. The sorted reference map
             // cannot predict the result of such a merge.
             time_list t = seconds(0, 300, 1);
             std::swap(t[10], t[11]);
             std::swap(t[200], t[207]);
             return t;
         }(),
         seconds(0, 300, 2)},
        {"sparse rows out of order", seconds(0, 300, 1),
         [&] {
             time_list t = seconds(0, 300, 2);
             std::swap(t[3], t[4]);
             std::swap(t[90], t[91]);
             return t;
         }()},
        {"empty sparse side", seconds(0, 100, 1), {}},
        {"empty dense side", {}, seconds(0, 100, 2)},
    };
    using rows_of = std::vector<std::pair<zdr::timespec, std::int64_t>>;
    // Gives row i the value base + 3 * i and makes the last row of each null_every rows null.
    // Dense values start at 10 and sparse ones at 100000, so the two sides never share a value.
    // Periods of 7 and 5 make nulls fall on the dense side, the sparse side or both.
    const auto values = [](const time_list& times, std::int64_t base, int null_every) {
        rows_of rows;
        for (std::size_t i = 0; i < times.size(); ++i)
            rows.emplace_back(times[i], static_cast<int>(i) % null_every == null_every - 1
                                            ? zdr::int64_null
                                            : base + 3 * static_cast<std::int64_t>(i));
        return rows;
    };
    const auto as_ints = [](const rows_of& rows) {
        auto col = make_timestamped_column(2);
        auto& store = std::get<int64_values>(col->values);
        for (const auto& [t, v] : rows) store.push_back(t, v);
        return col;
    };
    // The int64 null marker has to become NaN by hand. A plain cast would turn it into about
    // -9.2e18, an ordinary double that the operators would treat as a value.
    const auto as_doubles = [](const rows_of& rows) {
        auto col = make_timestamped_column(0);
        auto& store = std::get<double_values>(col->values);
        for (const auto& [t, v] : rows) store.push_back(t, v == zdr::int64_null ? nan : static_cast<double>(v));
        return col;
    };
    // Rows as (seconds, nanoseconds, value text) of a result column.
    const auto rows_of_result = [](const column_ptr& out) {
        // Values are compared as text because a NaN is not equal to itself, so two correct null
        // rows held as doubles would compare as different. As text both are "null".
        std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> rows;
        std::visit(
            [&](const auto& got) {
                for (std::size_t k = 0; k < got.size(); ++k)
                    rows.emplace_back(got.timestamps[k].tv_sec, got.timestamps[k].tv_nsec, text(got.values[k]));
            },
            out->values);
        return rows;
    };
    for (const auto& c : shapes) {
        const rows_of dense_rows = values(c.dense, 10, 7);
        const rows_of sparse_rows = values(c.sparse, 100'000, 5);
        for (const bool doubles_dense : {false, true}) {
            for (const bool dense_left : {true, false}) {
                const rows_of& left_rows = dense_left ? dense_rows : sparse_rows;
                const rows_of& right_rows = dense_left ? sparse_rows : dense_rows;
                // The merge's pairing: the n-th row of a time on one side
                // with the n-th row of that time on the other, in time
                // order; rows out of order are where the merge meets them,
                // so those shapes are checked against each other only.
                const bool ordered =
                    std::is_sorted(c.dense.begin(), c.dense.end()) && std::is_sorted(c.sparse.begin(), c.sparse.end());
                // Built for unordered shapes too, although it is compared only when both sides are
                // sorted. The map puts rows in time order whatever order they came in, which a
                // merge of unsorted rows does not.
                const paired_rows both = pair_by_time_and_occurrence(left_rows, right_rows);
                std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> expected;
                for (const auto& [t, v] : both) {
                    std::string value = "null";
                    if (v.first && v.second) {
                        if (*v.first != zdr::int64_null && *v.second != zdr::int64_null)
                            value = doubles_dense ? text(static_cast<double>(*v.first + *v.second))
                                                  : text(*v.first - *v.second);
                    } else if (*(v.first ? v.first : v.second) == zdr::int64_null) {
                        // A row without a partner whose own value is null gives no result row. All
                        // other unmatched rows fall through with the text "null".
                        continue;
                    }
                    expected.emplace_back(std::get<0>(t), std::get<1>(t), value);
                }
                const column_ptr left = doubles_dense == dense_left ? as_doubles(left_rows) : as_ints(left_rows);
                const column_ptr right = doubles_dense != dense_left ? as_doubles(right_rows) : as_ints(right_rows);
                const binary_entry entry = doubles_dense ? apply_plus : apply_minus;
                const std::string what = fmt::format("{}, dense {}{}", c.what, dense_left ? "left" : "right",
                                                     doubles_dense ? ", doubles" : "");
                column_ptr fast;
                column_ptr portable;
                entry(fast, left, right);
                // The accessor returns a reference to a setting that outlives this call. It goes
                // back to automatic right after the second merge, before anything is compared, so
                // the next round and the later tests choose their loops in the usual way.
                kernels::detail::merge_walk_choice() = kernels::detail::merge_walk::portable;
                entry(portable, left, right);
                kernels::detail::merge_walk_choice() = kernels::detail::merge_walk::automatic;
                // This check holds for each shape, sorted or not: both kinds of loop must meet
                // unordered rows in the same way, even where the result has no simple rule to
                // compare with.
                EXPECT_EQ(rows_of_result(fast), rows_of_result(portable)) << what;
                if (ordered) {
                    EXPECT_EQ(rows_of_result(fast), expected) << what;
                }
            }
        }
    }
}

TEST(ColumnOperators, ResultsKeepingAnOperandsTimesShareThem)
{
    // A result whose rows are exactly an operand's times shares them; a
    // change to the result's times then leaves the operand as it was.
    const auto l = ints({{1, 5}, {2, int64_null}, {3, 7}});
    const auto same_times = ints({{1, 1}, {2, 1}, {3, 2}});
    const auto one = ints({{9, 2}});
    const auto counts = ints({{1, 2}, {2, 0}, {3, int64_null}}, 4);
    // Takes over the times of l by assignment, so both operands of that merge hold the same shared
    // times, whereas same_times has equal times in memory of its own. Three values are set to fit
    // the three times.
    const auto shared_times = make_timestamped_column(2);
    std::get<int64_values>(shared_times->values).timestamps = std::get<int64_values>(l->values).timestamps;
    std::get<int64_values>(shared_times->values).values = {4, 4, 4};

    struct sharing {
        const char* what;
        std::function<void(column_ptr&)> apply;
        column_ptr source; // the operand whose times the result shares
        std::string expected;
    };
    // The shared times belong to the operand that has all the rows: the longer side of a
    // broadcast, and the condition in IF/THEN/ELSE. For "broadcast left" 2 - {1, 1, 2} gives {1,
    // 1, 0} on the times of the right operand.
    const sharing cases[] = {
        {"merge of equal times", [&](column_ptr& out) { apply_minus(out, l, same_times); }, l, "2|1=4,2=null,3=5"},
        {"merge of shared times", [&](column_ptr& out) { apply_minus(out, l, shared_times); }, l, "2|1=1,2=null,3=3"},
        {"broadcast right", [&](column_ptr& out) { apply_minus(out, l, one); }, l, "2|1=3,2=null,3=5"},
        {"broadcast left", [&](column_ptr& out) { apply_minus(out, one, same_times); }, same_times, "2|1=1,2=1,3=0"},
        {"unary", [&](column_ptr& out) { apply_has_value(out, counts, 0); }, counts, "2|1=1,2=0,3=null"},
        {"conditional", [&](column_ptr& out) { apply_conditional(out, same_times, l, one); }, same_times,
         "2|1=5,2=null,3=7"},
    };
    for (const auto& c : cases) {
        const std::string before = render(c.source);
        column_ptr out;
        c.apply(out);
        EXPECT_EQ(render(out), c.expected) << c.what;
        const auto& source_times = std::get<int64_values>(c.source->values).timestamps;
        auto& out_times = std::get<int64_values>(out->values).timestamps;
        // The result is looked at as const here, because access through the non-const operator is
        // what makes the times separate. The sharing is therefore checked before the write below.
        EXPECT_TRUE(std::as_const(out_times).shares_with(source_times)) << c.what;
        // Writing through the non-const operator has to give the result its own times first. The
        // source is rendered afterwards and must still show its old first time and not 42.
        out_times[0] = {42, 0};
        EXPECT_EQ(std::as_const(out_times)[0], (zdr::timespec{42, 0})) << c.what;
        EXPECT_EQ(render(c.source), before) << c.what << ": operand changed through the result";
    }
}

TEST(ColumnOperators, EqualityValues)
{
    // Three arrays that tell identity from content: "copy" holds the same numbers as "same" in
    // another object and must compare unequal, while "none" has no elements but is not null, so it
    // equals itself.
    const auto same = std::make_shared<const column_vector<double>>(column_vector<double>{1.0, 2.0});
    const auto copy = std::make_shared<const column_vector<double>>(column_vector<double>{1.0, 2.0});
    const auto none = std::make_shared<const column_vector<double>>();
    const auto arrays = [](std::initializer_list<row<column_array<double>>> rows) {
        return column<column_array<double>>(6, rows);
    };
    // Doubles one representable step apart are equal: 1.0 and 1.0000000000000002 match,
    // 1.0000000000000004 does not. The tiny values 1e-310 and 2e-310 match as well. An int64
    // against a double is rounded and then compared exactly, so 2^53 + 1 equals 9007199254740992.0
    // but 3 differs from 3.0000000000000004. An empty string is null on either side.
    check({
        {"int64 rounded to double, exact", apply_equal, ints({{1, (1ll << 53) + 1}, {2, 3}}),
         doubles({{1, 9007199254740992.0}, {2, 3.0000000000000004}}), "2|1=1,2=0"},
        {"double against int64", apply_not_equal, doubles({{1, 1.0000000000000002}}), ints({{1, 1}}), "2|1=1"},
        {"tolerant doubles", apply_equal, doubles({{1, 0.1 + 0.2}, {2, 1.0}, {3, nan}, {4, 0.0}}),
         doubles({{1, 0.3}, {2, 1.0000001}, {3, nan}, {4, -0.0}}), "2|1=1,2=0,3=null,4=1"},
        {"tolerant doubles, inverted", apply_not_equal,
         doubles({{1, 1.0}, {2, 1.0}, {3, inf}, {4, inf}, {5, 1e-310}, {6, nan}}),
         doubles({{1, 1.0000000000000002}, {2, 1.0000000000000004}, {3, inf}, {4, -inf}, {5, 2e-310}, {6, 1.0}}),
         "2|1=0,2=1,3=0,4=1,5=0,6=null"},
        {"strings bytewise", apply_equal, strings({{1, "abc"}, {2, "abc"}, {3, "abc"}, {4, ""}, {5, ""}}),
         strings({{1, "abc"}, {2, "abcd"}, {3, "ABC"}, {4, "abc"}, {5, ""}}), "2|1=1,2=0,3=0,4=null,5=null"},
        {"blob against string", apply_not_equal, strings({{1, "x"}}, 1), strings({{1, "x"}}), "2|1=0"},
        {"timestamps as values", apply_not_equal, times({{1, {5, 1}}, {2, {5, 1}}, {3, null_ts}}),
         times({{1, {5, 2}}, {2, {5, 1}}, {3, {5, 1}}}), "2|1=1,2=0,3=null"},
        {"arrays by identity", apply_equal, arrays({{1, same}, {2, same}, {3, none}, {4, nullptr}}),
         arrays({{1, same}, {2, copy}, {3, none}, {4, same}}), "2|1=1,2=0,3=1,4=null"},
        {"arrays by identity, inverted", apply_not_equal, arrays({{1, same}, {2, same}}),
         arrays({{1, same}, {2, copy}}), "2|1=0,2=1"},
        {"none against count", apply_equal, doubles({{1, 4.0}}, -1), ints({{1, 4}}, 4), "2|1=1"},
        {"int64 null against double", apply_equal, ints({{1, int64_null}}), doubles({{1, 0.0}}), "2|1=null"},
        {"int64 array against double array", apply_equal, column<column_array<std::int64_t>>(7, {}), arrays({}),
         "refused"},
        {"none against string", apply_not_equal, doubles({}, -1), strings({}), "refused"},
        {"timestamp against int64", apply_equal, times({}), ints({}), "refused"},
        {"string against int64", apply_equal, strings({}), ints({}), "refused"},
    });
}

TEST(ColumnOperators, AdditionAndSubtraction)
{
    // Carry: 900000000 + 200000000 nanoseconds give one more second and 100000000, so 10 s becomes
    // 11 s. Subtracting a time with later seconds gives the epoch, so 10 - 20 is 0. Equal seconds
    // with later nanoseconds borrow instead and give -1 s and 999999900. Adding opposite
    // infinities gives NaN, which reads as null, while 1e308 + 1e308 overflows to inf and stays a
    // value.
    check({
        {"int64 wraps", apply_plus, ints({{1, int64_max}, {2, -int64_max}}), ints({{1, 1}, {2, 1}}),
         "2|1=null,2=-9223372036854775806"},
        {"int64 wraps below", apply_minus, ints({{1, -int64_max}}), ints({{1, 2}}), "2|1=9223372036854775807"},
        {"null operand", apply_minus, ints({{1, 5}}), ints({{1, int64_null}}), "2|1=null"},
        {"count plus count", apply_plus, ints({{1, 2}}, 4), ints({{1, 3}}, 4), "4|1=5"},
        {"count plus int64", apply_plus, ints({{1, 2}}, 4), ints({{1, 3}}), "2|1=5"},
        {"int64 rounded before adding", apply_plus, ints({{1, (1ll << 53) + 1}}), doubles({{1, 0.0}}),
         "0|1=9007199254740992"},
        {"double minus int64", apply_minus, doubles({{1, 0.5}}), ints({{1, 2}}), "0|1=-1.5"},
        {"doubles", apply_plus, doubles({{1, 1.0}, {2, inf}, {3, 1e308}}), doubles({{1, nan}, {2, -inf}, {3, 1e308}}),
         "0|1=null,2=null,3=inf"},
        {"none plus int64", apply_plus, doubles({{1, 1.5}}, -1), ints({{1, 2}}), "-1|1=3.5"},
        {"timestamp carry", apply_plus, times({{1, {10, 900'000'000}}}), times({{1, {0, 200'000'000}}}),
         "3|1=11s100000000"},
        {"timestamp borrow", apply_minus, times({{1, {10, 100'000'000}}}), times({{1, {3, 200'000'000}}}),
         "3|1=6s900000000"},
        {"timestamp later seconds give the epoch", apply_minus, times({{1, {10, 0}}}), times({{1, {20, 0}}}), "3|1=0"},
        {"timestamp same seconds, later nanoseconds", apply_minus, times({{1, {10, 100}}}), times({{1, {10, 200}}}),
         "3|1=-1s999999900"},
        {"timestamp minus null", apply_minus, times({{1, {10, 0}}}), times({{1, null_ts}}), "3|1=null"},
        {"timestamp seconds wrap", apply_plus, times({{1, {int64_max, 0}}}), times({{1, {1, 0}}}),
         "3|1=-9223372036854775808"},
        {"timestamp nanoseconds out of range", apply_plus, times({{1, {0, 3'500'000'000}}}), times({{1, {0, 1}}}),
         "3|1=3s500000001"},
        {"timestamp plus zero", apply_plus, times({{1, {10, 5}}}), times({{1, {0, 0}}}), "3|1=10s5"},
        {"string plus int64 (type rule)", apply_plus, strings({}), ints({}), "refused"},
        {"string plus string (kernel)", apply_plus, strings({}), strings({}), "refused"},
        {"blob minus blob", apply_minus, strings({}, 1), strings({}, 1), "refused"},
        {"timestamp plus int64", apply_plus, times({}), ints({}), "refused"},
        {"none plus timestamp (kernel)", apply_plus, doubles({}, -1), times({}), "refused"},
        {"arrays", apply_plus, column<column_array<double>>(6, {}), column<column_array<double>>(6, {}), "refused"},
    });
}

// Values worked out by hand: wrapping products, zero divisors, the IEEE
// remainder beside the truncated integer one, logarithms through ln, the
// trailing zero byte of concatenation and the tolerant double order.
TEST(ColumnOperators, MultiplicativeLogarithmConcatAndOrderingValues)
{
    // 2^32 squared is 2^64, which wraps to 0. The next row, 2^62 times 2, is 2^63 and wraps to the
    // lowest int64, which is the null marker, so that product reads as null.
    const auto big = std::int64_t{1} << 32;
    // The IEEE remainder uses the nearest quotient, even on a tie: 7 / 2 = 3.5 goes to 4, so 7 - 8
    // = -1. Base 1 divides by ln 1 = 0, giving inf for 2 and NaN, hence null, for 1. Concatenation
    // drops one trailing zero byte per side: "ab", 0, 0 joined with "c" keeps one zero byte, and
    // two lone zero bytes leave an empty string, a null row.
    check({
        {"product wraps", apply_times, ints({{1, big}, {2, std::int64_t{1} << 62}}), ints({{1, big}, {2, 2}}),
         "2|1=0,2=null"},
        {"int64 quotient truncates", apply_divide, ints({{1, 7}, {2, -7}, {3, 1}}), ints({{1, 2}, {2, 2}, {3, 0}}),
         "2|1=3,2=-3,3=null"},
        {"mixed quotient is double", apply_divide, ints({{1, 7}}), doubles({{1, 2.0}}), "0|1=3.5"},
        {"zero divisors give null", apply_divide, doubles({{1, 1.0}, {2, 1.0}, {3, inf}}),
         doubles({{1, 0.0}, {2, -0.0}, {3, 2.0}}), "0|1=null,2=null,3=inf"},
        {"inf times zero reads as null", apply_times, doubles({{1, inf}}), doubles({{1, 0.0}}), "0|1=null"},
        {"truncated int64 remainder", apply_modulus, ints({{1, -7}, {2, 7}, {3, 7}, {4, int64_null}}),
         ints({{1, 2}, {2, -2}, {3, 0}, {4, 0}}), "2|1=-1,2=1,3=null,4=null"},
        {"IEEE remainder", apply_modulus, doubles({{1, 7.0}, {2, 5.5}, {3, 3.0}, {4, -3.0}, {5, -4.0}, {6, 5.0}}),
         doubles({{1, 2.0}, {2, 2.0}, {3, 4.0}, {4, 4.0}, {5, 2.0}, {6, 0.0}}), "0|1=-1,2=-0.5,3=-1,4=1,5=-0,6=null"},
        {"int64 by double remainder", apply_modulus, ints({{1, 7}}), doubles({{1, 2.0}}), "0|1=-1"},
        {"bitwise and", apply_bitwise_and, ints({{1, 12}, {2, -6}, {3, -9223372036854775807}, {4, 5}}),
         ints({{1, 10}, {2, 7}, {3, -4611686018427387904}, {4, int64_null}}), "2|1=8,2=2,3=null,4=null"},
        {"bitwise and of doubles", apply_bitwise_and, doubles({{1, 1.0}}), doubles({{1, 1.0}}), "refused"},
        {"log to a base", apply_logarithm, ints({{1, 8}, {2, 1000}, {3, 0}, {4, -1}, {5, 2}, {6, 1}}),
         ints({{1, 2}, {2, 10}, {3, 10}, {4, 10}, {5, 1}, {6, 1}}),
         "0|1=3,2=2.9999999999999996,3=-inf,4=null,5=inf,6=null"},
        {"log merge", apply_logarithm, ints({{1, 8}, {2, int64_null}}), ints({{1, 2}, {3, 10}}), "0|1=3,3=null"},
        {"power", apply_power, doubles({{1, 2.0}, {2, 0.0}, {3, 0.0}, {4, -8.0}, {5, 2.0}}),
         doubles({{1, 0.5}, {2, 0.0}, {3, -1.0}, {4, 0.3333333333333333}, {5, 62.0}}),
         "0|1=1.4142135623730951,2=1,3=inf,4=null,5=4.611686018427388e+18"},
        {"concat trailing zero byte", apply_concat, strings({{1, "ab"}, {2, {"ab\0", 3}}, {3, {"ab\0\0", 4}}}),
         strings({{1, "cd"}, {2, "cd"}, {3, "c"}}), fmt::format("5|1=abcd,2=abcd,3={}", std::string_view{"ab\0c", 4})},
        {"concat with int64", apply_concat, ints({{1, 42}, {2, 0}, {3, -9223372036854775807}, {4, int64_null}}),
         strings({{1, "x"}, {2, "a"}, {3, "a"}, {4, "a"}}), "5|1=42x,2=0a,3=-9223372036854775807a,4=null"},
        {"concat merge, empty string gives no row", apply_concat, strings({{1, "a"}, {2, ""}, {3, "c"}}),
         ints({{1, 1}, {4, 4}}), "5|1=a1,3=null,4=null"},
        {"concat zero bytes only", apply_concat, strings({{1, {"\0", 1}}, {2, {"\0", 1}}}),
         strings({{1, "abc"}, {2, {"\0", 1}}}), "5|1=abc,2=null"},
        {"blob with string", apply_concat, strings({{1, "p"}}, 1), strings({{1, "q"}, {2, ""}}), "5|1=pq,2=null"},
        {"concat of two int64", apply_concat, ints({{1, 1}}), ints({{1, 1}}), "refused"},
        {"less, int64 against double exactly", apply_less, ints({{1, (std::int64_t{1} << 53) + 1}, {2, 3}}),
         doubles({{1, 9007199254740992.0}, {2, 3.0000000000000004}}), "2|1=0,2=1"},
        {"less, tolerant doubles", apply_less,
         doubles({{1, 3.0}, {2, 1.0}, {3, 1.0}, {4, 0.0}, {5, -1e-310}, {6, nan}}),
         doubles({{1, 3.0000000000000004},
                  {2, 1.0000000000000002},
                  {3, 1.0000000000000004},
                  {4, 1e-310},
                  {5, 1e-310},
                  {6, nan}}),
         "2|1=0,2=0,3=1,4=0,5=1,6=null"},
        {"greater_equal, tolerant doubles", apply_greater_equal, doubles({{1, 1.0}, {2, -inf}, {3, -0.0}}),
         doubles({{1, 1.0000000000000004}, {2, inf}, {3, 0.0}}), "2|1=0,2=0,3=1"},
        {"less_equal of infinities", apply_less_equal, doubles({{1, inf}}), doubles({{1, inf}}), "2|1=1"},
        {"byte order", apply_less, strings({{1, "ab"}, {2, "abc"}, {3, "b"}, {4, "\x80"}, {5, ""}}),
         strings({{1, "abc"}, {2, "abd"}, {3, "abc"}, {4, "a"}, {5, "a"}}), "2|1=1,2=1,3=0,4=0,5=null"},
        {"timestamp order", apply_less_equal,
         times({{1, zdr::timespec{4, 999999999}}, {2, zdr::timespec{5, 100}}, {3, zdr::timespec{int64_null, 0}}}),
         times({{1, zdr::timespec{5, 0}}, {2, zdr::timespec{5, 100}}, {3, zdr::timespec{-1, 0}}}), "2|1=1,2=1,3=1"},
        {"ordering merge", apply_greater_equal, ints({{1, 1}, {2, int64_null}, {3, 5}}),
         ints({{1, 2}, {3, 4}, {4, int64_null}}), "2|1=0,3=1"},
        {"string against int64", apply_greater, strings({{1, "a"}}), ints({{1, 1}}), "refused"},
        {"arrays of two kinds", apply_less, column<column_array<double>>(6, {}),
         column<column_array<std::int64_t>>(7, {}), "refused"},
    });
}

// Null rows of one byte-string result share one empty buffer (a single
// allocation for all of them); the one-row pair makes its own.
// A column of doubles times one number takes a loop of its own, two rows at
// a time: every row as the null test and the product give it, a NaN of any
// sign or payload the storage's own null, inf times zero null, -0.0 kept, an
// odd last row too; an int64 factor is rounded to a double first.
TEST(ColumnOperators, DoublesTimesOneNumber)
{
    // A NaN with the sign bit set and extra low bits. Passing it on unchanged would still print as
    // "null", so its bits are compared with the storage's own null further down.
    const double payload_nan = std::bit_cast<double>(0xfff8000000000123ull);
    const auto prices = [&] {
        return doubles({{1, 1.5}, {2, payload_nan}, {3, inf}, {4, -0.0}, {5, 3.0}, {6, nan}, {7, 1e308}});
    };
    // Seven rows leave one over after the pairs. int64_max rounds up to 2^63 as a double, so the
    // expected product is 9.223372036854776e+18. A factor of zero turns only the inf row and the
    // NaN rows into null; the -0.0 row stays -0.
    check({
        {"times an int64", apply_times, prices(), ints({{1, 2}}), "0|1=3,2=null,3=inf,4=-0,5=6,6=null,7=inf"},
        {"times zero", apply_times, prices(), doubles({{1, 0.0}}), "0|1=0,2=null,3=null,4=-0,5=0,6=null,7=0"},
        {"times a large int64", apply_times, doubles({{1, 1.0}, {2, -1.0}}), ints({{1, int64_max}}),
         "0|1=9.223372036854776e+18,2=-9.223372036854776e+18"},
        {"times a null", apply_times, prices(), ints({{1, int64_null}}),
         "0|1=null,2=null,3=null,4=null,5=null,6=null,7=null"},
    });
    column_ptr out;
    apply_times(out, prices(), ints({{1, 2}}));
    const auto& values = std::get<timestamped_values<double>>(out->values).values;
    ASSERT_EQ(values.size(), 7u);
    // The last checks compare bits because the rendered text cannot: every NaN prints as "null",
    // and == treats -0.0 and 0.0 as equal and a NaN as unequal to itself.
    const auto null_bits = std::bit_cast<std::uint64_t>(zdr::null_storage_value<double>());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(values[1]), null_bits);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(values[5]), null_bits);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(values[3]), std::bit_cast<std::uint64_t>(-0.0));
}

TEST(ColumnOperators, ConcatNullRowsShareOneBuffer)
{
    column_ptr out;
    // One left row is broadcast over three right rows. An empty string counts as null, so the
    // first two results are null rows, and "p" joined with "x" is the only real value.
    apply_concat(out, strings({{1, "p"}}), strings({{1, ""}, {2, ""}, {3, "x"}}));
    const auto& rows = std::get<buffer_values>(out->values).values;
    ASSERT_EQ(rows.size(), 3u);
    // Compares the handles and not the bytes, so it holds only when both null rows point to the
    // same buffer.
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_TRUE(is_null_value(rows[0]));
    EXPECT_EQ(text(rows[2]), "px");
}

// Joined rows of every length, from a few bytes to megabytes (longer than
// the block of memory they arrive at, and some in blocks of their own), keep
// their bytes after the operands are gone.
TEST(ColumnOperators, ConcatRowsOfEveryLengthKeepTheirBytes)
{
    const std::size_t lengths[] = {1, 7, 900, 3000, 70'000, 5'000'000, 3, 2, 15};
    std::vector<std::string> expected;
    // Declared outside the block that holds the operands. When the block ends the left column and
    // the suffix column are released, so the result is read with nothing but its own hold on the
    // joined bytes.
    column_ptr out;
    {
        auto left = make_timestamped_column(5);
        auto& store = std::get<buffer_values>(left->values);
        for (int round = 0; round < 300; ++round)
            for (std::size_t i = 0; i < std::size(lengths); ++i) {
                // The 5000000-byte row appears in the first round only. The other eight lengths
                // repeat for 300 rounds, which gives 9 + 299 * 8 = 2401 rows and about 21 MB from
                // the 70000-byte rows alone.
                if (round > 0 && lengths[i] > 100'000) continue;
                // The fill letter moves with the round and the position, so neighbouring rows
                // differ. A row that overlapped or pointed at the bytes of the one beside it would
                // show a wrong letter and not just a wrong length.
                const std::string s(lengths[i], static_cast<char>('a' + (round + i) % 26));
                store.push_back({static_cast<std::int64_t>(store.size()), 0}, bytes(s));
                expected.push_back(s + "-usd");
            }
        apply_concat(out, left, strings({{0, "-usd"}}));
    }
    const auto& rows = std::get<buffer_values>(out->values).values;
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(text(rows[i]), expected[i]) << "row " << i;
}

TEST(ColumnOperators, DriverRulesAndPendingKernels)
{
    EXPECT_EQ(run(apply_concat, ints({}), ints({})), "refused");
    EXPECT_EQ(run(apply_logarithm, doubles({}, -1), strings({})), "refused");

    // Returns the error code as text where run() returns "refused", so these tests check the exact
    // code. The cast to unsigned makes it print as 0xb1000022.
    const auto unary = [](auto entry, const column_ptr& operand) -> std::string {
        column_ptr out;
        try {
            entry(out, operand);
        } catch (const zdr::api_exception& e) {
            return fmt::format("{:#x}", static_cast<std::uint32_t>(e.code()));
        }
        return render(out);
    };
    EXPECT_EQ(unary(apply_negation, times({})), "0xb1000022");
    EXPECT_EQ(unary(apply_logn, strings({})), "0xb1000022");

    // has_value runs a different driver per flag; only count columns pass.
    const auto counts = ints({{1, 0}, {2, 3}, {3, int64_null}, {4, -1}}, 4);
    // With the flag set, a count that is not above zero gives 1; with the flag clear, a count
    // above zero does. The count -1 therefore goes with 0, and a null count stays null for both
    // flags.
    const auto has_value_set = [](column_ptr& out, const column_ptr& c) { apply_has_value(out, c, 1); };
    const auto has_value_clear = [](column_ptr& out, const column_ptr& c) { apply_has_value(out, c, 0); };
    EXPECT_EQ(unary(has_value_set, counts), "2|1=1,2=0,3=null,4=1");
    EXPECT_EQ(unary(has_value_clear, counts), "2|1=0,2=1,3=null,4=0");
    EXPECT_EQ(unary(has_value_set, doubles({}, -1)), "0xb1000022");
    // A missing operand is refused here, unlike in the binary operators above, where a missing
    // left side against an int64 column acts as one without rows.
    EXPECT_EQ(unary(has_value_set, nullptr), "0xb1000022");

    // has_null: int64 equality (flag set) or inequality (clear) of two count
    // columns.
    const auto left = ints({{1, 2}, {2, 3}}, 4);
    const auto right = ints({{1, 2}, {2, 4}}, 4);
    for (const std::uint8_t flag : {1, 0}) {
        column_ptr out;
        apply_has_null(out, left, right, flag);
        EXPECT_EQ(render(out), flag ? "2|1=1,2=0" : "2|1=0,2=1");
        // The right operand is a plain int64 column of type 2. Its storage is the same as that of
        // a count column, so the refusal comes from the type code and not from the storage.
        EXPECT_THROW(apply_has_null(out, left, ints({{1, 2}}), flag), zdr::api_exception);
    }
}

TEST(ColumnOperators, KernelEntriesCalledDirectly)
{
    const auto one = ints({{1, 1}});
    const auto two = ints({{1, 1}, {2, 2}});
    // A result type code whose storage the kernel does not write.
    EXPECT_THROW((void)equal_many_many(0, equal{}, two->values, two->values), std::bad_variant_access);
    // Doubles add up to a double column, so type code 2 names the wrong storage. Such a mismatch
    // between caller and kernel surfaces as std::bad_variant_access, not as an api_exception about
    // the operands.
    EXPECT_THROW((void)plus_many_many(2, plus{}, doubles({})->values, doubles({})->values), std::bad_variant_access);
    // A pairing the row counts do not allow.
    ::zdr::test::expect_internal_check([&] { (void)equal_single_single(2, equal{}, one->values, two->values); },
                                       "row pairing does not match the operands' row counts");
    ::zdr::test::expect_internal_check([&] { (void)minus_many_single(2, minus{}, one->values, two->values); },
                                       "row pairing does not match the operands' row counts");
    // A refused pair makes no column.
    const auto refused = plus_many_many(2, plus{}, strings({})->values, two->values);
    // A kernel reports operands it cannot combine through the returned code and a null column,
    // without throwing. The apply functions used in the other tests turn such operands into an
    // api_exception.
    EXPECT_EQ(refused.code, zdr_e_incompatible_type);
    EXPECT_EQ(refused.column, nullptr);
    EXPECT_EQ(incompatible_operands(two->values).code, zdr_e_incompatible_type);
}

TEST(ColumnOperators, Rounding)
{
    // The digit count is held at 308, since 10^400 has no finite double. Both factors are kept
    // because rounding multiplies by the scale, rounds, and multiplies by the inverse.
    const auto positive = positive_rounding(400);
    EXPECT_EQ(positive.scale, 1e308);
    EXPECT_EQ(positive.inverse, 1.0 / 1e308);
    EXPECT_EQ(positive_rounding(2).scale, 100.0);
    // Negative digits are held at -17, so -30 gives the same scale and step as -17. The step is an
    // exact int64 power of ten, 10 for one digit.
    const auto negative = negative_rounding(-30);
    EXPECT_EQ(negative.scale, 1e-17);
    EXPECT_EQ(negative.step, 100'000'000'000'000'000);
    EXPECT_EQ(negative_rounding(-1).step, 10);

    column_ptr out;
    // Zero, positive and negative digit counts are all tried, so a byte-string operand is refused
    // in each of the three ranges.
    for (const std::int32_t digits : {0, 2, -1})
        EXPECT_THROW(apply_rounding_round(out, strings({}, 1), digits), zdr::api_exception);

    using rounding_entry = void (*)(column_ptr&, const column_ptr&, std::int32_t);
    // One rounding call with the digits it gets and the rendered result, which also fixes the
    // result type.
    struct rounding_case {
        rounding_entry entry;
        std::int32_t digits;
        column_ptr operand;
        std::string expected;
    };
    // Positive digits give doubles, zero or negative ones int64. Halves round away from zero. 0.29
    // * 100 is just under 29, so its floor is 0.28; 1.1 * 100 is just over 110, so its ceiling is
    // 1.11. For int64_max at -1, the double quotient 922337203685477632 times 10 wraps to
    // -9223372036854775296. At -20 the count is held at -17, and 4.9e16 / 1e17 = 0.49 rounds to 0.
    const rounding_case cases[] = {
        {apply_rounding_round, 0, doubles({{1, 2.5}, {2, -2.5}, {3, 0.5}, {4, -0.5}, {5, nan}}),
         "2|1=3,2=-3,3=1,4=-1,5=null"},
        {apply_rounding_floor, 0, doubles({{1, -2.7}, {2, 2.7}}), "2|1=-3,2=2"},
        {apply_rounding_ceil, 0, doubles({{1, -2.7}, {2, 2.7}}), "2|1=-2,2=3"},
        {apply_rounding_inward, 0, doubles({{1, -2.7}, {2, 2.7}}), "2|1=-2,2=2"},
        {apply_rounding_outward, 0, doubles({{1, -2.7}, {2, 2.7}, {3, -0.0}}), "2|1=-3,2=3,3=0"},
        {apply_rounding_round, 1, doubles({{1, 0.3}}), "0|1=0.30000000000000004"},
        {apply_rounding_round, 2, doubles({{1, 1234.5678}, {2, inf}}), "0|1=1234.57,2=inf"},
        {apply_rounding_floor, 2, doubles({{1, 0.29}}), "0|1=0.28"},
        {apply_rounding_ceil, 2, doubles({{1, 1.1}}), "0|1=1.11"},
        {apply_rounding_round, -2, ints({{1, 1234}, {2, 1250}, {3, -1250}, {4, 15}}), "2|1=1200,2=1300,3=-1300,4=0"},
        {apply_rounding_floor, -1, ints({{1, -15}}), "2|1=-20"},
        {apply_rounding_inward, -1, ints({{1, -15}}), "2|1=-10"},
        {apply_rounding_outward, -1, ints({{1, 11}}), "2|1=20"},
        {apply_rounding_round, -20, doubles({{1, 4.9e16}}), "2|1=0"},
        {apply_rounding_round, 400, doubles({{1, 1.0}, {2, 2.0}}), "0|1=0.9999999999999999,2=inf"},
        {apply_rounding_round, 0, ints({{1, (std::int64_t{1} << 53) + 1}, {2, int64_max}}), "2|1=9007199254740992,2=0"},
        {apply_rounding_round, -1, ints({{1, int64_max}}), "2|1=-9223372036854775296"},
        {apply_rounding_round, 0, doubles({{1, -9223372036854775808.0}, {2, inf}}), "2|1=null,2=0"},
        {apply_rounding_round, 2, ints({{1, int64_null}}, 4), "0|1=null"},
        {apply_rounding_round, 0, doubles({}, -1), "2|"},
        {apply_rounding_round, 3, doubles({}, -1), "-1|"},
    };
    for (const auto& c : cases) {
        column_ptr result;
        c.entry(result, c.operand, c.digits);
        EXPECT_EQ(render(result), c.expected) << c.digits;
    }
}

TEST(ColumnOperators, Conditional)
{
    // A null condition selects the THEN branch, as any value other than zero does. Branches are
    // read by row position and not by time: row 2 takes "b", the second ELSE row, although its
    // time is 5. The result has the times of the condition.
    const auto condition = ints({{1, 1}, {2, 0}, {3, int64_null}});
    const auto then = strings({{7, "x"}});
    const auto otherwise = strings({{4, "a"}, {5, "b"}, {6, "c"}});
    column_ptr out;
    apply_conditional(out, condition, then, otherwise);
    EXPECT_EQ(render(out), "5|1=x,2=b,3=x");

    apply_conditional(out, ints({}), ints({}), ints({}));
    EXPECT_EQ(render(out), "2|");

    // Every condition is zero, so THEN is never read and may be empty. The single ELSE row at time
    // 1 serves both result rows.
    apply_conditional(out, ints({{1, 0}, {2, 0}}), ints({}), ints({{1, 8}}));
    EXPECT_EQ(render(out), "2|1=8,2=8") << "an unselected branch may have no rows";

    // Both branches readable at every row: whole and broadcast, either side.
    const auto mixed = ints({{1, 1}, {2, 0}, {3, int64_null}, {4, 0}, {5, -3}});
    const auto whole = ints({{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}});
    // The mixed condition selects THEN in rows 1, 3 and 5, where it is 1, null and -3, and ELSE in
    // rows 2 and 4. The two calls swap which branch is whole and which is one repeated row, so the
    // 7s change places.
    apply_conditional(out, mixed, whole, ints({{9, 7}}));
    EXPECT_EQ(render(out), "2|1=10,2=7,3=30,4=7,5=50");
    apply_conditional(out, mixed, ints({{9, 7}}), whole);
    EXPECT_EQ(render(out), "2|1=7,2=20,3=7,4=40,5=7");

    // Returns the error code of a refused call, or zdr_e_ok if nothing was thrown. It also checks
    // that a refused call leaves its output null.
    const auto failure = [&](const column_ptr& c, const column_ptr& t, const column_ptr& e) {
        column_ptr result;
        try {
            apply_conditional(result, c, t, e);
        } catch (const zdr::api_exception& e) {
            EXPECT_EQ(result, nullptr);
            return e.code();
        }
        return zdr_e_ok;
    };
    EXPECT_EQ(failure(doubles({{1, 1.0}}), then, otherwise), zdr_e_incompatible_type);
    EXPECT_EQ(failure(condition, then, ints({{1, 1}})), zdr_e_incompatible_type);
    // A branch needs one row or as many as the condition. Two ELSE rows against three conditions
    // are refused although only the second one would be read. The last case fails because THEN is
    // selected but has no rows.
    EXPECT_EQ(failure(condition, then, strings({{1, "a"}, {2, "b"}})), zdr_e_invalid_argument);
    EXPECT_EQ(failure(condition, strings({}), otherwise), zdr_e_invalid_argument);
}

} // namespace

} // namespace test_column_operators
