// ATTACH TAGS, DETACH TAGS and GET TAGS: the tables analysis registered, in
// name order, and the tags as written (executors/tags.hpp).
#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/executors/tags.hpp"

namespace zdr::query {

namespace dispatch_tags_detail {

std::vector<named_id> statement_tables_of(const analysis_context& analysis)
{
    std::vector<named_id> out;
    out.reserve(analysis.tables.size());
    for (const auto& [name, table] : analysis.tables) out.push_back(table.table);
    return out;
}

template <class Record, statement_kind Kind, bool Attach>
struct tag_change_dispatch : dispatch_kind {
    static constexpr statement_kind kind = Kind;
    using prepared = prepared_tag_change;

    static zdr_error_t prepare(prepared_tag_change& out, const Record& statement, query_context& context)
    {
        out.tables = statement_tables_of(context.analysis);
        out.tags.reserve(statement.tags.size());
        for (const std::string& tag : statement.tags) out.tags.push_back(make_named_id(tag));
        out.attach = Attach;
        return zdr_e_ok;
    }

    static auto executors(const prepared_tag_change& prepared, const Record&, query_context& context)
    {
        return std::tuple{
            [&prepared, &context] { return execute_tag_change(context.host.cluster, prepared, context.statement); }};
    }
};

struct get_tags_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::get_tags;
    using prepared = std::vector<named_id>;

    static zdr_error_t prepare(std::vector<named_id>& out, const ast::parsed_get_tags&, query_context& context)
    {
        out = statement_tables_of(context.analysis);
        return zdr_e_ok;
    }

    static auto executors(const std::vector<named_id>& tables, const ast::parsed_get_tags&, query_context& context)
    {
        return std::tuple{
            [&tables, &context] { return execute_get_tags(context.host.cluster, tables, context.statement); }};
    }
};

} // namespace dispatch_tags_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_attach_tags& statement)
{
    using kind = dispatch_tags_detail::tag_change_dispatch<ast::parsed_attach_tags, statement_kind::attach_tags, true>;
    return dispatch_frame(context, statement, kind{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_detach_tags& statement)
{
    using kind = dispatch_tags_detail::tag_change_dispatch<ast::parsed_detach_tags, statement_kind::detach_tags, false>;
    return dispatch_frame(context, statement, kind{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_get_tags& statement)
{
    return dispatch_frame(context, statement, dispatch_tags_detail::get_tags_dispatch{});
}

} // namespace zdr::query
