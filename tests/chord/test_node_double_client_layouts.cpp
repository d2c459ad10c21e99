// The client's batch entry encoder and reply decoder against the node
// double: both sides were written apart from the same layouts, so every
// operation kind that round-trips here agrees on its bytes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/chord/node_double_fixture.hpp"
#include "tests/support/node/table_store.hpp"
#include "zdr/client/bodies/grant_list.hpp"
#include "zdr/client/node_status.hpp"
#include "zdr/client/requests/batch_entries.hpp"
#include "zdr/client/requests/entry_list.hpp"
#include "zdr/client/requests/table_description.hpp"

namespace test_node_double_client_layouts {

namespace {

using namespace zdr;
using namespace zdr::test;
using client::batch_entry;
using client::batch_kind;

// Runs client batch entries through an in-process node and reads the outcome back from the same
// entries. A test fills the numbered slots of each entry, run() encodes the entries, hands them to
// the node and decodes the replies into them, and the test then inspects result and the slots.
// Entries stored by one run() stay in the node for the next one in the same test, so the order of
// the batches matters. The last test skips the batch path and feeds answers of the node straight
// to the client's content readers.
class client_layouts : public ::testing::Test, protected single_node {
protected:
    // Encodes the entries, sends them as one batch, decodes the replies
    // into them.
    void run(std::vector<batch_entry>& entries)
    {
        // Declared outside the loop so that what the encoder keeps here lives until the node has
        // handled the requests and the replies are decoded.
        std::vector<std::shared_ptr<zdr::buffer>> buffers;
        chord::carrier_requests requests;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const named_id name = client::batch_entry_named_id(entries[i]);
            const auto [ec, payload] = client::prepare_batch_entry(entries[i], buffers, name);
            // A failing ASSERT leaves run() but not the calling test, which goes on to its own
            // checks. It is also why run() returns void.
            ASSERT_FALSE(ec) << "entry " << i << ": " << ec.message();
            chord::chord_carrier_request r;
            r.id = name.id;
            // The index is the entry's position in the batch, the same order in which the decoder
            // is given entries and requests.
            r.index = i;
            r.count = 1;
            // 0x14 is 0x10 plus 0x04, the bit that asks for an existence check without content.
            r.flags = entries[i].kind == static_cast<std::int32_t>(batch_kind::has_tag) ? 0x14 : 0x10;
            r.payload_kind = payload.kind;
            r.payload = payload.bytes();
            requests.push_back(r);
        }
        storage.emplace_back();
        const chord::chord_message reply = core->handle(requests, storage.back());
        const auto* replies = std::get_if<chord::carrier_replies>(&reply);
        // get_if gives null when the node answers with another message kind, so this stops before
        // the pointer is used.
        ASSERT_NE(replies, nullptr);
        client::batch_decoder_context context;
        context.tracker = &tracker;
        context.entries = entries.data();
        context.count = entries.size();
        // This covers the decoding of the reply as a whole. The outcome of a single operation,
        // such as a missing entry, lands in that entry's result.
        ASSERT_FALSE(client::decode_carrier_replies(context, *replies, requests));
    }

    static batch_entry make(batch_kind kind, const char* alias)
    {
        batch_entry e;
        e.kind = static_cast<std::int32_t>(kind);
        e.alias = alias;
        return e;
    }

    // Both numbers are slot positions, not a pointer and a length. The place differs by kind: 0
    // and 1 for a blob read, 1 and 2 for get_value, which puts the type first.
    static std::string content_of(const batch_entry& e, int pointer, int size)
    {
        return std::string(static_cast<const char*>(e.pointer(pointer)), e.p[size]);
    }

