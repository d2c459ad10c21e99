/*
 * Parses DELETE from a table list, an optional time range, an optional WHERE DUPLICATE and an
 * optional WHERE condition. Each optional part has a default attribute, so the action in start
 * finds four values whatever was written.
 */
#include "zdr/query/grammar/statements/delete_parser.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

namespace {

// Flattens the groups into one list in written order: «(a, b c)» arrives as {a, b} and {c} and
// becomes a, b, c. The names are moved out of the argument.
ast::parsed_where_duplicate listed_columns(std::vector<std::vector<std::string>>& lists)
{
    ast::parsed_where_duplicate parsed{duplicate_type::columns, {}};
    for (auto& list : lists)
        for (auto& name : list) parsed.columns.push_back(std::move(name));
    return parsed;
}

} // namespace

ZDR_SPIRIT_RULES_BEGIN

delete_parser::delete_parser(error_context* context)
    : labelled_grammar(context, "delete"), tables(context), time_ranges(context), where(context)
{
    const auto& kw = keyword_directive();

    // A trailing comma spoils the whole list: in «(a,)» the inner list stops before the comma, ")"
    // does not match there, and the parenthesis is left unread.
    duplicate_columns %=
        qi::lit('(') >> *(qi::eps[label("column_name or `)`")] >> (identifier % qi::lit(','))) >> qi::lit(')');
    where_duplicate = (kw[qi::ascii::no_case["where"]] >> qi::eps[label("DUPLICATE")] >>
                       kw[qi::ascii::no_case["duplicate"]] >> -duplicate_columns)[build([](auto& lists) {
        // An absent list means all columns, while «()» gives a present but empty list and takes
        // the other path.
        if (!lists) return ast::parsed_where_duplicate{duplicate_type::all, {}};
        return listed_columns(*lists);
    })];
    in_clause %= (kw[qi::ascii::no_case["in"]] > time_ranges) | qi::attr(time_ranges_clause{});
    // where_duplicate must come before where, as both begin with WHERE. It uses only >>, so on an
    // ordinary condition it backs out and where starts again from the same word.
    start = ((kw[qi::ascii::no_case["delete"]] >> qi::eps[label("FROM")] >> kw[qi::ascii::no_case["from"]]) > tables >
             in_clause > (where_duplicate | qi::attr(ast::parsed_where_duplicate{})) >
             (where | qi::attr(conditional_expression{true})))[build([](auto& a) {
        return ast::parsed_delete{std::move(at_c<0>(a)), std::move(at_c<1>(a)), std::move(at_c<2>(a)),
                                  std::move(at_c<3>(a))};
    })];
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_delete_grammar, delete_parser)

} // namespace zdr::query::grammar
