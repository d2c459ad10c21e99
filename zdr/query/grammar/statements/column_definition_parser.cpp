/*
 * Builds the rule that reads one column of a table definition and hands its name, type and
 * optional symbol-table name to make_column_description.
 */
#include "zdr/query/grammar/statements/column_definition_parser.hpp"

#include "zdr/query/grammar/lexical/symbols_parser_def.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/util/names.hpp"

namespace zdr::query {

template class symbols_parser<kernel::column_type>;

ZDR_SPIRIT_RULES_BEGIN

column_definition_parser::column_definition_parser(::zdr::query::grammar::error_context* context)
    : labelled_grammar(context, "column definition"),
      column_type("column_type", ::zdr::query::grammar::column_type_names, context)
{
    // In «(32)» the digits are no identifier, so the first alternative backs out, the symbol-table
    // name is empty and the length option reads the same parenthesis. The omit directive keeps the
    // number out of the attributes, which leaves indices 0 to 2.
    start = (qi::eps[label("column_name")] > column_name > column_type >
             ((qi::lit('(') >> symbol_table_name >> qi::lit(')')) | qi::attr(std::string())) >
             qi::omit[-(qi::lit('(') >> qi::uint_parser<std::uint64_t, 10, 1, -1>() >>
                        qi::lit(')'))])[::zdr::query::grammar::assign([](const auto& a) {
        return make_column_description(at_c<0>(a), at_c<1>(a), at_c<2>(a));
    })];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query
