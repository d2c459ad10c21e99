// Output column types of a SELECT inferred from its select list and the
// types of its tables' columns; expected types written out by hand.
#include <list>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/analysis/output_column_types.hpp"
#include "zdr/query/analysis/select_output_description.hpp"
#include "zdr/query/expression/client_function.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query/expression/factories.hpp"

namespace {

using namespace zdr::query;
using zdr::aggregation_type;

expression col(const char* name) { return identifier{name}; }

// One column for each type code 0 to 5, so the code inferred for a bare column tells which column
// was looked up: sym can only give 5. No column is called "missing", which the unknown rows rely
// on.
inference_table table_t()
{
    inference_table t;
    t.name = "t";
    t.columns = {{"d", 0}, {"b", 1}, {"i", 2}, {"ts", 3}, {"s", 4}, {"sym", 5}};
    return t;
}

TEST(OutputColumnTypes, ExpressionTypes)
{
    const inference_table t = table_t();
    // An empty optional means that no type can be inferred. It differs from 6, which NULL gets,
    // and from 255, which array_accum gets: those are codes.
    constexpr std::optional<std::uint8_t> unknown;
    struct row {
        const char* what;
        expression e;
        std::optional<std::uint8_t> expected;
    };
    // Operand types do not simply carry over: i + 1 stays 2 and d + 1 is 0, but ts + 1 gives 2,
    // not 3. count gives 2 over a double column, yet nothing over a missing one, and power has no
    // inferred type even with two int64 operands. Conditional branches of 2 and 0 give 0, of 2 and
    // 3 give 2. The aggregations written as casts are picked by number, so renumbering
    // aggregation_type would change what those rows test.
    const row rows[] = {
        {"NULL", expression{}, 6},
        {"1", std::int64_t{1}, 2},
        {"1.5", 1.5, 0},
        {"'x'", std::string{"x"}, 4},
        {"$timestamp", col("$timestamp"), 3},
        {"$table", col("$table"), 4},
        {"sym", col("sym"), 5},
        {"missing", col("missing"), unknown},
        {"count(d)", make_expression_aggregation_op_node(col("d"), aggregation_type::count), 2},
        {"min(ts)", make_expression_aggregation_op_node(col("ts"), aggregation_type::min), 3},
        {"median(i)", make_expression_aggregation_op_node(col("i"), aggregation_type::median), 0},
        {"first.$timestamp(d)", make_expression_aggregation_op_node(col("d"), static_cast<aggregation_type>(46)), 3},
        {"array_accum(d)", make_expression_aggregation_op_node(col("d"), static_cast<aggregation_type>(38)), 255},
        {"count(missing)", make_expression_aggregation_op_node(col("missing"), aggregation_type::count), unknown},
        {"i + 1", make_expression_plus_node(col("i"), std::int64_t{1}), 2},
        {"d + 1", make_expression_plus_node(col("d"), std::int64_t{1}), 0},
        {"ts + 1", make_expression_plus_node(col("ts"), std::int64_t{1}), 2},
        {"missing + 1", make_expression_plus_node(col("missing"), std::int64_t{1}), unknown},
        {"power(i, 2)", make_expression_power_node(col("i"), std::int64_t{2}), unknown},
        {"d = 1", make_expression_equal_node(col("d"), std::int64_t{1}), 2},
        {"s || 'a'", make_expression_concat_node(col("s"), std::string{"a"}), 4},
        {"-d", make_expression_negation_node(col("d")), 0},
        {"IF i THEN s ELSE s", make_expression_conditional_node(col("i"), col("s"), col("s")), 4},
        {"IF i THEN i ELSE d", make_expression_conditional_node(col("i"), col("i"), col("d")), 0},
        {"IF i THEN i ELSE ts", make_expression_conditional_node(col("i"), col("i"), col("ts")), 2},
        {"correlation(d, i)", make_expression_correlation_node(col("d"), col("i")), 0},
    };
    for (const row& r : rows) EXPECT_EQ(infer_expression_type(r.e, t), r.expected) << r.what;
}

// Positions are passed in, not counted, and must differ among a list's shown items because the
// result map is keyed by them.
client_function item(expression e, std::uint64_t position, bool hidden = false)
{
    client_function f;
    f.expression = std::move(e);
    f.output_position = position;
    f.hidden = hidden;
    return f;
}

TEST(OutputColumnTypes, AmbiguousUnqualifiedColumns)
{
    inference_table a;
    a.name = "a";
    a.columns = {{"price", 0}, {"qty", 2}};
    inference_table b;
    b.name = "b";
    b.columns = {{"price", 2}};
    // The order matters twice: the message lists the tables as [a, b], and b coming last makes
    // price come out as 2 instead of a's 0.
    const std::vector<inference_table> tables = {a, b};

    // Shared by the three calls below. The last one expects a single entry although the second
    // left four, so the function has to drop old entries itself.
    std::map<std::uint64_t, std::uint8_t> types;
    std::vector<std::string> messages;
    std::list<client_function> ambiguous = {item(col("price"), 0)};
    EXPECT_EQ(infer_output_column_types(ambiguous, tables, types, messages), zdr_e_invalid_argument);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Column 'price' is ambiguous: exists in tables [a, b]. Please qualify the column."}));

    // Qualified, special and one-table columns pass; the last table that
    // knows a type wins; hidden items and unknown types get no entry.
    messages.clear();
    // Positions 4 and 5 are absent from the expected map for different reasons: nowhere has no
    // known type, which is not an error, while the second qty is hidden although its type is
    // known.
    std::list<client_function> fine = {item(expression{identifier{"a", "price"}}, 0),
                                       item(col("$timestamp"), 1),
                                       item(col("qty"), 2),
                                       item(col("$table"), 3),
                                       item(col("nowhere"), 4),
                                       item(col("qty"), 5, true)};
    ASSERT_EQ(infer_output_column_types(fine, tables, types, messages), zdr_e_ok);
    EXPECT_TRUE(messages.empty());
    // a.price: both tables are asked for "price" by name (the qualifier is
    // not looked at), b's int64 comes last.
    EXPECT_EQ(types, (std::map<std::uint64_t, std::uint8_t>{{0, 2}, {1, 3}, {2, 2}, {3, 4}}));

    // Without tables: literals only.
    std::list<client_function> constants = {item(std::int64_t{1}, 0), item(col("x"), 1)};
    ASSERT_EQ(infer_output_column_types(constants, {}, types, messages), zdr_e_ok);
    EXPECT_EQ(types, (std::map<std::uint64_t, std::uint8_t>{{0, 2}}));
}

// The schema row: cell i is column i's, a typed null where the type is
// known (words by hand: NaN 0x7ff8000000000000, the int64 and time null
// 0x8000000000000000), a none cell elsewhere (an unknown type, NULL's 6,
// an unfixed 255, a position without a type).
TEST(OutputColumnTypes, SchemaRowHasOneCellPerColumn)
{
    // Cells are compared as raw words because a NaN does not equal itself as a double.
    constexpr std::uint64_t nan_bits = 0x7ff8000000000000ull;
    constexpr std::uint64_t null_bits = 0x8000000000000000ull;
    // Position 4 is a gap and 9 lies past the last key, so the cell count has to come from the
    // argument, not from the map.
    const std::map<std::uint64_t, std::uint8_t> types{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 255}};
    struct cell {
        int type;
        std::uint64_t word0;
        std::uint64_t word1;
    };
    // A cell's type is not always its column's code: codes 4 and 5 both give cell type 5, and -1
    // marks a none cell. Only the time null fills both words.
    const cell expected[] = {{0, nan_bits, 0}, {1, 0, 0}, {2, null_bits, 0}, {3, null_bits, null_bits},
                             {-1, 0, 0},       {5, 0, 0}, {5, 0, 0},         {-1, 0, 0},
                             {-1, 0, 0},       {-1, 0, 0}};
    query_result result;
    append_schema_row(types, std::size(expected), result);
    // A wrong count ends the test here, since the loop indexes rows[0].
    ASSERT_EQ(result.row_count(), 1u);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const zdr_query_cell_t& c = result.rows[0][i];
        EXPECT_EQ(static_cast<int>(c.type), expected[i].type) << i;
        EXPECT_EQ(c.payload.words[0], expected[i].word0) << i;
        EXPECT_EQ(c.payload.words[1], expected[i].word1) << i;
    }
}

} // namespace
