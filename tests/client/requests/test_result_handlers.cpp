// Result handlers of single carrier replies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <lz4.h>

#include "zdr/client/requests/result_handlers.hpp"
#include "zdr/util/error_categories.hpp"

namespace test_result_handlers {

namespace {

using namespace zdr;

// Every field differs from its default, so a handler that copies only part of the identifier fails
// the comparison with this value.
zdr::uuid stamp()
{
    zdr::uuid u;
    u.first = 1;
    u.second = 2;
    u.node_id = id_of_name("n");
    u.counter = 3;
    return u;
}

// One result goes through three calls and gathers changes on the way: first plain, then with
// content, then with content and an error. The order matters, since the last step shows which of
// the two problems is reported.
TEST(ResultHandlers, NodeCallCopiesTheStampAndRefusesContent)
{
    client::node_trace trace;
    trace.set_enabled(true);
    zdr::protocol::result r;
    r.uuid = stamp();
    r.node_text = "node a";
    r.profile = {{1, 2}};
    zdr::uuid slot;
    auto out = chord::complete_node_call(&trace, r, slot);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.code, zdr_e_ok);
    EXPECT_EQ(slot, stamp());
    // One completed call makes one trace entry, which takes the node's text from the result.
    ASSERT_EQ(trace.entries().size(), 1u);
    EXPECT_EQ(trace.entries()[0].node, "node a");

    const std::uint8_t three[] = {1, 2, 3};
    r.content = zdr::slice{three, 3};
    // Cleared so that the stamp found afterwards must come from this call and not from the one
    // before.
    slot = {};
    out = chord::complete_node_call(&trace, r, slot);
    EXPECT_EQ(out.error, zdr::network::error::spurious_data);
    EXPECT_EQ(out.code, zdr_e_invalid_reply);
    EXPECT_EQ(slot, stamp()) << "the identifier is copied before the content is checked";

