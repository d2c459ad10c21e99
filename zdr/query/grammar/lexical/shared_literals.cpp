#include "zdr/query/grammar/lexical/shared_literals.hpp"

#include <boost/spirit/include/qi.hpp>

namespace zdr::query::grammar {

namespace qi = boost::spirit::qi;

void quoted_symbols_rule(escape_table& table)
{
    table.add("\\n", '\n')("\\r", '\r')("\\t", '\t')("\\\\", '\\')("\\'", '\'');
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

quoted_char_rule::quoted_char_rule() : quoted_char_rule::base_type(start)
{
    quoted_symbols_rule(escapes);
    start %= qi::lexeme[qi::lit('\'') >> (escapes | (qi::standard::char_ - qi::lit('\''))) >> qi::lit('\'')];
}

#pragma GCC diagnostic pop

} // namespace zdr::query::grammar
