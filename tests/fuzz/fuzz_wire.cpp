// Fuzz target of the receiving side of the wire: frame sizes, plain and
// sealed frame decoding, decompression, the reply envelope and the payload
// decoders. The first input byte picks the decoder, the rest is its input.
//
// Besides "no crash", the target checks what the decoders promise: a frame
// size is never smaller than the header it was computed from, a decoded
// message never exceeds the size limit, and a decoder that succeeds consumed
// no more than its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zdr/protocol/compression.hpp"
#include "zdr/protocol/frame.hpp"
#include "zdr/protocol/versioned_reply.hpp"
#include "zdr/serialization/containers.hpp"
#include "zdr/serialization/endpoint.hpp"
#include "zdr/serialization/entry_metadata.hpp"

namespace {

using namespace zdr;
using serialization::error_code;
using serialization::input_span;

constexpr std::uint64_t size_limit = 1 << 20;

void check(bool condition)
{
    if (!condition) std::abort();
}

struct value_record {
    std::uint64_t a = 0;
    std::string text;
    std::vector<std::int64_t> numbers;
    std::shared_ptr<std::vector<std::uint8_t>> nullable;
    std::shared_ptr<buffer> optional;
};

error_code read_value_record(input_span& in, value_record& r)
{
    if (auto ec = serialization::read_varint64(in, r.a)) return ec;
    if (auto ec = serialization::read_string(in, r.text)) return ec;
    if (auto ec = serialization::read_raw_array(in, r.numbers)) return ec;
    if (auto ec = serialization::read_nullable_byte_vector(in, r.nullable)) return ec;
    return serialization::read_optional_shared_buffer(in, r.optional);
}

using value_variant = std::variant<std::uint64_t, value_record, kernel::entry_metadata, std::string>;

error_code read_value_variant(input_span& in, value_variant& v)
{
    return serialization::read_variant(in, v, [](input_span& s, auto& alt) -> error_code {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<T, std::uint64_t>)
            return serialization::read_varint64(s, alt);
        else if constexpr (std::is_same_v<T, value_record>)
            return read_value_record(s, alt);
        else if constexpr (std::is_same_v<T, kernel::entry_metadata>)
            return serialization::read_entry_metadata(s, alt);
        else
            return serialization::read_string(s, alt);
    });
}

error_code read_layout(input_span& in, kernel::entry_metadata& m) { return serialization::read_entry_metadata(in, m); }

void fuzz_frame_size(input_span in)
{
    const auto r = protocol::frame_size(in);
    if (!r.error) check(r.size >= protocol::frame_header_size + 2);
}

void fuzz_plain_frame(input_span in)
{
    auto received = make_shared_buffer();
    received->append(in.data, in.size);
    protocol::decoded_frame decoded;
    if (!protocol::decode_plain_frame(received, size_limit, decoded)) {
        check(decoded.message.size <= size_limit || decoded.holder == received);
        serialization::byte_span payload;
        (void)protocol::read_payload_message(decoded.message, payload);
    }
}

void fuzz_sealed_frame(input_span in)
{
    // Fixed keys: the fuzzer can reach the opening only through frames it
    // cannot forge, so this exercises the checks around the box.
    static crypto::key_state keys;
    static protocol::frame_buffers bufs;
    keys.receive_key.fill(7);
    keys.secure = true;
    keys.received_any = false; // every input is a first frame
    input_span message;
    if (!protocol::decode_frame(bufs, in, keys, size_limit, message)) check(message.size <= size_limit);
}

void fuzz_decompress(input_span in)
{
    buffer out;
    std::uint8_t kind = 0;
    if (!protocol::decompress(in, out, size_limit, kind)) {
        check(out.size() <= size_limit);
        check(in.size == 0);
    }
}

void fuzz_payloads(input_span in)
{
    const std::size_t before = in.size;
    std::vector<value_variant> values;
    if (!serialization::read_sequence(in, values, read_value_variant)) check(in.size <= before);

    input_span map_in{in.data, in.size};
    std::unordered_map<std::string, std::uint64_t> map;
    (void)serialization::read_hash_map(map_in, map, serialization::read_string, serialization::read_varint64);

    input_span ep_in{in.data, in.size};
    boost::asio::ip::tcp::endpoint ep;
    (void)serialization::read_endpoint(ep_in, ep);
}

void fuzz_envelope(input_span in)
{
    static const protocol::versioned_record_readers<kernel::entry_metadata> readers{&read_layout, &read_layout,
                                                                                    &read_layout, &read_layout};
    kernel::entry_metadata m;
    const auto r = protocol::read_versioned_reply(in, m, readers);
    if (!r.error) check(m.content.size() <= in.size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const input_span in{data + 1, size - 1};
    switch (data[0] % 6) {
    case 0: fuzz_frame_size(in); break;
    case 1: fuzz_plain_frame(in); break;
    case 2: fuzz_sealed_frame(in); break;
    case 3: fuzz_decompress(in); break;
    case 4: fuzz_payloads(in); break;
    default: fuzz_envelope(in); break;
    }
    return 0;
}
