/*
 * Infers the type code of every shown output column of a SELECT before rows are read, and turns
 * the codes into a one-row result that carries column names and types. Two walks over an
 * expression work side by side: infer_expression_type speaks in table column codes and marks the
 * unknown with an empty optional, while evaluated_type speaks in result type codes and may throw
 * api_exception when an operator refuses its operands. infer_output_column_types runs both for
 * each entry against each table, lets the evaluated type correct the inferred one, and then looks
 * for ambiguous column names. describe_select_output must analyse the statement first, because the
 * select list, tables and column names it reads come from the filled context.
 */
#include "zdr/query/analysis/output_column_types.hpp"

#include <bit>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zdr/aggregation/state/aggregation_records.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/analysis/select_driver.hpp"
#include "zdr/query/analysis/select_output_description.hpp"
#include "zdr/query/evaluation/expression/node_visitor.hpp"
#include "zdr/query/expression/client_function.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/query_context.hpp"
#include "zdr/query_results/column/result_rules.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace output_column_types_detail {

using type = std::optional<std::uint8_t>;

// The codes the inference rules name themselves. Blob and symbol reach an inferred type from a
// column's own code, and blob also through table_type_of.
constexpr std::uint8_t double_code = static_cast<std::uint8_t>(kernel::column_type::double_);
constexpr std::uint8_t int64_code = static_cast<std::uint8_t>(kernel::column_type::int64);
constexpr std::uint8_t timestamp_code = static_cast<std::uint8_t>(kernel::column_type::timestamp);
constexpr std::uint8_t string_code = static_cast<std::uint8_t>(kernel::column_type::string);

// A qualifier or a path makes this false, so a qualified $timestamp is not taken for the built-in
// column and goes to the lookup by name instead.
[[nodiscard]] bool plain_named(const identifier& c, std::string_view name) noexcept
{
    return c.table_name.empty() && c.path.empty() && c.column_name == name;
}

[[nodiscard]] type column_type_of(const identifier& c, const inference_table& table)
{
    if (plain_named(c, kernel::timestamp_column_name)) return timestamp_code;
    if (plain_named(c, "$table")) return string_code;
    // The lookup uses the bare column name; qualifier and path take no part in it. A column the
    // table lacks gives an empty type, which lets the caller go on to another table.
    const auto found = table.columns.find(c.column_name);
    if (found == table.columns.end()) return std::nullopt;
    return found->second;
}

// Arithmetic and IF: int64 unless one side is a double.
[[nodiscard]] type numeric_join(type a, type b) noexcept
{
    // Any known code that is not double counts as int64 here, timestamp, string and the NULL
    // literal included: 2 and 3 give 2, 6 and 0 give 0.
    if (!a || !b) return std::nullopt;
    return (*a != double_code && *b != double_code) ? int64_code : double_code;
}

// Node kinds are told apart at compile time by their members: third, then right, then a single
// operand. It recurses through infer_expression_type, so an unknown leaf travels upwards until an
// operator with a fixed result type stops it.
template <class Node>
[[nodiscard]] type infer_node(const Node& n, std::uint8_t tag, const inference_table& table)
{
    if constexpr (requires { n->third; }) {
        // The condition in first has no influence on the type, so it is not inferred here.
        const type then_type = infer_expression_type(n->second, table);
        const type else_type = infer_expression_type(n->third, table);
        if (!then_type || !else_type) return std::nullopt;
        // Equal types must leave before numeric_join, which knows just int64 and double: two
        // strings (4 and 4) stay 4 here, whereas the join would make them 2.
        if (*then_type == *else_type) return then_type;
        return numeric_join(then_type, else_type);
    } else if constexpr (requires { n->right; }) {
        switch (tag) {
        case value_tag::equal:
        case value_tag::not_equal:
        case value_tag::less:
        case value_tag::less_equal:
        case value_tag::greater:
        case value_tag::greater_equal:
        case value_tag::bitwise_and:
        case value_tag::has_null: return int64_code;
        case value_tag::covariance:
        case value_tag::correlation:
        case value_tag::slope:
        case value_tag::time_weighted_avg: return double_code;
        case value_tag::logarithm:
        // Left empty on purpose of the caller's rule: infer_output_column_types records no type
        // for such an entry, even where evaluated_type could name one.
        case value_tag::power: return std::nullopt;
        case value_tag::plus:
        case value_tag::minus:
        case value_tag::times:
        case value_tag::divide:
        case value_tag::modulus:
            return numeric_join(infer_expression_type(n->left, table), infer_expression_type(n->right, table));
        case value_tag::concat: return string_code;
        default: return infer_expression_type(n->left, table); // lead, lag
        }
    } else {
        // The cases with a fixed code do not look at the operand, so a cast of an unknown column
        // is still int64.
        switch (tag) {
        case value_tag::cast: return int64_code;
        case value_tag::ip: return string_code;
        case value_tag::agg_timestamp:
        case value_tag::at_time_zone: return timestamp_code;
        case value_tag::has_value: return int64_code;
        case value_tag::aggregation:
        case value_tag::window:
            // This template is instantiated for every node with an op, also for those whose op has
            // no aggregation member; without the compile-time test they would not compile.
            if constexpr (requires { n->op.aggregation; }) {
                const type operand = infer_expression_type(n->operand, table);
                if (!operand) return std::nullopt;
                return aggregation_result_type(n->op.aggregation, *operand);
            } else {
                return std::nullopt;
            }
        default: return infer_expression_type(n->operand, table); // lookup, transformation .. logn, rounding, quantile
        }
    }
}

