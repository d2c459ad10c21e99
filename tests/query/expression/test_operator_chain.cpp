/*
 * Checks how flat runs of operands and operators become condition trees, and which runs are
 * refused. Expected trees are compared as text: operand() turns short strings into expressions,
 * the library reduces the chain, and shape() prints the result in functional form. Later tests
 * start from nested parse trees of fake_node, where split() opens a binary node for flattening and
 * build() makes the condition of one operand, calling back into the chain builder for nested runs.
 * An empty optional means that no condition was made, so results are read only after that is ruled
 * out.
 */
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/operator_chain.hpp"

namespace test_operator_chain {

namespace {

using zdr::query::conditional_expression;
using zdr::query::identifier;

// Functional form of a condition: plus(a,times(b,1)), r'a.*'<ci>, {1,2}.
std::string shape(const conditional_expression& value)
{
    // Indexed by value.tag(), so positions matter: and_ sits at 14, or_ at 15 and at_time_zone at
    // 40. The first 14 entries are blank because names are looked up only for operator nodes;
    // numbers, texts and sets are printed by other branches. A tag inserted in the middle shifts
    // the names after it.
    static constexpr std::array<const char*, 41> names{
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "and_",
        "or_",
        "equal",
        "not_equal",
        "less",
        "less_equal",
        "greater",
        "greater_equal",
        "not_",
        "cast",
        "aggregation_op",
        "agg_timestamp",
        "negation",
        "plus",
        "minus",
        "times",
        "divide",
        "modulus",
        "bitwise_and",
        "match",
        "no_match",
        "insensitive_match",
        "no_insensitive_match",
        "in_",
        "concat",
        "is_null",
        "at_time_zone",
    };
    return std::visit(
        [&](const auto& held) -> std::string {
            using T = std::decay_t<decltype(held)>;
            // The branches are chosen at compile time from top to bottom: exact value types first,
            // then nodes by the members they have. The zone branch must precede the plain operand
            // branch, since an at time zone node has both members and would otherwise lose its
            // zone. A form that fits no branch prints as "?".
            if constexpr (std::is_same_v<T, zdr::query::null_value>)
                return "null";
            else if constexpr (std::is_same_v<T, bool>)
                return held ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>)
                return fmt::format("{}", held);
            else if constexpr (std::is_same_v<T, std::string>)
                return "'" + held + "'";
            else if constexpr (std::is_same_v<T, zdr::query::regex_literal>)
                return "r'" + held.pattern + "'" + (held.case_sensitive ? "" : "<ci>");
            else if constexpr (std::is_same_v<T, identifier>)
                return zdr::query::to_text(held);
            else if constexpr (requires { held->values; }) {
                // Doubled braces are literal ones in fmt, so the values 1 and 2 print as {1,2},
                // while a set of two timestamps shows only its size, {2 timestamps}.
                if constexpr (std::is_same_v<typename T::element_type::value_type, zdr::timespec>)
                    return fmt::format("{{{} timestamps}}", held->values.size());
                else
                    return fmt::format("{{{}}}", fmt::join(held->values, ","));
            } else if constexpr (requires { held->left; })
                return fmt::format("{}({},{})", names[value.tag()], shape(held->left), shape(held->right));
            else if constexpr (requires { held->op.zone; })
                return fmt::format("{}({},'{}')", names[value.tag()], shape(held->operand), held->op.zone);
            else if constexpr (requires { held->operand; })
                return fmt::format("{}({})", names[value.tag()], shape(held->operand));
            else
                return "?";
        },
        value.storage());
}

// Operands of the chain table: a column, a number, 'text', (1,2) for an int64
// set, !x for NOT x, null.
conditional_expression operand(const std::string& text)
{
    // The text must not be empty, because front() is read next. Whatever matches none of the tests
    // becomes a column name, so "-1" would give an identifier and not a number.
    if (text == "null") return {};
    // Strips one mark and recurses, so "!a" gives not_(a) and "!!a" would give two nested NOT
    // nodes.
    if (text.front() == '!')
        return conditional_expression(zdr::query::make_conditional_not_node(operand(text.substr(1))));
    // Cuts the first and last character: 'UTC' with its quotes has 5, so substr(1, 3) leaves UTC.
    if (text.front() == '\'') return std::string(text.substr(1, text.size() - 2));
    if (text.front() == '(') {
        std::vector<std::int64_t> values;
        // stoll stops at the first character that is no digit, then the search jumps past the next
        // comma or parenthesis. For "(1,2)" at goes 1, 3, 5: it reads 1, reads 2, and ends because
        // 5 is the size. The list needs at least one number, since "()" would make stoll throw.
        for (std::size_t at = 1; at < text.size(); at = text.find_first_of(",)", at) + 1)
            values.push_back(std::stoll(text.substr(at)));
        // The set sorts its values and drops repeats, which is why the operand (2,1,2) shows up as
        // {1,2} in the expected trees.
        return zdr::query::make_ordered_set(std::move(values));
    }
    // isdigit is undefined for negative char values, hence the cast. A dot selects double, so
    // "1.5" is a floating value and "4" an int64.
    if (std::isdigit(static_cast<unsigned char>(text.front())))
        return text.find('.') == std::string::npos ? conditional_expression(std::int64_t{std::stoll(text)})
                                                   : conditional_expression(std::stod(text));
    return identifier(text);
}

// The flat chain "a + b * c" as operand, operator, operand, ...
std::optional<conditional_expression> reduce(const std::vector<std::string>& chain)
{
    std::vector<conditional_expression> operands;
    std::vector<std::string> operators;
    // Even positions are operands and odd ones operators: "a + b * c" splits into a, b, c and +,
    // *. A well-formed chain therefore has an odd number of entries.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (i % 2 == 0)
            operands.push_back(operand(chain[i]));
        else
            operators.push_back(chain[i]);
    }
    return zdr::query::reduce_condition_chain(std::move(operands), std::move(operators));
}

