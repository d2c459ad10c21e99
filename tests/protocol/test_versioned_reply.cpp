// The versioned reply envelope.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/serialization/wire_bytes.hpp"
#include "zdr/protocol/versioned_reply.hpp"

namespace zdr::protocol {
namespace {

using serialization::input_span;
using test::bytes;
using test::hex;

// Receives what a layout reader decoded. The version starts at -1, so a case that expects -1 shows
// that no reader ran.
struct record {
    int version = -1;
    std::uint64_t value = 0;
};

template <int V>
error_code read_layout(input_span& in, record& r)
{
    // Set before the read, so a failing read still shows which layout was picked: the empty
    // payload expects version 0 together with unexpected_eof.
    r.version = V;
    return serialization::read_varint64(in, r.value);
}

// The position in this list is the version number, so 4 is the first version without a reader.
const versioned_record_readers<record> readers{&read_layout<0>, &read_layout<1>, &read_layout<2>, &read_layout<3>};

TEST(VersionedReply, DispatchAndFallBack)
{
    struct reply_case {
        const char* name;
        const char* wire;
        error_code error;
        int version;
        std::uint64_t value;
    };
    // The marker takes ten bytes and the version two more, low byte first: 03 00 2A after the
    // marker selects reader 3, which reads 2A as 42. With a single byte after the marker, the
    // payload is read from its start as version 0, and the marker itself becomes the value.
    const reply_case cases[] = {
        {"marker, version 3", "94 F6 FF FF FF FF FF FF FF 01 03 00 2A", {}, 3, 42},
        {"marker, version 0", "94 F6 FF FF FF FF FF FF FF 01 00 00 07", {}, 0, 7},
        {"marker, version 4", "94 F6 FF FF FF FF FF FF FF 01 04 00 2A", serialization::error::unsupported_type, -1, 0},
        {"no marker", "2A", {}, 0, 42},
        {"empty payload", "", serialization::error::unexpected_eof, 0, 0},
        {"marker without version", "94 F6 FF FF FF FF FF FF FF 01 03", {}, 0, versioned_reply_marker},
        {"other value first", "95 F6 FF FF FF FF FF FF FF 01 03 00", {}, 0, 0xFFFFFFFFFFFFFB15ull},
    };
    for (const auto& c : cases) {
        const bytes wire = hex(c.wire);
        record r;
        const auto result = read_versioned_reply(test::span_of(wire), r, readers);
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(r.version, c.version) << c.name;
        if (!c.error) {
            EXPECT_EQ(r.value, c.value) << c.name;
            EXPECT_EQ(result.api_error, zdr_e_ok);
        } else {
            EXPECT_NE(result.api_error, zdr_e_ok);
        }
    }
}

} // namespace
} // namespace zdr::protocol
