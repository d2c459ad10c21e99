// From a statement's output groups to its result table: cell conversion,
// groups side by side, hidden columns, ORDER BY, OFFSET and LIMIT.
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/manual_clock.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/assembly/result_assembly.hpp"
#include "zdr/serialization/buffer_copy.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_result_assembly {

namespace {

using namespace zdr::query;
// The smallest int64 stands for null in integer columns, so a column cannot hold it as an ordinary
// number.
constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();

// Builds an integer column whose entries all have a null timestamp. Types 2 and 4 are both used
// with it and both store int64_values; std::get throws for a type that stores something else.
// Cells of type 4 come out as counts.
std::shared_ptr<timestamped_column> int64_column(const std::vector<std::int64_t>& values, std::int32_t type = 2)
{
    auto column = make_timestamped_column(type);
    auto& store = std::get<int64_values>(column->values);
    for (std::int64_t v : values) store.push_back(zdr::null_timespec, v);
    return column;
}

std::shared_ptr<timestamped_column> double_column(const std::vector<double>& values)
{
    auto column = make_timestamped_column(0);
    for (double v : values) std::get<double_values>(column->values).push_back(zdr::null_timespec, v);
    return column;
}

// A missing optional is stored as a null buffer pointer, while an empty string gets a buffer of
// size 0. The column keeps the two apart, although both end up as none cells in the result.
std::shared_ptr<timestamped_column> string_column(const std::vector<std::optional<std::string>>& values,
                                                  std::int32_t type = 5)
{
    auto column = make_timestamped_column(type);
    for (const auto& v : values) {
        std::shared_ptr<const zdr::buffer> bytes;
        if (v) bytes = zdr::make_shared_buffer_copy(v->data(), v->size());
        std::get<buffer_values>(column->values).push_back(zdr::null_timespec, bytes);
    }
    return column;
}

std::shared_ptr<timestamped_column> timestamp_column(const std::vector<zdr::timespec>& values)
{
    auto column = make_timestamped_column(3);
    for (const auto& v : values) std::get<timestamp_values>(column->values).push_back(zdr::null_timespec, v);
    return column;
}

// Wraps a column as one output of a group. The position is the index of the column in
// analysis.column_names and does not depend on where the record stands in the group's list.
// Everything else in the function keeps its default.
output_column record(std::uint64_t position, std::shared_ptr<timestamped_column> column, bool hidden = false)
{
    client_function f;
    f.output_position = position;
    f.hidden = hidden;
    return output_column{f, std::move(column)};
}

// A cell as short text: "-" for none, the value otherwise.
std::string text(const zdr_query_cell_t& c)
{
    // The count case adds "#" so that a count of 4 and an int64 of 4 read differently. Nanoseconds
    // are printed without leading zeros, so "-1.5" means second -1 and 5 nanoseconds, not half a
    // second. Arrays are not spelled out and need checks of their own.
    switch (c.type) {
    case zdr_query_cell_none: return "-";
    case zdr_query_cell_int64: return std::to_string(c.payload.int64_);
    case zdr_query_cell_count: return "#" + std::to_string(c.payload.count);
    case zdr_query_cell_double: return std::to_string(c.payload.double_);
    case zdr_query_cell_string:
    // Blob cells are read through the string member too, which relies on both having the same
    // layout of address and length.
    case zdr_query_cell_blob: return std::string(c.payload.string.data, c.payload.string.length);
    case zdr_query_cell_timestamp:
        return std::to_string(c.payload.timestamp.tv_sec) + "." + std::to_string(c.payload.timestamp.tv_nsec);
    default: return "array";
    }
}

// Joins the cells of each row with single spaces, which gives lines such as "10 12 -" that can be
// compared in one expectation.
std::vector<std::string> rows_text(const query_result& result)
{
    std::vector<std::string> out;
    for (const zdr_query_cell_t* row : result.rows) {
        std::string line;
        for (std::size_t c = 0; c < result.column_count(); ++c) line += (c ? " " : "") + text(row[c]);
        out.push_back(line);
    }
    return out;
}

// The inputs of one statement, kept together so that a test can set only what it needs. Assembling
// changes analysis and groups, as the hidden-column test shows, so the tests build a fresh object
// for each run.
struct assembly {
    analysis_context analysis;
    statement_context statement;
    result_map groups;