// Covers grouping by precedence, left grouping among equals, and refusal. The levels can differ
// from other languages: = binds tighter than &, so x & 4 = 4 compares 4 with 4 first.
TEST(OperatorChain, PrecedenceGroupingAndNodes)
{
    // Comparisons may not be chained, and & does not start afresh: a = b & c = d is refused,
    // although and/or between two comparisons is accepted. The in operator does not count as a
    // comparison here, so x in (1,2) = y is a condition.
    const struct {
        std::vector<std::string> chain;
        std::string tree; // empty: not a condition
    } cases[] = {
        {{"a"}, "a"},
        {{"a", "+", "b", "*", "c"}, "plus(a,times(b,c))"},
        {{"a", "-", "b", "-", "c"}, "minus(minus(a,b),c)"},
        {{"a", "*", "b", "/", "c"}, "divide(times(a,b),c)"},
        {{"a", "%", "b", "*", "c"}, "times(modulus(a,b),c)"},
        {{"a", "=", "1", "or", "b", "=", "2", "and", "c", "=", "3"}, "or_(equal(a,1),and_(equal(b,2),equal(c,3)))"},
        {{"a", "or", "b", "and", "c", "or", "d"}, "or_(or_(a,and_(b,c)),d)"},
        {{"x", "&", "4", "=", "4"}, "bitwise_and(x,equal(4,4))"},
        {{"a", "=", "b", "&", "c", "and", "d"}, "and_(bitwise_and(equal(a,b),c),d)"},
        {{"a", "==", "b"}, "equal(a,b)"},
        {{"a", "!=", "b", "or", "a", "<=", "b", "or", "a", ">=", "1.5"},
         "or_(or_(not_equal(a,b),less_equal(a,b)),greater_equal(a,1.5))"},
        {{"a", "<", "b", "and", "b", ">", "c"}, "and_(less(a,b),greater(b,c))"},
        {{"x", "in", "(1,2)", "=", "y"}, "equal(in_(x,{1,2}),y)"},
        {{"x", "not in", "(2,1,2)"}, "not_(in_(x,{1,2}))"},
        {{"a", "||", "b", "=", "'xy'"}, "equal(concat(a,b),'xy')"},
        {{"ts", "at time zone", "'UTC'", "=", "x"}, "equal(at_time_zone(ts,'UTC'),x)"},
        {{"a", "+", "b", "at time zone", "'UTC'"}, "at_time_zone(plus(a,b),'UTC')"},
        {{"x", "like", "'a%'", "and", "y", "not ilike", "'b_'"},
         "and_(match(x,r'a.*'),no_insensitive_match(y,r'b.'<ci>))"},
        {{"x", "~*", "'^a+'"}, "insensitive_match(x,r'^a+'<ci>)"},
        // Pattern operators are not comparisons, and group from the left
        // with them.
        {{"a", "<", "b", "~", "'x'"}, "match(less(a,b),r'x')"},
        // NOT moves outside a comparison, only at that level and only when
        // it is on the left.
        {{"!a", "=", "1"}, "not_(equal(a,1))"},
        {{"!a", "in", "(1)"}, "not_(in_(a,{1}))"},
        {{"!a", "+", "1", "=", "2"}, "equal(plus(not_(a),1),2)"},
        {{"a", "=", "!b"}, "equal(a,not_(b))"},
        {{"!a", "and", "b"}, "and_(not_(a),b)"},
        {{"null", "=", "null"}, "equal(null,null)"},
        // Chained comparisons.
        {{"a", "<", "b", "<", "c"}, ""},
        {{"a", "=", "b", "=", "c"}, ""},
        {{"a", "=", "b", "+", "1", "=", "c"}, ""},
        {{"a", "=", "b", "&", "c", "=", "d"}, ""},
        // Operands that must be string literals.
        {{"ts", "at time zone", "zone"}, ""},
        {{"x", "like", "other"}, ""},
        {{"x", "~", "1"}, ""},
        // Not operators of conditions, or not in the case the grammar writes.
        {{"a", "as", "b"}, ""},
        {{"a", ".", "b"}, ""},
        {{"a", "AND", "b"}, ""},
    };
    for (const auto& c : cases) {
        const std::string text = fmt::format("{}", fmt::join(c.chain, " "));
        const std::optional<conditional_expression> built = reduce(c.chain);
        // The streamed message is evaluated only when the expectation fails, which is when built
        // holds a value, so *built is not read from an empty optional.
        if (c.tree.empty())
            EXPECT_FALSE(built.has_value()) << text << " gave " << shape(*built);
        else if (!built)
            ADD_FAILURE() << text << " gave no condition";
        else
            EXPECT_EQ(shape(*built), c.tree) << text;
    }
}

