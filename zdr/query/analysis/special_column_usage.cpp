/*
 * Walks the expression trees of the select list and decides which operators may take `$timestamp`
 * or `$table`. check_special_column_usage builds one usage_visit for the statement and hands it
 * the entries in order; a visited node returns a code and a class, and its parent tests the class
 * even when the code has already failed. Messages go straight into the context, so one entry can
 * leave several before its failing code ends the loop. The visitor also carries a flag, set while
 * an aggregation's operand is visited, by which nesting is found. The context's tables and select
 * list must be filled beforehand.
 */
#include "zdr/query/analysis/special_column_usage.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/analysis/special_column_class.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query/expression/names.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace special_column_usage_detail {

// A refused lookup type or nested aggregation has no class.
constexpr special_class refused_class = static_cast<special_class>(0);

// The class stays meaningful beside a failing code: a parent still reads it to make its own check,
// so a refusal passes on the class of the operand it refused, or refused_class where there is
// none.
struct usage {
    zdr_error_t code = zdr_e_ok;
    special_class cls = special_class::constant;
};

// Anything but `$table` prints as `$timestamp`, so callers pass just these two classes.
constexpr std::string_view special_name(special_class c) noexcept
{
    return c == special_class::table ? "$table" : "$timestamp";
}

bool is_special(special_class c) noexcept { return c == special_class::timestamp || c == special_class::table; }

// The overload is chosen by the type of `node.op` in `unary`. A new unary operation that has no
// branch of its own there needs an overload here to compile.
std::string unary_name(const cast&) { return "cast"; }
std::string unary_name(const ip&) { return "ip"; }
std::string unary_name(const agg_timestamp&) { return ".$timestamp"; }
std::string unary_name(const negation&) { return "-"; }
std::string unary_name(const exponential&) { return "exp"; }
std::string unary_name(const logn&) { return "ln"; }
std::string unary_name(const at_time_zone&) { return "AT TIME ZONE"; }
std::string unary_name(const quantile&) { return "quantile"; }
std::string unary_name(const has_value& op) { return op.negated != 0 ? "has_no_value" : "has_value"; }
std::string unary_name(const transformation_op& op) { return std::string{transformation_kind_name(op.kind)}; }
std::string unary_name(const rounding& op)
{
    switch (op.mode) {
    case rounding_mode::floor: return "floor";
    case rounding_mode::ceil: return "ceil";
    default: return "round";
    }
}

// An aggregation node anywhere below (sub-selects aggregate on their own).
bool has_aggregation_node(const expression& e)
{
    if (e.tag() == value_tag::aggregation) return true;
    bool found = false;
    // The walk over the operands cannot be left early; `found ||` merely spares the descent into
    // the remaining ones.
    for_each_operand(e, [&found](const expression& operand) { found = found || has_aggregation_node(operand); });
    return found;
}

class usage_visit {
public:
    // `general_` is computed once, from the tables registered at this moment: a single general
    // table among several sets it, and without tables it stays false.
    usage_visit(analysis_context& context, bool group_by_table)
        : context_{context},
          group_by_table_{group_by_table},
          general_{std::any_of(context.tables.begin(), context.tables.end(),
                               [](const auto& entry) { return entry.second.general(); })}
    {}

    usage entry(const expression& e)
    {
        inside_aggregation_ = false;
        return visit(e);
    }

private:
    // Records the message and returns normally, so the parents of the refused node still run their
    // checks and may add messages of their own.
    usage refuse(zdr_error_t code, special_class cls, std::string text)
    {
        append_nonempty_message(context_.messages, std::move(text));
        return {code, cls};
    }

    usage refuse_special(std::string_view op, special_class cls, zdr_error_t code = zdr_e_invalid_query)
    {
        return refuse(code, cls, fmt::format("Cannot apply '{}' on special column '{}'.", op, special_name(cls)));
    }