// A name enters the map when at least one table has it, and the set keeps each table once however
// often the expression repeats the column. The size of the set is therefore the number of
// differently named tables that could be meant.
void record_column(const identifier& c, column_tables_map& out, std::span<const inference_table> tables)
{
    if (!c.table_name.empty() || c.column_name == kernel::timestamp_column_name || c.column_name == "$table") return;
    for (const inference_table& t : tables)
        if (t.columns.contains(c.column_name)) out[c.column_name].insert(t.name);
}

// The result type code (result_type) an expression's values have when it is
// evaluated, where the types of its leaves settle it, each operator's type
// found by its own kernel (operator_result_type): a pair of operand types
// that evaluation refuses throws the same refusal here, before any row is
// read. Nothing where a leaf's type is not known before the rows are (the
// NULL literal, lookups, windows, transformations, sub-selects); the
// operands below are still checked.
std::optional<std::int32_t> evaluated_type(const expression& e, const inference_table& table)
{
    // A plain column and an aggregation over a column share this path; aggregation_none marks the
    // plain one, which keeps the column's own type. It returns before the operand walk below.
    if (const auto key = as_aggregated_column(e)) {
        const identifier& c = key->column;
        if (!c.path.empty()) return std::nullopt;
        const type column = column_type_of(c, table);
        if (!column) return std::nullopt;
        const auto read_as = result_type_of_column(*column, symbols_read_as::text);
        if (!read_as) return std::nullopt;
        if (key->aggregation == aggregation_none) return code_of(*read_as);
        return aggregation_result_column_type(static_cast<std::uint8_t>(key->aggregation), code_of(*read_as));
    }
    switch (e.tag()) {
    case value_tag::integer: return code_of(result_type::int64);
    case value_tag::floating: return code_of(result_type::double_value);
    case value_tag::timestamp: return code_of(result_type::timestamp);
    case value_tag::string: return code_of(result_type::string);
    case value_tag::null:
    case value_tag::sub_select: return std::nullopt;
    default: break;
    }
    // The recursive call comes before the test of known, so the walk does not stop at the first
    // unknown operand and a refusal in a later one is still thrown.
    std::vector<std::int32_t> operands;
    bool known = true;
    for_each_operand(e, [&](const expression& operand) {
        const std::optional<std::int32_t> t = evaluated_type(operand, table);
        known = known && t.has_value();
        // The none code just fills the operand's place. It never reaches a kernel rule, since
        // known is then false and both uses of operands below check that first.
        operands.push_back(t.value_or(code_of(result_type::none)));
    });
    // These results do not depend on the operand's type, so they come before the general test of
    // known: a cast of NULL is int64. They come after the walk so that a refusal inside the
    // operand is not missed.
    switch (e.tag()) {
    case value_tag::cast: return code_of(result_type::int64);
    case value_tag::ip: return code_of(result_type::string);
    case value_tag::agg_timestamp: return code_of(result_type::timestamp);
    case value_tag::aggregation:
        if (!known || operands.empty()) return std::nullopt;
        if (const auto* node = std::get_if<expression_alternative<value_tag::aggregation>>(&e.storage()); node && *node)
            return aggregation_result_column_type(static_cast<std::uint8_t>((*node)->op.aggregation), operands[0]);
        return std::nullopt;
    default: break;
    }
    if (!known) return std::nullopt;
    return operator_result_type(e, operands);
}