TEST(OperatorChain, OperandsAndOperatorsMustAlternate)
{
    // Passed below without std::move, so the later call still sees both operands.
    std::vector<conditional_expression> two{identifier("a"), identifier("b")};
    // Two operands need exactly one operator: none is too few here, and two are too many in the
    // last check. An empty chain is refused as well, while a lone operand, as in the {"a"} row
    // above, is a condition.
    EXPECT_FALSE(zdr::query::reduce_condition_chain(two, {}).has_value());
    EXPECT_FALSE(zdr::query::reduce_condition_chain({}, {}).has_value());
    EXPECT_FALSE(zdr::query::reduce_condition_chain(two, {"+", "+"}).has_value());
}

TEST(OperatorChain, OperatorTable)
{
    // The size is written out. Were it larger than the list, the remaining strings would be empty,
    // and the loop would fail because "" is not an operator.
    const std::array<std::string, 27> chain_operators{
        "*", "/",  "%",  "+",   "-",    "||",       "at time zone", "=",         "==", "!=",     "<", "<=",  ">", ">=",
        "~", "!~", "~*", "!~*", "like", "not like", "ilike",        "not ilike", "in", "not in", "&", "and", "or"};
    for (const std::string& op : chain_operators) EXPECT_TRUE(zdr::query::is_condition_chain_operator(op)) << op;
    // Words must match exactly: upper case AND is refused, and so are not and is null, which are
    // not binary operators.
    for (const char* op : {"as", ".", "", "AND", "not", "is null", "between", "=<"})
        EXPECT_FALSE(zdr::query::is_condition_chain_operator(op)) << op;
    // A higher number binds tighter, so a = b & c and d puts the & node under the and node (20
    // against 15). Zero is the answer for a word that is no chain operator.
    EXPECT_EQ(zdr::query::condition_operator_precedence("&"), 20);
    EXPECT_EQ(zdr::query::condition_operator_precedence("and"), 15);
    EXPECT_EQ(zdr::query::condition_operator_precedence("at time zone"), 40);
    EXPECT_EQ(zdr::query::condition_operator_precedence("not in"), 30);
    EXPECT_EQ(zdr::query::condition_operator_precedence("as"), 0);
}

// A stand-in parse tree: a leaf column, a binary node, or parentheses.
struct fake_node {
    std::string text; // column name, operator, or "()" for parentheses
    // Null in a leaf. Parentheses keep their inner tree here.
    std::shared_ptr<const fake_node> left;
    // Set only in binary nodes; split() and build() use it to tell them from leaves and
    // parentheses.
    std::shared_ptr<const fake_node> right;
};
using node_ptr = std::shared_ptr<const fake_node>;

node_ptr leaf(std::string name)
{
    return std::make_shared<const fake_node>(fake_node{std::move(name), nullptr, nullptr});
}
node_ptr binary(node_ptr left, std::string op, node_ptr right)
{
    return std::make_shared<const fake_node>(fake_node{std::move(op), std::move(left), std::move(right)});
}
node_ptr parenthesized(node_ptr inner)
{
    return std::make_shared<const fake_node>(fake_node{"()", std::move(inner), nullptr});
}

std::optional<zdr::query::chain_link<node_ptr>> split(const node_ptr& node)
{
    // Parentheses have no right side, so flattening stops at them just as it does at a leaf.
    if (!node->right) return std::nullopt;
    // The operator is passed on unchecked: a node for "as" is split too, and leaving it out of a
    // chain is up to the caller.
    return zdr::query::chain_link<node_ptr>{node->left, node->text, node->right};
}

