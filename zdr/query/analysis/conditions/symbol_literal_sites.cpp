/*
 * Walks a condition depth first, with each operand reporting upward whether it is text or a symbol
 * column and which symbol tables it may use. A comparison that joins the two kinds records the
 * address of its literal operand. If the symbol table is ambiguous, the comparison is replaced by
 * its per-table form and walked again. The recorded addresses point into the condition, so it must
 * outlive the sites and keep its nodes while they are used.
 */
#include "zdr/query/analysis/conditions/symbol_literal_sites.hpp"

#include <map>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/analysis/conditions/condition_projection.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/print.hpp"

namespace zdr::query {

namespace symbol_literal_sites_detail {

// What a visited operand carries upward.
struct visit_result {
    // At most one of text and symbol is set. With neither set, the operand is something like a
    // number or a time and plays no part in finding sites.
    bool text = false;
    bool symbol = false;
    // A site needs exactly one entry here. Entries are keyed by table, so two tables sharing one
    // symbol table still count as two and lead to qualification.
    std::map<std::string, std::string> symbol_tables; // table name -> symbol table
    std::string column;                               // the symbol column's name, for messages

    [[nodiscard]] bool flagged() const noexcept { return text || symbol; }
};

struct walk {
    std::span<const condition_table> tables;
    std::vector<symbol_literal_site>& sites;
    std::vector<std::string>& messages;
    zdr_error_t failure = zdr_e_ok;

    // Keeps the first failure and its message and ignores later ones. The result looks like an
    // ordinary unflagged operand, so callers must test failure to notice it.
    visit_result fail(zdr_error_t code, std::string message)
    {
        if (failure == zdr_e_ok) {
            failure = code;
            messages.push_back(std::move(message));
        }
        return {};
    }

    // A qualified column must exist, or the walk fails. An unqualified one collects the symbol
    // tables of the tables that have it; if no table has it, the result is unflagged and no error
    // is raised.
    visit_result column(const identifier& c)
    {
        visit_result out;
        out.column = c.column_name;
        if (!c.table_name.empty()) {
            const condition_table* table = nullptr;
            for (const condition_table& t : tables)
                if (t.name() == c.table_name) table = &t;
            const kernel::column_info* info = table ? table->find(c.column_name) : nullptr;
            if (info == nullptr)
                return fail(zdr_e_column_not_found,
                            fmt::format("Cannot find column '{}' in table '{}'.", c.column_name, c.table_name));
            out.symbol = info->type == 5;
            if (info->symbol_table) out.symbol_tables.emplace(c.table_name, *info->symbol_table);
            return out;
        }
        for (const condition_table& t : tables) {
            const kernel::column_info* info = t.find(c.column_name);
            if (info == nullptr) continue;
            // One table with a symbol column of this name is enough to make the operand a symbol,
            // even if another table holds it as a different type.
            out.symbol = out.symbol || info->type == 5;
            if (info->symbol_table) out.symbol_tables.emplace(std::string{t.name()}, *info->symbol_table);
        }
        return out;
    }

    // Joins the operands of operators that record no site themselves, such as AND or arithmetic. A
    // single flagged side passes through, a symbol wins over a text, and two of the same kind
    // cancel out.
    static visit_result combined(visit_result left, visit_result right)
    {
        if (!left.flagged()) return right;
        if (!right.flagged()) return left;
        if (left.symbol == right.symbol) return {};
        return left.symbol ? left : right;
    }

    // A symbol side whose symbol table is not known yet: the node is
    // qualified per table and the walk goes on over that form.
    visit_result requalify(conditional_expression& slot, const visit_result& symbol_side)
    {
        // This test ends the recursion between requalify and visit: qualifying a fully qualified
        // node again would change nothing and repeat forever.
        if (all_columns_qualified(slot))
            return fail(
                zdr_e_incompatible_type,
                fmt::format("Cannot resolve the symbols of column '{}': it has no symbol table.", symbol_side.column));
        // For side = 'buy' with side in tables a and b, the slot becomes the AND of a.side = 'buy'
        // and b.side = 'buy'. The second visit then finds one symbol table in each half and
        // records two sites.
        conditional_expression expanded = distribute_condition_over_tables(tables, slot);
        slot = std::move(expanded);
        return visit(slot);
    }

