// FIND(...): the requests it yields and the syntax errors after the word FIND.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar_runner.hpp"
#include "zdr/query/grammar/find/find_parser.hpp"

namespace test_find_parser {

namespace {

using zdr::query::find_request;
using zdr::query::identifier;

// Runs the FIND grammar over short texts and compares either the find_request it fills or the
// exact syntax-error report, caret included. Both tests go through read, which uses one grammar
// for all calls but gives each call an error context of its own. It hands back the outcome and the
// request together, so a test can look at the match and the error text first and at the request's
// content after that.
struct find_run {
    zdr::test::grammar_run run;
    find_request request;
};

find_run read(std::string_view text)
{
    // The grammar is built once with the address of this context, so the context is static too and
    // is declared before it.
    static zdr::query::grammar::error_context shared;
    static const zdr::query::find_parser grammar(&shared);
    zdr::query::grammar::error_context local;
    // Redirects the shared context to this call's local one, which run_grammar also gets for the
    // report. Declared after local, the binding is destroyed first and so never refers to a dead
    // context.
    const zdr::query::grammar::error_context_binding binding(&shared, &local);
    find_run out;
    out.run = zdr::test::run_grammar(grammar, text, out.request, &local);
    return out;
}

// A tag is a list of parts, strings or identifiers, in the order in which || joins them.
find_request::tag tag_of(std::vector<find_request::tag_part> parts) { return find_request::tag{std::move(parts)}; }

TEST(FindParser, Requests)
{
    {
        const find_run r = read("find ( tag = 'a' )");
        ASSERT_TRUE(r.run.matched) << r.run.error;
        EXPECT_EQ(r.request, (find_request{{tag_of({"a"})}, false}));
    }
    {
        const find_run r = read("FIND(TAG='a'||'b')");
        ASSERT_TRUE(r.run.matched) << r.run.error;
        // The two strings stay separate parts; the parser does not join them into "ab".
        EXPECT_EQ(r.request, (find_request{{tag_of({"a", "b"})}, false}));
    }
    {
        const find_run r = read("FIND(TAG='p_'||$table)");
        ASSERT_TRUE(r.run.matched) << r.run.error;
        EXPECT_EQ(r.request, (find_request{{tag_of({"p_", identifier("$table")})}, false}));
    }
    {
        const find_run r = read("FIND(TAG=$TABLE)"); // a plain $ name is lowered
        ASSERT_TRUE(r.run.matched) << r.run.error;
        EXPECT_EQ(r.request, (find_request{{tag_of({identifier("$table")})}, false}));
    }
    {
        // NOT covers only the TAG right after it: the other three criteria come out plain, in the
        // order written. The short name ts gives timeseries.
        const find_run r = read("FIND(NOT TAG='x' AND TYPE=ts AND PREFIX='a' AND SUFFIX='b', recursive=true)");
        ASSERT_TRUE(r.run.matched) << r.run.error;
        const find_request expected{{find_request::negation<find_request::tag>{tag_of({"x"})},
                                     find_request::entry_type{zdr::kernel::entry_type::timeseries},
                                     find_request::prefix{"a"}, find_request::suffix{"b"}},
                                    true};
        EXPECT_EQ(r.request, expected);
    }
    {
        // No blank is needed between NOT and TAG, and INT64 gives the plain integer type.
        const find_run r = read("FIND(NOTTAG='x' AND TYPE=INT64)");
        ASSERT_TRUE(r.run.matched) << r.run.error;
        EXPECT_EQ(r.request, (find_request{{find_request::negation<find_request::tag>{tag_of({"x"})},
                                            find_request::entry_type{zdr::kernel::entry_type::integer}},
                                           false}));
    }
    {
        const find_run r = read("FIND(PREFIX='a' AND PREFIX='b')");
        EXPECT_TRUE(r.run.matched) << r.run.error;
        // Repeating a kind of criterion is no syntax error, and both are kept.
        EXPECT_EQ(r.request.criteria.size(), 2u);
    }
    EXPECT_FALSE(read("TAG='a'").run.matched);
    // Without the word FIND the refusal is quiet: no match and an empty error text.
    EXPECT_EQ(read("TAG='a'").run.error, "");
}

TEST(FindParser, SyntaxErrorsNameTheLabelStoredLast)
{
    struct refused {
        const char* text;
        const char* error;
    };
    // The caret shows where reading stopped, while the label is the last one stored, so the two
    // need not agree. With RECURSIVE=TRUE and no closing parenthesis, the caret stands at the end
    // of the text, but the label is still TRUE or FALSE. Keywords match without a word boundary:
    // INTEGERS is read as INTEGER and fails at its S in column 17, and findings fails at column 4.
    const std::vector<refused> table{
        {"FIND()", "At line 1: expected TYPE, PREFIX, TAG or NOT TAG.\nFIND()\n     ^"},
        {"FIND TAG='a'", "At line 1: expected (find_expression AND ...).\nFIND TAG='a'\n     ^"},
        {"FIND(TAG='a' TAG='b')", "At line 1: expected AND or ')'.\nFIND(TAG='a' TAG='b')\n             ^"},
        {"FIND(TAG='a' AND)",
         "At line 1: expected TYPE, PREFIX, TAG or NOT TAG.\nFIND(TAG='a' AND)\n                ^"},
        {"FIND(TYPE=INTEGERS)", "At line 1: expected AND or ')'.\nFIND(TYPE=INTEGERS)\n                 ^"},
        {"FIND(TYPE=table)",
         "At line 1: expected entry_type (one of BLOB, DOUBLE, INTEGER, INT, INT64, TAG, STRING, TIMESTAMP, HSET, "
         "STREAM, DEQUE or TS).\nFIND(TYPE=table)\n          ^"},
        {"FIND(TAG=other)", "At line 1: expected quoted_tag_name.\nFIND(TAG=other)\n         ^"},
        {"FIND(TAG='a'||other)", "At line 1: expected AND or ')'.\nFIND(TAG='a'||other)\n            ^"},
        {"FIND(TAG='a',)", "At line 1: expected RECURSIVE.\nFIND(TAG='a',)\n             ^"},
        {"FIND(TAG='a', RECURSIVE=yes)",
         "At line 1: expected TRUE or FALSE.\nFIND(TAG='a', RECURSIVE=yes)\n                        ^"},
        {"FIND(TAG='a', RECURSIVE=TRUE",
         "At line 1: expected TRUE or FALSE.\nFIND(TAG='a', RECURSIVE=TRUE\n                            ^"},
        {"FIND(TAG 'a')", "At line 1: expected '='.\nFIND(TAG 'a')\n         ^"},
        {"FIND(PREFIX=a)", "At line 1: expected quoted_prefix_name.\nFIND(PREFIX=a)\n            ^"},
        {"FIND(SUFFIX=1)", "At line 1: expected quoted_suffix_name.\nFIND(SUFFIX=1)\n            ^"},
        {"FIND(NOT PREFIX='a')", "At line 1: expected TAG.\nFIND(NOT PREFIX='a')\n         ^"},
        {"findings", "At line 1: expected (find_expression AND ...).\nfindings\n    ^"},
    };
    for (const refused& row : table) {
        SCOPED_TRACE(row.text);
        const find_run r = read(row.text);
        EXPECT_FALSE(r.run.matched);
        EXPECT_EQ(r.run.error, row.error);
    }
}

} // namespace

} // namespace test_find_parser
