#include "zdr/query/grammar/select/joined_from_parser.hpp"

#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query {

ZDR_SPIRIT_RULES_BEGIN

joined_from_parser::joined_from_parser(::zdr::query::grammar::error_context* context)
    : labelled_grammar(context, "FROM clause"), tables{context}, join{context}
{
    join.table_sources %= tables;
    start = (tables > (join | qi::attr(joined_table{})))[::zdr::query::grammar::build(
        [](auto& a) { return joined_keys(std::move(at_c<0>(a)), std::move(at_c<1>(a))); })];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query
