// Tag operations on entries spread over a ring of node doubles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/requests/cluster_fixture.hpp"
#include "zdr/client/requests/tag_links.hpp"
#include "zdr/client/tables/tags.hpp"

namespace {

using namespace zdr;

// Copies the names out of the list. tags_of returns them after its own list is gone, so pointers
// into that list would not do.
std::vector<std::string> tag_names(const client::entry_list& list)
{
    std::vector<std::string> out;
    for (const char* s : list.c_strings()) out.emplace_back(s);
    return out;
}

// Three integer entries, named so that they spread over the ring, are stored before each test.
// Tagging one of them can then involve several nodes: the entry's, the tag's and the link's.
struct tags : ::testing::Test {
    test::cluster_fixture f{3};
    std::vector<std::string> entries;

    void SetUp() override
    {
        ASSERT_EQ(f.connected(), zdr_e_ok);
        entries = f.spread_names("tagged/", 3);
        std::vector<client::batch_entry> puts;
        for (const auto& n : entries) {
            client::batch_entry e;
            e.kind = static_cast<std::int32_t>(client::batch_kind::put_integer);
            // The batch entry keeps a pointer into the strings of entries, so that vector must not
            // change until run_batch has returned.
            e.alias = n.c_str();
            puts.push_back(e);
        }
        ASSERT_EQ(client::run_batch(f.handle(), puts), zdr_e_ok);
    }

    // Reads the tags of an entry and checks the code on the way. The check doesn't end the test,
    // and the names come back on failure too, so a caller that expects an error can ignore them.
    std::vector<std::string> tags_of(const std::string& entry, zdr_error_t expected = zdr_e_ok)
    {
        client::entry_list out;
        EXPECT_EQ(client::get_tags(f.handle(), make_entry_id(entry), out), expected);
        return tag_names(out);
    }
};

TEST_F(tags, AttachGetAndDetach)
{
    const named_id e0 = make_entry_id(entries[0]);
    const named_id red = make_entry_id("red"), blue = make_entry_id("blue");
    EXPECT_TRUE(tags_of(entries[0]).empty()) << "an entry without tags";

    ASSERT_EQ(client::attach_tag(f.handle(), e0, red), zdr_e_ok) << "creates the tag";
    ASSERT_TRUE(f.committed("red"));
    EXPECT_EQ(f.committed("red")->type, 5);
    // Besides the tag itself, an attach stores a link entry whose name holds both the tag and the
    // entry. Detaching has to remove it again, which is checked at the end.
    EXPECT_TRUE(f.committed("..tag.'red'.'" + entries[0] + "'.tag"));
    EXPECT_EQ(tags_of(entries[0]), std::vector<std::string>{"red"});

    EXPECT_EQ(client::attach_tag(f.handle(), e0, red), zdr_e_tag_already_set) << "informational, not a failure";
    EXPECT_EQ(client::attach_tags(f.handle(), e0, {red, blue}), zdr_e_ok) << "several tags tolerate the tagged one";
    EXPECT_EQ(tags_of(entries[0]), (std::vector<std::string>{"blue", "red"}));

    // The first entry already has this tag from the step above. The form for several tags accepts
    // that, so one loop can cover all entries.
    for (const auto& n : entries) ASSERT_EQ(client::attach_tags(f.handle(), make_entry_id(n), {blue}), zdr_e_ok) << n;
    client::transaction_token token;
    // Reading the entries of a tag needs a transaction, and its token is built here for the id of
    // the tag.
    ASSERT_EQ(chord::ring::build_transaction_token(token, f.handle(), blue.id, false, true), zdr_e_ok);
    {
        client::transaction tx{f.handle(), token};
        std::vector<std::string> tagged;
        ASSERT_EQ(client::get_tagged_entries(tx, blue, tagged), zdr_e_ok);
        // Both lists are sorted before the comparison, so the test doesn't depend on the order in
        // which the links are found.
        std::sort(tagged.begin(), tagged.end());
        auto expected = entries;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tagged, expected);
        std::vector<std::string> untouched{"keep"};
        // An unknown tag counts as a tag without entries: the call succeeds and leaves the output
        // as it was. The planted "keep" shows that the list isn't cleared.
        EXPECT_EQ(client::get_tagged_entries(tx, make_entry_id("no such tag"), untouched), zdr_e_ok);
        EXPECT_EQ(untouched, std::vector<std::string>{"keep"});
        // The first entry holds an integer and isn't a tag, so it is refused by its type, unlike
        // the unknown name above.
        EXPECT_EQ(client::get_tagged_entries(tx, e0, untouched), zdr_e_incompatible_type);
    }

