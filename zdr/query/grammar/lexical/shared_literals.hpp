// Small literals every statement grammar may use.
//
//   boolean literal  := "true" | "false"     each byte in its lower or upper
//                       form (TRUE, true, tRuE); no word boundary: "truest"
//                       reads true and leaves "st"; description "boolean"
//   quoted character := "'" (escape | any byte but "'") "'"    read as one
//                       word; escapes, case-sensitive, longest first:
//                       \n \r \t \\ \'  (a backslash that starts no escape is
//                       the character itself, so '\x' is refused)
//
// Both skip white space before the literal and fail quietly: the boolean
// under the caller's skipper, the quoted character with the ASCII space
// skipper of its own, so that it reads the same wherever it is entered. A
// caller that needs one puts it behind an expectation point and a label of
// its own.
#pragma once

#include <boost/spirit/home/qi/parser.hpp>
#include <boost/spirit/home/qi/skip_over.hpp>
#include <boost/spirit/home/support/attributes.hpp>
#include <boost/spirit/home/support/info.hpp>
#include <boost/spirit/include/qi_symbols.hpp>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/typed_parser.hpp"

namespace zdr::query::grammar {

struct boolean_literal_parser : typed_parser<boolean_literal_parser, bool> {
    template <typename Iterator, typename Context, typename Skipper, typename Attribute>
    bool parse(Iterator& first, const Iterator& last, Context&, const Skipper& skipper, Attribute& attr) const
    {
        boost::spirit::qi::skip_over(first, last, skipper);
        for (const auto& [lower, upper, value] : words) {
            Iterator it = first;
            const char* l = lower;
            const char* u = upper;
            while (*l != '\0' && it != last && (*it == *l || *it == *u)) ++it, ++l, ++u;
            if (*l != '\0') continue;
            boost::spirit::traits::assign_to(value, attr);
            first = it;
            return true;
        }
        return false;
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("boolean");
    }

    struct word {
        const char* lower;
        const char* upper;
        bool value;
    };
    static constexpr word words[] = {{"true", "TRUE", true}, {"false", "FALSE", false}};
};

inline constexpr boolean_literal_parser boolean_literal{};

using escape_table = boost::spirit::qi::symbols<char, char>;

// Fills a fresh table with the five escapes.
void quoted_symbols_rule(escape_table& table);

class quoted_char_rule : public rule_grammar<char, space_skipper> {
public:
    quoted_char_rule();

    escape_table escapes;
};

} // namespace zdr::query::grammar
