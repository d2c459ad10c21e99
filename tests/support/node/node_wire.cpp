/*
 * Turns chord messages into the bytes of the node's wire and back. On the way out a message is
 * encoded by the writer, either into one buffer or as spans that leave long fields where they lie,
 * then compressed, sealed if the channel is secure, and framed. On the way in, frame_size() says
 * how much to read, split_frame() finds the body, unpack_frame() opens and decompresses it, and
 * decode_message() parses the result. Sealing advances the send nonce in the caller's
 * channel_keys. Many results are views into caller buffers or per-thread storage, so they must be
 * used before those buffers are filled again.
 */
#include "tests/support/node/node_wire.hpp"

#include <algorithm>
#include <cstring>

#include <lz4.h>
#include <sodium.h>
#include <zstd.h>

#include "zdr/crypto/aegis256.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::test::node {

namespace {

// Byte fields at least this long are left where they lie when a message is
// encoded as spans.
constexpr std::size_t long_field = 4096;

using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

// ------------------------------------------------------------------ reading

class reader {
public:
    // Keeps pointers into `in` and no copy, so those bytes must stay alive and unchanged while the
    // reader is in use.
    explicit reader(byte_view in) : p_{in.data()}, end_{in.data() + in.size()} {}

    bool ok() const { return ok_; }
    bool at_end() const { return p_ == end_; }
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }

    // Every read ends up here. A read that does not fit clears ok_, and nothing sets it again:
    // later calls return null and the number readers give 0. A caller can therefore decode a whole
    // structure and test ok() once at the end, as decode_message() does.
    const std::uint8_t* take(std::size_t n)
    {
        if (!ok_ || left() < n) {
            ok_ = false;
            return nullptr;
        }
        const std::uint8_t* at = p_;
        p_ += n;
        return at;
    }
    std::uint8_t u8()
    {
        const std::uint8_t* b = take(1);
        return b ? b[0] : 0;
    }
    std::uint16_t u16()
    {
        const std::uint8_t* b = take(2);
        // Low byte first: the bytes 14 0B read as 0x0B14, the value the frame functions compare
        // with.
        return b ? static_cast<std::uint16_t>(b[0] + 256 * b[1]) : 0;
    }
    std::uint32_t u32()
    {
        const std::uint8_t* b = take(4);
        if (!b) return 0;
        std::uint32_t v = 0;
        // Starts at the highest byte so that the lowest ends up in the low bits: 01 02 00 00 gives
        // 0x0201, or 513.
        for (int i = 3; i >= 0; --i) v = (v << 8) | b[i];
        return v;
    }
    std::uint64_t u64()
    {
        const std::uint8_t* b = take(8);
        if (!b) return 0;
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
        return v;
    }
    // Seven bits per byte, lowest group first, with the high bit set while more bytes follow: AC
    // 02 gives 44 + (2 << 7) = 300.
    std::uint64_t varint()
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 10; ++i) {
            const std::uint8_t b = u8();
            if (!ok_) return 0;
            // At i = 9 the shift is 63, so a single bit of the tenth byte still fits into 64; a
            // larger group there adds nothing to the value.
            if (i < 9 || (b & 0x7F) <= 1) v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) return v;
        }
        // Ten bytes that all announce another one are no valid number, so the reader fails here.
        ok_ = false;
        return 0;
    }
    // A one-byte marker with two legal values: 0x80 for true and 0x04 for false. Other values fail
    // the reader, although false is returned for them too.
    bool flag()
    {
        const std::uint8_t b = u8();
        if (b == 0x80) return true;
        if (b != 0x04) ok_ = false;
        return false;
    }
    zdr::id id()
    {
        zdr::id out;
        for (auto& w : out.words) w = u64();
        return out;
    }
    zdr::slice byte_run()
    {
        const std::uint64_t n = varint();
        // Compared as a 64-bit number before it is narrowed, so a huge length is refused instead
        // of being cut down to one that happens to fit.
        if (!ok_ || n > left()) {
            ok_ = false;
            return {};
        }
        return {take(static_cast<std::size_t>(n)), static_cast<std::size_t>(n)};
    }
    std::string string16()
    {
        const std::uint16_t n = u16();
        const std::uint8_t* b = take(n);
        return b ? std::string(reinterpret_cast<const char*>(b), n) : std::string{};
    }
    chord::tcp_endpoint endpoint()
    {
        boost::asio::ip::address address;
        if (flag()) {
            address = address_v4{u32()};
        } else {
            address_v6::bytes_type b{};
            if (const std::uint8_t* raw = take(16)) std::memcpy(b.data(), raw, 16);
            address = address_v6{b};
        }
        const std::uint16_t port = u16();
        return {address, port};
    }
    chord::node_info node()
    {
        chord::node_info n;
        n.id = id();
        n.endpoint = endpoint();
        return n;
    }
    chord::arc arc()
    {
        chord::arc a;
        a.predecessor = node();
        a.node = node();
        a.successor = node();
        return a;
    }
    zdr::uuid uuid()
    {
        zdr::uuid u;
        u.first = varint();
        u.second = varint();
        u.node_id = id();
        u.counter = static_cast<std::uint32_t>(varint());
        return u;
    }
    // The fields have no tags, so the order of these reads is the format; it has to stay in step
    // with writer::carrier_request().
    chord::chord_carrier_request carrier_request()
    {
        chord::chord_carrier_request r;
        r.node = node();
        r.id = id();
        r.index = varint();
        r.uuid = uuid();
        r.flags = u16();
        r.count = u8();
        r.payload_kind = varint();
        r.payload = byte_run();
        // The context is there only when bit 0x40 of the flags is set. Reading it without the bit
        // would consume bytes that belong to the next list element, or fail at the end of the
        // message.
        if (ok_ && (r.flags & 0x40) != 0) {
            r.context_version = u16();
            const std::uint16_t n = u16();
            // Checked before the loop, which tests ok_ first, so a context of another version or
            // with more than 256 entries is refused without reading an entry.
            if (r.context_version != 1 || n > 256) ok_ = false;
            chord::request_context entries;
            for (std::uint16_t i = 0; ok_ && i < n; ++i) {
                std::string key = string16();
                std::string value = string16();
                // try_emplace does not replace an existing key: when a key is repeated, its first
                // value is kept.
                entries.try_emplace(std::move(key), std::move(value));
            }
            r.context = std::move(entries);
        }
        return r;
    }
    zdr::protocol::result result()
    {
        zdr::protocol::result r;
        const std::uint64_t value = varint();
        const std::uint8_t category = u8();
        // An error travels as a number plus a one-byte category id, because the category object
        // itself has meaning only inside one process.
        r.error = boost::system::error_code{static_cast<int>(value), zdr::util::category_by_id(category)};
        r.content = byte_run();
        r.value = static_cast<std::int64_t>(u64());
        r.uuid = uuid();
        r.node_text = string16();
        const std::uint64_t n = varint();
        // A profile entry takes at least two bytes, its code and a one-byte varint, so 10 bytes
        // left can hold at most 5 entries. A larger count is refused before the loop adds
        // anything.
        if (!ok_ || n > left() / 2) {
            ok_ = false;
            return r;
        }
        for (std::uint64_t i = 0; ok_ && i < n; ++i) {
            const std::uint8_t code = u8();
            const std::uint64_t number = varint();
            r.profile.emplace_back(code, number);
        }
        return r;
    }
    chord::chord_carrier_reply carrier_reply()
    {
        chord::chord_carrier_reply r;
        r.node = node();
        r.uuid = uuid();
        r.index = varint();
        r.result = result();
        return r;
    }
    // Reads a count and then that many elements with the given member function, so requests and
    // replies share one check on the count. With 600 bytes left, a count above 10 is refused.
    template <typename T, typename F>
    std::vector<T> list(F element)
    {
        const std::uint64_t n = varint();
        std::vector<T> out;
        // Every element takes at least 60 bytes: refuse counts the input
        // cannot hold before reserving anything.
        if (!ok_ || n > left() / 60) {
            ok_ = false;
            return out;
        }
        // Stops after the first element that fails. That element is still in the list, so the
        // result counts only if ok() holds afterwards.
        for (std::uint64_t i = 0; ok_ && i < n; ++i) out.push_back((this->*element)());
        return out;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    bool ok_ = true;
};

