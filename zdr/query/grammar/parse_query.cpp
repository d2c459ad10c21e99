#include "zdr/query/grammar/parse_query.hpp"

#include <cerrno>
#include <exception>
#include <new>

#include <boost/spirit/home/qi/detail/expectation_failure.hpp>

#include "zdr/query/grammar/check_parsed_statement.hpp"
#include "zdr/query/grammar/lexical/report_parse_error.hpp"
#include "zdr/query/grammar/statements/query_grammar.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::query::grammar {

namespace {

constexpr std::string_view invalid_query_string = "invalid query string";

} // namespace

const query_grammar& shared_query_grammar()
{
    // Never destroyed: parses may still run while static objects are torn
    // down at exit. A constructor that throws leaves the static unset.
    static const query_grammar& grammar = *new query_grammar();
    return grammar;
}

void prepare_statement_grammar(std::string_view first_word) noexcept
{
    try {
        const query_grammar& grammar = shared_query_grammar();
        iterator word = first_word.data();
        if (const query_grammar::keyword_rule* const* rule =
                grammar.first_words.prefix_find(word, first_word.data() + first_word.size()))
            grammar.build_keyword_rule(**rule);
    } catch (const std::exception&) {
        // Left to the first parse, which reports it.
    }
}

namespace {

// What a failure at or before a refused call expected: a known function, or
// the call written another way.
std::string refused_call_text(const error_context& context)
{
    if (!context.refused_call_expected.empty()) return context.refused_call_expected;
    return "a known function, not '" + context.unknown_function + "'";
}

} // namespace

boost::system::error_code parse_query_with(const query_grammar& grammar, const char* first, const char* last,
                                           ast::parsed_statement& statement, std::string& message)
{
    error_context local;
    const error_context_binding binding(grammar.context(), &local);
    try {
        iterator position = first;
        bool parsed = false;
        try {
            parsed = phrase_parse_statement(position, last, grammar, statement);
        } catch (const boost::spirit::qi::expectation_failure<iterator>& failure) {
            // A failure where an expression calling an unknown function
            // began, or before it, is that function's.
            if (local.unknown_function_at != nullptr && failure.first <= local.unknown_function_at) {
                report_parse_error(local.message, refused_call_text(local), first, last, local.unknown_function_at,
                                   failure.what_);
            } else {
                report_parse_error(local.message, local.label, first, last, failure.first, failure.what_);
            }
        }
        if (parsed && position == last) return check_parsed_statement(statement, message);
        if (local.message.empty() && local.unknown_function_at != nullptr && position <= local.unknown_function_at)
            report_parse_error(local.message, refused_call_text(local), first, last, local.unknown_function_at,
                               boost::spirit::info("expression"));
        message = local.message.empty() ? std::string(invalid_query_string) : local.message;
        return make_query_error(static_cast<int>(zdr::query::error::malformed));
    } catch (const std::bad_alloc&) {
        return boost::system::error_code(ENOMEM, boost::system::generic_category());
    } catch (const api_exception& e) {
        // A pattern condition whose regular expression does not compile
        // fails the statement with the query error of its own, not as a
        // syntax error: the text is well formed, the pattern is not.
        if (e.code() == zdr_e_invalid_regex) {
            message = e.message();
            return make_query_error(static_cast<int>(zdr::query::error::invalid_regex));
        }
        message = local.message.empty() ? std::string(invalid_query_string) : local.message;
        return make_query_error(static_cast<int>(zdr::query::error::malformed));
    } catch (const std::exception&) {
        message = local.message.empty() ? std::string(invalid_query_string) : local.message;
        return make_query_error(static_cast<int>(zdr::query::error::malformed));
    }
}

boost::system::error_code parse_query(const char* first, const char* last, ast::parsed_statement& statement,
                                      std::string& message)
{
    return parse_query_with(shared_query_grammar(), first, last, statement, message);
}

zdr_error_t parse_statement(const char* first, const char* last, ast::parsed_statement& statement, std::string& message)
{
    return to_api_error(parse_query(first, last, statement, message), zdr_e_origin_system_local);
}

} // namespace zdr::query::grammar
