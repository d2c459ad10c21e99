// The SELECT driver's frame: its stages run in list order until the first
// failure or until the read wrote the rows itself, a stage not built yet
// refuses the statement before anything is read, and the stages of the
// real list depend on that order (the sub-select ranges read the rows in
// UTC, before the zone shift). Expected values are worked out by hand in the
// comments.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "tests/query/execution/select_fixture.hpp"
#include "zdr/query/execution/select_driver.hpp"

namespace test_select_driver {

namespace {

using namespace zdr::query;
using namespace zdr::test::select_fixture;

// A stage that notes its name among the run's messages and answers `code`.
zdr_error_t note(select_run& run, const char* name, zdr_error_t code)
{
    run.message_sink().push_back(name);
    return code;
}

bool yes(const select_run&) { return true; }
bool no(const select_run&) { return false; }

struct frame {
    table_cluster cluster;
    select_plan plan;
    result_map output;
    std::uint64_t points = 0;
    std::vector<std::string> messages;
    std::optional<query_result> rows;

    select_run run() { return select_run{cluster, plan, nullptr, &messages, &rows, output, points}; }
};

TEST(SelectDriver, StagesRunInListOrderUntilTheFirstFailure)
{
    static constexpr select_stage failing[] = {
        {"a", yes, [](select_run& r) { return note(r, "a", zdr_e_ok); }},
        {"b", no, [](select_run& r) { return note(r, "b", zdr_e_ok); }},
        // A code short of failure lets the next stage run.
        {"c", yes, [](select_run& r) { return note(r, "c", zdr_e_ok_created); }},
        {"d", yes, [](select_run& r) { return note(r, "d", zdr_e_internal_local); }},
        {"e", yes, [](select_run& r) { return note(r, "e", zdr_e_ok); }},
    };
    frame f;
    select_run run = f.run();
    EXPECT_EQ(run_select_stages(run, failing), zdr_e_internal_local);
    EXPECT_EQ(f.messages, (std::vector<std::string>{"a", "c", "d"}));

    // Success is 0, not the last code short of failure; a stage not built
    // that the statement does not need is passed over.
    static constexpr select_stage passing[] = {
        {"a", yes, [](select_run& r) { return note(r, "a", zdr_e_ok); }},
        {"c", yes, [](select_run& r) { return note(r, "c", zdr_e_ok_created); }},
        {"x", no, nullptr, "X"},
    };
    frame g;
    select_run second = g.run();
    EXPECT_EQ(run_select_stages(second, passing), zdr_e_ok);
    EXPECT_EQ(g.messages, (std::vector<std::string>{"a", "c"}));
}

TEST(SelectDriver, AStageNotBuiltRefusesBeforeAnyStageRuns)
{
    // The first stage not built that applies names the feature; the built
    // stage before it never runs.
    static constexpr select_stage list[] = {
        {"a", yes, [](select_run& r) { return note(r, "a", zdr_e_ok); }},
        {"x", no, nullptr, "X"},
        {"y", yes, nullptr, "Feature Y"},
        {"z", yes, nullptr, "Z"},
    };
    frame f;
    select_run run = f.run();
    EXPECT_EQ(run_select_stages(run, list), zdr_e_not_implemented);
    EXPECT_EQ(f.messages, (std::vector<std::string>{"Feature Y is not supported yet."}));
}

TEST(SelectDriver, RowsWrittenByAStageEndTheRun)
{
    static constexpr select_stage list[] = {
        {"read", yes,
         [](select_run& r) {
             *r.rows = query_result{};
             return note(r, "read", zdr_e_ok);
         }},
        {"finish", yes, [](select_run& r) { return note(r, "finish", zdr_e_ok); }},
    };
    frame f;
    select_run run = f.run();
    EXPECT_EQ(run_select_stages(run, list), zdr_e_ok);
    EXPECT_EQ(f.messages, (std::vector<std::string>{"read"}));
    EXPECT_TRUE(f.rows.has_value());
}

// Table t: times 1..3 s;  x = 4, 1, 3;  at = 1700000000 s + i hours.
void fill_t(table_cluster& cluster)
{
    const std::vector<zdr::timespec> times{{1, 0}, {2, 0}, {3, 0}};
    stored_table t;
    t.times = times;
    t.columns["x"] = int64_column(times, {4, 1, 3});
    t.columns["at"] = timestamp_column(times, {{1700000000, 0}, {1700003600, 0}, {1700007200, 0}});
    cluster.tables["t"] = t;
}

TEST(SelectDriver, AConditionFoldedToFalseGivesNoRowsWhateverTheStatementNeeds)
{
    // clang-format off
    void (*const asks[])(select_clauses&) = {
        [](select_clauses& c) { c.restricted = true; },
        [](select_clauses& c) { c.lookback = true; },
        [](select_clauses& c) { c.join = join_type::asof_left; },
        [](select_clauses& c) { c.join = join_type::asof_time_ranges; },
        [](select_clauses& c) { c.pivot = true; },
        [](select_clauses& c) { c.interpolation = true; },
        [](select_clauses& c) { c.windows = true; },
    };
    // clang-format on
    for (std::size_t k = 0; k < std::size(asks); ++k) {
        frame folded;
        fill_t(folded.cluster);
        std::list<client_function> outputs{output(identifier("x"), 0, "x")};
        folded.plan.tables.push_back({"t", {"x"}, conditional_expression{true}, {}});
        folded.plan.outputs = &outputs;
        asks[k](folded.plan.clauses);
        folded.plan.where_truth = condition_truth::always_false;
        EXPECT_EQ(run_select(folded.cluster, folded.plan, nullptr, folded.output, folded.points, &folded.messages),
                  zdr_e_ok)
            << k;
        EXPECT_TRUE(folded.messages.empty()) << k;
        EXPECT_TRUE(folded.cluster.reads.empty()) << k;
    }
}

// Answers every column-aggregate request with counts 1, 2, ... and keeps
// the ranges it was asked.
class aggregate_cluster : public table_cluster {
public:
    std::vector<aggregation_item> asked;

