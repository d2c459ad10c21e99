// Request bodies, carrier requests built around them and the size estimates
// of chord messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zdr/chord/wire.hpp"
#include "zdr/client/bodies/carrier_request.hpp"
#include "zdr/client/bodies/entry_requests.hpp"

namespace {

using namespace zdr;
using bytes = std::vector<std::uint8_t>;

// Copies the payload into an owned vector, so gtest compares the bytes by value and prints them
// when a row fails.
bytes of(const client::encoded_request& b) { return {b.payload.begin(), b.payload.end()}; }

const std::string a = "a";
const std::string t = "t";

TEST(RequestBodies, EachCodeLaysOutItsFieldsWithItsKind)
{
    // One case: the name shown on failure, the finished body, its exact bytes and the kind number
    // that goes out beside them. The kind isn't part of the bytes, so it is checked on its own.
    struct row {
        const char* what;
        client::encoded_request body;
        bytes expected;
        std::uint64_t kind;
    };
    const std::uint8_t raw[] = {0xAA, 0xBB};
    // Every body starts with its code as two bytes, low byte first, then a format byte: 0x02 for
    // code 117 and 0x00 for the others here. A string is its length and its bytes, and
    // with_terminator counts the zero, so "a" becomes 02 61 00. Counts use seven-bit groups, low
    // group first: 300 is 2 * 128 + 44, written AC 02. Flags are 0x80 for true and 0x04 for false.
    // The trailing number of code 12 is one plain byte (255 is FF), while the 128 in code 10 takes
    // two (80 01).
    const std::vector<row> rows = {
        {"state request",
         client::serialize_request_body<8>({client::with_terminator(a), 2}),
         {0x08, 0x00, 0x00, 0x02, 0x61, 0x00, 0x02},
         5},
        {"privilege read",
         client::serialize_request_body<17>({client::with_terminator(t)}),
         {0x11, 0x00, 0x00, 0x02, 0x74, 0x00},
         6},
        {"create link",
         client::serialize_request_body<91>({client::with_terminator(t)}),
         {0x5B, 0x00, 0x00, 0x02, 0x74, 0x00},
         1},
        {"create tag",
         client::serialize_request_body<150>({client::with_terminator(t), 5}),
         {0x96, 0x00, 0x00, 0x02, 0x74, 0x00, 0x05},
         1},
        {"remove link",
         client::serialize_request_body<12>({client::with_terminator(t), 255}),
         {0x0C, 0x00, 0x00, 0x02, 0x74, 0x00, 0xFF},
         1},
        {"entry read",
         client::serialize_request_body<2>({client::with_terminator(t)}),
         {0x02, 0x00, 0x00, 0x02, 0x74, 0x00},
         2},
        {"table description",
         client::serialize_request_body<117>({serialization::byte_span{raw, 2}}),
         {0x75, 0x00, 0x02, 0x02, 0xAA, 0xBB},
         2},
        {"code 150 with abc and byte 1",
         client::serialize_request_body<150>({"abc", 1}),
         {150, 0x00, 0x00, 0x03, 'a', 'b', 'c', 0x01},
         1},
        {"code 17, grants read", client::serialize_request_body<17>({"t"}), {17, 0, 0, 1, 't'}, 6},
        {"code 91", client::serialize_request_body<91>({"t"}), {91, 0, 0, 1, 't'}, 1},
        {"code 10, flag false",
         client::serialize_request_body<10>({"ab", 3, 127, 128, false}),
         {10, 0, 0, 2, 'a', 'b', 3, 0x7F, 0x80, 0x01, 0x04},
         6},
        {"code 10, flag true",
         client::serialize_request_body<10>({"", 0, 0, 0, true}),
         {10, 0, 0, 0, 0, 0, 0, 0x80},
         6},
        {"code 10",
         client::serialize_request_body<10>({"t", 7, 300, 1, true}),
         {0x0A, 0x00, 0x00, 0x01, 0x74, 0x07, 0xAC, 0x02, 0x01, 0x80},
         6},
        {"affix count: affix, type, limit, two flags",
         client::serialize_request_body<15>({"ab", 2, 300, true, false}),
         {0x0F, 0x00, 0x00, 0x02, 'a', 'b', 0x02, 0xAC, 0x02, 0x80, 0x04},
         6},
        {"listing by type: type, 0, maximum count, true",
         client::serialize_request_body<18>({18, 128}),
         {0x12, 0x00, 0x00, 0x12, 0x00, 0x80, 0x01, 0x80},
         6},
        {"listing by type without a limit",
         client::serialize_request_body<18>({5, ~0ull >> 1}),
         {0x12, 0x00, 0x00, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x80},
         6},
        {"listing by prefix and suffix",
         client::serialize_request_body<102>({"p", "sx", 3, 5, false}),
         {0x66, 0x00, 0x00, 0x01, 'p', 0x02, 's', 'x', 0x03, 0x00, 0x05, 0x04},
         6},
        {"code 90", client::serialize_request_body<90>({client::with_terminator(t)}), {0x5A, 0, 0, 0x02, 't', 0x00}, 1},
        {"code 184, the caller's bytes",
         client::serialize_request_body<184>({serialization::byte_span{raw, 2}}),
         {0xB8, 0x00, 0x00, 0x02, 0xAA, 0xBB},
         1},
        {"code 184, no bytes", client::serialize_request_body<184>({}), {0xB8, 0x00, 0x00, 0x00}, 1},
    };
    // The bodies were all built while the table was initialized, so this loop only compares. A new
    // row needs nothing here.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // ASSERT returns from the whole test, so a body that failed to serialize also stops the
        // rows after it. The fields read below mean something only when there is no error.
        ASSERT_FALSE(r.body.error);
        EXPECT_EQ(of(r.body), r.expected);
        EXPECT_EQ(r.body.payload_kind, r.kind);
        // The payload is the whole buffer: nothing else travels with it.
        EXPECT_EQ(r.body.payload.data(), r.body.buffer->data());
        EXPECT_EQ(r.body.payload.size(), r.body.buffer->size());
    }
}

