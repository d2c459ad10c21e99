// The grammar "datepart": one DATEPART filter of a time restriction.
//
//   datepart := (label "DATEPART" KW DATEPART)
//               > (label "'('" "(")
//               > (weekday form | generic form)
//   weekday form := "weekday" > (label "','" ",") > (label "$timestamp" KW $timestamp)
//                   > (label "')'" ")") > relation > weekday name
//   generic form := date part > (label "','" ",") > (label "$timestamp" KW $timestamp)
//                   > (label "')'" ")") > relation > int32
//
// KW is a whole word in any ASCII case; "weekday" matches in any case with
// no boundary and always selects the weekday form, which takes a lower-case
// weekday name (never a number). Date parts, relations and weekday names
// are matched as written (lower case). The integer is a signed decimal that
// fits 32 bits, not checked against the date part. White space is skipped
// between all elements.
//
// Without the word DATEPART the grammar fails quietly; after it every
// mismatch is a syntax error naming the label stored last. A failed
// punctuation or keyword step is reported where its labelled group begins
// (right after the previous element).
#pragma once

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/time/calendar_symbols.hpp"
#include "zdr/time/datepart.hpp"

namespace zdr::query::grammar {

class datepart_filter_rule : public labelled_grammar<zdr::time::datepart_filter> {
public:
    // The context receives the labels; null writes none.
    explicit datepart_filter_rule(error_context* context);

    datepart_table parts;
    relationship_table relations;
    exact_weekday_table weekdays;
    rule<zdr::time::datepart_filter()> weekday_form;
    rule<zdr::time::datepart_filter()> generic_form;
};

} // namespace zdr::query::grammar
