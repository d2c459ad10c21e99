// Value expressions read from query text and evaluated over result columns
// built here. Expected values are worked out by hand from the fixture rows.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/query/grammar/expression/expression_runner.hpp"
#include "zdr/aggregation/state/qdigest.hpp"
#include "zdr/query/evaluation/expression/aggregation_states.hpp"
#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/query/from_ast/expression_from_ast.hpp"
#include "zdr/serialization/buffer_copy.hpp"

namespace test_execute_expression {

namespace {

using namespace zdr::query;

// NaN is the null of a double column. text() prints it as "null", so a null input and a NaN result
// look the same in the expected strings.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Builds a column with one whole-second timestamp per row, in the order given; nothing here sorts
// rows or drops duplicates. V has to be the value type that the column made for this type code
// stores, such as double for 0, std::int64_t for 2 and buffer_handle for 5. With another V the
// std::get below throws std::bad_variant_access.
template <typename V>
std::shared_ptr<timestamped_column> column(std::int32_t type, std::vector<std::pair<std::int64_t, V>> rows)
{
    auto c = make_timestamped_column(type);
    auto& store = std::get<timestamped_values<V>>(c->values);
    for (auto& [t, v] : rows) store.push_back(zdr::timespec{t, 0}, std::move(v));
    return c;
}

// An empty text reads as null once it is in the column: row 3 of trades() has the name "", and
// name || '!' gives null there, not "!".
std::shared_ptr<timestamped_column> strings(std::vector<std::pair<std::int64_t, std::string>> rows)
{
    std::vector<std::pair<std::int64_t, buffer_handle>> handles;
    for (auto& [t, s] : rows) handles.emplace_back(t, zdr::make_shared_buffer_copy(s.data(), s.size()));
    return column<buffer_handle>(5, std::move(handles));
}

// Prints whole seconds and drops the nanoseconds, so 1700000000.123 and 1700000000.1245 both read
// 1700000000; a test that cares about the fraction has to compare the timespec itself. The
// overloads for built-in types must stay declared above render(), because argument-dependent
// lookup finds nothing for std::int64_t or double when its generic lambda is instantiated.
std::string text(const zdr::timespec& t) { return zdr::is_null(t) ? "null" : fmt::format("{}", t.tv_sec); }
std::string text(std::int64_t v) { return is_null_value(v) ? "null" : fmt::format("{}", v); }
std::string text(double v) { return is_null_value(v) ? "null" : fmt::format("{}", v); }
std::string text(const buffer_handle& v)
{
    return is_null_value(v) ? "null" : std::string(reinterpret_cast<const char*>(v->data()), v->size());
}
// Prints the number of elements and not their values, so two arrays of equal length render alike:
// any three elements read "[3]".
template <typename T>
std::string text(const column_array<T>& v)
{
    return is_null_value(v) ? "null" : fmt::format("[{}]", v->size());
}

// "table:type|time=value,...; ..." of every entry, or the error code.
std::string render(const expression_result& result)
{
    // The cast to unsigned keeps a code with its top bit set readable as 0xb1000022; as a signed
    // number it would be printed with a minus sign.
    if (!result.has_value) return fmt::format("{:#x}", static_cast<std::uint32_t>(result.code));
    std::string s;
    for (const auto& e : result.columns) {
        // An entry writes at least its table, type and "|", so s is empty just before the first
        // entry. An entry without rows therefore shows as "t:-1|", while a result with no entries
        // at all renders as the empty string.
        s += fmt::format("{}{}:{}|", s.empty() ? "" : "; ", e.table.name, e.column->type);
        std::visit(
            [&](const auto& store) {
                for (std::size_t i = 0; i < store.size(); ++i)
                    s += fmt::format("{}{}={}", i == 0 ? "" : ",", text(store.timestamps[i]), text(store.values[i]));
            },
            e.column->values);
    }
    return s;
}

// Takes source through the whole path: read to a syntax tree, build the expression, execute it,
// render the result. The words "unparsed" and "unbuilt" tell a failure in the first two steps from
// an execution error, which comes back as a hex code.
std::string evaluate(const std::string& source, const expression_columns& columns, bool merge_tables = false)
{
    const zdr::test::expression_read read = zdr::test::read_expression(source);
    // Text left over after a successful match counts as a failure too; otherwise a case whose tail
    // was not read would be judged on its first part alone.
    if (!read.matched || !read.rest.empty()) return "unparsed";
    const auto value = expression_from_ast(read.node);
    if (!value) return "unbuilt";
    return render(execute_expression(*value, columns, merge_tables));
}

// One table "t", rows at 1..4 seconds.
table_value_columns trades()
{
    // The rows are chosen for their edges: the last price is null, the third size is negative and
    // the third name is empty. The three columns share their timestamps, so operands from this
    // table pair row by row.
    table_value_columns t;
    t.add("t", "price", column<double>(0, {{1, 400.0}, {2, 401.25}, {3, 399.5}, {4, nan}}));
    t.add("t", "size", column<std::int64_t>(2, {{1, 2}, {2, 3}, {3, -4}, {4, 5}}));
    t.add("t", "name", strings({{1, "a"}, {2, "bc"}, {3, ""}, {4, "d"}}));
    return t;
}

struct expression_case {
    const char* text;
    const char* expected;
};

TEST(ExecuteExpression, OperatorFamiliesOverOneTable)
{
    const table_value_columns columns = trades();
    // Comparisons give int64 0 or 1 and stay null where an operand is null. Integer division drops
    // the fraction (5 / 2 is 2), division by zero gives null, and a remainder takes the sign of
    // the dividend (-4 % 3 is -1). For size & 6, -4 ends in the bits 100, so the result is 4. An
    // expression without columns belongs to "$none" and has one row at the null timestamp; a name
    // that is not found has type -1 and no rows.
    const expression_case cases[] = {
        {"price * size", "t:0|1=800,2=1203.75,3=-1598,4=null"},
        {"price > 400.5", "t:2|1=0,2=1,3=0,4=null"},
        {"size <= 2", "t:2|1=1,2=0,3=1,4=0"},
        {"size = 3", "t:2|1=0,2=1,3=0,4=0"},
        {"price - 400", "t:0|1=0,2=1.25,3=-0.5,4=null"},
        {"size + 1.5", "t:0|1=3.5,2=4.5,3=-2.5,4=6.5"},
        {"size / 2", "t:2|1=1,2=1,3=-2,4=2"},
        {"size / 0", "t:2|1=null,2=null,3=null,4=null"},
        {"size % 3", "t:2|1=2,2=0,3=-1,4=2"},
        {"size & 6", "t:2|1=2,2=2,3=4,4=4"},
        {"-size", "t:2|1=-2,2=-3,3=4,4=-5"},
        {"name || size", "t:5|1=a2,2=bc3,3=null,4=d5"},
        {"name || '!'", "t:5|1=a!,2=bc!,3=null,4=d!"},
        {"power(size, 2)", "t:0|1=4,2=9,3=16,4=25"},
        {"log(8, 2)", "$none:0|null=3"},
        {"exp(0 * size)", "t:0|1=1,2=1,3=1,4=1"},
        {"ln(1)", "$none:0|null=0"},
        {"floor(price)", "t:2|1=400,2=401,3=399,4=null"},
        {"round(price, -1)", "t:2|1=400,2=400,3=400,4=null"},
        {"ceil(price)", "t:2|1=400,2=402,3=400,4=null"},
        {"name * 2", "0xb1000022"},
        {"'abc'", "$none:5|null=abc"},
        {"NULL", "$none:0|null=null"},
        {"nothing", "$none:-1|"},
        {"t.nothing", "t:-1|"},
    };
    // The message carries the expression, since all cases fail at this same line; EXPECT lets the
    // remaining cases run after a failure.
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.text, columns), c.expected) << c.text;
}