    query_result run()
    {
        query_result out;
        assemble_statement_result(out, analysis, statement, groups);
        return out;
    }
};

TEST(ResultAssembly, NullValuesBecomeNoneCells)
{
    assembly a;
    a.analysis.column_names = {"i", "d", "s", "t", "n"};
    const double inf = std::numeric_limits<double>::infinity();
    // The first entry of each column is its kind of null: the smallest int64, a NaN, a missing
    // buffer, the null timespec, and the smallest int64 again in the count column.
    a.groups["t"] = {record(0, int64_column({int64_null, -3, 0})), record(1, double_column({std::nan(""), inf, -0.5})),
                     record(2, string_column({std::nullopt, std::string{}, std::string{"x"}})),
                     record(3, timestamp_column({zdr::null_timespec, {0, 0}, {-1, 5}})),
                     record(4, int64_column({int64_null, 4, 0}, 4))};
    const query_result r = a.run();
    ASSERT_EQ(r.row_count(), 3u);
    // In the second row infinity stays a value, and only NaN counts as null. The empty string in
    // the third column turns into a none cell, while 0 and the time {0, 0} remain values.
    EXPECT_EQ(rows_text(r), (std::vector<std::string>{"- - - - -", "-3 inf - 0.0 #4", "0 -0.500000 x -1.5 #0"}));
    EXPECT_EQ(r.rows[1][1].type, zdr_query_cell_double);
    // A none cell also has a zeroed payload, so nothing of the null marker, here the smallest
    // int64, leaks into the result.
    EXPECT_EQ(r.rows[0][0].payload.words[0], 0u);
    EXPECT_EQ(r.rows[0][0].payload.words[1], 0u);
}

// Jobs spread over four threads of their own, as the cluster port's are.
void run_on_threads(std::size_t count, const std::function<void(std::size_t)>& job)
{
    // A shared counter deals out the job indexes. It may end up to four above count, since each
    // thread takes one index too many before it stops.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The fetch and the increment are one atomic step, so no index is run twice and none
            // is left out.
            for (std::size_t j = next++; j < count; j = next++) job(j);
        });
    // All threads are joined before returning, because they refer to next, count and job by
    // reference, and because the caller reads the finished cells right afterwards.
    for (std::thread& t : threads) t.join();
}

