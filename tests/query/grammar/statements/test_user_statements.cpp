// DROP USER, SHOW USER, SHOW USERS, RELOAD USER CONFIG and the user property
// statements: records and syntax errors.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"

namespace test_user_statements {

namespace {

using namespace zdr::query::ast;
using zdr::test::table_statements::expect_refused;
using zdr::test::table_statements::parse_as;
using zdr::test::table_statements::parse_statement;
using zdr::test::table_statements::syntax_error;

using strings = std::vector<std::string>;

// These two labels are what the dispatch reports at column 0 when a first word is known but no
// form after it matches, so a new SHOW or DROP form changes them.
const std::string show = "DISK_USAGE ON, GRANTS ON, TABLE or TABLES, USER, USERS or USER_PROPERTY";
const std::string drop = "TABLE, USER or USER_PROPERTY";
const std::string end = "end of input and ';'";
const std::string users = "quoted_user_name, ...";

TEST(UserStatements, UserLists)
{
    struct row {
        std::string text;
        strings names;
    };
    // Names keep their order, duplicates and inner blanks; the grammar neither merges nor trims
    // them.
    const std::vector<row> dropped = {
        {"DROP USER 'alice'", {"alice"}},
        {"drop user 'alice' , 'bob','carol'", {"alice", "bob", "carol"}},
        {"DROP USER 'alice', 'alice'", {"alice", "alice"}},
        {"DROP USER 'a\\'b'", {"a'b"}},
        {"DROP USER ' x '", {" x "}},
    };
    for (const auto& r : dropped) EXPECT_EQ(parse_as<parsed_drop_user>(r.text).user_names, r.names) << r.text;
    // SHOW USER with names and SHOW USERS share one record type; an empty list of names is what
    // marks the form without names.
    EXPECT_EQ(parse_as<parsed_show_users>("SHOW USER 'alice', 'bob'").user_names, (strings{"alice", "bob"}));
    EXPECT_EQ(parse_as<parsed_show_users>("show users").user_names, strings{});
    EXPECT_EQ(parse_as<parsed_show_users>("SHOW USERS;").user_names, strings{});
}

TEST(UserStatements, ReloadUserConfig)
{
    // A missing FROM FILE clause and an empty file name give the same record, so code that reads
    // it cannot tell them apart.
    EXPECT_EQ(parse_as<parsed_reload_user_config>("RELOAD USER CONFIG").file_name, "");
    EXPECT_EQ(parse_as<parsed_reload_user_config>("reload user config from file 'users.conf'").file_name, "users.conf");
    EXPECT_EQ(parse_as<parsed_reload_user_config>("RELOAD USER CONFIG FROM FILE ''").file_name, "");
}

TEST(UserStatements, Properties)
{
    using pairs = std::vector<std::pair<std::string, std::string>>;
    struct row {
        std::string text;
        pairs properties;
    };
    // The properties stay a list of pairs in written order, not a map: a='x', b='y', a='z' keeps
    // both entries for a. Keys are identifiers, bare or in double quotes, while values must be
    // single-quoted literals.
    const std::vector<row> set = {
        {"SET USER_PROPERTY team='core', level='3'", {{"team", "core"}, {"level", "3"}}},
        {"set user_property k = 'a b'", {{"k", "a b"}}},
        {"SET USER_PROPERTY \"my key\"='v'", {{"my key", "v"}}},
        {"SET USER_PROPERTY k = ''", {{"k", ""}}},
        {"SET USER_PROPERTY k = 'it\\'s'", {{"k", "it's"}}},
        {"SET USER_PROPERTY a='x', b='y', a='z'", {{"a", "x"}, {"b", "y"}, {"a", "z"}}},
        // Keys are kept as written: no case folding.
        {"SET USER_PROPERTY Owner='Alice'", {{"Owner", "Alice"}}},
    };
    for (const auto& r : set)
        EXPECT_EQ(parse_as<parsed_set_user_properties>(r.text).properties, r.properties) << r.text;

    EXPECT_EQ(parse_as<parsed_drop_user_properties>("DROP USER_PROPERTY team, level").keys, (strings{"team", "level"}));
    EXPECT_EQ(parse_as<parsed_drop_user_properties>("DROP USER_PROPERTY a;").keys, strings{"a"});
    EXPECT_EQ(parse_as<parsed_show_user_properties>("SHOW USER_PROPERTY team").keys, strings{"team"});
    EXPECT_EQ(parse_as<parsed_show_user_properties>("show User_Property k1").keys, strings{"k1"});
}

TEST(UserStatements, SyntaxErrors)
{
    // A list of user names or keys stops before a comma that no valid item follows, so the comma
    // is reported as left-over input (17 in "DROP USER 'alice', bob"). An unterminated quote after
    // the comma is different: it fails on its own, at the end of the text (23). RELOAD expects
    // USER CONFIG as one unit and reports its lack after RELOAD if only CONFIG follows.
    const std::vector<zdr::test::table_statements::refusal> rows = {
        {"DROP USER 'alice',", end, 17},
        {"DROP USER 'alice', bob", end, 17},
        {"DROP USER 'alice', 'bob", users, 23},
        {"DROP USER alice", users, 10},
        {"DROP USER", users, 9},
        // USERS is not the word USER: no DROP form matches.
        {"DROP USERS 'alice'", drop, 0},
        {"SHOW USER", users, 9},
        {"SHOW USERS 'alice'", end, 11},
        {"RELOAD USER", "USER CONFIG", 11},
        {"RELOAD CONFIG", "USER CONFIG", 7},
        {"RELOAD USER CONFIG FROM 'users.conf'", "FILE 'filename'", 24},
        {"RELOAD USER CONFIG FROM FILE users.conf", "FILE 'filename'", 29},
        {"RELOAD USER CONFIG FILE 'x'", end, 19},
        {"SET USER_PROPERTY k = v", "'value'", 22},
        {"SET USER_PROPERTY", "key='value', ...", 17},
        {"SET USER_PROPERTYX a='x'", "USER_PROPERTY", 0},
        {"DROP USER_PROPERTY", "key, ...", 18},
        {"SHOW USER_PROPERTY", "key, ...", 18},
        {"DROP USER_PROPERTY a,,b", end, 20},
        {"DROP USER_PROPERTY a,", end, 20},
        {"SHOW USER_PROPERTIES team", show, 0},
    };
    for (const auto& r : rows) expect_refused(r);
}

// Property values may be credentials: a syntax error shows them masked, and
// the caret moves with the mask.
TEST(UserStatements, SyntaxErrorsMaskUserPropertyLiterals)
{
    struct row {
        std::string text;
        std::string label;
        std::string shown;
        std::size_t column;
    };
    // Unlike the name and key lists, SET reads past a trailing comma and then expects a pair, so
    // the caret is at the end of the line. There each one-byte value is shown as three, which
    // moves the caret from 24 to 26. In the first row the literal stands after the caret, so 19 is
    // unchanged.
    const std::vector<row> rows = {
        {"SET USER_PROPERTY k 'v'", "'='", "SET USER_PROPERTY k '***'", 19},
        {"SET USER_PROPERTY k='v',", "key='value', ...", "SET USER_PROPERTY k='***',", 26},
        {"SET USER_PROPERTY a='1' b='2'", end, "SET USER_PROPERTY a='***' b='***'", 26},
    };
    // The whole message is compared, so both the masked line and the caret under it must be right.
    for (const row& r : rows) {
        const auto p = parse_statement(r.text);
        EXPECT_TRUE(p.code.failed()) << r.text;
        EXPECT_EQ(p.message, syntax_error(1, r.label, r.shown, r.column)) << r.text;
    }
}

} // namespace

} // namespace test_user_statements
