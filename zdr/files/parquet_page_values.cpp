/*
 * Turns the bytes of a page's values into dense_values: fixed-width values go to `fixed`, byte
 * arrays to `data` with their running ends in `offsets`. The decoders append to what `out` holds
 * and raise `count` only at the end, so after a failure `out` may hold part of a page and must be
 * discarded. Nulls do not appear here; the caller passes the number of non-null values as n.
 * widen_decimals works at another level, on a whole finished column.
 */
#include "zdr/files/parquet_page_values.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "zdr/files/page_encoding.hpp"

namespace zdr::files::parquet {

// The width is that of the decoded value, not of the page: INT96 takes 12 bytes in a page but 8
// here, and a boolean one bit there but a byte here. Byte arrays and unknown types give 0, so a
// caller must rule them out before dividing by the result.
std::size_t stored_width(std::int32_t physical) noexcept
{
    switch (physical) {
    case boolean: return 1;
    case int32:
    case float32: return 4;
    case int64:
    case float64:
    case int96: return 8; // INT96 is stored converted to nanoseconds
    default: return 0;
    }
}

namespace {

// Julian day and nanoseconds of the day, stored as nanoseconds since 1970.
status decode_plain_int96(const std::uint8_t* p, std::size_t avail, std::size_t n, dense_values& out)
{
    // Dividing the available bytes, rather than multiplying n by 12, keeps a huge n from
    // overflowing the check.
    if (n > avail / 12) return status::invalid("values beyond the page");
    const std::size_t start = out.fixed.size();
    out.fixed.resize(start + n * 8);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t nanos;
        std::int32_t day;
        std::memcpy(&nanos, p + i * 12, 8);
        std::memcpy(&day, p + i * 12 + 8, 4);
        // 2440588 is the Julian day of 1970-01-01, so day 2440589 with 5 nanoseconds gives
        // 86,400,000,000,005. The day can be any 32-bit number, whose product with the nanoseconds
        // of a day can exceed 64 bits; hence the 128-bit arithmetic and the range check after it.
        const __int128 v = static_cast<__int128>(day - 2440588LL) * 86'400'000'000'000LL + nanos;
        if (v > INT64_MAX || v < INT64_MIN) return status::invalid("INT96 timestamp out of range");
        const auto ns = static_cast<std::int64_t>(v);
        std::memcpy(out.fixed.data() + start + i * 8, &ns, 8);
    }
    return {};
}

// Each value a 4-byte length and its bytes.
status decode_plain_byte_arrays(const std::uint8_t* p, const std::uint8_t* end, std::size_t n, dense_values& out)
{
    const auto avail = static_cast<std::size_t>(end - p);
    // Each value takes at least its 4 length bytes, so avail / 4 bounds how many the page can
    // hold. A false n therefore cannot reserve more than the page justifies.
    out.offsets.reserve(out.offsets.size() + std::min(n, avail / 4));
    for (std::size_t i = 0; i < n; ++i) {
        if (end - p < 4) return status::invalid("byte array length beyond the page");
        const std::uint32_t len = le32(p);
        p += 4;
        if (len > static_cast<std::size_t>(end - p)) return status::invalid("byte array beyond the page");
        out.data.insert(out.data.end(), p, p + len);
        // An offset is the end of its value within all of `data`, not within this page. The first
        // offset, 0, is there from the start, so value i spans offsets[i] to offsets[i + 1].
        out.offsets.push_back(static_cast<std::int64_t>(out.data.size()));
        p += len;
    }
    return {};
}

// The values stand one after the other without lengths, yet they get offsets like variable byte
// arrays, so later steps treat both alike. type_length must be positive, as it is a divisor here;
// the reader refuses other lengths when it opens the file.
status decode_plain_fixed_len(const std::uint8_t* p, std::size_t avail, std::int32_t type_length, std::size_t n,
                              dense_values& out)
{
    const auto w = static_cast<std::size_t>(type_length);
    if (n > avail / w) return status::invalid("values beyond the page");
    for (std::size_t i = 0; i < n; ++i) {
        out.data.insert(out.data.end(), p + i * w, p + (i + 1) * w);
        out.offsets.push_back(static_cast<std::int64_t>(out.data.size()));
    }
    return {};
}

} // namespace

