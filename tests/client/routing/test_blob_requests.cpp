// Blob get, put, update and remove through the attempt loop against three
// node doubles: the normal path, a stale ring corrected by an arc answer,
// unreachable nodes, and contents that merely look compressed.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lz4.h>

#include "tests/client/routing/routing_fixture.hpp"
#include "tests/support/node/node_wire.hpp"
#include "zdr/client/routing/attempts.hpp"
#include "zdr/client/routing/blob_requests.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client::routing_test {
namespace {

using test::node::reply_action;
using test::node::request_fault;

// Reads a blob into a string and gives the tracked memory back. A failure and an empty blob both
// return an empty string, so a test that must tell them apart passes code.
std::string read_blob(handle& h, const std::string& alias, zdr_error_t* code = nullptr)
{
    const blob_content c = blob_get(h, alias);
    // The code is stored before the early return below, otherwise a caller would not see why a
    // read failed.
    if (code != nullptr) *code = c.code;
    if (c.code != zdr_e_ok || c.data == nullptr) return {};
    std::string out(reinterpret_cast<const char*>(c.data), c.size);
    // The bytes are copied into out before the pointer is given up. Tests that expect key_count()
    // to be 0 after a read depend on this step.
    h.tracker().untrack(c.data);
    return out;
}

// Picks out single carrier requests. The hooks use it so that other messages are answered as usual
// and are not counted as attempts.
bool is_carrier(const chord::chord_message& m) { return std::holds_alternative<chord::chord_carrier_request>(m); }

class blob_requests : public ring_of_nodes {};

TEST_F(blob_requests, PutGetUpdateRemoveRoundTrip)
{
    const std::string alias = name_on(2, "snap_");
    EXPECT_EQ(blob_put(*h, alias, "first"), zdr_e_ok);
    EXPECT_EQ(read_blob(*h, alias), "first");
    EXPECT_EQ(blob_put(*h, alias, "again"), zdr_e_alias_already_exists);
    EXPECT_EQ(blob_update(*h, alias, "second"), zdr_e_ok);
    EXPECT_EQ(read_blob(*h, alias), "second");
    // Both successful reads went through read_blob, so nothing they tracked may be left.
    EXPECT_EQ(h->tracker().key_count(), 0u);

    const std::string other = name_on(1, "fresh_");
    // Updating a missing name creates the blob and reports it with a success code of its own,
    // distinct from the zdr_e_ok of a real update.
    EXPECT_EQ(blob_update(*h, other, "created"), zdr_e_ok_created);

    EXPECT_EQ(blob_remove(*h, alias), zdr_e_ok);
    // The code starts as a success, so the value checked after the read must have been written by
    // it.
    zdr_error_t code = zdr_e_ok;
    EXPECT_EQ(read_blob(*h, alias, &code), "");
    EXPECT_EQ(code, zdr_e_alias_not_found);
    EXPECT_EQ(blob_remove(*h, alias), zdr_e_alias_not_found);
}

TEST_F(blob_requests, EmptyContentIsANullPointerAndTracksNothing)
{
    const std::string alias = name_on(0, "empty_");
    ASSERT_EQ(blob_put(*h, alias, ""), zdr_e_ok);
    // The content is read directly because read_blob would turn the null pointer into an empty
    // string and hide what is checked here.
    const blob_content c = blob_get(*h, alias);
    EXPECT_EQ(c.code, zdr_e_ok);
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(c.size, 0u);
    EXPECT_EQ(h->tracker().key_count(), 0u);
}

TEST_F(blob_requests, ContentThatLooksCompressedIsReturnedUnchanged)
{
    // "BB", a size of 3 and an LZ4 block of "abc": a valid compressed header,
    // but stored as it is by the caller and not marked by the node.
    const char plain[] = "abc";
    char block[32];
    // The length 3 leaves out the terminating zero of plain. LZ4 needs at most 3 + 0 + 16 = 19
    // bytes for it, so 32 are enough. So short an input becomes one token byte and three literals,
    // which makes n equal to 4.
    const int n = LZ4_compress_default(plain, block, 3, sizeof block);
    ASSERT_GT(n, 0);
    std::string content{"BB"};
    const std::int32_t size = 3;
    // The size goes in as the four bytes of the integer in memory order. With the two letters and
    // the block, the content is 2 + 4 + 4 = 10 bytes long.
    content.append(reinterpret_cast<const char*>(&size), 4);
    content.append(block, static_cast<std::size_t>(n));

    const std::string alias = name_on(1, "looks_packed_");
    ASSERT_EQ(blob_put(*h, alias, content), zdr_e_ok);
    EXPECT_EQ(read_blob(*h, alias), content);

    // The same bytes in a reply the node marked compressed are expanded.
    protocol::result marked;
    marked.content = zdr::slice{reinterpret_cast<const std::uint8_t*>(content.data()), content.size()};
    // Without the mark in the profile the content keeps its full length, even though its header
    // would be valid.
    EXPECT_EQ(decode_blob_content(marked, 1 << 20).bytes.size(), content.size());
    marked.profile.push_back({compressed_content_mark, 1});
    const decoded_content d = decode_blob_content(marked, 1 << 20);
    // Expanded bytes need storage of their own, and owner holds it. A null owner, as in the
    // limited case below, means that the bytes are still those of the reply.
    ASSERT_NE(d.owner, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.bytes.data()), d.bytes.size()), "abc");

    // A marked header that claims more than the size limit is not expanded.
    const decoded_content limited = decode_blob_content(marked, 2);
    // The header claims 3 bytes and the limit is 2, so the content comes back packed and no
    // storage is made for it.
    EXPECT_EQ(limited.owner, nullptr);
    EXPECT_EQ(limited.bytes.size(), content.size());
}