TEST(ExecuteExpression, IfThenElse)
{
    const table_value_columns columns = trades();
    // In the second case row 4 has a null price, so the condition is null and picks 'hi', while
    // row 1 compares 400 > 400, gets 0 and picks 'lo'. The operand name * 2 fails whenever it is
    // evaluated, so it shows which branch was executed.
    const expression_case cases[] = {
        // Row by row; the int64 null of a condition is not zero.
        {"IF size > 2 THEN price ELSE 0.0", "t:0|1=0,2=401.25,3=0,4=null"},
        {"IF price > 400 THEN 'hi' ELSE 'lo'", "t:5|1=lo,2=hi,3=lo,4=hi"},
        // A constant condition evaluates only the branch it picks.
        {"IF 1 THEN size ELSE name * 2", "t:2|1=2,2=3,3=-4,4=5"},
        {"IF 0 THEN size ELSE name * 2", "0xb1000022"},
        {"IF 0 THEN name * 2 ELSE 7", "$none:2|null=7"},
        // Only an int64 condition selects.
        {"IF 1.0 THEN size ELSE size", "0xb1000022"},
        {"IF size > 2 THEN price ELSE name", "0xb1000022"},
    };
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.text, columns), c.expected) << c.text;
}

TEST(ExecuteExpression, TransformationsAndWindowsLongerThanTheColumn)
{
    const table_value_columns columns = trades();
    // A plain number counts rows and a number with a unit spans time; nulls are left out of both.
    // moving_average reaches (400 + 401.25 + 399.5) / 3 = 400.25 at row 3 and keeps it at the null
    // row 4. For 2s the row exactly two seconds back is outside: row 3 sums 401.25 + 399.5 =
    // 800.75, without the 400 of row 1. A window of 0 has an error code of its own.
    const expression_case cases[] = {
        {"moving_average(price, 1000)", "t:0|1=400,2=400.625,3=400.25,4=400.25"},
        {"moving_max(size, 1000000)", "t:2|1=2,2=3,3=3,4=5"},
        {"moving_min(size, 2)", "t:2|1=2,2=2,3=-4,4=-4"},
        {"cumsum(size)", "t:2|1=2,2=5,3=1,4=6"},
        {"moving_sum(price, 2s)", "t:0|1=400,2=801.25,3=800.75,4=399.5"},
        {"moving_sum(name, 2)", "0xb1000022"},
        {"moving_sum(size, 0)", "0xc2000018"},
    };
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.text, columns), c.expected) << c.text;
}