TEST(ResultAssembly, CellsWrittenAsJobsMatchEveryRowAndCountEveryUse)
{
    // A group large enough to be written in runs on several threads, with
    // nulls in every column, signed extremes, texts that share one buffer
    // per symbol and texts of a buffer of their own, and a column the group
    // lacks.
    constexpr std::size_t n = 300'007;
    std::vector<std::int64_t> ints(n);
    std::vector<double> reals(n);
    std::vector<zdr::timespec> times(n);
    auto symbols = make_timestamped_column(5);
    auto& symbol_store = std::get<buffer_values>(symbols->values);
    std::vector<std::shared_ptr<const zdr::buffer>> shared;
    // The length of 2 holds because k has a single digit. The temporary string lives until the end
    // of the statement, long enough for its bytes to be copied.
    for (int k = 0; k < 10; ++k) shared.push_back(zdr::make_shared_buffer_copy(("S" + std::to_string(k)).data(), 2));
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::int64_t>(i);
        // Row 1 gets the largest int64 minus 1, row 2 gets -2, and every seventh row is null, so
        // values near the upper limit alternate with negative ones.
        ints[i] = i % 7 == 0 ? int64_null : (i % 2 ? std::numeric_limits<std::int64_t>::max() - v : -v);
        // A quarter of an integer this small is exact in binary, so the check further down can
        // compare with equality.
        reals[i] = i % 5 == 0 ? std::nan("") : static_cast<double>(v) / 4;
        times[i] = i % 11 == 0 ? zdr::null_timespec : zdr::timespec{-v, static_cast<std::int64_t>(i % 1000)};
        std::shared_ptr<const zdr::buffer> bytes;
        // The empty branch leaves bytes null, which makes every thirteenth text missing.
        if (i % 13 == 0) {
        } else if (i % 3 == 0) {
            // Equal texts come back in separate buffers: rows 6 and 3006 both hold "row 6". They
            // must still share one pooled copy, so the pool can't go by the buffer's address
            // alone.
            const std::string own = "row " + std::to_string(i % 1000);
            bytes = zdr::make_shared_buffer_copy(own.data(), own.size());
        } else {
            // The symbol changes every 17 rows, so neighbouring rows often share one buffer: row
            // 35 gives 35 / 17 = 2 and takes "S2".
            bytes = shared[(i / 17) % 10];
        }
        symbol_store.push_back(zdr::null_timespec, bytes);
    }
    assembly a;
    // No record has position 3, so the column named "none" has to be filled with none cells.
    a.analysis.column_names = {"i", "d", "s", "none", "t"};
    a.groups["t"] = {record(0, int64_column(ints)), record(1, double_column(reals)), record(2, symbols),
                     record(4, timestamp_column(times))};
    query_result r;
    const cell_job_runner jobs = run_on_threads;
    // The optional last argument hands the writing of cells to the runner; assembly::run() leaves
    // it out. Both ways have to give the same table.
    assemble_statement_result(r, a.analysis, a.statement, a.groups, &jobs);
    ASSERT_EQ(r.row_count(), n);

    // Counts how many rows use each text, worked out from the same rules as the input and not from
    // the result, to be compared with the pool's own counts.
    std::map<std::string, std::uint64_t> uses;
    for (std::size_t i = 0; i < n; ++i) {
        const zdr_query_cell_t* row = r.rows[i];
        // Rows of the group lie back to back, five cells each, whichever thread wrote them. The
        // assertions stop at the first wrong row, so an error does not print hundreds of thousands
        // of lines.
        ASSERT_EQ(row, r.rows[0] + i * 5) << i;
        const auto v = static_cast<std::int64_t>(i);
        if (i % 7 == 0)
            ASSERT_EQ(row[0].type, zdr_query_cell_none) << i;
        else
            ASSERT_EQ(row[0].payload.int64_, i % 2 ? std::numeric_limits<std::int64_t>::max() - v : -v) << i;
        if (i % 5 == 0)
            ASSERT_EQ(row[1].type, zdr_query_cell_none) << i;
        else
            ASSERT_EQ(row[1].payload.double_, static_cast<double>(v) / 4) << i;
        std::string expected = "-";
        if (i % 13 == 0) {
        } else if (i % 3 == 0) {
            expected = "row " + std::to_string(i % 1000);
        } else {
            expected = "S" + std::to_string((i / 17) % 10);
        }
        // Row 15 as an example: the largest int64 minus 15, none since 15 is a multiple of 5, "row
        // 15", none, and "-15.15".
        ASSERT_EQ(text(row[2]), expected) << i;
        if (expected != "-") ++uses[expected];
        ASSERT_EQ(row[3].type, zdr_query_cell_none) << i;
        if (i % 11 == 0)
            ASSERT_EQ(row[4].type, zdr_query_cell_none) << i;
        else
            ASSERT_EQ(text(row[4]), std::to_string(-v) + "." + std::to_string(i % 1000)) << i;
    }
    // One pooled copy per distinct text, with one use a cell.
    EXPECT_EQ(r.payloads.size(), uses.size());
    // Uses counted on several threads must add up exactly, with no use lost or counted twice.
    for (const auto& [bytes, count] : uses) EXPECT_EQ(r.payloads.use_count(bytes), count) << bytes;
}

