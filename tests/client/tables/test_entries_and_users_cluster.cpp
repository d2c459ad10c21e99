// Affix counts, removal and listing, privileges and user management against
// three node doubles.
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/client/tables/cluster_fixture.hpp"
#include "tests/log/log_capture.hpp"
#include "zdr/client/tables/affix_operations.hpp"
#include "zdr/client/tables/privilege_messages.hpp"
#include "zdr/client/tables/user_management.hpp"

namespace {

using namespace zdr::client;
using zdr::test::tables::three_nodes;
namespace node = zdr::test::node;

using EntriesCluster = three_nodes;

TEST_F(EntriesCluster, AffixCountsSumPerAffix)
{
    // Matches are spread so that each total needs several nodes: "a." has one entry on each of the
    // three, "b." one on nodes 0 and 2. "c.1" matches no affix asked for and must not be counted.
    put_entry(0, "a.1");
    put_entry(0, "b.1");
    put_entry(1, "a.2");
    put_entry(2, "a.3");
    put_entry(2, "b.2");
    put_entry(2, "c.1");
    const std::vector<std::string> affixes = {"a.", "b.", "zz"};
    auto counts = affix_count(*h, affix_prefix, affixes, 100003, false, true);
    ASSERT_TRUE(counts.has_value()) << std::hex << counts.error();
    // Totals come in the order of the affixes, and an affix without matches keeps its place with a
    // 0 instead of failing the call.
    EXPECT_EQ(*counts, (std::vector<std::uint64_t>{3, 2, 0}));

    // No affixes give an empty result and no error.
    auto none = affix_count(*h, affix_prefix, {}, 100003, false, true);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

// A listing on a ring of one node goes as one blocking request: a node
// that drops the connection (before or while answering) is a lost
// connection to the caller, not an internal fault, and the listing works
// again once the node answers.
struct OneNodeListing : zdr::test::ring_test {
    OneNodeListing() : ring_test({.nodes = 1, .timeout_ms = 2000, .parallelism = 1}) {}
};

TEST_F(OneNodeListing, ADroppedConnectionIsAConnectionError)
{
    node::entry e;
    e.name = "snap_1";
    e.type = node::entry_type::blob;
    core(0).state<node::entry_store>().put(e);
    for (const node::reply_action action : {node::reply_action::close, node::reply_action::close_mid_frame}) {
        SCOPED_TRACE(static_cast<int>(action));
        // The hook takes the action by value, since it runs while the request is served, outside
        // this lambda's own scope.
        cluster->node(0).set_request_hook([action](const zdr::chord::chord_message&) {
            return node::request_fault{action, {}};
        });
        entry_list list;
        EXPECT_EQ(list_by_affix(*h, affix_prefix, "snap_", 10, list, false), zdr_e_connection_reset);
        // Clearing the hook lets the node answer again. The same handle is used for the next
        // listing, so it must recover from the lost connection by itself.
        cluster->node(0).set_request_hook({});
        // A fresh list is used because a listing refuses one that already holds names.
        entry_list again;
        ASSERT_EQ(list_by_affix(*h, affix_prefix, "snap_", 10, again, false), zdr_e_ok);
        EXPECT_EQ(again.size(), 1u);
    }
}

TEST_F(EntriesCluster, ListingMergesEveryNodeAndCuts)
{
    put_entry(0, "snap_2");
    put_entry(1, "snap_1");
    put_entry(2, "snap_3");
    put_entry(2, "other");
    entry_list list;
    // Node 0 holds snap_2 and node 1 holds snap_1, so the expected order can come from sorting the
    // merged names, not from the order of the nodes.
    ASSERT_EQ(list_by_affix(*h, affix_prefix, "snap_", 10, list, true), zdr_e_ok);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(std::string_view(list.c_strings()[0]), "snap_1");
    EXPECT_EQ(std::string_view(list.c_strings()[2]), "snap_3");

    entry_list one;
    // The limit applies to the merged result: the one name kept is the smallest of the whole
    // cluster, not the first found on node 0.
    ASSERT_EQ(list_by_affix(*h, affix_prefix, "snap_", 1, one, true), zdr_e_ok);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(std::string_view(one.c_strings()[0]), "snap_1");

    entry_list empty;
    // A listing without matches is an error, unlike a count, which reports 0.
    EXPECT_EQ(list_by_affix(*h, affix_prefix, "nothing", 10, empty, true), zdr_e_alias_not_found);
    EXPECT_EQ(list_by_affix(*h, affix_prefix, "snap_", 0, empty, true), zdr_e_invalid_argument);
    EXPECT_EQ(list_by_affix(*h, affix_prefix, "snap_", 10, list, true), zdr_e_invalid_argument); // not empty

    entry_list by_type;
    EXPECT_EQ(list_by_type(*h, by_type, node::entry_type::blob, -1), zdr_e_invalid_argument);
    // Here a limit of 0 is accepted and cuts nothing, while list_by_affix rejects it. All four
    // blob entries come back, "other" included.
    ASSERT_EQ(list_by_type(*h, by_type, node::entry_type::blob, 0), zdr_e_ok);
    EXPECT_EQ(by_type.size(), 4u);

    entry_list both;
    // Both conditions must hold: three names have the prefix, and snap_3 alone also ends in "3".
    ASSERT_EQ(list_by_prefix_and_suffix(*h, 3, "snap_", "3", 10, both, true), zdr_e_ok);
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(std::string_view(both.c_strings()[0]), "snap_3");
}

TEST_F(EntriesCluster, RemovalReachesEveryNode)
{
    put_entry(0, "..tag.'t'.'x'.tag", node::entry_type::tag_link);
    put_entry(1, "..tag.'t'.'y'.tag", node::entry_type::tag_link);
    put_entry(2, "keep");
    // The two tag entries sit on different nodes, so one call has to reach both. Node 2 has
    // nothing to remove, and that must not turn the result into an error.
    ASSERT_EQ(remove_affix(*h, affix_prefix, "..tag.'t'."), zdr_e_ok);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto left = core(i).state<node::entry_store>().select([](const node::entry&) { return true; });
        for (const auto& e : left) EXPECT_EQ(e.name, "keep");
    }
    // Nothing left to remove anywhere is not a failure.
    EXPECT_EQ(remove_affix(*h, affix_prefix, "..tag.'t'."), zdr_e_ok);
}

TEST_F(EntriesCluster, UsersAndGrantsRoundTrip)
{
    auto created = create_user(*h, "alice", 7, false, false, 2);
    ASSERT_EQ(created.code, zdr_e_ok);
    EXPECT_NE(created.document.text().find("\"username\": \"alice\""), std::string::npos);
    // The user must be stored on each node, with the same id and a public key, not just on the
    // node that was asked first.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto u = core(i).state<node::user_store>().find("alice");
        ASSERT_TRUE(u.has_value()) << i;
        EXPECT_EQ(u->uid, 7u);
        // The key text: the kind letter and 44 Base64 characters.
        EXPECT_EQ(u->public_key.size(), 45u);
        EXPECT_EQ(u->public_key.front(), 'P');
    }
    const std::string& doc = created.document.text();
    const auto secret_at = doc.find("\"secret_key\": \"");
    ASSERT_NE(secret_at, std::string::npos);
    // The searched text `"secret_key": "` is 15 characters long, so the key starts 15 past the
    // match and its 45 characters end at 60. The check on the rest shows that the secret is the
    // last member of the document.
    const std::string secret = doc.substr(secret_at + 15, 45);
    EXPECT_EQ(secret.front(), 'S');
    EXPECT_EQ(doc.substr(secret_at + 60), "\"\n}");
    // A second creation fails on every node: no document comes back.
    auto again = create_user(*h, "alice", 8, false, false, 2);
    EXPECT_TRUE(zdr::is_failure(again.code));
    EXPECT_TRUE(again.document.empty());

