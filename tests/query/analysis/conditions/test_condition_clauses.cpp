// Column and type checks of the filter clauses and the RESTRICT TO clause,
// over the tables t and utable (alias u) of condition_tables.hpp.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/analysis/conditions/condition_tables.hpp"
#include "tests/query/analysis/conditions/condition_text.hpp"
#include "zdr/query/analysis/conditions/condition_clauses.hpp"
#include "zdr/zdr_api.h"

namespace test_condition_clauses {

namespace {

using zdr::query::analysis_context;
using zdr::query::condition_truth;
using zdr::test::parse_where;
using zdr::test::text_of;

// `condition` is the text after WHERE. A refused case expects exactly one message, given in
// `outcome`.
struct clause_case {
    const char* condition;
    zdr_error_t code;
    const char* outcome; // the message on failure, else `where` afterwards
};

// Puts one parsed condition at a time into the WHERE slot and compares either the rewritten text
// or the refusal. Neither intake nor folding runs here, so the check sees the condition as the
// parser left it.
TEST(ConditionClauses, ChecksColumnsAndTypes)
{
    const zdr::test::condition_test_tables tables;
    // The views hold pointers to the names and column maps inside `tables`, so `tables` has to
    // outlive them.
    const auto both = tables.both();
    // A name found in one table gets that table's real name, so the alias in u.b turns into
    // utable.b. Unknown columns are gathered into one message in name order: y2 comes before z
    // although the text has z first. A forbidden function wins over an unknown column, so max(a) >
    // 1 AND z = 1 reports max(a). LIKE arrives as a regular expression match, p% printing as p.*,
    // and is accepted on the symbol y but refused on the int64 a.
    const clause_case cases[] = {
        {"a > 1 AND b < 2", zdr_e_ok, "((t.a>1) and (utable.b<2))"},
        {"c = 1", zdr_e_ok, "(c=1)"}, // in both tables: stays unqualified
        {"u.b = 1", zdr_e_ok, "(utable.b=1)"},
        {"$timestamp IS NULL AND a > 0", zdr_e_ok, "(is null $timestamp and (t.a>0))"},
        {"z = 1 AND y2 = 2", zdr_e_column_not_found, "Got unknown columns 'y2, z' in the WHERE clause."},
        {"z = 1", zdr_e_column_not_found, "Got unknown column 'z' in the WHERE clause."},
        {"max(a) > 1 AND z = 1", zdr_e_invalid_query, "Got forbidden function 'max(a)' in the WHERE clause."},
        {"X.a = 1", zdr_e_alias_not_found, "Cannot find table 'X'."},
        {"t.zz = 1", zdr_e_column_not_found, "Cannot find column 'zz' in table 't'."},
        {"a = 1.5", zdr_e_ok, "(t.a=1.500000)"},
        {"a = 'x'", zdr_e_invalid_query, "Cannot compare int64 to string."},
        {"y LIKE 'p%'", zdr_e_ok, "(t.y~r'p.*')"},
        {"a LIKE 'p%'", zdr_e_invalid_query, "Cannot compare int64 to string."},
        {"ts > 5", zdr_e_invalid_query, "Cannot compare timestamp to int64."},
        {"s + 1 > 0", zdr_e_invalid_query, "Expected arithmetic type, got string."},
        {"a + s > 0", zdr_e_invalid_query, "Cannot compare int64 to string."},
        {"-s > 0", zdr_e_invalid_query, "Expected arithmetic type, got string."},
        {"cast(s AS EPOCH_MS) > 0", zdr_e_incompatible_type, "Cannot apply cast EPOCH_MS to string."},
        {"cast(ts AS EPOCH_MS) > 0", zdr_e_ok, "(cast(t.ts as EPOCH_MS)>0)"},
        {"s AT TIME ZONE 'UTC' = ts", zdr_e_incompatible_type, "Cannot apply AT TIME ZONE to string."},
        {"(a > 1) AND (s = 'x')", zdr_e_ok, "((t.a>1) and (t.s='x'))"},
        {"t.a = u.b", zdr_e_not_implemented,
         "Comparing columns of two tables ('t' and 'utable') is not supported in this clause."},
    };
    for (const clause_case& c : cases) {
        // A new context per case, so that the message count below belongs to this condition alone.
        analysis_context context;
        context.where = parse_where(c.condition);
        // parse_where yields just the expression, so the truth is set by hand. It matters: a slot
        // marked always_true is skipped, as the next test shows.
        context.where_truth = condition_truth::evaluate;
        const zdr_error_t code = zdr::query::check_condition_clauses(context, both);
        EXPECT_EQ(code, c.code) << c.condition;
        if (c.code == zdr_e_ok) {
            EXPECT_TRUE(context.messages.empty()) << c.condition;
            EXPECT_EQ(text_of(context.where), c.outcome) << c.condition;
        } else {
            // Guards the index on the next line. A failed ASSERT leaves the whole test, so the
            // remaining cases would not run.
            ASSERT_EQ(context.messages.size(), 1u) << c.condition;
            EXPECT_EQ(context.messages[0], c.outcome) << c.condition;
        }
    }
}

TEST(ConditionClauses, NamesTheClauseAndSkipsConstantSlots)
{
    const zdr::test::condition_test_tables tables;
    const auto both = tables.both();
    analysis_context context;
    // The same unknown column as in a WHERE case above, now in the other slot: the message has to
    // name PREWHERE.
    context.prewhere = parse_where("z > 0");
    context.prewhere_truth = condition_truth::evaluate;
    EXPECT_EQ(zdr::query::check_condition_clauses(context, both), zdr_e_column_not_found);
    ASSERT_EQ(context.messages.size(), 1u);
    EXPECT_EQ(context.messages[0], "Got unknown column 'z' in the PREWHERE clause.");

    // A slot folded to a constant is not looked at.
    analysis_context constant;
    // No table here has a column z, so a check of this slot would return zdr_e_column_not_found;
    // zdr_e_ok shows that it was skipped.
    constant.where = parse_where("z > 0");
    constant.where_truth = condition_truth::always_true;
    EXPECT_EQ(zdr::query::check_condition_clauses(constant, both), zdr_e_ok);
}

TEST(ConditionClauses, ClientSideWhereMayCompareTwoTables)
{
    const zdr::test::condition_test_tables tables;
    const auto both = tables.both();
    analysis_context context;
    // In the WHERE slot t.a = u.b is refused with zdr_e_not_implemented, while the same comparison
    // passes in this slot. The names resolve as usual, a to t and b to utable, but the qualified
    // form is read from qualified_client_where.
    context.client_where = parse_where("a = b");
    context.client_where_truth = condition_truth::evaluate;
    EXPECT_EQ(zdr::query::check_condition_clauses(context, both), zdr_e_ok);
    EXPECT_EQ(text_of(context.qualified_client_where), "(t.a=utable.b)");
}

// `column` is what the restriction is applied to and `restricted` the names it lists. `two_tables`
// adds u as a second view, and `message` is empty for an accepted case.
struct restriction_case {
    zdr::kernel::restriction_type kind;
    const char* column;
    std::vector<const char*> restricted;
    bool two_tables;
    zdr_error_t code;
    const char* message;
};

TEST(ConditionClauses, RestrictionChecks)
{
    using kind = zdr::kernel::restriction_type;
    using zdr::test::condition_test_tables;
    const zdr::named_id t = zdr::make_named_id("t");
    const zdr::named_id u = zdr::make_named_id("u");
    const auto t_columns = condition_test_tables::columns_of({{"price", 0}, {"side", 4}});
    // The type of price differs from the one in t, 2 against 0, so max on price passes with t
    // alone and is refused once both views are given.
    const auto u_columns = condition_test_tables::columns_of({{"price", 2}, {"side", 4}});
    // max takes the double price but not the string side, while first takes side as well. Both
    // $table and $timestamp have to be listed; when the two are absent, as with side alone, $table
    // is the one reported.
    const restriction_case cases[] = {
        {kind::max, "price", {"$table", "$timestamp", "side"}, false, zdr_e_ok, ""},
        {kind::max,
         "side",
         {"$table", "$timestamp"},
         false,
         zdr_e_incompatible_type,
         "Incompatible type STRING for restriction max."},
        {kind::first, "side", {"$table", "$timestamp"}, false, zdr_e_ok, ""},
        {kind::max,
         "price",
         {"$table", "$timestamp"},
         true,
         zdr_e_incompatible_type,
         "Restriction columns with different types."},
        {kind::max,
         "price",
         {"$table", "side"},
         false,
         zdr_e_not_implemented,
         "RESTRICT TO doesn't include '$timestamp' special column."},
        {kind::max,
         "price",
         {"side"},
         false,
         zdr_e_not_implemented,
         "RESTRICT TO doesn't include '$table' special column."},
        {kind::max,
         "price",
         {"$table", "$timestamp", "qty", "$shard"},
         false,
         zdr_e_column_not_found,
         "Cannot find column 'qty' in table 't'."},
        {kind::max,
         "volume",
         {"$table", "$timestamp"},
         false,
         zdr_e_column_not_found,
         "Cannot find column 'volume' in table 't'."},
    };
    for (const restriction_case& c : cases) {
        // Built anew per case because `two_tables` varies. The views point at the names and column
        // maps declared above the loop, which stay alive throughout.
        std::vector<zdr::query::condition_table> views{{&t, &t_columns, "t"}};
        if (c.two_tables) views.push_back({&u, &u_columns, "u"});
        zdr::query::statement_restriction r;
        r.type = c.kind;
        r.column = zdr::query::identifier(c.column);
        for (const char* name : c.restricted) r.restricted_columns.emplace_back(name);
        std::vector<std::string> messages;
        EXPECT_EQ(zdr::query::check_restriction(messages, views, r), c.code) << c.column;
        // An accepted case leaves no message and compares as an empty string; for a refused one
        // the first message counts.
        EXPECT_EQ(messages.empty() ? "" : messages.front(), std::string(c.message)) << c.column;
    }
    // A qualified t.$table is not the special column.
    std::vector<zdr::query::condition_table> views{{&t, &t_columns, "t"}};
    zdr::query::statement_restriction r;
    r.type = kind::last;
    r.column = zdr::query::identifier("price");
    // $timestamp is listed properly, so the refusal comes from t.$table not being taken for
    // $table.
    r.restricted_columns = {zdr::query::identifier("t", "$table"), zdr::query::identifier("$timestamp")};
    std::vector<std::string> messages;
    EXPECT_EQ(zdr::query::check_restriction(messages, views, r), zdr_e_not_implemented);
}

} // namespace

} // namespace test_condition_clauses