    usage visit(const expression& e)
    {
        // std::visit throws on a valueless variant; such an expression counts as a constant
        // instead.
        if (e.valueless_by_exception()) return {zdr_e_ok, special_class::constant};
        // The alternative is recognised by its members: `operand` marks a unary node, `third` a
        // conditional, `right` a binary one, and what has none of them is a constant. The
        // sub-select is also held by a shared_ptr and is matched by type before these tests, so
        // its inside is not visited.
        return std::visit(
            [this, &e](const auto& held) -> usage {
                using held_type = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<held_type, identifier>) {
                    const bool plain = held.table_name.empty() && held.path.empty();
                    if (plain && held.column_name == "$table") return {zdr_e_ok, special_class::table};
                    if (plain && held.column_name == kernel::timestamp_column_name)
                        return {zdr_e_ok, special_class::timestamp};
                    return {zdr_e_ok, special_class::column};
                } else if constexpr (std::is_same_v<held_type, std::shared_ptr<sub_select>>) {
                    return {zdr_e_ok, special_class::sub_select};
                } else if constexpr (requires { held->operand; }) {
                    // An empty node pointer is no failure and counts as an ordinary column, which
                    // keeps the parents from refusing it as a special one.
                    if (!held) return {zdr_e_ok, special_class::column};
                    return unary(*held);
                } else if constexpr (requires { held->third; }) {
                    if (!held) return {zdr_e_ok, special_class::column};
                    return conditional(*held);
                } else if constexpr (requires { held->right; }) {
                    if (!held) return {zdr_e_ok, special_class::column};
                    return binary_node_usage(*held, e);
                } else {
                    return {zdr_e_ok, special_class::constant};
                }
            },
            e.storage());
    }

    template <class Node>
    usage unary(const Node& node)
    {
        using op_type = typename Node::operation_type;
        if constexpr (std::is_same_v<op_type, lookup>) {
            // Tested before the operand is visited, so an invalid type gives this one message and
            // nothing about the operand.
            if (node.op.type == 5)
                return refuse(zdr_e_invalid_argument, refused_class,
                              fmt::format("Invalid lookup type: {}", column_type_upper_name(node.op.type)));
            const usage operand = visit(node.operand);
            // Just `$timestamp` is refused here, with the code for something not implemented; a
            // `$table` operand passes through with its class.
            if (operand.cls == special_class::timestamp)
                return refuse_special("lookup", special_class::timestamp, zdr_e_not_implemented);
            return operand;
        } else if constexpr (std::is_same_v<op_type, aggregation_op>) {
            return aggregation(node);
        } else if constexpr (std::is_same_v<op_type, window_op>) {
            return partition_by(node.op.over.partition_by);
        } else {
            // `$timestamp` passes and keeps its class, so sum(-$timestamp) is refused at the sum.
            // A refused `$table` keeps its class too: -exp($table) gives a message for 'exp' and
            // then one for '-'.
            const usage operand = visit(node.operand);
            if (operand.cls == special_class::table) return refuse_special(unary_name(node.op), special_class::table);
            return operand;
        }
    }

    template <class Node>
    usage aggregation(const Node& node)
    {
        const aggregation_code kind = node.op.aggregation;
        // In sum(avg(x)) the outer call sets the flag and the inner one returns here without
        // visiting x. Its refused_class matches neither special class, so the outer call adds no
        // message and hands the failing code up.
        if (inside_aggregation_)
            return refuse(zdr_e_invalid_query, refused_class,
                          fmt::format("Invalid nested aggregation: {}",
                                      aggregation_call_to_string(kind, expression_to_string(node.operand))));
        inside_aggregation_ = true;
        const usage operand = visit(node.operand);
        // Cleared before returning, so that siblings do not count as nested: in sum(a) + avg(b)
        // the flag is false again when avg is reached.
        inside_aggregation_ = false;
        const std::string name{aggregation_text(kind)};
        if (operand.cls == special_class::timestamp) {
            const bool counting = kind == zdr::aggregation_type::count || kind == zdr::aggregation_type::first ||
                                  kind == zdr::aggregation_type::last;
            if (!counting) return refuse_special(name, special_class::timestamp);
            // Reached by count, first and last alone; avg($timestamp) on a general table has
            // already been refused as an operator on a special column.
            if (general_)
                return refuse(zdr_e_column_not_found, special_class::timestamp, "Could not find column '$timestamp'.");
            // The result is still of class timestamp, so a covariance over count($timestamp) is
            // refused like one over the bare column.
            return operand;
        }
        if (operand.cls == special_class::table) return refuse_special(name, special_class::table);
        return operand;
    }

    usage partition_by(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            // A name matches an alias, or the column name of an entry that is a bare column,
            // whatever its qualifier. With `price AS p` both p and price match; with `a + b AS s`
            // only s does.
            const bool selected = std::any_of(context_.select_list.begin(), context_.select_list.end(),
                                              [&name](const client_function& f) {
                                                  if (f.alias == name) return true;
                                                  const auto* column = std::get_if<identifier>(&f.expression.storage());
                                                  return column != nullptr && column->column_name == name;
                                              });
            if (!selected)
                return refuse(zdr_e_invalid_query, special_class::column,
                              fmt::format("PARTITION BY column '{}' is not present in SELECT clause.", name));
        }
        // Also the result for an empty PARTITION BY list.
        return {zdr_e_ok, special_class::column};
    }

    template <class Node>
    usage binary_node_usage(const Node& node, const expression& whole)
    {
        using op_type = typename Node::operation_type;
        constexpr bool statistics = std::is_same_v<op_type, covariance> || std::is_same_v<op_type, correlation> ||
                                    std::is_same_v<op_type, slope> || std::is_same_v<op_type, time_weighted_avg>;
        if constexpr (statistics) {
            // Comes before the operands are visited, so a general table yields this message alone.
            if (general_)
                return refuse(zdr_e_not_implemented, special_class::column,
                              fmt::format("'{}' uses $timestamp and is not supported on general tables.",
                                          expression_to_string(whole)));
        }
        if constexpr (std::is_same_v<op_type, covariance> || std::is_same_v<op_type, correlation>) {
            constexpr std::string_view name = std::is_same_v<op_type, covariance> ? "covariance" : "correlation";
            const usage left = visit(node.left);
            // Returns before the right operand is visited: covariance($timestamp, $table) gives
            // one message, about `$timestamp`. Slope and the time-weighted average take the other
            // branch and accept special operands.
            if (is_special(left.cls)) return refuse_special(name, left.cls);
            const usage right = visit(node.right);
            if (is_special(right.cls)) return refuse_special(name, right.cls);
            return combine(node, left, right);
        } else {
            const usage left = visit(node.left);
            const usage right = visit(node.right);
            return combine(node, left, right);
        }
    }

    template <class Node>
    usage combine(const Node& node, const usage& left, const usage& right)
    {
        // The left failure wins over the right one; without a left failure the right code stands,
        // whether it failed or not.
        const zdr_error_t code = is_failure(left.code) ? left.code : right.code;
        if (left.cls == right.cls) return {code, left.cls};
        // With exactly one table, or with GROUP BY $table, `$table` may stand beside an
        // aggregation.
        if (context_.tables.size() != 1 && !group_by_table_) {
            // The class cannot tell an aggregation from a plain column, as sum(x) and x are both
            // of class column, so the other operand's tree is searched. `$table` beside sum(x)
            // over two tables is refused, `$table` beside x is not.
            if ((left.cls == special_class::table && has_aggregation_node(node.right)) ||
                (right.cls == special_class::table && has_aggregation_node(node.left)))
                return refuse(zdr_e_invalid_query, left.cls,
                              "Cannot combine aggregation with $table special column without GROUP BY $table");
        }
        return {code, special_class_combine(left.cls, right.cls)};
    }

    template <class Node>
    usage conditional(const Node& node)
    {
        const usage condition = visit(node.first);
        const usage then = visit(node.second);
        const usage otherwise = visit(node.third);
        // Assigned from the last operand to the first, so that the earliest failure overrides the
        // later ones: condition, then the two branches.
        zdr_error_t code = otherwise.code;
        if (is_failure(then.code)) code = then.code;
        if (is_failure(condition.code)) code = condition.code;
        // Branches of equal class decide alone: two constants under a condition on `$timestamp`
        // remain a constant.
        if (then.cls == otherwise.cls) return {code, then.cls};
        return {code, special_class_combine(condition.cls, special_class_combine(then.cls, otherwise.cls))};
    }

    analysis_context& context_;
    bool group_by_table_ = false;
    bool general_ = false;
    // True only while `aggregation` visits its operand.
    bool inside_aggregation_ = false;
};

} // namespace special_column_usage_detail

zdr_error_t check_special_column_usage(analysis_context& context, bool group_by_table)
{
    special_column_usage_detail::usage_visit visit{context, group_by_table};
    for (const client_function& entry : context.select_list) {
        // Only the code counts at this level; the class of a whole entry is dropped.
        const zdr_error_t code = visit.entry(entry.expression).code;
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