// The length prefix grows to two bytes once the string with its zero byte is longer than 127.
// Fields after the name then move by one, which a fixed offset would miss.
TEST(RequestBodies, LongNameTakesATwoByteLength)
{
    const std::string name(200, 'n');
    const auto body = client::serialize_request_body<8>({client::with_terminator(name), 1});
    const bytes out = of(body);
    // Code and format take 3 bytes, the length 2, the name 200, its zero byte 1 and the last field
    // 1, which makes 207.
    ASSERT_EQ(out.size(), 3u + 2 + 200 + 1 + 1);
    // The length is 201, the zero byte included. Its low seven bits are 73 (0x49), and the
    // continuation bit makes that 0xC9; the remaining 128 becomes the second byte, 0x01.
    EXPECT_EQ(out[3], 0xC9);
    EXPECT_EQ(out[4], 0x01);
    // The name starts at offset 5, after the code, the format byte and the two length bytes, so
    // its last letter is at 204 and the zero byte at 205.
    EXPECT_EQ(out[5 + 199], 'n');
    EXPECT_EQ(out[5 + 200], 0x00);
    EXPECT_EQ(out.back(), 0x01);
}

TEST(RequestBodies, EmptyRunIsItsLengthAlone)
{
    std::uint8_t storage[16];
    serialization::scratch_space scratch{storage, sizeof storage};
    serialization::fixed_gather_list<4> list;
    serialization::span_writer<serialization::fixed_gather_list<4>> w{list, scratch};
    // The body goes straight through a span writer here, without the code and format bytes that
    // serialize_request_body puts in front. What remains is the run itself.
    client::bodies::write_request_body(w, client::bytes_body{});
    // An empty run adds no span of its own after the length. The list would otherwise hold two
    // entries, one of them with nothing in it.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(bytes(list[0].begin(), list[0].end()), bytes{0x00});
}

