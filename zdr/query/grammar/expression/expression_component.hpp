// The expression component's parts: the grammars an expression borrows and
// the expression grammar built over them. Held through
// expression_component_ptr (ast_node_parser.hpp); included only where the
// component is built.
#pragma once

#include "zdr/query/grammar/expression/ast_node_parser.hpp"
#include "zdr/query/grammar/expression/expression_grammar.hpp"
#include "zdr/query/grammar/expression/json_identifier_parser.hpp"
#include "zdr/query/grammar/find/find_parser.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/ipv4_address_rule.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"
#include "zdr/query/grammar/time/generalized_timespec_rule.hpp"
#include "zdr/query/grammar/time/sub_time_range_rules.hpp"

namespace zdr::query {

// Owns what one expression grammar needs. Control runs from grammar through the rules in
// subgrammars to the member grammars; each of those links is a reference into this same object, so
// it has to stay at one address while in use.
class expression_component {
public:
    explicit expression_component(::zdr::query::grammar::error_context* context);
    // A copy's rules would still refer to the grammars of the source object, and would dangle once
    // that was destroyed.
    expression_component(const expression_component&) = delete;
    expression_component& operator=(const expression_component&) = delete;

    ::zdr::query::grammar::error_context* error_context;
    ::zdr::query::grammar::quoted_string_rule quoted_string_grammar;
    ::zdr::query::grammar::identifier_rule identifier_grammar;
    json_identifier_parser json_identifier_grammar;
    ::zdr::query::grammar::generalized_timespec_rule timespec_grammar;
    datetime_duration_parser duration_grammar;
    ::zdr::query::grammar::sub_time_range_rule time_range_grammar;
    find_parser find_request_grammar;
    ::zdr::query::grammar::ipv4_address_rule ipv4_grammar;

    expression_subgrammars subgrammars;
    // Declared after subgrammars because its constructor binds a reference to them; members are
    // destroyed in reverse order, so the rules outlive it.
    expression_grammar grammar;
};

} // namespace zdr::query