// A result type as a table column type, where one stands for it.
type table_type_of(std::int32_t result) noexcept
{
    // A count has no table column type of its own and becomes int64. Result types without a
    // counterpart give nothing, and the caller then keeps the type it inferred.
    switch (result) {
    case code_of(result_type::double_value): return double_code;
    case code_of(result_type::blob): return static_cast<std::uint8_t>(kernel::column_type::blob);
    case code_of(result_type::int64):
    case code_of(result_type::count): return int64_code;
    case code_of(result_type::timestamp): return timestamp_code;
    case code_of(result_type::string): return string_code;
    default: return std::nullopt;
    }
}

} // namespace output_column_types_detail

// The kind's result rule among table column type codes, which have no count
// and no array types.
std::uint8_t aggregation_result_type(zdr::aggregation_type kind, std::uint8_t operand) noexcept
{
    using namespace output_column_types_detail;
    using rule = aggregation::result_rule;
    // A kind without a record, or one whose result is an array or has no rule, gives 255 rather
    // than an empty optional: the entry still gets a type, marked as not fixed.
    const aggregation::aggregation_record* record = aggregation::find_aggregation_record(kind);
    if (record == nullptr) return unfixed_type_code;
    switch (record->result) {
    case rule::operand: return operand;
    case rule::double_value: return double_code;
    case rule::count:
    case rule::int64: return int64_code;
    case rule::timestamp: return timestamp_code;
    case rule::operand_array:
    case rule::none: return unfixed_type_code;
    }
    return unfixed_type_code;
}

std::optional<std::int32_t> evaluated_result_type(const expression& e, const inference_table& table)
{
    return output_column_types_detail::evaluated_type(e, table);
}

// Leaves are settled in the switch; operator nodes go through the visit to infer_node. Unlike
// evaluated_type, this walk asks no kernel whether the operand types fit together.
std::optional<std::uint8_t> infer_expression_type(const expression& e, const inference_table& table)
{
    using namespace output_column_types_detail;
    const std::uint8_t tag = e.tag();
    switch (tag) {
    // NULL is a known type with its own code, not an empty one, so an IF or a sum with NULL on one
    // side still gets a type.
    case value_tag::null: return null_type_code;
    case value_tag::integer: return int64_code;
    case value_tag::floating: return double_code;
    case value_tag::timestamp: return timestamp_code;
    case value_tag::string: return string_code;
    case value_tag::column: return column_type_of(std::get<identifier>(e.storage()), table);
    case value_tag::sub_select: {
        const auto& sub = std::get<std::shared_ptr<sub_select>>(e.storage());
        if (!sub) return std::nullopt;
        // The sub-select's column is looked up by name in the table passed in, like a column of
        // the outer statement.
        const type column = column_type_of(sub->column.column, table);
        if (!column) return std::nullopt;
        return aggregation_result_type(sub->column.aggregation, *column);
    }
    default: break;
    }
    return std::visit(
        [&](const auto& held) -> type {
            // Alternatives without an op member have no rule here and give an empty type, as does
            // an empty node pointer.
            if constexpr (requires { held->op; }) {
                if (!held) return std::nullopt;
                return infer_node(held, tag, table);
            } else {
                return std::nullopt;
            }
        },
        e.storage());
}

void collect_column_tables(const expression& e, column_tables_map& out, std::span<const inference_table> tables)
{
    using output_column_types_detail::record_column;
    std::visit(
        [&](const auto& held) {
            using held_type = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<held_type, identifier>) {
                record_column(held, out, tables);
            } else if constexpr (requires { held->third; }) {
                // The condition counts here although it does not affect the type: an ambiguous
                // column in it is reported too.
                collect_column_tables(held->first, out, tables);
                collect_column_tables(held->second, out, tables);
                collect_column_tables(held->third, out, tables);
            } else if constexpr (requires { held->right; }) {
                collect_column_tables(held->left, out, tables);
                collect_column_tables(held->right, out, tables);
            } else if constexpr (requires { held->operand; }) {
                collect_column_tables(held->operand, out, tables);
            }
        },
        e.storage());
}

