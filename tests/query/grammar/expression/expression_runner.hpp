// Reads one expression with a shared expression component, as a statement
// grammar would, and reports what was read, what was left and the syntax
// error, if any.
#pragma once

#include <string>
#include <string_view>

#include <boost/spirit/home/qi/detail/expectation_failure.hpp>

#include "tests/query/grammar/expression/node_shape.hpp"
#include "zdr/query/grammar/expression/ast_node_parser.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/report_parse_error.hpp"

namespace zdr::test {

struct expression_read {
    bool matched = false;
    std::string tree; // shape() of the tree
    std::string rest; // the text left after the expression
    std::string error;
    zdr::query::ast::node node;
};

inline zdr::query::grammar::error_context& expression_context()
{
    static zdr::query::grammar::error_context context;
    return context;
}

inline const zdr::query::expression_component& shared_expression_component()
{
    static const zdr::query::expression_component_ptr component =
        zdr::query::make_expression_component(&expression_context());
    return *component;
}

inline expression_read read_expression(std::string_view text)
{
    zdr::query::grammar::error_context local;
    const zdr::query::grammar::error_context_binding binding(&expression_context(), &local);
    expression_read read;
    const char* first = text.data();
    const char* const last = text.data() + text.size();
    try {
        read.matched = zdr::query::parse_expression(shared_expression_component(), first, last, read.node);
    } catch (const boost::spirit::qi::expectation_failure<const char*>& failure) {
        zdr::query::grammar::report_parse_error(read.error, local.label, text.data(), last, failure.first,
                                                failure.what_);
        first = failure.first;
    }
    if (read.matched) read.tree = shape(read.node);
    read.rest.assign(first, last);
    return read;
}

} // namespace zdr::test
