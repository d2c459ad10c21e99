// The table of analysis steps every statement goes through: a step not
// built yet refuses what needs it, the first failure ends the table.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/test_host.hpp"
#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/statement_visit.hpp"

namespace test_statement_frames {

namespace {

using namespace zdr::query;
using zdr::test::test_host;

// A statement of the test's own; each step notes its name in the messages
// it runs on, so the messages show which ran and in which order.
struct probe_statement {
    bool uses_feature = false;
    zdr_error_t first_code = zdr_e_ok;
};

using probe_step = analysis_step_context<probe_statement>;

zdr_error_t first(probe_step& step)
{
    step.context.messages.push_back("first");
    return step.statement.first_code;
}

zdr_error_t last(probe_step& step)
{
    step.context.messages.push_back("last");
    return zdr_e_ok;
}

bool uses_feature(const probe_step& step) { return step.statement.uses_feature; }

constexpr std::array probe_steps{
    built_step("first", first),
    unbuilt_step("Time travel", uses_feature),
    built_step("last", last),
};

TEST(AnalysisSteps, RunInOrderUntilTheFirstFailure)
{
    using strings = std::vector<std::string>;
    struct row {
        probe_statement statement;
        zdr_error_t code;
        strings messages;
    };
    const std::vector<row> rows = {
        {{false, zdr_e_ok}, zdr_e_ok, {"first", "last"}},
        // A step not built yet refuses a statement that needs it, and no
        // later step runs.
        {{true, zdr_e_ok}, zdr_e_not_implemented, {"first", "Time travel is not supported yet."}},
        // A failure ends the table before the refusal.
        {{true, zdr_e_invalid_query}, zdr_e_invalid_query, {"first"}},
        // A code without severity bits lets the next step run, which
        // replaces it.
        {{false, zdr_e_ok_created}, zdr_e_ok, {"first", "last"}},
        {{true, zdr_e_ok_created}, zdr_e_not_implemented, {"first", "Time travel is not supported yet."}},
    };
    for (const row& r : rows) {
        test_host h;
        analysis_context context;
        zdr_error_t result = zdr_e_ok;
        probe_step step{result, h.host, r.statement, context};
        run_steps<probe_statement>(step, probe_steps);
        EXPECT_EQ(result, r.code) << r.messages.back();
        EXPECT_EQ(context.messages, r.messages);
    }
}

// Every construct the SELECT analysis cannot run yet is refused there, by
// its own entry, before any preparation; the first entry in the table's
// order decides when a statement has several.
TEST(AnalysisSteps, SelectRefusesWhatIsNotBuiltBeforeDispatch)
{
    auto with = [](auto change) {
        ast::parsed_select s;
        s.select_list.push_back(client_function{{}, "x", "x", 0, false});
        change(s);
        return s;
    };
    struct row {
        ast::parsed_select statement;
        std::string message;
    };
    const std::vector<row> rows = {
        {with([](ast::parsed_select& s) { s.group_by.emplace_back(zdr::time::duration{}); }),
         "GROUP BY is not supported yet."},
        {with([](ast::parsed_select& s) { s.from.type = join_type::asof_left; }), "ASOF JOIN is not supported yet."},
        {with([](ast::parsed_select& s) { s.interpolation.emplace(); }), "INTERPOLATE is not supported yet."},
        {with([](ast::parsed_select& s) { s.windows.emplace_back(); }), "Window functions is not supported yet."},
        {with([](ast::parsed_select& s) {
             s.pivot = client_function{{}, "p", "p", 0, false};
         }),
         "PIVOT is not supported yet."},
        {with([](ast::parsed_select& s) {
             s.pivot = client_function{{}, "p", "p", 0, false};
             s.group_by.emplace_back(zdr::time::duration{});
         }),
         "GROUP BY is not supported yet."},
        // A SELECT that analysis leaves without a select list cannot run.
        {ast::parsed_select{}, "SELECT is not supported yet."},
    };
    for (const row& r : rows) {
        test_host h;
        query_context context{h.host};
        EXPECT_EQ(ast::parsed_statement_visit(context, r.statement), zdr_e_not_implemented) << r.message;
        EXPECT_EQ(context.analysis.messages, std::vector<std::string>{r.message});
        EXPECT_EQ(context.statement.messages, std::vector<std::string>{r.message});
        EXPECT_FALSE(context.statement.bound()) << r.message;
    }

    // The SELECT of an INSERT runs the same table, but a select list left
    // empty is the SELECT statement's refusal: the INSERT passes analysis
    // (and is refused as a statement without executor).
    test_host h;
    query_context context{h.host};
    ast::parsed_insert_table insert;
    insert.select = ast::parsed_select{};
    EXPECT_EQ(ast::parsed_statement_visit(context, insert), zdr_e_not_implemented);
    EXPECT_TRUE(context.analysis.messages.empty());
    EXPECT_EQ(context.statement.messages, std::vector<std::string>{"INSERT is not supported yet."});
}

} // namespace

} // namespace test_statement_frames
