// GRANT and REVOKE, and the privilege words they share with the user
// statements: records, the folding of privilege lists, syntax errors.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"

namespace test_grant_revoke {

namespace {

using namespace zdr::query::ast;
using zdr::test::table_statements::expect_refused;
using zdr::test::table_statements::parse_as;
using zdr::test::table_statements::tables_text;

using strings = std::vector<std::string>;

// Checks GRANT and REVOKE, which share the privilege list and the table list and differ in the
// word before the users, TO or FROM. Lists of privileges are compared as numbers, since the parser
// folds them into one set of bits and the order and repetition of the words are lost. Tables and
// users are lists and keep their order. The refusals run through both statements with nearly the
// same mistakes, the columns of REVOKE being one higher because the word is one letter longer.
const std::string privilege_label = "privilege (one of DENIED, SELECT, INSERT, UPDATE, DELETE, INDEX, ALTER, CREATE, "
                                    "DROP, GRANT, USER_MANAGE, SYSTEM, SET_ACL, GET_ACL, SET_TRANSACTION or ALL)";

// Turns the set into a plain number, so that rows can state it and a failure prints it.
std::uint64_t bits(privilege_set set) { return static_cast<std::uint64_t>(set); }

// The privilege values by hand: DENIED 1, SELECT 2, INSERT 4, UPDATE 8,
// DELETE 16, INDEX 32, ALTER 64, CREATE 128, DROP 256, GRANT 512,
// USER_MANAGE 1024, SYSTEM 2048, GET_ACL 4096, SET_ACL 8192,
// SET_TRANSACTION 16384, ALL 32766 (all but DENIED); DENIED wins alone.
TEST(GrantRevoke, PrivilegeLists)
{
    struct row {
        std::string list;
        std::uint64_t value;
    };
    // The words are combined bit by bit, not added up: SELECT,SELECT stays 2, where a sum would
    // give 4, the value of INSERT. DENIED clears the rest wherever it stands in the list.
    const std::vector<row> rows = {
        {"select", 2},
        {"Select", 2},
        {"SELECT, INSERT", 6},
        {"SELECT , INSERT", 6},
        {"SELECT,SELECT", 2},
        {"ALL", 32766},
        {"ALL, DENIED", 1},
        {"DENIED, SELECT", 1},
        {"ALTER", 64},
        {"SET_ACL", 8192},
        {"GET_ACL", 4096},
        {"SET_TRANSACTION", 16384},
        {"USER_MANAGE, SYSTEM", 3072},
        {"UPDATE, DELETE, INDEX, CREATE, DROP, GRANT", 8 + 16 + 32 + 128 + 256 + 512},
    };
    // Each list is tried in both statements, so the two cannot drift apart in how they read
    // privileges.
    for (const auto& r : rows) {
        EXPECT_EQ(bits(parse_as<parsed_grant>("GRANT " + r.list + " ON t TO u").privileges), r.value) << r.list;
        EXPECT_EQ(bits(parse_as<parsed_revoke>("REVOKE " + r.list + " ON t FROM u").privileges), r.value) << r.list;
    }
}

TEST(GrantRevoke, Records)
{
    const auto grant = parse_as<parsed_grant>("GRANT SELECT, INSERT ON t1, t2 TO alice, bob");
    EXPECT_EQ(bits(grant.privileges), 6u);
    EXPECT_EQ(tables_text(grant.tables), "t1, t2");
    // The outer parentheses keep the macro from taking the comma between the names as the end of
    // its argument.
    EXPECT_EQ(grant.grantees, (strings{"alice", "bob"}));

    const auto lower = parse_as<parsed_grant>("grant select on t to u");
    EXPECT_EQ(bits(lower.privileges), 2u);
    EXPECT_EQ(lower.grantees, strings{"u"});

    EXPECT_EQ(parse_as<parsed_grant>("GRANT SELECT\tON t TO u").grantees, strings{"u"});
    // An unquoted $Admin is stored in lower case; the quoted name in the next check keeps its
    // capitals and its space.
    EXPECT_EQ(parse_as<parsed_grant>("GRANT SELECT ON t TO $Admin").grantees, strings{"$admin"});
    EXPECT_EQ(parse_as<parsed_grant>("GRANT SELECT ON t TO \"Bob Smith\"").grantees, strings{"Bob Smith"});
    EXPECT_EQ(tables_text(parse_as<parsed_grant>("GRANT ALL ON FIND(TAG='a'), t AS x TO u").tables), "FIND, t AS x");

    const auto revoke = parse_as<parsed_revoke>("revoke select, insert on t1, t2 from alice, bob");
    EXPECT_EQ(bits(revoke.privileges), 6u);
    EXPECT_EQ(tables_text(revoke.tables), "t1, t2");
    EXPECT_EQ(revoke.grantees, (strings{"alice", "bob"}));
    EXPECT_EQ(parse_as<parsed_revoke>("REVOKE SELECT ON t FROM $Admin").grantees, strings{"$admin"});
}

TEST(GrantRevoke, SyntaxErrors)
{
    const std::string end = "end of input and ';'";
    const std::string from = "table_name or FIND(...), ...";
    // A comma that no privilege follows is left unread, so "SELECT, ON" is reported at the comma
    // (12). "ONt" is reported past the white space, at the O (13), as ON must be a whole word. DEL
    // shows that the beginning of a privilege word is not enough.
    const std::vector<zdr::test::table_statements::refusal> rows = {
        // No white space right after the last privilege word.
        {"GRANT SELECTON t TO u", "ON or ','", 12},
        {"GRANT SELECT, ON t TO u", "ON or ','", 12},
        {"GRANT SELECT", "ON or ','", 12},
        {"GRANT SELECT ON t u", "TO or ','", 18},
        {"GRANT SELECT ONt TO u", "ON or ','", 13},
        {"GRANT SELECT ON t TO", "user, ...", 20},
        {"GRANT SELECT ON t TO u,", end, 22},
        // TO reads as a table name there.
        {"GRANT SELECT ON TO u", "TO or ','", 19},
        {"GRANT SELECT ON , t TO u", from, 16},
        {"GRANT EVERYTHING ON t TO u", privilege_label, 6},
        {"GRANT DEL ON t TO u", privilege_label, 6},
        {"GRANT", privilege_label, 5},
        {"REVOKE SELECTON t FROM u", "ON or ','", 13},
        {"REVOKE SELECT, ON t FROM u", "ON or ','", 13},
        {"REVOKE SELECT", "ON or ','", 13},
        {"REVOKE SELECT ON t u", "FROM or ','", 19},
        {"REVOKE SELECT ON t TO u", "FROM or ','", 19},
        {"REVOKE SELECT ONt FROM u", "ON or ','", 14},
        {"REVOKE SELECT ON t FROM", "user, ...", 23},
        {"REVOKE SELECT ON t FROM u,", end, 25},
    };
    for (const auto& r : rows) expect_refused(r);

    // Without a word boundary after GRANT no statement form matches.
    const auto p = zdr::test::table_statements::parse_statement("GRANTSELECT ON t TO u");
    EXPECT_TRUE(p.code.failed());
    // The label lists the statement forms, so only its beginning is compared; the message is
    // printed because a failed starts_with would show just false.
    EXPECT_TRUE(p.message.starts_with("At line 1: expected ALTER TABLE, ANALYZE")) << p.message;
}

} // namespace

} // namespace test_grant_revoke
