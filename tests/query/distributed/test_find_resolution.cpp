// FIND resolution over a ring of three node doubles whose entries, tags and
// tag links are written straight into the nodes (tagged_entries.hpp). The
// expected entries of each request are worked out by hand from the fixture
// table below.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/node_ring.hpp"
#include "tests/support/tagged_entries.hpp"
#include "zdr/query/distributed/find_resolution.hpp"
#include "zdr/query/expression/find_normalisation.hpp"

namespace test_find_resolution {
namespace {

using namespace zdr;
using query::find_request;
namespace kind = test::node::entry_type;

find_request::criterion tag(std::string name) { return find_request::tag{{std::move(name)}}; }
find_request::criterion not_tag(std::string name)
{
    return find_request::negation<find_request::tag>{find_request::tag{{std::move(name)}}};
}
find_request::criterion type(kernel::entry_type t) { return find_request::entry_type{t}; }
find_request::criterion prefix(std::string t) { return find_request::prefix{std::move(t)}; }
find_request::criterion suffix(std::string t) { return find_request::suffix{std::move(t)}; }

find_request request(std::vector<find_request::criterion> criteria, bool recursive = false)
{
    return find_request{std::move(criteria), recursive};
}

class FindResolution : public test::ring_test {
protected:
    // name      kind    tags
    // p_a       table   red, blue
    // p_b       table   red
    // p_c_s     table   blue
    // q_s       blob    red, green
    // r_t       table   g_r_t, g_q
    // t1        table   loop_u
    // t2        table   loop_v
    // loop_v    tag     loop_u
    // loop_u    tag     loop_v
    void SetUp() override
    {
        ring_test::SetUp();
        test::store_tagged(*ring, "p_a", kind::table, {"red", "blue"});
        test::store_tagged(*ring, "p_b", kind::table, {"red"});
        test::store_tagged(*ring, "p_c_s", kind::table, {"blue"});
        test::store_tagged(*ring, "q_s", kind::blob, {"red", "green"});
        test::store_tagged(*ring, "r_t", kind::table, {"g_r_t", "g_q"});
        // Two tags that tag each other, and one entry under each.
        test::store_tagged(*ring, "t1", kind::table, {"loop_u"});
        test::store_tagged(*ring, "t2", kind::table, {"loop_v"});
        test::store_link(*ring, "loop_u", "loop_v");
        test::store_link(*ring, "loop_v", "loop_u");
    }

    std::vector<std::string> names(const find_request& r, zdr_error_t expected = zdr_e_ok)
    {
        messages.clear();
        auto found = query::execute_find(*h, nullptr, r, tables, messages);
        if (!found) {
            EXPECT_EQ(found.error(), expected) << query::stream_format_value(r);
            return {};
        }
        EXPECT_EQ(expected, zdr_e_ok) << query::stream_format_value(r);
        last = *found;
        std::vector<std::string> out;
        for (const query::found_entry& e : found->entries) out.push_back(e.name);
        return out;
    }