TEST(ResultAssembly, ArrayCellsKeepTheirType)
{
    assembly a;
    a.analysis.column_names = {"arr"};
    auto column = make_timestamped_column(6);
    auto& store = std::get<double_array_values>(column->values);
    // Three entries in turn: an array of two values, an empty array, and no array at all.
    store.push_back(zdr::null_timespec, std::make_shared<const column_vector<double>>(column_vector<double>{1.0, 2.0}));
    store.push_back(zdr::null_timespec, std::make_shared<const column_vector<double>>());
    store.push_back(zdr::null_timespec, nullptr);
    a.groups["t"] = {record(0, column)};
    const query_result r = a.run();
    ASSERT_EQ(r.row_count(), 3u);
    EXPECT_EQ(r.rows[0][0].type, zdr_query_cell_double_array);
    EXPECT_EQ(r.rows[0][0].payload.double_array.count, 2u);
    EXPECT_EQ(r.rows[0][0].payload.double_array.values[1], 2.0);
    // An empty array keeps its array type with a count of 0, and only the null pointer becomes a
    // none cell. Strings differ here: an empty one does become none.
    EXPECT_EQ(r.rows[1][0].type, zdr_query_cell_double_array);
    EXPECT_EQ(r.rows[1][0].payload.double_array.count, 0u);
    EXPECT_EQ(r.rows[2][0].type, zdr_query_cell_none);
}

TEST(ResultAssembly, GroupsFollowEachOtherWithNoneForMissingColumns)
{
    assembly a;
    a.analysis.column_names = {"x", "y", "z"};
    // Group "b" is added first and lists position 2 before position 0. Neither order shows in the
    // table: the rows of "a" come first, and cells go to the column that their position names.
    a.groups["b"] = {record(2, int64_column({20})), record(0, int64_column({21}))};
    a.groups["a"] = {record(0, int64_column({10, 11})), record(1, int64_column({12, 13}))};
    const query_result r = a.run();
    EXPECT_EQ(r.column_names, (std::vector<std::string>{"x", "y", "z"}));
    // The last row comes from "b", which has no column for position 1, hence the none cell between
    // 21 and 20.
    EXPECT_EQ(rows_text(r), (std::vector<std::string>{"10 12 -", "11 13 -", "21 - 20"}));
    // One block of cells for each of the two groups.
    EXPECT_EQ(r.blocks.size(), 2u);
}