std::optional<conditional_expression> build(const node_ptr& node)
{
    // Must come before the leaf case: "()" has no right side and would reach operand(), whose
    // number parsing throws on it. The inner tree starts a new chain.
    if (node->text == "()") return build(node->left);
    if (node->right) {
        // As the condition builder does: only chain operators make conditions.
        if (!zdr::query::is_condition_chain_operator(node->text)) return std::nullopt;
        // Mutual recursion: the chain builder calls build() on the operands it has flattened, and
        // an operand that is itself a binary node comes back here.
        return zdr::query::build_condition_chain(node, split, build);
    }
    // A leaf that cannot be built, to show that one failing operand leaves the whole chain without
    // a condition.
    if (node->text == "bad") return std::nullopt;
    return operand(node->text);
}

TEST(OperatorChain, FlattensLeftNestedParseTrees)
{
    // The grammar nests every run to the left: a + b * c arrives as
    // ((a + b) * c) and is regrouped by precedence.
    const auto a = leaf("a"), b = leaf("b"), c = leaf("c");
    const struct {
        node_ptr tree;
        std::string condition;
    } cases[] = {
        {binary(binary(a, "+", b), "*", c), "plus(a,times(b,c))"},
        // A right side is one operand, built on its own.
        {binary(a, "*", binary(b, "+", c)), "times(a,plus(b,c))"},
        // Parentheses end a chain: (a < b) = c is one comparison of two.
        {binary(parenthesized(binary(a, "<", b)), "=", c), "equal(less(a,b),c)"},
        {binary(binary(a, "<", b), "=", c), ""},
        // A binary node of another operator is an operand as a whole.
        {binary(binary(a, "as", b), "=", c), ""},
        {binary(binary(a, "+", leaf("bad")), "=", c), ""},
        {a, "a"},
    };
    // Within this loop c is the table row and hides the leaf c declared above.
    for (const auto& c : cases) {
        const auto built = zdr::query::build_condition_chain(c.tree, split, build);
        // A missing condition is mapped to an empty string, matching the empty text in the refused
        // rows.
        EXPECT_EQ(built ? shape(*built) : std::string(), c.condition);
    }

    std::vector<node_ptr> operands;
    std::vector<std::string> operators;
    // Only left sides are opened. The operators come out in reading order, whatever their
    // precedence, and the right side a - b stays whole, giving four operands for three operators.
    zdr::query::flatten_condition_chain(binary(binary(binary(a, "or", b), "=", c), "+", binary(a, "-", b)), split,
                                        operands, operators);
    EXPECT_EQ(operators, (std::vector<std::string>{"or", "=", "+"}));
    ASSERT_EQ(operands.size(), 4u);
    // Compares pointers, so the operand has to be the very node from the tree.
    EXPECT_EQ(operands[0], a);
    EXPECT_EQ(operands[3]->text, "-");
}

TEST(OperatorChain, BuildsNoOperandOfARefusedChain)
{
    int built = 0;
    // Counts only the calls made by the chain builder; recursion inside build() goes to build()
    // itself and is not counted.
    const auto counting = [&built](const node_ptr& node) {
        ++built;
        return build(node);
    };
    const node_ptr chained = binary(binary(leaf("a"), "<", leaf("b")), "<", leaf("c"));
    EXPECT_FALSE(zdr::query::build_condition_chain(chained, split, counting).has_value());
    // The second < is enough to refuse the chain, so the operators must be judged before any
    // operand is built.
    EXPECT_EQ(built, 0);
}

TEST(OperatorChain, LongChainsReduce)
{
    // Long runs of one operator, as a generated IN replacement would make.
    std::vector<conditional_expression> operands;
    std::vector<std::string> operators;
    for (int i = 0; i < 2000; ++i) {
        // The operator stands before operand i: odd i gets or, even i gets and. With 2000 operands
        // there are 1999 operators, and the last, before c1999, is or.
        if (i != 0) operators.emplace_back(i % 2 != 0 ? "or" : "and");
        operands.emplace_back(identifier(fmt::format("c{}", i)));
    }
    const auto built = zdr::query::reduce_condition_chain(std::move(operands), std::move(operators));
    ASSERT_TRUE(built.has_value());
    // c0 or (c1 and c2) or ... or (c1997 and c1998) or c1999.
    ASSERT_EQ(built->tag(), zdr::query::condition_tag::or_);
    // The storage index is the tag minus one. Left grouping puts the last or at the root, with
    // c1999 on its right.
    const auto& top = std::get<zdr::query::condition_tag::or_ - 1>(built->storage());
    EXPECT_EQ(shape(top->right), "c1999");
    ASSERT_EQ(top->left.tag(), zdr::query::condition_tag::or_);
    // Looks only at the top two levels; the left spine is 1000 or_ nodes deep, and printing it
    // whole would recurse that far.
    EXPECT_EQ(shape(std::get<zdr::query::condition_tag::or_ - 1>(top->left.storage())->right), "and_(c1997,c1998)");
}

} // namespace

} // namespace test_operator_chain