    // The tracker and the answer storage are members because tests read content through the
    // entries' pointers after run() has returned.
    util::objects_tracker tracker;
    std::vector<node::answer_storage> storage;
};

TEST_F(client_layouts, BlobAndStringKinds)
{
    const std::string first = "first";
    const std::string second = "second";
    std::vector<batch_entry> writes;
    writes.push_back(make(batch_kind::put_blob, "blob"));
    writes.back().set_pointer(0, first.data());
    writes.back().p[1] = first.size();
    writes.back().p[2] = 1500; // expiry 1.5 s
    // Nothing named "string" exists yet, so this update creates the entry and reports a code of
    // its own instead of zdr_e_ok.
    writes.push_back(make(batch_kind::update_string, "string"));
    writes.back().set_pointer(0, first.data());
    writes.back().p[1] = first.size();
    run(writes);
    EXPECT_EQ(writes[0].result, zdr_e_ok);
    EXPECT_EQ(writes[1].result, 0xb0000032u); // created
    // The client takes milliseconds and the node keeps two parts: 1500 ms becomes 1 s and
    // 500'000'000 ns.
    EXPECT_EQ(entries().find("blob")->expiry_seconds, 1);
    EXPECT_EQ(entries().find("blob")->expiry_nanoseconds, 500'000'000);

    std::vector<batch_entry> swaps;
    swaps.push_back(make(batch_kind::cas_blob, "blob"));
    // Slots 0 and 1 are left for the previous content that comes back. The new content goes into 2
    // and 3, and the comparand of the compare-and-swap into 4 and 5.
    swaps.back().set_pointer(2, second.data());
    swaps.back().p[3] = second.size();
    // The comparand equals what is stored, so the swap takes place. The old content is answered
    // here and the reads below find "second".
    swaps.back().set_pointer(4, first.data());
    swaps.back().p[5] = first.size();
    swaps.push_back(make(batch_kind::get_and_update_string, "string"));
    swaps.back().set_pointer(2, second.data());
    swaps.back().p[3] = second.size();
    run(swaps);
    ASSERT_EQ(swaps[0].result, zdr_e_ok);
    EXPECT_EQ(content_of(swaps[0], 0, 1), "first");
    ASSERT_EQ(swaps[1].result, zdr_e_ok);
    EXPECT_EQ(content_of(swaps[1], 0, 1), "first");

    // The absent entry is last in the batch on purpose of its result: its failure must stay with
    // it while the four reads before it succeed.
    std::vector<batch_entry> reads = {make(batch_kind::get_blob, "blob"), make(batch_kind::get_string, "string"),
                                      make(batch_kind::get_value, "blob"), make(batch_kind::get_entry_type, "string"),
                                      make(batch_kind::get_blob, "absent")};
    run(reads);
    ASSERT_EQ(reads[0].result, zdr_e_ok);
    EXPECT_EQ(content_of(reads[0], 0, 1), "second");
    ASSERT_EQ(reads[1].result, zdr_e_ok);
    EXPECT_EQ(content_of(reads[1], 0, 1), "second");
    ASSERT_EQ(reads[2].result, zdr_e_ok);
    EXPECT_EQ(reads[2].p[0], 0u); // bytes
    EXPECT_EQ(content_of(reads[2], 1, 2), "second");
    ASSERT_EQ(reads[3].result, zdr_e_ok);
    EXPECT_EQ(reads[3].p[0], 12u); // string
    EXPECT_EQ(reads[4].result, 0xb1000008u);
}

TEST_F(client_layouts, NumberAndTimeKinds)
{
    // Slots hold 64-bit integers, so a double travels as its bit pattern. The bitwise comparisons
    // below work because 2.5, 0.5 and 3.0 are exact in binary.
    const auto bits = [](double d) {
        std::uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    };
    std::vector<batch_entry> writes = {make(batch_kind::put_integer, "int"), make(batch_kind::put_double, "dbl"),
                                       make(batch_kind::put_timestamp, "ts")};
    // The negative value wraps to its unsigned form for the slot and is cast back to a signed type
    // when checked.
    writes[0].p[0] = static_cast<std::uint64_t>(-40);
    writes[1].p[0] = bits(2.5);
    writes[2].p[0] = 100;
    writes[2].p[1] = 900'000'000;
    run(writes);
    for (const batch_entry& e : writes) EXPECT_EQ(e.result, zdr_e_ok);

    std::vector<batch_entry> adds = {make(batch_kind::add_integer, "int"), make(batch_kind::add_double, "dbl"),
                                     make(batch_kind::add_timestamp, "ts")};
    // For the add kinds the first slots receive the new value, so the operand comes after them:
    // slot 1 for numbers, slots 2 and 3 for a timestamp.
    adds[0].p[1] = 2;
    adds[1].p[1] = bits(0.5);
    adds[2].p[2] = 1;
    adds[2].p[3] = 200'000'000;
    run(adds);
    EXPECT_EQ(adds[0].result, zdr_e_ok);
    EXPECT_EQ(static_cast<std::int64_t>(adds[0].p[0]), -38);
    EXPECT_EQ(adds[1].p[0], bits(3.0));
    // 900'000'000 + 200'000'000 ns passes one second, so 100 + 1 s gains a carry: 102 s and
    // 100'000'000 ns.
    EXPECT_EQ(adds[2].p[0], 102u);
    EXPECT_EQ(adds[2].p[1], 100'000'000u);

    std::vector<batch_entry> reads = {make(batch_kind::get_integer, "int"),  make(batch_kind::get_double, "dbl"),
                                      make(batch_kind::get_timestamp, "ts"), make(batch_kind::get_value, "int"),
                                      make(batch_kind::get_value, "ts"),     make(batch_kind::get_entry_type, "int")};
    run(reads);
    for (const batch_entry& e : reads) EXPECT_EQ(e.result, zdr_e_ok);
    EXPECT_EQ(static_cast<std::int64_t>(reads[0].p[0]), -38);
    EXPECT_EQ(reads[1].p[0], bits(3.0));
    EXPECT_EQ(reads[2].p[0], 102u);
    EXPECT_EQ(reads[2].p[1], 100'000'000u);
    // get_value puts the type code into slot 0 and the value into a slot that depends on the type:
    // 3 for an integer, 5 for the seconds of a timestamp.
    EXPECT_EQ(reads[3].p[0], 1u);
    EXPECT_EQ(static_cast<std::int64_t>(reads[3].p[3]), -38);
    EXPECT_EQ(reads[4].p[0], 11u);
    EXPECT_EQ(reads[4].p[5], 102u);
    // The type read alone must agree with the code get_value gave for the same entry.
    EXPECT_EQ(reads[5].p[0], 1u);

    // A second put of an existing entry is "already exists".
    std::vector<batch_entry> again = {make(batch_kind::put_integer, "int")};
    run(again);
    EXPECT_EQ(again[0].result, 0xb1000009u);
}

TEST_F(client_layouts, TagKinds)
{
    const char* tag = "red";
    std::vector<batch_entry> attach = {make(batch_kind::attach_tag, "car")};
    // The tag is passed by pointer with no length beside it, so it has to be zero-terminated.
    attach[0].set_pointer(0, tag);
    run(attach);
    EXPECT_EQ(attach[0].result, zdr_e_ok);
    // The node keeps the attachment as an entry of its own, whose name is built from the tag and
    // the tagged name.
    EXPECT_TRUE(entries().find("..tag.'red'.'car'.tag"));

    // The order inside the batch is the test: the first check sees the tag, the detach removes it,
    // and the last check must already miss it.
    std::vector<batch_entry> checks = {make(batch_kind::has_tag, "car"), make(batch_kind::detach_tag, "car"),
                                       make(batch_kind::has_tag, "car")};
    for (batch_entry& e : checks) e.set_pointer(0, tag);
    run(checks);
    EXPECT_EQ(checks[0].result, zdr_e_ok); // flag 0x04: existence only, no content
    EXPECT_EQ(checks[1].result, zdr_e_ok);
    EXPECT_EQ(checks[2].result, 0xb1000008u);
}

// The contents the double answers read with the client's own readers.
TEST_F(client_layouts, ContentReaders)
{
    const auto read_all = [](const bytes& content, auto reader) {
        serialization::input_span in{content.data(), content.size()};
        const auto ec = reader(in);
        EXPECT_FALSE(ec) << ec.message();
        // Besides succeeding, a reader must consume the content to its end. It takes the span by
        // reference, so leftover bytes show here.
        EXPECT_TRUE(in.empty());
    };

    node::table t;
    t.name = "tbl";
    t.shard_size_ms = 300'000;
    t.ttl = 86400;
    t.columns = {{"$timestamp", node::column_type::timestamp, 0, ""}, {"s", node::column_type::symbol, 1, "syms"}};
    // The table is created directly in the node, so what follows tests the reading of its
    // description and not the client's encoding of a create request.
    ASSERT_FALSE(node::create_table(*core, t));
    // The last argument is the format byte of the payload, 2 for this request.
    const answer description = send(117, zname("tbl"), zdr::id_of_name("tbl"), {}, 2);
    client::table_description d;
    ASSERT_FALSE(client::read_table_description({description.content.data(), description.content.size()}, d));
    EXPECT_EQ(d.header1, 2u);
    EXPECT_EQ(d.header2, 300'000u);
    EXPECT_EQ(d.header3, 86400u);
    ASSERT_EQ(d.columns.size(), 2u);
    EXPECT_EQ(d.columns[1].name.as_string_view(), "s");
    EXPECT_EQ(d.columns[1].type, 5);
    EXPECT_EQ(d.columns[1].field, 1u);
    EXPECT_EQ(d.columns[1].symbol_table.as_string_view(), "syms");
    EXPECT_FALSE(d.extension);
    EXPECT_EQ(d.layout_number, 1u);

    // Listing by type, and the rights of a tag.
    const answer listed = send(18, {node::entry_type::table, 0x00, 0x00, 0x80}, core->self().node.id);
    std::vector<client::entry_record> records;
    read_all(listed.content, [&](serialization::input_span& in) { return client::read_entry_list(in, records); });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name_view(), "tbl");
    // This 18 is the entry type of a table, not the operation code passed to send above.
    EXPECT_EQ(records[0].type, 18);

    ASSERT_FALSE(on("tag", 150, concat({zname("tag"), {node::entry_type::tag}})).error);
    ASSERT_FALSE(on("tag", 101, concat({zname("tag"), {0x00, 0x01, 0x07, 0x02, 0x04}})).error);
    client::grant_list rights;
    // The temporary answer lives until the end of the full expression, so its content is still
    // valid while the reader runs.
    read_all(on("tag", 17, zname("tag")).content,
             [&](serialization::input_span& in) { return client::read_grant_list(in, rights); });
    ASSERT_EQ(rights.size(), 1u);
    EXPECT_EQ(rights.entries()[0].uid, 7u);
    EXPECT_EQ(rights.entries()[0].inherited_privileges, 6u);

    // The status snapshot.
    statistics::statistics_snapshot snapshot;
    read_all(send(21, {}, core->self().node.id).content,
             [&](serialization::input_span& in) { return statistics::read_statistics_snapshot(in, snapshot); });
    EXPECT_EQ(snapshot.node_id, core->self().node.id);
    EXPECT_EQ(snapshot.engine_version, "1.0.0");
    EXPECT_EQ(snapshot.network.listening_endpoint, core->self().node.endpoint);
    // Counts the table and the tag created above. Adding another entry earlier in this test
    // changes the number.
    EXPECT_EQ(snapshot.entries.resident.count, 2u);
}

} // namespace

} // namespace test_node_double_client_layouts
