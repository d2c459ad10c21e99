/*
 * Checks that the operands of a condition have types that can be compared or calculated with, and
 * that the parts used as truth values can be one. The walk keeps a single running type in the
 * checker: the first typed operand sets it and later ones must belong to the same group. Each part
 * of AND, OR and NOT starts with that type cleared, and casts and zone shifts set it aside while
 * their operand is checked. The first failure adds one message and ends the walk. Columns must
 * already carry their table's name, as they are looked up by it.
 */
#include "zdr/query/analysis/conditions/condition_types.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/expression/column_references.hpp"
#include "zdr/query/expression/names.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace condition_types_detail {

namespace tag = condition_tag;

// A column's kernel type is cast straight to these numbers, so they must match the kernel's
// numbering. The FIND check also relies on symbol being the highest of them.
constexpr std::uint8_t type_double = 0;
constexpr std::uint8_t type_blob = 1;
constexpr std::uint8_t type_int64 = 2;
constexpr std::uint8_t type_timestamp = 3;
constexpr std::uint8_t type_string = 4;
constexpr std::uint8_t type_symbol = 5;

// Types are comparable when they share a group: 1 for numbers, 2 for times, 3 for texts and blobs.
// Group 0 does not even match itself, which unify has to test for.
int group_of(std::uint8_t type) noexcept
{
    switch (type) {
    case type_double:
    case type_int64: return 1;
    case type_timestamp: return 2;
    case type_blob:
    case type_string:
    case type_symbol: return 3;
    default: return 0; // comparable with nothing
    }
}

// The first type stays even when a later one differs within its group: for an int64 column against
// 1.5, the running type remains int64 and both are group 1. A timestamp against 5 pairs group 2
// with group 1 and is refused. An operand without a type changes nothing, so NULL fits beside a
// column of any type here.
zdr_error_t unify(condition_type_checker& c, std::uint8_t type)
{
    if (type == no_condition_type) return zdr_e_ok;
    if (c.current_type == no_condition_type) {
        c.current_type = type;
        return zdr_e_ok;
    }
    const int group = group_of(c.current_type);
    if (group != 0 && group == group_of(type)) return zdr_e_ok;
    c.messages.push_back(
        fmt::format("Cannot compare {} to {}.", condition_type_name(c.current_type), condition_type_name(type)));
    return zdr_e_invalid_query;
}

// Timestamps pass as well as numbers, and so does an operand whose type is not known; texts, blobs
// and symbols do not.
zdr_error_t require_arithmetic(condition_type_checker& c)
{
    const std::uint8_t t = c.current_type;
    if (t == no_condition_type || t == type_double || t == type_int64 || t == type_timestamp) return zdr_e_ok;
    c.messages.push_back(fmt::format("Expected arithmetic type, got {}.", condition_type_name(t)));
    return zdr_e_invalid_query;
}

// Only the table's own name is compared, not its alias, so a column still qualified by a differing
// alias ends as "Cannot find table".
const condition_table* table_named(const condition_type_checker& c, std::string_view name)
{
    for (const condition_table& t : c.tables)
        if (t.name() == name) return &t;
    return nullptr;
}

zdr_error_t check_column(condition_type_checker& c, const identifier& column)
{
    const condition_table* table = table_named(c, column.table_name);
    if (table == nullptr) {
        c.messages.push_back(fmt::format("Cannot find table '{}'.", column.table_name));
        return zdr_e_alias_not_found;
    }
    // The special columns are answered before the lookup in the table's column map. $rowid leaves
    // the running type alone, so it can stand beside an operand of any type.
    if (column.column_name == kernel::timestamp_column_name) return unify(c, type_timestamp);
    if (column.column_name == "$table") return unify(c, type_string);
    if (column.column_name == "$rowid") return zdr_e_ok;
    const kernel::column_info* info = table->find(column.column_name);
    if (info == nullptr) {
        c.messages.push_back(
            fmt::format("Cannot find column '{}' in table '{}'.", column.column_name, column.table_name));
        return zdr_e_column_not_found;
    }
    // A JSON path reads text out of the column.
    if (!column.path.empty()) return unify(c, type_string);
    // A negative kernel type stands for no type and must be caught before the cast, which would
    // turn it into some large unsigned number.
    return unify(c, info->type < 0 ? no_condition_type : static_cast<std::uint8_t>(info->type));
}

