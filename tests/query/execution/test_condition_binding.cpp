// Binding a condition's columns to slots: which slot each reference takes,
// in which order, and whether a symbol column needs its strings. Expected
// bindings are written out by hand from the slot maps below.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/execution/condition_binding.hpp"
#include "zdr/query/expression/factories.hpp"

namespace condition_binding_test {

using namespace zdr::query;
using cond = conditional_expression;
// The caller's symbol-table records: here just their names.
using symbol_tables = std::unordered_map<std::string, std::string>;

cond column(const std::string& name) { return cond{identifier{name}}; }

// price (double, 1), s1 and s2 (symbols of "a", 2 and 3), s3 (symbol of
// "b", 4), max(price) (5).
column_slot_map slots()
{
    column_slot_map m;
    m[{aggregation_none, identifier{"price"}}] = {0, 1, std::nullopt};
    m[{aggregation_none, identifier{"s1"}}] = {5, 2, std::string{"a"}};
    m[{aggregation_none, identifier{"s2"}}] = {5, 3, std::string{"a"}};
    m[{aggregation_none, identifier{"s3"}}] = {5, 4, std::string{"b"}};
    m[{zdr::aggregation_type::max, identifier{"price"}}] = {0, 5, std::nullopt};
    return m;
}

const symbol_tables tables = {{"a", "table a"}, {"b", "table b"}};

// (index, strings needed) of each binding, in order.
std::vector<std::pair<std::int64_t, bool>> summary(const bound_condition<symbol_tables>& b)
{
    std::vector<std::pair<std::int64_t, bool>> out;
    for (const auto& binding : b.bindings) out.emplace_back(binding.index, binding.symbols != nullptr);
    return out;
}

TEST(ConditionBinding, SymbolColumnsNeedTheirStringsOnlyWhereCodesCannotCompare)
{
    using bindings = std::vector<std::pair<std::int64_t, bool>>;
    auto int_set = std::make_shared<ordered_set<std::int64_t>>();
    int_set->values.insert(1);
    auto text_set = std::make_shared<ordered_set<std::string>>();
    text_set->values.insert("x");
    struct binding_case {
        const char* what;
        cond condition;
        bindings expected;
    };
    const binding_case cases[] = {
        {"two symbol columns of one table",
         make_conditional_equal_node(column("s1"), column("s2")),
         {{2, false}, {3, false}}},
        {"symbol columns of two tables",
         make_conditional_not_equal_node(column("s1"), column("s3")),
         {{2, true}, {4, true}}},
        {"against an int64", make_conditional_equal_node(column("s1"), cond{std::int64_t{7}}), {{2, false}}},
        {"an int64 on the left", make_conditional_equal_node(cond{std::int64_t{7}}, column("s1")), {{2, false}}},
        {"against a string", make_conditional_equal_node(column("s1"), cond{std::string{"x"}}), {{2, true}}},
        {"IN a set of int64", make_conditional_in_node(column("s1"), cond{int_set}), {{2, false}}},
        {"IN a set of strings", make_conditional_in_node(column("s1"), cond{text_set}), {{2, true}}},
        {"a pattern", make_conditional_match_node(column("s1"), cond{std::string{"x"}}), {{2, true}}},
        {"under IS NULL inside an AND",
         make_conditional_and_node(make_conditional_is_null_node(column("s1")), column("s3")),
         {{2, false}, {4, true}}},
        {"NOT passes the need on",
         make_conditional_not_node(make_conditional_less_node(column("s1"), column("price"))),
         {{2, true}, {1, false}}},
        {"a bare root", column("s1"), {{2, false}}},
    };
    for (const binding_case& c : cases) {
        const auto bound = bind_condition_columns(c.condition, slots(), tables);
        EXPECT_EQ(bound.status, zdr_e_ok) << c.what;
        EXPECT_EQ(summary(bound), c.expected) << c.what;
    }
    // A symbol column that needs its strings points at its table's record.
    const auto bound =
        bind_condition_columns(make_conditional_equal_node(column("s3"), cond{std::string{"x"}}), slots(), tables);
    ASSERT_EQ(bound.bindings.size(), 1u);
    ASSERT_NE(bound.bindings[0].symbols, nullptr);
    EXPECT_EQ(*bound.bindings[0].symbols, "table b");
    EXPECT_EQ(bound.bindings[0].symbol_table, std::optional<std::string>{"b"});
}

TEST(ConditionBinding, ReferencesFallBackToTheBareColumnAndPointIntoTheCondition)
{
    // A bare root: no parent to point into.
    EXPECT_EQ(bind_condition_columns(column("price"), slots(), tables).bindings.at(0).sub_condition, nullptr);

    // Qualified and with a JSON path: the bare price slot.
    identifier qualified{"t", "price"};
    qualified.path = {std::string{"k"}};
    const auto fallback =
        bind_condition_columns(make_conditional_greater_node(cond{qualified}, cond{1.0}), slots(), tables);
    ASSERT_EQ(fallback.bindings.size(), 1u);
    EXPECT_EQ(fallback.bindings[0].index, 1);

    // max(price) binds whole to its own slot; min(price) has none and binds
    // the bare column inside it.
    const auto whole = bind_condition_columns(
        make_conditional_greater_node(make_conditional_aggregation_node(column("price"), zdr::aggregation_type::max),
                                      make_conditional_aggregation_node(column("price"), zdr::aggregation_type::min)),
        slots(), tables);
    ASSERT_EQ(whole.bindings.size(), 2u);
    EXPECT_EQ(whole.bindings[0].index, 5);
    EXPECT_EQ(whole.bindings[1].index, 1);
    const auto* greater = std::get_if<binary_node<cond, zdr::query::greater>>(&whole.condition.storage());
    ASSERT_TRUE(greater != nullptr && *greater);
    EXPECT_EQ(whole.bindings[0].sub_condition, &(*greater)->left);
    const auto* min_node = std::get_if<unary_node<cond, aggregation_op>>(&(*greater)->right.storage());
    ASSERT_TRUE(min_node != nullptr && *min_node);
    EXPECT_EQ(whole.bindings[1].sub_condition, &(*min_node)->operand);

    // A column that matches no slot stays unbound.
    EXPECT_TRUE(bind_condition_columns(column("nope"), slots(), tables).bindings.empty());
}

} // namespace condition_binding_test
