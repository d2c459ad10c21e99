// The literals a condition compares with symbol columns, found through the
// grammar's trees over hand-made tables.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/analysis/conditions/condition_tables.hpp"
#include "tests/query/analysis/conditions/condition_text.hpp"
#include "zdr/query/analysis/conditions/symbol_literal_sites.hpp"
#include "zdr/zdr_api.h"

namespace test_symbol_literal_sites {

namespace {

using zdr::query::condition_table;
using zdr::query::conditional_expression;
using zdr::test::condition_test_tables;
using zdr::test::parse_where;
using zdr::test::text_of;

// "literal@symbol table" per site, in walk order; the failure's message.
struct walk_outcome {
    // Holds the first failure seen: the collection's own code, or else that of the first site
    // whose check fails.
    zdr_error_t code = zdr_e_ok;
    std::vector<std::string> sites;
    std::string message;
};

walk_outcome walk(const char* condition, const std::vector<condition_table>& tables)
{
    conditional_expression c = parse_where(condition);
    std::vector<zdr::query::symbol_literal_site> sites;
    std::vector<std::string> messages;
    walk_outcome out;
    out.code = zdr::query::collect_symbol_literal_sites(c, tables, sites, messages);
    for (const auto& site : sites) {
        // site.literal is a pointer, so its text is taken here, while the parsed condition c still
        // exists; the outcome keeps strings.
        out.sites.push_back(text_of(*site.literal) + "@" + site.symbol_table);
        // Once the code is an error no further site is checked, so a later check cannot overwrite
        // it; the remaining sites are still listed.
        if (out.code == zdr_e_ok) out.code = zdr::query::check_symbol_literal(site, messages);
    }
    if (!messages.empty()) out.message = messages.front();
    return out;
}

struct site_case {
    const char* condition;
    // Compared on failure too: an IN set of numbers is listed as a site and then refused, while an
    // unknown column gives no site.
    std::vector<std::string> sites;
    zdr_error_t code;
    const char* message;
};

TEST(SymbolLiteralSites, FindsTheLiteralsComparedWithSymbolColumns)
{
    const condition_test_tables tables;
    const std::vector<condition_table> t{{&tables.t, &tables.t_columns, "t"}};
    // The literal may stand on either side of the comparison, and a negated column still counts,
    // whereas a comparison under NOT gives no site and no error. A whole IN set is one site, so y
    // IN ('buy', 'sell') yields one entry, not two.
    const site_case cases[] = {
        {"y = 'buy'", {"'buy'@sides"}, zdr_e_ok, ""},
        {"'buy' = y", {"'buy'@sides"}, zdr_e_ok, ""},
        {"y != 'buy' AND a > 1", {"'buy'@sides"}, zdr_e_ok, ""},
        {"y IN ('buy', 'sell')", {R"({"buy", "sell"}@sides)"}, zdr_e_ok, ""},
        {"-y = 'buy'", {"'buy'@sides"}, zdr_e_ok, ""},
        {"NOT (y = 'buy')", {}, zdr_e_ok, ""},
        {"y LIKE 'b%'", {}, zdr_e_ok, ""},
        {"y = s", {}, zdr_e_ok, ""},
        {"y = 3", {}, zdr_e_ok, ""},
        {"y IN (1, 2)", {"{1, 2}@sides"}, zdr_e_invalid_argument, "Expected symbol literal (string), see '{1, 2}'."},
        {"t.zz = 'x'", {}, zdr_e_column_not_found, "Cannot find column 'zz' in table 't'."},
    };
    for (const site_case& c : cases) {
        const walk_outcome out = walk(c.condition, t);
        EXPECT_EQ(out.code, c.code) << c.condition;
        EXPECT_EQ(out.sites, c.sites) << c.condition;
        EXPECT_EQ(out.message, c.message) << c.condition;
    }
}

TEST(SymbolLiteralSites, AColumnOfSeveralTablesIsResolvedPerTable)
{
    const zdr::named_id one = zdr::make_named_id("one");
    const zdr::named_id two = zdr::make_named_id("two");
    // Both tables have a column y and differ in its symbol table, so the text after @ tells which
    // table a site came from.
    const auto one_columns = condition_test_tables::columns_of({{"y", 5, "first"}});
    const auto two_columns = condition_test_tables::columns_of({{"y", 5, "second"}});
    const std::vector<condition_table> tables{{&one, &one_columns, "one"}, {&two, &two_columns, "two"}};
    // The unqualified y matches both tables, so the one literal 'buy' gives two sites, in the
    // order of the tables.
    const walk_outcome out = walk("y = 'buy'", tables);
    EXPECT_EQ(out.code, zdr_e_ok);
    EXPECT_EQ(out.sites, (std::vector<std::string>{"'buy'@first", "'buy'@second"}));
}

// A symbol column without symbol table cannot be resolved by qualifying it
// again: the walk stops with an error instead of going round for ever.
TEST(SymbolLiteralSites, AWalkThatCannotProgressStops)
{
    const zdr::named_id one = zdr::make_named_id("one");
    const zdr::named_id two = zdr::make_named_id("two");
    const auto columns = condition_test_tables::columns_of({{"y", 5}});
    // The bare y has one possible owner in the first list and two in the second; both have to end
    // in the same error.
    for (const std::vector<condition_table>& tables :
         {std::vector<condition_table>{{&one, &columns, "one"}},
          std::vector<condition_table>{{&one, &columns, "one"}, {&two, &columns, "two"}}}) {
        const walk_outcome out = walk("y = 'buy'", tables);
        EXPECT_EQ(out.code, zdr_e_incompatible_type);
        EXPECT_TRUE(out.sites.empty());
        EXPECT_EQ(out.message, "Cannot resolve the symbols of column 'y': it has no symbol table.");
    }
}

} // namespace

} // namespace test_symbol_literal_sites