// Builds two requests, one without a context and one with it, because the context changes the
// flags as well as the map.
TEST(CarrierRequestBuilder, FieldsFlagsAndContext)
{
    const zdr::id key = id_of_name("entry");
    zdr::uuid tx;
    tx.first = 9;
    tx.node_id = id_of_name("node");
    chord::request_context none;
    // With an empty context the flags go out exactly as given (0x20) and no context bit is added.
    // The context version is 1 even so.
    auto plain = client::build_carrier_request_for<8>(key, {client::with_terminator(a), 1}, none, 3, tx, 0x20);
    ASSERT_FALSE(plain.error);
    EXPECT_EQ(plain.request.flags, 0x20);
    EXPECT_TRUE(plain.request.context.empty());
    EXPECT_EQ(plain.request.context_version, 1);
    EXPECT_EQ(plain.request.id, key);
    EXPECT_EQ(plain.request.index, 3u);
    EXPECT_EQ(plain.request.uuid, tx);
    EXPECT_EQ(plain.request.count, 1);
    // The builder leaves the node at its default value. Nothing passed in here names a
    // destination.
    EXPECT_EQ(plain.request.node, chord::node_info{});
    EXPECT_EQ(plain.request.payload_kind, 5u);
    // The request's payload points into the buffer that the same result holds. Code that moves the
    // request elsewhere has to keep that buffer alive as long as the payload is read.
    EXPECT_EQ(plain.request.payload.data(), plain.buffer->data());

    chord::request_context ctx{{"k1", "v1"}, {"k2", "v2"}};
    auto with = client::build_carrier_request_for<17>(key, {client::with_terminator(t)}, ctx, 0, {}, 0x04);
    ASSERT_FALSE(with.error);
    // A context with entries sets one more bit on top of the caller's flags: 0x04 | 0x40 is 0x44.
    EXPECT_EQ(with.request.flags, 0x44);
    EXPECT_EQ(with.request.context, ctx);
    EXPECT_EQ(ctx.size(), 2u) << "the caller's map is left as it was";
}

TEST(CarrierRequestBuilder, AFailedBodyGivesAnEmptyRequest)
{
    // The failed body still has a buffer, so the error alone has to stop the wrapping; a test for
    // a null buffer would let it through.
    client::encoded_request failed;
    failed.buffer = make_shared_buffer();
    failed.error = serialization::error::unsupported_type;
    chord::request_context ctx{{"k", "v"}};
    // The id, the index and the flags are given with real values, and the context has an entry.
    // The comparison with a default request below therefore fails if even one of them is copied
    // before the error is looked at.
    auto out = client::wrap_carrier_request(failed, {id_of_name("x"), 4, {}, 0x20, {}, 1}, ctx);
    EXPECT_EQ(out.error, serialization::error::unsupported_type);
    EXPECT_EQ(out.request, chord::chord_carrier_request{});
}

// Makes a reply whose only set field is its content. The slice is made from a pointer and a
// length, and each caller here keeps its vector alive for as long as it uses the reply.
chord::chord_carrier_reply reply_with_content(const std::vector<std::uint8_t>& content)
{
    chord::chord_carrier_reply r;
    r.result.content = zdr::slice{content.data(), content.size()};
    return r;
}

