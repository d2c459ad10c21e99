/*
 * Builds composite value nodes around given operands, and inspects finished expressions to
 * classify or rewrite them. Makers of functions defined over aggregates first wrap the operand in
 * an aggregation node and then put the outer node on top. The inspecting functions test which
 * alternative an expression's storage holds and give an empty result when the shape does not fit.
 * The check for constant columns walks the tree by recursion between a test of one expression and
 * a test of its operands.
 */
#include "zdr/query/expression/makers.hpp"

#include "zdr/aggregation/state/aggregation_records.hpp"

#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/print.hpp"

namespace zdr::query {

const identifier& timestamp_column()
{
    // Built on the first call, which the language makes safe between threads; callers share this
    // one object and copy it when they need their own.
    static const identifier column("$timestamp");
    return column;
}

expression make_aggregation(aggregation_code aggregation, expression operand, std::optional<over_clause> over)
{
    // A windowed aggregation becomes a different node type, so timestamp_of_aggregation and
    // as_aggregated_column, which look for aggregation_op, do not recognise it.
    if (over) return make_unary_node(operand, window_op{aggregation, std::move(*over)});
    return make_unary_node(operand, aggregation_op{aggregation});
}

std::optional<zdr::aggregation_type> timestamp_form_of(zdr::aggregation_type kind) noexcept
{
    return zdr::aggregation::timestamp_form_of(kind);
}

std::optional<expression> timestamp_of_aggregation(const expression& value)
{
    const auto* node = std::get_if<unary_node<expression, aggregation_op>>(&value.storage());
    // The storage can hold the right alternative with a null pointer in it, so both are tested
    // before the node is read.
    if (node == nullptr || *node == nullptr) return std::nullopt;
    const auto rewritten = timestamp_form_of((*node)->op.aggregation);
    if (!rewritten) return std::nullopt;
    return expression(make_expression_aggregation_op_node((*node)->operand, *rewritten));
}

// The number of arguments is not checked here; check_transformation_arity judges the finished
// expression.
expression make_transformation(transformation_kind kind, expression operand,
                               std::vector<transformation_argument> arguments)
{
    transformation_op op{kind, {}};
    op.arguments.reserve(arguments.size());
    for (transformation_argument& argument : arguments) op.arguments.push_back(std::move(argument));
    return make_unary_node(operand, std::move(op));
}

// The count n leaves out the operand, while the message includes it. A moving average over x with
// one further argument has n == 1 and passes; with none it answers "two arguments".
std::string transformation_arity_message(const transformation_op& op)
{
    const std::size_t n = op.arguments.size();
    switch (op.kind) {
    case transformation_kind::moving_average:
    case transformation_kind::moving_sum:
    case transformation_kind::moving_min:
    case transformation_kind::moving_max: return n == 1 ? "" : "two arguments";
    case transformation_kind::cumulative_sum:
    case transformation_kind::cumulative_product: return n == 0 ? "" : "one argument";
    case transformation_kind::exponential_moving_average: return n == 1 || n == 2 ? "" : "two or three arguments";
    case transformation_kind::macd: return n <= 2 ? "" : "one, two, or three arguments";
    case transformation_kind::rsi: return n <= 1 ? "" : "one or two arguments";
    // Kinds without a case of their own accept any number of arguments.
    default: return "";
    }
}

std::string check_transformation_arity(const expression& value)
{
    const auto* node = std::get_if<unary_node<expression, transformation_op>>(&value.storage());
    if (node == nullptr || *node == nullptr) return "";
    return transformation_arity_message((*node)->op);
}

// Both counts go into the node, rows first and values second, and the negated form differs only in
// the flag passed along.
expression make_has_null(expression operand, std::uint8_t negated)
{
    expression rows = make_expression_aggregation_op_node(expression(timestamp_column()), aggregation_count);
    expression values = make_expression_aggregation_op_node(operand, aggregation_count);
    return make_expression_has_null_node(std::move(rows), std::move(values), negated);
}

expression make_has_value(expression operand, std::uint8_t negated)
{
    const expression values = make_expression_aggregation_op_node(operand, aggregation_count);
    return make_expression_has_value_node(values, negated);
}

quantile_result make_quantile(expression operand, double fraction, aggregation_code method)
{
    const expression estimate = make_expression_aggregation_op_node(operand, method);
    // A NaN fraction fails both comparisons and is reported as out of range, like 1.5; the ends 0
    // and 1 are in range.
    return {make_expression_quantile_node(estimate, fraction), fraction >= 0.0 && fraction <= 1.0};
}

expression make_lookup(std::string prefix, std::uint8_t type, expression operand)
{
    // The prefix becomes the left side of the concatenation. With an empty prefix no concatenation
    // node is made and the lookup sits directly on the operand. The old operand is moved into the
    // new node before the result is assigned back to it.
    if (!prefix.empty()) operand = make_expression_concat_node(expression(std::move(prefix)), std::move(operand));
    return make_expression_lookup_node(operand, type);
}

expression make_rounding(expression operand, std::int32_t digits, rounding_mode mode)
{
    return make_expression_rounding_node(operand, mode, digits);
}

expression make_sub_select(const expression& selected, const identifier& source_table,
                           sub_select::range_begin_type range_begin, sub_select::range_end_type range_end)
{
    auto made = std::make_shared<sub_select>();
    // Either the column or the selection text is filled, never both. Selecting min(x) stores the
    // column x with its aggregation; selecting min(x + 1) leaves the column as constructed and
    // stores the printed expression.
    if (std::optional<aggregated_column_key> column = as_aggregated_column(selected))
        made->column = std::move(*column);
    else
        made->selection_text = expression_to_string(selected);
    made->table = source_table.column_name;
    made->range_begin = std::move(range_begin);
    made->range_end = std::move(range_end);
    return expression(std::move(made));
}

std::optional<aggregated_column_key> as_aggregated_column(const expression& value)
{
    if (const auto* column = std::get_if<identifier>(&value.storage()))
        return aggregated_column_key{aggregation_none, *column};
    const auto* node = std::get_if<unary_node<expression, aggregation_op>>(&value.storage());
    if (node == nullptr || *node == nullptr) return std::nullopt;
    // Only a direct column operand counts: min(x) gives min and x, while an aggregation over a
    // calculation falls through to the empty result.
    if (const auto* column = std::get_if<identifier>(&(*node)->operand.storage()))
        return aggregated_column_key{(*node)->op.aggregation, *column};
    return std::nullopt;
}

namespace {

// Declared ahead because the leaf test and the operands test call each other.
bool constant_column_operands_test(const expression& value);

// A column, or an aggregation over a column, is judged by the column alone.
bool constant_column_leaf_test(const expression& value)
{
    static const identifier api_version(std::string("$") + "api_version");
    static const identifier server_version(std::string("$") + "server_version");
    const identifier* column = std::get_if<identifier>(&value.storage());
    if (column == nullptr) {
        if (const auto* node = std::get_if<unary_node<expression, aggregation_op>>(&value.storage()); node && *node)
            column = std::get_if<identifier>(&(*node)->operand.storage());
    }
    if (column != nullptr) return *column == api_version || *column == server_version;
    // Reached for anything that is not a column or an aggregation directly over one. For
    // sum($api_version + 1) the walk goes from the sum to the addition, then accepts the column
    // and the literal; with another column in place of the 1 the answer is false.
    return constant_column_operands_test(value);
}

// The arity is known at compile time and the branches not taken are discarded, so each node type
// needs only the operand members of its own arity. The tests stop at the first operand that is not
// constant.
template <class Node>
bool operands_constant(const Node& node)
{
    constexpr int arity = detail::node_traits<Node>::arity;
    if constexpr (arity == 1)
        return constant_column_leaf_test(node.operand);
    else if constexpr (arity == 2)
        return constant_column_leaf_test(node.left) && constant_column_leaf_test(node.right);
    else
        return constant_column_leaf_test(node.first) && constant_column_leaf_test(node.second) &&
               constant_column_leaf_test(node.third);
}

bool constant_column_operands_test(const expression& value)
{
    return std::visit(
        [](const auto& held) -> bool {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::shared_ptr<sub_select>>)
                return true;
            else if constexpr (requires { held->columns; }) {
                // Having a columns list behind a pointer is what marks an alternative as an
                // operator node. A null node counts as constant, and that test must come first
                // because operands_constant dereferences the node.
                return held == nullptr || operands_constant(*held);
            } else
                return true; // literals
        },
        value.storage());
}

} // namespace

// The walk has to start at the leaf test. The operands test does not compare column names itself,
// so a bare column handed straight to it would pass as if it were a literal.
bool refers_only_to_constant_columns(const expression& value) { return constant_column_leaf_test(value); }

} // namespace zdr::query