status decode_plain(std::int32_t physical, std::int32_t type_length, const std::uint8_t* p, const std::uint8_t* end,
                    std::size_t n, dense_values& out)
{
    const auto avail = static_cast<std::size_t>(end - p);
    switch (physical) {
    case boolean: {
        if ((n + 7) / 8 > avail) return status::invalid("boolean values beyond the page");
        const std::size_t start = out.fixed.size();
        out.fixed.resize(start + n);
        // Booleans are packed from the lowest bit up: value 10 is bit 2 of byte 1. Each is
        // unpacked to a whole byte holding 0 or 1.
        for (std::size_t i = 0; i < n; ++i) out.fixed[start + i] = (p[i >> 3] >> (i & 7)) & 1;
        break;
    }
    case int32:
    case float32:
    case int64:
    case float64: {
        const std::size_t w = stored_width(physical);
        if (n > avail / w) return status::invalid("values beyond the page");
        out.fixed.insert(out.fixed.end(), p, p + n * w);
        break;
    }
    case int96:
        if (auto s = decode_plain_int96(p, avail, n, out); !s.ok()) return s;
        break;
    case byte_array:
        if (auto s = decode_plain_byte_arrays(p, end, n, out); !s.ok()) return s;
        break;
    case fixed_len_byte_array:
        if (auto s = decode_plain_fixed_len(p, avail, type_length, n, out); !s.ok()) return s;
        break;
    default: return status::invalid("unknown physical type");
    }
    out.count += n;
    return {};
}

status decode_dictionary_indexes(std::int32_t physical, const dense_values& dict, const std::uint8_t* p,
                                 const std::uint8_t* end, std::size_t n, std::vector<std::uint32_t>& scratch,
                                 dense_values& out)
{
    // A page of nulls only has no values and may lack even the width byte, so this test comes
    // before the one for missing indexes.
    if (n == 0) return {};
    if (p == end) return status::invalid("dictionary indexes missing");
    const int width = *p++;
    if (width > 32) return status::invalid("dictionary index width above 32");
    scratch.resize(n);
    hybrid_decoder dec{p, static_cast<std::size_t>(end - p), width};
    if (!dec.decode(scratch.data(), n)) return status::invalid("dictionary indexes truncated");
    if (is_byte_array(physical)) {
        // Every index checked and the texts' bytes counted first, then one
        // resize and a copy of each entry.
        std::size_t total = 0;
        // The copying loop further down does not check the indexes again and relies on this pass,
        // both for their range and for the room in `data`.
        for (std::size_t i = 0; i < n; ++i) {
            const auto k = scratch[i];
            if (k >= dict.count) return status::invalid("dictionary index out of range");
            total += static_cast<std::size_t>(dict.offsets[k + 1] - dict.offsets[k]);
        }
        const std::size_t data_at = out.data.size();
        const std::size_t offsets_at = out.offsets.size();
        out.data.resize(data_at + total);
        out.offsets.resize(offsets_at + n);
        char* d = out.data.data();
        std::int64_t* o = out.offsets.data() + offsets_at;
        auto at = static_cast<std::int64_t>(data_at);
        for (std::size_t i = 0; i < n; ++i) {
            const auto k = scratch[i];
            const auto b = dict.offsets[k];
            const auto size = dict.offsets[k + 1] - b;
            if (size != 0) std::memcpy(d + at, dict.data.data() + b, static_cast<std::size_t>(size));
            at += size;
            // The offset written is the running end. With 10 bytes already in `data`, dictionary
            // offsets {0, 2, 5} and indexes 1, 0, the new offsets are 13 and 15.
            o[i] = at;
        }
    } else {
        const std::size_t w = stored_width(physical);
        const std::size_t start = out.fixed.size();
        out.fixed.resize(start + n * w);
        for (std::size_t i = 0; i < n; ++i) {
            const auto k = scratch[i];
            if (k >= dict.count) return status::invalid("dictionary index out of range");
            std::memcpy(out.fixed.data() + start + i * w, dict.fixed.data() + k * w, w);
        }
    }
    out.count += n;
    return {};
}

status decode_delta_integers(std::int32_t physical, const std::uint8_t* p, const std::uint8_t* end, std::size_t n,
                             std::vector<std::int64_t>& scratch, dense_values& out)
{
    if (physical != int32 && physical != int64) return status::invalid("delta encoding of a non-integer column");
    scratch.clear();
    const std::uint8_t* stop = nullptr;
    if (!decode_delta_binary(p, end, n, scratch, stop)) return status::invalid("corrupt delta encoded values");
    const std::size_t w = stored_width(physical);
    const std::size_t start = out.fixed.size();
    out.fixed.resize(start + n * w);
    for (std::size_t i = 0; i < n; ++i) {
        if (w == 4) {
            // The decoder yields 64-bit integers for both types; an INT32 column keeps the low 32
            // bits.
            const auto v = static_cast<std::int32_t>(scratch[i]);
            std::memcpy(out.fixed.data() + start + i * 4, &v, 4);
        } else {
            std::memcpy(out.fixed.data() + start + i * 8, &scratch[i], 8);
        }
    }
    out.count += n;
    return {};
}