// ------------------------------------------------------------------ writing

class writer {
public:
    // Methods append here. Callers such as encode_message_into() move their own buffer in and back
    // out, which keeps its capacity from one message to the next.
    bytes out;
    // When set, byte fields of `long_field` bytes or more are not copied:
    // they are recorded here with the offset in `out` they belong at.
    std::vector<std::pair<std::size_t, byte_view>>* long_fields = nullptr;

    void u8(std::uint8_t v) { out.push_back(v); }
    void u16(std::uint16_t v)
    {
        u8(static_cast<std::uint8_t>(v & 0xFF));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // The loop body runs at least once, so 0 is written as the single byte 00; 300 becomes AC 02.
    void varint(std::uint64_t v)
    {
        do {
            std::uint8_t b = v & 0x7F;
            v >>= 7;
            if (v != 0) b |= 0x80;
            u8(b);
        } while (v != 0);
    }
    void raw(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    // Fields given in pieces (looked up by their empty run's address).
    const std::deque<field_pieces>* pieced = nullptr;

    void byte_run(byte_view b)
    {
        // An empty run with a non-null address may be the key of a field given in pieces. This
        // needs long_fields as well, since pieces() records its long parts there. An empty run
        // that matches no key is written as a plain zero length.
        if (pieced != nullptr && long_fields != nullptr && b.empty() && b.data() != nullptr)
            for (const field_pieces& p : *pieced)
                if (p.key == b.data()) return pieces(p);
        varint(b.size());
        if (long_fields != nullptr && b.size() >= long_field) {
            // The length is already in `out`, so the recorded offset is the place right behind it.
            // For a field of 5000 bytes, 88 27 is written and the field is recorded at the next
            // offset.
            long_fields->emplace_back(out.size(), b);
            return;
        }
        raw(b.data(), b.size());
    }
    // Writes one length for the sum of the parts, so the receiver sees a single run. Parts of 10
    // and 5000 bytes give the length 5010, then ten copied bytes, then a recorded span at the
    // offset after them.
    void pieces(const field_pieces& p)
    {
        std::size_t n = 0;
        for (const byte_view part : p.parts) n += part.size();
        varint(n);
        for (const byte_view part : p.parts) {
            if (part.size() >= long_field)
                long_fields->emplace_back(out.size(), part);
            else
                raw(part.data(), part.size());
        }
    }
    void string16(const std::string& s)
    {
        u16(static_cast<std::uint16_t>(s.size()));
        raw(s.data(), s.size());
    }
    void id(const zdr::id& v)
    {
        for (auto w : v.words) u64(w);
    }
    void endpoint(const chord::tcp_endpoint& e)
    {
        if (e.address().is_v4()) {
            u8(0x80);
            u32(e.address().to_v4().to_uint());
        } else {
            u8(0x04);
            const auto b = e.address().to_v6().to_bytes();
            raw(b.data(), b.size());
        }
        u16(e.port());
    }
    void node(const chord::node_info& n)
    {
        id(n.id);
        endpoint(n.endpoint);
    }
    void arc(const chord::arc& a)
    {
        node(a.predecessor);
        node(a.node);
        node(a.successor);
    }
    void uuid(const zdr::uuid& u)
    {
        varint(u.first);
        varint(u.second);
        id(u.node_id);
        varint(u.counter);
    }
    void carrier_request(const chord::chord_carrier_request& r)
    {
        node(r.node);
        id(r.id);
        varint(r.index);
        uuid(r.uuid);
        u16(r.flags);
        u8(r.count);
        varint(r.payload_kind);
        byte_run(r.payload.bytes());
        // The flag alone decides: without bit 0x40 the entries of r.context are not sent, since
        // carrier_request() in the reader would not look for them.
        if ((r.flags & 0x40) != 0) {
            u16(r.context_version);
            u16(static_cast<std::uint16_t>(r.context.size()));
            for (const auto& [k, v] : r.context) {
                string16(k);
                string16(v);
            }
        }
    }
    void result(const zdr::protocol::result& r)
    {
        // Going through 32 bits keeps negative values short: -1 is sent as 4294967295 in five
        // bytes, where widening it with its sign would take ten. The reader's cast to int gives -1
        // again.
        varint(static_cast<std::uint32_t>(r.error.value()));
        u8(zdr::util::category_id_of(r.error.category()));
        byte_run(r.content.bytes());
        u64(static_cast<std::uint64_t>(r.value));
        uuid(r.uuid);
        string16(r.node_text);
        varint(r.profile.size());
        for (const auto& [code, number] : r.profile) {
            u8(code);
            varint(number);
        }
    }
    void carrier_reply(const chord::chord_carrier_reply& r)
    {
        node(r.node);
        uuid(r.uuid);
        varint(r.index);
        result(r.result);
    }
};

// A version byte of 1, the kind, then the size as sent and the size once undone. A stored message
// of 300 bytes gets 01 04 AC 02 AC 02.
bytes compression_header(std::uint8_t kind, std::uint64_t c, std::uint64_t u)
{
    writer w;
    w.u8(1);
    w.u8(kind);
    w.varint(c);
    w.varint(u);
    return std::move(w.out);
}

// Appends the compression header and the compressed message to `out`.
void compress_into(byte_view message, std::uint8_t kind, bytes& out)
{
    // What is not compressed here goes out as it is, with both sizes equal. The 1024 limit for
    // kind 2 must be the one decompress() uses, because the header does not say that such a body
    // was stored.
    if (kind == 3 || (kind == 2 && message.size() >= 1024)) {
        thread_local bytes body;
        if (kind == 3) {
            body.resize(ZSTD_compressBound(message.size()));
            const std::size_t n = ZSTD_compress(body.data(), body.size(), message.data(), message.size(), 1);
            body.resize(ZSTD_isError(n) ? 0 : n);
        } else {
            // An LZ4 body is a series of blocks, each preceded by its size as a u32. This side
            // writes one block, with the first four bytes kept free for that size.
            body.resize(4 + static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(message.size()))));
            const int n = LZ4_compress_default(reinterpret_cast<const char*>(message.data()),
                                               reinterpret_cast<char*>(body.data() + 4),
                                               static_cast<int>(message.size()), static_cast<int>(body.size() - 4));
            for (int i = 0; i < 4; ++i) body[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(n) >> (8 * i));
            body.resize(4 + static_cast<std::size_t>(n));
        }
        // Can be built only now, as it carries the size of the compressed body, and for LZ4 that
        // includes the four size bytes.
        const bytes header = compression_header(kind, body.size(), message.size());
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), body.begin(), body.end());
        return;
    }
    const bytes header = compression_header(kind, message.size(), message.size());
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), message.begin(), message.end());
}

