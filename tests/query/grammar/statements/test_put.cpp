// PUT: texts to records, the check of the value against the kind, and the
// label and caret of every refused text.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"

namespace test_put {

namespace {

using zdr::kernel::entry_type;
using zdr::query::ast::literal_value;
using zdr::query::ast::parsed_put;
using zdr::test::table_statements::parse_as;

constexpr const char* type_label = "entry_type (one of BLOB, DOUBLE, INTEGER, INT, INT64, TAG, STRING, TIMESTAMP, "
                                   "HSET, STREAM, DEQUE or TS)";

TEST(Put, Records)
{
    const std::vector<std::pair<std::string, parsed_put>> rows = {
        {"PUT BLOB b 'abc'", {entry_type::blob, "b", std::string("abc")}},
        {"put integer n 42", {entry_type::integer, "n", std::int64_t{42}}},
        {"PUT INT64 n -7", {entry_type::integer, "n", std::int64_t{-7}}},
        {"PUT Int n 0;", {entry_type::integer, "n", std::int64_t{0}}},
        // An integer for a DOUBLE is stored as a double.
        {"PUT DOUBLE d 42", {entry_type::double_, "d", 42.0}},
        {"PUT DOUBLE d 4.5", {entry_type::double_, "d", 4.5}},
        {"PUT STRING \"odd name\" ''", {entry_type::string, "odd name", std::string()}},
        {"PUT TIMESTAMP t 2024-01-01", {entry_type::timestamp, "t", zdr::timespec{1704067200, 0}}},
        // The kind is read from the front of the word.
        {"PUT INT64n 5", {entry_type::integer, "n", std::int64_t{5}}},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(parse_as<parsed_put>(text), expected) << text;
}

TEST(Put, Refusals)
{
    zdr::test::table_statements::expect_refusals({
        {"PUT INTEGER n 4.5", "incompatible type", 17},
        {"PUT STRING s NULL ", "incompatible type", 18},
        {"PUT TAG t 'x'", "incompatible type", 13},
        {"PUT HSET h 'x'", "incompatible type", 14},
        {"PUT STRING s 42", "incompatible type", 15},
        {"PUT TIMESTAMP t 'x'", "incompatible type", 19},
        {"PUT BLOB b 1.5", "incompatible type", 14},
        {"PUT FOO x 1", type_label, 3},
        {"PUT", type_label, 3},
        {"PUT BLOB", "identifier", 8},
        {"PUT BLOB b", "content", 10},
        {"PUT BLOB b c", "content", 11},
        {"PUT BLOB b 'x' 'y'", "end of input and ';'", 15},
    });
}

} // namespace

} // namespace test_put
