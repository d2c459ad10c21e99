#include "zdr/query/grammar/statements/show_statements_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

template <typename Record>
show_tables_of_parser<Record>::show_tables_of_parser(error_context* context, const char* name, const char* second_word,
                                                     bool with_on)
    : labelled_grammar<Record>(context, name), tables(context)
{
    const auto& kw = keyword_directive();
    const auto head = qi::copy(kw[qi::ascii::no_case["show"]] >> qi::eps[this->label(show_label)] >>
                               kw[qi::ascii::no_case[second_word]]);
    if (with_on)
        this->start = head > kw[qi::ascii::no_case["on"]] > tables[to_member<&Record::tables>{}];
    else
        this->start = head > tables[to_member<&Record::tables>{}];
}

template class show_tables_of_parser<ast::parsed_show_disk_usage>;
template class show_tables_of_parser<ast::parsed_show_grants>;
template class show_tables_of_parser<ast::parsed_show_table>;

show_tables_parser::show_tables_parser(error_context* context) : labelled_grammar(context, "show tables")
{
    const auto& kw = keyword_directive();
    start = kw[qi::ascii::no_case["show"]] >> qi::eps[label(show_label)] >> kw[qi::ascii::no_case["tables"]] >>
            qi::eps[label("end of input or LIMIT")] >>
            -(kw[qi::ascii::no_case["limit"]] > qi::eps[label("max_count")] >
              qi::uint_parser<std::uint64_t>()[to_member<&ast::parsed_show_tables::max_count>{}]);
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_show_disk_usage_grammar, show_disk_usage_parser, "show disk_usage on", "disk_usage", true)

ZDR_STATEMENT_GRAMMAR(make_show_grants_grammar, show_grants_parser, "show grants on", "grants", true)

ZDR_STATEMENT_GRAMMAR(make_show_table_grammar, show_table_parser, "show table", "table", false)

ZDR_STATEMENT_GRAMMAR(make_show_tables_grammar, show_tables_parser)

} // namespace zdr::query::grammar
