// CREATE USER and ALTER USER: records, syntax errors, and the masking of
// the literals after the user names in their reports.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"
#include "zdr/util/market_enums.hpp"

namespace test_user_accounts {

namespace {

using namespace zdr::query::ast;
using zdr::auth::user_privileges_cmd;
using zdr::test::table_statements::parse_as;
using zdr::test::table_statements::parse_statement;
using zdr::test::table_statements::syntax_error;

using strings = std::vector<std::string>;

// The names are expected in this exact order, with ALL last, because the whole report text is
// compared.
const std::string privilege_label = "privilege (one of DENIED, SELECT, INSERT, UPDATE, DELETE, INDEX, ALTER, CREATE, "
                                    "DROP, GRANT, USER_MANAGE, SYSTEM, SET_ACL, GET_ACL, SET_TRANSACTION or ALL)";

// Turns a set into its number so the tables can state plain masks. The rows fix the low bits:
// DENIED is 1, SELECT 2, INSERT 4 and UPDATE 8, so SELECT, INSERT is 6. ALL is 32766, which is
// bits 1 to 14 without the DENIED bit.
std::uint64_t bits(privilege_set set) { return static_cast<std::uint64_t>(set); }

// A refused statement; `shown` is the line as the report shows it, the
// literals after the user names masked.
struct refused_line {
    std::string text;
    std::string label;
    std::string shown;
    // Counted from 0 in `shown`, not in `text`; the two differ when a masked literal stands before
    // the caret.
    std::size_t column;
};

// Compares the complete message, built from the label, the masked line and the caret column, so a
// literal that slips through unmasked fails the test just as a wrong caret does. The line number
// is fixed at 1, so the rows must be single-line texts.
void expect_refused(const refused_line& r)
{
    const auto p = parse_statement(r.text);
    EXPECT_TRUE(p.code.failed()) << r.text;
    EXPECT_EQ(p.message, syntax_error(1, r.label, r.shown, r.column)) << r.text;
}

TEST(CreateUser, Records)
{
    struct row {
        std::string text;
        std::string name;
        // Optional because 0 is a valid id: "UID=0" must give 0, while a missing UID clause must
        // give no value.
        std::optional<std::uint32_t> uid;
        std::string file;
        std::uint64_t privileges;
        bool superuser;
        bool disabled;
    };
    // The "=" after UID, USER_SECURITY_FILE and PRIVILEGES may be left out. Ids are decimal even
    // with leading zeros (007 is 7) and reach up to 4294967295, the largest 32-bit value. DENIED
    // overrides whatever is listed with it: DENIED, ALL gives 1, not 32767. Empty names and file
    // names pass the grammar.
    const std::vector<row> rows = {
        {"CREATE USER 'alice' USER_SECURITY_FILE = 'alice.key'", "alice", std::nullopt, "alice.key", 0, false, false},
        {"create user 'alice' uid 42 user_security_file 'a.key' privileges select, insert superuser disabled", "alice",
         42, "a.key", 6, true, true},
        {"CREATE USER 'bob' UID=0 USER_SECURITY_FILE='b.key' PRIVILEGES=ALL", "bob", 0, "b.key", 32766, false, false},
        {"CREATE USER 'bob' UID = 007 USER_SECURITY_FILE = 'b'", "bob", 7, "b", 0, false, false},
        {"CREATE USER 'bob' UID = 4294967295 USER_SECURITY_FILE = 'b'", "bob", 4294967295u, "b", 0, false, false},
        {"CREATE USER 'it\\'s' USER_SECURITY_FILE = 'C:\\\\keys\\\\it.key'", "it's", std::nullopt, "C:\\keys\\it.key",
         0, false, false},
        {"CREATE USER '' USER_SECURITY_FILE = ''", "", std::nullopt, "", 0, false, false},
        {"CREATE USER 'u' USER_SECURITY_FILE 'f' DISABLED", "u", std::nullopt, "f", 0, false, true},
        {"CREATE USER 'u' USER_SECURITY_FILE 'f' PRIVILEGES DENIED, ALL SUPERUSER", "u", std::nullopt, "f", 1, true,
         false},
    };
    for (const auto& r : rows) {
        const auto record = parse_as<parsed_create_user>(r.text);
        EXPECT_EQ(record.user_name, r.name) << r.text;
        EXPECT_EQ(record.uid, r.uid) << r.text;
        EXPECT_EQ(record.user_security_file, r.file) << r.text;
        EXPECT_EQ(bits(record.privileges), r.privileges) << r.text;
        EXPECT_EQ(record.superuser, r.superuser) << r.text;
        EXPECT_EQ(record.disabled, r.disabled) << r.text;
    }
}

TEST(CreateUser, SyntaxErrorsMaskTheLiteralsAfterTheName)
{
    // The clauses have a fixed order, so PRIVILEGES before USER_SECURITY_FILE is refused at 20 and
    // DISABLED before SUPERUSER at SUPERUSER. An id one above the 32-bit maximum is a syntax
    // error, not a wrapped 0. Masking also covers an unterminated literal: 'secret/path would end
    // at 51, but it is shown as '*** and the caret lands at 43.
    const std::vector<refused_line> rows = {
        {"CREATE USER 'alice'", "USER_SECURITY_FILE", "CREATE USER 'alice'", 19},
        {"CREATE USER 'alice' PRIVILEGES = ALL USER_SECURITY_FILE = 'a'", "USER_SECURITY_FILE",
         "CREATE USER 'alice' PRIVILEGES = ALL USER_SECURITY_FILE = '***'", 20},
        {"CREATE USER alice USER_SECURITY_FILE = 'a'", "quoted_user_name",
         "CREATE USER alice USER_SECURITY_FILE = '***'", 12},
        {"CREATE USER 'alice' USER_SECURITY_FILE = a.key", "'file_name'",
         "CREATE USER 'alice' USER_SECURITY_FILE = a.key", 41},
        {"CREATE USER 'alice' UIDX 5 USER_SECURITY_FILE = 'a'", "USER_SECURITY_FILE",
         "CREATE USER 'alice' UIDX 5 USER_SECURITY_FILE = '***'", 20},
        // The caret moves with the mask (one byte shown as three).
        {"CREATE USER 'alice' USER_SECURITY_FILE = 'a' PRIVILEGES = EVERYTHING", privilege_label,
         "CREATE USER 'alice' USER_SECURITY_FILE = '***' PRIVILEGES = EVERYTHING", 60},
        {"CREATE USER 'alice' USER_SECURITY_FILE = 'a' DISABLED SUPERUSER", "end of input and ';'",
         "CREATE USER 'alice' USER_SECURITY_FILE = '***' DISABLED SUPERUSER", 56},
        {"CREATE USER 'bob' UID = 4294967296 USER_SECURITY_FILE = 'b'", "user_id",
         "CREATE USER 'bob' UID = 4294967296 USER_SECURITY_FILE = '***'", 24},
        {"CREATE USER 'bob' UID = -1 USER_SECURITY_FILE = 'b'", "user_id",
         "CREATE USER 'bob' UID = -1 USER_SECURITY_FILE = '***'", 24},
        {"CREATE USER 'bob' USER_SECURITY_FILE = 'secret/path", "'file_name'",
         "CREATE USER 'bob' USER_SECURITY_FILE = '***", 43},
        {"CREATE USERS 'alice' USER_SECURITY_FILE='a'", "TABLE, AGGREGATED TABLE or USER",
         "CREATE USERS 'alice' USER_SECURITY_FILE='a'", 0},
    };
    for (const auto& r : rows) expect_refused(r);
}

TEST(AlterUser, Records)
{
    struct row {
        std::string text;
        strings names;
        user_privileges_cmd command;
        std::uint64_t privileges;
        // No value means the statement did not mention the flag, which is different from setting
        // it to false; the same holds for `disabled`.
        std::optional<bool> superuser;
        std::optional<bool> disabled;
    };
    // Without ADD, DROP or SET the command is set, even when no PRIVILEGES clause follows; the
    // mask is then 0. A statement with nothing but user names therefore parses, and so does a bare
    // ADD. DENIED again wins over the privileges listed with it, giving 1 for DENIED, SELECT.
    const std::vector<row> rows = {
        {"ALTER USER 'alice' ADD PRIVILEGES = SELECT, INSERT", {"alice"}, user_privileges_cmd::add, 6, {}, {}},
        {"alter user 'alice' drop privileges select", {"alice"}, user_privileges_cmd::drop, 2, {}, {}},
        {"ALTER USER 'alice', 'bob' PRIVILEGES = ALL", {"alice", "bob"}, user_privileges_cmd::set, 32766, {}, {}},
        {"ALTER USER 'alice' SUPERUSER = true DISABLED = FALSE", {"alice"}, user_privileges_cmd::set, 0, true, false},
        {"ALTER USER 'alice' DISABLED = TRUE", {"alice"}, user_privileges_cmd::set, 0, {}, true},
        {"ALTER USER 'alice' ADD", {"alice"}, user_privileges_cmd::add, 0, {}, {}},
        {"ALTER USER 'alice' set privileges=update", {"alice"}, user_privileges_cmd::set, 8, {}, {}},
        {"ALTER USER 'it\\'s'", {"it's"}, user_privileges_cmd::set, 0, {}, {}},
        {"ALTER USER ' a b '", {" a b "}, user_privileges_cmd::set, 0, {}, {}},
        {"ALTER USER 'alice' PRIVILEGES = DENIED, SELECT", {"alice"}, user_privileges_cmd::set, 1, {}, {}},
    };
    for (const auto& r : rows) {
        const auto record = parse_as<parsed_alter_user>(r.text);
        EXPECT_EQ(record.user_names, r.names) << r.text;
        EXPECT_EQ(record.command, r.command) << r.text;
        EXPECT_EQ(bits(record.privileges), r.privileges) << r.text;
        EXPECT_EQ(record.superuser, r.superuser) << r.text;
        EXPECT_EQ(record.disabled, r.disabled) << r.text;
    }
}

TEST(AlterUser, SyntaxErrors)
{
    // Here SUPERUSER and DISABLED need both the "=" and a TRUE or FALSE, unlike the bare words of
    // CREATE USER, and SUPERUSER has to come first. User names stay readable in the report; only a
    // literal after them is masked. In the last row the caret stays at 19 because the mask starts
    // there and shifts nothing before it.
    const std::vector<refused_line> rows = {
        {"ALTER USER alice", "quoted_user_name, ...", "ALTER USER alice", 11},
        {"ALTER USER 'alice' PRIVILEGES = EVERYTHING", privilege_label, "ALTER USER 'alice' PRIVILEGES = EVERYTHING",
         32},
        {"ALTER USER 'alice' SUPERUSER TRUE", "'='", "ALTER USER 'alice' SUPERUSER TRUE", 29},
        {"ALTER USER 'alice' SUPERUSER = yes", "TRUE or FALSE", "ALTER USER 'alice' SUPERUSER = yes", 31},
        {"ALTER USERS 'alice'", "TABLE or USER", "ALTER USERS 'alice'", 0},
        {"ALTER USER 'alice' DISABLED = TRUE SUPERUSER = FALSE", "end of input and ';'",
         "ALTER USER 'alice' DISABLED = TRUE SUPERUSER = FALSE", 35},
        // A literal after the names is masked.
        {"ALTER USER 'alice' 'S3cret'", "end of input and ';'", "ALTER USER 'alice' '***'", 19},
    };
    for (const auto& r : rows) expect_refused(r);
}

} // namespace

} // namespace test_user_accounts