    // The three content bytes are still in place. The node's error is looked at first, so it is
    // what the caller sees, and neither the content check nor the copy of the identifier is
    // reached.
    r.error = zdr::kernel::error::entry_not_found;
    slot = {};
    out = chord::complete_node_call(&trace, r, slot);
    EXPECT_EQ(out.code, zdr_e_alias_not_found);
    EXPECT_EQ(slot, zdr::uuid{}) << "a failed result leaves the slot alone";
}

// Unlike the plain handler above, this one accepts content it has no use for. It also runs without
// a trace, given as a null pointer.
TEST(ResultHandlers, ValueHandlerIgnoresContent)
{
    zdr::protocol::result r;
    r.value = -9;
    const std::uint8_t one[] = {1};
    r.content = zdr::slice{one, 1};
    zdr::uuid slot;
    std::int64_t value = 0;
    auto out = chord::complete_node_call_with_value(nullptr, r, slot, value);
    EXPECT_EQ(out.code, zdr_e_ok);
    EXPECT_EQ(value, -9);
}

// Builds a compressed content: two bytes 0x42, the unpacked size as four bytes in the machine's
// own order, then the LZ4 block. The announced size is a separate parameter so that a test can
// state one that doesn't match the text.
std::vector<std::uint8_t> compressed(const std::string& text, std::uint32_t announced)
{
    // LZ4_compressBound gives the largest size the block can reach, so the compression can't run
    // out of room. The vector is cut to the real size once that is known.
    std::vector<std::uint8_t> out(6 + LZ4_compressBound(static_cast<int>(text.size())));
    out[0] = 0x42;
    out[1] = 0x42;
    std::memcpy(out.data() + 2, &announced, 4);
    const int n = LZ4_compress_default(text.data(), reinterpret_cast<char*>(out.data() + 6),
                                       static_cast<int>(text.size()), static_cast<int>(out.size() - 6));
    out.resize(6 + static_cast<std::size_t>(n));
    return out;
}

TEST(ResultHandlers, BufferHandlerUnpacksAndKeepsTheBytesAlive)
{
    util::objects_tracker tracker;
    auto reply = std::make_shared<zdr::buffer>();
    const auto packed = compressed("abcd", 4);
    reply->append(packed.data(), packed.size());
    zdr::protocol::result r;
    r.content = zdr::slice{reply->data(), reply->size()};
    r.uuid = stamp();
    zdr::uuid slot;
    chord::content_slot content;
    auto out = chord::complete_node_call_with_buffer(nullptr, &tracker, reply, r, slot, content);
    EXPECT_EQ(out.code, zdr_e_ok);
    ASSERT_EQ(content.size, 4u);
    EXPECT_EQ(std::memcmp(content.data, "abcd", 4), 0);
    EXPECT_NE(content.holder.get(), reply.get()) << "the decompressed bytes have a buffer of their own";
    EXPECT_EQ(tracker.key_count(), 1u);
    std::weak_ptr<const zdr::buffer> held = content.holder;
    // The tracker is keyed by the address of the bytes. It has to be copied before the slot is
    // cleared, or there would be nothing left to untrack with.
    const void* key = content.data;
    content = {};
    EXPECT_FALSE(held.expired()) << "the tracker keeps the bytes until the caller releases them";
    tracker.untrack(key);
    // The slot and the tracker were the only owners. Once both have let go the buffer is freed, so
    // a caller who never releases keeps it in memory.
    EXPECT_TRUE(held.expired());

    // The block unpacks to 3 bytes but announces 4. The handler then doesn't fail: it hands out
    // the reply's bytes as they came, prefix included, and the holder is the reply buffer itself.
    const auto short_block = compressed("abc", 4);
    auto reply2 = std::make_shared<zdr::buffer>();
    reply2->append(short_block.data(), short_block.size());
    r.content = zdr::slice{reply2->data(), reply2->size()};
    r.error = zdr::kernel::error::entry_not_found;
    out = chord::complete_node_call_with_buffer(nullptr, &tracker, reply2, r, slot, content);
    EXPECT_EQ(out.code, zdr_e_alias_not_found) << "the node's error, after the content was stored";
    EXPECT_EQ(content.data, reply2->data());
    EXPECT_EQ(content.size, reply2->size());
    EXPECT_EQ(content.holder, reply2);
}

// Feeds contents of growing length: none, the byte alone, then the byte with a buffer after it.
// The two short ones fail with different errors.
TEST(ResultHandlers, ByteAndBufferHandler)
{
    zdr::protocol::result r;
    zdr::uuid slot;
    std::uint8_t byte = 0;
    std::shared_ptr<zdr::buffer> buf;
    auto out = chord::complete_node_call_with_byte_and_buffer(nullptr, r, slot, byte, buf);
    EXPECT_EQ(out.error, zdr::network::error::data_corrupted);
    EXPECT_EQ(out.code, zdr_e_invalid_reply);

    const std::uint8_t only_byte[] = {7};
    r.content = zdr::slice{only_byte, 1};
    out = chord::complete_node_call_with_byte_and_buffer(nullptr, r, slot, byte, buf);
    EXPECT_EQ(out.error, zdr::serialization::error::unexpected_eof);
    // The byte is stored before the rest is read, so it has changed although the call failed.
    // Callers must go by the returned error and not by the output.
    EXPECT_EQ(byte, 7);

    // The first byte is the value 9, and the 0x02 before the letters is the length of "hi".
    const std::uint8_t full[] = {9, 0x04, 0x02, 'h', 'i'};
    r.content = zdr::slice{full, sizeof full};
    out = chord::complete_node_call_with_byte_and_buffer(nullptr, r, slot, byte, buf);
    EXPECT_EQ(out.code, zdr_e_ok);
    EXPECT_EQ(byte, 9);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf->data()), buf->size()), "hi");
}

} // namespace

} // namespace test_result_handlers