std::uint8_t literal_type(std::uint8_t t) noexcept
{
    // A set takes the type of its elements, so `n IN (1, 2)` is checked just as `n = 1` is.
    // Booleans count as int64 and can therefore be compared with numbers. NULL falls to the
    // default.
    switch (t) {
    case tag::integer:
    case tag::boolean:
    case tag::integer_set: return type_int64;
    case tag::floating:
    case tag::floating_set: return type_double;
    case tag::timestamp:
    case tag::timestamp_set: return type_timestamp;
    case tag::string:
    case tag::string_set:
    case tag::pattern: return type_string;
    default: return no_condition_type;
    }
}

bool same_table_name(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The number an arithmetic operand gives: int64 (a flag counts as one),
// double, or no_condition_type where it is no plain number or is not told
// here (a null, a text, a time).
std::uint8_t number_kind(const condition_type_checker& c, const conditional_expression& e)
{
    if (e.valueless_by_exception()) return no_condition_type;
    return std::visit(
        [&](const auto& held) -> std::uint8_t {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<T, identifier>) {
                const condition_table* table = table_named(c, held.table_name);
                // A column with a JSON path is left out because it yields text, whatever the type
                // of the column itself.
                const kernel::column_info* info =
                    table == nullptr || !held.path.empty() ? nullptr : table->find(held.column_name);
                if (info == nullptr || (info->type != type_int64 && info->type != type_double))
                    return no_condition_type;
                return static_cast<std::uint8_t>(info->type);
            } else if constexpr (requires { typename T::element_type::operation_type; }) {
                using Op = typename T::element_type::operation_type;
                if (!held) return no_condition_type;
                if constexpr (std::is_same_v<Op, negation>) {
                    return number_kind(c, held->operand);
                } else if constexpr (std::is_same_v<Op, cast>) {
                    // A cast of kind none hands on its operand's number; the other kinds yield
                    // int64, the same type that the main walk gives them.
                    return held->op.kind == cast_kind::none ? number_kind(c, held->operand) : type_int64;
                } else if constexpr (std::is_same_v<Op, bitwise_and>) {
                    return type_int64;
                } else if constexpr (std::is_same_v<Op, plus> || std::is_same_v<Op, minus> ||
                                     std::is_same_v<Op, times> || std::is_same_v<Op, divide> ||
                                     std::is_same_v<Op, modulus>) {
                    const std::uint8_t l = number_kind(c, held->left), r = number_kind(c, held->right);
                    // One side that cannot be told makes the whole result untold, so that a
                    // remainder above it is let through and not refused on a guess.
                    if (l == no_condition_type || r == no_condition_type) return no_condition_type;
                    // One double makes the result double: with an int64 column n, `n + 1` is int64
                    // and `n * 1.5` is double.
                    return l == type_int64 && r == type_int64 ? type_int64 : type_double;
                } else {
                    return no_condition_type;
                }
            } else {
                switch (e.tag()) {
                case tag::integer:
                case tag::boolean: return type_int64;
                case tag::floating: return type_double;
                default: return no_condition_type;
                }
            }
        },
        e.storage());
}

// A remainder pairs integers with integers and doubles with doubles only:
// refused here, before any read, so that the nodes' road and the client's
// give the one answer.
template <class Node>
zdr_error_t check_remainder_operands(condition_type_checker& c, const Node& node)
{
    // For int64 n, `(n + 1) % 2` pairs int64 with int64 and passes, while `n % 2.0` pairs int64
    // with double and is refused. The kinds are worked out afresh from the two operands because
    // the running type keeps only the first number type met.
    const std::uint8_t l = number_kind(c, node.left), r = number_kind(c, node.right);
    if (l == no_condition_type || r == no_condition_type || l == r) return zdr_e_ok;
    c.messages.push_back(fmt::format("Invalid types for operation: operator '%' does not accept {} and {}.",
                                     condition_type_name(l), condition_type_name(r)));
    return zdr_e_invalid_query;
}

zdr_error_t check(condition_type_checker& c, const conditional_expression& condition);

