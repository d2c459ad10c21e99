// The node double's reader and writer of operation bodies (the bytes of a
// carrier request's payload after the 16-bit operation code and the format
// byte), and of the contents the double answers with.
//
// Written from the byte layouts, not from the client's encoders, so that a
// layout fault on either side makes the two disagree.
//
//   varint     unsigned LEB128, at most 10 bytes, lowest group first
//   flag       0x80 true, 0x04 false (also the presence byte of an option)
//   byte run   varint length, then the bytes
//   name       a byte run; a single trailing zero byte is not part of the name
//              (only where the layout leaves it to the caller: affixes, the
//              table name of creation and alteration, test-only operations)
//   name\0     a byte run that ends in the name's terminating zero byte:
//              one without it is refused
//   bare name  a byte run without a terminating zero byte: one with it is
//              refused (the zero would make it another name)
//   time       varint seconds, varint nanoseconds (64-bit two's complement)
//   value      8 bytes little-endian
//   u16        2 bytes little-endian
//   id         4 x 8 bytes little-endian, word 0 first
//
// The reader never throws: the first field that does not fit marks it failed
// and every later read returns zero values. `finish()` also fails on bytes
// left over, so a body that is longer than its operation's layout is refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/serialization/uuid.hpp"
#include "zdr/util/id.hpp"

namespace zdr::test::node {

class body_reader {
public:
    explicit body_reader(std::span<const std::uint8_t> in) noexcept : p_{in.data()}, end_{in.data() + in.size()} {}

    [[nodiscard]] bool ok() const noexcept { return ok_; }
    [[nodiscard]] std::size_t left() const noexcept { return static_cast<std::size_t>(end_ - p_); }
    // True when every read succeeded and the whole body was read.
    [[nodiscard]] bool finish() const noexcept { return ok_ && p_ == end_; }

    const std::uint8_t* take(std::size_t n) noexcept
    {
        if (!ok_ || left() < n) {
            ok_ = false;
            return nullptr;
        }
        const std::uint8_t* at = p_;
        p_ += n;
        return at;
    }
    std::uint8_t u8() noexcept
    {
        const std::uint8_t* b = take(1);
        return b ? *b : 0;
    }
    std::uint16_t u16() noexcept
    {
        const std::uint8_t* b = take(2);
        return b ? static_cast<std::uint16_t>(b[0] | (b[1] << 8)) : 0;
    }
    std::uint64_t u64() noexcept
    {
        const std::uint8_t* b = take(8);
        std::uint64_t v = 0;
        if (b)
            for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
        return v;
    }
    std::uint64_t varint() noexcept
    {
        // A value below 0x80, one byte: most lengths and counts of a body.
        if (ok_ && p_ != end_ && *p_ < 0x80) return *p_++;
        std::uint64_t v = 0;
        for (int i = 0; i < 10; ++i) {
            const std::uint8_t b = u8();
            if (!ok_) return 0;
            if (i == 9 && (b & 0x7E) != 0) break; // more than 64 bits
            v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) return v;
        }
        ok_ = false;
        return 0;
    }
    bool flag() noexcept
    {
        const std::uint8_t b = u8();
        if (b == 0x80) return true;
        if (b != 0x04) ok_ = false;
        return false;
    }
    std::string_view byte_run() noexcept
    {
        const std::uint64_t n = varint();
        if (!ok_ || n > left()) {
            ok_ = false;
            return {};
        }
        return {reinterpret_cast<const char*>(take(static_cast<std::size_t>(n))), static_cast<std::size_t>(n)};
    }
    std::string_view name() noexcept
    {
        std::string_view n = byte_run();
        if (!n.empty() && n.back() == '\0') n.remove_suffix(1);
        return n;
    }
    std::string_view name_with_zero() noexcept
    {
        std::string_view n = byte_run();
        if (n.empty() || n.back() != '\0') return refuse();
        n.remove_suffix(1);
        return n;
    }
    std::string_view bare_name() noexcept
    {
        const std::string_view n = byte_run();
        if (!n.empty() && n.back() == '\0') return refuse();
        return n;
    }
    // Seconds then nanoseconds, each a varint read as two's complement.
    std::pair<std::int64_t, std::int64_t> time() noexcept
    {
        const auto s = static_cast<std::int64_t>(varint());
        const auto ns = static_cast<std::int64_t>(varint());
        return {s, ns};
    }
    std::int64_t value() noexcept { return static_cast<std::int64_t>(u64()); }

private:
    std::string_view refuse() noexcept
    {
        ok_ = false;
        return {};
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    bool ok_ = true;
};

class body_writer {
public:
    std::vector<std::uint8_t> bytes;

    body_writer& u8(std::uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    body_writer& u16(std::uint16_t v)
    {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    body_writer& u64(std::uint64_t v)
    {
        put_u64(grow(8), v);
        return *this;
    }
    // n more bytes at the end, for the caller to write: a run of fixed-size
    // values is written without a size check per byte.
    [[nodiscard]] std::uint8_t* grow(std::size_t n)
    {
        const std::size_t at = bytes.size();
        bytes.resize(at + n);
        return bytes.data() + at;
    }
    // Writes v at `at` as u64 does (little-endian).
    static void put_u64(std::uint8_t* at, std::uint64_t v) noexcept
    {
        for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    body_writer& value(std::int64_t v) { return u64(static_cast<std::uint64_t>(v)); }
    body_writer& varint(std::uint64_t v)
    {
        while (v >= 0x80) {
            bytes.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    body_writer& svarint(std::int64_t v) { return varint(static_cast<std::uint64_t>(v)); }
    body_writer& flag(bool v) { return u8(v ? 0x80 : 0x04); }
    body_writer& raw(std::span<const std::uint8_t> b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    body_writer& raw(std::string_view b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    body_writer& byte_run(std::string_view b)
    {
        varint(b.size());
        return raw(b);
    }
    body_writer& byte_run(std::span<const std::uint8_t> b)
    {
        varint(b.size());
        return raw(b);
    }
    body_writer& time(std::int64_t seconds, std::int64_t nanoseconds)
    {
        svarint(seconds);
        return svarint(nanoseconds);
    }
    body_writer& id(const zdr::id& v)
    {
        for (std::uint64_t w : v.words) u64(w);
        return *this;
    }
    body_writer& uuid(const zdr::uuid& v)
    {
        varint(v.first).varint(v.second).id(v.node_id);
        return varint(v.counter);
    }
};

// A carrier request payload: operation code, format byte, body.
[[nodiscard]] inline std::vector<std::uint8_t> make_payload(std::uint16_t operation, std::uint8_t format,
                                                            std::span<const std::uint8_t> body)
{
    body_writer w;
    w.u16(operation).u8(format).raw(body);
    return std::move(w.bytes);
}

} // namespace zdr::test::node
