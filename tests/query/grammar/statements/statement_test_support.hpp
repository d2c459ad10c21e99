// Parsing one statement through the parse entry, as zdr_query does, and the
// report a syntax error gives the user.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include "tests/query/select_shape.hpp"
#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/grammar/parse_query.hpp"

namespace zdr::test::table_statements {

struct statement_parse {
    boost::system::error_code code;
    std::string message;
    zdr::query::ast::parsed_statement statement;
};

inline statement_parse parse_statement(std::string_view text)
{
    statement_parse p;
    p.code = zdr::query::grammar::parse_query(text.data(), text.data() + text.size(), p.statement, p.message);
    return p;
}

// The record of kind R that `text` parses into; a test failure (and an empty
// record) otherwise.
template <typename R>
R parse_as(std::string_view text)
{
    statement_parse p = parse_statement(text);
    if (p.code.failed()) {
        ADD_FAILURE() << text << "\n" << p.message;
        return R{};
    }
    if (!std::holds_alternative<R>(p.statement)) {
        ADD_FAILURE() << text << ": parsed as " << zdr::query::ast::statement_kind_name(p.statement);
        return R{};
    }
    return std::get<R>(std::move(p.statement));
}

// The report of a syntax error: label, the offending line, a caret under
// column `column` (0-based) of that line.
inline std::string syntax_error(std::size_t line_number, std::string_view label, std::string_view line,
                                std::size_t column)
{
    return "At line " + std::to_string(line_number) + ": expected " + std::string(label) + ".\n" + std::string(line) +
           "\n" + std::string(column, ' ') + "^";
}

// The report of a syntax error at byte `column` of line `line` of `text`
// (lines split at line feeds).
inline std::string syntax_report(std::string_view text, std::string_view label, std::size_t column,
                                 std::size_t line = 1)
{
    std::size_t begin = 0;
    for (std::size_t i = 1; i < line; ++i) begin = text.find('\n', begin) + 1;
    const std::size_t end = text.find_first_of("\r\n", begin);
    const std::string_view shown = text.substr(begin, end == std::string_view::npos ? text.npos : end - begin);
    return syntax_error(line, label, shown, column);
}

// A refused text: what the user reads, and where.
struct refusal {
    std::string text;
    std::string label;
    std::size_t column;
    std::size_t line = 1;
};

inline void expect_refused(const refusal& r)
{
    const statement_parse p = parse_statement(r.text);
    EXPECT_TRUE(p.code.failed()) << r.text;
    EXPECT_EQ(p.message, syntax_report(r.text, r.label, r.column, r.line)) << r.text;
}

inline void expect_refusals(const std::vector<refusal>& refusals)
{
    for (const auto& r : refusals) expect_refused(r);
}

// Labels of the syntax-error reports that many statements share.
inline constexpr const char* end_label = "end of input and ';'";
inline constexpr const char* ttl_label = "ttl (with duration unit)";

// RANGE(2020-01-01, 2020-01-02) as time_ranges_shape prints it (UTC).
inline constexpr const char* jan_1_to_2 = "[1577836800,1577923200)";

// The default time range of a statement without IN, as time_ranges_shape
// prints it: 1970-01-01 to 5000-01-01, end excluded.
inline constexpr const char* default_range_shape = "[0,95617584000)";

// "t1, t2 AS a, FIND": the table sources of a statement, in order.
inline std::string tables_text(const zdr::query::ast::table_list& tables)
{
    std::string out;
    for (const auto& source : tables) {
        if (!out.empty()) out += ", ";
        if (const auto* named = std::get_if<zdr::query::named_identifier>(&source)) {
            out += named->name.column_name;
            if (!named->alias.empty()) out += " AS " + named->alias;
        } else if (std::holds_alternative<zdr::query::find_request>(source)) {
            out += "FIND";
        } else {
            out += "AS_TABLES";
        }
    }
    return out;
}

} // namespace zdr::test::table_statements