// Pins exact estimates, so a change to the size table shows up here even when the result is still
// large enough for the test below.
TEST(EncodedSizeEstimate, TableValues)
{
    const std::vector<std::uint8_t> content{1, 2, 3};
    EXPECT_EQ(client::estimate_encoded_size(chord::chord_request_ping{}), (client::encoded_size_estimate{0, 0}));
    EXPECT_EQ(client::estimate_encoded_size(chord::chord_carrier_request{}), (client::encoded_size_estimate{2, 173}));
    EXPECT_EQ(client::estimate_encoded_size(reply_with_content(content)), (client::encoded_size_estimate{21, 211}));
    // Two replies cost twice one reply plus a fixed part for the list: 2 * 21 + 2 is 44 and 2 *
    // 211 + 20 is 442.
    EXPECT_EQ(
        client::estimate_encoded_size(chord::carrier_replies{reply_with_content(content), reply_with_content(content)}),
        (client::encoded_size_estimate{44, 442}));
    chord::chord_carrier_request with_context;
    with_context.flags = chord::flag_has_context;
    with_context.context = {{"key", "value"}};
    // Starts from the 173 of a request without context. The 3 and the 5 are the lengths of "key"
    // and "value", each with 2 beside it, and the 4 is added once; the total is 189. The first
    // number rises from 2 to 3.
    EXPECT_EQ(client::estimate_encoded_size(with_context), (client::encoded_size_estimate{3, 173 + 4 + 2 + 3 + 2 + 5}));
    // Brings the variant into its valueless state. emplace drops the ping and then builds the new
    // alternative from thrower, whose conversion throws, so neither the old nor the new value is
    // left.
    chord::chord_message valueless = chord::chord_request_ping{};
    try {
        struct thrower {
            operator chord::chord_request_node_stop() const { throw 1; }
        };
        valueless.emplace<chord::chord_request_node_stop>(thrower{});
    } catch (int) {}
    // Without this check the next expectation could pass or fail for the wrong reason, because the
    // estimate is meant to throw only for a variant that holds nothing.
    ASSERT_TRUE(valueless.valueless_by_exception());
    EXPECT_THROW((void)client::estimate_encoded_size(valueless), std::bad_variant_access);
}

// Encodes real messages and checks that the estimate is never below the bytes produced. The fields
// are filled so that numbers and strings take much room.
TEST(EncodedSizeEstimate, BoundsTheBytesActuallyEncoded)
{
    const std::vector<std::uint8_t> content(40, 7);
    chord::chord_carrier_request req;
    req.id = id_of_name("x");
    // All ones is the worst case for a number written in seven-bit groups: 64 bits need ten bytes.
    // A small index would leave most of the estimate untested.
    req.index = ~0ull;
    req.uuid.first = ~0ull;
    req.uuid.second = ~0ull;
    req.uuid.counter = ~0u;
    req.payload_kind = ~0ull;
    req.payload = zdr::slice{content.data(), content.size()};
    req.flags = chord::flag_has_context;
    req.context_version = 1;
    // The value of 300 characters is past 127, so its length no longer fits one seven-bit group.
    // The short entry beside it covers the common case.
    req.context = {{"alpha", "beta"}, {"gamma", std::string(300, 'z')}};
    chord::chord_carrier_reply rep = reply_with_content(content);
    rep.index = ~0ull;
    rep.result.value = -1;
    rep.result.node_text = "node 127.0.0.1:2836";
    rep.result.profile = {{1, ~0ull}, {2, 5}};
    rep.result.error = zdr::kernel::error::entry_not_found;
    const std::vector<chord::chord_message> messages = {
        req,         chord::carrier_requests{req, req},
        rep,         chord::carrier_replies{rep, rep, rep},
        rep.result,  chord::arc{},
        zdr::uuid{}, chord::chord_request_node_stop{"stop"},
    };
    for (const auto& m : messages) {
        SCOPED_TRACE(chord::name_of_alternative(m));
        const auto e = client::estimate_encoded_size(m);
        const buffer encoded = chord::encode_chord_message(m);
        // Payloads and contents are referenced; the index byte of the
        // message itself is the frame writer's.
        std::size_t referenced = 1;
        // Each message refers to the same 40 bytes, but the encoding writes them once for every
        // request or reply. Three replies therefore add 120, and with the index byte referenced is
        // 121. A new alternative that carries content needs its own line here.
        if (std::holds_alternative<chord::chord_carrier_request>(m)) referenced += content.size();
        if (std::holds_alternative<chord::carrier_requests>(m)) referenced += 2 * content.size();
        if (std::holds_alternative<chord::chord_carrier_reply>(m)) referenced += content.size();
        if (std::holds_alternative<chord::carrier_replies>(m)) referenced += 3 * content.size();
        if (std::holds_alternative<zdr::protocol::result>(m)) referenced += content.size();
        // The estimate may be too large but not too small, hence the comparison by order and not
        // by equality.
        EXPECT_GE(e.bytes + referenced, encoded.size());
    }
}

} // namespace
