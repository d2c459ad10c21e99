// The expression grammar: what it reads from a text into a parse tree, and
// where it stops. Expected trees are written by hand from the grammar's
// rules (operators folded from the left, no precedence).
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/expression/expression_runner.hpp"

namespace test_expression_grammar {

namespace {

using zdr::test::read_expression;

struct reading {
    const char* text;
    const char* tree; // nullptr: nothing is read
    const char* rest; // what is left after the expression
};

void expect_readings(const std::vector<reading>& table)
{
    for (const reading& row : table) {
        SCOPED_TRACE(row.text);
        const zdr::test::expression_read read = read_expression(row.text);
        EXPECT_EQ(read.error, "");
        if (row.tree == nullptr) {
            EXPECT_FALSE(read.matched);
            continue;
        }
        ASSERT_TRUE(read.matched);
        EXPECT_EQ(read.tree, row.tree);
        EXPECT_EQ(read.rest, row.rest);
    }
}

TEST(ExpressionGrammar, OperatorsFoldFromTheLeftInTheOrderWritten)
{
    expect_readings({
        {"a + b * c", "binary(*,binary(+,a,b),c)", ""},
        {"a = 1 AND b = 2", "binary(=,binary(and,binary(=,a,1),b),2)", ""},
        {"a OR b AND c", "binary(and,binary(or,a,b),c)", ""},
        {"a < b < c", "binary(<,binary(<,a,b),c)", ""},
        {"a == b", "binary(=,a,b)", ""},
        {"a != b", "binary(!=,a,b)", ""},
        {"a<-1", "binary(<,a,unary(-,1))", ""},
        {"a - -b", "binary(-,a,unary(-,b))", ""},
        {"a || 'x' % 2 & 3", "binary(&,binary(%,binary(||,a,'x'),2),3)", ""},
        {"a + b IS NULL", "unary(is null,binary(+,a,b))", ""},
        {"a is null is null", "unary(is null,unary(is null,a))", ""},
        {"a IS NOT NULL", "unary(is not null,a)", ""},
        {"x IS NULL", "unary(is null,x)", ""},
        {"x AS y", "binary(as,x,y)", ""},
        {"NOT a = b", "binary(=,unary(not,a),b)", ""},
        {"NOT(a)", "unary(not,(a))", ""},
        {"NOT - x", "unary(not,unary(-,x))", ""},
        {"-a * b", "binary(*,unary(-,a),b)", ""},
        {"+x", "x", ""},
        {"- - 3", "unary(-,unary(-,3))", ""},
        {"x BETWEEN 1 AND 2 AND y", "binary(and,ternary(between,x,1,2),y)", ""},
        {"x NOT BETWEEN 1 AND 2", "ternary(not between,x,1,2)", ""},
        {"x IN (1, -2, +3)", "binary(in,x,[1,unary(-,2),3])", ""},
        {"x IN(1, 2)", "binary(in,x,[1,2])", ""},
        {"x IN (1, -2, +3, 'a', NULL)", "binary(in,x,[1,unary(-,2),3,'a',NULL])", ""},
        {"x NOT IN (1)", "binary(not in,x,[1])", ""},
        {"x IN FIND(TAG='a')", "binary(in,x,find)", ""},
        {"x LIKE 'a%'", "binary(like,x,'a%')", ""},
        {"x Like 'a'", "binary(like,x,'a')", ""},
        {"x NOT   LIKE 'a'", "binary(not like,x,'a')", ""},
        {"x NOT\nLIKE 'a'", "binary(not like,x,'a')", ""},
        {"x ILIKE 'a'", "binary(ilike,x,'a')", ""},
        {"x NOT ILIKE 'a'", "binary(not ilike,x,'a')", ""},
        {"x ~ 'ab.*'", "binary(~,x,'ab.*')", ""},
        {"a !~ 'x'", "binary(!~,a,'x')", ""},
        {"a ~* 'x'", "binary(~*,a,'x')", ""},
        {"a !~* 'x'", "binary(!~*,a,'x')", ""},
        {"ts at time zone 'UTC'", "binary(at time zone,ts,'UTC')", ""},
        {"x AT TIME ZONE 'UTC'", "binary(at time zone,x,'UTC')", ""},
        {"x ATTIMEZONE 'UTC'", "binary(at time zone,x,'UTC')", ""},
        {"a AND$x", "binary(and,a,$x)", ""},
        {"a AND(x)", "binary(and,a,(x))", ""},
    });
}

TEST(ExpressionGrammar, AnIncompleteTailIsLeftToTheCaller)
{
    expect_readings({
        {"a | b", "a", " | b"},
        {"a ANDx", "a", " ANDx"},
        {"a ASC", "a", " ASC"},
        {"x NOTLIKE 'a'", "x", " NOTLIKE 'a'"},
        {"x IN1", "x", " IN1"},
        {"x IN (y)", "x", " IN (y)"},
        {"x IN (a)", "x", " IN (a)"},
        {"x IN ()", "x", " IN ()"},
        {"x IN (1, )", "x", " IN (1, )"},
        {"x NOT IN FIND(TAG='a')", "x", " NOT IN FIND(TAG='a')"},
        {"x NOT y", "x", " NOT y"},
        {"", nullptr, ""},
        {")", nullptr, ""},
        {"  x  ", "x", "  "},
    });
}

// Once an operator or a keyword that only one element can complete is read,
// that element missing is a syntax error naming it, with the caret where it
// should begin (columns counted by hand).
TEST(ExpressionGrammar, AMissingOperandIsNamed)
{
    struct missing {
        const char* text;
        const char* expected;
        std::size_t caret;
    };
    const std::vector<missing> table{
        {"a <> b", "operand after '<'", 3},
        {"a && b", "operand after '&'", 3},
        {"a < = b", "operand after '<'", 4},
        {"a +", "operand after '+'", 3},
        {"a == ", "operand after '=='", 5},
        {"a = -", "operand after '='", 4},
        {"a || )", "operand after '||'", 5},
        {"a AND", "operand after AND", 5},
        {"a or )", "operand after OR", 5},
        {"x ~ y", "quoted pattern after '~'", 4},
        {"x !~* 1", "quoted pattern after '!~*'", 6},
        {"x LIKE y", "quoted pattern after LIKE", 7},
        {"x NOT LIKE 5", "quoted pattern after NOT LIKE", 11},
        {"x ilike", "quoted pattern after ILIKE", 7},
        {"x NOT ILIKE y", "quoted pattern after NOT ILIKE", 12},
        {"t AT TIME ZONE utc", "quoted time zone name after AT TIME ZONE", 15},
        {"x IS", "NULL or NOT NULL after IS", 4},
        {"x IS NOT 1", "NULL or NOT NULL after IS", 5},
        {"x BETWEEN", "lower bound after BETWEEN", 9},
        {"x BETWEEN a + 1 AND 5", "AND after the lower bound of BETWEEN", 12},
        {"x BETWEEN 1 AND", "upper bound after BETWEEN ... AND", 15},
        {"x NOT BETWEEN 1", "AND after the lower bound of NOT BETWEEN", 15},
        {"f(a +)", "operand after '+'", 5},
    };
    for (const missing& row : table) {
        SCOPED_TRACE(row.text);
        const auto read = read_expression(row.text);
        EXPECT_FALSE(read.matched);
        EXPECT_EQ(read.error, "At line 1: expected " + std::string(row.expected) + ".\n" + row.text + "\n" +
                                  std::string(row.caret, ' ') + "^");
    }
}

TEST(ExpressionGrammar, PrimaryOperandsAndPostfixSteps)
{
    expect_readings({
        {"*", "*", ""},
        {"t.*", "binary(.,t,*)", ""},
        {"t . *", "binary(.,t,*)", ""},
        {"$T.*", "binary(.,$t,*)", ""},
        {"(a + 1)", "(binary(+,a,1))", ""},
        {"( )", nullptr, ""},
        {"if", nullptr, ""},
        {"iffy", "iffy", ""},
        {"Then_1", "Then_1", ""},
        {"ELSEWHERE", "ELSEWHERE", ""},
        {"nullable", "nullable", ""},
        {"ip(x)", "ip(x)", ""},
        {"f(x).y", "binary(.,f(x),y)", ""},
        {"t.c.d", "binary(.,t.c,d)", ""},
        {"(a).*", "binary(.,(a),*)", ""},
        {"(a).*x", "binary(.,(a),*)", "x"},
        {"(a).$Total", "binary(.,(a),$Total)", ""},
        {"(a).\"b c\"", "binary(.,(a),b c)", ""},
        {"(a).1b", "(a)", ".1b"},
        {"min(x).$timestamp", "binary(.,min(x),$timestamp)", ""},
        {"x OVER ()", "window(x,'')", ""},
        {"x OVER ( )", "window(x,'')", ""},
        {"x OVER ( PARTITION BY a )", "window(x,'PARTITION BY a ')", ""},
        {"x over(partition by a)", "window(x,'partition by a')", ""},
        {"avg(x) OVER (ORDER BY f(a))", "window(avg(x),'ORDER BY f(a)')", ""},
        {"x OVER (ORDER BY f(g(a)))", "x", " OVER (ORDER BY f(g(a)))"},
        {"x OVER (w).y", "binary(.,window(x,'w'),y)", ""},
        {"x OVER (w) OVER (v)", "window(window(x,'w'),'v')", ""},
        {"a + b OVER (w)", "binary(+,a,window(b,'w'))", ""},
        {"-x OVER (w)", "unary(-,window(x,'w'))", ""},
        {"'abc'.x", "'abc'", ".x"},
        {"1 OVER (w)", "1", " OVER (w)"},
        {"doc::JSON->'a'->0->>'b'", "doc::['a',0,'b']", ""},
        {"t.payload::json->>-1", "t.payload::[-1]", ""},
        {"c ::json->>'a'", "c", " ::json->>'a'"},
    });
}

TEST(ExpressionGrammar, CallsConditionalsAndLists)
{
    expect_readings({
        {"f()", "f()", ""},
        {"f( )", "f()", ""},
        {"count(*)", "count(*)", ""},
        {"COUNT(x)", "count(x)", ""},
        {"Math.Sqrt(x)", "math.sqrt(x)", ""},
        {"\"Fn\"(x)", "fn(x)", ""},
        {"f (x)", "f(x)", ""},
        {"f(a, g(b), c + 1)", "f(a,g(b),binary(+,c,1))", ""},
        {"f(a,)", "f", "(a,)"},
        {"a.b.c(x)", "binary(.,a.b,c)", "(x)"},
        {"t.*(x)", "t.*(x)", ""},
        {"null(1)", "NULL", "(1)"},
        {"if(a, b)", "if(a,b)", ""},
        {"IF(a) THEN 1 ELSE 2", "ternary(if,(a),1,2)", ""},
        {"IF a THEN 1", nullptr, ""},
        {"IF(a) THEN 1", "if(a)", " THEN 1"},
        {"IF a THEN b ELSE c + 1", "ternary(if,a,b,binary(+,c,1))", ""},
        {"IF a THEN IF b THEN c ELSE d ELSE e", "ternary(if,a,ternary(if,b,c,d),e)", ""},
        {"IFa THEN 1 ELSE 2", "ternary(if,a,1,2)", ""},
    });
}

TEST(ExpressionGrammar, Literals)
{
    // Time points: 2024-01-01T00:00:00Z is second 1704067200 of the epoch,
    // 2024-03-05T07:08:09Z second 1709622489, 5000-01-01 (end_of_time)
    // second 95617584000 (Python's datetime).
    expect_readings({
        {"null", "NULL", ""},
        {"Null", "NULL", ""},
        {"NULLS", "NULLS", ""},
        {"null_x", "null_x", ""},
        {"NULL$x", "NULL", "$x"},
        {"TRUE", "true", ""},
        {"false", "false", ""},
        {"TRUE1", "TRUE1", ""},
        {"2024", "2024", ""},
        {"2024 ", "2024", " "},
        {"2024)", "2024", ")"},
        {"0042", "42", ""},
        {"2024-01-01", "ts(1704067200.0)", ""},
        {"2024-01-01T10:00:00Z", "ts(1704103200.0)", ""},
        {"epoch", "ts(0.0)", ""},
        {"EPOCH", "ts(0.0)", ""},
        {"End_Of_Time", "ts(95617584000.0)", ""},
        {"DATE '2024-01-01'", "ts(1704067200.0)", ""},
        {"D '2024-01-01'", "ts(1704067200.0)", ""},
        {"timestamp '2024-01-01 10:00:00'", "ts(1704103200.0)", ""},
        {"TS '2024-03-05 07:08:09'", "ts(1709622489.0)", ""},
        {"DateTime(2024-01-01)", "ts(1704067200.0)", ""},
        {"'2024-01-01 10:00:00'", "ts(1704103200.0)", ""},
        {"\t2024-01-01", "ts(1704067200.0)", ""},
        {"2024.5", "2024.5d", ""},
        {"2024.", "2024d", ""},
        {"12345", "12345", ""},
        {"10s", "dur(0,0,0,10,0)", ""},
        {"1d 12h", "dur(0,0,1,43200,0)", ""},
        {"10s_x", "10", "s_x"},
        {"10s$", "10", "s$"},
        {"todays", "todays", ""},
        {"nowhere", "nowhere", ""},
        {"'it\\'s'", "'it's'", ""},
        {"''", "''", ""},
        {"5", "5", ""},
        {"5.", "5d", ""},
        {".5", "0.5d", ""},
        {"5e2", "500d", ""},
        {"5E+2", "500d", ""},
        {"5e-2", "0.05d", ""},
        {"5e", "5d", "e"},
        {"e5", "e5", ""},
        {".", nullptr, ""},
        {"1e308", "1e+308d", ""},
        {"18446744073709551615", "18446744073709551615", ""},
        {"18446744073709551616", nullptr, ""},
        {"NaN", "NaN", ""},
        {"inf", "inf", ""},
        {"Infinity", "Infinity", ""},
        {"-5", "unary(-,5)", ""},
        {"- 5", "unary(-,5)", ""},
        {"--5", "unary(-,unary(-,5))", ""},
        {"+5", "5", ""},
        {"10.0.0.1", "10d", ".0.1"},
        {"12abc", "12", "abc"},
        {"1.5x", "1.5d", "x"},
    });
}

TEST(ExpressionGrammar, SubSelectsAndAddresses)
{
    expect_readings({
        {"(SELECT price FROM trades IN RANGE(2024-01-01, +1d))", "subquery(price,trades)", ""},
        {"(select price from trades in (2024-01-01, +1d))", "subquery(price,trades)", ""},
        {"(SELECT price + 1 FROM trades IN RANGE(2024-01-01, +1d))", "subquery(binary(+,price,1),trades)", ""},
        {"(SELECT price FROM trades)", nullptr, ""},
        {"(SELECTprice FROM trades IN RANGE(2024-01-01, +1d))", nullptr, ""},
        {"(SELECT) + 1", "binary(+,(SELECT),1)", ""},
        {"IP(10.0.0.1)", "ip(167772161)", ""},
        {"ip (10 . 0 . 0 . 1)", "ip(167772161)", ""},
        {"ip(256.0.0.1)", "ip", "(256.0.0.1)"},
        {"x = ip(192.168.0.1)", "binary(=,x,ip(3232235521))", ""},
    });
    const auto range = read_expression("(SELECT price FROM trades IN garbage)");
    EXPECT_FALSE(range.matched);
    EXPECT_NE(range.error, "");
    const auto address = read_expression("ip(1)");
    EXPECT_FALSE(address.matched);
    EXPECT_NE(address.error, "");
}

// A token shaped like a date that is no date is a syntax error, not the
// integer arithmetic 2021 - 2 - 30; with blanks around the minus signs it is
// that arithmetic.
TEST(ExpressionGrammar, DateShapedTokensMustBeDates)
{
    const auto invalid = read_expression("2021-02-30");
    EXPECT_FALSE(invalid.matched);
    EXPECT_NE(invalid.error, "");
    expect_readings({
        {"2021-02-28", "ts(1614470400.0)", ""},
        {"2021 - 02 - 30", "binary(-,binary(-,2021,2),30)", ""},
    });
}

TEST(ExpressionGrammar, SyntaxErrorsOfBorrowedGrammarsEndTheParse)
{
    const auto unterminated = read_expression("x LIKE 'a");
    EXPECT_FALSE(unterminated.matched);
    EXPECT_NE(unterminated.error, "");
    EXPECT_EQ(unterminated.error.substr(0, 10), "At line 1:");

    // After "t." a name is expected: t.1 is no shorter expression.
    const auto dotted = read_expression("t.1");
    EXPECT_FALSE(dotted.matched);
    EXPECT_EQ(dotted.rest, "1");

    const auto find = read_expression("x IN FIND(TAG=other)");
    EXPECT_EQ(find.error, "At line 1: expected quoted_tag_name.\nx IN FIND(TAG=other)\n              ^");
}

TEST(ExpressionGrammar, TwoReadingsOfOneTextAreEqual)
{
    const auto first = read_expression("f(a, b + 1) OVER (w) AND x IN (1, 2)");
    const auto second = read_expression("f(a, b + 1) OVER (w) AND x IN (1, 2)");
    ASSERT_TRUE(first.matched);
    EXPECT_TRUE(zdr::query::ast::equal(first.node, second.node));
    EXPECT_EQ(first.rest, second.rest);
}

// Every level of parentheses, prefix, call or operator adds one level to the
// tree. Operands read inside one another are a recursion of the parse: 64
// are accepted, one more is a syntax error naming that bound, at the operand
// that goes too deep, long before a small stack could run out. Operator
// chains deepen the tree without recursion: 256 levels are accepted.
TEST(ExpressionGrammar, NestingIsBounded)
{
    const auto nested = [](std::size_t levels) { return std::string(levels, '(') + "x" + std::string(levels, ')'); };
    const auto deepest = read_expression(nested(64));
    ASSERT_TRUE(deepest.matched) << deepest.error;
    EXPECT_EQ(zdr::query::ast::depth(deepest.node), 64u);

    const std::string too_deep = nested(65);
    const auto refused = read_expression(too_deep);
    EXPECT_FALSE(refused.matched);
    EXPECT_EQ(refused.error, "At line 1: expected at most 64 levels of nested operands.\n" + too_deep + "\n" +
                                 std::string(65, ' ') + "^");

    const auto opened = read_expression(std::string(100'000, '('));
    EXPECT_EQ(opened.error.substr(0, 58), "At line 1: expected at most 64 levels of nested operands.\n");

    std::string calls;
    for (int i = 0; i < 300; ++i) calls += "f(";
    EXPECT_NE(read_expression(calls + "x").error, "");
    EXPECT_NE(read_expression(std::string(300, '-') + "x").error, "");

    // A long chain deepens the tree without nesting: a + a + ... is refused
    // after 256 operators, where the chain begins.
    std::string chain = "a";
    for (int i = 0; i < 256; ++i) chain += "+a";
    EXPECT_TRUE(read_expression(chain).matched);
    const auto long_chain = read_expression(chain + "+a");
    EXPECT_EQ(long_chain.error, "At line 1: expected at most 256 levels of nesting.\n" + chain + "+a\n^");

    // Nesting within its bound and chains inside it add up: 60 levels of
    // parentheses around a 200-operator chain make a tree of 260 levels.
    std::string inner = "a";
    for (int i = 0; i < 200; ++i) inner += "+a";
    const std::string stacked = std::string(60, '(') + inner + std::string(60, ')');
    EXPECT_EQ(read_expression(stacked).error.substr(0, 51), "At line 1: expected at most 256 levels of nesting.\n");
}

// A chain far past the bound (20,000 operators of every kind) is refused as
// it is read: the tree never grows past the bound, so nothing deep is ever
// released. (Run on a small stack end to end in test_hostile_statements.cpp.)
TEST(ExpressionGrammar, LongChainsOfEveryOperatorAreRefusedWhileRead)
{
    for (const std::string step : {"+a",
                                   "-a",
                                   "*a",
                                   "/a",
                                   "%a",
                                   "&a",
                                   "||a",
                                   "=a",
                                   "<a",
                                   " AND a",
                                   " OR a",
                                   ".m",
                                   " IS NULL",
                                   " LIKE 'x'",
                                   " ~ 'x'",
                                   " IN (1)",
                                   " BETWEEN 1 AND 2",
                                   " AS b",
                                   " OVER (w)",
                                   " AT TIME ZONE 'UTC'"}) {
        SCOPED_TRACE(step);
        std::string text = "f(a)";
        for (int i = 0; i < 20'000; ++i) text += step;
        const auto read = read_expression(text);
        EXPECT_FALSE(read.matched);
        EXPECT_EQ(read.error.substr(0, 51), "At line 1: expected at most 256 levels of nesting.\n");
    }
}

// Bytes of 0x80 and above (UTF-8 letters) are no part of a name, keyword or
// number anywhere in an expression: reading stops before them (or fails),
// and no character classification is ever asked about them. (The text
// between OVER's parentheses is kept raw and read by the window builder.)
TEST(ExpressionGrammar, HighBytesEndEveryToken)
{
    const std::vector<std::string> texts{
        "\xc3\xa9",           "x\xc3\xa9",
        "t.\xc3\xa9",         "x + \xc3\xa9",
        "f(\xc3\xa9)",        "x IN FIND(TAG=\xc3\xa9)",
        "NOT\xc3\xa9",        "1\xc3\xa9",
        "2024-01-01\xc3\xa9", "x LIKE '\xc3\xa9' \xff",
        "ip(\xc3\xa9)",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const auto read = read_expression(text);
        EXPECT_TRUE(!read.matched || read.rest.find('\xc3') != std::string::npos ||
                    read.rest.find('\xff') != std::string::npos);
    }
    const auto quoted = read_expression("x = '\xc3\xa9t\xc3\xa9'");
    ASSERT_TRUE(quoted.matched);
    EXPECT_EQ(quoted.rest, "");
}

// One component serves parses on several threads: the state of a parse
// (nesting count, remembered chains, the error label) never leaks into
// another's. Each thread reads the same texts, errors included, and must see
// what one thread alone sees.
TEST(ExpressionGrammar, ConcurrentParsesShareOneComponent)
{
    const std::vector<std::string> texts{
        "a + b * c",
        "IF x > 1 THEN f(x, 2) ELSE -y",
        "x IN FIND(TAG='a' AND TYPE=TS)",
        "(SELECT price FROM trades IN RANGE(2024-01-01, +1d))",
        "doc::json->'a'->>0 LIKE 'x%'",
        std::string(300, '(') + "x",
        "x IN FIND(TAG=other)",
        "avg(x) OVER (PARTITION BY a)",
    };
    std::vector<std::string> alone;
    for (const std::string& text : texts) {
        const auto read = read_expression(text);
        alone.push_back(read.tree + "|" + read.rest + "|" + read.error);
    }
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 100; ++round)
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    const std::size_t k = (i + static_cast<std::size_t>(t)) % texts.size();
                    const auto read = read_expression(texts[k]);
                    if (read.tree + "|" + read.rest + "|" + read.error != alone[k]) ++mismatches[t];
                }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

// IF c THEN ... is tried before a call of a function named if, so without
// remembering the chains it has read, IF(IF(IF(... would be read again and
// again: time exponential in the depth. This finishes at once.
TEST(ExpressionGrammar, RereadingNestedFormsStaysLinear)
{
    std::string text;
    for (int i = 0; i < 60; ++i) text += "IF(";
    text += "x";
    const auto read = read_expression(text);
    EXPECT_FALSE(read.matched);

    std::string selects;
    for (int i = 0; i < 60; ++i) selects += "(SELECT(";
    EXPECT_FALSE(read_expression(selects + "x").matched);
}

} // namespace

} // namespace test_expression_grammar
