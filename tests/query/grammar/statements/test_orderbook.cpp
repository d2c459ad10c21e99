// ORDERBOOK and SLIPPAGE: records (time definitions, offsets, engines,
// modes, levels, sides, amounts) and syntax errors.
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"
#include "zdr/util/market_enums.hpp"

namespace test_orderbook {

namespace {

using namespace zdr::query::ast;
using zdr::finance::execution_engine_type;
using zdr::finance::execution_mode;
using zdr::finance::order_side;
using zdr::test::table_statements::parse_as;
using zdr::test::table_statements::parse_statement;
using zdr::test::table_statements::syntax_error;

// 2024-01-01T00:00:00Z and the day after, in seconds since 1970
// (calendar.timegm((2024, 1, 1, 0, 0, 0))).
constexpr std::int64_t jan1 = 1'704'067'200;
constexpr std::int64_t jan2 = 1'704'153'600;

// The tests derive their statements from this text by replacing one fragment. Keep fragments such
// as "2024-01-01", "coinbase" and "full)" unique in it, because only the first match is replaced.
const std::string book =
    "ORDERBOOK((SELECT * FROM t), 2024-01-01, ENGINE = coinbase, PRODUCT = 'AAA-BBB', MODE = full)";

// `book` with `from` replaced by `to`.
std::string with(const std::string& from, const std::string& to, std::string text = book)
{
    // The text is a copy, so `book` stays as it is for the next row. A fragment that does not
    // occur fails the check and then makes replace throw std::out_of_range, so no row can pass on
    // an unedited statement.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// A one-line statement refused with `label`, the caret at the first
// `marker` (plus `shift`).
struct refused_at {
    std::string text;
    std::string label;
    // An empty marker puts the caret one past the last character, for statements that break off.
    std::string marker;
    // Needed where the error is reported just behind a token: {"= FOO", 1} finds the "=" and moves
    // to the blank after it.
    std::size_t shift = 0;
};

void expect_refused(const refused_at& r)
{
    // The column counts from the start of the text, which is why the statement has to be a single
    // line. The marker must occur in it: npos plus a shift of 1 would wrap to column 0.
    const auto column = r.marker.empty() ? r.text.size() : r.text.find(r.marker) + r.shift;
    const auto p = parse_statement(r.text);
    EXPECT_TRUE(p.code.failed()) << r.text;
    EXPECT_EQ(p.message, syntax_error(1, r.label, r.text, column)) << r.text;
}

TEST(Orderbook, TheBasicStatement)
{
    // Keywords, engine and mode ignore case, and blanks around punctuation are optional, so all
    // three spellings must give the same record.
    for (const std::string& text :
         {book,
          std::string("orderbook((select * from t), 2024-01-01, engine = COINBASE, product = 'AAA-BBB', "
                      "mode = Full)"),
          std::string("ORDERBOOK((SELECT * FROM t),2024-01-01,ENGINE=coinbase,PRODUCT='AAA-BBB',MODE=full)")}) {
        const auto record = parse_as<parsed_orderbook>(text);
        // The index tells which form was read: 0 a range, 1 a list of times, 2 a SELECT. ASSERT
        // stops here, since std::get would throw on another form.
        ASSERT_EQ(record.time_definition.index(), 0u) << text;
        const auto& range = std::get<0>(record.time_definition);
        EXPECT_EQ(range.range.begin, (zdr::timespec{jan1, 0})) << text;
        // A single time becomes a range of one nanosecond, from {jan1, 0} to {jan1, 1}, with no
        // grouping.
        EXPECT_EQ(range.range.end, (zdr::timespec{jan1, 1})) << text;
        EXPECT_EQ(range.group_duration, zdr::time::duration{}) << text;
        EXPECT_TRUE(record.offsets.empty());
        EXPECT_EQ(record.engine, execution_engine_type::coinbase);
        EXPECT_EQ(record.product, "AAA-BBB");
        EXPECT_EQ(record.mode, execution_mode::full);
        // The members are the maximum level, the absolute delta and the relative delta; these are
        // the values when no level clause is given.
        EXPECT_EQ(record.level, (orderbook_level{0, -1.0, -1.0}));
    }
}

TEST(Orderbook, TimeDefinitions)
{
    // Parentheses alone change the form: the same date without them is a range, with them a list
    // of one.
    const auto one = parse_as<parsed_orderbook>(with("2024-01-01", "(2024-01-01)"));
    ASSERT_EQ(one.time_definition.index(), 1u);
    EXPECT_EQ(std::get<1>(one.time_definition), (std::vector<zdr::timespec>{{jan1, 0}}));

    const auto two = parse_as<parsed_orderbook>(with("2024-01-01", "( 2024-01-01 , 2024-01-02 )"));
    ASSERT_EQ(two.time_definition.index(), 1u);
    EXPECT_EQ(std::get<1>(two.time_definition), (std::vector<zdr::timespec>{{jan1, 0}, {jan2, 0}}));

    // A duration after two dates turns the list into a range: the dates become begin and end, and
    // 1h becomes a group duration of 3600 seconds.
    const auto grouped = parse_as<parsed_orderbook>(with("2024-01-01", "(2024-01-01, 2024-01-02, 1h)"));
    ASSERT_EQ(grouped.time_definition.index(), 0u);
    const auto& g = std::get<0>(grouped.time_definition);
    EXPECT_EQ(g.range.begin, (zdr::timespec{jan1, 0}));
    EXPECT_EQ(g.range.end, (zdr::timespec{jan2, 0}));
    EXPECT_EQ(g.group_duration.exact, (zdr::timespec{3600, 0}));

    const auto select = parse_as<parsed_orderbook>(with("2024-01-01", "SELECT $timestamp FROM points WHERE x > 1"));
    EXPECT_EQ(select.time_definition.index(), 2u);

    // The last nanosecond of a second carries into the next second.
    const auto edge = parse_as<parsed_orderbook>(with("2024-01-01", "2024-01-01T00:00:00.999999999Z"));
    ASSERT_EQ(edge.time_definition.index(), 0u);
    EXPECT_EQ(std::get<0>(edge.time_definition).range.end, (zdr::timespec{jan1 + 1, 0}));
}

TEST(Orderbook, ClausesAndLevels)
{
    using namespace std::chrono_literals;
    const auto offsets = parse_as<parsed_orderbook>(with("2024-01-01,", "2024-01-01, OFFSETS = (1h, -30min),"));
    // Offsets keep their order and sign: 1h is 3600 seconds in nanoseconds, -30min is minus 1800
    // seconds.
    EXPECT_EQ(offsets.offsets, (std::vector<std::chrono::nanoseconds>{3'600'000'000'000ns, -1'800'000'000'000ns}));

    EXPECT_EQ(parse_as<parsed_orderbook>(with("coinbase", "Nasdaq")).engine, execution_engine_type::nasdaq);
    EXPECT_EQ(parse_as<parsed_orderbook>(with("coinbase", "CURRENEX")).engine, execution_engine_type::currenex);
    // COLLAPSED is the front of this word. A parser that tried the shorter name first would leave
    // "_diff_only" over, so both are tested.
    EXPECT_EQ(parse_as<parsed_orderbook>(with("= full", "= collapsed_diff_only")).mode,
              execution_mode::collapsed_diff_only);
    EXPECT_EQ(parse_as<parsed_orderbook>(with("= full", "= collapsed")).mode, execution_mode::collapsed);
    EXPECT_EQ(parse_as<parsed_orderbook>(with("= full", "= TOP")).mode, execution_mode::top);
    EXPECT_EQ(parse_as<parsed_orderbook>(with("'AAA-BBB'", "''")).product, "");

    struct row {
        std::string clauses;
        orderbook_level level;
    };
    // MAX_LEVEL = 0 gives the same record as no clause, whereas a delta of 0 differs from the -1.0
    // of an omitted one. 18446744073709551615 is the largest 64-bit level; one more is refused
    // below.
    const std::vector<row> rows = {
        {", MAX_LEVEL = 10", {10, -1.0, -1.0}},
        {", LEVEL_REL_DELTA = 0.01", {0, -1.0, 0.01}},
        {", MAX_LEVEL = 0", {0, -1.0, -1.0}},
        {", max_level=18446744073709551615, level_abs_delta=-2.5e1, level_rel_delta=3",
         {18446744073709551615u, -25.0, 3.0}},
        {", LEVEL_ABS_DELTA = 0", {0, 0.0, -1.0}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(parse_as<parsed_orderbook>(with("full)", "full" + r.clauses + ")")).level, r.level) << r.clauses;
}

TEST(Orderbook, SyntaxErrors)
{
    const std::string engine = "engine (one of COINBASE, CURRENEX or NASDAQ)";
    const std::string mode = "mode (one of TOP, FULL, COLLAPSED or COLLAPSED_DIFF_ONLY)";
    const std::string time = "date or (start,end,interval) or (date1, date2,...)";
    // Many markers start at the token before the error, because the caret falls directly behind it
    // and not on the wrong word. Numbers beyond their type are refused, not clamped: 2^64 as a
    // level, 1e309 as a double.
    const std::vector<refused_at> rows = {
        {with("2024-01-01,", "2024-01-01, OFFSETS = (),"), "'('", "()", 1},
        {with("2024-01-01,", "2024-01-01, OFFSETS = (1h, -30min,"), "')'", "-30min,", 6},
        {with("2024-01-01,", "2024-01-01, OFFSETS (1h),"), "'='", "S (", 1},
        // A misspelt OFFSETS leaves the clause out: its comma ends the time.
        {with("2024-01-01,", "2024-01-01, OFSETS = (1h),"), "ENGINE", ", OFSETS", 1},
        {with(" ENGINE = coinbase,", ""), "ENGINE", ", PRODUCT", 1},
        {with("coinbase", "FOO"), engine, "= FOO", 1},
        {with("'AAA-BBB'", "AAA"), "'='", "AAA"},
        {with("= full", "= foo"), mode, "= foo", 1},
        {with("full)", "full, MAX_LEVEL = -1)"), "positive integer", "= -1", 1},
        {with("full)", "full, MAX_LEVEL = 18446744073709551616)"), "positive integer", "= 1844", 1},
        {with("full)", "full, MAX_LEVEL 3)"), "'='", "L 3", 1},
        {with("full)", "full, LEVEL_ABS_DELTA = x)"), "positive float", "= x", 1},
        {with("full)", "full, LEVEL_REL_DELTA = 1e309)"), "positive float", "= 1e309", 1},
        // The level clauses come in their order only.
        {with("full)", "full, LEVEL_ABS_DELTA = 1, MAX_LEVEL = 3)"), "')'", "1, MAX", 1},
        {with("full)", "full"), "')'", ""},
        {with("(SELECT * FROM t)", "SELECT * FROM t"), "SELECT", "SELECT"},
        {with("FROM t)", "FROM t"), "')'", "t, 2024", 1},
        {with("2024-01-01", "nothing"), time, ", nothing", 1},
        {with("2024-01-01", "(2024-01-01, 2024-01-02, 1h"), "')'", "1h", 2},
        {"ORDERBOOK x",
         "((SELECT...), (P.I.T or RANGE...), OFFSETS=..., ENGINE=..., PRODUCT=..., MODE=..., "
         "MAX_LEVEL=...)",
         "K x", 1},
    };
    for (const auto& r : rows) expect_refused(r);

    // The keyword must be a whole word. With the extra S no statement matches, and the message
    // lists the statements instead; only its start is compared.
    const auto p = parse_statement(with("ORDERBOOK(", "ORDERBOOKS("));
    EXPECT_TRUE(p.code.failed());
    EXPECT_TRUE(p.message.starts_with("At line 1: expected ALTER TABLE, ANALYZE")) << p.message;
}

TEST(Slippage, Records)
{
    struct row {
        std::string text;
        order_side side;
        double amount;
    };
    // Product keeps its capitals, as it is quoted text and compared exactly.
    const std::string lower =
        "orderbook((select * from t), 2024-01-01, engine = coinbase, product = 'AAA-BBB', mode = full)";
    // The amount takes any form of a double, with a sign, without digits on one side of the point,
    // or INF. Line breaks may stand between the tokens.
    const std::vector<row> rows = {
        {"slippage((" + lower + "), buy, 100)", order_side::buy, 100.0},
        {"SLIPPAGE ( (\n" + book + "\n) ,\nSELL , 7 )", order_side::sell, 7.0},
        {"SLIPPAGE((" + book + "), Sell, 2500.75)", order_side::sell, 2500.75},
        {"SLIPPAGE((" + book + "), sElL, 1e3)", order_side::sell, 1000.0},
        {"SLIPPAGE((" + book + "), BUY, -5)", order_side::buy, -5.0},
        {"SLIPPAGE((" + book + "), BUY, .5)", order_side::buy, 0.5},
        {"SLIPPAGE((" + book + "), BUY, 5.)", order_side::buy, 5.0},
        {"SLIPPAGE((" + book + "), BUY, INF)", order_side::buy, std::numeric_limits<double>::infinity()},
    };
    for (const auto& r : rows) {
        const auto record = parse_as<parsed_slippage>(r.text);
        EXPECT_EQ(record.side, r.side) << r.text;
        EXPECT_EQ(record.amount, r.amount) << r.text;
        // The inner statement is kept as a full record; two of its members show that it was
        // carried over.
        EXPECT_EQ(record.orderbook.product, "AAA-BBB") << r.text;
        EXPECT_EQ(record.orderbook.engine, execution_engine_type::coinbase) << r.text;
    }
    // NaN is unequal to itself, so this amount cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(parse_as<parsed_slippage>("SLIPPAGE((" + book + "), BUY, nan)").amount));
}

TEST(Slippage, SyntaxErrors)
{
    const std::string side = "side (one of BUY or SELL)";
    const std::string number = "floating point number";
    const std::string wrapped = "SLIPPAGE((" + book + "), ";
    // A wrong side is reported behind the comma, a wrong number at its first character. BUYER is
    // read as BUY, and the missing comma is reported at "ER". In "5 .0" the blank ends the number,
    // so 5 is taken and ")" is expected next.
    const std::vector<refused_at> rows = {
        {"SLIPPAGE(" + book + ", BUY, 100)", "'('", "ORDERBOOK"},
        {"SLIPPAGE((" + book + ") BUY, 100)", "','", ") BUY", 1},
        {wrapped + "HOLD, 1)", side, "), HOLD", 2},
        {wrapped + "BUYER, 1)", "','", "ER,"},
        {wrapped + "BUY, abc)", number, "abc"},
        {wrapped + "BUY, )", number, ", )", 2},
        {wrapped + "BUY, 5 .0)", "')'", "5 .0", 1},
        {wrapped + "BUY, 1e309)", number, "1e309"},
        {wrapped + "BUY, 1", "')'", ""},
        // The double parenthesis holds an ORDERBOOK statement only.
        {"SLIPPAGE((SELECT * FROM t), BUY, 1)", "'('", "SELECT"},
        {"SLIPPAGE x", "'('", "E x", 1},
    };
    for (const auto& r : rows) expect_refused(r);

    const auto p = parse_statement("SLIPPAGEX((" + book + "), BUY, 1)");
    EXPECT_TRUE(p.code.failed());
    EXPECT_TRUE(p.message.starts_with("At line 1: expected ALTER TABLE, ANALYZE")) << p.message;
}

} // namespace

} // namespace test_orderbook