TEST(ResultAssembly, HiddenItemsDisappearAndLaterPositionsMoveDown)
{
    assembly a;
    a.analysis.column_names = {"a", "helper", "b"};
    a.analysis.select_list = {client_function{{}, "a", "a", 0, false}, client_function{{}, "", "helper", 1, true},
                              client_function{{}, "b", "b", 2, false}};
    // Position 1 is hidden and disappears with its values, so position 2 moves down to 1 and
    // position 0 stays.
    a.groups["t"] = {record(2, int64_column({3})), record(0, int64_column({1})), record(1, int64_column({2}), true)};
    const query_result r = a.run();
    EXPECT_EQ(r.column_names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(rows_text(r), std::vector<std::string>{"1 3"});
    ASSERT_EQ(a.analysis.select_list.size(), 2u);
    // The select list is changed along with the groups, so that its positions still match the
    // shortened column names.
    EXPECT_EQ(a.analysis.select_list.back().output_position, 1u);
    ASSERT_EQ(a.groups["t"].size(), 2u);
    // The record that had position 2 was listed first and is now last, so the records have also
    // been put in the order of their positions.
    EXPECT_EQ(a.groups["t"].back().function.output_position, 1u);
}

TEST(ResultAssembly, OrderByPutsNoneFirstAscendingAndKeepsEqualRowsInOrder)
{
    const auto make = [] {
        assembly a;
        a.analysis.column_names = {"k", "tag"};
        a.groups["t"] = {record(0, int64_column({5, int64_null, 1, 5, 3})), record(1, int64_column({0, 1, 2, 3, 4}))};
        return a;
    };
    assembly up = make();
    // A key is a column index and a flag for descending order.
    up.statement.order_keys = {{0, false}};
    // The two rows with key 5 keep their input order, tag 0 before tag 3.
    EXPECT_EQ(rows_text(up.run()), (std::vector<std::string>{"- 1", "1 2", "3 4", "5 0", "5 3"}));

    assembly down = make();
    down.statement.order_keys = {{0, true}};
    // Descending is not the ascending result read backwards: none moves to the end, but the equal
    // rows still come as tag 0, then tag 3.
    EXPECT_EQ(rows_text(down.run()), (std::vector<std::string>{"5 0", "5 3", "3 4", "1 2", "- 1"}));

    // A second key breaks the tie.
    assembly two = make();
    two.statement.order_keys = {{0, true}, {1, true}};
    // With the tag as a second descending key, the tie at 5 is now settled as tag 3 before tag 0.
    EXPECT_EQ(rows_text(two.run()), (std::vector<std::string>{"5 3", "5 0", "3 4", "1 2", "- 1"}));
}

TEST(ResultAssembly, CellsOfDifferentTypesOrderByTypeCode)
{
    assembly a;
    a.analysis.column_names = {"v"};
    // The groups arrive as strings, integer, null, the reverse of the expected order, so a table
    // that was left unsorted would fail.
    a.groups["1"] = {record(0, string_column({std::string{"b"}, std::string{"ab"}, std::string{"a"}}))};
    a.groups["2"] = {record(0, int64_column({7}))};
    a.groups["3"] = {record(0, double_column({std::nan("")}))};
    a.statement.order_keys = {{0, false}};
    // The NaN is a none cell by the time of the sort and comes first, then the integer, then the
    // strings. These are ordered by their bytes, with "a" before the longer "ab".
    EXPECT_EQ(rows_text(a.run()), (std::vector<std::string>{"-", "7", "a", "ab", "b"}));
}

TEST(ResultAssembly, EachKeyBreaksTheTiesOfTheOneBefore)
{
    // The keys of columns that are mostly null (a pivoted column's one per
    // pivot value): the first decides, a null before every value, and the
    // next ones order the rows it leaves equal.
    assembly a;
    a.analysis.column_names = {"p", "q", "id"};
    a.groups["t"] = {record(0, int64_column({int64_null, 2, int64_null, 9})),
                     record(1, int64_column({5, int64_null, 1, int64_null})), record(2, int64_column({0, 1, 2, 3}))};
    a.statement.order_keys = {{0, false}, {1, false}, {2, false}};
    // Rows 0 and 2 are equal in p, both null, so q decides: 1 before 5 puts id 2 ahead of id 0.
    // The rows with p 2 and 9 differ already in p, and their null q plays no part.
    EXPECT_EQ(rows_text(a.run()), (std::vector<std::string>{"- 1 2", "- 5 0", "2 - 1", "9 - 3"}));

    // Descending, a null after every value.
    assembly down;
    down.analysis.column_names = {"p", "q"};
    down.groups["t"] = {record(0, int64_column({1, 7, int64_null, 7})), record(1, int64_column({8, 2, 3, 4}))};
    down.statement.order_keys = {{0, true}, {1, true}};
    // Both rows with p 7 come first, ordered by q as 4, then 2. The row without p comes last,
    // whatever its q is.
    EXPECT_EQ(rows_text(down.run()), (std::vector<std::string>{"7 4", "7 2", "1 8", "- 3"}));
}

// Ordering many rows past the call's deadline ends with the time-out, and
// so does laying out a group's cells; before it, the same rows come in
// order (the keys 0 .. n - 1 written from the largest down).
TEST(ResultAssembly, OrderingPastTheCallsDeadlineEndsWithTheTimeOut)
{
    using namespace std::chrono_literals;
    // The sort has to notice the expired deadline while it handles this many rows.
    constexpr std::int64_t rows = 30'000;
    std::vector<std::int64_t> keys;
    for (std::int64_t i = rows - 1; i >= 0; --i) keys.push_back(i);
    const auto make = [&] {
        assembly a;
        a.analysis.column_names = {"k"};
        a.groups["t"] = {record(0, int64_column(keys))};
        a.statement.order_keys = {{0, false}};
        return a;
    };
    zdr::test::manual_clock clock;
    // Neither run() nor sort_rows() takes the deadline as an argument. It applies to them because
    // the object is alive in this scope, so it must be declared before the calls and last until
    // the end of the test.
    const zdr::network::call_deadline deadline{clock, 1000ms};
    assembly before = make();
    const query_result sorted = before.run();
    ASSERT_EQ(sorted.row_count(), static_cast<std::uint64_t>(rows));
    // Looks at every 997th row, 31 in all, instead of 30,000 expectations. Since the keys are 0 to
    // rows - 1, row i must hold i.
    for (std::int64_t i = 0; i < rows; i += 997)
        EXPECT_EQ(sorted.rows[static_cast<std::size_t>(i)][0].payload.int64_, i);

    assembly laid_out = make();
    query_result cells;
    // The cells are laid out before the clock moves on, so the time-out caught below can only come
    // from sort_rows.
    build_result_table(cells, laid_out.analysis, laid_out.groups);
    // Uses up the whole 1000 ms on the test's clock, so the deadline is reached for everything
    // that follows.
    clock.sleep_for(1000ms);
    try {
        sort_rows(cells, laid_out.statement.order_keys);
        ADD_FAILURE() << "sorted past the deadline";
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_timeout);
    }
    // Here the whole assembly starts after the deadline, so the exception may come as early as the
    // layout of the cells. The cast discards the returned result explicitly.
    assembly after = make();
    EXPECT_THROW((void)after.run(), zdr::api_exception);
}

