// Statements a hostile user can write: long operator chains and deep
// nesting of every form up to the handle's 100,000-byte query cap, and
// regular expressions that do not compile or whose match explodes. The
// query engine runs on the caller's thread, whose stack the library does not
// choose, so every statement here runs through zdr_query on a thread with a
// 512 kB stack: past the depth bounds each is a clear syntax error, at the
// bounds each still gives its rows, a bad pattern is a query error that
// says what is wrong with it, and none may crash.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/zdr_api.h"

namespace test_hostile_statements {

namespace {

// Instrumented builds take several times the stack per frame: the bound
// holds for the code as users build it, and the sanitizers check the same
// walks on a proportionally larger stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t small_stack = 8 * 512 * 1024;
#else
constexpr std::size_t small_stack = 512 * 1024;
#endif
constexpr std::size_t query_cap = 100'000;

// Runs `work` on a thread of its own with a `small_stack` stack and waits for
// it.
void run_on_small_stack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, small_stack), 0);
    pthread_t thread;
    auto body = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const int created = pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// head, then `unit` as many times as fits with tail within the cap, then tail.
std::string fill(const std::string& head, const std::string& unit, const std::string& tail)
{
    std::string text = head;
    while (text.size() + unit.size() + tail.size() <= query_cap) text += unit;
    return text + tail;
}

// `open` and `close` around `inner` as many times as fit within the cap.
std::string nest(const std::string& head, const std::string& open, const std::string& inner, const std::string& close,
                 const std::string& tail)
{
    const std::size_t levels = (query_cap - head.size() - inner.size() - tail.size()) / (open.size() + close.size());
    std::string text = head;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text + tail;
}

std::string repeat(const std::string& unit, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
}

struct outcome {
    zdr_error_t code = zdr_e_ok;
    std::string message;
    std::vector<std::string> last_column; // the values of the last column, printed
};

std::string cell_text(const zdr_query_cell_t& cell)
{
    switch (cell.type) {
    case zdr_query_cell_int64: return std::to_string(cell.payload.int64_);
    case zdr_query_cell_double: return fmt::format("{}", cell.payload.double_);
    case zdr_query_cell_string: return std::string(cell.payload.string.data, cell.payload.string.length);
    case zdr_query_cell_none: return "NULL";
    default: return fmt::format("<type {}>", static_cast<int>(cell.type));
    }
}

class hostile_statements : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
        ASSERT_EQ(zdr_option_set_timeout(h, 5000), zdr_e_ok);
        const std::string uri = ring.uri();
        ASSERT_EQ(zdr_connect(h, uri.c_str()), zdr_e_ok);
        zdr_query_result_t* r = nullptr;
        ASSERT_EQ(zdr_query(h, "CREATE TABLE hostile ($timestamp TIMESTAMP, a INT64, s STRING) SHARD_SIZE = 1h", &r),
                  zdr_e_ok);
        EXPECT_EQ(zdr_release(h, r), zdr_e_ok);

        const zdr_timespec_t ts[] = {{1704067200, 0}, {1704070800, 0}, {1704074400, 0}};
        const std::int64_t a[] = {1, 2, 3};
        const zdr_string_t s[] = {{"ab", 2}, {"b", 1}, {"abc", 3}};
        const zdr_exp_batch_push_column_t columns[] = {{"a", zdr_column_type_int64, a},
                                                       {"s", zdr_column_type_string, s}};
        zdr_exp_batch_push_table_t table{};
        table.name = "hostile";
        table.data = {3, 2, ts, columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);
    }
    void TearDown() override { EXPECT_EQ(zdr_close(h), zdr_e_ok); }

    // The statement run through zdr_query on a small stack.
    outcome run(const std::string& statement)
    {
        outcome out;
        run_on_small_stack([&] {
            zdr_query_result_t* r = nullptr;
            out.code = zdr_query(h, statement.c_str(), &r);
            if (r != nullptr) {
                out.message.assign(r->message.data, r->message.length);
                for (std::uint64_t row = 0; row < r->row_count && r->column_count > 0; ++row)
                    out.last_column.push_back(cell_text(r->rows[row][r->column_count - 1]));
                zdr_release(h, r);
            }
            if (out.message.empty()) out.message = h->last_error().second;
        });
        return out;
    }

    zdr::test::node_ring ring;
    zdr_handle_t h = nullptr;
};

bool is_failure(zdr_error_t code) { return (static_cast<std::uint32_t>(code) & 0x0f000000u) != 0; }

struct hostile_case {
    const char* name;
    std::string text;
    const char* bound; // what the refusal names
};

constexpr const char* tree_bound = "At line 1: expected at most 256 levels of nesting.";
constexpr const char* operand_bound = "At line 1: expected at most 64 levels of nested operands.";

