// Runs one grammar of the query language over a text, the way an embedding
// grammar would: with the ASCII space skipper when the grammar has one (no
// skipping after it), and turns a syntax error into the user's report.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include <boost/spirit/home/qi/detail/expectation_failure.hpp>
#include <boost/spirit/include/qi_char_class.hpp>
#include <boost/spirit/include/qi_parse.hpp>

#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/report_parse_error.hpp"

namespace zdr::test {

struct grammar_run {
    bool matched = false;
    std::string rest;  // what the grammar left unread (after a syntax error: from its position)
    std::string error; // the syntax-error report, empty without one
};

template <typename Grammar, typename Attribute>
grammar_run run_grammar(const Grammar& grammar, std::string_view text, Attribute& attribute,
                        const zdr::query::grammar::error_context* context = nullptr)
{
    namespace qi = boost::spirit::qi;
    const char* first = text.data();
    const char* const last = text.data() + text.size();
    grammar_run run;
    try {
        if constexpr (std::is_same_v<typename Grammar::skipper_type, boost::spirit::unused_type>)
            run.matched = qi::parse(first, last, grammar, attribute);
        else
            run.matched =
                qi::phrase_parse(first, last, grammar, qi::ascii::space, qi::skip_flag::dont_postskip, attribute);
    } catch (const qi::expectation_failure<const char*>& failure) {
        zdr::query::grammar::report_parse_error(run.error, context ? context->label : std::string_view{}, text.data(),
                                                last, failure.first, failure.what_);
        first = failure.first;
    }
    run.rest.assign(first, last);
    return run;
}

} // namespace zdr::test