zdr_error_t infer_output_column_types(const std::list<client_function>& select_list,
                                      std::span<const inference_table> tables,
                                      std::map<std::uint64_t, std::uint8_t>& types, std::vector<std::string>& messages)
{
    using output_column_types_detail::type;
    // Cleared at the start and again before each failing return, so a caller never sees types from
    // an earlier call or a half-filled map.
    types.clear();
    const inference_table none;
    // Without tables, an empty one stands in so that literals and operators over them still get
    // types: 1 + 2.5 joins 2 and 0 to 0. evaluated_type is not asked on this path, so no operand
    // pair is refused here.
    if (tables.empty()) {
        for (const client_function& f : select_list) {
            if (f.hidden || !f.output_position) continue;
            if (const type t = infer_expression_type(f.expression, none)) types[*f.output_position] = *t;
        }
        return zdr_e_ok;
    }
    column_tables_map column_tables;
    for (const client_function& f : select_list) {
        if (f.hidden || !f.output_position) continue;
        for (const inference_table& table : tables) {
            // The type the evaluation gives where the operands settle it,
            // refused where the evaluation refuses it.
            std::optional<std::int32_t> evaluated;
            // evaluated_type reports a refused operand pair by throwing; it becomes a message and
            // a return code here. The first refusal ends the whole inference.
            try {
                evaluated = output_column_types_detail::evaluated_type(f.expression, table);
            } catch (const api_exception& e) {
                if (!e.message().empty()) messages.push_back(e.message());
                types.clear();
                return e.code();
            }
            // A type the rules above name is the one evaluation gives (exp,
            // ln and the roundings of integers give doubles); one they do
            // not name is still left to the rows.
            type t = infer_expression_type(f.expression, table);
            // For exp of an int64 column, the inference passes on the operand's 2 while evaluation
            // says double, so 0 is recorded. NULL (6) and unfixed (255) are excluded and keep
            // their codes whatever evaluation says.
            if (t && *t != null_type_code && *t != unfixed_type_code && evaluated)
                if (const type as_column = output_column_types_detail::table_type_of(*evaluated)) t = as_column;
            // A table that cannot type the entry leaves the type from an earlier table in place.
            // An entry that no table can type adds no columns to the ambiguity check either.
            if (!t) continue;
            types[*f.output_position] = *t;
            // This looks at all tables on each pass of the inner loop; repeating it changes
            // nothing because the owners are sets.
            collect_column_tables(f.expression, column_tables, tables);
        }
    }
    // Reported in column-name order, so that the message does not depend on
    // hashing.
    const std::map<std::string, std::set<std::string>> ordered(column_tables.begin(), column_tables.end());
    // Only the first ambiguous name in byte order is reported. With x in tables b and a, the
    // owners are listed as a, b.
    for (const auto& [column, owners] : ordered) {
        if (owners.size() < 2) continue;
        messages.push_back(fmt::format("Column '{}' is ambiguous: exists in tables [{}]. Please qualify the column.",
                                       column, fmt::join(owners, ", ")));
        types.clear();
        return zdr_e_invalid_argument;
    }
    return zdr_e_ok;
}