    const std::string entry = "prices";
    // put_entry stores on whatever node it is given, so the owner is worked out first; the
    // privilege calls find the entry by its id.
    put_entry(owner_of(entry), entry);
    privileges_update_reply reply;
    // The first mask is granted and the second taken away: 2 | 4 gives 6, and the later call with
    // 0 and 4 leaves 2.
    ASSERT_EQ(update_entry_privileges(*h, zdr::make_entry_id(entry), reply, 0, "alice", 2 | 4, 0), zdr_e_ok);
    EXPECT_EQ(reply.entry_type, 0);
    EXPECT_EQ(reply.value, 6u);
    ASSERT_EQ(update_entry_privileges(*h, zdr::make_entry_id(entry), reply, 0, "alice", 0, 4), zdr_e_ok);

    grant_list grants;
    ASSERT_EQ(get_entry_grants(*h, zdr::make_entry_id(entry), grants), zdr_e_ok);
    ASSERT_EQ(grants.size(), 1u);
    // The grant names the user by the id 7 given at creation, not by "alice".
    EXPECT_EQ(grants.entries()[0], (access_entry{7, 2, 0}));

    grant_list added;
    // A grant for another id joins the existing one instead of replacing it, hence two entries
    // afterwards.
    added.merge({9, 8, 0});
    ASSERT_EQ(update_inherited_privileges(*h, zdr::make_entry_id(entry), added, {}), zdr_e_ok);
    grant_list after;
    ASSERT_EQ(get_entry_grants(*h, zdr::make_entry_id(entry), after), zdr_e_ok);
    EXPECT_EQ(after.size(), 2u);

    grant_list none;
    // Reading the grants of an entry that does not exist succeeds with an empty list, so this
    // result cannot be used to test whether an entry exists.
    EXPECT_EQ(get_entry_grants(*h, zdr::make_entry_id("no such entry"), none), zdr_e_ok);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(update_entry_privileges(*h, zdr::make_entry_id(entry), reply, 0, "bob", 2, 0), zdr_e_unknown_user);
}

