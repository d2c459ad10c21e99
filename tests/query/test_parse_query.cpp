// The parse entry: white space, line endings, record hand-off, separate
// grammars and parses running on several threads at once.
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/query/grammar/statements/query_grammar.hpp"
#include "zdr/util/error_categories.hpp"

namespace test_parse_query {

namespace {

using zdr::query::ast::parsed_create_table;
using zdr::query::ast::parsed_statement;
using zdr::query::grammar::parse_query;
using zdr::query::grammar::statement_list_label;

// What one parse returned. The statement is kept apart, so that a test can pass the same one to
// several parses and see what each leaves in it.
struct parse_outcome {
    boost::system::error_code code;
    std::string message;
};

// Parses the text as a begin and end pointer pair. The message starts out empty, so any text in it
// comes from this parse.
parse_outcome parse(const std::string& text, parsed_statement& statement)
{
    parse_outcome o;
    o.code = parse_query(text.data(), text.data() + text.size(), statement, o.message);
    return o;
}

TEST(ParseQuery, AnyAsciiWhiteSpaceBeforeAndAfterTheStatement)
{
    parsed_statement statement;
    // Tabs, line breaks, form feeds and vertical tabs stand between the tokens here as well, not
    // just at the ends.
    const auto o = parse("\t\n\v\f\r CREATE\tTABLE\nt\r\n(a\fDOUBLE)\v;\r\n", statement);
    ASSERT_FALSE(o.code.failed()) << o.message;
    ASSERT_TRUE(std::holds_alternative<parsed_create_table>(statement));
    EXPECT_EQ(std::get<parsed_create_table>(statement).table_name, "t");
}

TEST(ParseQuery, WhiteSpaceOnlyAndNonAsciiBlanks)
{
    // The label comes from the grammar itself, so a new wording there does not break these rows.
    const std::string list(statement_list_label);
    struct row {
        std::string text;
        std::string message;
    };
    const std::vector<row> rows = {
        // The caret stands after the white space, on the last line.
        {" \t\r\n  ", "At line 2: expected " + list + ".\n  \n  ^"},
        // A non-breaking space (0xC2 0xA0) is not white space.
        {"\xc2\xa0SELECT", "At line 1: expected " + list + ".\n\xc2\xa0SELECT\n^"},
        {"\xa0SELECT", "At line 1: expected " + list + ".\n\xa0SELECT\n^"},
    };
    for (const auto& r : rows) {
        parsed_statement statement;
        const auto o = parse(r.text, statement);
        EXPECT_EQ(o.code, boost::system::error_code(1, zdr::query::query_category()));
        EXPECT_EQ(o.message, r.message);
    }
}

// A pattern that does not compile in the extended grammar fails the parse
// with query error 4 and its own text, whichever pattern operator and
// clause hold it; a pattern that compiles parses.
TEST(ParseQuery, PatternsThatDoNotCompileAreTheirOwnError)
{
    const boost::system::error_code invalid_regex(4, zdr::query::query_category());
    // The patterns break in different ways: a group or bracket left open, an interval whose
    // minimum 2 exceeds its maximum 1, a closing parenthesis without an opening one, and a repeat
    // with nothing before it.
    for (const std::string text : {
             "SELECT a FROM t WHERE s ~ '(ab'",
             "SELECT a FROM t WHERE s !~ 'a{2,1}'",
             "SELECT a FROM t WHERE s ~* '[a'",
             "SELECT a FROM t WHERE a > 1 AND s !~* 'a)'",
             "SELECT a FROM t WHERE NOT (s ~ '*a')",
             "SELECT a FROM t PREWHERE s ~ '(ab'",
             "SELECT count(a) FROM t GROUP BY $table HAVING $table ~ '(ab'",
             "DELETE FROM t WHERE s ~ '(ab'",
         }) {
        SCOPED_TRACE(text);
        parsed_statement statement;
        const auto o = parse(text, statement);
        EXPECT_EQ(o.code, invalid_regex);
        // This text has no line number and no caret, unlike the report of a syntax error.
        EXPECT_EQ(o.message, "the regular expression is invalid");
    }
    // LIKE patterns are escaped before compiling, and a bracket expression
    // may hold a parenthesis: these compile.
    for (const std::string text : {"SELECT a FROM t WHERE s LIKE '(ab'", "SELECT a FROM t WHERE s ~ '[(]ab'",
                                   "SELECT a FROM t WHERE s NOT ILIKE '[a%'"}) {
        SCOPED_TRACE(text);
        parsed_statement statement;
        const auto o = parse(text, statement);
        EXPECT_FALSE(o.code.failed()) << o.message;
    }
}

TEST(ParseQuery, CarriageReturnLineEndingsAreNotShown)
{
    parsed_statement statement;
    const auto o = parse("CREATE TABLE t (\r\n  a INTEGER\r\n)", statement);
    // The shown line ends before its carriage return. The caret stands right after the name a, in
    // front of the blank that precedes INTEGER.
    EXPECT_EQ(
        o.message,
        "At line 2: expected column_type (one of BINARY, BLOB, FLOAT, DOUBLE, BIGINT, INT64, STRING, TIMESTAMP or "
        "SYMBOL).\n  a INTEGER\n   ^");
    // A failure at a line break shows the line up to it, caret just after.
    const auto at_break = parse("CREATE TABLE t (a DOUBLE\r\n", statement);
    EXPECT_EQ(at_break.message, "At line 2: expected ',' or ')'.\n\n^");
    const auto before_break = parse("CREATE TABLE t (a\r\n DOUBLE) x", statement);
    EXPECT_EQ(before_break.message, "At line 2: expected end of input and ';'.\n DOUBLE) x\n         ^");
}

TEST(ParseQuery, ASecondParseReplacesTheWholeRecord)
{
    parsed_statement statement;
    // Sets what the second statement leaves out: IF NOT EXISTS, a second column, tags and a TTL.
    // Anything that survived from this record would show in the checks below.
    ASSERT_FALSE(parse("CREATE TABLE IF NOT EXISTS a (x SYMBOL(s), y DOUBLE) WITH TAGS = ['t'] TTL 1d", statement)
                     .code.failed());
    ASSERT_FALSE(parse("CREATE TABLE b (z INT64)", statement).code.failed());
    const auto& record = std::get<parsed_create_table>(statement);
    EXPECT_FALSE(record.if_not_exists);
    EXPECT_EQ(record.table_name, "b");
    ASSERT_EQ(record.columns.size(), 1u);
    EXPECT_EQ(record.columns[0].name, "z");
    EXPECT_TRUE(record.tags.empty());
    EXPECT_EQ(record.ttl.count(), 0);
    // Neither statement gives a shard size, so the record must hold the default.
    EXPECT_EQ(record.shard_size, parsed_create_table::default_shard_size);
}

TEST(ParseQuery, AFailedParseLeavesTheCallersStatement)
{
    parsed_statement statement;
    ASSERT_FALSE(parse("CREATE TABLE keep (x DOUBLE)", statement).code.failed());
    // This fails inside the column list, before there is a complete record to hand over, so the
    // earlier table stays.
    const auto failed = parse("CREATE TABLE other (y", statement);
    EXPECT_TRUE(failed.code.failed());
    EXPECT_EQ(std::get<parsed_create_table>(statement).table_name, "keep");

    // Text after a complete statement: the statement was handed over.
    const auto trailing = parse("CREATE TABLE done (x DOUBLE) extra", statement);
    // A failed code therefore does not prove that the statement is unchanged: the check for the
    // end of the text comes after the hand-over. Callers have to look at the code before they use
    // the statement.
    EXPECT_TRUE(trailing.code.failed());
    EXPECT_EQ(std::get<parsed_create_table>(statement).table_name, "done");
}

TEST(ParseQuery, MessagesDoNotCarryOverBetweenParses)
{
    parsed_statement statement;
    std::string message;
    const std::string bad = "CREATE TABLE t";
    (void)parse_query(bad.data(), bad.data() + bad.size(), statement, message);
    EXPECT_EQ(message, "At line 1: expected TTL.\nCREATE TABLE t\n              ^");

    // Success leaves the caller's message alone.
    const std::string good = "CREATE TABLE t (a DOUBLE)";
    // Callers must judge success by the code, since an old message stays in place.
    std::string untouched = "unchanged";
    EXPECT_FALSE(parse_query(good.data(), good.data() + good.size(), statement, untouched).failed());
    EXPECT_EQ(untouched, "unchanged");

    // The next failure reports its own label, not the one left by the first.
    const std::string other = "DROP x";
    std::string next;
    (void)parse_query(other.data(), other.data() + other.size(), statement, next);
    // The caret stands under the start of DROP, not under the word that did not fit.
    EXPECT_EQ(next, "At line 1: expected TABLE, USER or USER_PROPERTY.\nDROP x\n^");
}

TEST(ParseQuery, AGrammarOfOnesOwnReportsToItsOwnParse)
{
    const zdr::query::grammar::query_grammar grammar;
    parsed_statement statement;
    std::string message;
    const std::string text = "CREATE TABLE t (a DOUBLE) WITH TAGS";
    // Parses with the grammar passed in, so its shared context can be inspected afterwards.
    const auto code =
        zdr::query::grammar::parse_query_with(grammar, text.data(), text.data() + text.size(), statement, message);
    EXPECT_EQ(code.value(), 1);
    EXPECT_EQ(message,
              "At line 1: expected '='.\nCREATE TABLE t (a DOUBLE) WITH TAGS\n                                   ^");
    // Nothing reached the grammar's own record.
    EXPECT_TRUE(grammar.shared_context.label.empty());
    // One grammar may serve several threads at once, as in the next test, so a label or message
    // written into it would be visible to other parses.
    EXPECT_TRUE(grammar.shared_context.message.empty());
}

// A grammar builds the grammars of a first word at the first statement
// that begins with it: eight threads meet a fresh grammar's words at once,
// two of them each word, and every statement parses as its own (a grammar
// built twice, or read while another thread builds it, would not).
TEST(ParseQuery, FirstStatementsOfEachWordOnAFreshGrammarAtOnce)
{
    // Has to be new in this test: a grammar that had already parsed these words would have built
    // their parts, and the threads would no longer meet at the first use.
    const zdr::query::grammar::query_grammar grammar;
    constexpr int thread_count = 8;
    std::barrier start(thread_count);
    // One slot per thread, so the workers need no lock. An empty slot means success.
    std::vector<std::string> failures(thread_count);
    const auto worker = [&](int id) {
        const std::string table = "t" + std::to_string(id);
        std::string text;
        // Threads 0 and 4 share SELECT, 1 and 5 CREATE, 2 and 6 DROP, 3 and 7 SHOW. The limit id +
        // 1 tells the two SELECTs apart: 1 for thread 0, 5 for thread 4.
        switch (id % 4) {
        case 0: text = "SELECT c FROM " + table + " LIMIT " + std::to_string(id + 1); break;
        case 1: text = "create table " + table + " (c DOUBLE)"; break;
        case 2: text = "DROP TABLE " + table; break;
        default: text = "show table " + table; break;
        }
        parsed_statement statement;
        std::string message;
        // The texts are ready before the wait, so the threads go straight from the barrier into
        // the parser and their first uses overlap as much as possible.
        start.arrive_and_wait();
        const auto code =
            zdr::query::grammar::parse_query_with(grammar, text.data(), text.data() + text.size(), statement, message);
        bool own = false;
        // SELECT and CREATE are also checked for the thread's own limit or table name; for DROP
        // and SHOW the kind of statement has to do.
        if (const auto* select = std::get_if<zdr::query::ast::parsed_select>(&statement))
            own = id % 4 == 0 && select->limit == static_cast<std::uint64_t>(id + 1);
        else if (const auto* create = std::get_if<parsed_create_table>(&statement))
            own = id % 4 == 1 && create->table_name == table;
        else if (std::holds_alternative<zdr::query::ast::parsed_drop_table>(statement))
            own = id % 4 == 2;
        else if (std::holds_alternative<zdr::query::ast::parsed_show_table>(statement))
            own = id % 4 == 3;
        if (code.failed() || !own || !message.empty()) failures[id] = text + ": " + message;
    };
    std::vector<std::jthread> threads;
    for (int id = 0; id < thread_count; ++id) threads.emplace_back(worker, id);
    // Destroying a jthread joins it, so all workers are done before the slots are read.
    threads.clear();
    for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

// Eight threads parse their own statements at once, valid and invalid,
// many times over: every result and every message must be that thread's own.
TEST(ParseQuery, ConcurrentParsesNeverMix)
{
    constexpr int thread_count = 8;
    constexpr int rounds = 300;
    std::barrier start(thread_count);
    std::vector<std::string> failures(thread_count);

    const auto worker = [&](int id) {
        const std::string table = "t" + std::to_string(id);
        // Table, column and shard size all carry the id, so a mix-up with another thread shows in
        // at least one of them. Thread 2 parses "CREATE TABLE t2 (c2 DOUBLE) SHARD_SIZE 3h".
        const std::string valid = "CREATE TABLE " + table + " (c" + std::to_string(id) + " DOUBLE) SHARD_SIZE " +
                                  std::to_string(id + 1) + "h";
        // Each thread fails at a different place with a different label.
        const std::vector<std::pair<std::string, std::string>> invalid = {
            {"CREATE TABLE " + table, "TTL"},
            {"CREATE TABLE " + table + " (x DOUBLE) WITH TAGS = ['a' 'b']", "',' or ']'"},
            {"CREATE TABLE " + table + " (x INTEGER)",
             "column_type (one of BINARY, BLOB, FLOAT, DOUBLE, BIGINT, INT64, STRING, TIMESTAMP or SYMBOL)"},
            {"SHOW " + table, "DISK_USAGE ON, GRANTS ON, TABLE or TABLES, USER, USERS or USER_PROPERTY"},
            {"SELECT c FROM " + table + " LIMIT x", "max_rows_count"},
            {"SELECT c FROM " + table + " WHERE", "[NOT] condition [AND or OR condition ...]"},
            {"SELECT c FROM FIND(TYPE=BLOB)", "no type, found type: blob"},
        };
        // For thread 2 this is "SELECT c2 AS x FROM t2 WHERE c2 > 0 LIMIT 3".
        const std::string valid_select = "SELECT c" + std::to_string(id) + " AS x FROM " + table + " WHERE c" +
                                         std::to_string(id) + " > 0 LIMIT " + std::to_string(id + 1);
        start.arrive_and_wait();
        for (int round = 0; round < rounds; ++round) {
            parsed_statement statement;
            // Serves both valid parses of the round: success writes nothing to it, so it must
            // still be empty after the second.
            std::string message;
            const auto code = parse_query(valid.data(), valid.data() + valid.size(), statement, message);
            const auto* record = std::get_if<parsed_create_table>(&statement);
            // The order matters: the null test has to come before the record is read. The shard
            // size is in milliseconds, 3,600,000 to the hour, so thread 2 expects 10,800,000.
            if (code.failed() || record == nullptr || record->table_name != table ||
                record->columns.at(0).name != "c" + std::to_string(id) ||
                record->shard_size.count() != 3'600'000LL * (id + 1) || !message.empty()) {
                failures[id] = "valid statement of thread " + std::to_string(id) + " came back wrong: " + message;
                // Ends this thread only. The barrier was passed once before the loop, so no other
                // thread is left waiting for it.
                return;
            }
            const auto selected =
                parse_query(valid_select.data(), valid_select.data() + valid_select.size(), statement, message);
            const auto* select = std::get_if<zdr::query::ast::parsed_select>(&statement);
            // The statement still held this thread's CREATE TABLE, so finding a SELECT shows that
            // it was replaced. The item's text is the source as written, alias included.
            if (selected.failed() || select == nullptr || select->limit != static_cast<std::uint64_t>(id + 1) ||
                select->select_list.size() != 1 ||
                select->select_list.front().text != "c" + std::to_string(id) + " AS x" || !message.empty()) {
                failures[id] = "SELECT of thread " + std::to_string(id) + " came back wrong: " + message;
                return;
            }
            // Goes through the seven invalid texts in turn: round 9 takes index 2, the INTEGER
            // column. In 300 rounds each text comes up at least 42 times.
            const auto& [text, label] = invalid[static_cast<std::size_t>(round) % invalid.size()];
            std::string error;
            const auto failed = parse_query(text.data(), text.data() + text.size(), statement, error);
            // Each invalid text is a single line, so the report repeats it whole. The comparison
            // stops before the caret, whose column differs from text to text.
            const std::string expected_start = "At line 1: expected " + label + ".\n" + text + "\n";
            if (!failed.failed() || !error.starts_with(expected_start)) {
                failures[id] = "thread " + std::to_string(id) + " got: " + error;
                return;
            }
        }
    };

    std::vector<std::jthread> threads;
    for (int id = 0; id < thread_count; ++id) threads.emplace_back(worker, id);
    // Joins the workers, which makes reading their slots free of races.
    threads.clear();
    for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

} // namespace

} // namespace test_parse_query
