/*
 * Defines the token rules for names and quoted texts, and the rules that combine them into
 * identifiers and lists. The tokens produce strings; the identifier rules wrap those into
 * zdr::query::identifier values in their actions.
 */
#include "zdr/query/grammar/lexical/lexical_rules.hpp"

#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query::grammar {

namespace ascii = boost::spirit::ascii;

std::string range_to_string(const boost::iterator_range<iterator>& range)
{
    return std::string(range.begin(), range.end());
}

std::string lower_dollar_identifier(std::string name) noexcept
{
    // The first byte decides for the whole name: $TimeStamp becomes $timestamp, while Price$A
    // stays as it is. An empty name is returned unchanged.
    if (!name.empty() && name.front() == '$')
        for (char& ch : name)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return name;
}

// GCC 12 reports the empty parser objects that these rules store in their
// boost::function as "maybe uninitialized" (they have no bytes to initialise).
ZDR_SPIRIT_RULES_BEGIN

unquoted_identifier_rule::unquoted_identifier_rule()
    : rule_grammar("identifier"), raw_identifier(std::string("raw identifier"))
{
    // qi::raw yields the matched stretch of input, so the string is built once, after the name is
    // complete.
    raw_identifier %=
        qi::raw[(ascii::alpha | qi::lit('_') | qi::lit('$')) >> *(ascii::alnum | qi::lit('_') | qi::lit('$'))];
    start = raw_identifier[assign(
        [](const boost::iterator_range<iterator>& range) { return lower_dollar_identifier(range_to_string(range)); })];
}

quoted_identifier_rule::quoted_identifier_rule() : rule_grammar("quoted identifier string")
{
    // The backslash branch must come first, because a backslash also fits the plain branch and the
    // quote after it would then end the name. The backslash itself is dropped: "a\"b" reads a"b.
    start %=
        qi::lit('"') > +((qi::lit('\\') > qi::standard::char_) | (qi::standard::char_ - qi::lit('"'))) > qi::lit('"');
}

identifier_rule::identifier_rule() : rule_grammar("identifier") { start %= quoted | unquoted; }

identifier_value_rule::identifier_value_rule() : rule_grammar("identifier")
{
    start = name[assign([](const std::string& column) { return zdr::query::identifier(column); })];
}

qualified_identifier_rule::qualified_identifier_rule() : rule_grammar("qualified identifier")
{
    // The first name is read once: a "." after it requires the second.
    start = (name >> -(qi::lit('.') > name))[([](auto& names, auto& context, bool&) {
        // Empty when no dot followed, and the first name is then the column; for t.price it holds
        // price, and t becomes the qualifier.
        auto& column = at_c<1>(names); // boost::optional
        at_c<0>(context.attributes) = column ? zdr::query::identifier(std::move(at_c<0>(names)), std::move(*column))
                                             : zdr::query::identifier(std::move(at_c<0>(names)));
    })];
}

quoted_string_rule::quoted_string_rule() : rule_grammar("quoted string")
{
    // With * in place of the + used for quoted names, '' is a valid empty text.
    start %= qi::lit('\'') > *((qi::lit('\\') > qi::standard::char_) | (qi::standard::char_ - qi::lit('\''))) >
             qi::lit('\'');
}

// A comma with no name after it is left unread: "a, b," gives a and b and stops before the last
// comma.
grantee_list_rule::grantee_list_rule() : rule_grammar("grantee list") { start %= name % qi::lit(','); }

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
