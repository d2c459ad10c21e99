#include "zdr/query/grammar/statements/show_statements_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query {

namespace {

namespace zqg = ::zdr::query::grammar;

} // namespace

ZDR_SPIRIT_RULES_BEGIN

template <typename Record>
show_tables_of_parser<Record>::show_tables_of_parser(zqg::error_context* context, const char* name,
                                                     const char* second_word, bool with_on)
    : show_tables_of_parser::base_type(statement, name), expect_parser_base{context}, tables(context)
{
    const auto& kw = zqg::keyword_directive();
    const auto head = qi::copy(kw[qi::ascii::no_case["show"]] >> qi::eps[zqg::label(this, show_label)] >>
                               kw[qi::ascii::no_case[second_word]]);
    if (with_on)
        statement = head > kw[qi::ascii::no_case["on"]] > tables[zqg::to_member<&Record::tables>{}];
    else
        statement = head > tables[zqg::to_member<&Record::tables>{}];
}

template class show_tables_of_parser<ast::parsed_show_disk_usage>;
template class show_tables_of_parser<ast::parsed_show_grants>;
template class show_tables_of_parser<ast::parsed_show_table>;

show_tables_parser::show_tables_parser(zqg::error_context* context)
    : show_tables_parser::base_type(statement, "show tables"), expect_parser_base{context}
{
    const auto& kw = zqg::keyword_directive();
    const auto label = [this](std::string_view text) { return zqg::label(this, text); };
    statement = kw[qi::ascii::no_case["show"]] >> qi::eps[label(show_label)] >> kw[qi::ascii::no_case["tables"]] >>
                qi::eps[label("end of input or LIMIT")] >>
                -(kw[qi::ascii::no_case["limit"]] > qi::eps[label("max_count")] >
                  qi::uint_parser<std::uint64_t>()[zqg::to_member<&ast::parsed_show_tables::max_count>{}]);
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query

namespace zdr::query::grammar {

statement_grammar make_show_disk_usage_grammar(error_context* context)
{
    return own_statement_grammar(&show_disk_usage_parser::statement, context, "show disk_usage on", "disk_usage", true);
}

statement_grammar make_show_grants_grammar(error_context* context)
{
    return own_statement_grammar(&show_grants_parser::statement, context, "show grants on", "grants", true);
}

statement_grammar make_show_table_grammar(error_context* context)
{
    return own_statement_grammar(&show_table_parser::statement, context, "show table", "table", false);
}

statement_grammar make_show_tables_grammar(error_context* context)
{
    return own_statement_grammar(&show_tables_parser::statement, context);
}

} // namespace zdr::query::grammar
