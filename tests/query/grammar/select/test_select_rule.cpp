// The SELECT rule: every clause read into its field of the record, the text
// each leaves to the statement, and the label and caret of each syntax error.
// Records are compared through select_shape.hpp: only fields that differ
// from an omitted clause are listed, so each row names exactly what its text
// sets.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/select/clause_test_support.hpp"
#include "tests/query/select_shape.hpp"
#include "zdr/query/grammar/select/select_rule.hpp"

namespace test_select_rule {

namespace {

using zdr::query::ast::parsed_select;
using zdr::test::one_line_report;

// Runs whole SELECT texts through the rule and checks the record, the unread rest and the error
// report. Expected records are written as text: lines() joins one line per clause set, and
// select_text renders the parsed record the same way, so the two are compared as strings. The
// tests share a single fixture, while each parse gets its own record. The clauses have one fixed
// order, and text that fits none of the clauses still allowed is left over rather than reported.
struct select_fixture : zdr::test::clause_fixture<zdr::query::grammar::select_rule> {};

// The static is built on the first call and then shared by the tests of this file, and its context
// with it. A test that reads the label after a run therefore has to pass a known one in first.
select_fixture& fixture()
{
    static select_fixture f;
    return f;
}

// 2019-12-31, 2020-01-01 and 2020-01-02 at midnight UTC, in seconds.
constexpr const char* dec_31 = "1577750400";
// Kept as text, not as a number, because it is spliced into the expected strings.
constexpr const char* jan_1 = "1577836800";
constexpr const char* jan_2 = "1577923200";

// Ends every part with a line feed, the last one included: lines({"limit: 7"}) gives "limit: 7\n".
// The rendered record has to end the same way to compare equal.
std::string lines(std::vector<std::string> parts)
{
    std::string out;
    for (auto& p : parts) out += p + "\n";
    return out;
}

TEST(SelectRule, RecordsFieldByField)
{
    struct row {
        std::string text;
        // A clause whose value equals the omitted one gives no line, so "LIMIT 0 OFFSET
        // 18446744073709551615" lists the offset alone.
        std::string expected;
        // Defaulted, so a row that is read to its end can leave it out.
        std::string rest = "";
    };
    // The first piece has to be a std::string, since two plain character pointers cannot be added.
    // The range is half-open, 1577836800 up to but not including 1577923200, exactly 86,400
    // seconds.
    const std::string one_day = std::string("[") + jan_1 + "," + jan_2 + ")";
    // Enum values show up as numbers: from.type is 4 for LEFT, 5 for RIGHT, 6 for FULL and 7 for
    // the time-ranges form. Times of day are in nanoseconds, so 09:00 is 9 * 3,600 seconds or
    // 32400000000000. In the row with two ranges, the first has its bounds swapped and starts
    // later than the second; the record holds them ordered by begin, and the two stay separate
    // although one ends where the other starts.
    const std::vector<row> rows = {
        // The smallest statements; keywords in any case.
        {"SELECT a FROM t", lines({"select_list: a 'a'", "from.tables: t"})},
        {"select a from t", lines({"select_list: a 'a'", "from.tables: t"})},
        {"SeLeCt\ta\nFrOm\r\nt", lines({"select_list: a 'a'", "from.tables: t"})},
        {"SELECT a", lines({"select_list: a 'a'"})},
        // Star forms, aliases, items as written.
        {"SELECT *, t.*, *.price, *.* FROM t",
         lines({"select_list: * '*' | t.* 't.*' | *.price '*.price' | *.* '*.*'", "from.tables: t"})},
        {"SELECT  price * 2 AS p ,max(price) AS m, (a + b) AS total FROM t",
         lines({"select_list: times(price,2) AS p 'price * 2 AS p' | aggregation{3}(price) AS m 'max(price) AS m' | "
                "plus(a,b) AS total '(a + b) AS total'",
                "from.tables: t"})},
        {"SELECT '*' AS s, count(*) FROM t",
         lines({"select_list: '*' AS s ''*' AS s' | aggregation{8}(*) 'count(*)'", "from.tables: t"})},
        // FROM sources.
        {R"(SELECT a FROM t AS x, db.u, "my table" AS "y z", FIND(TAG='a' AND TYPE=TS), AS_TABLES(FIND(TYPE=BLOB)))",
         lines({"select_list: a 'a'", "from.tables: t AS x, db.u, my table AS y z, FIND(tag='a' and type=18), "
                                      "AS_TABLES(FIND(type=0))"})},
        {"SELECT a FROM t1,t2 , t3", lines({"select_list: a 'a'", "from.tables: t1, t2, t3"})},
        {"SELECT a FROM FIND(PREFIX='p')", lines({"select_list: a 'a'", "from.tables: FIND(prefix='p')"})},
        // ASOF JOIN, both forms.
        {"SELECT a FROM x, y LEFT ASOF JOIN c",
         lines({"select_list: a 'a'", "from.type: 4", "from.tables: x, y", "from.joined_tables: c"})},
        {"SELECT a FROM x RIGHT ASOF JOIN b, c WITH LOOKBACK 1d",
         lines({"select_list: a 'a'", "from.type: 5", "from.tables: x", "from.joined_tables: b, c",
                "from.lookback: dur(0,0,1,0,0)"})},
        {"SELECT a FROM x full asof join b INTERPOLATE(method=LINEAR, limit_direction=BOTH) WITH LOOKBACK 2h",
         lines({"select_list: a 'a'", "from.type: 6", "from.tables: x", "from.joined_tables: b",
                "from.interpolation: 1/3", "from.lookback: dur(0,0,0,7200,0)"})},
        {"SELECT a FROM x ASOF JOIN RANGE(2020-01-01, +1d, 1h)",
         lines({"select_list: a 'a'", "from.type: 7", "from.tables: x", "from.time_ranges: " + one_day,
                "from.step: dur(0,0,0,3600,0)"})},
        {"SELECT a FROM x ASOF JOIN (2020-01-02, 2020-01-01, 1h)",
         lines({"select_list: a 'a'", "from.type: 7", "from.tables: x", "from.time_ranges: " + one_day,
                "from.step: dur(0,0,0,3600,0)"})},
        // IN with a list, calendar windows and a DATEPART filter.
        {"SELECT a FROM t IN RANGE(2020-01-01, +1d)",
         lines({"select_list: a 'a'", "from.tables: t", "time_ranges: " + one_day})},
        {"SELECT a FROM t IN [RANGE(2020-01-02, 2020-01-01), RANGE(2019-12-31, +1d)] WITH MONTHS IN RANGE(jan, mar) "
         "WITH DAYS IN RANGE(mon, fri) WITH TIME IN RANGE(09:00, 17:00) WITH DATEPART(year, $timestamp) >= 2020",
         lines({"select_list: a 'a'", "from.tables: t",
                std::string("time_ranges: [") + dec_31 + "," + jan_1 + ") " + one_day +
                    " months 1-3 days 1-5 time 32400000000000-61200000000000 datepart 1 6 2020"})},
        // Conditions; "$" ends a keyword.
        {"SELECT a FROM t PREWHERE b > 0 WHERE$timestamp > 0 AND c = 'x'",
         lines({"select_list: a 'a'", "from.tables: t", "prewhere: greater(b,0)",
                "where: and_(greater($timestamp,0),equal(c,'x'))"})},
        // RESTRICT TO with and without BY.
        {"SELECT a FROM t RESTRICT TO max(price)",
         lines({"select_list: a 'a'", "from.tables: t", "restrict_to: 3(price) BY $table,$timestamp"})},
        {"SELECT a FROM t restrict to ABS_MIN ( t.price ) by $timestamp , $table, symbol",
         lines({"select_list: a 'a'", "from.tables: t", "restrict_to: 16(t.price) BY $timestamp,$table,symbol"})},
        // GROUP BY forms, INTERPOLATE, PIVOT, HAVING.
        {"SELECT a FROM t GROUP BY 1h, symbol, t.side, WITH_START(AS RANGE, 5min)",
         lines({"select_list: a 'a'", "from.tables: t",
                "group_by: dur(0,0,0,3600,0) | symbol | t.side | with_start(9223372036854775807,dur(0,0,0,300,0))"})},
        {"SELECT max(p) FROM t GROUP BY 1h INTERPOLATE(method=CUBIC) PIVOT ON symbol HAVING max(p) > 10",
         lines({"select_list: aggregation{3}(p) 'max(p)'", "from.tables: t", "group_by: dur(0,0,0,3600,0)",
                "interpolation: 3/1", "pivot: symbol 'symbol'", "having: greater(aggregation{3}(p),10)"})},
        // Named windows, ORDER BY, LIMIT, OFFSET.
        {"SELECT sum(x) OVER (w) FROM t WINDOW w AS (PARTITION BY s RANGE($timestamp - 1h, $timestamp)), "
         "WINDOW v AS ()",
         lines({"select_list: window{9;w;;unbounded,unbounded}(x) 'sum(x) OVER (w)'", "from.tables: t",
                "windows: w;s;$timestamp+dur(0,0,0,-3600,0),$timestamp+dur(0,0,0,0,0) | v;;unbounded,unbounded"})},
        {"SELECT a FROM t ORDER BY price DESC, volume LIMIT 10 OFFSET 20",
         lines(
             {"select_list: a 'a'", "from.tables: t", "order_by: price DESC | volume ASC", "limit: 10", "offset: 20"})},
        {"SELECT a FROM t ORDER BY 1 dEsC", lines({"select_list: a 'a'", "from.tables: t", "order_by: 1 DESC"})},
        {"SELECT a FROM t LIMIT 007", lines({"select_list: a 'a'", "from.tables: t", "limit: 7"})},
        {"SELECT a FROM t LIMIT 0 OFFSET 18446744073709551615",
         lines({"select_list: a 'a'", "from.tables: t", "offset: 18446744073709551615"})},
        // Every clause at once, in the one order.
        {"SELECT a AS b FROM t IN RANGE(2020-01-01, +1d) PREWHERE c > 1 WHERE d < 2 RESTRICT TO last(e) BY f "
         "GROUP BY 1d, g INTERPOLATE(method=linear) PIVOT ON h HAVING i = 3 WINDOW w AS () ORDER BY a "
         "LIMIT 5 OFFSET 6",
         lines({"select_list: a AS b 'a AS b'", "from.tables: t", "time_ranges: " + one_day, "prewhere: greater(c,1)",
                "where: less(d,2)", "restrict_to: 1(e) BY f", "group_by: dur(0,0,1,0,0) | g", "interpolation: 1/1",
                "pivot: h 'h'", "having: equal(i,3)", "windows: w;;unbounded,unbounded", "order_by: a ASC", "limit: 5",
                "offset: 6"})},
        // Text no clause reads is left to the statement.
        {"SELECT a FROM t OFFSET 20 LIMIT 10", lines({"select_list: a 'a'", "from.tables: t", "offset: 20"}),
         " LIMIT 10"},
        {"SELECT a FROM t WHERE x > 1 WHERE y > 2",
         lines({"select_list: a 'a'", "from.tables: t", "where: greater(x,1)"}), " WHERE y > 2"},
        // The direction lookup skips the blanks before it, found or not.
        {"SELECT a FROM t ORDER BY a GROUP BY 1h", lines({"select_list: a 'a'", "from.tables: t", "order_by: a ASC"}),
         "GROUP BY 1h"},
        {"SELECT a FROM t LIMIT 10abc", lines({"select_list: a 'a'", "from.tables: t", "limit: 10"}), "abc"},
        {"SELECT a FROM t LIMIT10", lines({"select_list: a 'a'", "from.tables: t"}), " LIMIT10"},
        {"SELECT a FROM t,", lines({"select_list: a 'a'", "from.tables: t"}), ","},
        {"SELECT a FROM t t2", lines({"select_list: a 'a'", "from.tables: t"}), " t2"},
        {"SELECT a FROM t ASX", lines({"select_list: a 'a'", "from.tables: t"}), " ASX"},
        {"SELECT a FROM db.t.c", lines({"select_list: a 'a'", "from.tables: db.t"}), ".c"},
        {"SELECT a FROM x OUTER ASOF JOIN b", lines({"select_list: a 'a'", "from.tables: x"}), " OUTER ASOF JOIN b"},
        {"SELECT a FROM x LEFTASOF JOIN b LEFT ASOF JOIN c",
         lines({"select_list: a 'a'", "from.type: 4", "from.tables: x", "from.joined_tables: b"}), " LEFT ASOF JOIN c"},
        {"SELECT a FROM t WINDOW w AS (),",
         lines({"select_list: a 'a'", "from.tables: t", "windows: w;;unbounded,unbounded"}), ","},
        {"SELECT a FROM t ORDER BY a descending", lines({"select_list: a 'a'", "from.tables: t", "order_by: a DESC"}),
         "ending"},
        {"SELECT a FROM t RESTRICT TO last(p) BYx",
         lines({"select_list: a 'a'", "from.tables: t", "restrict_to: 1(p) BY $table,$timestamp"}), " BYx"},
        {"SELECT a FROM t;", lines({"select_list: a 'a'", "from.tables: t"}), ";"},
        // An item the item building refuses ends the list before its ",".
        {"SELECT a, b AS t.c FROM t", lines({"select_list: a 'a'"}), ", b AS t.c FROM t"},
    };
    for (const auto& r : rows) {
        parsed_select record;
        // The shared fixture is safe to reuse only with a new record per row; otherwise clauses
        // set by an earlier row could show in this one.
        const auto run = fixture().run(r.text, record);
        EXPECT_TRUE(run.matched) << r.text << "\n" << run.error;
        // Checked apart from the match, because leftover text must not count as an error: "SELECT
        // a FROM t t2" matches and simply leaves " t2".
        EXPECT_EQ(run.error, "") << r.text;
        EXPECT_EQ(zdr::test::select_text(record), r.expected) << r.text;
        // Shows where reading stopped. After "OFFSET 20" a LIMIT comes too late in the fixed
        // order, so " LIMIT 10" is left with its blank, and the caller has to decide what to do
        // with it.
        EXPECT_EQ(run.rest, r.rest) << r.text;
    }
}

// An omitted clause leaves exactly these values.
TEST(SelectRule, OmittedClausesKeepTheirDefaults)
{
    parsed_select record;
    // Asserted, since the checks below describe a record only if the parse succeeded. The text has
    // no FROM, so even the table list has to come out empty.
    ASSERT_TRUE(fixture().run("SELECT a", record).matched);
    EXPECT_EQ(record.select_list.size(), 1u);
    EXPECT_EQ(record.from.type, zdr::query::join_type::inner);
    EXPECT_TRUE(record.from.tables.empty() && record.from.joined_tables.empty());
    // These ranges belong to the time-ranges join and are empty without one, in contrast to the
    // ranges of the SELECT itself, checked next.
    EXPECT_TRUE(record.from.time_ranges.ranges.empty());
    // An assertion, because the lines after it index element 0. An omitted IN is stored as one
    // wide range and not as an empty list, so code reading the record finds a range to work with.
    ASSERT_EQ(record.time_ranges.ranges.size(), 1u);
    EXPECT_EQ(record.time_ranges.ranges[0].begin, (zdr::timespec{0, 0}));
    EXPECT_EQ(record.time_ranges.ranges[0].end, (zdr::timespec{95'617'584'000, 0})); // 5000-01-01
    EXPECT_TRUE(record.time_ranges.months.empty() && record.time_ranges.weekdays.empty() &&
                record.time_ranges.times_of_day.empty());
    // An omitted condition is the literal true and not an absent value, so the three conditions
    // can be used without asking whether they were written.
    const zdr::query::conditional_expression true_literal{true};
    EXPECT_EQ(record.prewhere, true_literal);
    EXPECT_EQ(record.where, true_literal);
    EXPECT_EQ(record.having, true_literal);
    EXPECT_EQ(static_cast<int>(record.restrict_to.restriction), 21);
    // Empty here, while a RESTRICT TO without BY gets $table and $timestamp: that default list
    // belongs to a clause that was read, not to one left out.
    EXPECT_TRUE(record.restrict_to.by_columns.empty());
    // Interpolation and pivot are optionals, the fields here that tell a missing clause from a
    // written one by has_value().
    EXPECT_FALSE(record.interpolation.has_value());
    EXPECT_FALSE(record.pivot.has_value());
    EXPECT_TRUE(record.group_by.empty() && record.windows.empty() && record.order_by.empty());
    // Zero also results from a written LIMIT 0, so the record cannot tell that from no LIMIT at
    // all.
    EXPECT_EQ(record.limit, 0u);
    EXPECT_EQ(record.offset, 0u);
}

// Without the word SELECT nothing is read and no label is stored (blanks
// before the place are skipped, as every token rule does).
TEST(SelectRule, QuietWithoutTheWordSelect)
{
    // Pairs of text and expected rest. A letter or underscore directly after the word keeps it
    // from being SELECT, and in the last row the rest has lost its two leading blanks.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"SELECTa FROM t", "SELECTa FROM t"},
        {"SELECTION FROM t", "SELECTION FROM t"},
        {"INSERT a", "INSERT a"},
        {"", ""},
        {"  select_x", "select_x"},
    };
    for (const auto& [text, rest] : rows) {
        parsed_select record;
        // The label passed in must come out unchanged, as checked at the end of the loop; an empty
        // one could not show that this run had left it alone.
        const auto run = fixture().run(text, record, "earlier");
        EXPECT_FALSE(run.matched) << text;
        EXPECT_EQ(run.error, "") << text;
        EXPECT_EQ(run.rest, rest) << text;
        EXPECT_EQ(fixture().context.label, "earlier") << text;
    }
}

TEST(SelectRule, SyntaxErrorsNameTheirLabelAndPlace)
{
    // Recorded once SELECT is read, so a bare "SELECT" already reports it, at column 6.
    const std::string select_list = "'*', column_name or function(column_name), ...";
    // Also the label for errors in an ASOF JOIN after its right-hand tables: the real table list
    // records it over the asof types, as "LEFT ASOF JOIN b WITH 1d" shows. The time-ranges form
    // records nothing, so "ASOF JOIN b" still carries it from the FROM list.
    const std::string tables = "table_name or FIND(...) or AS_TABLES(FIND(...)), ...";
    const std::string ranges = "[RANGE(begin, end or +/-offset), ...]";
    // Shared by PREWHERE, WHERE and HAVING, so only the caret tells which of them failed.
    const std::string condition = "[NOT] condition [AND or OR condition ...]";
    const std::string asof = "asof types (one of LEFT, RIGHT or FULL)";
    const std::string group_items =
        "any of duration, column_name, with_day_start(time-of-day, duration), with_start(AS RANGE, duration), ...";
    struct row {
        std::string text;
        std::string label;
        std::size_t column;
    };
    // The caret marks the place where the failing piece was tried, which is not always the last
    // character read. In "PIVOT ONx" it is 22, the start of ON, since a glued word is no keyword.
    // 18446744073709551616 is one more than 64 bits hold and fails as a whole at its first digit,
    // 22. A wrong type in FIND is found only after the call is read, yet it is reported at the F:
    // 14, or 15 with a second blank before it.
    const std::vector<row> rows = {
        {"SELECT", select_list, 6},
        {"SELECT ", select_list, 7},
        {"SELECT , a", select_list, 7},
        {"SELECT a FROM", tables, 13},
        {"SELECT a FROM 1", tables, 14},
        {"SELECT a FROM t AS", tables, 18},
        {"SELECT a FROM t AS 1", tables, 19},
        {"SELECT a FROM AS_TABLES x", tables, 24},
        {"SELECT a FROM db.", tables, 17},
        {"SELECT a FROM findings", "(find_expression AND ...)", 18},
        {"SELECT a FROM FIND(TYPE=BLOB)", "no type, found type: blob", 14},
        {"SELECT a FROM  FIND(TYPE=TS AND TYPE=DOUBLE)", "no type, found type: double", 15},
        {"SELECT a FROM a LEFT JOIN b", asof, 21},
        {"SELECT a FROM a rightmost", asof, 21},
        {"SELECT a FROM a ASOF JOIN b", tables, 26},
        {"SELECT a FROM a LEFT ASOF JOIN b WITH 1d", tables, 38},
        {"SELECT a FROM t IN", ranges, 18},
        {"SELECT a FROM t IN x", ranges, 19},
        {"SELECT a FROM t PREWHERE", condition, 24},
        {"SELECT a FROM t WHERE", condition, 21},
        {"SELECT a FROM t WHERE )", condition, 22},
        {"SELECT a FROM t HAVING", condition, 22},
        {"SELECT a FROM t RESTRICT price", "TO", 25},
        {"SELECT a FROM t RESTRICT TO maximum(price)", "restriction(column_name)", 31},
        {"SELECT a FROM t GROUP BY", group_items, 24},
        {"SELECT a FROM t PIVOT b", "ON column_name", 22},
        {"SELECT a FROM t PIVOT ON", "ON column_name", 24},
        {"SELECT a FROM t PIVOT ONx", "ON column_name", 22},
        {"SELECT a FROM t WINDOW w (PARTITION BY s)", "AS", 24}, // the label is grouped with AS
        {"SELECT a FROM t ORDER price", "BY", 22},
        {"SELECT a FROM t ORDER BY", "column_name [ASC or DESC], ...", 24},
        {"SELECT a FROM t ORDER BY ,", "column_name [ASC or DESC], ...", 25},
        {"SELECT a FROM t LIMIT", "max_rows_count", 21},
        {"SELECT a FROM t LIMIT 18446744073709551616", "max_rows_count", 22},
        {"SELECT a FROM t LIMIT -1", "max_rows_count", 22},
        {"SELECT a FROM t LIMIT +1", "max_rows_count", 22},
        {"SELECT a FROM t LIMIT x", "max_rows_count", 22},
        {"SELECT a FROM t LIMIT(10)", "max_rows_count", 21},
        {"SELECT a FROM t OFFSET x", "skipped_rows_count", 23},
        {"SELECT a FROM t LIMIT 1 OFFSET", "skipped_rows_count", 30},
    };
    for (const auto& r : rows) {
        parsed_select record;
        // No label is seeded, because SELECT is read in every row and a label is recorded before
        // anything can fail.
        const auto run = fixture().run(r.text, record);
        // The match flag is not looked at: the full report, with its label and caret, is what each
        // row fixes.
        EXPECT_EQ(run.error, one_line_report(r.text, r.label, r.column)) << r.text;
    }
}

// The line of a failure counts the line feeds before it.
TEST(SelectRule, ErrorsOnLaterLines)
{
    const std::string text = "SELECT a\nFROM t\n  LIMIT x";
    parsed_select record;
    EXPECT_EQ(fixture().run(text, record).error, "At line 3: expected max_rows_count.\n  LIMIT x\n        ^");
}

} // namespace

} // namespace test_select_rule
