// Value expressions read from query text and evaluated over result columns
// built here. Expected values are worked out by hand from the fixture rows.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/query/grammar/expression/expression_runner.hpp"
#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query/expression/build/expression_from_ast.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/serialization/buffer_copy.hpp"

namespace test_execute_expression {

namespace {

using namespace zdr::query;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

template <typename V>
std::shared_ptr<timestamped_column> column(std::int32_t type, std::vector<std::pair<std::int64_t, V>> rows)
{
    auto c = make_timestamped_column(type);
    auto& store = std::get<timestamped_values<V>>(c->values);
    for (auto& [t, v] : rows) store.push_back(zdr::timespec{t, 0}, std::move(v));
    return c;
}

std::shared_ptr<timestamped_column> strings(std::vector<std::pair<std::int64_t, std::string>> rows)
{
    std::vector<std::pair<std::int64_t, buffer_handle>> handles;
    for (auto& [t, s] : rows) handles.emplace_back(t, zdr::make_shared_buffer_copy(s.data(), s.size()));
    return column<buffer_handle>(5, std::move(handles));
}

std::string text(const zdr::timespec& t) { return zdr::is_null(t) ? "null" : fmt::format("{}", t.tv_sec); }
std::string text(std::int64_t v) { return is_null_value(v) ? "null" : fmt::format("{}", v); }
std::string text(double v) { return is_null_value(v) ? "null" : fmt::format("{}", v); }
std::string text(const buffer_handle& v)
{
    return is_null_value(v) ? "null" : std::string(reinterpret_cast<const char*>(v->data()), v->size());
}
template <typename T>
std::string text(const column_array<T>& v)
{
    return is_null_value(v) ? "null" : fmt::format("[{}]", v->size());
}

// "table:type|time=value,...; ..." of every entry, or the error code.
std::string evaluate(const std::string& source, const expression_columns& columns, bool merge_tables = false)
{
    const zdr::test::expression_read read = zdr::test::read_expression(source);
    if (!read.matched || !read.rest.empty()) return "unparsed";
    const auto value = expression_from_ast(read.node);
    if (!value) return "unbuilt";
    const expression_result result = execute_expression(*value, columns, merge_tables);
    if (!result.has_value) return fmt::format("{:#x}", static_cast<std::uint32_t>(result.code));
    std::string s;
    for (const auto& e : result.columns) {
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

// One table "t", rows at 1..4 seconds.
table_columns trades()
{
    table_columns t;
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
    const table_columns columns = trades();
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
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.text, columns), c.expected) << c.text;
}

TEST(ExecuteExpression, IfThenElse)
{
    const table_columns columns = trades();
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
    const table_columns columns = trades();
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
    table_columns columns = trades();
    columns.add("u", "price", column<double>(0, {{1, 1.5}, {3, 2.5}}));
    columns.add("u", "size", column<std::int64_t>(2, {{1, 10}, {5, 7}}));
    columns.add("v", "price", column<double>(0, {{9, 9.0}}));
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
    EXPECT_EQ(evaluate("sum(price * 2)", columns, true), "$multitables:0|null=2427.5");
    EXPECT_EQ(evaluate("sum(t.price) + 1", columns, true), "t:0|null=1201.75");
}

} // namespace

} // namespace test_execute_expression