template <class Node>
zdr_error_t check_comparison(condition_type_checker& c, const Node& node)
{
    // In a per-table clause, a column on the right must belong to a table already named on the
    // left: `t.a = u.b` collects {t}, meets u and is refused. A side without columns, such as a
    // literal, passes. This runs before the type checks, so its message comes ahead of any type
    // mismatch.
    if (c.per_table_clause) {
        std::vector<std::string> left_tables;
        for (const identifier& column : collect_column_references(node.left))
            if (!same_table_name(left_tables, column.table_name)) left_tables.push_back(column.table_name);
        if (!left_tables.empty()) {
            for (const identifier& column : collect_column_references(node.right)) {
                if (same_table_name(left_tables, column.table_name)) continue;
                c.messages.push_back(
                    fmt::format("Comparing columns of two tables ('{}' and '{}') is not supported in this clause.",
                                left_tables.front(), column.table_name));
                return zdr_e_not_implemented;
            }
        }
    }
    // The running type is not cleared between the sides; carrying the left type into the right one
    // is what compares them.
    if (const zdr_error_t e = check(c, node.left); e != zdr_e_ok) return e;
    if (const zdr_error_t e = check(c, node.right); e != zdr_e_ok) return e;
    // A symbol column holds codes, which only a text names; NULL names none
    // (the empty text stands for a missing symbol). Refused here like every
    // other literal that is no text, so that no statement kind or read road
    // is left to give it a meaning of its own.
    if (c.current_type == type_symbol && (node.left.tag() == tag::null || node.right.tag() == tag::null)) {
        c.messages.emplace_back("Cannot compare symbol to NULL.");
        return zdr_e_invalid_query;
    }
    return zdr_e_ok;
}

// A cast or zone shift: its operand is typed as a comparison of its own,
// which must be a timestamp; `result` is what it hands on.
template <class Node>
zdr_error_t check_timestamp_operation(condition_type_checker& c, const Node& node, std::uint8_t result,
                                      const std::string& refused)
{
    // The outer type is put aside so that the operand is not compared with it. In `n = CAST(ts)`
    // with a cast to int64, n sets int64, ts is typed alone as timestamp, int64 is put back and
    // the cast's int64 result fits. Without this, ts would be compared with n and refused.
    const std::uint8_t outer = c.current_type;
    c.current_type = no_condition_type;
    if (const zdr_error_t e = check(c, node.operand); e != zdr_e_ok) return e;
    const std::uint8_t inner = c.current_type;
    c.current_type = outer;
    if (inner != no_condition_type && inner != type_timestamp) {
        // `refused` is a format string with one open `{}` for the operand's type. The caller that
        // builds it with fmt::format writes `{{}}` so that the placeholder survives the first
        // pass.
        c.messages.push_back(fmt::format(fmt::runtime(refused), condition_type_name(inner)));
        return zdr_e_incompatible_type;
    }
    return unify(c, result);
}

zdr_error_t check(condition_type_checker& c, const conditional_expression& condition);

// A part that AND, OR, NOT or the clause itself takes as true or false: a
// number counts (zero is false), a time, a text or a blob is no truth.
zdr_error_t check_truth(condition_type_checker& c, const conditional_expression& condition)
{
    // Clearing the type makes each part independent; otherwise `n = 1 AND s = 'x'` would fail for
    // mixing an int64 with a text.
    c.current_type = no_condition_type;
    if (const zdr_error_t e = check(c, condition); e != zdr_e_ok) return e;
    const std::uint8_t t = condition.tag();
    // Only nodes that yield a plain value are judged by the running type. A comparison leaves its
    // operands' type behind, so after `ts > x` the type is timestamp although the result is a
    // truth value; the tag tells the two apart. The range test needs the arithmetic tags to stay
    // contiguous from plus to bitwise_and.
    const bool value = t == tag::column || t == tag::timestamp || t == tag::string || t == tag::pattern ||
                       t == tag::cast || t == tag::negation || t == tag::concat || t == tag::at_time_zone ||
                       (t >= tag::plus && t <= tag::bitwise_and);
    const std::uint8_t type = c.current_type;
    if (value && (type == type_timestamp || type == type_string || type == type_blob || type == type_symbol)) {
        c.messages.push_back(fmt::format("Got the {} '{}' where a condition is expected.", condition_type_name(type),
                                         conditional_expression_to_string(condition)));
        return zdr_e_incompatible_type;
    }
    return zdr_e_ok;
}