TEST(ExecuteExpression, OperandsFromSeveralTables)
{
    table_value_columns columns = trades();
    // Table u overlaps t at second 1 in both columns and has times of its own, and v has a price
    // but no size. Unqualified price thus names three columns and size two, which the pairing
    // cases below depend on.
    columns.add("u", "price", column<double>(0, {{1, 1.5}, {3, 2.5}}));
    columns.add("u", "size", column<std::int64_t>(2, {{1, 10}, {5, 7}}));
    columns.add("v", "price", column<double>(0, {{9, 9.0}}));
    // In t.size + size the right side stands for two columns, and t.size pairs with each: with
    // itself under "t", and with u.size under "$multitables", where second 1 gives 2 + 10 = 12 and
    // a time that one side lacks gives null. For u, $table has rows at 1, 3 and 5, the union of
    // the times of its two columns.
    const expression_case cases[] = {
        // The literal pairs with every table's column and yields to its table.
        {"size * 2", "t:2|1=4,2=6,3=-8,4=10; u:2|1=20,5=14"},
        // Qualified columns of two tables merge by timestamp.
        {"t.price + u.price", "$multitables:0|1=401.5,2=null,3=402"},
        {"t.size + size", "t:2|1=4,2=6,3=-8,4=10; $multitables:2|1=12,2=null,3=null,4=null,5=null"},
        // Three tables against two cannot pair.
        {"price + size", "0xc2000042"},
        {"IF price > 0 THEN size ELSE 0", "0xc2000042"},
        {"price", "t:0|1=400,2=401.25,3=399.5,4=null; u:0|1=1.5,3=2.5; v:0|9=9"},
        {"$table", "t:5|1=t,2=t,3=t,4=t; u:5|1=u,3=u,5=u; v:5|9=v"},
    };
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.text, columns), c.expected) << c.text;

    // Aggregates of an expression: one per table, or merged into one.
    EXPECT_EQ(evaluate("sum(price * 2)", columns), "t:0|null=2401.5; u:0|null=8; v:0|null=18");
    // The merged sum adds up the three sums above: 2401.5 + 8 + 18 = 2427.5.
    EXPECT_EQ(evaluate("sum(price * 2)", columns, true), "$multitables:0|null=2427.5");
    // With a single table involved there is nothing to merge, so the result keeps the name "t"
    // even though merging is on: 400 + 401.25 + 399.5 + 1 = 1201.75.
    EXPECT_EQ(evaluate("sum(t.price) + 1", columns, true), "t:0|null=1201.75");
}

