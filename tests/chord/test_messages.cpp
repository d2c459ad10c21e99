// Chord messages on the wire: every alternative through the client's codec
// and the node double's independent one, golden bytes, and malformed input.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

#include "tests/support/node/node_wire.hpp"
#include "zdr/chord/carrier_context.hpp"
#include "zdr/chord/wire.hpp"
#include "zdr/util/error_categories.hpp"

namespace test_messages {

namespace {

using namespace zdr;
using namespace zdr::chord;
using bytes = std::vector<std::uint8_t>;
using boost::asio::ip::make_address;

// Builds one sample of each message kind from small seeded helpers, encodes it, and checks the
// bytes, the decoded value and the error for damaged copies. samples() feeds the round-trip,
// size-bound and truncation tests, so a message added there is covered by all three. The remaining
// tests start from make_request or a single message and edit the encoded bytes by hand where the
// encoder cannot produce the wanted input. The constants here sit at namespace scope because the
// helpers build slices over their bytes, which must outlive the messages.
const bytes payload_a = {0x17, 0x00, 0x00, 0x02};
const bytes payload_b(3000, 0x5A);
const std::string content_text = "{\"local\":{}}";

// Spreads one seed over four different words, so swapped or dropped words show up in a comparison.
// ~seed fills the high bytes: seed 1 gives {1, 4, 0xFFFFFFFFFFFFFFFE, 128}.
zdr::id make_id(std::uint64_t seed) { return zdr::id{{seed, seed * 3 + 1, ~seed, seed << 7}}; }

node_info v4_node(std::uint64_t seed)
{
    return {make_id(seed), tcp_endpoint{make_address("127.0.0.1"), static_cast<std::uint16_t>(2836 + seed)}};
}

node_info v6_node(std::uint64_t seed)
{
    // The IPv6 counterpart of v4_node uses the seed itself as port, cut to 16 bits, and an address
    // whose groups differ so that a reordering is noticed.
    return {make_id(seed), tcp_endpoint{make_address("fe80::1:2:3"), static_cast<std::uint16_t>(seed)}};
}

zdr::uuid make_uuid() { return zdr::uuid{1700000000, 123456789, make_id(9), 42}; }

// Without context the request carries just flag_grouped. GoldenBytes, the malformed cases and the
// batch test rely on this and set the context fields themselves.
chord_carrier_request make_request(bool with_context)
{
    chord_carrier_request r;
    r.id = make_id(5);
    // Larger than 255, so an encoder that kept a single byte would not round-trip it.
    r.index = 300;
    r.uuid = make_uuid();
    r.flags = flag_grouped;
    r.count = 1;
    r.payload_kind = 2;
    r.payload = zdr::slice{payload_a.data(), payload_a.size()};
    if (with_context) {
        // The flag goes with the context: it has to be set for the context fields to count as part
        // of the message, so it is added together with the version and the entries.
        r.flags |= flag_has_context;
        r.context_version = 1;
        r.context.emplace("trace", "abc");
        // An empty key and a value of 300 bytes are the two edge cases of a 16-bit length: zero,
        // and 0x012C, which needs both of its bytes.
        r.context.emplace("", std::string(300, 'v'));
    }
    return r;
}

// A result with its fields filled: a failing error code, a negative value, and a profile number of
// 2^40 that does not fit 32 bits. The default-constructed result in samples() covers the opposite
// end.
zdr::protocol::result make_result()
{
    zdr::protocol::result r;
    r.error = zdr::kernel::error::entry_not_found;
    r.content = zdr::slice{reinterpret_cast<const std::uint8_t*>(content_text.data()), content_text.size()};
    r.value = -5;
    r.uuid = make_uuid();
    r.node_text = "node 127.0.0.1:2836";
    r.profile = {{1, 0}, {7, 1ull << 40}};
    return r;
}

chord_carrier_reply make_reply(std::uint64_t index)
{
    chord_carrier_reply r;
    // The index also seeds the node, so replies within one vector differ and a decoder that mixed
    // up elements would be caught.
    r.node = v6_node(index);
    r.uuid = make_uuid();
    r.index = index;
    r.result = make_result();
    return r;
}

// One sample of every alternative, in index order.
std::vector<chord_message> samples()
{
    chord_request_new_range range;
    range.range = arc{v4_node(1), v6_node(2), v4_node(3)};
    range.uuid = make_uuid();
    chord_carrier_request big = make_request(false);
    // 3000 bytes need a length longer than one byte, and placing this request between two small
    // ones shows that the decoder finds the start of the next element.
    big.payload = zdr::slice{payload_b.data(), payload_b.size()};
    zdr::protocol::result success;
    // The position in this list must equal the variant index, which the round-trip test asserts. A
    // new alternative needs its sample at the matching place.
    return {
        chord_request_ping{},
        chord_request_timestamp{},
        chord_request_config{},
        chord_request_predecessor_changed{v6_node(4)},
        chord_request_get_successor_of{make_id(77)},
        range,
        chord_request_node_stop{"shutting down for maintenance"},
        chord_request_closest_preceding_finger{make_id(78)},
        make_request(true),
        carrier_requests{make_request(false), big, make_request(true)},
        make_reply(0),
        carrier_replies{make_reply(1), make_reply(2)},
        make_uuid(),
        arc{v4_node(10), v4_node(11), v6_node(12)},
        v4_node(13),
        config_directory_placeholder{},
        success,
    };
}

bytes encode(const chord_message& m)
{
    const zdr::buffer b = encode_chord_message(m);
    return bytes(b.begin(), b.end());
}

TEST(ChordMessages, EveryAlternativeRoundTripsThroughBothCodecs)
{
    const auto all = samples();
    // An alternative added to the variant without a sample fails here, before the loop could
    // silently skip it.
    ASSERT_EQ(all.size(), alternative_count);
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(std::string{name_of_alternative(i)});
        ASSERT_EQ(all[i].index(), i);
        const bytes wire = encode(all[i]);
        ASSERT_FALSE(wire.empty());
        // The first byte on the wire is the variant index, which is why the malformed cases can be
        // built by putting an index in front of a body.
        EXPECT_EQ(wire[0], i);

        // Client encoder -> client decoder, into a target holding another value.
        chord_message decoded = chord_request_node_stop{"stale"};
        serialization::input_span in{wire.data(), wire.size()};
        ASSERT_FALSE(read_chord_message(in, decoded));
        // The reader advances the span as it consumes bytes, so zero left means the whole message
        // was used.
        EXPECT_EQ(in.size, 0u);
        EXPECT_TRUE(same_message(decoded, all[i]));

        // Client encoder -> node decoder (written from the layout, not from
        // the client's code).
        const auto at_node = test::node::decode_message(wire);
        ASSERT_TRUE(at_node.has_value());
        EXPECT_TRUE(same_message(*at_node, all[i]));

        // Node encoder -> same bytes.
        EXPECT_EQ(test::node::encode_message(all[i]), wire);
    }
}

TEST(ChordMessages, EncodedSizeBoundCoversEveryAlternative)
{
    for (const chord_message& m : samples()) {
        const protocol::message_estimate e = encoded_size_bound(m);
        const bytes wire = encode(m); // throws when the scratch is too small
        // Payload and content bytes are counted apart from the scratch estimate. The same
        // allowance of 3000 + 12 + 12 = 3024 bytes is added for each sample, whether or not it
        // carries them.
        EXPECT_GE(e.scratch_bytes + payload_b.size() + content_text.size() + payload_a.size() * 3, wire.size());
    }
}

TEST(ChordMessages, GoldenBytes)
{
    // A node endpoint 127.0.0.1:2836.
    const bytes node = encode(node_info{zdr::id{}, tcp_endpoint{make_address("127.0.0.1"), 2836}});
    // Flag byte 0x80, then the address 0x7F000001 and the port 2836 = 0x0B14, both with the low
    // byte first.
    const bytes expected_tail = {0x80, 0x01, 0x00, 0x00, 0x7F, 0x14, 0x0B};
    // One index byte, 32 id bytes and the 7-byte endpoint make 40. Asserting this first also keeps
    // the end() - 7 below within the vector.
    ASSERT_EQ(node.size(), 1 + 32 + expected_tail.size());
    EXPECT_EQ(bytes(node.end() - 7, node.end()), expected_tail);

    // A lone carrier request without context ends with its payload.
    chord_carrier_request r = make_request(false);
    r.flags = 0;
    const bytes plain = encode(r);
    // The payload is preceded by its length, 4, and nothing follows it when the context flag is
    // clear.
    EXPECT_EQ(bytes(plain.end() - 5, plain.end()), (bytes{0x04, 0x17, 0x00, 0x00, 0x02}));
    // One context entry sets 0x40 and adds version 1, count 1 and the strings.
    r.flags = flag_has_context;
    r.context_version = 1;
    r.context.emplace("k", "v");
    const bytes with = encode(r);
    // Two bytes each for version and entry count, then 2 + 1 for the key and 2 + 1 for the value:
    // 10 in total, with each 16-bit number low byte first.
    EXPECT_EQ(bytes(with.end() - 10, with.end()), (bytes{0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 'k', 0x01, 0x00, 'v'}));
}

TEST(ChordMessages, RepeatedContextKeyKeepsFirstValue)
{
    chord_carrier_request r = make_request(false);
    r.flags = flag_has_context;
    r.context_version = 1;
    r.context.emplace("a", "1");
    // The context container keeps one value per key, so the encoder cannot write a duplicate. The
    // test encodes one entry and patches the bytes.
    bytes wire = encode(r);
    // Append a second entry with the same key and bump the count.
    wire[wire.size() - 8] = 2; // entry count low byte (u16 at -8)
    for (std::uint8_t b : bytes{0x01, 0x00, 'a', 0x01, 0x00, '2'}) wire.push_back(b);
    chord_message out;
    serialization::input_span in{wire.data(), wire.size()};
    ASSERT_FALSE(read_chord_message(in, out));
    const auto& got = std::get<chord_carrier_request>(out);
    ASSERT_EQ(got.context.size(), 1u);
    EXPECT_EQ(got.context.at("a"), "1");
}

TEST(ChordMessages, EveryTruncationIsRefused)
{
    for (const chord_message& m : samples()) {
        const bytes wire = encode(m);
        // Starts at zero, so empty input is included, and stops one short of the full message,
        // which would decode.
        for (std::size_t n = 0; n < wire.size(); ++n) {
            chord_message out;
            serialization::input_span in{wire.data(), n};
            const auto ec = read_chord_message(in, out);
            // The exact error matters: no prefix may pass as a shorter valid message, and none may
            // be reported as another kind of damage.
            ASSERT_EQ(ec, serialization::error::unexpected_eof)
                << name_of_alternative(m) << " cut to " << n << " of " << wire.size() << " bytes";
        }
    }
}

struct malformed_case {
    const char* name;
    bytes wire;
    boost::system::error_code expected;
};

bytes with_index(std::uint8_t index, bytes rest)
{
    rest.insert(rest.begin(), index);
    return rest;
}

std::vector<malformed_case> malformed_cases()
{
    std::vector<malformed_case> cases;
    // The defined indices are 0 to 16, so 17 is the first undefined one and 255 the last a byte
    // can hold.
    cases.push_back({"index 17", {17}, serialization::error::inconsistent_result});
    cases.push_back({"index 255", {255, 0, 0}, serialization::error::inconsistent_result});
    // Vector of carrier requests claiming 1000 elements with 50 bytes left.
    cases.push_back({"request count 1000",
                     with_index(9,
                                [] {
                                    // E8 07 is the varint 0x68 + 7 * 128 = 1000. Resizing to 52
                                    // leaves the 50 zero bytes after these two.
                                    bytes b{0xE8, 0x07};
                                    b.resize(52, 0);
                                    return b;
                                }()),
                     serialization::error::unexpected_eof});
    cases.push_back({"reply count near 2^64",
                     with_index(11, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
                     serialization::error::unexpected_eof});
    {
        // Endpoint flag 0x05 in a node info.
        bytes b = encode(v4_node(1));
        // Skips the index byte and the 32 id bytes to reach the endpoint flag, which was 0x80 for
        // this IPv4 node.
        b[1 + 32] = 0x05;
        cases.push_back({"endpoint flag 0x05", b, serialization::error::unexpected_byte});
    }
    {
        // Carrier request context of version 2.
        chord_carrier_request r = make_request(false);
        r.flags = flag_has_context;
        r.context_version = 2;
        // This case depends on the encoder writing the version as given. The refusal is expected
        // from the decoder.
        cases.push_back({"context version 2", encode(r), serialization::error::unsupported_type});
    }
    {
        // A context of 257 entries.
        chord_carrier_request r = make_request(false);
        r.flags = flag_has_context;
        r.context_version = 1;
        bytes b = encode(r);
        // With no entries the message ends in the two count bytes, 00 00. Setting both to 1 gives
        // 0x0101 = 257. No entries follow, yet the expected error is not unexpected_eof, so the
        // limit has to be checked before entries are read.
        b[b.size() - 2] = 0x01;
        b[b.size() - 1] = 0x01;
        cases.push_back({"context of 257 entries", b, serialization::error::unsupported_type});
    }
    {
        // A result whose profile claims more entries than its bytes can hold.
        zdr::protocol::result r;
        bytes b = encode(r);
        // An empty profile leaves its zero count as the last byte, so raising that byte claims 127
        // entries with nothing behind them.
        b.back() = 0x7F;
        cases.push_back({"profile count 127", b, serialization::error::unexpected_eof});
    }
    {
        // A byte run longer than the input.
        bytes b = encode(chord_request_node_stop{"abc"});
        // Byte 1 is the length of the text. It goes from 3 to 4 while three characters follow, so
        // the run ends one byte past the input.
        b[1] = 4;
        cases.push_back({"byte run past the end", b, serialization::error::unexpected_eof});
    }
    return cases;
}

TEST(ChordMessages, MalformedInputIsRefused)
{
    for (const malformed_case& c : malformed_cases()) {
        chord_message out = chord_request_timestamp{};
        serialization::input_span in{c.wire.data(), c.wire.size()};
        EXPECT_EQ(read_chord_message(in, out), c.expected) << c.name;
        // The node double refuses the same bytes.
        EXPECT_FALSE(test::node::decode_message(c.wire).has_value()) << c.name;
    }
}

TEST(ChordMessages, UndefinedIndexLeavesTargetUnchanged)
{
    chord_message out = chord_request_node_stop{"kept"};
    // Braces select the initializer list here: one byte with the value 17, not seventeen bytes.
    const bytes wire{17};
    serialization::input_span in{wire.data(), wire.size()};
    EXPECT_EQ(read_chord_message(in, out), serialization::error::inconsistent_result);
    EXPECT_EQ(std::get<chord_request_node_stop>(out).reason, "kept");
}

TEST(ChordMessages, ResultErrorsTravelWithTheirCategory)
{
    // Success and the generic timed_out are included next to two of the library's own categories,
    // since equal numbers in different categories mean different errors.
    for (boost::system::error_code ec :
         {boost::system::error_code{}, boost::system::error_code{zdr::chord::error::wrong_peer},
          boost::system::error_code{zdr::crypto::error::authentication_failed},
          boost::system::errc::make_error_code(boost::system::errc::timed_out)}) {
        zdr::protocol::result r;
        r.error = ec;
        const bytes wire = encode(r);
        chord_message out;
        serialization::input_span in{wire.data(), wire.size()};
        ASSERT_FALSE(read_chord_message(in, out));
        const auto& got = std::get<zdr::protocol::result>(out);
        EXPECT_EQ(got.error.value(), ec.value());
        // Compares addresses, so the decoded code must refer to the very same category object and
        // not to a lookalike with the same number.
        EXPECT_EQ(&got.error.category(), &ec.category()) << ec.message();
    }
}

TEST(ChordMessages, CopiesOfRequestVectorsAreIndependent)
{
    carrier_requests original{make_request(true), make_request(true)};
    carrier_requests copy = original;
    // Writing through the copy must leave the original's context alone, while the payload pointers
    // checked below stay equal because both refer to the same bytes.
    copy[0].context["trace"] = "changed";
    EXPECT_EQ(original[0].context.at("trace"), "abc");
    EXPECT_EQ(copy[1].payload.data(), original[1].payload.data());
}

// One context attached to a batch of requests: held once, written by each
// request as a copy of its own would be (read back by the node double's
// decoder too), and changed through one request without touching the
// others. A value longer than a string16 travels cut to 65535 bytes.
TEST(ChordMessages, OneContextSharedByABatchTravelsWithEveryRequest)
{
    const shared_request_context context{request_context{{"desk", "fx"}}};
    carrier_requests batch{make_request(false), make_request(false), make_request(false)};
    for (chord_carrier_request& r : batch) attach_request_context(r, context);
    const bytes tail = {0x01, 0x00, 0x01, 0x00, 0x04, 0x00, 'd', 'e', 's', 'k', 0x02, 0x00, 'f', 'x'};
    for (const chord_carrier_request& r : batch) {
        EXPECT_TRUE(r.context.shares_with(context));
        // Attaching adds the context flag and must keep the flags the request already had.
        EXPECT_EQ(r.flags, flag_grouped | flag_has_context);
        const bytes wire = encode(r);
        ASSERT_GE(wire.size(), tail.size());
        // The tail is 14 bytes: version 1, count 1, length 4 with "desk", length 2 with "fx". The
        // size check above keeps the iterator inside the vector.
        EXPECT_EQ(bytes(wire.end() - static_cast<std::ptrdiff_t>(tail.size()), wire.end()), tail);
        const auto at_node = test::node::decode_message(wire);
        ASSERT_TRUE(at_node.has_value());
        const auto& decoded = std::get<chord_carrier_request>(*at_node);
        EXPECT_EQ(decoded.context, (request_context{{"desk", "fx"}}));
    }
    // The whole batch as one message: three requests, each with its context.
    const chord_message all{std::in_place_type<carrier_requests>, batch};
    chord_message back;
    const bytes wire = encode(all);
    serialization::input_span in{wire.data(), wire.size()};
    ASSERT_FALSE(read_chord_message(in, back));
    for (const chord_carrier_request& r : std::get<carrier_requests>(back))
        EXPECT_EQ(r.context, (request_context{{"desk", "fx"}}));

    // From here the shared context is changed through single requests, once by overwriting a value
    // and once by adding a key. Request 0 must still share the original afterwards.
    batch[1].context["desk"] = "rates";
    batch[2].context.emplace("book", "G10");
    EXPECT_EQ(batch[0].context, (request_context{{"desk", "fx"}}));
    EXPECT_TRUE(batch[0].context.shares_with(context));
    EXPECT_EQ(batch[1].context, (request_context{{"desk", "rates"}}));
    EXPECT_EQ(batch[2].context, (request_context{{"desk", "fx"}, {"book", "G10"}}));
    const bytes changed = encode(batch[1]);
    const bytes rates_tail = {0x01, 0x00, 0x01, 0x00, 0x04, 0x00, 'd', 'e', 's',
                              'k',  0x05, 0x00, 'r',  'a',  't',  'e', 's'};
    EXPECT_EQ(bytes(changed.end() - static_cast<std::ptrdiff_t>(rates_tail.size()), changed.end()), rates_tail);
    // Two entries are compared after decoding, so the check does not depend on the order in which
    // they are written.
    const auto two = test::node::decode_message(encode(batch[2]));
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(std::get<chord_carrier_request>(*two).context, (request_context{{"desk", "fx"}, {"book", "G10"}}));

    chord_carrier_request long_value = make_request(false);
    // 65535 is the largest length 16 bits can hold, so 4465 of the 70000 characters are dropped
    // and the message still encodes and decodes.
    attach_request_context(long_value, request_context{{"q", std::string(70000, 's')}});
    const auto cut = test::node::decode_message(encode(long_value));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(std::get<chord_carrier_request>(*cut).context.at("q"), std::string(65535, 's'));
}

} // namespace

} // namespace test_messages
