// The call to the owning node against three node doubles: nodes that answer
// with an arc, a ping request, a carrier reply with or without content or an
// empty result, and a handle that was never connected.
#include <atomic>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/client/routing/routing_fixture.hpp"
#include "tests/support/node/node_wire.hpp"
#include "zdr/client/metadata/entries_metadata.hpp"
#include "zdr/client/routing/blob_requests.hpp"
#include "zdr/client/routing/owner_call.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client::routing_test {
namespace {

using test::node::reply_action;
using test::node::request_fault;

owner_call_arguments arguments_for(const std::string& name)
{
    owner_call_arguments a;
    a.entry = zdr::id_of_name(name);
    a.body.assign(name.begin(), name.end());
    a.body.push_back(0);
    return a;
}

request_fault answer_with(const chord::chord_message& m)
{
    return {reply_action::send_bytes, test::node::pack_frame(test::node::encode_message(m), 1, nullptr)};
}

bool has_arc_of(const handle& h, const zdr::id& node)
{
    for (const chord::arc& a : h.cluster().ring_copy())
        if (a.node.id == node) return true;
    return false;
}

TEST(owner_call, NoArcsAndNoTargetIsNotConnected)
{
    handle h{quick_options()};
    entry_request_record record;
    EXPECT_EQ(run_entry_request(h, record, arguments_for("a")), zdr_e_not_connected);
}

class owner_call_ring : public ring_of_nodes {
protected:
    // Every node answers carrier requests with `answer` and counts them.
    void answer_carriers_with(const chord::chord_message& answer)
    {
        for (std::size_t i = 0; i < cluster->size(); ++i)
            cluster->node(i).set_request_hook([this, answer](const chord::chord_message& m) {
                if (!std::holds_alternative<chord::chord_carrier_request>(m)) return request_fault{};
                ++carriers;
                return answer_with(answer);
            });
    }
    std::atomic<int> carriers{0};
};

protocol::result result_record(boost::system::error_code error, std::string_view content = {})
{
    protocol::result r;
    r.error = error;
    r.content = zdr::slice{reinterpret_cast<const std::uint8_t*>(content.data()), content.size()};
    return r;
}

struct refused_case {
    const char* what;
    chord::chord_message answer; // an empty arc stands for the owner's own arc
    int attempts;
    boost::system::error_code error;
    bool arc_kept;
};

// The shared reply check decides: an arc or a "wrong peer" result tries
// again; any other failed result, a result with content or another kind of
// message ends the call after one attempt and drops the node.
TEST_F(owner_call_ring, RefusedAnswers)
{
    const refused_case cases[] = {
        {"arc every time", chord::arc{}, 3, make_error_code(chord::error::wrong_peer), true},
        {"ping request", chord::chord_request_ping{}, 1, make_error_code(chord::error::unexpected_reply), false},
        {"wrong peer result", result_record(make_error_code(chord::error::wrong_peer)), 3,
         make_error_code(chord::error::wrong_peer), false},
        {"failed result", result_record(make_error_code(kernel::error::entry_not_found)), 1,
         make_error_code(kernel::error::entry_not_found), false},
        {"result with content", result_record({}, "stray"), 1, make_error_code(chord::error::unexpected_reply), false},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(h->ensure_connected(), zdr_e_ok);
        const std::string name = name_on(1, "refused");
        const chord::arc owner = cluster->node(1).core().self();
        carriers = 0;
        const auto* arc = std::get_if<chord::arc>(&c.answer);
        answer_carriers_with(arc != nullptr ? chord::chord_message{owner} : c.answer);
        chord::chord_message answer;
        const owner_call_outcome out = call_owner(*h, arguments_for(name), answer);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(carriers.load(), c.attempts);
        EXPECT_EQ(has_arc_of(*h, owner.node.id), c.arc_kept);
    }
}

TEST_F(owner_call_ring, CarrierReplies)
{
    const std::string name = name_on(2, "entry");
    ASSERT_EQ(blob_put(*h, name, "some content"), zdr_e_ok);

    entry_request_record record;
    ASSERT_EQ(run_entry_request(*h, record, arguments_for(name)), zdr_e_ok);
    kernel::entry_metadata expected;
    ASSERT_EQ(get_entry_metadata_of_id(*h, zdr::id_of_name(name), name, expected), zdr_e_ok);
    EXPECT_EQ(record.metadata.entry_type, expected.entry_type);
    EXPECT_EQ(record.metadata.content, expected.content);
    EXPECT_EQ(record.metadata.first_stamp, expected.first_stamp);

    // An absent entry is the node's own error, not a reply fault.
    entry_request_record absent;
    EXPECT_EQ(run_entry_request(*h, absent, arguments_for(name_on(0, "absent"))), zdr_e_alias_not_found);

    chord::chord_carrier_reply empty;
    empty.uuid.node_id = zdr::id_of_name("stamp");
    empty.uuid.counter = 7;
    answer_carriers_with(chord::chord_message{empty});
    entry_request_record bare;
    EXPECT_EQ(run_entry_request(*h, bare, arguments_for(name)), zdr_e_invalid_reply);
    EXPECT_EQ(bare.header, empty.uuid);
    EXPECT_EQ(carriers.load(), 1);
}

TEST_F(owner_call_ring, EmptyResultEmptiesTheArcTable)
{
    ASSERT_GT(h->cluster().node_count(), 0u);
    answer_carriers_with(chord::chord_message{protocol::result{}});
    entry_request_record record;
    EXPECT_EQ(run_entry_request(*h, record, arguments_for("empty")), zdr_e_invalid_reply);
    EXPECT_EQ(h->cluster().node_count(), 0u);

    // The next call reconnects and reaches the real nodes again.
    for (std::size_t i = 0; i < cluster->size(); ++i) cluster->node(i).set_request_hook({});
    const std::string name = name_on(0, "again");
    ASSERT_EQ(blob_put(*h, name, "x"), zdr_e_ok);
    h->reset_cluster_state();
    EXPECT_EQ(run_entry_request(*h, record, arguments_for(name)), zdr_e_ok);
    EXPECT_GT(h->cluster().node_count(), 0u);
}

} // namespace
} // namespace zdr::client::routing_test
