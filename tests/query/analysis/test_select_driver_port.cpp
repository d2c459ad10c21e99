// The SELECT driver over ports of the test's own: a port that throws while
// listing columns, and one whose range estimate fails.
#include <stdexcept>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "tests/query/fake_cluster.hpp"
#include "zdr/client/user_properties.hpp"
#include "zdr/query/analysis/build_prerequest.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace test_select_driver_port {

namespace {

using namespace zdr::query;

// Lists every table with one DOUBLE column "price"; the range estimate
// answers `estimate_code`.
class listing_port : public zdr::test::fake_cluster {
public:
    bool throw_on_listing = false;
    zdr_error_t estimate_code = zdr_e_ok;
    int estimates = 0;

    zdr_error_t list_table_columns(table_column_listing& listing) override
    {
        if (throw_on_listing) throw std::runtime_error("listing broke");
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
    port.throw_on_listing = true;
    analysis_context context;
    EXPECT_EQ(analyse(port, "SELECT price FROM t", context), zdr_e_internal_local);
    // What the steps before wrote stays.
    EXPECT_TRUE(context.tables.contains("t"));
    EXPECT_TRUE(context.messages.empty());
    EXPECT_TRUE(context.column_names.empty());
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

} // namespace

} // namespace test_select_driver_port