// A select state with rows fetched from the cluster, as the statement hands
// them over: table "t" (recorded as "trades") with five described columns.
class fetched_state final : public expression_columns {
public:
    // Holds columns that were already computed, as opposed to the fetched rows in t. It starts
    // empty, so references are answered from the fetched blocks until a test adds a column here.
    table_value_columns computed;
    // The statement knows the table as "t", and fetched() matches on that name; "trades" is the
    // recorded name, which shows up in the values of $table.
    std::vector<table_identity> list{table_identity::of("t")};
    fetched_table t;
    statement_facts shape;
    std::optional<std::vector<zdr::timespec>> joined;
    std::optional<std::string> version;
    std::optional<std::string> status;
    // Two levels of absence: an empty optional means that no lookup was resolved beforehand, while
    // a default lookup_value means that it was resolved and had nothing for this table.
    std::optional<lookup_value> resolved;
    bool has_cluster = false;
    // Records the type that remote_lookup() was last asked for, with -1 for no call yet. It is
    // mutable because remote_lookup() is const.
    mutable int looked_up_as = -1;

    fetched_state()
    {
        // In each description the second field is the type and the third the id under which blocks
        // store the values: price has type 0 and its values sit in columns[1]. No block has values
        // for id 5, so sym reads as null on every row.
        t.name = "trades";
        t.columns = {{"name", 4, 4}, {"price", 0, 1}, {"qty", 2, 2}, {"sym", 5, 5}, {"when", 3, 3}};
        // Block 0 starts at 1,700,000,000,123 ms, rows 0 and 1.5 ms later;
        // block 1 starts 1.5 s before 1970 and has only prices.
        row_block first{1'700'000'000'123, {0, 1'500'000}, {}};
        first.columns[1] = std::vector<double>{1.5, 2.5};
        first.columns[2] = std::vector<std::int64_t>{7, 8};
        first.columns[3] = std::vector<zdr::timespec>{{10, 0}, {20, 0}};
        // The spans do not own their bytes; they point into string literals, which live as long as
        // the program. The empty span reads as null.
        first.columns[4] = std::vector<std::span<const std::uint8_t>>{bytes("ab"), bytes("")};
        // These indexes supply the last part of $rowid: block start 1700000000123 and index 7 give
        // "bkt.1700000000123.index.7".
        first.columns[row_index_column_id] = std::vector<std::int64_t>{7, 9};
        row_block second{-1500, {0}, {}};
        // The other described columns are absent from this block, so they read as null at its row
        // instead of losing the row: qty has three rows, the last one null.
        second.columns[1] = std::vector<double>{3.5};
        t.blocks = {first, second};
    }

