/*
 * Turns an expression tree into result columns and keeps failures from leaving as exceptions.
 * execute_expression builds the context and calls evaluate_expression, which answers column
 * references and literals itself and passes other nodes to execute_expression_node. A failure
 * below unwinds to execute_expression, which reports it as a code.
 */
#include "zdr/query/evaluation/expression/execute_expression.hpp"

#include <exception>

#include "zdr/log/log.hpp"
#include "zdr/query/evaluation/expression/node_visitor.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/serialization/buffer_copy.hpp"

namespace zdr::query {

namespace {

// One row at the null timestamp, labelled "$none".
template <typename V>
table_column_list literal(result_type type, V value)
{
    auto column = make_timestamped_column(type);
    // V must be the value type that belongs to the given type, as int64 goes with std::int64_t;
    // with another pairing std::get throws.
    std::get<timestamped_values<V>>(column->values).push_back(zdr::null_timespec, std::move(value));
    return {table_column{no_table(), std::move(column)}};
}

} // namespace

table_column_list evaluate_expression(const expression_context& context, const expression& value)
{
    // Column references leave before the switch, with the aggregation separated from the column,
    // so the cases below need not handle them.
    if (const auto column = as_aggregated_column(value))
        return evaluate_column_reference(context, static_cast<std::uint8_t>(column->aggregation), column->column);

    switch (value.tag()) {
    // An expression with tag 0 is treated as NULL, and NULL is typed as a double.
    case 0:
    case value_tag::null: return literal(result_type::double_value, null_storage_value<double>());
    case value_tag::integer: return literal(result_type::int64, std::get<std::int64_t>(value));
    case value_tag::floating: return literal(result_type::double_value, std::get<double>(value));
    case value_tag::timestamp: return literal(result_type::timestamp, std::get<zdr::timespec>(value));
    case value_tag::string: {
        const auto& text = std::get<std::string>(value);
        return literal(result_type::string, buffer_handle{zdr::make_shared_buffer_copy(text.data(), text.size())});
    }
    // A sub-select gives an empty list here, not an error.
    case value_tag::sub_select: return {};
    default: return execute_expression_node(context, value);
    }
}

expression_result execute_expression(const expression& value, const expression_columns& columns, bool merge_tables)
{
    const expression_context context{columns, merge_tables};
    expression_result result;
    try {
        result.columns = evaluate_expression(context, value);
        // Set only once evaluation has returned, so after a throw it is still false and the
        // columns are empty.
        result.has_value = true;
    } catch (const api_exception& e) {
        // A code alone is the walk's own refusal; a text says what broke.
        if (!e.message().empty())
            log::detail::log_message(log::level::error, "exception caught while executing expression: {}", e.what());
        result.code = e.code();
        result.message = e.message();
    } catch (const std::exception& e) {
        log::detail::log_message(log::level::error, "exception caught while executing expression: {}", e.what());
        // The message stays empty here: the exception's text goes to the log and the caller gets
        // only the code.
        result.code = zdr_e_internal_local;
    }
    return result;
}

} // namespace zdr::query