TEST(ResultAssembly, OffsetAndLimit)
{
    struct row {
        std::uint64_t offset;
        std::uint64_t limit;
        std::vector<std::string> rows;
    };
    // A limit of 0 means no limit, so {0, 0} keeps all four rows. {2, 3} asks for three rows but
    // only "c" and "d" are left after the offset. An offset equal to the row count, or beyond it,
    // gives an empty table and no error.
    const std::vector<row> rows = {
        {0, 0, {"a", "b", "c", "d"}}, {2, 3, {"c", "d"}}, {1, 2, {"b", "c"}}, {9, 0, {}}, {4, 1, {}},
        {0, 9, {"a", "b", "c", "d"}},
    };
    for (const row& r : rows) {
        assembly a;
        a.analysis.column_names = {"s"};
        a.groups["t"] = {
            record(0, string_column({std::string{"a"}, std::string{"b"}, std::string{"c"}, std::string{"d"}}))};
        a.statement.offset = r.offset;
        a.statement.limit = r.limit;
        const query_result result = a.run();
        EXPECT_EQ(rows_text(result), r.rows) << r.offset << " " << r.limit;
        // The column names stay even when no row is left.
        EXPECT_EQ(result.column_names, std::vector<std::string>{"s"});
        // The kept rows' texts live in the result's own pool.
        for (const zdr_query_cell_t* cells : result.rows)
            EXPECT_EQ(result.payloads.use_count(std::string_view(cells[0].payload.string.data, 1)), 1u);
    }
}

TEST(ResultAssembly, ShowTablesNamesItsFirstColumnTable)
{
    assembly a;
    a.analysis.column_names = {"name"};
    a.groups["$table"] = {record(0, string_column({std::string{"t"}}))};
    a.statement.kind = statement_kind::show_tables;
    // The new name depends on the statement kind: the column was called "name" in the analysis.
    EXPECT_EQ(a.run().column_names, std::vector<std::string>{"$table"});
}