// Undoes the compression of a message: into `out`, or, for a body that is
// the message itself (kind 4, and kind 2 under 1024 bytes), as a view of
// `in` in `in_place` (when given; else copied into `out` too).
bool decompress(byte_view in, std::uint64_t max, std::uint8_t& kind, bytes& out, byte_view* in_place = nullptr)
{
    reader r{in};
    const std::uint8_t version = r.u8();
    kind = r.u8();
    const std::uint64_t c = r.varint();
    const std::uint64_t u = r.varint();
    // Everything the header claims is checked before memory is reserved for it: neither size may
    // be zero, the undone size must stay within `max`, and the body must be exactly as long as
    // stated.
    if (!r.ok() || version != 1 || c == 0 || u == 0 || u > max || r.left() != c) return false;
    const std::uint8_t* body = r.take(static_cast<std::size_t>(c));
    if (kind == 4 || (kind == 2 && u < 1024)) {
        if (c != u) return false;
        if (in_place != nullptr) {
            *in_place = byte_view{body, static_cast<std::size_t>(u)};
            return true;
        }
        out.assign(body, body + u);
        return true;
    }
    out.resize(static_cast<std::size_t>(u));
    if (kind == 3) {
        const std::size_t n = ZSTD_decompress(out.data(), out.size(), body, static_cast<std::size_t>(c));
        return !ZSTD_isError(n) && n == u;
    }
    if (kind != 2) return false;
    // A block may refer back to text from the blocks before it, so they are undone in order with
    // one stream state, each directly behind the last in `out`.
    LZ4_streamDecode_t stream;
    LZ4_setStreamDecode(&stream, nullptr, 0);
    reader blocks{byte_view{body, static_cast<std::size_t>(c)}};
    std::size_t produced = 0;
    while (!blocks.at_end()) {
        const std::uint32_t size = blocks.u32();
        const std::uint8_t* block = blocks.take(size);
        if (!blocks.ok()) return false;
        const int n = LZ4_decompress_safe_continue(&stream, reinterpret_cast<const char*>(block),
                                                   reinterpret_cast<char*>(out.data() + produced),
                                                   static_cast<int>(size), static_cast<int>(out.size() - produced));
        if (n < 0) return false;
        produced += static_cast<std::size_t>(n);
    }
    // The last block ending at the end of the body is not enough: the text must also fill exactly
    // the size the header stated.
    return produced == out.size();
}

