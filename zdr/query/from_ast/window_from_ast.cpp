#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/expression/names.hpp"
#include "zdr/query/from_ast/expression_from_ast.hpp"
#include "zdr/query/from_ast/parse_over_clause.hpp"

namespace zdr::query {

// An aggregation over a window takes exactly one operand (row_number
// included, which plain calls refuse); lead and lag take the value, an
// optional row offset (an integer literal, default 1; analysis refuses one
// outside 0 .. 2^63 - 1) and an optional default value (default NULL).
std::optional<expression> window_function_from_ast(const ast::window& window)
{
    std::optional<over_clause> over = parse_over_clause(window.text);
    if (!over) return std::nullopt;
    const auto* held = std::get_if<std::shared_ptr<const ast::call>>(&window.function.storage());
    if (held == nullptr || !*held) return std::nullopt;
    const ast::call& call = **held;

    if (const std::optional<aggregation_code> kind = aggregation_type_from_name(call.name)) {
        if (call.arguments.size() != 1) return std::nullopt;
        std::optional<expression> operand = operand_from_ast(call.arguments[0]);
        if (!operand) return std::nullopt;
        return make_aggregation(*kind, std::move(*operand), std::move(over));
    }
    if (call.name != "lead" && call.name != "lag") return std::nullopt;
    if (call.arguments.empty() || call.arguments.size() > 3) return std::nullopt;
    std::optional<expression> value = expression_from_ast(call.arguments[0]);
    if (!value) return std::nullopt;
    std::uint64_t offset = 1;
    if (call.arguments.size() >= 2) {
        // A negative count is read as its 64-bit two's complement, so that
        // analysis refuses it by its size with the call in its message
        // instead of the parse failing at an unrelated place.
        const ast::node* count_node = &call.arguments[1];
        bool negative = false;
        if (const auto* unary = std::get_if<std::shared_ptr<const ast::unary>>(&count_node->storage());
            unary != nullptr && *unary && (*unary)->op == "-") {
            count_node = &(*unary)->operand;
            negative = true;
        }
        const auto* literal = std::get_if<ast::node_literal>(&count_node->storage());
        const auto* count = literal != nullptr ? std::get_if<std::uint64_t>(literal) : nullptr;
        if (count == nullptr) return std::nullopt;
        offset = negative ? std::uint64_t{0} - *count : *count;
    }
    expression fallback;
    if (call.arguments.size() == 3) {
        std::optional<expression> built = expression_from_ast(call.arguments[2]);
        if (!built) return std::nullopt;
        fallback = std::move(*built);
    }
    if (call.name == "lead")
        return expression(make_expression_lead_op_node(std::move(*value), std::move(fallback), offset, *over));
    return expression(make_expression_lag_op_node(std::move(*value), std::move(fallback), offset, *over));
}

} // namespace zdr::query
