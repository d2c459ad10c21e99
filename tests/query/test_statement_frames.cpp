// The two frames every statement goes through: the table of analysis steps
// (a step not built yet refuses what needs it, the first failure ends the
// table) and the dispatch frame (preparation, binding, kind, executors in
// order behind the barrier, the kind's own steps around them).
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/test_host.hpp"
#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/statement_visit.hpp"
#include "zdr/sys/result_code.hpp"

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
        // A SELECT that analysis leaves without a select list cannot run.
        {ast::parsed_select{}, "SELECT is not supported yet."},
    };
    for (const row& r : rows) {
        test_host h;
        query_context context{h.host};
        EXPECT_EQ(parsed_statement_visit(context, r.statement), zdr_e_not_implemented) << r.message;
        EXPECT_EQ(context.analysis.messages, std::vector<std::string>{r.message});
        EXPECT_EQ(context.statement.messages, std::vector<std::string>{r.message});
        EXPECT_FALSE(context.statement.bound()) << r.message;
    }

    // An ASOF JOIN is analysed by its own entry: one without a right table
    // is refused there.
    {
        test_host h;
        query_context context{h.host};
        const ast::parsed_select s = with([](ast::parsed_select& x) { x.from.type = join_type::asof_left; });
        EXPECT_EQ(parsed_statement_visit(context, s), zdr_e_invalid_argument);
        EXPECT_EQ(context.analysis.messages, std::vector<std::string>{"Need a right table for the asof join"});
    }

    // The SELECT of an INSERT runs the same table, but a select list left
    // empty is the SELECT statement's refusal: the INSERT passes analysis,
    // and its SELECT, reading no table, gives no row to write.
    test_host h;
    query_context context{h.host};
    ast::parsed_insert_table insert;
    insert.select = ast::parsed_select{};
    EXPECT_EQ(parsed_statement_visit(context, insert), zdr_e_ok);
    EXPECT_TRUE(context.analysis.messages.empty());
    EXPECT_TRUE(context.statement.messages.empty());
}

// A kind of the test's own: each step notes itself and what it saw of the
// statement context.
struct probe_record {
    std::string filled_by = "default";
};

struct probe_outcomes {
    zdr_error_t prepared = zdr_e_ok;
    zdr_error_t first = zdr_e_ok;
    zdr_error_t second = zdr_e_ok;
    bool first_throws = false;
};

struct probe_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::drop_table;
    using prepared = probe_record;

    std::vector<std::string>* log;
    probe_outcomes outcomes;

    static std::string seen(const query_context& context)
    {
        return std::string{context.statement.bound() ? "bound" : "unbound"} + " " +
               std::string{statement_kind_text(context.statement.kind)};
    }

    void before_preparation(const probe_statement&, query_context& context) const
    {
        log->push_back("before preparation, " + seen(context));
    }

    zdr_error_t prepare(probe_record& record, const probe_statement&, query_context& context) const
    {
        log->push_back("prepare " + record.filled_by + ", " + seen(context));
        record.filled_by = "prepared";
        return outcomes.prepared;
    }

    void after_binding(probe_record& record, const probe_statement&, query_context& context) const
    {
        log->push_back("after binding " + record.filled_by + ", " + seen(context));
    }

    auto executors(probe_record& record, const probe_statement&, query_context&) const
    {
        return std::tuple{[this, &record] {
                              log->push_back("first executor " + record.filled_by);
                              if (outcomes.first_throws) throw zdr::api_exception(zdr_e_timeout, "too slow");
                              return outcomes.first;
                          },
                          [this] {
                              log->push_back("second executor");
                              return outcomes.second;
                          }};
    }

    void after_frame(const probe_statement&, query_context& context) const
    {
        log->push_back("after frame, " + seen(context));
    }
};

TEST(DispatchFrame, RunsItsStepsInOrder)
{
    using strings = std::vector<std::string>;
    const strings bound_start = {"before preparation, unbound no statement", "prepare default, unbound no statement",
                                 "after binding prepared, bound DROP TABLE", "first executor prepared"};
    auto then = [&bound_start](strings tail) {
        strings all = bound_start;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    struct row {
        const char* what;
        probe_outcomes outcomes;
        zdr_error_t code;
        strings log;
        strings messages;
    };
    const std::vector<row> rows = {
        {"all succeed", {}, zdr_e_ok, then({"second executor", "after frame, bound DROP TABLE"}), {}},
        {"the second's code is the result",
         {zdr_e_ok, zdr_e_ok, zdr_e_partial_failure},
         zdr_e_partial_failure,
         then({"second executor", "after frame, bound DROP TABLE"}),
         {}},
        {"a first without failure lets the second run",
         {zdr_e_ok_created, zdr_e_ok_created, zdr_e_ok},
         zdr_e_ok,
         then({"second executor", "after frame, bound DROP TABLE"}),
         {}},
        {"a failed first ends the executors",
         {zdr_e_ok, zdr_e_alias_not_found, zdr_e_ok},
         zdr_e_alias_not_found,
         then({"after frame, bound DROP TABLE"}),
         {}},
        {"a throwing first ends them behind the barrier",
         {zdr_e_ok, zdr_e_ok, zdr_e_ok, true},
         zdr_e_timeout,
         then({"after frame, bound DROP TABLE"}),
         {"too slow"}},
        {"a failed preparation binds nothing",
         {zdr_e_invalid_argument},
         zdr_e_invalid_argument,
         {"before preparation, unbound no statement", "prepare default, unbound no statement",
          "after frame, unbound no statement"},
         {}},
    };
    for (const row& r : rows) {
        test_host h;
        query_context context{h.host};
        strings log;
        const zdr_error_t code = dispatch_frame(context, probe_statement{}, probe_dispatch{{}, &log, r.outcomes});
        EXPECT_EQ(code, r.code) << r.what;
        EXPECT_EQ(log, r.log) << r.what;
        EXPECT_EQ(context.statement.messages, r.messages) << r.what;
    }
}

// The frame's own defaults: a kind with only a preparation step and one
// executor.
struct bare_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::nuke;
    using prepared = probe_record;

    static zdr_error_t prepare(probe_record&, const probe_statement&, query_context&) { return zdr_e_ok; }

    static auto executors(probe_record&, const probe_statement&, query_context& context)
    {
        return std::tuple{[&context] { return context.statement.bound() ? zdr_e_ok_created : zdr_e_internal_local; }};
    }
};

TEST(DispatchFrame, AKindNeedsOnlyItsPreparationAndExecutors)
{
    test_host h;
    query_context context{h.host};
    EXPECT_EQ(dispatch_frame(context, probe_statement{}, bare_dispatch{}), zdr_e_ok_created);
    EXPECT_EQ(context.statement.kind, statement_kind::nuke);
    EXPECT_TRUE(context.statement.messages.empty());
}

} // namespace

} // namespace test_statement_frames
