// The plain FROM list other statements use (the qualified one is covered
// through SELECT): sources, aliases, what it leaves, its errors, and the
// entry kinds a FIND source may select.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/select/clause_test_support.hpp"
#include "tests/query/select_shape.hpp"
#include "zdr/query/grammar/select/from_parser.hpp"

namespace test_from_parser {

namespace {

using zdr::query::ast::table_list;
using zdr::test::one_line_report;

// Parses plain FROM lists and compares them in the text form that tables_shape gives, along with
// the unread rest and the label left in the context. The second test leaves the parser out: it
// builds find_request values by hand and passes them to check_from_find_type, which answers with
// an empty string or a complaint. The first test meets a complaint of that form inside a
// syntax-error report, in the place of the label.
const std::string plain_label = "table_name or FIND(...), ...";

TEST(PlainFromList, SourcesAndWhatIsLeft)
{
    // One fixture serves all cases: its run clears the context first, so a label left by one text
    // cannot satisfy the check of the next.
    static zdr::test::clause_fixture<zdr::query::from_parser> f;
    struct row {
        std::string text;
        std::string tables; // tables_shape
        std::string rest;
    };
    // An alias needs the whole word AS: in "t ASX" and "t AS_TABLES" the list ends after t. A
    // comma with no source after it is given back, and AS_TABLES is read as an ordinary table
    // name, quoted or not.
    const std::vector<row> rows = {
        {"t", "t", ""},
        {"t AS a, u", "t AS a, u", ""},
        {"t1,t2 , t3", "t1, t2, t3", ""},
        {"t a", "t", " a"},
        {"t ASX", "t", " ASX"},
        {"t AS_TABLES", "t", " AS_TABLES"},
        {"t,", "t", ","},
        {"db.t", "db", ".t"}, // no qualifier in the plain form
        {"AS_TABLES(FIND(TYPE=TS))", "AS_TABLES", "(FIND(TYPE=TS))"},
        {R"("AS_TABLES" AS "find me", FIND(TAG='x'))", "AS_TABLES AS find me, FIND(tag='x')", ""},
    };
    for (const auto& r : rows) {
        table_list tables;
        const auto run = f.run(r.text, tables);
        EXPECT_TRUE(run.matched) << r.text << "\n" << run.error;
        EXPECT_EQ(zdr::test::tables_shape(tables), r.tables) << r.text;
        EXPECT_EQ(run.rest, r.rest) << r.text;
        // The list's label stays, unless a FIND request stored its own.
        if (r.text.find("FIND(TAG") == std::string::npos) {
            EXPECT_EQ(f.context.label, plain_label) << r.text;
        }
    }

    // Once AS has been read, an alias must follow: "t AS" fails at its end, column 4, and "t AS 1"
    // at the 1 in column 5.
    const std::vector<std::pair<std::string, std::size_t>> errors = {
        {"", 0}, {"1", 0}, {",t", 0}, {"(t)", 0}, {"t AS", 4}, {"t AS 1", 5},
    };
    for (const auto& [text, column] : errors) {
        table_list tables;
        EXPECT_EQ(f.run(text, tables).error, one_line_report(text, plain_label, column)) << text;
    }
    table_list tables;
    // The first TYPE is accepted and the second refused, yet the caret marks the start of the
    // whole FIND, column 3.
    EXPECT_EQ(f.run("t, FIND(TYPE=TS AND TYPE=STRING)", tables).error,
              one_line_report("t, FIND(TYPE=TS AND TYPE=STRING)", "no type, found type: string", 3));
}

TEST(PlainFromList, FindSourcesSelectTimeSeriesOnly)
{
    using kind = zdr::kernel::entry_type;
    using zdr::query::find_request;
    const auto with_types = [](std::vector<kind> kinds) {
        find_request request;
        // One more than the kinds: the first criterion is a tag, so the check also has to pass
        // over something that is not a type.
        request.criteria.resize(kinds.size() + 1);
        request.criteria[0].emplace<find_request::tag>().parts.emplace_back(std::string("a"));
        for (std::size_t i = 0; i < kinds.size(); ++i)
            request.criteria[i + 1].emplace<find_request::entry_type>().type = kinds[i];
        return request;
    };
    // A request without any type is accepted, and so is a repeated time series type.
    EXPECT_EQ(zdr::query::check_from_find_type(with_types({})), "");
    EXPECT_EQ(zdr::query::check_from_find_type(with_types({kind::timeseries, kind::timeseries})), "");
    // With two wrong types, the first one in the request is named: blob, not tag.
    EXPECT_EQ(zdr::query::check_from_find_type(with_types({kind::timeseries, kind::blob, kind::tag})),
              "no type, found type: blob");
    EXPECT_EQ(zdr::query::check_from_find_type(with_types({kind::hset_leaf})),
              "no type, found type: hset leaf (internal)");
    EXPECT_EQ(zdr::query::check_from_find_type(with_types({kind::undefined})), "no type, found type: undefined");
    // A number that matches no enumerator still gets a name in the message.
    EXPECT_EQ(zdr::query::check_from_find_type(with_types({static_cast<kind>(99)})), "no type, found type: unknown");
}

} // namespace

} // namespace test_from_parser