// What CREATE TABLE ... AS SELECT reads of its SELECT before any row
// (select_output_description.hpp).
namespace select_output_description_detail {

// A table whose columns are not there still gets an entry without columns. The list is then not
// empty, and $timestamp and $table can still be typed against it.
std::vector<inference_table> inference_tables(const statement_tables& tables)
{
    std::vector<inference_table> out;
    out.reserve(tables.size());
    for (const auto& [name, table] : tables) {
        inference_table t;
        t.name = name;
        // The range test must come before the narrowing cast: -1 would turn into 255, the unfixed
        // code, and 256 into 0, a double.
        if (table.columns)
            for (const auto& [column, info] : table.columns->columns)
                if (info.type >= 0 && info.type <= 5) t.columns.emplace(column, static_cast<std::uint8_t>(info.type));
        out.push_back(std::move(t));
    }
    return out;
}

// The cell carries the column's type with a null or empty value: NaN for a double, the lowest
// int64 for an int64, and that same word twice for a timestamp. A code without a result type gives
// a none cell.
zdr_query_cell_t schema_cell(std::uint8_t type) noexcept
{
    constexpr std::uint64_t null_word = std::uint64_t{1} << 63; // the int64 null
    const std::optional<result_type> read_as = result_type_of_column(type, symbols_read_as::text);
    if (!read_as) return none_cell();
    switch (*read_as) {
    case result_type::double_value:
        return typed_cell(zdr_query_cell_double, std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN()),
                          0);
    case result_type::blob: return typed_cell(zdr_query_cell_blob, 0, 0);
    case result_type::int64: return typed_cell(zdr_query_cell_int64, null_word, 0);
    case result_type::timestamp: return typed_cell(zdr_query_cell_timestamp, null_word, null_word);
    case result_type::string: return typed_cell(zdr_query_cell_string, 0, 0);
    default: return none_cell();
    }
}

// The step receives result along with the context, and result is returned afterwards. A thrown
// api_exception replaces it with its own code, and the context keeps whatever was filled in before
// the throw. Other exception types pass through to the caller.
zdr_error_t analyse(query_host& host, const ast::parsed_select& select, analysis_context& context)
{
    zdr_error_t result = zdr_e_ok;
    try {
        select_step_context step{result, host, select, context};
        analyze_select_statement(step);
    } catch (const api_exception& e) {
        log::detail::log_message(log::level::error, "exception caught while describing a SELECT: {}", e.what());
        result = e.code();
        if (!e.message().empty()) context.messages.push_back(e.message());
    }
    return result;
}

} // namespace select_output_description_detail

// Cells are placed by output position, so types must be keyed by the same index as the column
// names. With three columns and types for 0 and 2, cell 1 is a none cell.
void append_schema_row(const std::map<std::uint64_t, std::uint8_t>& types, std::size_t column_count,
                       query_result& result)
{
    zdr_query_cell_t* cells = result.append_block(column_count);
    for (std::size_t i = 0; i < column_count; ++i) {
        const auto found = types.find(i);
        cells[i] = found == types.end() ? none_cell() : select_output_description_detail::schema_cell(found->second);
    }
    result.append_row(cells);
}

// The analysis works directly in out.context, so the caller finds its messages, tables and select
// list there after success and failure alike.
zdr_error_t describe_select_output(query_host& host, const ast::parsed_select& select, select_output_description& out)
{
    namespace detail = select_output_description_detail;
    analysis_context& context = out.context;
    const zdr_error_t analysed = detail::analyse(host, select, context);
    if (is_failure(analysed)) {
        out.result = make_message_result(join_messages(context.messages));
        return analysed;
    }
    // Set before the types are inferred, so it is also true when the inference below fails; that
    // tells a statement that failed its analysis from one that failed on its types.
    out.analysed = true;
    // With neither names nor entries there are no columns to describe, so the result is just the
    // messages, and the call succeeds.
    if (context.column_names.empty() && context.select_list.empty()) {
        out.result = make_message_result(join_messages(context.messages));
        return zdr_e_ok;
    }
    const std::vector<inference_table> tables = detail::inference_tables(context.tables);
    std::map<std::uint64_t, std::uint8_t> types;
    if (const zdr_error_t e = infer_output_column_types(context.select_list, tables, types, context.messages);
        is_failure(e)) {
        // The ambiguity (0xc2000018) is the one refusal here that a run of
        // the SELECT settles by its rows; every other one is the SELECT's.
        out.refused = e != zdr_e_invalid_argument;
        out.result = make_message_result(join_messages(context.messages));
        return e;
    }
    out.result = query_result{};
    out.result.message = join_messages(context.messages);
    out.result.assign_column_names(context.column_names);
    // The row's width comes from the names, not from types, so a column whose type stayed unknown
    // still has its cell.
    append_schema_row(types, context.column_names.size(), out.result);
    return zdr_e_ok;
}

} // namespace zdr::query