    template <class Node>
    visit_result comparison(conditional_expression& slot, Node& node, bool is_in)
    {
        visit_result left = visit(node.left);
        if (failure != zdr_e_ok) return {};
        visit_result right = visit(node.right);
        if (failure != zdr_e_ok) return {};
        if (is_in) {
            // IN looks only at its left side, so side IN (1, 2) is recorded too;
            // check_symbol_literal is what refuses it.
            if (!left.symbol) return right;
            if (left.symbol_tables.size() != 1) return requalify(slot, left);
            sites.push_back({&node.right, left.symbol_tables.begin()->second});
            return left;
        }
        // An unflagged side means no site: side = 5 ends here and just passes the symbol upward.
        if (!left.flagged()) return right;
        if (!right.flagged()) return left;
        // Both sides are flagged, so equal symbol values mean two symbol columns or two texts, and
        // there is no literal to translate.
        if (left.symbol == right.symbol) return {};
        visit_result& symbol_side = left.symbol ? left : right;
        conditional_expression& literal = left.symbol ? node.right : node.left;
        if (symbol_side.symbol_tables.size() != 1) return requalify(slot, symbol_side);
        sites.push_back({&literal, symbol_side.symbol_tables.begin()->second});
        return symbol_side;
    }

    visit_result visit(conditional_expression& slot)
    {
        if (slot.valueless_by_exception()) return {};
        // Text literals are recognised by tag before the visit below, where other literals fall
        // through to an unflagged result.
        switch (slot.tag()) {
        case condition_tag::string:
        case condition_tag::pattern:
        case condition_tag::string_set: {
            visit_result text;
            text.text = true;
            return text;
        }
        default: break;
        }
        return std::visit(
            [&](auto& held) -> visit_result {
                using T = std::remove_cvref_t<decltype(held)>;
                if constexpr (std::is_same_v<T, identifier>) {
                    return column(held);
                } else if constexpr (requires { typename T::element_type::operation_type; }) {
                    using Op = typename T::element_type::operation_type;
                    if (!held) return {};
                    // The node is kept alive while its slot may be replaced.
                    const auto node = held;
                    // An unflagged result here hides the operand from the parent, so comparisons
                    // under NOT give no sites.
                    if constexpr (std::is_same_v<Op, not_> || std::is_same_v<Op, cast>) {
                        return {};
                    } else if constexpr (requires { node->operand; }) {
                        return visit(node->operand);
                    } else if constexpr (std::is_same_v<Op, equal> || std::is_same_v<Op, not_equal>) {
                        return comparison(slot, *node, false);
                    } else if constexpr (std::is_same_v<Op, in_>) {
                        return comparison(slot, *node, true);
                    } else {
                        visit_result left = visit(node->left);
                        if (failure != zdr_e_ok) return {};
                        // A failure on the right needs no test: it is already stored in failure,
                        // which callers check before using the result.
                        return combined(std::move(left), visit(node->right));
                    }
                } else {
                    return {};
                }
            },
            slot.storage());
    }
};

} // namespace symbol_literal_sites_detail

zdr_error_t collect_symbol_literal_sites(conditional_expression& condition, std::span<const condition_table> tables,
                                         std::vector<symbol_literal_site>& sites, std::vector<std::string>& messages)
{
    symbol_literal_sites_detail::walk w{tables, sites, messages};
    (void)w.visit(condition);
    // Clears the caller's whole list, including sites from earlier calls. The condition is not
    // restored and may already be partly rewritten.
    if (w.failure != zdr_e_ok) sites.clear();
    return w.failure;
}

zdr_error_t check_symbol_literal(const symbol_literal_site& site, std::vector<std::string>& messages)
{
    // The site must hold a non-null literal whose condition is still alive. The tag is that of the
    // whole operand slot, so a text inside another operator, or a pattern, is refused.
    const std::uint8_t t = site.literal->tag();
    if (t == condition_tag::string || t == condition_tag::string_set) return zdr_e_ok;
    messages.push_back(
        fmt::format("Expected symbol literal (string), see '{}'.", conditional_expression_to_string(*site.literal)));
    return zdr_e_invalid_argument;
}

} // namespace zdr::query
