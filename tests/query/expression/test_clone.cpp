// Deep copies share no node with their source; plain copies share every one.
#include <gtest/gtest.h>

#include <set>

#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/expression/print.hpp"

namespace test_clone {

namespace {

using namespace zdr::query;

// Addresses of every node, set and sub-select reachable from a value.
template <class E>
void collect(const E& value, std::multiset<const void*>& out);

// More specialised than the catch-all below, so overload resolution prefers it for nodes with one
// operand; the binary and ternary overloads work the same way.
template <class E, class Op>
void collect_node(const unary_operation<E, Op>& n, std::multiset<const void*>& out)
{
    collect(n.operand, out);
}
template <class E, class Op>
void collect_node(const binary_operation<E, Op>& n, std::multiset<const void*>& out)
{
    collect(n.left, out);
    collect(n.right, out);
}
template <class E, class Op>
void collect_node(const ternary_operation<E, Op>& n, std::multiset<const void*>& out)
{
    collect(n.first, out);
    collect(n.second, out);
    collect(n.third, out);
}
// Ends the walk at sets and sub-selects: their own address is already recorded by `collect`, and
// what they contain is not visited.
template <class T>
void collect_node(const T&, std::multiset<const void*>&)
{}

template <class E>
void collect(const E& value, std::multiset<const void*>& out)
{
    std::visit(
        [&out](const auto& held) {
            // Only alternatives held through a smart pointer have `get()`. Literals and columns
            // are stored in place and record nothing, and neither does the compiled pattern inside
            // a regex literal.
            if constexpr (requires { held.get(); }) {
                // Recorded once per path that reaches it, so a node used in three places appears
                // three times.
                out.insert(held.get());
                collect_node(*held, out);
            }
        },
        value.storage());
}

template <class E>
std::multiset<const void*> nodes_of(const E& value)
{
    std::multiset<const void*> out;
    collect(value, out);
    return out;
}

template <class E>
bool shares_a_node(const E& x, const E& y)
{
    const auto a = nodes_of(x);
    for (const void* p : nodes_of(y))
        if (a.count(p) != 0) return true;
    return false;
}

TEST(DeepCopy, ValueTreeSharesNothingAndEqualsItsSource)
{
    over_clause over;
    over.name = "w";
    over.partition_by = {"p"};
    transformation_op moving{transformation_kind::moving_sum, {}};
    moving.arguments.push_back(std::uint64_t{5});
    sub_select from;
    from.table = "t";
    from.range_begin = zdr::timespec{1, 2};
    from.range_end = identifier("e");

    const expression x{identifier("t", "x")};
    // One node used in three places: on both sides of the less and under the transformation.
    const expression sum = make_expression_plus_node(x, expression(std::int64_t{1}));
    // `sum` appears twice: the copy gets two distinct nodes for it.
    expression source = make_expression_conditional_node(
        make_expression_less_node(sum, sum),
        make_expression_window_op_node(make_expression_transformation_op_node(sum, moving), zdr::aggregation_type::sum,
                                       over),
        make_expression_lead_op_node(expression(std::make_shared<sub_select>(from)), expression(), 4, over));

    const expression plain = source;
    // Compares addresses along with how often each occurs, so the plain copy must point to the
    // very same nodes.
    EXPECT_EQ(nodes_of(plain), nodes_of(source));

    const expression deep = clone_expression(source);
    EXPECT_EQ(deep, source);
    EXPECT_FALSE(shares_a_node(deep, source));
    const auto deep_nodes = nodes_of(deep);
    // The sizes match only if no address repeats. The source has 9 entries for 7 distinct nodes,
    // because the sum is reached three times; the deep copy must have 9 distinct ones.
    EXPECT_EQ(std::set<const void*>(deep_nodes.begin(), deep_nodes.end()).size(), deep_nodes.size())
        << "a node shared inside the source is copied once per place";

    // `plain` still holds the original nodes, so the deep copy can be compared with them after
    // `source` lets go.
    source = expression();
    EXPECT_EQ(expression_to_string(deep), expression_to_string(plain));
}

TEST(DeepCopy, LiteralsAndColumnsAreCopied)
{
    for (const expression& v :
         {expression(), expression(std::int64_t{3}), expression(2.5), expression(zdr::timespec{4, 5}),
          expression(std::string("s")), expression(identifier("t", "c"))}) {
        EXPECT_EQ(clone_expression(v), v);
        EXPECT_TRUE(nodes_of(clone_expression(v)).empty());
    }
}

TEST(DeepCopy, ConditionTreeGetsNewSetsEmptyColumnListsAndSharedPatterns)
{
    const conditional_expression a{identifier("a")};
    auto in = make_conditional_in_node(a, make_ordered_set<std::int64_t>({2, 1}));
    // The copy is expected to drop this entry and still equal the source, so equality does not
    // take `columns` into account.
    in->columns.push_back(identifier("a"));
    const conditional_expression pattern(make_regex_literal(0, "ab+"));
    const conditional_expression source = make_conditional_and_node(
        conditional_expression(in), make_conditional_not_node(make_conditional_match_node(a, pattern)));

    const conditional_expression deep = clone_conditional_expression(source);
    EXPECT_EQ(deep, source);
    EXPECT_FALSE(shares_a_node(deep, source));

    const auto& top = std::get<conditional_alternative<condition_tag::and_>>(deep);
    const auto& copied_in = std::get<conditional_alternative<condition_tag::in_>>(top->left);
    EXPECT_TRUE(copied_in->columns.empty());
    EXPECT_EQ(std::get<conditional_alternative<condition_tag::integer_set>>(copied_in->right)->values.size(), 2u);

    const auto& copied_match = std::get<conditional_alternative<condition_tag::match>>(
        std::get<conditional_alternative<condition_tag::not_>>(top->right)->operand);
    EXPECT_EQ(std::get<regex_literal>(copied_match->right).compiled, std::get<regex_literal>(pattern).compiled);
    // Without this check two null pointers would also pass the comparison above.
    EXPECT_NE(std::get<regex_literal>(pattern).compiled, nullptr);
}

} // namespace

namespace {

using namespace zdr::query;

// Freeing a long chain must not need stack in proportion to its length.
TEST(NodeRelease, LongChainsAreFreedWithoutDeepRecursion)
{
    // There is no assertion for the chains themselves: a release that recursed once per node could
    // exhaust the stack at this length and crash the test.
    constexpr int length = 200'000;
    const expression x{identifier("x")};
    expression chain = x;
    // Each sum becomes the left operand of the next, giving a tree 200,000 levels deep on its left
    // side.
    for (int i = 0; i < length; ++i) chain = make_expression_plus_node(std::move(chain), x);
    expression kept = make_expression_minus_node(x, x);
    expression if_chain = kept;
    // Here the chain runs through the middle operand, with `kept` at the bottom, so the release
    // has to reach a node that has another owner.
    for (int i = 0; i < 1000; ++i) if_chain = make_expression_conditional_node(x, std::move(if_chain), x);
    chain = expression();
    if_chain = expression();
    // A node still referenced elsewhere survives the release of a tree holding it.
    EXPECT_EQ(std::get<expression_alternative<value_tag::minus>>(kept).use_count(), 1);
    EXPECT_EQ(std::get<expression_alternative<value_tag::minus>>(kept)->left, x);

    const conditional_expression a{identifier("a")};
    conditional_expression condition = a;
    // The conditions grow on the right instead, and each level also carries a small `not_` node on
    // the left to free.
    for (int i = 0; i < length; ++i)
        condition = make_conditional_or_node(make_conditional_not_node(a), std::move(condition));
    condition = conditional_expression();
}

} // namespace

} // namespace test_clone