    // Returns a view, so the text passed in has to outlive every block that holds the result.
    static std::span<const std::uint8_t> bytes(std::string_view text)
    {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }

    std::span<const table_identity> tables() const override { return list; }
    std::shared_ptr<timestamped_column> resolve(const table_identity& table, std::uint8_t kind,
                                                const identifier& reference) const override
    {
        return computed.resolve(table, kind, reference);
    }
    std::vector<zdr::timespec> computed_timestamps(const table_identity& table) const override
    {
        return computed.computed_timestamps(table);
    }
    // An unset joined list is passed on as nullopt, which differs from an empty list of times.
    std::optional<zdr::query::row_times> joined_timestamps() const override
    {
        if (!joined) return std::nullopt;
        zdr::query::row_times times;
        times.assign(joined->begin(), joined->end());
        return times;
    }
    // The pointer refers to the member t, so changes a test makes to its blocks are seen by the
    // next evaluation, and it is valid as long as this state exists.
    const fetched_table* fetched(const table_identity& table) const override
    {
        return table.name == "t" ? &t : nullptr;
    }
    statement_facts facts() const override { return shape; }
    std::optional<std::string> api_version() const override { return version; }
    std::optional<std::string> server_status() const override { return status; }
    std::optional<lookup_value> preresolved_lookup(const expression&, const table_identity&) const override
    {
        return resolved;
    }
    // Without a cluster the base class answers, which the lookup test sees as error 0xf3000011.
    // With one, the reply is a fixed one-row column whatever the key column holds, so its single
    // row at second 1 marks a result that came through here.
    std::shared_ptr<timestamped_column> remote_lookup(std::uint8_t type,
                                                      const std::shared_ptr<timestamped_column>& column) const override
    {
        if (!has_cluster) return expression_columns::remote_lookup(type, column);
        looked_up_as = type;
        return strings({{1, "found"}});
    }
};

TEST(ExecuteExpression, FetchedColumnsAndReservedColumns)
{
    fetched_state state;
    state.version = "1.2";
    state.status = R"({"engine_version":"3.14.1","engine_build_date":"2026-01-02","x":1})";
    // Row times (seconds shown): 1700000000.123, 1700000000.1245, -1.5 (-2 s + 0.5 s).
    const expression_case cases[] = {
        {"price", "t:0|1700000000=1.5,1700000000=2.5,-2=3.5"},
        {"qty + 1", "t:2|1700000000=8,1700000000=9,-2=null"},
        {"when", "t:3|1700000000=10,1700000000=20,-2=null"},
        {"name", "t:5|1700000000=ab,1700000000=null,-2=null"},
        {"sym", "t:5|1700000000=null,1700000000=null,-2=null"},
        {"$rowid", "t:5|1700000000=bkt.1700000000123.index.7,1700000000=bkt.1700000000123.index.9,-2=null"},
        {"$timestamp", "t:3|1700000000=1700000000,1700000000=1700000000,-2=-2"},
        {"$table", "t:5|1700000000=trades,1700000000=trades,-2=trades"},
        {"$api_version", "t:5|1700000000=1.2,1700000000=1.2,-2=1.2"},
        {"$server_version", "t:5|1700000000=3.14.1 2026-01-02,1700000000=3.14.1 2026-01-02,-2=3.14.1 2026-01-02"},
        {"t.missing", "t:-1|"},
        {"missing", "$none:-1|"},
    };
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.text, state), c.expected) << c.text;

    // The nanoseconds of the times stay within a second, before 1970 too.
    const auto times = execute_expression(expression(identifier("$timestamp")), state, false);
    // The access to columns[0] below needs a successful result, so the test stops here on failure.
    ASSERT_TRUE(times.has_value);
    // A reference into the column owned by times, which therefore has to stay alive through the
    // comparison.
    const auto& stamps = std::get<timestamp_values>(times.columns[0].column->values).timestamps;
    EXPECT_EQ(
        std::vector<zdr::timespec>(stamps.begin(), stamps.end()),
        (std::vector<zdr::timespec>{{1'700'000'000, 123'000'000}, {1'700'000'000, 124'500'000}, {-2, 500'000'000}}));

    // Without rows or a version: no column, so the fallback of a "$" name (text).
    fetched_state bare;
    // Removing the blocks leaves the table with no row times, so a "$" column has no rows to be
    // repeated on.
    bare.t.blocks.clear();
    EXPECT_EQ(evaluate("$api_version", bare), "$none:5|");
    EXPECT_EQ(evaluate("$server_version", bare), "$none:5|");
    bare.version = "1.2"; // a table without times: one row at 0 s
    EXPECT_EQ(evaluate("$api_version", bare), "t:5|0=1.2");

    // A status document that is not what nodes send fails the expression.
    for (const char* status :
         {"{", "[1]", R"({"engine_version":"3"})", R"({"engine_version":3,"engine_build_date":"d"})"}) {
        // In order: cut-off JSON, an array in place of an object, a missing build date, and a
        // version that is a number and not text.
        state.status = status;
        EXPECT_EQ(evaluate("$server_version", state), "0xe3000002") << status;
    }
}

