// The statement visit and the finishing of a statement: how analysis and
// dispatch failures reach the result messages, and the answer of every
// statement kind that cannot run yet.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/test_host.hpp"
#include "zdr/query/dispatch/statement_visit.hpp"

namespace test_statement_visit {

namespace {

using namespace zdr::query;
using zdr::test::test_host;

struct visit_outcome {
    zdr_error_t code;
    query_result result;
};

// The context stays with the caller, so a test can seed it beforehand and inspect its messages,
// analysis and binding after both steps have run.
visit_outcome visit_and_finish(test_host& h, const ast::parsed_statement& statement, query_context& context)
{
    visit_outcome o{zdr_e_ok, {}};
    // The visit is an argument of finish_statement, so it has run to its end before finishing
    // starts. The messages it leaves in the context are therefore complete when the result text is
    // built from them.
    o.code = finish_statement(context, o.result, parsed_statement_visit(context, statement));
    (void)h;
    return o;
}

TEST(StatementVisit, KindsWithoutExecutorAnswerNotSupportedYet)
{
    struct row {
        ast::parsed_statement statement;
        std::string message;
    };
    const std::vector<row> rows = {
        {ast::parsed_select{}, "SELECT is not supported yet."},
    };
    for (const row& r : rows) {
        // A new host and context for each row keep the messages and binding of one statement from
        // reaching the next.
        test_host h;
        query_context context{h.host};
        const visit_outcome o = visit_and_finish(h, r.statement, context);
        EXPECT_EQ(o.code, zdr_e_not_implemented) << r.message;
        EXPECT_EQ(o.result.kind, query_result::result_kind::message) << r.message;
        EXPECT_EQ(o.result.message, r.message);
        // The statement never got as far as its executor.
        EXPECT_FALSE(context.statement.bound()) << r.message;
        EXPECT_EQ(context.statement.kind, statement_kind::none) << r.message;
    }
}

TEST(StatementVisit, EveryKindAnswersWithoutCrashing)
{
    // The index is a position in the variant. Adding or moving an alternative shifts the numbers
    // listed below, which must then be changed with it.
    for (std::size_t index = 0; index < ast::statement_kind_count; ++index) {
        test_host h;
        query_context context{h.host};
        ast::parsed_statement statement;
        // Each alternative default-constructed, in index order.
        [&]<std::size_t... I>(std::index_sequence<I...>)
        {
            ((I == index ? (void)statement.emplace<I>() : (void)0), ...);
        }
        (std::make_index_sequence<ast::statement_kind_count>{});
        const visit_outcome o = visit_and_finish(h, statement, context);
        // The user-property statements without a key have nothing to do
        // (12, 24, 29); every other empty statement fails.
        const bool nothing_to_do = index == 12 || index == 24 || index == 29;
        // Success is expected exactly where there is nothing to do: index 12 must not fail, index
        // 13 must.
        EXPECT_EQ(zdr::is_failure(o.code), !nothing_to_do) << ast::statement_kind_name(statement);
        // A table without columns (6), the tag statements without any table
        // (3, 9, 13), an IMPORT without a table name (15) and a GRANT, REVOKE, SHOW DISK_USAGE or SHOW GRANTS
        // without a table (14, 22, 25, 26), all 0xc2000018 alone, and the two
        // statements the entry runs before the visit (18, 31) answer without
        // a text; so do the ones with nothing to do.
        const bool silent = nothing_to_do || index == 3 || index == 6 || index == 9 || index == 13 || index == 14 ||
                            index == 15 || index == 18 || index == 22 || index == 25 || index == 26 || index == 31;
        // Checked in both directions: index 6 fails and must stay without a text, while a failing
        // kind outside the list, such as index 0, must bring one.
        EXPECT_EQ(o.result.message.empty(), silent) << ast::statement_kind_name(statement);
    }
}

TEST(StatementVisit, OrderbookAndSlippageAreNotRunHere)
{
    for (const ast::parsed_statement& statement :
         {ast::parsed_statement{ast::parsed_orderbook{}}, ast::parsed_statement{ast::parsed_slippage{}}}) {
        test_host h;
        query_context context{h.host};
        // Seeded to show that the visit neither clears nor adds to the messages when it turns
        // these two kinds away.
        context.statement.messages.push_back("earlier");
        // Called without finish_statement, so the code compared is the visit's own.
        EXPECT_EQ(parsed_statement_visit(context, statement), zdr_e_not_implemented);
        EXPECT_EQ(context.statement.messages, std::vector<std::string>{"earlier"});
        EXPECT_EQ(context.analysis.kind, statement_kind::none);
    }
}

TEST(StatementVisit, AnalysisFailureLeavesOnlyTheAnalysisMessages)
{
    test_host h;
    query_context context{h.host};
    // This text and the select list entry below stand for leftovers of earlier work; a new
    // analysis must discard both.
    context.statement.messages.push_back("an earlier text");
    context.analysis.select_list.push_back(client_function{{}, "x", "x", 0, false});
    ast::parsed_create_table statement;
    statement.table_name = "t";
    // The types differ on purpose: the equal name alone makes the two columns duplicates.
    statement.columns = {{"a", zdr::kernel::column_type::double_, {}}, {"a", zdr::kernel::column_type::int64, {}}};
    const visit_outcome o = visit_and_finish(h, statement, context);
    EXPECT_EQ(o.code, zdr_e_invalid_query);
    EXPECT_EQ(context.statement.messages, std::vector<std::string>{"The 1st and 2nd columns are the same ('a')."});
    EXPECT_TRUE(context.analysis.select_list.empty());
    // The kind is set although the analysis failed, so it does not tell whether the analysis
    // succeeded.
    EXPECT_EQ(context.analysis.kind, statement_kind::create_table);
}

TEST(StatementVisit, PreparationFailureAppendsTheAnalysisMessages)
{
    test_host h;
    query_context context{h.host};
    ast::parsed_create_table statement;
    statement.table_name = "t";
    // This column gets through the analysis; its type is refused only in the preparation, before
    // an executor is bound.
    statement.columns = {{"$timestamp", zdr::kernel::column_type::int64, {}}};
    const visit_outcome o = visit_and_finish(h, statement, context);
    EXPECT_EQ(o.code, zdr_e_invalid_argument);
    EXPECT_EQ(o.result.message, "The type of the reserved column '$timestamp' must be TIMESTAMP.");
    EXPECT_FALSE(context.statement.bound());

    // Without any column the preparation refuses without a message.
    query_context empty{h.host};
    ast::parsed_create_table no_columns;
    no_columns.table_name = "t";
    const visit_outcome none = visit_and_finish(h, no_columns, empty);
    EXPECT_EQ(none.code, zdr_e_invalid_argument);
    // The code is the same as for the wrong column type, but the text is empty, so a failure code
    // does not guarantee a message.
    EXPECT_EQ(none.result.message, "");
}

TEST(StatementVisit, ExecutorRunsOnABoundContext)
{
    test_host h;
    query_context context{h.host};
    ast::parsed_create_table statement;
    statement.table_name = "t";
    statement.shard_size = std::chrono::milliseconds{60'000};
    statement.columns = {{"$timestamp", zdr::kernel::column_type::timestamp, {}},
                         {"a", zdr::kernel::column_type::double_, {}}};
    const visit_outcome o = visit_and_finish(h, statement, context);
    EXPECT_EQ(o.code, zdr_e_ok);
    EXPECT_TRUE(context.statement.bound());
    EXPECT_EQ(context.statement.kind, statement_kind::create_table);
    EXPECT_EQ(o.result.kind, query_result::result_kind::message);
    EXPECT_EQ(o.result.message, "");
    // Looking the table up in the host's cluster proves that the executor really ran; the
    // assertion also guards the dereference that follows.
    ASSERT_TRUE(h.cluster.table("t"));
    EXPECT_EQ(h.cluster.table("t")->shard_size, 60'000);
}

TEST(StatementVisit, ValuelessStatementThrows)
{
    test_host h;
    query_context context{h.host};
    ast::parsed_statement statement;
    // emplace destroys the old value before it builds the new one, so a conversion that throws in
    // between can leave the variant without a value.
    struct throws_on_copy {
        operator ast::parsed_create_table() const { throw std::runtime_error("no"); }
    };
    EXPECT_THROW(statement.emplace<ast::parsed_create_table>(throws_on_copy{}), std::runtime_error);
    // The standard only permits this state after a throwing emplace, so it is confirmed before the
    // visit is tested on it.
    ASSERT_TRUE(statement.valueless_by_exception());
    // The exception leaves the visit as it is, not turned into an error code.
    EXPECT_THROW((void)parsed_statement_visit(context, statement), std::bad_variant_access);
}

TEST(FinishStatement, PartialFailureStillBuildsTheResult)
{
    test_host h;
    query_context context{h.host};
    // No visit runs here: finishing needs just the messages and a code. They are joined with a
    // line break between them and none at the end.
    context.statement.messages = {"one", "two"};
    query_result result;
    EXPECT_EQ(finish_statement(context, result, zdr_e_partial_failure), zdr_e_partial_failure);
    EXPECT_EQ(result.message, "one\ntwo");

    // A second result from the same context gets the same text, so finishing does not use up the
    // messages.
    query_result failed;
    EXPECT_EQ(finish_statement(context, failed, zdr_e_unstable_cluster), zdr_e_unstable_cluster);
    EXPECT_EQ(failed.kind, query_result::result_kind::message);
    EXPECT_EQ(failed.message, "one\ntwo");

    // A code without severity bits is a success.
    query_result created;
    // The distinct success code is folded into zdr_e_ok, while the two failure codes above came
    // back unchanged.
    EXPECT_EQ(finish_statement(context, created, zdr_e_ok_created), zdr_e_ok);
}

} // namespace

} // namespace test_statement_visit