    std::vector<std::string> tables;
    std::vector<std::string> messages;
    query::find_result last;
};

using list = std::vector<std::string>;

TEST_F(FindResolution, CriteriaSelectTheEntriesOfTheFixture)
{
    struct row {
        find_request r;
        list expected;
    };
    const row rows[] = {
        {request({tag("red")}), {"p_a", "p_b", "q_s"}},
        {request({tag("red"), tag("blue")}), {"p_a"}},
        {request({tag("red"), not_tag("blue")}), {"p_b", "q_s"}},
        {request({tag("red"), type(kernel::entry_type::timeseries)}), {"p_a", "p_b"}},
        {request({prefix("p_")}), {"p_a", "p_b", "p_c_s"}},
        {request({suffix("_s")}), {"p_c_s", "q_s"}},
        {request({prefix("p_"), suffix("_s")}), {"p_c_s"}},
        // The prefix selects fewer entries than the tag: the tag filters.
        {request({tag("blue"), prefix("p_c")}), {"p_c_s"}},
        {request({tag("green"), not_tag("red")}), {}},
        {request({tag("absent")}), {}},
        {request({prefix("zz")}), {}},
        // Tags whose names begin like another tag's are other tags.
        {request({tag("p")}), {}},
        // RECURSIVE: the tags reached through a tag are expanded, each once.
        {request({tag("loop_u")}, true), {"loop_v", "t1", "loop_u", "t2"}},
    };
    for (const row& r : rows) {
        list expected = r.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names(r.r), expected) << query::stream_format_value(r.r);
    }
}

TEST_F(FindResolution, TableTagsGroupTheEntriesPerStatementTable)
{
    tables = {"r_t", "q", "t"};
    find_request::tag qualified{{std::string{"g_"}, query::identifier{"$table"}}};
    EXPECT_EQ(names(request({prefix("r_"), qualified})), (list{"r_t"}));
    ASSERT_EQ(last.groups.size(), 2u) << "g_r_t names r_t, g_q names q; nothing names t";
    EXPECT_EQ(last.groups.at("r_t").size(), 1u);
    EXPECT_EQ(last.groups.at("q").size(), 1u);

    names(request({prefix("r_"), find_request::negation<find_request::tag>{qualified}}));
    ASSERT_EQ(last.groups.size(), 1u);
    EXPECT_TRUE(last.groups.contains("t"));
}

TEST_F(FindResolution, RefusedRequestsSayWhy)
{
    struct row {
        find_request r;
        zdr_error_t code;
        std::string message;
    };
    const row rows[] = {
        {request({not_tag("red")}), zdr_e_invalid_query,
         "FIND requests must contain at least one of: literal tag, prefix, suffix."},
        {request({type(kernel::entry_type::timeseries)}), zdr_e_invalid_query,
         "FIND requests must contain at least one of: literal tag, prefix, suffix."},
        {request({prefix("a"), prefix("b")}), zdr_e_not_implemented,
         "FIND request does not support multiple prefixes or suffixes."},
        {request({tag("a"), tag("b")}, true), zdr_e_not_implemented,
         "Recursive FIND request does not support conjunctions."},
        {request({tag("")}), zdr_e_invalid_query, "FIND request with an empty tag name."},
        {request({tag(std::string("r\0d", 3))}), zdr_e_invalid_query, "FIND request with a zero byte in a tag name."},
    };
    for (const row& r : rows) {
        names(r.r, r.code);
        EXPECT_EQ(messages, list{r.message}) << query::stream_format_value(r.r);
    }
}

// A tag of one megabyte is no tag of any entry: asked for and not found.
TEST_F(FindResolution, MegabyteTagFindsNothing)
{
    EXPECT_EQ(names(request({tag(std::string(1 << 20, 'x'))})), list{});
    EXPECT_TRUE(messages.empty());
}

// The bound: a FIND may expand to as many entries as the handle's maximum
// cardinality, not one more, whichever selector drives it.
TEST_F(FindResolution, MaximumCardinalityBoundsTheEstimate)
{
    const std::size_t bound = 6;
    h->extension<query::find_settings>().max_cardinality = bound;
    for (std::size_t i = 0; i < bound; ++i) test::store_tagged(*ring, "b_" + std::to_string(i), kind::table, {"six"});
    for (std::size_t i = 0; i <= bound; ++i)
        test::store_tagged(*ring, "c_" + std::to_string(i), kind::table, {"seven"});

    EXPECT_EQ(names(request({tag("six")})).size(), bound);
    EXPECT_EQ(names(request({prefix("b_")})).size(), bound);

    for (const find_request& r : {request({tag("seven")}), request({prefix("c_")})}) {
        names(r, zdr_e_query_too_complex);
        EXPECT_EQ(messages, list{"FIND request needs to query at least 7 aliases, but the client has a maximum "
                                 "cardinality of 6."});
    }
    // The smallest estimate decides: the six drive the seven.
    EXPECT_EQ(names(request({tag("seven"), tag("six")})), list{});
}

// The tags of all candidates travel in one batch per node, whatever their
// number: one request per candidate and node.
TEST_F(FindResolution, TagLinksTakeOneBatchPerNode)
{
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back("m_" + std::to_string(i));
        test::store_tagged(*ring, many.back(), kind::table, i % 2 == 0 ? list{"even", "all"} : list{"all"});
    }
    for (std::size_t i = 0; i < ring->size(); ++i) core(i).reset_operation_counts();
    // The 20 links of "even" drive; "all" is tested on the 20 candidates.
    EXPECT_EQ(names(request({prefix("m_"), tag("all"), tag("even")})).size(), 20u);
    constexpr std::uint16_t affix_listing = 10;
    for (std::size_t i = 0; i < ring->size(); ++i) {
        EXPECT_EQ(core(i).operation_count(affix_listing), 1u + 20u) << "the links of even, then one per candidate";
        EXPECT_LE(core(i).batch_count(affix_listing), 2u) << "node " << i;
        EXPECT_GE(core(i).batch_count(affix_listing), 1u) << "node " << i;
    }
}

} // namespace
} // namespace test_find_resolution