    EXPECT_EQ(client::detach_tags(f.handle(), e0, {red, make_entry_id("never attached")}), zdr_e_ok);
    EXPECT_EQ(tags_of(entries[0]), std::vector<std::string>{"blue"});
    EXPECT_FALSE(f.committed("..tag.'red'.'" + entries[0] + "'.tag"));
    // Nothing may stay staged on any node after an operation has ended, whether it committed or
    // was refused.
    EXPECT_EQ(f.staged(), 0u);
}

TEST_F(tags, TagPrivilegesAreInheritedAndWithdrawn)
{
    // The tag is put straight into the store of its owner so that it has privileges before the
    // first attach. One user has them in the first member of the pair, the other in the second.
    test::node::entry secret;
    secret.name = "secret";
    secret.type = 5;
    secret.access[7] = {6, 0};
    secret.access[9] = {0, 8};
    f.store(f.owner(id_of_name("secret"))).put(secret);
    const named_id e1 = make_entry_id(entries[1]);
    ASSERT_EQ(client::attach_tag(f.handle(), e1, make_entry_id("secret")), zdr_e_ok);
    auto tagged = f.committed(entries[1]);
    ASSERT_TRUE(tagged);
    // The entry inherits both kinds: 6 from the pair {6, 0} and 8 from {0, 8}. What the tag had
    // itself inherited is passed on as well.
    EXPECT_EQ(tagged->access[7].inherited, 6u);
    EXPECT_EQ(tagged->access[9].inherited, 8u);
    ASSERT_EQ(client::detach_tags(f.handle(), e1, {make_entry_id("secret")}), zdr_e_ok);
    // The users are removed from the map and not just set to zero, since an entry with empty
    // privileges would still make it nonempty.
    EXPECT_TRUE(f.committed(entries[1])->access.empty()) << "detaching withdraws what the tag gave";
    EXPECT_EQ(f.staged(), 0u);
}

TEST_F(tags, TagLinksOfSeveralTags)
{
    ASSERT_EQ(client::attach_tags(f.handle(), make_entry_id(entries[0]), {make_entry_id("a"), make_entry_id("b")}),
              zdr_e_ok);
    ASSERT_EQ(client::attach_tags(f.handle(), make_entry_id(entries[1]), {make_entry_id("b")}), zdr_e_ok);
    client::transaction_token token;
    ASSERT_EQ(chord::ring::build_transaction_token(token, f.handle(), zdr::id{}, false, false), zdr_e_ok);
    client::entry_list links;
    ASSERT_EQ(client::list_tag_links(links, f.handle(), token, {"a", "b", "none"}, 10, false), zdr_e_ok);
    // Tag "a" has one link and "b" has two, which makes 3. The tag without links adds nothing and
    // doesn't fail the call as long as others have some.
    EXPECT_EQ(links.size(), 3u);
    client::entry_list two;
    ASSERT_EQ(client::list_tag_links(two, f.handle(), token, {"a", "b"}, 2, false), zdr_e_ok);
    EXPECT_EQ(two.size(), 2u) << "cut to the limit";
    client::entry_list none;
    // The same unknown tag on its own is an error, because then no link is found at all.
    EXPECT_EQ(client::list_tag_links(none, f.handle(), token, {"none"}, 10, false), zdr_e_alias_not_found);
}