// Past the bounds: each text fills the query cap and is refused by the parse
// with the nesting error, whatever operator or form makes it deep.
TEST_F(hostile_statements, hostile_texts_are_refused_by_the_parse)
{
    const std::string where = "SELECT a FROM hostile WHERE ";
    const std::string select = "SELECT ";
    const std::string from = " FROM hostile";
    const std::vector<hostile_case> cases{
        // Operator chains: one tree level per operator, no recursion.
        {"plus chain", fill(where + "a", "+a", " > 0"), tree_bound},
        {"minus chain", fill(where + "a", "-a", " > 0"), tree_bound},
        {"times chain", fill(where + "a", "*a", " > 0"), tree_bound},
        {"divide chain", fill(where + "a", "/a", " > 0"), tree_bound},
        {"modulus chain", fill(where + "a", "%a", " > 0"), tree_bound},
        {"bitwise and chain", fill(where + "a", "&a", " > 0"), tree_bound},
        {"concatenation chain", fill(where + "s", "||s", " = 'x'"), tree_bound},
        {"equality chain", fill(where + "a", "=a", ""), tree_bound},
        {"inequality chain", fill(where + "a", "!=a", ""), tree_bound},
        {"less chain", fill(where + "a", "<a", ""), tree_bound},
        {"and chain", fill(where + "a > 0", " AND a > 0", ""), tree_bound},
        {"or chain", fill(where + "a > 0", " OR a > 0", ""), tree_bound},
        {"mixed logic chain", fill(where + "a > 0", " AND a > 0 OR a < 9", ""), tree_bound},
        {"like chain", fill(where + "s", " LIKE 'a%'", ""), tree_bound},
        {"match chain", fill(where + "s", " ~ 'a'", ""), tree_bound},
        {"is null chain", fill(where + "s", " IS NULL", ""), tree_bound},
        {"in chain", fill(where + "a", " IN (1)", ""), tree_bound},
        {"between chain", fill(where + "a", " BETWEEN 1 AND 2", ""), tree_bound},
        {"select-list plus chain", fill(select + "a", "+a", from), tree_bound},
        {"select-list as chain", fill(select + "a", " AS b", from), tree_bound},
        {"member chain", fill(select + "abs(a)", ".x", from), tree_bound},
        {"window chain", fill(select + "sum(a)", " OVER (w)", from), tree_bound},
        {"time zone chain", fill(select + "$timestamp", " AT TIME ZONE 'UTC'", from), tree_bound},
        // Nesting: one level of recursion per form.
        {"parentheses", nest(where, "(", "a > 0", ")", ""), operand_bound},
        {"unclosed parentheses", fill(where, "(", ""), operand_bound},
        {"function calls", nest(select, "abs(", "a", ")", from), operand_bound},
        {"unclosed calls", fill(select, "abs(", ""), operand_bound},
        {"call arguments", nest(select, "greatest(a, ", "a", ")", from), operand_bound},
        {"if expressions", nest(select, "IF 1 THEN ", "a", " ELSE 0", from), operand_bound},
        {"sub-selects", fill(select, "(SELECT ", ""), operand_bound},
        {"not", fill(where, "NOT ", "a > 0"), operand_bound},
        {"unary minus", fill(select, "-", "a" + from), operand_bound},
        {"spaced unary minus", fill(select, "- ", "a" + from), operand_bound},
        {"unary plus", fill(select, "+", "a" + from), operand_bound},
        {"signed in-list literal", fill(where + "a IN (", "-", "1)"), operand_bound},
        {"parenthesized chains", nest(where, "(a + ", "a", ")", " > 0"), operand_bound},
    };
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.text.size(), query_cap);
        ASSERT_GT(c.text.size(), query_cap - 40);
        const outcome got = run(c.text);
        EXPECT_EQ(got.code, zdr_e_invalid_query) << fmt::format("{:#x}", static_cast<std::uint32_t>(got.code));
        EXPECT_EQ(got.message.substr(0, got.message.find('\n')), c.bound);
    }
}

