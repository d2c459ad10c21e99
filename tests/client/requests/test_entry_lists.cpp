// Entry lists and privilege lists: decoding, order, merging, finalisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zdr/client/bodies/grant_list.hpp"
#include "zdr/client/requests/entry_list.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

using namespace zdr;
using client::entry_record;
using bytes = std::vector<std::uint8_t>;

// Feeds hand-built wire bytes and records to the entry list and grant list code and compares what
// comes out. The decoders take an input span that they advance as they read, so a test can check
// both the decoded values and the bytes left over. Merging expects sorted runs, which is why each
// run goes through sort_entry_records before merge_sorted, and finalize comes after the merges.
// rec builds a record and view turns records into name and type pairs that gtest can compare and
// print.
entry_record rec(std::string_view name, std::int8_t type)
{
    entry_record r;
    r.name.append(name.data(), name.size());
    r.type = type;
    return r;
}

std::vector<std::pair<std::string, int>> view(const std::vector<entry_record>& records)
{
    std::vector<std::pair<std::string, int>> out;
    for (const auto& r : records) out.emplace_back(std::string{r.name_view()}, r.type);
    return out;
}

TEST(EntryList, DecodesRecordsAndRefusesImplausibleCounts)
{
    // Count 2, then per record a length, the name bytes and a type: "ab" with 5, "c" with 7. The
    // trailing 0xEE belongs to nobody, so one byte must remain in the span.
    const bytes wire{0x02, 0x02, 'a', 'b', 0x05, 0x01, 'c', 0x07, 0xEE};
    serialization::input_span in{wire.data(), wire.size()};
    // Three stale records against two on the wire: the decoder must replace the old contents and
    // shrink the vector, not append to it.
    std::vector<entry_record> records{rec("old", 1), rec("old2", 1), rec("old3", 1)};
    ASSERT_FALSE(client::read_entry_list(in, records));
    EXPECT_EQ(view(records), (std::vector<std::pair<std::string, int>>{{"ab", 5}, {"c", 7}}));
    EXPECT_EQ(in.size, 1u);

    const bytes zero{0x00, 0x11};
    serialization::input_span z{zero.data(), zero.size()};
    ASSERT_FALSE(client::read_entry_list(z, records));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(z.size, 1u) << "a count of 0 consumes one byte";

    const bytes implausible{0x0B, 'x'}; // 11 records in one byte
    serialization::input_span i{implausible.data(), implausible.size()};
    EXPECT_EQ(client::read_entry_list(i, records), serialization::error::unexpected_eof);

    // The second record announces three name bytes but only 'b' follows. The vector already has
    // its full size of 2 at that point, so callers see the first record decoded and the second
    // with its default type of -1.
    const bytes truncated{0x02, 0x01, 'a', 0x05, 0x03, 'b'};
    serialization::input_span t{truncated.data(), truncated.size()};
    EXPECT_EQ(client::read_entry_list(t, records), serialization::error::unexpected_eof);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name_view(), "a");
    EXPECT_EQ(records[1].type, -1) << "records after the failure stay default";
}

TEST(EntryList, RecordOrder)
{
    // Names compare bytewise, a prefix before the longer name, and the type breaks ties, so "x"
    // with 5 precedes "x" with 7. "\xff" must come last: compared as signed chars it would sort
    // before "a".
    std::vector<entry_record> records{rec("abd", 0), rec("abc", 0),  rec("ab", 0), rec("x", 7),
                                      rec("x", 5),   rec("\xff", 0), rec("a", -1)};
    client::sort_entry_records(records);
    EXPECT_EQ(view(records), (std::vector<std::pair<std::string, int>>{
                                 {"a", -1}, {"ab", 0}, {"abc", 0}, {"abd", 0}, {"x", 5}, {"x", 7}, {"\xff", 0}}));
}

TEST(EntryList, MergeKeepsOrderAndDropsDuplicates)
{
    client::entry_list list;
    std::vector<entry_record> first{rec("b", 0), rec("a", 0), rec("d", 5)};
    client::sort_entry_records(first);
    list.merge_sorted(first);
    // Sorted, this run is b, c, d/5, d/7. Merged with a, b, d/5 it gives five records, not seven,
    // because b and d/5 are already there. Name and type together make a duplicate, so d/7 stays
    // beside d/5.
    std::vector<entry_record> second{rec("d", 7), rec("c", 0), rec("b", 0), rec("d", 5)};
    client::sort_entry_records(second);
    list.merge_sorted(second);
    EXPECT_EQ(view(list.records()),
              (std::vector<std::pair<std::string, int>>{{"a", 0}, {"b", 0}, {"c", 0}, {"d", 5}, {"d", 7}}));
    // Truncation only ever shortens: 3 cuts five records down to three, and 10 then changes
    // nothing.
    list.truncate(3);
    EXPECT_EQ(list.size(), 3u);
    list.truncate(10);
    EXPECT_EQ(list.size(), 3u);
}