TEST_F(EntriesCluster, DropSendsSortedNamesOnceToEveryNode)
{
    ASSERT_EQ(create_user(*h, "a", 1, false, false, 0).code, zdr_e_ok);
    ASSERT_EQ(create_user(*h, "b", 2, false, false, 0).code, zdr_e_ok);
    // The three hooks share one vector and may run at the same time, so each append takes the
    // lock.
    std::mutex lock;
    std::vector<std::string> payloads;
    // The hooks go in after both users are created; otherwise the creation requests would be
    // recorded too and the count of three payloads would not hold.
    for (std::size_t i = 0; i < 3; ++i)
        cluster->node(i).set_request_hook([&](const zdr::chord::chord_message& m) {
            if (const auto* c = std::get_if<zdr::chord::chord_carrier_request>(&m)) {
                std::lock_guard guard{lock};
                payloads.emplace_back(c->payload.as_string_view());
            }
            // A default fault changes nothing: the node goes on to handle the request, which the
            // empty user stores at the end confirm.
            return node::request_fault{};
        });
    // Unsorted and with a repeat, to show that the names are ordered and made unique before they
    // are sent.
    const std::vector<std::string> names = {"b", "a", "b"};
    ASSERT_EQ(drop_users(*h, names), zdr_e_ok);
    ASSERT_EQ(payloads.size(), 3u);
    // The bytes end with "a" and "b", each behind its length 1. The literal is split after each
    // \x01 because a and b are hex digits and would be read as part of the escape. The explicit
    // length 9 is needed because the text contains zero bytes.
    for (const auto& p : payloads)
        EXPECT_EQ(p.substr(0, 9), std::string("\x2F\x00\x00\x02\x02\x01"
                                              "a\x01"
                                              "b",
                                              9));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(core(i).state<node::user_store>().all().empty());
}

TEST_F(EntriesCluster, PrivilegeChangesAndReloads)
{
    ASSERT_EQ(create_user(*h, "u", 3, false, false, 2).code, zdr_e_ok);
    const std::vector<std::string> names = {"u"};
    // The user starts with 2, so adding 4 gives 6, and the flag passed as true makes it a super
    // user.
    ASSERT_EQ(change_user_privileges(*h, names, 0, 4, true, std::nullopt), zdr_e_ok);
    auto u = core(1).state<node::user_store>().find("u");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->privileges, 6u);
    EXPECT_TRUE(u->super_user);
    // 1 | 2 is asked for, but 1 is stored: the denied bit does not stay together with others.
    // Nodes 1 and 2 are checked in turn, so the changes are seen on more than one node.
    ASSERT_EQ(change_user_privileges(*h, names, 2, 1 | 2, std::nullopt, std::nullopt), zdr_e_ok);
    EXPECT_EQ(core(2).state<node::user_store>().find("u")->privileges, 1u); // DENIED alone

    ASSERT_EQ(reload_user_config(*h), zdr_e_ok);
    ASSERT_EQ(reload_user_config(*h, std::string("{\"users\": []}")), zdr_e_ok);
    // Both forms of the reload are counted, and the text kept is that of the second call.
    EXPECT_EQ(core(0).state<node::user_store>().reloads(),
              (std::pair<std::uint64_t, std::string>{2, "{\"users\": []}"}));
}

TEST_F(EntriesCluster, ReloadFromFileLogsTheNameOnly)
{
    // The capture must be in place before the reload, or its messages would be missed.
    zdr::test::log_capture logs;
    // The process id keeps test runs that share the temporary directory from using the same file.
    const auto path = std::filesystem::temp_directory_path() / ("zdr_users_" + std::to_string(::getpid()) + ".json");
    {
        // The inner block closes the stream, which flushes the text to disk before the reload
        // reads the file.
        std::ofstream f{path};
        f << "{\"secret_key\": \"TOPSECRET\"}";
    }
    ASSERT_EQ(reload_user_config_from_file(*h, path), zdr_e_ok);
    EXPECT_EQ(core(2).state<node::user_store>().reloads().second, "{\"secret_key\": \"TOPSECRET\"}");
    // Two separate demands: no message may contain the file's content, and at least one must
    // contain its name. Without the second, a reload that logs nothing would pass.
    bool named = false;
    for (const std::string& m : logs.messages()) {
        EXPECT_EQ(m.find("TOPSECRET"), std::string::npos) << m;
        named = named || m.find(path.filename().string()) != std::string::npos;
    }
    EXPECT_TRUE(named);
    std::filesystem::remove(path);
    // The file is gone by now, so the same call fails on reading it and reports an invalid
    // argument.
    EXPECT_EQ(reload_user_config_from_file(*h, path), zdr_e_invalid_argument);
}

} // namespace
