// The per-table forms of a condition: the rewrite sent to one table's nodes
// (never stricter than the whole condition) and the projection the clause
// checks use. Expected texts are worked out by hand.
#include <string>

#include <gtest/gtest.h>

#include "tests/query/analysis/conditions/condition_tables.hpp"
#include "tests/query/analysis/conditions/condition_text.hpp"
#include "zdr/query/analysis/conditions/condition_projection.hpp"
#include "zdr/query/analysis/conditions/qualify_expression.hpp"
#include "zdr/query/analysis/conditions/table_condition_rewrite.hpp"
#include "zdr/query/expression/column_references.hpp"

namespace test_table_conditions {

namespace {

using zdr::query::conditional_expression;
using zdr::test::parse_where;
using zdr::test::text_of;

struct rewrite_case {
    const char* condition;
    // Text of the condition after rewriting it for t; "true" means that t's nodes filter nothing.
    const char* for_t;
};

TEST(TableConditionRewrite, LoosensWhatOneTableCannotDecide)
{
    const zdr::test::condition_test_tables tables;
    // Undecidable parts become TRUE and the result is simplified: in a = 1 AND utable.c = 2 the
    // right side turns TRUE and leaves (t.a=1), whereas with OR one TRUE side makes the whole
    // true. The replacement has to take in an enclosing NOT: putting TRUE inside NOT (utable.c =
    // 1) would give false and lose rows that the whole condition may keep.
    const rewrite_case cases[] = {
        {"a = 1", "(t.a=1)"},
        {"t.a = 1", "(t.a=1)"},
        {"utable.c = 1", "true"},
        {"a = 1 AND utable.c = 2", "(t.a=1)"},
        {"utable.c = 1 OR utable.b = 2", "true"},
        {"a = 1 OR utable.b = 2", "true"},
        // A part that reads another table's column is TRUE as a whole, never
        // an operand of a comparison, arithmetic or NOT.
        {"a + utable.b > 1", "true"},
        {"(utable.c + 1) = 2", "true"},
        {"NOT (utable.c = 1)", "true"},
        {"NOT (a = 1 AND utable.c = 2)", "true"},
        {"NOT (a = 1)", "not (t.a=1)"},
        {"a = 1 AND NOT (utable.c = 1)", "(t.a=1)"},
        // Names this table does not have (letter case counts).
        {"A = 1", "true"},
        {"z = 1 AND c > 0", "(t.c>0)"},
        // `$table` is the table's name.
        {"$table = 't'", "true"},
        {"$table = 'utable'", "false"},
        {"t.$table = 't'", "true"},
        {"$table IN ('x', 't')", "true"},
        {"$table != 't' AND a = 1", "false"},
        {"$table = 'utable' OR a = 1", "(t.a=1)"},
        {"utable.$table = 'utable'", "true"},
        // The nodes know their special columns.
        {"$timestamp IS NULL", "is null $timestamp"},
        // A symbol column (y) is held as codes: only = and != with a text,
        // IN with texts and IS NULL stay with the nodes.
        {"y = 'buy'", "(t.y='buy')"},
        {"NOT (y = 'buy')", "not (t.y='buy')"},
        {"y IS NULL", "is null t.y"},
        {"y LIKE 'b%'", "true"},
        {"y || 'x' = 'buyx'", "true"},
        {"y > 'buy'", "true"},
        {"y = s", "true"},
        {"a = 1 AND y ~ 'b.*'", "(t.a=1)"},
        {"y IS NULL OR y ~* 'B.*'", "true"},
        // A sub-select's values are computed by the client.
        {"a > (SELECT max(b) FROM utable IN RANGE(t.$timestamp, +1h))", "true"},
        {"c = 2 AND a < (SELECT max(b) FROM utable IN RANGE(t.$timestamp, +1h)) + 1", "(t.c=2)"},
    };
    for (const rewrite_case& c : cases) {
        const conditional_expression where = parse_where(c.condition);
        // Copies of a condition share their nodes, so const alone does not prove the input
        // untouched; its text is taken before the rewrite and compared after it.
        const std::string before = text_of(where);
        const conditional_expression rewritten =
            zdr::query::rewrite_condition_for_table(tables.t, tables.t_columns, where);
        EXPECT_EQ(text_of(rewritten), c.for_t) << c.condition;
        EXPECT_EQ(text_of(where), before) << c.condition << ": the input changed";
    }
}

TEST(TableConditionRewrite, UnchangedConditionSharesItsNodes)
{
    const zdr::test::condition_test_tables tables;
    // Both names carry their table already, so nothing needs qualifying; a bare a would have to
    // change to t.a and so need a new node.
    const conditional_expression where = parse_where("t.a = 1 AND t.c > 2");
    const conditional_expression rewritten = zdr::query::rewrite_condition_for_table(tables.t, tables.t_columns, where);
    // std::get throws on the wrong alternative, so the tags have to agree before the two storages
    // are read.
    ASSERT_EQ(rewritten.tag(), where.tag());
    // The storage index is the tag minus one. The node pointers are compared, not the texts: an
    // equal but rebuilt condition would print the same and still fail here.
    EXPECT_EQ(std::get<zdr::query::condition_tag::and_ - 1>(rewritten.storage()),
              std::get<zdr::query::condition_tag::and_ - 1>(where.storage()));
}

TEST(TableConditionRewrite, ReplacesAnInListByTheTablesOwnSet)
{
    const zdr::test::condition_test_tables tables;
    const conditional_expression where = parse_where("y IN ('buy', 'sell')");
    const auto& node = std::get<zdr::query::condition_tag::in_ - 1>(where.storage());
    zdr::query::condition_replacements replacements;
    // The key is the address of the IN node's right operand, not its value: parsing the same text
    // again would give another address and no match. So where has to stay alive and be the
    // condition passed to the rewrite.
    replacements.emplace(&node->right, zdr::query::make_ordered_set<std::int64_t>({7, 3}));
    const conditional_expression rewritten =
        zdr::query::rewrite_condition_for_table(tables.t, tables.t_columns, where, &replacements);
    // The values were given as 7, 3 and come out as {3, 7} because the set is ordered.
    EXPECT_EQ(text_of(rewritten), "(t.y in {3, 7})");
}

struct projection_case {
    const char* condition;
    const char* onto_t; // "-" when nothing projects
    const char* onto_u;
    const char* distributed;
};

TEST(ConditionProjection, ProjectsAndDistributes)
{
    const zdr::test::condition_test_tables tables;
    const auto both = tables.both();
    // An unqualified name found in both tables is applied to each, so c = 1 becomes (t.c=1) and
    // (utable.c=1). Where both projections are the same, as for 1 = 1, the distribution holds the
    // condition once. a + b > 1 needs values of both tables at once, so neither projection exists
    // and the distribution is true.
    const projection_case cases[] = {
        {"a > 1", "(t.a>1)", "-", "(t.a>1)"},
        {"a > 1 AND b < 2", "(t.a>1)", "(utable.b<2)", "((t.a>1) and (utable.b<2))"},
        {"a + b > 1", "-", "-", "true"},
        {"z = 1", "-", "-", "true"},
        {"t.z = 1", "(t.z=1)", "(t.z=1)", "(t.z=1)"},
        {"c = 1", "(t.c=1)", "(utable.c=1)", "((t.c=1) and (utable.c=1))"},
        {"$rowid = 5", "(t.$rowid=5)", "(utable.$rowid=5)", "((t.$rowid=5) and (utable.$rowid=5))"},
        // OR: the side that projects is enough for the per-table checks; a
        // distribution must keep the rows, so it needs both sides.
        {"a > 1 OR b < 2", "(t.a>1)", "(utable.b<2)", "true"},
        {"1 = 1", "(1=1)", "(1=1)", "(1=1)"},
    };
    for (const projection_case& c : cases) {
        const conditional_expression where = parse_where(c.condition);
        // A missing projection is shown as "-", which keeps it apart from a projection that is the
        // condition true.
        const auto text = [](const std::optional<conditional_expression>& p) { return p ? text_of(*p) : "-"; };
        EXPECT_EQ(text(zdr::query::project_condition_to_table(both[0], where)), c.onto_t) << c.condition;
        EXPECT_EQ(text(zdr::query::project_condition_to_table(both[1], where)), c.onto_u) << c.condition;
        EXPECT_EQ(text_of(zdr::query::distribute_condition_over_tables(both, where)), c.distributed) << c.condition;
    }
}

TEST(ColumnReferences, RefreshFillsSortedListsWithoutRepeats)
{
    // Joins the columns in list order, without sorting or dropping repeats, so the text shows
    // whether the list itself does both.
    const auto list_text = [](const zdr::query::column_list& list) {
        std::string out;
        for (const auto& column : list) out += (out.empty() ? "" : ",") + zdr::query::to_text(column);
        return out;
    };
    // Names count as written, with no table to resolve them: a and t.a stay two entries. b > 1 OR
    // a < 2 names b first and still gives a,b.
    const struct {
        const char* condition;
        const char* columns;
    } cases[] = {
        {"a = 1 AND a = 2", "a"},
        {"b > 1 OR a < 2", "a,b"},
        {"t.a = 1 AND a = 1", "a,t.a"},
        {"1 = 1", ""},
    };
    for (const auto& c : cases) {
        const conditional_expression where = parse_where(c.condition);
        // Has to run before the refresh: the lists of a freshly parsed condition are empty, and
        // collect does not fill them itself.
        EXPECT_EQ(list_text(zdr::query::collect_column_references(where)), "") << c.condition;
        EXPECT_EQ(list_text(zdr::query::refresh_column_references(where)), c.columns) << c.condition;
        // Stored in the node: collect reads it back, and a second refresh adds nothing.
        EXPECT_EQ(list_text(zdr::query::collect_column_references(where)), c.columns) << c.condition;
        EXPECT_EQ(list_text(zdr::query::refresh_column_references(where)), c.columns) << c.condition;
    }
}

struct qualify_case {
    const char* item;
    const char* qualified; // "-" when it fails
    const char* message;
};

TEST(QualifyExpression, QualifiesAgainstOneTable)
{
    const zdr::test::condition_test_tables tables;
    const auto both = tables.both();
    // A bare name is looked up in t and gets its prefix, while a name with a table is left as it
    // is, even zz.q, whose table is neither of the two. In b + z neither name belongs to t, but b
    // alone is reported.
    const qualify_case cases[] = {
        {"a + 1", "(t.a+1)", ""},
        {"utable.b * a", "(utable.b*t.a)", ""},
        {"$timestamp", "$timestamp", ""},
        {"zz.q", "zz.q", ""},
        {"b + z", "-", "Could not find column 'b' in table 't'."},
        {"$key", "-", "Could not find column '$key' in table 't'."},
    };
    for (const qualify_case& c : cases) {
        // parse_select is given a whole statement, so the item is wrapped in a SELECT and read
        // back as the first entry of the select list.
        const auto s = zdr::test::parse_select(std::string("SELECT ") + c.item + " FROM t");
        ASSERT_TRUE(s) << c.item;
        const std::string before = zdr::query::expression_to_string(s->select_list.front().expression);
        std::vector<std::string> messages;
        const auto out = zdr::query::qualify_expression_for_table(messages, both[0], s->select_list.front().expression);
        EXPECT_EQ(out ? zdr::query::expression_to_string(*out) : "-", c.qualified) << c.item;
        EXPECT_EQ(messages.empty() ? "" : messages.front(), std::string(c.message)) << c.item;
        EXPECT_LE(messages.size(), 1u) << c.item;
        // Checked for failing items too: the input must not be left partly qualified.
        EXPECT_EQ(zdr::query::expression_to_string(s->select_list.front().expression), before) << c.item;
    }
}

} // namespace

} // namespace test_table_conditions
