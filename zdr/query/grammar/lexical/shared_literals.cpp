/*
 * Fills the escape table and builds from it the rule that reads one single-quoted character.
 */
#include "zdr/query/grammar/lexical/shared_literals.hpp"

#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query::grammar {

void quoted_symbols_rule(escape_table& table)
{
    table.add("\\n", '\n')("\\r", '\r')("\\t", '\t')("\\\\", '\\')("\\'", '\'');
}

ZDR_SPIRIT_RULES_BEGIN

quoted_char_rule::quoted_char_rule()
{
    quoted_symbols_rule(escapes);
    // Escapes come first: otherwise char_ would take the backslash of '\n' and the closing quote
    // would fail on the n.
    start %= qi::lexeme[qi::lit('\'') >> (escapes | (qi::standard::char_ - qi::lit('\''))) >> qi::lit('\'')];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