// Counts up with the lowest byte first and carries while a byte wraps to zero: FF 00 becomes 00
// 01, and 32 bytes of FF become all zeros.
void increment(std::array<std::uint8_t, 32>& nonce)
{
    for (auto& b : nonce)
        if (++b != 0) break;
}

} // namespace

// The first byte is the position of the message's type within the chord_message variant, as
// encode_with() writes it from index(). Reordering the variant's types would change the wire
// format and break the match with these cases.
std::optional<chord::chord_message> decode_message(byte_view in)
{
    reader r{in};
    const std::uint8_t index = r.u8();
    chord::chord_message m;
    switch (index) {
    case 0: m = chord::chord_request_ping{}; break;
    case 1: m = chord::chord_request_timestamp{}; break;
    case 2: m = chord::chord_request_config{}; break;
    case 3: m = chord::chord_request_predecessor_changed{r.node()}; break;
    case 4: m = chord::chord_request_get_successor_of{r.id()}; break;
    case 5: {
        chord::chord_request_new_range v;
        v.range = r.arc();
        v.uuid = r.uuid();
        m = v;
        break;
    }
    case 6: m = chord::chord_request_node_stop{std::string{r.byte_run().as_string_view()}}; break;
    case 7: m = chord::chord_request_closest_preceding_finger{r.id()}; break;
    case 8: m = r.carrier_request(); break;
    case 9: m = r.list<chord::chord_carrier_request>(&reader::carrier_request); break;
    case 10: m = r.carrier_reply(); break;
    case 11: m = r.list<chord::chord_carrier_reply>(&reader::carrier_reply); break;
    case 12: m = r.uuid(); break;
    case 13: m = r.arc(); break;
    case 14: m = r.node(); break;
    case 15: m = chord::config_directory_placeholder{}; break;
    case 16: m = r.result(); break;
    default: return std::nullopt;
    }
    // Bytes left over are refused just like missing ones, so a message has to fill its input
    // exactly.
    if (!r.ok() || !r.at_end()) return std::nullopt;
    return m;
}

// Room for the byte fields of a message and its small fields.
static std::size_t size_hint(const chord::chord_message& message)
{
    // Only an estimate for reserve(): if it is too low the buffer grows while encoding, and the
    // bytes written are the same.
    std::size_t n = 4096;
    if (const auto* r = std::get_if<chord::chord_carrier_request>(&message)) n += r->payload.size();
    if (const auto* r = std::get_if<chord::chord_carrier_reply>(&message)) n += r->result.content.size();
    if (const auto* r = std::get_if<zdr::protocol::result>(&message)) n += r->content.size();
    if (const auto* v = std::get_if<chord::carrier_requests>(&message))
        for (const auto& r : *v) n += 256 + r.payload.size();
    if (const auto* v = std::get_if<chord::carrier_replies>(&message))
        for (const auto& r : *v) n += 256 + r.result.content.size();
    return n;
}

bytes encode_message(const chord::chord_message& message)
{
    bytes out;
    encode_message_into(message, out);
    return out;
}

