/*
 * Decodes and encodes Thrift compact data by hand. The reader moves one cursor through a caller's
 * buffer; its methods return false on failure, and fail() records the first error and ends the
 * reading. Integers of 16 to 64 bits and lengths go through varint(), while unwanted fields go
 * through the mutually recursive skip functions. The writer appends to a caller's vector and keeps
 * a stack of last field ids, so begin_struct() must come before field().
 */
#include "zdr/files/thrift_compact.hpp"

#include <cstring>

#include <fmt/format.h>

namespace zdr::files::thrift {

bool reader::fail(const char* what)
{
    // The text is built before the cursor moves, because offset() is computed from it. Later
    // failures leave the first message in place.
    if (error_.empty()) error_ = fmt::format("{} at byte {}", what, offset());
    // With nothing remaining, loops driven by the remaining bytes come to an end as well.
    p_ = end_;
    return false;
}

bool reader::expect(std::uint8_t actual, std::uint8_t wanted)
{
    if (actual == wanted) return true;
    return fail("unexpected field type");
}

bool reader::enter()
{
    if (failed()) return false;
    // The depth is raised even when this fails.
    if (++depth_ > max_depth) return fail("structures nested too deep");
    return true;
}

bool reader::varint(std::uint64_t& out)
{
    if (failed()) return false;
    std::uint64_t v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        if (p_ == end_) return fail("truncated varint");
        const std::uint8_t b = *p_++;
        // Nine bytes carry 63 bits, so the tenth may add only bit 0; a larger payload would be
        // shifted out unnoticed.
        if (shift == 63 && (b & 0x7e) != 0) return fail("varint overflows 64 bits");
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) {
            out = v;
            return true;
        }
    }
    return fail("varint longer than 10 bytes");
}

// With last_id 3, the byte 0x26 gives type 6 and delta 2, so id 5. On stop, id and last_id stay as
// they were.
bool reader::field_header(std::uint8_t& type, std::int16_t& id, std::int16_t& last_id)
{
    if (failed()) return false;
    if (p_ == end_) return fail("truncated field header");
    const std::uint8_t b = *p_++;
    type = b & 0x0f;
    if (type == t_stop) return true;
    if (type > t_struct) return fail("unknown field type");
    const std::uint8_t delta = b >> 4;
    if (delta != 0) {
        id = static_cast<std::int16_t>(last_id + delta);
    } else {
        std::int16_t v = 0;
        if (!read_i16(v)) return false;
        id = v;
    }
    last_id = id;
    return true;
}

// Takes no byte from the input, since the value came with the field header.
bool reader::read_bool(std::uint8_t field_type, bool& out)
{
    if (field_type == t_true || field_type == t_false) {
        out = field_type == t_true;
        return true;
    }
    return fail("unexpected field type");
}

bool reader::read_i8(std::int8_t& out)
{
    if (failed()) return false;
    if (p_ == end_) return fail("truncated byte");
    out = static_cast<std::int8_t>(*p_++);
    return true;
}

bool reader::read_i64(std::int64_t& out)
{
    std::uint64_t v = 0;
    if (!varint(v)) return false;
    // Undoes zigzag: the low bit selects an all-ones or zero mask. 3 gives 1 ^ ~0 = -2, and 4
    // gives 2 ^ 0 = 2.
    out = static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
    return true;
}

bool reader::read_i32(std::int32_t& out)
{
    std::int64_t v = 0;
    if (!read_i64(v)) return false;
    if (v < INT32_MIN || v > INT32_MAX) return fail("i32 out of range");
    out = static_cast<std::int32_t>(v);
    return true;
}

bool reader::read_i16(std::int16_t& out)
{
    std::int64_t v = 0;
    if (!read_i64(v)) return false;
    if (v < INT16_MIN || v > INT16_MAX) return fail("i16 out of range");
    out = static_cast<std::int16_t>(v);
    return true;
}

bool reader::read_double(double& out)
{
    if (failed()) return false;
    if (remaining() < 8) return fail("truncated double");
    std::memcpy(&out, p_, 8);
    p_ += 8;
    return true;
}

// The view points into the input buffer and is valid only as long as that buffer; read_string()
// makes a copy.
bool reader::read_binary(std::string_view& out)
{
    std::uint64_t n = 0;
    if (!varint(n)) return false;
    // Compared as 64 bits before the cursor is advanced, so a huge length cannot carry it past the
    // end.
    if (n > remaining()) return fail("binary length beyond the end");
    out = {reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n)};
    p_ += n;
    return true;
}

bool reader::read_string(std::string& out)
{
    std::string_view v;
    if (!read_binary(v)) return false;
    out.assign(v);
    return true;
}