status decode_delta_bytes(bool with_prefixes, const std::uint8_t* p, const std::uint8_t* end, std::size_t n,
                          std::vector<std::int64_t>& scratch, dense_values& out)
{
    std::vector<std::int64_t> prefixes;
    if (with_prefixes) {
        const std::uint8_t* stop = nullptr;
        if (!decode_delta_binary(p, end, n, prefixes, stop)) return status::invalid("corrupt prefix lengths");
        // `stop` is where the prefix lengths end and the value lengths begin. The second call sets
        // it in the same way to the first byte of the values.
        p = stop;
    }
    scratch.clear();
    const std::uint8_t* stop = nullptr;
    if (!decode_delta_binary(p, end, n, scratch, stop)) return status::invalid("corrupt value lengths");
    p = stop;
    std::size_t previous_begin = 0;
    std::size_t previous_size = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t len = scratch[i];
        if (len < 0 || static_cast<std::uint64_t>(len) > static_cast<std::uint64_t>(end - p))
            return status::invalid("byte array beyond the page");
        const std::size_t begin = out.data.size();
        if (with_prefixes) {
            const std::int64_t prefix = prefixes[i];
            // The first value has no predecessor, so previous_size is 0 and its prefix must be 0
            // as well. With prefix lengths 0, 2 and suffixes "abc", "d" the values are "abc" and
            // "abd".
            if (prefix < 0 || static_cast<std::uint64_t>(prefix) > previous_size)
                return status::invalid("corrupt prefix length");
            // The previous value is already in the data: copy from it.
            for (std::int64_t k = 0; k < prefix; ++k)
                out.data.push_back(out.data[previous_begin + static_cast<std::size_t>(k)]);
        }
        out.data.insert(out.data.end(), p, p + len);
        p += len;
        out.offsets.push_back(static_cast<std::int64_t>(out.data.size()));
        previous_begin = begin;
        previous_size = out.data.size() - begin;
    }
    out.count += n;
    return {};
}

status decode_byte_stream_split(std::int32_t physical, const std::uint8_t* p, const std::uint8_t* end, std::size_t n,
                                dense_values& out)
{
    // INT96 is given width 0 because its stored width is not its width in the page. Together with
    // booleans (1) and byte arrays (0) it is then refused by the next test, which also keeps the
    // division from a zero width.
    const std::size_t w = physical == int96 ? 0 : stored_width(physical);
    if (w < 4) return status::invalid("byte stream split of an unsupported type");
    if (n > static_cast<std::size_t>(end - p) / w) return status::invalid("values beyond the page");
    const std::size_t start = out.fixed.size();
    out.fixed.resize(start + n * w);
    // The page holds all first bytes, then all second bytes, and so on. With n = 3 and w = 4, byte
    // 1 of value 2 is read from p[5] and written to start + 9.
    for (std::size_t k = 0; k < w; ++k)
        for (std::size_t i = 0; i < n; ++i) out.fixed[start + i * w + k] = p[k * n + i];
    out.count += n;
    return {};
}

status widen_decimals(std::int32_t physical, column_array& a)
{
    const auto n = static_cast<std::size_t>(a.length);
    // The result is built aside, as the 16-byte slots are wider than the integers they come from.
    // On failure the column is left as it was.
    std::vector<std::uint8_t> wide(n * 16);
    const auto put = [&wide](std::size_t i, __int128 v) { std::memcpy(wide.data() + i * 16, &v, 16); };
    if (physical == int32 || physical == int64) {
        for (std::size_t i = 0; i < n; ++i) {
            if (physical == int32) {
                std::int32_t v;
                std::memcpy(&v, a.values.data() + i * 4, 4);
                put(i, v);
            } else {
                std::int64_t v;
                std::memcpy(&v, a.values.data() + i * 8, 8);
                put(i, v);
            }
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const auto b = static_cast<std::size_t>(a.offsets[i]);
            const std::size_t size = static_cast<std::size_t>(a.offsets[i + 1]) - b;
            // A null row has an empty range of bytes, so this test must come before p[0] is read.
            if (size == 0) {
                put(i, 0);
                continue;
            }
            const auto* p = reinterpret_cast<const std::uint8_t*>(a.data.data() + b);
            // Bytes beyond the 16 low ones must only repeat the sign.
            const std::uint8_t sign = (p[0] & 0x80) ? 0xff : 0x00;
            std::size_t skip = 0;
            if (size > 16) {
                skip = size - 16;
                for (std::size_t k = 0; k < skip; ++k)
                    if (p[k] != sign)
                        return status::invalid(fmt::format("decimal value of row {} does not fit 128 bits", i));
                // The highest byte kept must have the sign of the bytes dropped. In 17 bytes, 00
                // followed by 80 would otherwise turn from a positive number into a negative one.
                if ((p[skip] & 0x80) != (sign & 0x80))
                    return status::invalid(fmt::format("decimal value of row {} does not fit 128 bits", i));
            }
            // Starting from all ones for a negative value extends its sign: the single byte 0x85
            // becomes -123, not 133.
            unsigned __int128 u = sign ? ~static_cast<unsigned __int128>(0) : 0;
            for (std::size_t k = skip; k < size; ++k) u = (u << 8) | p[k];
            put(i, static_cast<__int128>(u));
        }
        // The column is now fixed-width, with its values in `values`, so the byte array buffers
        // are emptied.
        a.offsets.clear();
        a.data.clear();
    }
    a.values = std::move(wide);
    return {};
}

} // namespace zdr::files::parquet
