// Conditions and SELECT records parsed from query text, for the tests of
// condition analysis.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query/grammar/parse_query.hpp"

namespace zdr::test {

// The SELECT record of `query`; empty (and a test failure) when it does not
// parse as a SELECT.
inline std::optional<zdr::query::ast::parsed_select> parse_select(std::string_view query)
{
    zdr::query::ast::parsed_statement statement;
    std::string message;
    if (zdr::query::grammar::parse_query(query.data(), query.data() + query.size(), statement, message)) {
        ADD_FAILURE() << query << ": " << message;
        return std::nullopt;
    }
    auto* select = std::get_if<zdr::query::ast::parsed_select>(&statement);
    if (select == nullptr) {
        ADD_FAILURE() << query << ": not a SELECT";
        return std::nullopt;
    }
    return std::move(*select);
}

// The WHERE of "SELECT a FROM t WHERE <condition>".
inline zdr::query::conditional_expression parse_where(std::string_view condition)
{
    auto select = parse_select("SELECT a FROM t WHERE " + std::string(condition));
    return select ? select->where : zdr::query::conditional_expression{};
}

inline std::string text_of(const zdr::query::conditional_expression& c)
{
    return zdr::query::conditional_expression_to_string(c);
}

} // namespace zdr::test
