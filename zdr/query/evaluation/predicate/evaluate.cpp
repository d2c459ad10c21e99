#include "zdr/query/evaluation/predicate/evaluate.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "zdr/json/json.hpp"
#include "zdr/query/evaluation/predicate/family_heads.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/regex_match.hpp"
#include "zdr/query_results/kernels/executor/bitmap_sink.hpp"

namespace zdr::query {

namespace {

using namespace predicate;

struct visitor_state {
    std::span<const leaf_binding> bindings;
    const operand_map* operands = nullptr;
    const conditional_expression* leaf = nullptr;
};

operand_variant evaluate_node(const visitor_state& state, const conditional_expression& node);

operand_variant evaluate_subexpression(const visitor_state& state, const conditional_expression& slot)
{
    visitor_state child = state;
    child.leaf = &slot;
    return evaluate_node(child, slot);
}

const leaf_binding* find_binding(const visitor_state& state) noexcept
{
    for (const leaf_binding& b : state.bindings)
        if (b.leaf == state.leaf) return &b;
    return nullptr;
}

std::string resolve_symbol(const symbol_map& symbols, std::int64_t code)
{
    if (code == std::numeric_limits<std::int64_t>::min()) return {};
    return symbols.at(code); // std::out_of_range for a code the column does not know
}

template <typename T>
std::vector<std::string> strings_of_rows(std::span<const T> rows, const auto& convert)
{
    return kernels::map_rows<std::string>(rows.size(), [&](std::size_t i) { return convert(rows[i]); });
}

// A bound operand as the leaf sees it: symbol codes decoded, or (without
// symbols) the same operand, views staying views.
operand_variant bind_value(const leaf_binding& binding, const operand_variant& bound)
{
    if (binding.symbols == nullptr) return bound;
    const symbol_map& symbols = *binding.symbols;
    if (std::holds_alternative<none_operand>(bound)) return none_operand{};
    if (const auto* code = std::get_if<std::int64_t>(&bound)) return resolve_symbol(symbols, *code);
    if (const auto* codes = std::get_if<std::span<const std::int64_t>>(&bound))
        return strings_of_rows(*codes, [&](std::int64_t c) { return resolve_symbol(symbols, c); });
    if (const auto* owned = std::get_if<std::vector<std::int64_t>>(&bound))
        return strings_of_rows(std::span<const std::int64_t>(*owned),
                               [&](std::int64_t c) { return resolve_symbol(symbols, c); });
    throw_invalid_types_for_operation();
}

operand_variant bind_column_value(const identifier& column, const leaf_binding& binding, const operand_variant& bound)
{
    if (column.path.empty()) return bind_value(binding, bound);
    if (const auto* ranges = std::get_if<std::span<const byte_range>>(&bound))
        return strings_of_rows(*ranges,
                               [&](const byte_range& r) { return resolve_json_impl(column.path, bytes_of(r)); });
    if (const auto* buffers = std::get_if<std::span<const shared_buffer>>(&bound))
        return strings_of_rows(*buffers,
                               [&](const shared_buffer& b) { return resolve_json_impl(column.path, bytes_of(b)); });
    return none_operand{};
}

operand_variant resolve_column_operand(const visitor_state& state, const identifier& column)
{
    const leaf_binding* binding = find_binding(state);
    if (binding == nullptr) return none_operand{};
    const auto it = state.operands->find(binding->key);
    if (it == state.operands->end()) return none_operand{};
    return bind_column_value(column, *binding, it->second);
}

operand_variant agg_timestamp_rule(const operand_variant& operand)
{
    if (std::holds_alternative<none_operand>(operand)) return none_operand{};
    throw_invalid_types_for_operation();
}

template <typename T>
operand_variant set_span(const std::shared_ptr<ordered_set<T>>& set)
{
    if (!set || set->values.empty()) return std::span<const T>{};
    return std::span<const T>(&*set->values.begin(), set->values.size());
}

template <typename Node>
std::pair<operand_variant, operand_variant> evaluate_children(const visitor_state& state, const Node& node)
{
    operand_variant left = evaluate_subexpression(state, node->left);
    operand_variant right = evaluate_subexpression(state, node->right);
    return {std::move(left), std::move(right)};
}

// How an operand kind reads in a message.
std::string_view operand_kind_text(const operand_variant& v) noexcept
{
    switch (v.index()) {
    case 0:
    case 2:
    case 18: return "condition";
    case 1: return "null";
    case 3:
    case 10:
    case 15: return "int64";
    case 4:
    case 11:
    case 14: return "double";
    case 5:
    case 12:
    case 16: return "timestamp";
    case 8: return "pattern";
    case 9: return "FIND";
    default: return "string";
    }
}

template <typename F>
operand_variant binary(const visitor_state& state, const auto& node, F family)
{
    const auto [left, right] = evaluate_children(state, node);
    try {
        return family(left, right);
    } catch (const api_exception& e) {
        // The common refusal of the families, told with the operator and the
        // kinds it met; a refusal below this node already has its text.
        if (e.message() != invalid_types_text) throw;
        using Op = typename std::remove_cvref_t<decltype(*node)>::operation_type;
        throw_api_exception(e.code(),
                            fmt::format("{}: operator '{}' does not accept {} and {}.", invalid_types_text,
                                        operation_text<Op>(), operand_kind_text(left), operand_kind_text(right)));
    }
}

// A comparison node of a condition: its kind and its operand slots.
struct comparison_member {
    comparison_kind kind;
    const conditional_expression* left;
    const conditional_expression* right;
};

std::optional<comparison_member> comparison_of(const conditional_expression& node)
{
    if (node.valueless_by_exception()) return std::nullopt;
    return std::visit(
        [](const auto& v) -> std::optional<comparison_member> {
            using T = std::remove_cvref_t<decltype(v)>;
            using C = conditional_expression;
            constexpr auto kind = []() -> std::optional<comparison_kind> {
                if constexpr (std::is_same_v<T, binary_node<C, equal>>)
                    return comparison_kind::equal;
                else if constexpr (std::is_same_v<T, binary_node<C, not_equal>>)
                    return comparison_kind::not_equal;
                else if constexpr (std::is_same_v<T, binary_node<C, less>>)
                    return comparison_kind::less;
                else if constexpr (std::is_same_v<T, binary_node<C, less_equal>>)
                    return comparison_kind::less_equal;
                else if constexpr (std::is_same_v<T, binary_node<C, greater>>)
                    return comparison_kind::greater;
                else if constexpr (std::is_same_v<T, binary_node<C, greater_equal>>)
                    return comparison_kind::greater_equal;
                else
                    return std::nullopt;
            }();
            if constexpr (kind.has_value())
                return comparison_member{*kind, &v->left, &v->right};
            else
                return std::nullopt;
        },
        node.storage());
}

// The members of a chain of one logical operator, left operand first; false
// as soon as a member is not a comparison.
template <typename Join>
bool collect_chain(const conditional_expression& node, std::vector<comparison_member>& members)
{
    if (const auto* chain = std::get_if<binary_node<conditional_expression, Join>>(&node.storage()))
        return collect_chain<Join>((*chain)->left, members) && collect_chain<Join>((*chain)->right, members);
    const auto member = comparison_of(node);
    if (!member) return false;
    members.push_back(*member);
    return true;
}

operand_variant compare_by_kind(comparison_kind kind, const operand_variant& left, const operand_variant& right)
{
    switch (kind) {
    case comparison_kind::equal: return equal_operands(left, right);
    case comparison_kind::not_equal: return not_equal_operands(left, right);
    case comparison_kind::less: return less_operands(left, right);
    case comparison_kind::less_equal: return less_equal_operands(left, right);
    case comparison_kind::greater: return greater_operands(left, right);
    case comparison_kind::greater_equal: return greater_equal_operands(left, right);
    }
    throw_invalid_types_for_operation();
}

// An AND (all) or OR (any) chain of comparisons in one pass over the rows:
// every member becomes a row test and one bitmap is written, instead of a
// bitmap per member combined afterwards. Members are evaluated in order and
// a member is reached only while the members before it leave rows
// undecided, as the nested evaluation does: a failure in a member after a
// decided prefix (no row for AND, every row for OR) gives the prefix.
template <kernels::chain_join Join>
operand_variant evaluate_chain(const visitor_state& state, std::span<const comparison_member> members)
{
    constexpr bool all = Join == kernels::chain_join::all;
    struct operands {
        operand_variant left;
        operand_variant right;
    };
    // The row tests read these in place: reserved once, never moved.
    std::vector<operands> kept;
    kept.reserve(members.size());
    std::vector<std::unique_ptr<kernels::row_word_test>> owned;
    std::vector<const kernels::row_word_test*> tests;
    std::size_t rows = 0;
    // Members that are not row tests (constant answers, a bitmap of no row).
    predicate_result rest{all ? predicate_kind::all_true : predicate_kind::all_false, {}};

    const auto combine = [](predicate_result a, predicate_result b) {
        return all ? predicate_and(std::move(a), std::move(b)) : predicate_or(std::move(a), std::move(b));
    };
    const auto decided = [](const predicate_result& p) { return all ? predicate_all_false(p) : predicate_all_true(p); };
    const auto so_far = [&]() -> predicate_result {
        if (tests.empty()) return rest;
        return combine(make_bitmap_operand(kernels::build_chain_row_bitmap(rows, tests, Join)), rest);
    };

    for (const comparison_member& member : members) {
        try {
            operands& pair = kept.emplace_back();
            pair.left = evaluate_subexpression(state, *member.left);
            pair.right = evaluate_subexpression(state, *member.right);
            std::size_t n = 0;
            if (auto test = comparison_row_test(member.kind, pair.left, pair.right, n)) {
                // Bitmaps of different row counts do not combine (as in predicate_and).
                if (!tests.empty() && n != rows) throw_invalid_types_for_operation();
                rows = n;
                tests.push_back(test.get());
                owned.push_back(std::move(test));
                continue;
            }
            rest = combine(std::move(rest), to_predicate(compare_by_kind(member.kind, pair.left, pair.right)));
        } catch (...) {
            predicate_result prefix = so_far();
            if (decided(prefix)) return prefix;
            throw;
        }
        if (decided(rest)) return rest;
    }
    return so_far();
}

// The comparisons of a chain of at least two, or nothing when the chain
// holds anything else.
template <typename Join>
std::optional<std::vector<comparison_member>> comparison_chain(const conditional_expression& node)
{
    std::vector<comparison_member> members;
    if (!collect_chain<Join>(node, members) || members.size() < 2) return std::nullopt;
    return members;
}

// A literal, a column or a set: its value as the operand.
template <typename T>
constexpr bool leaf_alternative = std::is_same_v<T, null_value> || std::is_same_v<T, std::int64_t> ||
                                  std::is_same_v<T, double> || std::is_same_v<T, bool> ||
                                  std::is_same_v<T, zdr::timespec> || std::is_same_v<T, std::string> ||
                                  std::is_same_v<T, regex_literal> || std::is_same_v<T, find_request> ||
                                  std::is_same_v<T, identifier> || requires(const T& v)
{
    v->values;
};

template <typename T>
operand_variant leaf_operand(const visitor_state& state, const T& v)
{
    if constexpr (std::is_same_v<T, null_value>) {
        return none_operand{};
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> || std::is_same_v<T, bool> ||
                         std::is_same_v<T, zdr::timespec>) {
        return v;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, regex_literal> ||
                         std::is_same_v<T, find_request>) {
        return &v;
    } else if constexpr (std::is_same_v<T, identifier>) {
        return resolve_column_operand(state, v);
    } else {
        return set_span(v);
    }
}

// AND and OR: a chain of comparisons at once, else each side, the right
// one only where the left does not decide every row.
template <typename Op>
operand_variant logic_operand(const visitor_state& state, const conditional_expression& node,
                              const binary_node<conditional_expression, Op>& v)
{
    constexpr bool all = std::is_same_v<Op, and_>;
    constexpr auto join = all ? kernels::chain_join::all : kernels::chain_join::any;
    if (const auto chain = comparison_chain<Op>(node)) return evaluate_chain<join>(state, *chain);
    const auto decided = [](const predicate_result& p) { return all ? predicate_all_false(p) : predicate_all_true(p); };
    predicate_result left = to_predicate(evaluate_subexpression(state, v->left));
    if (decided(left)) return left;
    predicate_result right = to_predicate(evaluate_subexpression(state, v->right));
    if (decided(right)) return right;
    if constexpr (all)
        return predicate_and(std::move(left), std::move(right));
    else
        return predicate_or(std::move(left), std::move(right));
}

// A binary operator of rows over its operands' rows: comparisons,
// arithmetic, matching, IN and concatenation.
template <typename T>
constexpr bool binary_alternative = false;
template <typename Op>
constexpr bool binary_alternative<binary_node<conditional_expression, Op>> =
    !std::is_same_v<Op, and_> && !std::is_same_v<Op, or_>;

template <typename Op>
operand_variant binary_operand(const visitor_state& state, const binary_node<conditional_expression, Op>& v)
{
    if constexpr (std::is_same_v<Op, equal>) {
        return binary(state, v, equal_operands);
    } else if constexpr (std::is_same_v<Op, not_equal>) {
        return binary(state, v, not_equal_operands);
    } else if constexpr (std::is_same_v<Op, less>) {
        return binary(state, v, less_operands);
    } else if constexpr (std::is_same_v<Op, less_equal>) {
        return binary(state, v, less_equal_operands);
    } else if constexpr (std::is_same_v<Op, greater>) {
        return binary(state, v, greater_operands);
    } else if constexpr (std::is_same_v<Op, greater_equal>) {
        return binary(state, v, greater_equal_operands);
    } else if constexpr (std::is_same_v<Op, plus>) {
        return binary(state, v, plus_operands);
    } else if constexpr (std::is_same_v<Op, minus>) {
        return binary(state, v, minus_operands);
    } else if constexpr (std::is_same_v<Op, times>) {
        return binary(state, v, times_operands);
    } else if constexpr (std::is_same_v<Op, divide>) {
        return binary(state, v, divide_operands);
    } else if constexpr (std::is_same_v<Op, modulus>) {
        return binary(state, v, modulus_operands);
    } else if constexpr (std::is_same_v<Op, bitwise_and>) {
        return binary(state, v, bitwise_and_operands);
    } else if constexpr (std::is_same_v<Op, match> || std::is_same_v<Op, insensitive_match>) {
        return binary(state, v, [](const auto& l, const auto& r) { return match_operands(l, r, false); });
    } else if constexpr (std::is_same_v<Op, no_match> || std::is_same_v<Op, no_insensitive_match>) {
        return binary(state, v, [](const auto& l, const auto& r) { return match_operands(l, r, true); });
    } else if constexpr (std::is_same_v<Op, in_>) {
        return binary(state, v, in_operands);
    } else if constexpr (std::is_same_v<Op, concat>) {
        return binary(state, v, concat_operands);
    } else {
        static_assert(sizeof(Op) == 0, "a binary condition without a rule");
    }
}

// The value the planner bound to this leaf (absent from the map: no value
// to test, which selects no row); none when it bound none.
std::optional<operand_variant> bound_operand(const visitor_state& state)
{
    const leaf_binding* binding = find_binding(state);
    if (binding == nullptr) return std::nullopt;
    const auto it = state.operands->find(binding->key);
    if (it == state.operands->end()) return predicate_result{predicate_kind::unknown, {}};
    return bind_value(*binding, it->second);
}

// A unary operator over its operand's rows.
template <typename T>
constexpr bool unary_alternative = false;
template <typename Op>
constexpr bool unary_alternative<unary_node<conditional_expression, Op>> = true;

template <typename Op>
operand_variant unary_operand(const visitor_state& state, const unary_node<conditional_expression, Op>& v)
{
    if constexpr (std::is_same_v<Op, not_>) {
        return predicate_not(to_predicate(evaluate_subexpression(state, v->operand)));
    } else if constexpr (std::is_same_v<Op, cast>) {
        return cast_operand(v->op.kind, evaluate_subexpression(state, v->operand));
    } else if constexpr (std::is_same_v<Op, negation>) {
        return negation_operand(evaluate_subexpression(state, v->operand));
    } else if constexpr (std::is_same_v<Op, is_null>) {
        return is_null_operand(evaluate_subexpression(state, v->operand));
    } else if constexpr (std::is_same_v<Op, at_time_zone>) {
        return at_time_zone_operand(v->op, evaluate_subexpression(state, v->operand));
    } else if constexpr (std::is_same_v<Op, agg_timestamp>) {
        return agg_timestamp_rule(evaluate_subexpression(state, v->operand));
    } else if constexpr (std::is_same_v<Op, aggregation_op>) {
        // An aggregate the planner bound is read from the map; otherwise
        // only a NULL operand has an aggregate here.
        if (std::optional<operand_variant> bound = bound_operand(state)) return std::move(*bound);
        return agg_timestamp_rule(evaluate_subexpression(state, v->operand));
    } else {
        static_assert(sizeof(Op) == 0, "a unary condition without a rule");
    }
}

operand_variant evaluate_node(const visitor_state& state, const conditional_expression& node)
{
    if (node.valueless_by_exception()) return none_operand{};
    return std::visit(
        [&](const auto& v) -> operand_variant {
            using T = std::remove_cvref_t<decltype(v)>;
            using C = conditional_expression;
            if constexpr (leaf_alternative<T>) {
                return leaf_operand(state, v);
            } else if constexpr (std::is_same_v<T, binary_node<C, and_>> || std::is_same_v<T, binary_node<C, or_>>) {
                return logic_operand(state, node, v);
            } else if constexpr (binary_alternative<T>) {
                return binary_operand(state, v);
            } else if constexpr (unary_alternative<T>) {
                return unary_operand(state, v);
            } else if constexpr (std::is_same_v<T, std::shared_ptr<sub_select>>) {
                // Its values are computed by the cluster, one per row, and
                // bound like a column; unbound, nothing here can compute it.
                if (std::optional<operand_variant> bound = bound_operand(state)) return std::move(*bound);
                throw_invalid_types_for_operation();
            } else {
                static_assert(sizeof(T) == 0, "a condition alternative without a rule");
            }
        },
        node.storage());
}

} // namespace

std::expected<operand_variant, zdr_error_t> evaluate_operand(const conditional_expression& condition,
                                                             std::span<const leaf_binding> bindings,
                                                             const operand_map& operands, std::string* message)
{
    try {
        const visitor_state state{bindings, &operands, nullptr};
        return evaluate_node(state, condition);
    } catch (const regex_too_complex&) {
        // Its text is what the user needs to mend the pattern: it goes on to
        // the executor barrier, which files it with the statement's messages.
        throw;
    } catch (const api_exception& e) {
        if (message != nullptr) *message = e.message();
        // A pattern that did not compile keeps its own code; every other
        // refusal is the condition's.
        return std::unexpected(e.code() == zdr_e_invalid_regex ? zdr_e_invalid_regex : zdr_e_invalid_query);
    } catch (...) {
        return std::unexpected(zdr_e_invalid_query);
    }
}

std::expected<row_bitmap, zdr_error_t> evaluate(const conditional_expression& condition,
                                                std::span<const leaf_binding> bindings, const operand_map& operands,
                                                std::string* message)
{
    auto operand = evaluate_operand(condition, bindings, operands, message);
    if (!operand) return std::unexpected(operand.error());
    try {
        predicate_result result = to_predicate(std::move(*operand));
        if (result.kind == predicate_kind::bitmap) return std::move(result.bitmap);
        std::uint64_t rows = 1;
        for (const auto& [key, bound] : operands) {
            if (const std::int64_t n = operand_row_count(bound); n >= 0) {
                rows = static_cast<std::uint64_t>(n);
                break;
            }
        }
        row_bitmap out(rows);
        if (result.kind == predicate_kind::all_true) out.set_all();
        return out;
    } catch (...) {
        return std::unexpected(zdr_e_invalid_query);
    }
}

std::string resolve_json_impl(const json_path& path, std::string_view bytes)
{
    try {
        boost::json::value document;
        if (zdr::json::parse(bytes, document)) return {};
        const boost::json::value* at = &document;
        for (const json_path_step& step : path) {
            if (const auto* key = std::get_if<std::string>(&step)) {
                const auto* object = at->if_object();
                if (object == nullptr) return {};
                const auto member = object->find(*key);
                if (member == object->end()) return {};
                at = &member->value();
            } else {
                const auto* array = at->if_array();
                const std::int32_t index = std::get<std::int32_t>(step);
                if (array == nullptr || index < 0 || static_cast<std::size_t>(index) >= array->size()) return {};
                at = &(*array)[static_cast<std::size_t>(index)];
            }
        }
        return zdr::json::to_text(*at);
    } catch (...) {
        return {};
    }
}

} // namespace zdr::query