TEST_F(blob_requests, ArcAnswerCorrectsTheStaleRingAndTheRetrySucceeds)
{
    const std::string alias = name_on(1, "moved_");
    // A stale ring: node 0 believed alone.
    const chord::arc real0 = cluster->ring()[0];
    {
        // The ring is shared state of the handle, so it is replaced under the exclusive lock. The
        // block ends the lock before blob_put has to read the ring.
        std::unique_lock guard{h->cluster().lock()};
        const chord::node_info n0 = real0.node;
        // Node 0 fills all three places of the single arc, so every key seems to belong to it,
        // including the alias that node 1 really owns.
        h->cluster().ring() = {chord::arc{n0, n0, n0}};
    }
    std::atomic<int> arcs_sent{0};
    // The default request_fault leaves the node's own answer in place; the hook only counts.
    cluster->node(0).set_request_hook([&](const chord::chord_message& m) {
        if (is_carrier(m)) ++arcs_sent;
        return request_fault{};
    });
    EXPECT_EQ(blob_put(*h, alias, "content"), zdr_e_ok);
    // Node 0 gets the first attempt and answers with its arc. A second carrier here would mean
    // that the retry had still used the stale ring.
    EXPECT_EQ(arcs_sent.load(), 1);

    const chord::ring_vector ring = h->cluster().ring_copy();
    bool merged = false;
    for (const chord::arc& a : ring) merged = merged || a == real0;
    EXPECT_TRUE(merged) << "node 0's own arc replaces the stale one";
    EXPECT_EQ(read_blob(*h, alias), "content");
}

TEST_F(blob_requests, ThreeFailedSendsGiveTheThirdErrorAndForgetTheNodes)
{
    const std::string alias = name_on(2, "unreachable_");
    std::atomic<int> carriers{0};
    // Every node gets the hook, since an attempt after the first may go to another node once the
    // failed one is forgotten. Messages other than carriers are still answered, so the ring can be
    // looked up between attempts.
    for (std::size_t i = 0; i < cluster->size(); ++i)
        cluster->node(i).set_request_hook([&](const chord::chord_message& m) {
            if (!is_carrier(m)) return request_fault{};
            ++carriers;
            return request_fault{reply_action::close, {}};
        });
    const zdr_error_t code = blob_put(*h, alias, "x");
    EXPECT_TRUE(is_failure(code));
    EXPECT_EQ(carriers.load(), 3);
    // The node that failed last is no longer in the cached ring.
    const zdr::id owner = cluster->ring()[2].node.id;
    // The alias was chosen for node 2, so that is the node whose arcs must be gone.
    for (const chord::arc& a : h->cluster().ring_copy()) EXPECT_NE(a.node.id, owner);
}

