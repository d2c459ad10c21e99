// The operations on a FIND request before it runs: `$table` detection, the
// joining of adjacent literal tag parts, and the hashes. Expected hashes come
// from find_hashes.py beside this file (run it to print them).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zdr/query/expression/find_normalisation.hpp"

namespace test_find_normalisation {
namespace {

using namespace zdr::query;
using part = find_request::tag_part;
using parts = std::vector<part>;

// The column $table as a tag part. It is an identifier and not a string, and that type is what
// sets it apart from a literal with the same characters.
part table_part() { return identifier{"$table"}; }

// Only neighbouring literals join, and a table part is a barrier: a, b, $table, c, d becomes ab,
// $table, cd. An empty literal disappears into its neighbour.
TEST(FindNormalisation, AdjacentLiteralsJoinAroundTableParts)
{
    struct row {
        parts in;
        parts out;
    };
    const row rows[] = {
        {{}, {}},
        {{std::string{"a"}}, {std::string{"a"}}},
        {{std::string{"a"}, std::string{"b"}, std::string{"c"}}, {std::string{"abc"}}},
        {{std::string{"a"}, std::string{"b"}, table_part(), std::string{"c"}, std::string{"d"}},
         {std::string{"ab"}, table_part(), std::string{"cd"}}},
        {{table_part(), std::string{"x"}, table_part()}, {table_part(), std::string{"x"}, table_part()}},
        {{std::string{""}, std::string{"x"}}, {std::string{"x"}}},
    };
    for (const row& r : rows) {
        // Works on a copy, since the merge changes its argument and the rows are const.
        parts p = r.in;
        merge_literal_tag_parts(p);
        EXPECT_EQ(p, r.out);
    }
}

TEST(FindNormalisation, TablePartsAreFoundInTagsAndNegatedTags)
{
    // Stands for the tag 'p_' || $table.
    const find_request::tag qualified{{std::string{"p_"}, table_part()}};
    const find_request::tag literal{{std::string{"p"}}};
    struct row {
        std::vector<find_request::criterion> criteria;
        bool has;
    };
    // The prefix "$table" in the first row is plain text and does not count; the third row needs
    // the search to look inside a negation.
    const row rows[] = {
        {{literal, find_request::prefix{"$table"}, find_request::suffix{"x"}}, false},
        {{literal, qualified}, true},
        {{find_request::negation<find_request::tag>{qualified}}, true},
        {{}, false},
    };
    for (const row& r : rows) EXPECT_EQ(has_table_tag_part(r.criteria), r.has);
}

TEST(FindNormalisation, HashesFollowTheLayout)
{
    EXPECT_EQ(hash_tag_parts({}), 0xa8c7f832281a39c5ull) << "FNV-1a of eight zero bytes";
    EXPECT_EQ(hash_tag_parts({std::string{"ab"}}), 0x1796ebb0f8a958a8ull);
    // The split parts hash differently from "ab" above, so equal requests get equal hashes only if
    // their literals are joined first.
    EXPECT_EQ(hash_tag_parts({std::string{"a"}, std::string{"b"}}), 0xffa113730020157full);

    find_request r{{find_request::tag{{std::string{"a"}, std::string{"b"}}}}, false};
    // Has to run before the hash; it changes the criteria of r in place.
    merge_literal_tag_parts_of_request(r.criteria);
    EXPECT_EQ(hash_find_request(r), 0xfbec37df10df4bbdull) << "after joining, 'a' || 'b' hashes as 'ab'";
    // The criteria stay the same here, so the new hash shows that the recursive flag takes part in
    // it.
    r.recursive = true;
    EXPECT_EQ(hash_find_request(r), 0xfbec30df10df494eull);

    // Puts a negation, an entry type, a prefix and a suffix into one request, so that their layout
    // is covered as well.
    const find_request mixed{{find_request::negation<find_request::tag>{find_request::tag{{std::string{"x"}}}},
                              find_request::entry_type{zdr::kernel::entry_type::timeseries}, find_request::prefix{"a"},
                              find_request::suffix{"b"}},
                             false};
    EXPECT_EQ(hash_find_request(mixed), 0x87a64633c225e582ull);
}

} // namespace
} // namespace test_find_normalisation