zdr_error_t check(condition_type_checker& c, const conditional_expression& condition)
{
    if (condition.valueless_by_exception()) return zdr_e_ok;
    const std::uint8_t t = condition.tag();
    return std::visit(
        [&](const auto& held) -> zdr_error_t {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<T, identifier>) {
                return check_column(c, held);
            } else if constexpr (std::is_same_v<T, find_request>) {
                // A FIND request brings no type of its own: it is accepted or refused by the type
                // met before it, and leaves that type unchanged.
                if (c.current_type <= type_symbol) return zdr_e_ok;
                c.messages.push_back(fmt::format("Cannot compare {} to {}.", condition_type_name(c.current_type),
                                                 stream_format_value(held)));
                return zdr_e_invalid_query;
            } else if constexpr (requires { typename T::element_type::operation_type; }) {
                using Op = typename T::element_type::operation_type;
                if (!held) return zdr_e_ok;
                const auto& node = *held;
                if constexpr (std::is_same_v<Op, and_> || std::is_same_v<Op, or_>) {
                    if (const zdr_error_t e = check_truth(c, node.left); e != zdr_e_ok) return e;
                    return check_truth(c, node.right);
                } else if constexpr (std::is_same_v<Op, not_>) {
                    return check_truth(c, node.operand);
                } else if constexpr (std::is_same_v<Op, cast>) {
                    // A cast of kind none is transparent: its operand keeps its type and is not
                    // required to be a timestamp.
                    if (node.op.kind == cast_kind::none) return check(c, node.operand);
                    return check_timestamp_operation(
                        c, node, type_int64,
                        fmt::format("Cannot apply cast {} to {{}}.", cast_kind_name(node.op.kind)));
                } else if constexpr (std::is_same_v<Op, at_time_zone>) {
                    return check_timestamp_operation(c, node, type_timestamp, "Cannot apply AT TIME ZONE to {}.");
                } else if constexpr (std::is_same_v<Op, negation>) {
                    if (const zdr_error_t e = check(c, node.operand); e != zdr_e_ok) return e;
                    return require_arithmetic(c);
                } else if constexpr (requires { node.operand; }) {
                    return check(c, node.operand); // aggregations, $timestamp of, IS NULL
                } else if constexpr (std::is_same_v<Op, plus> || std::is_same_v<Op, minus> ||
                                     std::is_same_v<Op, times> || std::is_same_v<Op, divide> ||
                                     std::is_same_v<Op, modulus> || std::is_same_v<Op, bitwise_and>) {
                    if (const zdr_error_t e = check(c, node.left); e != zdr_e_ok) return e;
                    if (const zdr_error_t e = require_arithmetic(c); e != zdr_e_ok) return e;
                    if (const zdr_error_t e = check(c, node.right); e != zdr_e_ok) return e;
                    // Needed besides the test on the left: in `NULL + 'a'` the left side has no
                    // type and passes, and only this second test sees the text.
                    if (const zdr_error_t e = require_arithmetic(c); e != zdr_e_ok) return e;
                    // unify lets int64 and double mix because they share a group, so the stricter
                    // rule for remainders needs this extra check. It comes last, once both
                    // operands are known to be valid.
                    if constexpr (std::is_same_v<Op, modulus>) return check_remainder_operands(c, node);
                    return zdr_e_ok;
                } else if constexpr (std::is_same_v<Op, concat>) {
                    if (const zdr_error_t e = check(c, node.left); e != zdr_e_ok) return e;
                    return check(c, node.right);
                } else {
                    return check_comparison(c, node); // comparisons, matches, IN
                }
            } else {
                return unify(c, literal_type(t)); // literals and sets; NULL has no type
            }
        },
        condition.storage());
}

} // namespace condition_types_detail

const char* condition_type_name(std::uint8_t type) noexcept
{
    // A type number for which the kernel has no name is printed as "unknown", so the messages can
    // be built for any value.
    return kernel::column_type_name(type).value_or("unknown").data();
}

zdr_error_t check_condition_types(condition_type_checker& checker, const conditional_expression& condition)
{
    // The clause as a whole is itself a truth value, so a bare text such as `WHERE 'x'` is refused
    // while a bare number passes. The running type is cleared on entry, which lets one checker
    // serve several clauses in turn; its messages accumulate.
    return condition_types_detail::check_truth(checker, condition);
}

} // namespace zdr::query
