/*
 * Checks, copies and decodes packed records, which hold a little-endian 32-bit total size, a count
 * byte and then that many values, each a kind byte with its payload. check_packed_record walks the
 * whole record with skip_packed_aggregate, and packed_aggregate_at uses the same skipping to reach
 * one value before read_packed_aggregate decodes it. The cursor and the remaining byte count
 * always move together. Copying and indexing take a bare pointer and rely on the size word in the
 * record, so the record has to match its real length before it reaches them.
 */
#include "zdr/aggregation/state/packed_aggregate.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace zdr::aggregation {

namespace {

// The four bytes of the size word and the count byte.
constexpr std::size_t header_size = 5;

// Assembled byte by byte, so neither alignment nor the byte order of the host matters.
std::uint32_t load_u32(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t load_u64(const std::uint8_t* p) noexcept
{
    std::uint64_t v = 0;
    // Starts at the most significant byte, p[7], and shifts the lower ones in behind it.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Bytes the payload of a value of `kind` takes; false for an unknown kind or
// a payload that does not fit.
bool payload_size(std::uint8_t kind, const std::uint8_t* p, std::size_t remaining, std::size_t& size) noexcept
{
    switch (kind) {
    case 0: size = 0; return true;
    case 1: size = 32; break;
    case 2:
    case 3: size = 8; break;
    case 4: {
        if (remaining < 4) return false;
        const std::uint32_t n = load_u32(p);
        // Compared by subtraction, which cannot wrap because at least four bytes remain. A length
        // of 3 gives a payload of 7 bytes, the length word included.
        if (remaining - 4 < n) return false;
        size = 4 + static_cast<std::size_t>(n);
        return true;
    }
    case 5: size = 16; break;
    default: return false;
    }
    // The kinds of fixed size share this test; kinds 0 and 4 have already returned.
    return remaining >= size;
}

} // namespace

std::pair<bool, const std::uint8_t*> check_packed_record(byte_range record) noexcept
{
    const std::size_t n = record.size();
    // The size word holds 32 bits, so a longer range could never match it, and a range of four
    // bytes or fewer has no count byte.
    if (n <= 4 || n > std::numeric_limits<std::uint32_t>::max()) return {false, nullptr};
    if (load_u32(record.begin) != n || n < header_size) return {false, nullptr};
    const std::uint8_t count = record.begin[4];
    // A record without values is valid but is reported as a null pointer, which copy_packed_record
    // passes on as null and packed_aggregate_at answers with an invalid result.
    if (count == 0) return {true, nullptr};
    const std::uint8_t* cursor = record.begin + header_size;
    std::size_t remaining = n - header_size;
    for (unsigned i = 0; i < count; ++i)
        if (!skip_packed_aggregate(cursor, remaining)) return {false, nullptr};
    // Count and size must agree to the byte. A size of 14 with one value of kind 2 leaves 9 bytes
    // after the header, one for the kind and eight for the payload, and so ends at 0.
    if (remaining != 0) return {false, nullptr};
    return {true, record.begin};
}

const std::uint8_t* copy_packed_record(zdr::buffer_chain& arena, const std::uint8_t* record)
{
    if (record == nullptr) return nullptr;
    const std::uint32_t size = load_u32(record);
    if (size == 0) return nullptr;
    // The copy lives in the arena, so the returned pointer is good only as long as the arena keeps
    // that storage.
    std::uint8_t* copy = arena.reserve(size);
    std::memcpy(copy, record, size);
    return copy;
}

// On failure the kind byte may already be consumed, so the caller has to stop instead of trying
// again from the same cursor.
bool skip_packed_aggregate(const std::uint8_t*& cursor, std::size_t& remaining) noexcept
{
    if (remaining == 0) return false;
    const std::uint8_t kind = *cursor;
    ++cursor;
    --remaining;
    std::size_t size = 0;
    if (!payload_size(kind, cursor, remaining, size)) return false;
    cursor += size;
    remaining -= size;
    return true;
}

bool read_packed_aggregate(partial_result& out, const std::uint8_t*& cursor, std::size_t& remaining)
{
    if (remaining == 0) return false;
    const std::uint8_t kind = *cursor;
    ++cursor;
    --remaining;
    // Packed values carry no time of their own, so every decoded point gets the null timestamp and
    // a count of 1.
    const zdr::timespec when = zdr::null_timespec;
    switch (kind) {
    case 0: out.emplace<alt::empty>(); return true;
    case 1: out.emplace<alt::invalid>(); return true;
    case 2:
    case 3: {
        if (remaining < 8) return false;
        const std::uint64_t word = load_u64(cursor);
        cursor += 8;
        remaining -= 8;
        // Both kinds use the same eight bytes: kind 2 takes them as a signed integer, kind 3 takes
        // the bit pattern as a double.
        if (kind == 2)
            out.emplace<alt::int64_point>(data_point<std::int64_t>{when, static_cast<std::int64_t>(word), 1});
        else
            out.emplace<alt::double_point>(data_point<double>{when, std::bit_cast<double>(word), 1});
        return true;
    }
    case 4: {
        if (remaining < 4) return false;
        const std::uint32_t n = load_u32(cursor);
        cursor += 4;
        remaining -= 4;
        if (remaining < n) return false;
        shared_bytes bytes = make_shared_bytes(cursor, n);
        cursor += n;
        remaining -= n;
        out.emplace<alt::blob_point>(data_point<shared_bytes>{when, std::move(bytes), 1});
        return true;
    }
    case 5: {
        if (remaining < 8) return false;
        const auto seconds = static_cast<std::int64_t>(load_u64(cursor));
        cursor += 8;
        remaining -= 8;
        if (remaining < 8) return false;
        const auto nanoseconds = static_cast<std::int64_t>(load_u64(cursor));
        cursor += 8;
        remaining -= 8;
        out.emplace<alt::timestamp_point>(data_point<zdr::timespec>{when, {seconds, nanoseconds}, 1});
        return true;
    }
    default: return false;
    }
}

} // namespace zdr::aggregation

namespace zdr::query {

namespace {
std::uint32_t record_size(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
} // namespace

aggregation::partial_result packed_aggregate_at(const std::uint8_t* record, std::size_t k, std::uint8_t column_type)
{
    using namespace aggregation;
    if (record == nullptr) return make_invalid();
    const std::uint32_t size = record_size(record);
    // The size test must come before the subtraction below, which would wrap for a size under 5.
    // The index k counts from 0, so k equal to the count is already out of range.
    if (size < 5 || k >= record[4]) return make_invalid();
    const std::uint8_t* cursor = record + 5;
    std::size_t remaining = size - 5;
    // Values differ in length, so the k-th one can be found only by stepping over those before it.
    for (std::size_t i = 0; i < k; ++i)
        if (!skip_packed_aggregate(cursor, remaining)) return make_invalid();
    partial_result r;
    if (!read_packed_aggregate(r, cursor, remaining)) return make_invalid();
    // Blobs and strings share packed kind 4, and only the column type tells them apart: type 4
    // turns the decoded blob point into a string point.
    if (column_type == 4 && r.index() == alt::blob_point) {
        auto p = std::move(payload<alt::blob_point>(r));
        return make_partial<alt::string_point>(std::move(p));
    }
    return r;
}

} // namespace zdr::query