TEST(ExecuteExpression, MalformedFetchedBlocksFailTheExpression)
{
    // Spoils the first block of a fresh state and evaluates two expressions on it, so that no case
    // sees the damage of another. The pair of results shows that a bad column fails the expression
    // that reads it and leaves the other one working.
    const auto fails = [](auto&& spoil) {
        fetched_state state;
        spoil(state.t.blocks[0]);
        return evaluate("price", state) + " " + evaluate("$rowid", state);
    };
    // Values of another kind than the described type, or not one per row.
    EXPECT_EQ(fails([](row_block& b) {
                  b.columns[1] = std::vector<std::int64_t>{1, 2};
              }),
              "0xa3000031 t:5|1700000000=bkt.1700000000123.index.7,1700000000=bkt.1700000000123.index.9,-2=null");
    // The block has two row offsets, so one price is too few; the kind of the values is right
    // here.
    EXPECT_EQ(fails([](row_block& b) { b.columns[1] = std::vector<double>{1.0}; }),
              "0xa3000031 t:5|1700000000=bkt.1700000000123.index.7,1700000000=bkt.1700000000123.index.9,-2=null");
    EXPECT_EQ(fails([](row_block& b) {
                  // The reverse of the cases above: the prices are intact and the row indexes have
                  // the wrong kind, so $rowid is the one to fail.
                  b.columns[row_index_column_id] = std::vector<double>{1.0, 2.0};
              }),
              "t:0|1700000000=1.5,1700000000=2.5,-2=3.5 0xa3000031");
}