// At the bounds every form still runs, analysis and evaluation included, on
// the same small stack. The rows are those of a = 1, 2, 3 (s = ab, b, abc)
// worked out by hand. Conditions stay within the 64 levels that the nodes
// take of a condition sent to them; select-list expressions are the
// client's alone and go to the tree bound.
TEST_F(hostile_statements, texts_at_the_bounds_give_their_rows_on_a_small_stack)
{
    struct bound_case {
        const char* name;
        std::string text;
        std::vector<std::string> rows;
    };
    const std::string where = "SELECT a FROM hostile WHERE ";
    const std::vector<std::string> all{"1", "2", "3"};
    const std::vector<std::string> above_one{"2", "3"};
    const std::vector<bound_case> cases{
        {"where plus chain", where + "a" + repeat(" + 0", 60) + " > 1", above_one},
        {"where and chain", where + "a > 1" + repeat(" AND a > 0", 30), above_one},
        {"where or chain", where + "a > 1" + repeat(" OR a > 9", 30), above_one},
        {"where concatenation chain",
         where + "s" + repeat(" || 'x'", 60) + " = 'b" + std::string(60, 'x') + "'",
         {"2"}},
        {"where parentheses", where + repeat("(", 60) + "a > 1" + repeat(")", 60), above_one},
        {"where not", where + repeat("NOT (", 30) + "a > 1" + repeat(")", 30), above_one},
        {"select-list plus chain", "SELECT a" + repeat(" + 0", 255) + " FROM hostile", all},
        {"select-list concatenation chain",
         "SELECT s" + repeat(" || 'x'", 255) + " FROM hostile",
         {"ab" + std::string(255, 'x'), "b" + std::string(255, 'x'), "abc" + std::string(255, 'x')}},
        {"select-list parentheses", "SELECT " + repeat("(", 64) + "a" + repeat(")", 64) + " FROM hostile", all},
        {"select-list calls", "SELECT " + repeat("floor(", 64) + "a" + repeat(")", 64) + " FROM hostile", all},
        {"select-list unary minus", "SELECT " + repeat("- ", 64) + "a FROM hostile", all},
        {"select-list if", "SELECT " + repeat("IF 1 THEN ", 64) + "a" + repeat(" ELSE 0", 64) + " FROM hostile", all},
        {"select-list parenthesized chains", "SELECT " + repeat("(a - ", 64) + "a" + repeat(")", 64) + " FROM hostile",
         all},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(c.name);
        const outcome got = run(c.text);
        EXPECT_FALSE(is_failure(got.code))
            << fmt::format("{:#x} {}", static_cast<std::uint32_t>(got.code), got.message);
        EXPECT_EQ(got.last_column, c.rows);
    }
}

// At the bounds, statements that analysis or evaluation refuse are refused
// cleanly too: the refusal walks (and prints) the deep tree on the same
// small stack.
TEST_F(hostile_statements, deep_statements_refused_after_the_parse_fail_cleanly)
{
    const std::vector<std::string> texts{
        // A string plus integers: refused by the evaluation of the list.
        "SELECT s" + repeat(" + 0", 255) + " FROM hostile",
        // A sub-select of a plain value, not an aggregation: its text is
        // printed into the refusal.
        "SELECT (SELECT a" + repeat(" + 0", 250) + " FROM hostile IN RANGE(2024-01-01, +1d)) FROM hostile",
        // Comparisons in a row: refused as a chained comparison.
        "SELECT a FROM hostile WHERE a" + repeat(" < a", 250),
        // Sub-selects inside one another to the operand bound: the parse
        // reads them all, analysis refuses the plain value.
        "SELECT " + repeat("(SELECT ", 63) + "a" + repeat(" FROM hostile IN RANGE(2024-01-01, +1d))", 63) +
            " FROM hostile",
        // A nested time zone conversion.
        "SELECT a FROM hostile WHERE " + repeat("(", 63) + "$timestamp AT TIME ZONE 'UTC'" + repeat(")", 63) +
            " AT TIME ZONE 'UTC' > 2024-01-01",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        const outcome got = run(text);
        EXPECT_TRUE(is_failure(got.code)) << fmt::format("{:#x}", static_cast<std::uint32_t>(got.code));
        EXPECT_FALSE(got.message.empty());
    }
}

// A pattern that does not compile is the invalid regular expression error
// with its text, wherever the condition stands.
TEST_F(hostile_statements, patterns_that_do_not_compile_are_refused_with_their_error)
{
    for (const std::string text : {
             "SELECT a FROM hostile WHERE s ~ '(ab'",
             "SELECT a FROM hostile WHERE a > 1 AND s !~* 'a{2,1}'",
             "SELECT a FROM hostile WHERE NOT (s ~* '[a')",
         }) {
        SCOPED_TRACE(text);
        const outcome got = run(text);
        EXPECT_EQ(got.code, zdr_e_invalid_regex) << fmt::format("{:#x}", static_cast<std::uint32_t>(got.code));
        EXPECT_EQ(got.message, "the regular expression is invalid");
    }
}

// A pattern whose match the regular-expression library gives up on (nested
// repetitions over a long text) is a query error naming the pattern, not an
// internal error of the library.
TEST_F(hostile_statements, a_runaway_match_is_a_query_error_that_says_so)
{
    const std::string pattern = "(a|aa)*(a|aa)*(a|aa)*b";
    const std::string long_text(80'000, 'a');
    const outcome got = run("SELECT a FROM hostile WHERE '" + long_text + "' ~ '" + pattern + "'");
    EXPECT_EQ(got.code, zdr_e_invalid_query) << fmt::format("{:#x}", static_cast<std::uint32_t>(got.code));
    EXPECT_NE(
        got.message.find("the regular expression '" + pattern + "' is too complex to match a text of 80000 bytes"),
        std::string::npos)
        << got.message;
}

} // namespace

} // namespace test_hostile_statements
