// The condition steps inside the whole SELECT analysis, against three node
// doubles holding the statement's tables. Expected texts are written by
// hand from the tables created below; 2020-01-01T00:00:00Z is 1577836800 s.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "tests/query/analysis/analysis_ring.hpp"
#include "tests/query/analysis/conditions/condition_text.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/api/run_query.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/query/analysis/build_prerequest.hpp"
#include "zdr/query/distributed/cluster_port.hpp"
#include "zdr/query/query_host.hpp"

namespace test_condition_analysis {

namespace {

using namespace zdr::query;

// trades: price DOUBLE, qty INT64, side SYMBOL(sides)
// quotes: price DOUBLE, bid DOUBLE
class ConditionAnalysis : public zdr::test::analysis_ring<ConditionAnalysis> {
protected:
    // Runs once for the suite. The static ring and handle then serve both tests, so a test must
    // leave these tables as it found them. The column price is in both tables, which the
    // unqualified name case relies on.
    static void SetUpTestSuite()
    {
        start_ring({"CREATE TABLE trades ($timestamp TIMESTAMP, price DOUBLE, qty INT64, side SYMBOL(sides)) "
                    "SHARD_SIZE = 1h",
                    "CREATE TABLE quotes ($timestamp TIMESTAMP, price DOUBLE, bid DOUBLE) SHARD_SIZE = 1h"});
    }

    // Parses the text and runs the analysis over the shared handle, leaving conditions, ranges and
    // messages in `context`. It does not clear `context`, so a test that calls it repeatedly has
    // to. Text that is no SELECT has already failed the test inside parse_select; the code
    // returned for it just ends the call.
    zdr_error_t analyse(const std::string& text)
    {
        const auto select = zdr::test::parse_select(text);
        if (!select) return zdr_e_invalid_argument;
        client_cluster_operations port{*handle_};
        query_host host{handle_->properties(), handle_->tracker(), port};
        return build_prerequest(host, *select, context);
    }

    // GoogleTest builds a new fixture object for each test, so this starts empty per test while
    // the ring stays shared.
    analysis_context context;
};

// `truth` is compared for accepted queries and ignored for refused ones, which therefore leave it
// at its default.
struct analysis_case {
    const char* query;
    zdr_error_t code;
    const char* outcome; // the messages on failure, else `where`
    condition_truth truth = condition_truth::evaluate;
};

TEST_F(ConditionAnalysis, ChecksAndFoldsTheWhereClause)
{
    // A column found in one table is printed with that table, as in quotes.bid, while price, found
    // in both, stays bare. Constant parts are folded: 1 + 1 prints as 2, and 1 = 2 leaves the text
    // false with always_false.
    const analysis_case cases[] = {
        {"SELECT price FROM trades WHERE qty > 1 + 1", zdr_e_ok, "(trades.qty>2)"},
        {"SELECT qty FROM trades, quotes WHERE bid > 1 AND qty < 2", zdr_e_ok, "((quotes.bid>1) and (trades.qty<2))"},
        {"SELECT qty FROM trades, quotes WHERE price > 1", zdr_e_ok, "(price>1)"},
        {"SELECT qty FROM trades WHERE $table = 'trades'", zdr_e_ok, "($table='trades')"},
        {"SELECT qty FROM trades WHERE side = 'buy'", zdr_e_ok, "(trades.side='buy')"},
        {"SELECT qty FROM trades WHERE 1 = 2", zdr_e_ok, "false", condition_truth::always_false},
        {"SELECT qty FROM trades WHERE 2 > 1", zdr_e_ok, "true", condition_truth::always_true},
        {"SELECT qty FROM trades WHERE zz = 1", zdr_e_column_not_found, "Got unknown column 'zz' in the WHERE clause."},
        {"SELECT qty FROM trades WHERE side = 3", zdr_e_invalid_query, "Cannot compare symbol to int64."},
        {"SELECT qty FROM trades WHERE qty > 'x'", zdr_e_invalid_query, "Cannot compare int64 to string."},
        {"SELECT qty FROM trades WHERE count(qty) > 1", zdr_e_invalid_query,
         "Got forbidden function 'count(qty)' in the WHERE clause."},
    };
    for (const analysis_case& c : cases) {
        // Without this, messages of an earlier refused case would still be in the joined text
        // compared below.
        context = analysis_context{};
        const zdr_error_t code = analyse(c.query);
        EXPECT_EQ(code, c.code) << c.query << "\n" << fmt::format("{}", fmt::join(context.messages, "\n"));
        if (c.code == zdr_e_ok) {
            EXPECT_EQ(zdr::test::text_of(context.where), c.outcome) << c.query;
            EXPECT_EQ(context.where_truth, c.truth) << c.query;
        } else {
            // The messages are joined rather than indexed, so an unexpected second message fails
            // the case too.
            EXPECT_EQ(fmt::format("{}", fmt::join(context.messages, "\n")), c.outcome) << c.query;
        }
    }
}

TEST_F(ConditionAnalysis, TimeRangesComeFromInRangeAndTheWhereClause)
{
    // An instant, the start of 2020-01-01, and not a length in seconds.
    constexpr std::int64_t day = 1577836800;
    // IN gives the whole of 2020-01-01 and the comparison cuts it at 06:00, which is 1577836800 +
    // 21600 = 1577858400. The comparison is then gone from `where`, because the range expresses
    // it, and qty > 0 remains.
    ASSERT_EQ(analyse("SELECT qty FROM trades IN RANGE(2020-01-01, +1d) WHERE $timestamp < 2020-01-01T06:00:00 "
                      "AND qty > 0"),
              zdr_e_ok)
        << fmt::format("{}", fmt::join(context.messages, "\n"));
    ASSERT_EQ(context.time_ranges.size(), 1u);
    EXPECT_EQ(context.time_ranges[0].begin, (zdr::timespec{day, 0}));
    EXPECT_EQ(context.time_ranges[0].end, (zdr::timespec{day + 6 * 3600, 0}));
    EXPECT_EQ(zdr::test::text_of(context.where), "(trades.qty>0)");
}

} // namespace

} // namespace test_condition_analysis