TEST_F(tags, AttachingToAMissingEntryFailsAndChangesNothing)
{
    // Sums the entries of all three stores. A tag or link left behind on any node changes the
    // total, wherever its name places it.
    const std::size_t before = f.store(0).size() + f.store(1).size() + f.store(2).size();
    EXPECT_EQ(client::attach_tag(f.handle(), make_entry_id("absent"), make_entry_id("green")), zdr_e_alias_not_found);
    EXPECT_EQ(client::attach_tags(f.handle(), make_entry_id("absent"), {make_entry_id("green")}),
              zdr_e_alias_not_found);
    EXPECT_FALSE(f.committed("green"));
    EXPECT_FALSE(f.committed("..tag.'green'.'absent'.tag"));
    EXPECT_EQ(f.store(0).size() + f.store(1).size() + f.store(2).size(), before);
    EXPECT_EQ(f.staged(), 0u);
    tags_of("absent", zdr_e_alias_not_found);
}

TEST_F(tags, EmptyTagListsSendNothing)
{
    const auto before = f.requests();
    EXPECT_EQ(client::attach_tags(f.handle(), make_entry_id(entries[0]), {}), zdr_e_ok);
    EXPECT_EQ(client::detach_tags(f.handle(), make_entry_id(entries[0]), {}), zdr_e_ok);
    EXPECT_EQ(f.requests(), before);
    client::entry_list not_empty;
    not_empty.resize(1);
    // The output list must be empty on entry. A list that already has elements is refused and not
    // overwritten or extended.
    EXPECT_EQ(client::get_tags(f.handle(), make_entry_id(entries[0]), not_empty), zdr_e_invalid_argument);
}

