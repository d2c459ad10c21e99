// One column of a table definition and the column-type keyword table.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grammar_runner.hpp"
#include "statement_text.hpp"
#include "tests/support/internal_check.hpp"
#include "zdr/query/grammar/statements/column_definition_parser.hpp"

namespace test_column_definition {

namespace {

using zdr::kernel::column_type;
using zdr::query::column_description;
using zdr::query::grammar::error_context;
using zdr::test::run_grammar;

// Checks column_definition_parser on single column definitions: the column_description it fills
// in, the text it leaves unread, and the exact report when a name or type is missing. The fixture
// tests pass their input through run_grammar, handing it the same context the parser was built
// with, so parser and runner work on one error state. The two SymbolsParser tests build their own
// parser and look at its column_type member, whose label is the text the syntax errors quote.
class ColumnDefinition : public ::testing::Test {
protected:
    // Declared before parser, so it is constructed first and destroyed last; parser is given its
    // address.
    error_context context;
    zdr::query::column_definition_parser parser{&context};
};

struct column_case {
    std::string text;
    std::string name;
    column_type type;
    // For a symbol column, nullopt means that some table name must be present but its text is not
    // compared. For other types it means no table at all.
    std::optional<std::string> symbol_table;
    // Input left over after the match. A definition matches as a prefix, so trailing text is not a
    // failure.
    std::string rest;
};

TEST_F(ColumnDefinition, NameTypeAndSymbolTable)
{
    // Type keywords need no word boundary: INT64EXTRA matches INT64 and leaves "EXTRA". A
    // bracketed group that cannot be read is left whole: "(4" lacks its bracket, and
    // 18446744073709551616 is 2^64, one more than 64 unsigned bits hold, while (32) is consumed.
    // Unquoted $Timestamp comes back in lower case, but a quoted name keeps its case and its
    // space.
    const std::vector<column_case> cases = {
        {"price DOUBLE", "price", column_type::double_, std::nullopt, ""},
        {"price double", "price", column_type::double_, std::nullopt, ""},
        {"price Double", "price", column_type::double_, std::nullopt, ""},
        {"price FLOAT", "price", column_type::double_, std::nullopt, ""},
        {"n BIGINT", "n", column_type::int64, std::nullopt, ""},
        {"n Int64", "n", column_type::int64, std::nullopt, ""},
        {"b BINARY", "b", column_type::blob, std::nullopt, ""},
        {"b blob", "b", column_type::blob, std::nullopt, ""},
        {"$Timestamp TIMESTAMP", "$timestamp", column_type::timestamp, std::nullopt, ""},
        {"side SYMBOL(coinbase_sides)", "side", column_type::symbol, "coinbase_sides", ""},
        {"side symbol ( sides )", "side", column_type::symbol, "sides", ""},
        {"name STRING(32)", "name", column_type::string, std::nullopt, ""},
        {"d DOUBLE(t)", "d", column_type::double_, "t", ""},
        {"v SYMBOL(t)(4)", "v", column_type::symbol, "t", ""},
        {"v SYMBOL(t)(4", "v", column_type::symbol, "t", "(4"},
        {"x INT64EXTRA", "x", column_type::int64, std::nullopt, "EXTRA"},
        {"s SYMBOLIC", "s", column_type::symbol, std::nullopt, "IC"}, // symbol table drawn at random
        {"t TIMESTAMPS", "t", column_type::timestamp, std::nullopt, "S"},
        {"l STRING(18446744073709551616)", "l", column_type::string, std::nullopt, "(18446744073709551616)"},
        {"\"Odd Name\" STRING", "Odd Name", column_type::string, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // A fresh record for each case, so a symbol table set by one case cannot show up in the
        // next.
        column_description column;
        const auto run = run_grammar(parser, c.text, column, &context);
        ASSERT_TRUE(run.matched) << c.text << "\n" << run.error;
        EXPECT_EQ(column.name, c.name) << c.text;
        EXPECT_EQ(column.type, c.type) << c.text;
        if (c.type == column_type::symbol && !c.symbol_table) {
            EXPECT_TRUE(column.symbol_table.has_value()) << c.text;
        } else {
            EXPECT_EQ(column.symbol_table, c.symbol_table) << c.text;
        }
        EXPECT_EQ(run.rest, c.rest) << c.text;
    }
}

// Both runs use the same text, parser and context, so the name has to be drawn at each parse and
// not once per parser.
TEST_F(ColumnDefinition, SymbolColumnWithoutTableDrawsANewName)
{
    column_description first;
    column_description second;
    ASSERT_TRUE(run_grammar(parser, "s symbol", first, &context).matched);
    ASSERT_TRUE(run_grammar(parser, "s symbol", second, &context).matched);
    // Must stop the test on failure, because the lines below dereference both optionals.
    ASSERT_TRUE(first.symbol_table && second.symbol_table);
    EXPECT_TRUE(zdr::test::is_random_symbol_table(*first.symbol_table)) << *first.symbol_table;
    EXPECT_TRUE(zdr::test::is_random_symbol_table(*second.symbol_table)) << *second.symbol_table;
    EXPECT_NE(*first.symbol_table, *second.symbol_table);
}

struct error_case {
    std::string text;
    // The whole report: the message, the input line, then a caret line whose leading spaces give
    // the error's offset.
    std::string report;
};

TEST_F(ColumnDefinition, MissingPartsAreSyntaxErrors)
{
    const std::string type_list =
        "column_type (one of BINARY, BLOB, FLOAT, DOUBLE, BIGINT, INT64, STRING, TIMESTAMP or SYMBOL)";
    // A missing type is reported right after the name, before any blanks: in "x INTEGER" the caret
    // is at offset 1, on the space. A missing name is reported after leading blanks, so "  1x
    // DOUBLE" has it at offset 2. INT fails although it begins INT64, and empty input still gives
    // an empty source line and a caret.
    const std::vector<error_case> cases = {
        {"x INTEGER", "At line 1: expected " + type_list + ".\nx INTEGER\n ^"},
        {"x INT", "At line 1: expected " + type_list + ".\nx INT\n ^"},
        {"price", "At line 1: expected " + type_list + ".\nprice\n     ^"},
        {"price,", "At line 1: expected " + type_list + ".\nprice,\n     ^"},
        {", )", "At line 1: expected column_name.\n, )\n^"},
        {"  1x DOUBLE", "At line 1: expected column_name.\n  1x DOUBLE\n  ^"},
        {"", "At line 1: expected column_name.\n\n^"},
    };
    for (const auto& c : cases) {
        column_description column;
        const auto run = run_grammar(parser, c.text, column, &context);
        EXPECT_FALSE(run.matched) << c.text;
        EXPECT_EQ(run.error, c.report) << c.text;
    }
}

TEST(SymbolsParser, LabelListsTheNamesInOrder)
{
    EXPECT_EQ(zdr::query::grammar::make_symbols_label("engine", {"COINBASE", "CURRENEX", "NASDAQ"}),
              "engine (one of COINBASE, CURRENEX or NASDAQ)");
    // Two names are the smallest list: they are joined by "or" with no comma, and a single name
    // trips the internal check below.
    EXPECT_EQ(zdr::query::grammar::make_symbols_label("x", {"A", "B"}), "x (one of A or B)");
    ::zdr::test::expect_internal_check([] { (void)zdr::query::grammar::make_symbols_label("x", {"A"}); },
                                       "a keyword table needs at least two names");

    error_context context;
    const zdr::query::column_definition_parser parser{&context};
    EXPECT_EQ(parser.column_type.label,
              "column_type (one of BINARY, BLOB, FLOAT, DOUBLE, BIGINT, INT64, STRING, TIMESTAMP or SYMBOL)");
    // The name is the bare word, while the label adds the list of keywords.
    EXPECT_EQ(parser.column_type.name(), "column_type");
    EXPECT_EQ(parser.name(), "column definition");
}

TEST(SymbolsParser, FoldsAsciiLettersOnly)
{
    // Only A-Z fold: a multi-byte letter that some locales would map onto
    // "I" does not make a type name.
    error_context context;
    const zdr::query::column_definition_parser parser{&context};
    column_type type{};
    EXPECT_TRUE(run_grammar(parser.column_type, "bigint", type).matched);
    EXPECT_EQ(type, column_type::int64);
    // The \xb0 escape ends at G, which is not a hex digit, so the input is B, the two UTF-8 bytes
    // of the letter, then GINT.
    EXPECT_FALSE(run_grammar(parser.column_type, "B\xc4\xb0GINT", type).matched); // Turkish dotted capital I
    EXPECT_FALSE(run_grammar(parser.column_type, "INT", type).matched);
}

} // namespace

} // namespace test_column_definition
