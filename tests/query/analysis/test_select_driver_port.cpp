// The SELECT driver over ports of the test's own: a port that throws while
// listing columns, and one whose range estimate fails.
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/fake_cluster.hpp"
#include "zdr/client/user_properties.hpp"
#include "zdr/query/analysis/build_prerequest.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace test_select_driver_port {

namespace {

using namespace zdr::query;

// Lists every table with one DOUBLE column "price" (after calling
// `listing_fault`, when set); the range estimate answers `estimate_code`.
class listing_port : public zdr::test::fake_cluster {
public:
    std::function<void()> listing_fault;
    zdr_error_t estimate_code = zdr_e_ok;
    int estimates = 0;

    zdr_error_t list_table_columns(table_column_listing& listing) override
    {
        if (listing_fault) listing_fault();
        for (listed_table& t : listing.tables) {
            t.columns.emplace();
            t.columns->columns.emplace("price", zdr::kernel::column_info{0, 0, std::nullopt});
        }
        return zdr_e_ok;
    }

    zdr_error_t estimate_tables_range(const std::vector<listed_table>&, table_range_map&) override
    {
        ++estimates;
        return estimate_code;
    }
};

zdr_error_t analyse(listing_port& port, const std::string& text, analysis_context& context)
{
    zdr::client::user_properties properties;
    zdr::util::objects_tracker tracker;
    query_host host{properties, tracker, port};
    ast::parsed_statement statement;
    std::string message;
    EXPECT_FALSE(grammar::parse_query(text.data(), text.data() + text.size(), statement, message)) << message;
    return build_prerequest(host, std::get<ast::parsed_select>(statement), context);
}

TEST(SelectDriverPort, AnExceptionInAStepIsAnInternalError)
{
    listing_port port;
    port.listing_fault = [] { throw std::runtime_error("listing broke"); };
    analysis_context context;
    EXPECT_EQ(analyse(port, "SELECT price FROM t", context), zdr_e_internal_local);
    // What the steps before wrote stays.
    EXPECT_TRUE(context.tables.contains("t"));
    EXPECT_TRUE(context.messages.empty());
    EXPECT_TRUE(context.column_names.empty());
}

// A thrown zdr::api_exception ends the analysis with its own code, its text
// (when it has one) the statement's message; memory exhaustion, like every
// other standard exception, is an internal error.
TEST(SelectDriverPort, AThrownFailureKeepsItsCodeAndText)
{
    struct row {
        const char* name;
        std::function<void()> fault;
        zdr_error_t code;
        std::vector<std::string> messages;
    };
    const std::vector<row> rows = {
        {"code alone", [] { zdr::throw_api_exception(zdr_e_incompatible_type); }, zdr_e_incompatible_type, {}},
        {"code and text",
         [] { zdr::throw_api_exception(zdr_e_invalid_argument, "Got a bad listing"); },
         zdr_e_invalid_argument,
         {"Got a bad listing"}},
        {"memory", [] { throw std::bad_alloc(); }, zdr_e_internal_local, {}},
    };
    for (const row& r : rows) {
        listing_port port;
        port.listing_fault = r.fault;
        analysis_context context;
        EXPECT_EQ(analyse(port, "SELECT price FROM t", context), r.code) << r.name;
        EXPECT_EQ(context.messages, r.messages) << r.name;
        EXPECT_TRUE(context.tables.contains("t")) << r.name;
    }
}

TEST(SelectDriverPort, AFailedRangeEstimateOnlyLogs)
{
    listing_port port;
    port.estimate_code = zdr_e_not_implemented;
    analysis_context context;
    EXPECT_EQ(analyse(port, "SELECT price FROM t", context), zdr_e_ok);
    EXPECT_EQ(port.estimates, 1);
    EXPECT_EQ(context.column_names, std::vector<std::string>{"price"});
    ASSERT_EQ(context.tables.at("t").requested_columns.size(), 1u);
}

// What the estimate itself returns (it logs and forgets a failed round)
// ends the statement: no usable ring, or a round that used up the time-out.
TEST(SelectDriverPort, ARangeEstimateThatTimedOutOrHadNoRingEndsTheStatement)
{
    for (const zdr_error_t code : {zdr_e_timeout, zdr_e_unstable_cluster}) {
        listing_port port;
        port.estimate_code = code;
        analysis_context context;
        EXPECT_EQ(analyse(port, "SELECT price FROM t", context), code);
        EXPECT_EQ(port.estimates, 1);
    }
}

} // namespace

} // namespace test_select_driver_port
