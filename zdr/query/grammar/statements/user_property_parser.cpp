/*
 * Parses SET USER_PROPERTY into key and value pairs, and DROP and SHOW USER_PROPERTY into key
 * lists. The last two share one constructor template that takes the first word and the family
 * label as arguments. The opening words are joined by `>>`, so another form with the same first
 * word can still be tried; `>` takes over once USER_PROPERTY is read.
 */
#include "zdr/query/grammar/statements/user_property_parser.hpp"

#include <boost/fusion/include/std_pair.hpp>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/show_statements_parser.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

set_user_properties_parser::set_user_properties_parser(error_context* context)
    : labelled_grammar(context, "set user properties")
{
    const auto& kw = keyword_directive();
    // The two strings fill the std::pair through Fusion's std_pair adaptation, which is why that
    // header is included: region='eu' gives {"region", "eu"}.
    pair %= identifier > (qi::eps[label("'='")] >> qi::lit('=')) > qi::eps[label("'value'")] > quoted_string;
    const push_member<&ast::parsed_set_user_properties::properties> push;
    // `pair % ','` would hand back a comma with no pair after it; here the comma commits, so
    // `a='1',` throws. For `a='1', b='2'` the push action runs twice, in text order, and nothing
    // here looks for repeated keys.
    start = kw[qi::ascii::no_case["set"]] >> qi::eps[label("USER_PROPERTY")] >>
            kw[qi::ascii::no_case["user_property"]] > qi::eps[label("key='value', ...")] > pair[push] >
            *((qi::eps[label("','")] >> qi::lit(',')) > qi::eps[label("key='value', ...")] > pair[push]);
}

template <typename Record>
user_property_keys_parser<Record>::user_property_keys_parser(error_context* context, const char* name,
                                                             const char* first_word, const char* family_label)
    : labelled_grammar<Record>(context, name)
{
    const auto& kw = keyword_directive();
    key_list %= identifier % qi::lit(',');
    // `this->` is required because the base class depends on Record; a plain `start` would not be
    // looked up there.
    this->start = kw[qi::ascii::no_case[first_word]] >> qi::eps[this->label(family_label)] >>
                  kw[qi::ascii::no_case["user_property"]] > qi::eps[this->label("key, ...")] >
                  key_list[to_member<&Record::keys>{}];
}

template class user_property_keys_parser<ast::parsed_drop_user_properties>;
template class user_property_keys_parser<ast::parsed_show_user_properties>;

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_show_user_properties_grammar, show_user_properties_parser, "show user properties", "show",
                      show_label.data())

ZDR_STATEMENT_GRAMMAR(make_drop_user_properties_grammar, drop_user_properties_parser, "drop user properties", "drop",
                      "TABLE, USER or USER_PROPERTY")

ZDR_STATEMENT_GRAMMAR(make_set_user_properties_grammar, set_user_properties_parser)

} // namespace zdr::query::grammar