// Types without a branch below have no fields and are written as their index byte alone. A new
// type with fields needs a branch here and a matching case in decode_message().
static void encode_with(writer& w, const chord::chord_message& message)
{
    w.u8(static_cast<std::uint8_t>(message.index()));
    std::visit(
        [&w](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, chord::chord_request_predecessor_changed>) {
                w.node(v.node);
            } else if constexpr (std::is_same_v<T, chord::chord_request_get_successor_of> ||
                                 std::is_same_v<T, chord::chord_request_closest_preceding_finger>) {
                w.id(v.id);
            } else if constexpr (std::is_same_v<T, chord::chord_request_new_range>) {
                w.arc(v.range);
                w.uuid(v.uuid);
            } else if constexpr (std::is_same_v<T, chord::chord_request_node_stop>) {
                w.byte_run(byte_view{reinterpret_cast<const std::uint8_t*>(v.reason.data()), v.reason.size()});
            } else if constexpr (std::is_same_v<T, chord::chord_carrier_request>) {
                w.carrier_request(v);
            } else if constexpr (std::is_same_v<T, chord::carrier_requests>) {
                w.varint(v.size());
                for (const auto& r : v) w.carrier_request(r);
            } else if constexpr (std::is_same_v<T, chord::chord_carrier_reply>) {
                w.carrier_reply(v);
            } else if constexpr (std::is_same_v<T, chord::carrier_replies>) {
                w.varint(v.size());
                for (const auto& r : v) w.carrier_reply(r);
            } else if constexpr (std::is_same_v<T, zdr::uuid>) {
                w.uuid(v);
            } else if constexpr (std::is_same_v<T, chord::arc>) {
                w.arc(v);
            } else if constexpr (std::is_same_v<T, chord::node_info>) {
                w.node(v);
            } else if constexpr (std::is_same_v<T, zdr::protocol::result>) {
                w.result(v);
            }
        },
        message);
}

// The old contents of `out` are dropped and their storage is written over, so nothing in `message`
// may refer to them.
void encode_message_into(const chord::chord_message& message, bytes& out)
{
    writer w;
    w.out = std::move(out);
    w.out.clear();
    w.out.reserve(size_hint(message));
    encode_with(w, message);
    out = std::move(w.out);
}

// Short fields are copied into out.own; long ones are recorded as views, so the storage behind the
// message's fields and the pieces must stay alive and unchanged until the spans have been sent or
// joined.
void encode_message_spans(const chord::chord_message& message, message_spans& out,
                          const std::deque<field_pieces>* pieced)
{
    writer w;
    w.out = std::move(out.own);
    w.out.clear();
    w.out.reserve(4096);
    out.long_fields.clear();
    w.long_fields = &out.long_fields;
    w.pieced = pieced;
    encode_with(w, message);
    out.own = std::move(w.out);
}

std::size_t message_spans::size() const
{
    std::size_t n = own.size();
    for (const auto& [at, field] : long_fields) n += field.size();
    return n;
}

// Cuts `own` at the recorded offsets and puts each field in its place. With 20 own bytes and one
// field at offset 12, the parts are own bytes 0 to 11, the field, then own bytes 12 to 19. Fields
// that share an offset get no empty part between them.
void message_spans::gather(std::vector<byte_view>& parts) const
{
    std::size_t from = 0;
    for (const auto& [at, field] : long_fields) {
        if (at > from) parts.emplace_back(own.data() + from, at - from);
        parts.push_back(field);
        from = at;
    }
    if (own.size() > from) parts.emplace_back(own.data() + from, own.size() - from);
}

void message_spans::join(bytes& whole) const
{
    std::vector<byte_view> parts;
    gather(parts);
    whole.clear();
    whole.reserve(size());
    for (const byte_view p : parts) whole.insert(whole.end(), p.begin(), p.end());
}

// `start` may be just the beginning of the body, as long as it holds the whole length. A box must
// fill the rest of the body and exceed the 64 bytes of its nonce and tag. In a body of 101 bytes
// that begins with 64 hex, the box starts at 1, is 100 bytes long and holds 36 bytes of cipher
// text.
std::optional<sealed_box> find_sealed_box(byte_view start, std::uint64_t body_size)
{
    reader r{start};
    const std::uint64_t n = r.varint();
    const std::size_t at = start.size() - r.left();
    if (!r.ok() || body_size < at || n != body_size - at || n <= 64) return std::nullopt;
    return sealed_box{at, static_cast<std::size_t>(n)};
}

std::optional<unpacked> unpack_opened(byte_view plain, std::uint64_t max)
{
    unpacked out;
    if (!decompress(plain, max, out.kind, out.storage, &out.in_place)) return std::nullopt;
    // decompress() refuses an empty message, so a non-empty view means the body was stored. The
    // message then lies in `plain` and depends on it; otherwise it is in out.storage.
    out.is_in_place = !out.in_place.empty();
    out.sealed = true;
    return out;
}

struct lz4_arrival::state {
    enum class phase { header, blocks, declined } at = phase::header;
    std::size_t header = 0;   // bytes of the compression header
    std::uint64_t undone = 0; // U
    std::size_t consumed = 0; // bytes of whole blocks undone, after the header
    std::size_t produced = 0; // bytes undone
    // Kept from frame to frame and replaced only by a larger one. The array is allocated without
    // being cleared, since the decoder writes the bytes before they are read.
    std::unique_ptr<std::uint8_t[]> out;
    std::size_t capacity = 0;
    LZ4_streamDecode_t stream{};
};

lz4_arrival::lz4_arrival() : s_{std::make_unique<state>()} {}
lz4_arrival::~lz4_arrival() = default;

// Has to come before the first advance() of a new body. The output buffer is kept, and the LZ4
// stream is set up again once the next header is read.
void lz4_arrival::reset() noexcept
{
    s_->at = state::phase::header;
    s_->consumed = s_->produced = 0;
}