TEST(ExecuteExpression, RowTimesOfFetchedBlocks)
{
    struct row {
        std::int64_t base_ms;
        std::int64_t offset_ns;
        zdr::timespec expected;
    };
    // Seconds are rounded down, which keeps the nanoseconds from 0 to 999,999,999 for times before
    // 1970 as well. For -1 ms and 999,999 ns the sum is -1 ns, written as -1 s + 999,999,999 ns.
    // Exactly -1000 ms borrows nothing and stays {-1, 0}.
    const row table[] = {
        {1'700'000'000'123, 0, {1'700'000'000, 123'000'000}},
        {1'700'000'000'123, 1'500'000, {1'700'000'000, 124'500'000}},
        {0, 999'999'999, {0, 999'999'999}},
        {-1500, 0, {-2, 500'000'000}},
        {-1, 999'999, {-1, 999'999'999}},
        {0, -1, {-1, 999'999'999}},
        {-1000, 0, {-1, 0}},
    };
    for (const row& r : table)
        EXPECT_EQ(row_block_time(r.base_ms, r.offset_ns), r.expected) << r.base_ms << " " << r.offset_ns;
}

TEST(ExecuteExpression, ReferencesFoundNowhereInGroupedStatements)
{
    fetched_state state;
    // Interval and range together decide the filled rows: steps of 10 from 0 that stay below 30
    // give 0, 10 and 20.
    state.shape.group_interval.exact = {10, 0};
    state.shape.ranges = {{{0, 0}, {30, 0}}};
    // Grouped by 10 s over [0, 30): one row per bucket where the client
    // merges the buckets (a join), else one row at the null timestamp.
    EXPECT_EQ(evaluate("missing", state), "$none:-1|null=null");
    state.shape.joins_tables = true;
    EXPECT_EQ(evaluate("missing", state), "$none:-1|0=null,10=null,20=null");
    EXPECT_EQ(evaluate("qty", state), "t:2|1700000000=7,1700000000=8,-2=null"); // found: no filling
    // "$" columns of a join read the first computed column's times.
    EXPECT_EQ(evaluate("$timestamp", state), "");
    // Before this, a join without recorded times gave a "$" column no entry at all, hence the
    // empty string above. With times set, both reserved columns get one row per time under
    // "$multitables".
    state.joined = std::vector<zdr::timespec>{{5, 0}, {6, 0}};
    EXPECT_EQ(evaluate("$timestamp", state), "$multitables:3|5=5,6=6");
    EXPECT_EQ(evaluate("$table", state), "$multitables:5|5=$multitables,6=$multitables");
    // No filling without explicit ranges, or with grouping columns.
    state.shape.ranges.clear();
    // The interval and the join flag are still set at this point, so the missing range alone
    // accounts for the absent rows.
    EXPECT_EQ(evaluate("missing", state), "$none:-1|");
}

TEST(ExecuteExpression, LookupsAndAggregationTimestamps)
{
    fetched_state state;
    const expression qty(identifier("qty"));
    // Executes trees built directly from nodes, without query text. The state is captured by
    // reference, so each call sees the settings made just before it.
    const auto run = [&](const expression& e) { return render(execute_expression(e, state, false)); };

    // Nothing resolved before and no cluster.
    EXPECT_EQ(run(expression(make_expression_lookup_node(qty, 255))), "0xf3000011");
    state.has_cluster = true;
    EXPECT_EQ(run(expression(make_expression_lookup_node(qty, 255))), "t:5|1=found");
    EXPECT_EQ(state.looked_up_as, 4); // no type given: string
    // A column found nowhere is an empty column, not a null one: it is looked up too.
    EXPECT_EQ(run(expression(make_expression_lookup_node(expression(identifier("missing")), 2))), "$none:5|1=found");
    EXPECT_EQ(state.looked_up_as, 2);
    // Resolved before: the resolved value, or the target type's null for a
    // table the lookup did not cover, on every row of the key (qty's three
    // rows), as a lookup read per row gives it.
    state.resolved = lookup_value{2, std::int64_t{42}};
    // The cluster is still available, yet the result is 42 and not "found": a value resolved
    // beforehand takes precedence over a remote lookup. The result has the type of the resolved
    // value, 2.
    EXPECT_EQ(run(expression(make_expression_lookup_node(qty, 255))), "t:2|1700000000=42,1700000000=42,-2=42");
    state.resolved = lookup_value{};
    EXPECT_EQ(run(expression(make_expression_lookup_node(qty, 3))), "t:3|1700000000=null,1700000000=null,-2=null");
    state.resolved = lookup_value{2, std::string("42")};
    // The value is a text tagged as type 2; it is refused, not converted to the number 42.
    EXPECT_EQ(run(expression(make_expression_lookup_node(qty, 255))), "0xb1000022");

    // agg_timestamp: per state, the time it recorded, at the bucket's time.
    auto firsts = column<double>(0, {{10, 1.0}, {20, 2.0}, {30, 3.0}});
    // Each state is stored at its bucket's time and carries a time of its own: bucket 10 holds a
    // point recorded at second 7.
    firsts->states.insert_multi({10, 0}, zdr::aggregation::make_partial<zdr::aggregation::alt::double_point>(
                                             zdr::aggregation::data_point<double>{{7, 0}, 1.0, 1}));
    // A count records no time, so this bucket yields null but still keeps its row.
    firsts->states.insert_multi({20, 0}, zdr::aggregation::make_partial<zdr::aggregation::alt::count>());
    firsts->states.insert_multi({30, 0}, zdr::aggregation::make_partial<zdr::aggregation::alt::int64_point>(
                                             zdr::aggregation::data_point<std::int64_t>{{25, 0}, 3, 1}));
    // The last argument is the kind the column is filed under; it has to equal the aggregation
    // type 0 of the node below for the lookup to find it.
    state.computed.add("t", "price", firsts, 0);
    const expression first_price(
        make_expression_aggregation_op_node(expression(identifier("price")), static_cast<zdr::aggregation_type>(0)));
    EXPECT_EQ(run(expression(make_expression_agg_timestamp_node(first_price))), "t:3|10=7,20=null,30=25");
    // Executed once more without rendering, because render() shows timestamps and values but not
    // the states attached to a column.
    const auto stamped = execute_expression(expression(make_expression_agg_timestamp_node(first_price)), state, false);
    ASSERT_TRUE(stamped.has_value);
    const auto& states = stamped.columns[0].column->states;
    ASSERT_EQ(states.size(), 3u);
    // The result carries states of its own: the bucket's time becomes the timestamp and the
    // recorded time the value. The count is 0 here although the source point had a count of 1.
    const auto& recorded = std::get<zdr::aggregation::alt::timestamp_point>(states.begin()->second.as_variant());
    EXPECT_EQ(recorded.timestamp, (zdr::timespec{10, 0}));
    EXPECT_EQ(recorded.value, (zdr::timespec{7, 0}));
    EXPECT_EQ(recorded.count, 0);
    // A column without states gives an empty column; a null column stays null.
    EXPECT_EQ(run(expression(make_expression_agg_timestamp_node(expression(identifier("qty"))))), "t:3|");
}

TEST(ExecuteExpression, SingleValueStates)
{
    const auto ints = zdr::aggregation::make_array_state_int64(-7);
    // std::get with another alternative throws, so the kind is asserted before the contents are
    // read; the checks below follow the same order.
    ASSERT_EQ(ints.index(), zdr::aggregation::alt::array_int64);
    EXPECT_EQ(std::vector<std::int64_t>(std::get<zdr::aggregation::alt::array_int64>(ints.as_variant()).values->begin(),
                                        std::get<zdr::aggregation::alt::array_int64>(ints.as_variant()).values->end()),
              std::vector<std::int64_t>{-7});
    const auto doubles = zdr::aggregation::make_array_state_double(2.5);
    ASSERT_EQ(doubles.index(), zdr::aggregation::alt::array_double);
    EXPECT_EQ(std::get<zdr::aggregation::alt::array_double>(doubles.as_variant()).values->size(), 1u);
    EXPECT_EQ(std::get<zdr::aggregation::alt::array_double>(doubles.as_variant()).values->front(), 2.5);

    const auto held = zdr::aggregation::make_qdigest_state_double(4.25);
    ASSERT_EQ(held.index(), zdr::aggregation::alt::qdigest_double);
    EXPECT_EQ(std::get<zdr::aggregation::alt::qdigest_double>(held.as_variant()).counter, 1u);
    // A null gives an empty digest, not a different kind of state: the alternative is unchanged
    // and the counter stays at 0, where 4.25 above counted as 1.
    const auto empty = zdr::aggregation::make_qdigest_state_double(nan);
    ASSERT_EQ(empty.index(), zdr::aggregation::alt::qdigest_double);
    EXPECT_EQ(std::get<zdr::aggregation::alt::qdigest_double>(empty.as_variant()).counter, 0u);
}

} // namespace

} // namespace test_execute_expression
