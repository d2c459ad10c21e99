// FIND(...) in a condition becomes the set of its entries' values, read
// through the query port: a port of the test's own answers the FIND and the
// reads, so that the sets' order can be checked value by value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zdr/query/analysis/find_conditions.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/expression/ordered_set.hpp"

namespace test_find_conditions {
namespace {

using namespace zdr;
using namespace zdr::query;

// Finds the entries it holds whatever the request; reads their values.
class value_port : public cluster_operations {
public:
    std::vector<found_entry> entries;
    std::vector<entry_value> values;
    int finds = 0;
    int reads = 0;

    zdr_error_t create_table(const table_creation&) override { return zdr_e_not_implemented; }
    zdr_error_t begin_transaction(std::unique_ptr<cluster_transaction>&) override { return zdr_e_not_implemented; }
    zdr_error_t find_entries(const find_request&, std::span<const std::string>, find_result& out,
                             std::vector<std::string>&) override
    {
        ++finds;
        out.entries = entries;
        return zdr_e_ok;
    }
    zdr_error_t read_entry_values(std::span<const found_entry> asked, std::vector<entry_value>& out) override
    {
        ++reads;
        out.clear();
        for (const found_entry& e : asked)
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (entries[i].name == e.name) out.push_back(values[i]);
        return zdr_e_ok;
    }
};

entry_value real(double v)
{
    entry_value e;
    e.result = zdr_e_ok;
    e.kind = entry_kind_double;
    e.real = v;
    return e;
}

find_request by_tag(std::string tag) { return find_request{{find_request::tag{{std::move(tag)}}}, false}; }

TEST(FindConditions, DoubleSetsHoldNaNFirstAndSearchTheRest)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    value_port port;
    const double held[] = {2.5, nan, -1.0, 2.5, nan, 7.0};
    for (std::size_t i = 0; i < std::size(held); ++i) {
        port.entries.push_back({"d" + std::to_string(i), entry_kind_double});
        port.values.push_back(real(held[i]));
    }
    // The six entries are read in one request.
    analysis_context context;
    context.where = conditional_expression{by_tag("reals")};
    ASSERT_EQ(resolve_find_requests(port, context), zdr_e_ok);
    EXPECT_EQ(port.finds, 1);
    EXPECT_EQ(port.reads, 1);

    const auto* set = std::get_if<std::shared_ptr<ordered_set<double>>>(&context.where.storage());
    ASSERT_TRUE(set != nullptr && *set);
    const auto& values = (*set)->values;
    ASSERT_EQ(values.size(), 4u) << "NaN once, then -1, 2.5, 7";
    EXPECT_TRUE(std::isnan(*values.begin()));
    EXPECT_EQ(std::vector<double>(values.begin() + 1, values.end()), (std::vector<double>{-1.0, 2.5, 7.0}));
    for (const double v : {-1.0, 2.5, 7.0}) EXPECT_TRUE((*set)->contains(v)) << v;
    for (const double v : {nan, 0.0, 3.0, 8.0, -2.0}) EXPECT_FALSE((*set)->contains(v)) << v;
}

TEST(FindConditions, KindsOfTheFoundEntriesDecideTheSet)
{
    struct row {
        std::vector<std::uint8_t> kinds;
        zdr_error_t code;
        std::uint8_t set_tag; // of the condition after the step
    };
    const row rows[] = {
        {{entry_kind_table, entry_kind_tag}, zdr_e_ok, 11},     // nothing of value: an empty set of doubles
        {{entry_kind_integer, entry_kind_table}, zdr_e_ok, 10}, // tables passed over
        {{entry_kind_string, entry_kind_string}, zdr_e_ok, 13},
        {{entry_kind_timestamp}, zdr_e_ok, 12},
        {{entry_kind_blob, entry_kind_string}, zdr_e_incompatible_type, 9}, // both texts, two kinds
    };
    for (const row& r : rows) {
        value_port port;
        for (std::size_t i = 0; i < r.kinds.size(); ++i) {
            port.entries.push_back({"e" + std::to_string(i), r.kinds[i]});
            entry_value v;
            v.result = zdr_e_ok;
            v.kind = r.kinds[i];
            v.integer = static_cast<std::int64_t>(i);
            v.bytes = "b";
            port.values.push_back(v);
        }
        analysis_context context;
        context.having = conditional_expression{by_tag("t")};
        EXPECT_EQ(resolve_find_requests(port, context), r.code);
        EXPECT_EQ(context.having.tag(), r.set_tag);
        if (r.code != zdr_e_ok) {
            ASSERT_EQ(context.messages.size(), 1u);
            EXPECT_EQ(context.messages.front(), "Got incompatible types in FIND request 'FIND(TAG='t')'.");
        }
    }
}

} // namespace
} // namespace test_find_conditions