// Takes all of the body that has arrived so far, from its first byte, and not just the new part:
// header and consumed are offsets from the start, and each call goes on at the first block not yet
// undone.
void lz4_arrival::advance(byte_view arrived, std::size_t body_size, std::uint64_t max)
{
    state& s = *s_;
    if (s.at == state::phase::header) {
        // The header as decompress() reads it; until it is whole, wait.
        reader r{arrived};
        const std::uint8_t version = r.u8();
        const std::uint8_t kind = r.u8();
        const std::uint64_t c = r.varint();
        const std::uint64_t u = r.varint();
        if (!r.ok()) {
            // The longest header has two single bytes and two varints of ten bytes, 22 in all. If
            // it cannot be read from that many bytes, or from the whole body, waiting for more
            // will not help.
            if (arrived.size() >= body_size || arrived.size() >= 22) s.at = state::phase::declined;
            return;
        }
        s.header = arrived.size() - r.left();
        // Besides malformed headers this turns away zstd and stored bodies, which are not undone
        // block by block. Declining raises no error; result() simply returns nothing.
        if (version != 1 || kind != 2 || c == 0 || u == 0 || u > max || u < 1024 || body_size - s.header != c) {
            s.at = state::phase::declined;
            return;
        }
        s.undone = u;
        // The buffer may be replaced here, before the first block, but not between blocks, because
        // later blocks refer back to text already in it.
        if (s.capacity < u) {
            s.out.reset(new std::uint8_t[static_cast<std::size_t>(u)]);
            s.capacity = static_cast<std::size_t>(u);
        }
        LZ4_setStreamDecode(&s.stream, nullptr, 0);
        s.at = state::phase::blocks;
    }
    if (s.at != state::phase::blocks) return;
    // Every block whose bytes are all in, in order, as decompress() takes them.
    for (;;) {
        const std::size_t at = s.header + s.consumed;
        if (arrived.size() < at + 4) return;
        reader r{arrived.subspan(at)};
        const std::uint32_t size = r.u32();
        if (r.left() < size) {
            // The block runs past the body: it never completes.
            if (at + 4 + std::size_t{size} > body_size) s.at = state::phase::declined;
            // The block is still on its way. Nothing has been counted as consumed, so the next
            // call reads its size again.
            return;
        }
        const int n = LZ4_decompress_safe_continue(&s.stream, reinterpret_cast<const char*>(arrived.data() + at + 4),
                                                   reinterpret_cast<char*>(s.out.get() + s.produced),
                                                   static_cast<int>(size), static_cast<int>(s.undone - s.produced));
        if (n < 0) {
            s.at = state::phase::declined;
            return;
        }
        s.produced += static_cast<std::size_t>(n);
        s.consumed += 4 + std::size_t{size};
    }
}

// Gives a message only if the blocks took up the whole body and produced exactly the size
// promised. The view points into this object's buffer, so it holds until a later frame is undone
// or the object goes away.
std::optional<unpacked> lz4_arrival::result(std::size_t body_size) const
{
    const state& s = *s_;
    if (s.at != state::phase::blocks || s.header + s.consumed != body_size || s.produced != s.undone)
        return std::nullopt;
    unpacked out;
    out.kind = 2;
    out.in_place = byte_view{s.out.get(), s.produced};
    out.is_in_place = true;
    return out;
}

std::optional<unpacked> unpack_frame(const frame& f, const channel_keys* keys, std::uint64_t max)
{
    unpacked out;
    // A version 49 body begins with its compression header and is not sealed; a version 48 body is
    // either a sealed box or the bare message.
    if (f.version == 49) {
        if (!decompress(f.body, max, out.kind, out.storage, &out.in_place)) return std::nullopt;
        out.is_in_place = !out.in_place.empty();
        return out;
    }
    if (f.version != 48 || f.body.empty()) return std::nullopt;
    if (keys != nullptr && keys->secure) {
        // No field of the frame marks it as sealed: its length has to fit a box and the box has to
        // open. When either is not so, the body is taken below as the bare message.
        if (const std::optional<sealed_box> box = find_sealed_box(f.body, f.body.size())) {
            const std::uint8_t* at = f.body.data() + box->at;
            thread_local bytes plain;
            plain.resize(box->plain_size());
            std::size_t plain_size = 0;
            // A stored body stays in this thread's opened text, valid until
            // the thread opens its next frame.
            if (zdr::crypto::aegis256_decrypt(plain.data(), &plain_size, at + 32, box->size - 32, nullptr, 0, at,
                                              keys->receive_key.data()) == 0)
                return unpack_opened(plain, max);
        }
    }
    out.in_place = f.body;
    out.is_in_place = true;
    out.kind = 1;
    return out;
}

bytes pack_frame(byte_view message, std::uint8_t kind, channel_keys* seal_with)
{
    bytes out;
    pack_frame_into(message, kind, seal_with, out);
    return out;
}