// A link name must read back as the pair that made it: the names that would
// let two pairs share one stored name, or make one entry's link end like
// another's suffix, are refused where the link name is made. Each row is
// worked out by hand from the layout "..tag.'<tag>'.'<entry>'.tag" and its
// split at the first "'.'".
TEST(TagLinkNames, UsableOnlyWhenTheLinkReadsBack)
{
    struct row {
        std::string tag, entry;
        bool usable;
    };
    // A zero byte is dropped only at the end of a name, as in the row with t1; the last row has
    // one in the middle and is refused. The explicit lengths keep these bytes in the strings.
    const row rows[] = {
        {"red", "t1", true},
        {"it's", "t1", true},                  // a quote alone moves no separator
        {"a.b", "x.y", true},                  // dots alone neither
        {"red", std::string("t1\0", 3), true}, // the terminating zero byte is not part of the name
        {"", "t1", false},
        {"red", "", false},
        {"a'.'b", "t1", false}, // "..tag.'a'.'b'.'t1'.tag" splits as (a, b'.'t1)
        {"red", "x'.'y", false},
        {"a'.", "t1", false},   // "..tag.'a'.'.'t1'.tag" splits as (a, .'t1)
        {"red", ".'t1", false}, // its link ends like t1's: ".'t1'.tag"
        {"red", "x.'t1", false},
        {std::string("r\0d", 3), "t1", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(client::naming::tag_link_names_usable(r.tag, r.entry), r.usable) << r.tag << " / " << r.entry;
}

TEST_F(tags, AmbiguousLinkNamesAreRefusedWhenAttachingOnly)
{
    const named_id e0 = make_entry_id(entries[0]);
    EXPECT_EQ(client::attach_tag(f.handle(), e0, make_entry_id("a'.'b")), zdr_e_invalid_argument);
    // The first tag is fine and the second is not, and the whole call is refused. "ok" must not be
    // stored on the way, so the names are checked before anything is sent.
    EXPECT_EQ(client::attach_tags(f.handle(), e0, {make_entry_id("ok"), make_entry_id("x'.")}), zdr_e_invalid_argument);
    EXPECT_FALSE(f.committed("ok")) << "nothing of a refused attach is stored";
    EXPECT_TRUE(tags_of(entries[0]).empty());

    // A link another client stored under such a name can still be removed.
    const std::string stored = "..tag.'a'.'b'.'" + entries[0] + "'.tag";
    // Written directly into the store, because attaching refuses this name. Detaching doesn't
    // apply that check, or such links could never be removed.
    test::node::entry link;
    link.name = stored;
    link.type = test::node::entry_type::tag_link;
    f.store(f.owner(id_of_name(stored))).put(link);
    EXPECT_EQ(client::detach_tags(f.handle(), e0, {make_entry_id("a'.'b")}), zdr_e_ok);
    EXPECT_FALSE(f.committed(stored));
}

// The link of an entry whose name ends like another's suffix is not that
// other entry's tag.
TEST_F(tags, ForeignLinksWithTheSameTailAreNotTags)
{
    // The name ends in the entry's own suffix, .'<entry>'.tag, so a search by suffix finds it.
    // Split at the first '.' between quotes it reads as the tag evil on an entry that begins with
    // x.' and is therefore not a tag of this one.
    const std::string foreign = "..tag.'evil'.'x.'" + entries[0] + "'.tag";
    test::node::entry link;
    link.name = foreign;
    link.type = test::node::entry_type::tag_link;
    f.store(f.owner(id_of_name(foreign))).put(link);
    ASSERT_EQ(client::attach_tag(f.handle(), make_entry_id(entries[0]), make_entry_id("good")), zdr_e_ok);
    EXPECT_EQ(tags_of(entries[0]), std::vector<std::string>{"good"});
}

// Whether an error is tolerated depends on the policy, the index and the error together.
// attach_one lets a missing entry pass at index 2 but not at 0 or 1.
TEST(TagPolicy, ToleratedErrorsByIndex)
{
    test::cluster_fixture f{1};
    ASSERT_EQ(f.connected(), zdr_e_ok);
    client::transaction tx{f.handle(), client::transaction_token{}};
    client::tag_policy one{client::tag_policy_kind::attach_one, nullptr, tx};
    client::tag_policy several{client::tag_policy_kind::attach_several, nullptr, tx};
    client::tag_policy detach{client::tag_policy_kind::detach, nullptr, tx};
    const boost::system::error_code exists = zdr::kernel::error::entry_already_exists;
    const boost::system::error_code missing = zdr::kernel::error::entry_not_found;
    // This is where the two attach policies part: attaching one tag reports that it was already
    // set, attaching several passes over it. The attach test above sees the same difference in the
    // returned codes.
    const boost::system::error_code tagged = zdr::kernel::error::tag_already_set;
    // Has the same enumerator name as the kernel's error but belongs to another category, so the
    // two don't compare equal. detach tolerates both, each checked at its own index.
    const boost::system::error_code disk = zdr::persistence::error::entry_not_found;
    EXPECT_FALSE(one.tolerated(0, missing));
    EXPECT_TRUE(one.tolerated(1, exists));
    EXPECT_FALSE(one.tolerated(1, missing));
    EXPECT_TRUE(one.tolerated(2, missing));
    EXPECT_FALSE(one.tolerated(3, tagged));
    EXPECT_TRUE(several.tolerated(6, tagged));
    EXPECT_TRUE(several.tolerated(4, exists));
    EXPECT_TRUE(detach.tolerated(0, missing));
    EXPECT_TRUE(detach.tolerated(3, disk));
    EXPECT_FALSE(detach.tolerated(1, exists));
    // Privileges are read at index 5 when attaching and at index 1 when detaching. The other index
    // checked for each policy must answer no.
    EXPECT_TRUE(one.reads_privileges(5));
    EXPECT_FALSE(one.reads_privileges(0));
    EXPECT_TRUE(detach.reads_privileges(1));
    EXPECT_FALSE(detach.reads_privileges(2));
}

} // namespace
