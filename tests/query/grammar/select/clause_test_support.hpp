// Running one clause grammar of SELECT over a text, with the label record
// the grammar writes to, and the syntax-error report the user would see.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/query/grammar_runner.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"

namespace zdr::test {

// The report of a syntax error at byte `column` of a one-line text.
inline std::string one_line_report(std::string_view text, std::string_view label, std::size_t column)
{
    return "At line 1: expected " + std::string(label) + ".\n" + std::string(text) + "\n" + std::string(column, ' ') +
           "^";
}

template <typename Grammar>
struct clause_fixture {
    zdr::query::grammar::error_context context;
    Grammar grammar{&context};

    // `prior_label` stands for the label an earlier clause left in force.
    template <typename Attribute>
    grammar_run run(std::string_view text, Attribute& attribute, std::string_view prior_label = {})
    {
        context = {};
        context.label = prior_label;
        return run_grammar(grammar, text, attribute, &context);
    }
};

} // namespace zdr::test
