#include <algorithm>
#include <optional>
#include <vector>

#include "zdr/query/analysis/select_output_description.hpp"
#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/dispatch/prepare_statement.hpp"
#include "zdr/query/dispatch/select_source_dispatch.hpp"
#include "zdr/query/executors/create_table.hpp"
#include "zdr/query/executors/select_source.hpp"

namespace zdr::query {

namespace dispatch_create_table_detail {

// CREATE TABLE with a column list.
struct create_table_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::create_table;
    using prepared = prepared_create_table;

    static zdr_error_t prepare(prepared_create_table& out, const ast::parsed_create_table& statement,
                               query_context& context)
    {
        return prepare_create_table(out, statement, context.analysis);
    }

    static auto executors(const prepared_create_table& prepared, const ast::parsed_create_table&,
                          query_context& context)
    {
        return std::tuple{[&prepared, &context] {
            return execute_create_table(create_table_frame{context.host, &prepared, nullptr, &context.statement});
        }};
    }
};

// CREATE TABLE ... AS SELECT: the SELECT's output described without reading
// a row (its column names and the types their values have); only when a
// column's type shows in the rows alone does the SELECT run, and the
// columns are derived from its result. Then the creation.
struct create_from_select_prepared {
    select_plan plan;
    prepared_create_table_from_select header;
    bool described = false;
};

// The definitions of the described columns (`$table` and hidden ones left
// out), or nothing when a shown column's type is not known before a row is
// read.
std::optional<std::vector<column_description>> described_columns(const query_result& shape,
                                                                 const analysis_context& analysis)
{
    if (shape.row_count() != 1) return std::nullopt;
    const zdr_query_cell_t* cells = shape.rows[0];
    std::vector<column_description> out;
    for (std::size_t p = 0; p < shape.column_count(); ++p) {
        const bool hidden = std::any_of(analysis.select_list.begin(), analysis.select_list.end(),
                                        [p](const client_function& f) { return f.hidden && f.output_position == p; });
        if (hidden || shape.column_names[p] == "$table") continue;
        column_description d;
        d.name = shape.column_names[p];
        switch (cells[p].type) {
        case zdr_query_cell_double: d.type = kernel::column_type::double_; break;
        case zdr_query_cell_blob: d.type = kernel::column_type::blob; break;
        case zdr_query_cell_int64: d.type = kernel::column_type::int64; break;
        case zdr_query_cell_timestamp: d.type = kernel::column_type::timestamp; break;
        case zdr_query_cell_string: d.type = kernel::column_type::string; break;
        default: return std::nullopt;
        }
        out.push_back(std::move(d));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

struct create_from_select_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::create_table;
    using prepared = create_from_select_prepared;

    static zdr_error_t prepare(prepared& out, const ast::parsed_create_table& statement, query_context&)
    {
        return prepare_create_table_from_select(out.header, statement);
    }

    // The SELECT is analysed here, into the statement's context, and
    // prepared as it would be alone: whatever the SELECT refuses, the
    // statement refuses. A column that several of its tables have, named
    // without a table, has a type only their rows settle (a FIND over tables
    // of one shape is the usual case): the SELECT runs then, as for a type
    // only the rows show.
    static zdr_error_t describe(prepared& p, const ast::parsed_select& select, query_context& context)
    {
        select_output_description description{{}, context.analysis};
        const zdr_error_t described = describe_select_output(context.host, select, description);
        if (is_failure(described) && (!description.analysed || description.refused)) return described;
        if (is_failure(described) && !context.analysis.messages.empty()) context.analysis.messages.pop_back();
        if (const zdr_error_t e = prepare_select_source(p.plan, select, context); is_failure(e)) return e;
        if (auto columns = described_columns(description.result, context.analysis)) {
            context.statement.derived_columns = std::move(*columns);
            p.described = true;
            return zdr_e_ok;
        }
        statement_dispatch_prepare(context.statement, context.analysis);
        bind_select_source(select, context);
        return zdr_e_ok;
    }

    static auto executors(prepared& p, const ast::parsed_create_table& statement, query_context& context)
    {
        return std::tuple{
            [&p, &statement, &context] { return describe(p, *statement.select, context); },
            [&p, &context] { return p.described ? zdr_e_ok : run_select_source(p.plan, context); },
            [&p, &context] { return p.described ? zdr_e_ok : derive_columns_from_select(context); },
            [&p, &context] {
                // The table holds no row of the SELECT: the
                // statement answers no table.
                context.statement.output.reset();
                return execute_create_table(create_table_frame{context.host, nullptr, &p.header, &context.statement});
            }};
    }
};

} // namespace dispatch_create_table_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_create_table& statement)
{
    if (statement.select)
        return dispatch_frame(context, statement, dispatch_create_table_detail::create_from_select_dispatch{});
    return dispatch_frame(context, statement, dispatch_create_table_detail::create_table_dispatch{});
}

} // namespace zdr::query