// A sealed frame: 14 0B, u16 48, u64 L, varint box size, then the box
// (nonce, ciphertext, tag). The plain text is the compression header and the
// body; a stored body is sealed straight from the message's parts.
struct sealed_plan {
    bytes head; // the frame's bytes before the cipher text, nonce included
    bytes header;
    // Views into `header`, the message, or a per-thread buffer of compressed text. A plan must
    // therefore be used before the same thread lays out another one.
    std::vector<byte_view> parts; // the plain text
    std::size_t plain_size = 0;

    // Cipher text is as long as the plain text. The 32 bytes are the tag at the end; the nonce is
    // already counted in `head`.
    [[nodiscard]] std::size_t frame_size() const { return head.size() + plain_size + 32; }
};

// Lays out the sealed frame of `message` and advances the send nonce.
static void plan_sealed(std::span<const byte_view> message, std::uint8_t kind, channel_keys& keys, sealed_plan& plan)
{
    // The text inside a box begins with a compression header, which kind 1 does not have, so an
    // uncompressed message is sealed as stored, kind 4.
    const std::uint8_t body_kind = kind == 1 ? 4 : kind;
    std::size_t size = 0;
    for (const byte_view p : message) size += p.size();
    // Outlives the call because plan.parts refers to it when the message is compressed.
    thread_local bytes compressed;
    plan.parts.clear();
    if (body_kind == 4 || (body_kind == 2 && size < 1024)) {
        plan.header = compression_header(body_kind, size, size);
        plan.parts.push_back(plan.header);
        plan.parts.insert(plan.parts.end(), message.begin(), message.end());
    } else {
        thread_local bytes joined;
        joined.clear();
        // The compressors take one contiguous text, so the spans have to be copied together here,
        // unlike for a stored body.
        for (const byte_view p : message) joined.insert(joined.end(), p.begin(), p.end());
        compressed.clear();
        compress_into(joined, body_kind, compressed);
        plan.parts.push_back(compressed);
    }
    // Done once per frame and before sealing, as using a nonce twice under the same key would
    // break the cipher's protection. The callers seal with keys.send_nonce after this returns, so
    // it must not change in between.
    increment(keys.send_nonce);
    plan.plain_size = 0;
    for (const byte_view p : plan.parts) plan.plain_size += p.size();
    const std::size_t box = 32 + plan.plain_size + 32;
    writer w;
    w.out = std::move(plan.head);
    w.out.clear();
    w.u8(0x14);
    w.u8(0x0B);
    w.u16(48);
    // Built apart from the writer because the frame length written before it has to count its
    // bytes. A plain text of 236 bytes makes a box of 300, whose length takes two bytes, so the
    // frame length is 302.
    std::uint8_t length[10];
    std::size_t length_size = 0;
    for (std::uint64_t v = box;; v >>= 7) {
        length[length_size++] = static_cast<std::uint8_t>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0));
        if (v < 0x80) break;
    }
    w.u64(length_size + box);
    w.raw(length, length_size);
    w.raw(keys.send_nonce.data(), 32);
    plan.head = std::move(w.out);
}

// Written at its place in `out`, which is only resized: a frame of the size
// of the last one costs no clearing of its bytes.
static void pack_sealed_parts(std::span<const byte_view> message, std::uint8_t kind, channel_keys& keys, bytes& out)
{
    thread_local sealed_plan plan;
    plan_sealed(message, kind, keys, plan);
    out.resize(plan.frame_size());
    std::memcpy(out.data(), plan.head.data(), plan.head.size());
    std::uint8_t* c = out.data() + plan.head.size();
    // The parts are encrypted straight into the frame behind the nonce, with the tag following at
    // the end, so no joined copy of the plain text is needed.
    zdr::crypto::aegis256_encrypt_parts_detached(c, c + plan.plain_size, plan.parts, nullptr, 0, keys.send_nonce.data(),
                                                 keys.send_key.data());
}

// Seals and sends in pieces, so the sealed frame is never whole in memory unless it fits one
// piece. If `send` returns false the nonce has already moved on and part of the frame may be out,
// so the connection cannot go on with another frame.
std::optional<std::size_t> send_sealed_spans(const message_spans& message, std::uint8_t kind, channel_keys& keys,
                                             bytes& scratch, const std::function<bool(byte_view)>& send,
                                             std::size_t piece)
{
    std::vector<byte_view> spans;
    message.gather(spans);
    thread_local sealed_plan plan;
    plan_sealed(spans, kind, keys, plan);
    // The scratch never holds more than the frame.
    piece = std::clamp<std::size_t>(piece, 1, plan.frame_size());
    zdr::crypto::aegis256_stream sealer{keys.send_nonce.data(), keys.send_key.data()};
    // The extra 32 bytes let the tag follow even a full piece without a send of its own. The head
    // may be longer than a small `piece`, so the larger of the two counts.
    scratch.resize(std::max(piece, plan.head.size()) + 32);
    std::memcpy(scratch.data(), plan.head.data(), plan.head.size());
    std::size_t filled = plan.head.size();
    for (const byte_view part : plan.parts) {
        for (std::size_t at = 0; at < part.size();) {
            // Becomes 0 when the piece is full, and also when the head alone is at least as long
            // as a piece. What is in the scratch is then sent, and the same part goes on from
            // `at`.
            const std::size_t n = std::min(part.size() - at, piece - std::min(piece, filled));
            if (n == 0) {
                if (!send(byte_view{scratch.data(), filled})) return std::nullopt;
                filled = 0;
                continue;
            }
            sealer.encrypt(scratch.data() + filled, part.data() + at, n);
            filled += n;
            at += n;
        }
    }
    (void)sealer.finish(scratch.data() + filled);
    filled += 32;
    if (!send(byte_view{scratch.data(), filled})) return std::nullopt;
    return plan.frame_size();
}

