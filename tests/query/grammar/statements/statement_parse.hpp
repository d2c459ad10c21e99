// Parsing one statement through the parse entry, for the statement tables:
// the record on success, the syntax-error report otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/grammar/parse_query.hpp"

namespace zdr::test {

struct parsed {
    bool ok = false;
    zdr::query::ast::parsed_statement statement;
    std::string message;
};

inline parsed parse_statement(std::string_view text)
{
    parsed out;
    out.ok =
        !zdr::query::grammar::parse_query(text.data(), text.data() + text.size(), out.statement, out.message).failed();
    return out;
}

// The report of a syntax error: label, the offending line, a caret under
// column `column` (0-based) of that line.
inline std::string syntax_error(std::size_t line_number, std::string_view label, std::string_view line,
                                std::size_t column)
{
    return fmt::format("At line {}: expected {}.\n{}\n{}^", line_number, label, line, std::string(column, ' '));
}

// A one-line statement refused at byte `column` with `label`.
struct refused {
    std::string text;
    std::string label;
    std::size_t column;
};

inline void expect_refused(const refused& r)
{
    const parsed p = parse_statement(r.text);
    EXPECT_FALSE(p.ok) << r.text;
    EXPECT_EQ(p.message, syntax_error(1, r.label, r.text, r.column)) << r.text;
}

// The record of kind Record that `text` parses into; fails the test when it
// does not parse or parses into another kind.
template <typename Record>
Record parse_as(std::string_view text)
{
    parsed p = parse_statement(text);
    EXPECT_TRUE(p.ok) << text << "\n" << p.message;
    if (auto* record = std::get_if<Record>(&p.statement)) return std::move(*record);
    ADD_FAILURE() << text << ": parsed as " << zdr::query::ast::statement_kind_name(p.statement);
    return Record{};
}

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

} // namespace zdr::test