TEST_F(blob_requests, WrongPeerResultOnEveryAttemptIsAnUnstableCluster)
{
    const std::string alias = name_on(0, "wrong_peer_");
    std::atomic<int> carriers{0};
    for (std::size_t i = 0; i < cluster->size(); ++i)
        cluster->node(i).set_request_hook([&](const chord::chord_message& m) {
            if (!is_carrier(m)) return request_fault{};
            ++carriers;
            protocol::result r;
            // The reply is a well-formed frame that carries the error, so the loop sees an answer
            // from the node and not a broken connection.
            r.error = make_error_code(chord::error::wrong_peer);
            return request_fault{
                reply_action::send_bytes,
                test::node::pack_frame(test::node::encode_message(chord::chord_message{r}), 1, nullptr)};
        });
    // Once the third attempt has been refused as well, the caller gets the cluster error in place
    // of the last wrong_peer.
    EXPECT_EQ(blob_update(*h, alias, "x"), zdr_e_unstable_cluster);
    EXPECT_EQ(carriers.load(), 3);
}

TEST_F(blob_requests, VectorAnswerIsUnexpectedAndNotRetried)
{
    const std::string alias = name_on(1, "vector_");
    std::atomic<int> carriers{0};
    cluster->node(1).set_request_hook([&](const chord::chord_message& m) {
        if (!is_carrier(m)) return request_fault{};
        ++carriers;
        return request_fault{
            reply_action::send_bytes,
            test::node::pack_frame(test::node::encode_message(chord::chord_message{chord::carrier_replies(1)}), 1,
                                   nullptr)};
    });
    // A vector is a valid message but not an answer to a single request. The put may already have
    // been received, and the count of 1 shows that it is not sent again.
    EXPECT_EQ(blob_put(*h, alias, "x"), zdr_e_invalid_reply);
    EXPECT_EQ(carriers.load(), 1);
    // Although it did answer, the node is dropped from the cached ring just like one that could
    // not be reached.
    for (const chord::arc& a : h->cluster().ring_copy()) EXPECT_NE(a.node.id, cluster->ring()[1].node.id);
}

TEST_F(blob_requests, BuilderFailureEndsTheLoopBeforeAnySend)
{
    std::atomic<int> carriers{0};
    for (std::size_t i = 0; i < cluster->size(); ++i)
        cluster->node(i).set_request_hook([&](const chord::chord_message& m) {
            if (is_carrier(m)) ++carriers;
            return request_fault{};
        });
    int chosen = 0;
    // Wraps the normal chooser to count how often the loop picks a node, which is once for an
    // attempt.
    const node_chooser chooser = [&](handle& hh, const zdr::id& key, std::uint16_t flags, bool retry,
                                     chord::node_info& out) {
        ++chosen;
        return choose_responsible_node(hh, key, flags, retry, out);
    };
    const message_builder failing = [] {
        client_request r;
        r.error = make_error_code(serialization::error::too_large);
        return r;
    };
    chord::chord_message reply;
    const attempt_result r = run_request_attempts(*h, attempt_arguments{zdr::id_of_name("k")}, chooser, failing, reply);
    EXPECT_EQ(r.error, make_error_code(serialization::error::too_large));
    // One choice and no carrier show that the build error ended the loop within its first attempt;
    // a network failure would have led to a second choice.
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(carriers.load(), 0);
}

TEST_F(blob_requests, EveryAttemptCarriesTheRequestContext)
{
    std::atomic<int> with_context{0};
    std::atomic<int> carriers{0};
    for (std::size_t i = 0; i < cluster->size(); ++i)
        cluster->node(i).set_request_hook([&](const chord::chord_message& m) {
            const auto* c = std::get_if<chord::chord_carrier_request>(&m);
            if (c == nullptr) return request_fault{};
            ++carriers;
            if ((c->flags & chord::flag_has_context) && c->context.contains("desk")) ++with_context;
            // Closing the connection makes the loop use up its three attempts, so the context is
            // checked on the retries and not just on the first send.
            return request_fault{reply_action::close, {}};
        });
    h->properties().set_enabled(true);
    ASSERT_EQ(h->properties().put("desk", "fx"), zdr_e_ok);
    EXPECT_TRUE(is_failure(blob_update(*h, name_on(0, "ctx_"), "x")));
    EXPECT_EQ(carriers.load(), 3);
    EXPECT_EQ(with_context.load(), 3);
}

TEST_F(blob_requests, InvalidHandleIsRefusedBeforeTheNetwork)
{
    handle* none = nullptr;
    // The check takes a pointer and has to accept null without reading through it.
    EXPECT_FALSE(handle::is_valid(none));
    // This handle is built but not connected, so both calls must stop at the missing connection.
    handle fresh{quick_options()};
    EXPECT_EQ(blob_put(fresh, "a", "b"), zdr_e_not_connected);
    EXPECT_EQ(blob_get(fresh, "a").code, zdr_e_not_connected);
}

} // namespace
} // namespace zdr::client::routing_test