    zdr_error_t fetch_column_aggregates(column_aggregates& request) override
    {
        asked = request.items;
        for (std::size_t i = 0; i < request.items.size(); ++i)
            request.results.emplace_back(zdr::aggregation::count_state{static_cast<std::int64_t>(i + 1)});
        return zdr_e_ok;
    }
};

TEST(SelectDriver, SubSelectRangesReadTheRowsInUtcBeforeTheZoneShift)
{
    // SELECT at, (SELECT count(x) FROM u IN RANGE(at, +1h)) FROM t, shown
    // in Europe/Paris (UTC+1 in November 2023): the ranges start at the
    // stored instants 1700000000, 1700003600 and 1700007200 s; only the
    // result's `at` is shifted, to 1700003600, 1700007200, 1700010800 s.
    aggregate_cluster cluster;
    fill_t(cluster);
    sub_select count_x;
    count_x.column = {zdr::aggregation_type::count, identifier("x")};
    count_x.table = "u";
    count_x.range_begin = identifier("at");
    count_x.range_end = zdr::time::duration{0, 0, 0, {3600, 0}};
    std::list<client_function> outputs{output(identifier("at"), 0, "at"),
                                       output(expression(std::make_shared<sub_select>(count_x)), 1, "n")};
    select_plan plan;
    plan.tables.push_back({"t", {"at"}, conditional_expression{true}, {}});
    plan.outputs = &outputs;
    plan.sub_selects.push_back({&outputs.back(), "u", 2});

    result_map out;
    std::uint64_t points = 0;
    ASSERT_EQ(run_select(cluster, plan, date::locate_zone("Europe/Paris"), out, points), zdr_e_ok);
    ASSERT_EQ(cluster.asked.size(), 3u);
    const std::int64_t begins[] = {1700000000, 1700003600, 1700007200};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cluster.asked[i].begin.tv_sec, begins[i]) << i;
        EXPECT_EQ(cluster.asked[i].end.tv_sec, begins[i] + 3600) << i;
    }
    ASSERT_EQ(out.count("t"), 1u);
    ASSERT_EQ(out["t"].size(), 2u);
    EXPECT_EQ(timestamp_rows(*out["t"][0].column),
              (std::vector<zdr::timespec>{{1700003600, 0}, {1700007200, 0}, {1700010800, 0}}));
    EXPECT_EQ(out["t"][1].column->size(), 3u);
}

} // namespace

} // namespace test_select_driver