static void pack_sealed_into(byte_view message, std::uint8_t kind, channel_keys& keys, bytes& out)
{
    pack_sealed_parts(std::span<const byte_view>{&message, 1}, kind, keys, out);
}

// `wire` receives views of `head` and, for kinds 1 and 4 unsealed, of the message's own spans. All
// of them must stay unchanged until the wire has been written.
void pack_frame_spans(const message_spans& message, std::uint8_t kind, channel_keys* seal_with, bytes& head,
                      std::vector<byte_view>& wire)
{
    wire.clear();
    std::vector<byte_view> parts;
    message.gather(parts);
    const std::size_t size = message.size();
    if (seal_with != nullptr && seal_with->secure) {
        pack_sealed_parts(parts, kind, *seal_with, head);
        wire.push_back(head);
        return;
    }
    if (kind == 1 || kind == 4) {
        // The frame's header, then the message where its spans lie.
        writer w;
        w.out = std::move(head);
        w.out.clear();
        w.u8(0x14);
        w.u8(0x0B);
        if (kind == 1) {
            w.u16(48);
            w.u64(size);
        } else {
            w.u16(49);
            const bytes header = compression_header(4, size, size);
            w.raw(header.data(), header.size());
        }
        // Must come before the push_back below, so that the view is taken of `head` once it holds
        // the finished bytes.
        head = std::move(w.out);
        wire.push_back(head);
        wire.insert(wire.end(), parts.begin(), parts.end());
        return;
    }
    bytes joined;
    message.join(joined);
    pack_frame_into(joined, kind, nullptr, head);
    wire.push_back(head);
}

// A secure channel decides first, whatever the kind. Otherwise kind 1 goes out as version 48 with
// a u64 length, and other kinds as version 49, where the compression header gives the length.
// `message` must not lie in `out`, which is overwritten.
void pack_frame_into(byte_view message, std::uint8_t kind, channel_keys* seal_with, bytes& out)
{
    if (seal_with != nullptr && seal_with->secure) return pack_sealed_into(message, kind, *seal_with, out);
    writer w;
    w.out = std::move(out);
    w.out.clear();
    w.out.reserve(message.size() + 128);
    w.u8(0x14);
    w.u8(0x0B);
    if (kind == 1) {
        w.u16(48);
        w.u64(message.size());
        w.raw(message.data(), message.size());
        out = std::move(w.out);
        return;
    }
    w.u16(49);
    compress_into(message, kind, w.out);
    out = std::move(w.out);
}

bytes payload_message(byte_view payload)
{
    writer w;
    w.byte_run(payload);
    return std::move(w.out);
}

// The inverse of payload_message(): the run must fill the whole message, so bytes behind it are
// refused.
std::optional<byte_view> read_payload_message(byte_view message)
{
    reader r{message};
    const zdr::slice s = r.byte_run();
    if (!r.ok() || !r.at_end()) return std::nullopt;
    return s.bytes();
}

// Works on the first bytes of a frame, before the rest is in. Nothing means this is no frame, 0
// means more bytes are needed to tell, and another value is the size of the whole frame, header
// included.
std::optional<std::uint64_t> frame_size(byte_view start)
{
    if (start.size() < 4) return 0;
    reader r{start};
    if (r.u16() != 0x0B14) return std::nullopt;
    const std::uint16_t version = r.u16();
    if (version == 48) {
        if (start.size() < 12) return 0;
        const std::uint64_t length = r.u64();
        // The limit of 2^40 also keeps the sum below from overflowing.
        if (length == 0 || length > (std::uint64_t{1} << 40)) return std::nullopt;
        return 12 + length;
    }
    if (version != 49) return std::nullopt;
    r.u8();
    r.u8();
    const std::uint64_t c = r.varint();
    r.varint();
    // Four bytes of magic and version plus at most 22 of compression header make 26; with that
    // many in, a header that cannot be read is wrong and not merely incomplete.
    if (!r.ok()) return start.size() < 26 ? std::optional<std::uint64_t>{0} : std::nullopt;
    // The header's own length plus the body's. A stored message of 300 bytes has 4 + 6 header
    // bytes, so the frame takes 310.
    return (start.size() - r.left()) + c;
}

// Expects exactly one whole frame. For version 48 the stated length is checked here and left out
// of the body; for version 49 the body still begins with the compression header, whose sizes
// decompress() checks. The body is a view into `whole`.
std::optional<frame> split_frame(byte_view whole)
{
    reader r{whole};
    if (r.u16() != 0x0B14) return std::nullopt;
    frame f;
    f.version = r.u16();
    if (f.version == 48) {
        const std::uint64_t length = r.u64();
        if (!r.ok() || length != r.left()) return std::nullopt;
    } else if (f.version != 49) {
        return std::nullopt;
    }
    if (!r.ok()) return std::nullopt;
    f.body = whole.subspan(whole.size() - r.left());
    return f;
}

} // namespace zdr::test::node