bool reader::list_header(std::uint8_t& element_type, std::uint32_t& size)
{
    if (failed()) return false;
    if (p_ == end_) return fail("truncated list header");
    const std::uint8_t b = *p_++;
    element_type = b & 0x0f;
    std::uint64_t n = b >> 4;
    // 15 in the high nibble is a marker, and the varint that follows replaces it as the size.
    if (n == 15 && !varint(n)) return false;
    if (element_type == t_stop || element_type > t_struct) return fail("unknown list element type");
    if (n > remaining()) return fail("list size beyond the end");
    size = static_cast<std::uint32_t>(n);
    return true;
}

// Starts from the current depth, so structs already entered count towards max_depth.
bool reader::skip(std::uint8_t type) { return skip_at(type, depth_); }

bool reader::skip_at(std::uint8_t type, int depth)
{
    if (failed()) return false;
    if (depth > max_depth) return fail("structures nested too deep");
    switch (type) {
    case t_true:
    case t_false: return true;
    case t_i8: {
        std::int8_t v;
        return read_i8(v);
    }
    case t_i16:
    case t_i32:
    case t_i64: {
        std::uint64_t v;
        // Skipping needs no range check: the three widths share one encoding.
        return varint(v);
    }
    case t_double: {
        double v;
        return read_double(v);
    }
    case t_binary: {
        std::string_view v;
        return read_binary(v);
    }
    case t_list:
    case t_set: return skip_list_at(depth);
    case t_map: return skip_map_at(depth);
    case t_struct: return skip_struct_at(depth);
    default: return fail("unknown field type");
    }
}

bool reader::skip_list_at(int depth)
{
    std::uint8_t et = 0;
    std::uint32_t n = 0;
    if (!list_header(et, n)) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        // A boolean element occupies a byte here, unlike a boolean field, for which skip_at()
        // consumes nothing.
        if (et == t_true || et == t_false) {
            std::int8_t v;
            if (!read_i8(v)) return false;
        } else if (!skip_at(et, depth + 1)) {
            return false;
        }
    }
    return true;
}

bool reader::skip_map_at(int depth)
{
    std::uint64_t n = 0;
    if (!varint(n)) return false;
    // An empty map has no type byte; reading one would swallow the start of the next field.
    if (n == 0) return true;
    if (n > remaining()) return fail("map size beyond the end");
    if (p_ == end_) return fail("truncated map header");
    const std::uint8_t kv = *p_++;
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint8_t t : {static_cast<std::uint8_t>(kv >> 4), static_cast<std::uint8_t>(kv & 0x0f)}) {
            if (t == t_true || t == t_false) {
                std::int8_t v;
                if (!read_i8(v)) return false;
            } else if (t == t_stop || t > t_struct || !skip_at(t, depth + 1)) {
                // A failure within skip_at() has already been recorded; otherwise the nibble was 0
                // or above 12.
                return failed() ? false : fail("unknown map element type");
            }
        }
    }
    return true;
}

// Field ids are tracked in a local, so the caller's last_id is untouched by the nested struct.
bool reader::skip_struct_at(int depth)
{
    if (depth + 1 > max_depth) return fail("structures nested too deep");
    std::int16_t last = 0;
    for (;;) {
        std::uint8_t t = 0;
        std::int16_t id = 0;
        if (!field_header(t, id, last)) return false;
        if (t == t_stop) return true;
        if (!skip_at(t, depth + 1)) return false;
    }
}

// Low seven bits go first, with the high bit set while more follow: 300 becomes 0xAC 0x02.
void writer::write_varint(std::uint64_t v)
{
    while (v >= 0x80) {
        out_.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(v));
}

void writer::write_i64(std::int64_t v)
{
    const auto u = static_cast<std::uint64_t>(v);
    // Zigzag keeps small negatives short: -2 becomes 3, one byte. The unsigned arithmetic avoids
    // shifting a negative value.
    write_varint((u << 1) ^ (0 - (u >> 63)));
}

void writer::write_binary(std::string_view v)
{
    write_varint(v.size());
    out_.insert(out_.end(), v.begin(), v.end());
}

void writer::field(std::int16_t id, std::uint8_t type)
{
    std::int16_t& last = last_ids_.back();
    const int delta = id - last;
    // Ids that go backwards, repeat or jump by more than 15 take the long form. After id 3, id 5
    // of type 6 is 0x26, while id 20 is the type byte and then 0x28.
    if (delta > 0 && delta <= 15) {
        out_.push_back(static_cast<std::uint8_t>(delta << 4 | type));
    } else {
        out_.push_back(type);
        write_i64(id);
    }
    last = id;
}

void writer::list_header(std::uint8_t element_type, std::size_t size)
{
    // Size 15 already needs the long form, as that nibble is the marker. Three i32 elements give
    // 0x35; twenty structs give 0xFC 0x14.
    if (size < 15) {
        out_.push_back(static_cast<std::uint8_t>(size << 4 | element_type));
    } else {
        out_.push_back(static_cast<std::uint8_t>(0xf0 | element_type));
        write_varint(size);
    }
}

} // namespace zdr::files::thrift