TEST(EntryList, FinalizeTerminatesNamesOnce)
{
    client::entry_list list;
    // The explicit length of 2 keeps the zero byte inside the name; a view made from the plain
    // literal would end before it.
    std::vector<entry_record> run{rec("a", 0), rec(std::string_view{"b\0", 2}, 0), rec("", 1)};
    client::sort_entry_records(run);
    list.merge_sorted(run);
    list.finalize();
    ASSERT_EQ(list.c_strings().size(), 3u);
    EXPECT_STREQ(list.c_strings()[0], "");
    EXPECT_EQ(list.records()[0].name.size(), 1u);
    EXPECT_STREQ(list.c_strings()[1], "a");
    EXPECT_STREQ(list.c_strings()[2], "b");
    EXPECT_EQ(list.records()[2].name.size(), 2u) << "an already terminated name is left as it was";
    // A second call must not add another zero: "a" became two bytes in the first call and stays at
    // two.
    list.finalize();
    EXPECT_EQ(list.records()[1].name.size(), 2u);
}

TEST(EntryList, AffixReply)
{
    const bytes content{0x01, 0x01, 'z', 0x00};
    zdr::protocol::result r;
    r.uuid.first = 42;
    zdr::uuid copied;
    std::vector<entry_record> records;
    // With no content there is not even a count to read, so decoding fails. The uuid is copied all
    // the same, which lets a caller identify a failed request.
    EXPECT_EQ(client::decode_affix_reply(r, copied, records, nullptr), zdr_e_invalid_reply);
    EXPECT_EQ(copied.first, 42u);

    r.content = zdr::slice{content.data(), content.size()};
    EXPECT_EQ(client::decode_affix_reply(r, copied, records, nullptr), zdr_e_ok);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name_view(), "z");

    // The content is still the valid list from above, so this shows that the node's error decides
    // the result before the content does.
    r.error = zdr::kernel::error::entry_not_found;
    EXPECT_EQ(client::decode_affix_reply(r, copied, records, nullptr), zdr_e_alias_not_found);

    const bytes bad{0x01, 0x05, 'z'};
    // The error has to be cleared first, or it would hide the decoding failure of a name that
    // claims five bytes and has one.
    r.error = {};
    r.content = zdr::slice{bad.data(), bad.size()};
    EXPECT_EQ(client::decode_affix_reply(r, copied, records, nullptr), zdr_e_invalid_reply);
}

TEST(EntryTypes, NamesAndCCodes)
{
    EXPECT_EQ(kernel::entry_type_name(5), "tag");
    EXPECT_EQ(kernel::entry_type_name(-1), "undefined");
    EXPECT_EQ(kernel::entry_type_name(3), "unknown");
    EXPECT_EQ(kernel::entry_type_name(34), "string column index (internal)");
    // Several node types share one C code, such as 2 and 4 giving 2, or 5 and 7 giving 3. Types
    // without a C code give -1.
    const std::vector<std::pair<int, int>> table{{0, 0},   {1, 1},  {2, 2},   {4, 2},   {5, 3},   {7, 3},
                                                 {8, 4},   {9, 4},  {17, 5},  {18, 6},  {10, 10}, {24, 24},
                                                 {50, 50}, {3, -1}, {19, -1}, {255, -1}};
    for (auto [node, c] : table) EXPECT_EQ(client::to_c_entry_type(static_cast<std::uint8_t>(node)), c) << node;
}

TEST(GrantList, MergeRules)
{
    client::grant_list list;
    list.merge_privileges(7, 2);
    list.merge_privileges(7, 4);
    EXPECT_EQ(list.entries(), (std::vector<client::access_entry>{{7, 6, 0}}));
    list.merge_privileges(7, 1);
    EXPECT_EQ(list.entries()[0].privileges, 1u) << "denied wins";
    list.merge_privileges(3, 0x100002);
    EXPECT_EQ(list.entries()[0], (client::access_entry{3, 2, 0})) << "bits above the low 20 dropped, sorted";
    // All bits set means no privileges to merge: user 9 gets no entry and the size stays at 2.
    list.merge_privileges(9, ~0ull);
    EXPECT_EQ(list.size(), 2u);
    list.merge_inherited(9, 8);
    EXPECT_EQ(list.entries().back(), (client::access_entry{9, 0, 8}));
}

TEST(GrantList, DecodesAndMergesUntilTheFirstFailure)
{
    // user 1: 2, 0; user 300: ~0, 8
    const bytes wire{0x02, 0x01, 0x02, 0x00, 0xAC, 0x02, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x08};
    // User ids and privileges are variable-length integers, low seven bits first: 0xAC 0x02 is 44
    // + 2 * 128 = 300, and the ten bytes from 0xFF to 0x01 are ~0. User 300 therefore appears only
    // through its inherited 8.
    serialization::input_span in{wire.data(), wire.size()};
    client::grant_list list;
    ASSERT_FALSE(client::read_grant_list(in, list));
    EXPECT_EQ(list.entries(), (std::vector<client::access_entry>{{1, 2, 0}, {300, 0, 8}}));

    // Two users are announced and the data ends after the first. Its entry stays in the list
    // although the call reports an error.
    const bytes short_wire{0x02, 0x05, 0x04, 0x00};
    serialization::input_span s{short_wire.data(), short_wire.size()};
    client::grant_list partial;
    EXPECT_EQ(client::read_grant_list(s, partial), serialization::error::unexpected_eof);
    EXPECT_EQ(partial.entries(), (std::vector<client::access_entry>{{5, 4, 0}}));

    const bytes implausible{0x20, 0x01};
    serialization::input_span i{implausible.data(), implausible.size()};
    EXPECT_EQ(client::read_grant_list(i, partial), serialization::error::unexpected_eof);
}

} // namespace