TEST(ResultAssembly, StatementWithoutColumnsGivesItsMessages)
{
    assembly a;
    a.statement.messages = {"first", "second"};
    a.statement.point_count = 3;
    const query_result r = a.run();
    // Without column names the result is a message and not a table. The messages are joined by
    // line feeds, with none after the last one.
    EXPECT_EQ(r.kind, query_result::result_kind::message);
    EXPECT_EQ(r.message, "first\nsecond");

    // A PIVOT always gives a table.
    assembly pivot;
    // Setting the pivot is enough to get a table, even with no columns. The message and the point
    // count are then carried alongside it.
    pivot.analysis.pivot = "p";
    pivot.statement.messages = {"note"};
    pivot.statement.point_count = 3;
    const query_result table = pivot.run();
    EXPECT_EQ(table.kind, query_result::result_kind::table);
    EXPECT_EQ(table.message, "note");
    EXPECT_EQ(table.point_count, 3u);
}

TEST(ResultAssembly, ColumnsOfOneGroupMustHaveEqualRowCounts)
{
    assembly a;
    a.analysis.column_names = {"a", "b"};
    // Two values against one: the second row would have no cell for "b". This is reported as a
    // local internal error and not filled up with none, as a missing column would be.
    a.groups["t"] = {record(0, int64_column({1, 2})), record(1, int64_column({1}))};
    try {
        (void)a.run();
        FAIL() << "no exception";
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_internal_local);
    }
}

TEST(CompareCells, ByTypeThenValue)
{
    const auto int64 = [](std::int64_t v) {
        zdr_query_cell_t c{};
        c.type = zdr_query_cell_int64;
        c.payload.int64_ = v;
        return c;
    };
    const auto count = [](std::uint64_t v) {
        zdr_query_cell_t c{};
        c.type = zdr_query_cell_count;
        c.payload.count = v;
        return c;
    };
    const auto ts = [](std::int64_t s, std::int64_t n) {
        zdr_query_cell_t c{};
        c.type = zdr_query_cell_timestamp;
        c.payload.timestamp = {s, n};
        return c;
    };
    const auto bytes = [](const char* p, std::size_t n) {
        zdr_query_cell_t c{};
        c.type = zdr_query_cell_blob;
        c.payload.blob = {p, n};
        return c;
    };
    // None sorts before even the smallest int64. The value is an ordinary number here, because
    // turning it into none is done when cells are built and not when they are compared.
    EXPECT_LT(compare_cells(none_cell(), int64(int64_null)), 0);
    EXPECT_LT(compare_cells(int64(-1), int64(0)), 0);
    // Counts compare as unsigned. Read as signed, ~0 would be -1 and sort before 1.
    EXPECT_GT(compare_cells(count(~0ull), count(1)), 0);
    EXPECT_LT(compare_cells(ts(1, 5), ts(1, 6)), 0);
    // Seconds decide first: the 999 nanoseconds of the smaller second don't matter.
    EXPECT_GT(compare_cells(ts(2, 0), ts(1, 999)), 0);
    // When one text is the beginning of the other, the shorter one comes first.
    EXPECT_LT(compare_cells(bytes("ab", 2), bytes("abc", 3)), 0);
    // Bytes compare as unsigned, so 0xff is 255 and comes after 'a', which is 97. With signed
    // characters it would be -1 and come before it.
    EXPECT_GT(compare_cells(bytes("\xff", 1), bytes("a", 1)), 0);
    EXPECT_EQ(compare_cells(bytes("ab", 2), bytes("ab", 2)), 0);
    // Different types are ordered by type alone, so the int64 comes first although 5 is greater
    // than 0.
    EXPECT_LT(compare_cells(int64(5), ts(0, 0)), 0);
}

} // namespace

} // namespace test_result_assembly
