// Conditions and SELECT records parsed from query text, for the tests of
// condition analysis.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/time/interval.hpp"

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

// Time ranges of whole seconds as (begin, end) pairs of seconds; a range
// with nanoseconds fails the test, named by `what`.
inline std::vector<std::pair<std::int64_t, std::int64_t>> whole_second_ranges(const zdr::time::interval_list& ranges,
                                                                              std::string_view what)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& i : ranges) {
        EXPECT_EQ(i.begin.tv_nsec, 0) << what;
        EXPECT_EQ(i.end.tv_nsec, 0) << what;
        out.emplace_back(i.begin.tv_sec, i.end.tv_sec);
    }
    return out;
}

} // namespace zdr::test
