// The order-book snapshot blob body.
//
// All fixed-width values little-endian; a varint is unsigned LEB128 (1 to 10
// bytes for 64 bits); signed values are the varint of their two's-complement
// pattern; a double is its 8 IEEE-754 bytes.
//
//   varint        engine sequence
//   order block   bids, in the side's priority order (best first)
//   order block   asks, in the side's priority order (best first)
//   history block bid top-of-book history, ascending time
//   history block ask top-of-book history, ascending time
//   (anything after the ask history is ignored)
//
//   order block:   u16 tag 3073 (01 0C) | u16 version 4 (04 00) | varint n |
//                  n x { 16 id bytes | varint sequence | double price | double size }
//   history block: varint m | m x { varint seconds | varint nanoseconds | double price | double size }
//
// No length, checksum or product: the entry's name says what it is.
//
// Reads go through the wire primitives (zdr/serialization/reader.hpp); the
// writer fills one buffer sized by the bound. The reader checks every count against the bytes left before it allocates
// (an order takes at least 33 bytes, a history entry at least 18), reads the
// whole body into local lists first and touches the engine only when all of it
// was read; a body that fails leaves the engine reset, never half-loaded with
// a foreign sequence.
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::finance::coinbase {

namespace {

using boost::system::error_code;
using zdr::serialization::error;

constexpr std::uint16_t order_block_tag = 3073;
constexpr std::uint16_t order_block_version = 4;

constexpr std::size_t max_varint = 10;
constexpr std::size_t max_order_bytes = 16 + max_varint + 8 + 8;
constexpr std::size_t max_history_bytes = max_varint + max_varint + 8 + 8;
constexpr std::size_t max_fixed_bytes = max_varint + 2 * (2 + 2 + max_varint) + 2 * max_varint;
constexpr std::size_t min_order_bytes = 16 + 1 + 8 + 8;
constexpr std::size_t min_history_bytes = 1 + 1 + 8 + 8;

static_assert(max_order_bytes == 42 && max_history_bytes == 36 && max_fixed_bytes == 58);

// Writes into a buffer sized by the bound, so no write checks the end.
struct body_writer {
    std::uint8_t* p;

    void u16(std::uint16_t v) noexcept
    {
        *p++ = static_cast<std::uint8_t>(v);
        *p++ = static_cast<std::uint8_t>(v >> 8);
    }
    void varint(std::uint64_t v) noexcept
    {
        while (v >= 0x80) {
            *p++ = static_cast<std::uint8_t>(v | 0x80);
            v >>= 7;
        }
        *p++ = static_cast<std::uint8_t>(v);
    }
    void u64(std::uint64_t v) noexcept
    {
        for (int i = 0; i < 8; ++i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void f64(double v) noexcept { u64(std::bit_cast<std::uint64_t>(v)); }
    void bytes(const std::uint8_t* src, std::size_t n) noexcept
    {
        std::memcpy(p, src, n);
        p += n;
    }
};

using zdr::serialization::input_span;

error_code read_bytes(input_span& in, std::uint8_t* dst, std::size_t n) noexcept
{
    if (in.size < n) return error::unexpected_eof;
    std::memcpy(dst, in.data, n);
    in.consume(n);
    return {};
}

template <int N>
void write_orders(body_writer& w, const order_map<N>& side) noexcept
{
    w.u16(order_block_tag);
    w.u16(order_block_version);
    w.varint(side.size());
    for (const book_order& o : side) {
        w.bytes(o.id.data, sizeof o.id.data);
        w.varint(o.sequence);
        w.f64(o.price);
        w.f64(o.size);
    }
}

void write_history(body_writer& w, const top_of_book_history& history) noexcept
{
    w.varint(history.size());
    for (const auto& [t, level] : history) {
        w.varint(static_cast<std::uint64_t>(t.tv_sec));
        w.varint(static_cast<std::uint64_t>(t.tv_nsec));
        w.f64(level.price);
        w.f64(level.size);
    }
}

error_code read_orders(input_span& in, std::vector<book_order>& out)
{
    using namespace zdr::serialization;
    std::uint16_t tag = 0, version = 0;
    if (auto ec = read_u16(in, tag)) return ec;
    if (tag != order_block_tag) return error::unexpected_byte;
    if (auto ec = read_u16(in, version)) return ec;
    if (version != order_block_version) return error::unsupported_type;
    std::uint64_t n = 0;
    if (auto ec = read_varint64(in, n)) return ec;
    if (elements_exceed_input(n, min_order_bytes, in.size)) return error::unexpected_eof;
    out.resize(static_cast<std::size_t>(n));
    for (book_order& o : out) {
        if (auto ec = read_bytes(in, o.id.data, sizeof o.id.data)) return ec;
        if (auto ec = read_varint64(in, o.sequence)) return ec;
        if (auto ec = read_double(in, o.price)) return ec;
        if (auto ec = read_double(in, o.size)) return ec;
        // The book never holds a NaN (its ordering would break); one in a body
        // means the body is not ours.
        if (std::isnan(o.price) || std::isnan(o.size)) return error::unexpected_byte;
    }
    return {};
}

error_code read_history(input_span& in, top_of_book_history& out)
{
    using namespace zdr::serialization;
    std::uint64_t m = 0;
    if (auto ec = read_varint64(in, m)) return ec;
    if (elements_exceed_input(m, min_history_bytes, in.size)) return error::unexpected_eof;
    for (std::uint64_t i = 0; i < m; ++i) {
        zdr::timespec t{};
        book_level level{};
        if (auto ec = read_timespec(in, t.tv_sec, t.tv_nsec)) return ec;
        if (auto ec = read_double(in, level.price)) return ec;
        if (auto ec = read_double(in, level.size)) return ec;
        out.emplace_hint(out.end(), t, level); // after every equal key
    }
    return {};
}

} // namespace

std::size_t execution_engine::serialized_size_bound() const noexcept
{
    return max_order_bytes * (bids.size() + asks.size()) +
           max_history_bytes * (bids.history().size() + asks.history().size()) + max_fixed_bytes;
}

boost::system::error_code execution_engine::serialize(const snapshot_sink& sink) const
{
    std::vector<std::uint8_t> buffer(serialized_size_bound());
    body_writer w{buffer.data()};
    w.varint(sequence);
    write_orders(w, bids);
    write_orders(w, asks);
    write_history(w, bids.history());
    write_history(w, asks.history());
    const auto written = static_cast<std::size_t>(w.p - buffer.data());
    return sink(std::span<const std::uint8_t>(buffer.data(), written));
}

boost::system::error_code execution_engine::deserialize(std::span<const std::uint8_t> body)
{
    input_span r{body.data(), body.size()};
    std::uint64_t stored_sequence = 0;
    std::vector<book_order> bid_orders, ask_orders;
    top_of_book_history bid_history, ask_history;

    error_code ec = zdr::serialization::read_varint64(r, stored_sequence);
    if (!ec) ec = read_orders(r, bid_orders);
    if (!ec) ec = read_orders(r, ask_orders);
    if (!ec) ec = read_history(r, bid_history);
    if (!ec) ec = read_history(r, ask_history);
    if (ec) {
        reset();
        return ec;
    }

    try {
        sequence = stored_sequence;
        bids.assign(bid_orders);
        asks.assign(ask_orders);
        bids.history() = std::move(bid_history);
        asks.history() = std::move(ask_history);
    } catch (...) {
        reset(); // out of memory half-way: no partial book either
        throw;
    }
    return {};
}

} // namespace zdr::finance::coinbase
