#include "zdr/files/parquet_reader.hpp"

#include <cstring>

#include <fmt/format.h>

#include "zdr/files/codecs.hpp"
#include "zdr/files/page_encoding.hpp"

namespace zdr::files {

using namespace zdr::files::parquet;

namespace {

constexpr std::uint8_t magic[4] = {'P', 'A', 'R', '1'};

std::uint32_t le32(const std::uint8_t* p) noexcept
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void set_bit(std::vector<std::uint8_t>& bits, std::int64_t i) noexcept
{
    bits[static_cast<std::size_t>(i >> 3)] |= static_cast<std::uint8_t>(1u << (i & 7));
}

// Largest number of decimal digits a two's complement value of n bytes
// holds, floor(log10(2^(8n - 1) - 1)), for n = 1..16.
constexpr int decimal_digits_of_bytes[17] = {0, 2, 4, 6, 9, 11, 14, 16, 18, 21, 23, 26, 28, 31, 33, 36, 38};

// A DECIMAL column (logical type, or the older converted type with the
// schema's scale and precision): its unscaled values are delivered as
// 128-bit integers, so precision is at most 38.
status decimal_type(const schema_element& e, data_type& out)
{
    const bool logical = e.logical.kind == logical_type::decimal;
    const std::int32_t precision = logical ? e.logical.precision : e.precision.value_or(0);
    const std::int32_t scale = logical ? e.logical.scale : e.scale.value_or(0);
    const auto fail = [&](const std::string& what) {
        return status::invalid(fmt::format("column '{}': DECIMAL({}, {}) {}", e.name, precision, scale, what));
    };
    if (precision < 1 || scale < 0 || scale > precision) return fail("has no valid precision and scale");
    if (precision > 38)
        return {status_code::not_implemented,
                fmt::format("column '{}': DECIMAL({}, {}) has more than 38 digits", e.name, precision, scale)};
    switch (*e.type) {
    case int32:
        if (precision > 9) return fail("does not fit INT32");
        break;
    case int64:
        if (precision > 18) return fail("does not fit INT64");
        break;
    case fixed_len_byte_array:
        if (e.type_length <= 0) return status::invalid(fmt::format("column '{}': bad fixed length", e.name));
        if (e.type_length < 17 && precision > decimal_digits_of_bytes[e.type_length])
            return fail(fmt::format("does not fit {} bytes", e.type_length));
        break;
    case byte_array: break;
    default: return fail("annotates a type that cannot hold it");
    }
    out = {value_kind::decimal};
    out.precision = static_cast<std::uint8_t>(precision);
    out.scale = static_cast<std::uint8_t>(scale);
    return {};
}

status column_type(const schema_element& e, data_type& out)
{
    const auto& lt = e.logical;
    const auto ct = e.converted_type.value_or(-1);
    if (lt.kind == logical_type::decimal || (lt.kind == logical_type::none && ct == ct_decimal))
        return decimal_type(e, out);
    switch (*e.type) {
    case boolean: out = {value_kind::boolean}; return {};
    case int32:
        out = {lt.kind == logical_type::date || ct == ct_date ? value_kind::date32 : value_kind::int32};
        return {};
    case int64:
        if (lt.kind == logical_type::timestamp) {
            if (lt.unit < 1 || lt.unit > 3) return status::invalid(fmt::format("column '{}': unknown time unit", e.name));
            const time_unit units[] = {time_unit::milli, time_unit::micro, time_unit::nano};
            out = {value_kind::timestamp, units[lt.unit - 1], lt.utc};
        } else if (ct == ct_timestamp_millis || ct == ct_timestamp_micros) {
            out = {value_kind::timestamp, ct == ct_timestamp_millis ? time_unit::milli : time_unit::micro, true};
        } else {
            out = {value_kind::int64};
        }
        return {};
    case int96: out = {value_kind::timestamp, time_unit::nano, false}; return {};
    case float32: out = {value_kind::float32}; return {};
    case float64: out = {value_kind::float64}; return {};
    case byte_array:
        out = {lt.kind == logical_type::string || lt.kind == logical_type::enum_ || lt.kind == logical_type::json ||
                       ct == ct_utf8 || ct == ct_enum || ct == ct_json
                   ? value_kind::string
                   : value_kind::binary};
        return {};
    case fixed_len_byte_array:
        if (e.type_length <= 0) return status::invalid(fmt::format("column '{}': bad fixed length", e.name));
        out = {value_kind::binary};
        return {};
    default: return status::invalid(fmt::format("column '{}': unknown physical type {}", e.name, *e.type));
    }
}

// Decoded non-null values of one page (or of the dictionary), densely.
struct dense_values {
    std::vector<std::uint8_t> fixed;  // fixed-width values, booleans one byte each
    std::vector<std::int64_t> offsets{0};
    std::vector<char> data;
    std::size_t count = 0;

    void clear()
    {
        fixed.clear();
        offsets.assign(1, 0);
        data.clear();
        count = 0;
    }
};

bool is_byte_array(std::int32_t physical) noexcept { return physical == byte_array || physical == fixed_len_byte_array; }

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

// PLAIN values: n of them from [p, end).
status decode_plain(std::int32_t physical, std::int32_t type_length, const std::uint8_t* p, const std::uint8_t* end,
                    std::size_t n, dense_values& out)
{
    const auto avail = static_cast<std::size_t>(end - p);
    switch (physical) {
    case boolean: {
        if ((n + 7) / 8 > avail) return status::invalid("boolean values beyond the page");
        const std::size_t start = out.fixed.size();
        out.fixed.resize(start + n);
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
    case int96: {
        if (n > avail / 12) return status::invalid("values beyond the page");
        const std::size_t start = out.fixed.size();
        out.fixed.resize(start + n * 8);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t nanos;
            std::int32_t day;
            std::memcpy(&nanos, p + i * 12, 8);
            std::memcpy(&day, p + i * 12 + 8, 4);
            const __int128 v = static_cast<__int128>(day - 2440588LL) * 86'400'000'000'000LL + nanos;
            if (v > INT64_MAX || v < INT64_MIN) return status::invalid("INT96 timestamp out of range");
            const auto ns = static_cast<std::int64_t>(v);
            std::memcpy(out.fixed.data() + start + i * 8, &ns, 8);
        }
        break;
    }
    case byte_array: {
        out.offsets.reserve(out.offsets.size() + std::min(n, avail / 4));
        for (std::size_t i = 0; i < n; ++i) {
            if (end - p < 4) return status::invalid("byte array length beyond the page");
            const std::uint32_t len = le32(p);
            p += 4;
            if (len > static_cast<std::size_t>(end - p)) return status::invalid("byte array beyond the page");
            out.data.insert(out.data.end(), p, p + len);
            out.offsets.push_back(static_cast<std::int64_t>(out.data.size()));
            p += len;
        }
        break;
    }
    case fixed_len_byte_array: {
        const auto w = static_cast<std::size_t>(type_length);
        if (n > avail / w) return status::invalid("values beyond the page");
        for (std::size_t i = 0; i < n; ++i) {
            out.data.insert(out.data.end(), p + i * w, p + (i + 1) * w);
            out.offsets.push_back(static_cast<std::int64_t>(out.data.size()));
        }
        break;
    }
    default: return status::invalid("unknown physical type");
    }
    out.count += n;
    return {};
}

// Dictionary indexes of n values gathered from the dictionary.
status decode_dictionary_indexes(std::int32_t physical, const dense_values& dict, const std::uint8_t* p,
                                 const std::uint8_t* end, std::size_t n, std::vector<std::uint32_t>& scratch,
                                 dense_values& out)
{
    if (n == 0) return {};
    if (p == end) return status::invalid("dictionary indexes missing");
    const int width = *p++;
    if (width > 32) return status::invalid("dictionary index width above 32");
    scratch.resize(n);
    hybrid_decoder dec{p, static_cast<std::size_t>(end - p), width};
    if (!dec.decode(scratch.data(), n)) return status::invalid("dictionary indexes truncated");
    if (is_byte_array(physical)) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto k = scratch[i];
            if (k >= dict.count) return status::invalid("dictionary index out of range");
            const auto b = dict.offsets[k];
            const auto e = dict.offsets[k + 1];
            out.data.insert(out.data.end(), dict.data.begin() + b, dict.data.begin() + e);
            out.offsets.push_back(static_cast<std::int64_t>(out.data.size()));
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

// DELTA_BINARY_PACKED integers.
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
            const auto v = static_cast<std::int32_t>(scratch[i]);
            std::memcpy(out.fixed.data() + start + i * 4, &v, 4);
        } else {
            std::memcpy(out.fixed.data() + start + i * 8, &scratch[i], 8);
        }
    }
    out.count += n;
    return {};
}

// DELTA_LENGTH_BYTE_ARRAY (lengths, then the bytes one after the other) and
// DELTA_BYTE_ARRAY (prefix lengths shared with the previous value, then the
// suffixes in the first form).
status decode_delta_bytes(bool with_prefixes, const std::uint8_t* p, const std::uint8_t* end, std::size_t n,
                          std::vector<std::int64_t>& scratch, dense_values& out)
{
    std::vector<std::int64_t> prefixes;
    if (with_prefixes) {
        const std::uint8_t* stop = nullptr;
        if (!decode_delta_binary(p, end, n, prefixes, stop)) return status::invalid("corrupt prefix lengths");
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
            if (prefix < 0 || static_cast<std::uint64_t>(prefix) > previous_size) return status::invalid("corrupt prefix length");
            // The previous value is already in the data: copy from it.
            for (std::int64_t k = 0; k < prefix; ++k) out.data.push_back(out.data[previous_begin + static_cast<std::size_t>(k)]);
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

// BYTE_STREAM_SPLIT: byte k of value i at k * n + i.
status decode_byte_stream_split(std::int32_t physical, const std::uint8_t* p, const std::uint8_t* end, std::size_t n,
                                dense_values& out)
{
    const std::size_t w = physical == int96 ? 0 : stored_width(physical);
    if (w < 4) return status::invalid("byte stream split of an unsupported type");
    if (n > static_cast<std::size_t>(end - p) / w) return status::invalid("values beyond the page");
    const std::size_t start = out.fixed.size();
    out.fixed.resize(start + n * w);
    for (std::size_t k = 0; k < w; ++k)
        for (std::size_t i = 0; i < n; ++i) out.fixed[start + i * w + k] = p[k * n + i];
    out.count += n;
    return {};
}

// The unscaled values of a decimal column, as read in its physical form
// (int32, int64 or big-endian two's complement bytes), rewritten in place as
// 128-bit little-endian integers; a null row holds 0.
status widen_decimals(std::int32_t physical, column_array& a)
{
    const auto n = static_cast<std::size_t>(a.length);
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
                if ((p[skip] & 0x80) != (sign & 0x80))
                    return status::invalid(fmt::format("decimal value of row {} does not fit 128 bits", i));
            }
            unsigned __int128 u = sign ? ~static_cast<unsigned __int128>(0) : 0;
            for (std::size_t k = skip; k < size; ++k) u = (u << 8) | p[k];
            put(i, static_cast<__int128>(u));
        }
        a.offsets.clear();
        a.data.clear();
    }
    a.values = std::move(wide);
    return {};
}

} // namespace

status parquet_file_reader::open(const std::string& path, parquet_read_limits limits)
{
    std::unique_ptr<byte_source> src;
    if (auto s = open_file_source(path, src); !s.ok()) return s;
    return open(std::move(src), path, limits);
}

status parquet_file_reader::open(std::unique_ptr<byte_source> source, std::string name, parquet_read_limits limits)
{
    source_.reset();
    leaves_.clear();
    names_.clear();
    types_.clear();
    meta_ = {};
    name_ = std::move(name);
    limits_ = limits;
    const auto fail = [&](const std::string& what) { return status::invalid(fmt::format("'{}': {}", name_, what)); };

    const std::uint64_t size = source->size();
    if (size < 12) return fail("not a Parquet file (shorter than 12 bytes)");
    std::uint8_t head[4];
    std::uint8_t tail[8];
    if (auto s = source->read_at(0, 4, head); !s.ok()) return s;
    if (auto s = source->read_at(size - 8, 8, tail); !s.ok()) return s;
    if (std::memcmp(head, magic, 4) != 0 || std::memcmp(tail + 4, magic, 4) != 0)
        return fail("not a Parquet file (no PAR1 magic)");
    const std::uint32_t footer_length = le32(tail);
    if (footer_length > size - 12) return fail(fmt::format("footer length {} beyond the file of {} bytes", footer_length, size));
    std::vector<std::uint8_t> footer(footer_length);
    if (auto s = source->read_at(size - 8 - footer_length, footer_length, footer.data()); !s.ok()) return s;
    if (auto s = decode_file_metadata(footer.data(), footer.size(), meta_); !s.ok()) return fail(s.message());

    // Flat schema: the root, then one leaf per column.
    const auto& root = meta_.schema.front();
    if (root.num_children < 0 || static_cast<std::size_t>(root.num_children) != meta_.schema.size() - 1)
        return fail("nested or inconsistent schema is not supported");
    for (std::size_t i = 1; i < meta_.schema.size(); ++i) {
        const auto& e = meta_.schema[i];
        if (e.num_children != 0 || !e.type) return fail(fmt::format("nested column '{}' is not supported", e.name));
        const auto rep = e.repetition_type.value_or(required);
        if (rep == repeated) return fail(fmt::format("repeated column '{}' is not supported", e.name));
        data_type t;
        if (auto s = column_type(e, t); !s.ok()) return fail(s.message());
        leaves_.push_back({e, rep == optional ? 1 : 0});
        names_.push_back(e.name);
        types_.push_back(t);
    }
    for (std::size_t g = 0; g < meta_.row_groups.size(); ++g) {
        const auto& rg = meta_.row_groups[g];
        if (rg.columns.size() != leaves_.size())
            return fail(fmt::format("row group {} has {} columns, the schema {}", g, rg.columns.size(), leaves_.size()));
        if (rg.num_rows < 0 || rg.num_rows > limits_.max_rows_per_row_group)
            return fail(fmt::format("row group {} claims {} rows", g, rg.num_rows));
    }
    source_ = std::move(source);
    return {};
}

status parquet_file_reader::read_row_group(std::size_t index, record_batch& out)
{
    if (!source_) return status::invalid("no file is open");
    if (index >= meta_.row_groups.size()) return status::invalid(fmt::format("'{}': no row group {}", name_, index));
    const auto rows = meta_.row_groups[index].num_rows;
    out.rows = rows;
    out.names = names_;
    out.columns.resize(leaves_.size());
    for (std::size_t c = 0; c < leaves_.size(); ++c) {
        if (auto s = read_column(index, c, rows, out.columns[c]); !s.ok()) return s;
    }
    return {};
}

status parquet_file_reader::read_column(std::size_t group, std::size_t column, std::int64_t rows, column_array& out)
{
    const auto& lf = leaves_[column];
    const auto& chunk = meta_.row_groups[group].columns[column];
    const std::int32_t physical = *lf.element.type;
    const auto fail = [&](const std::string& what) {
        return status::invalid(fmt::format("'{}': row group {}, column '{}': {}", name_, group, lf.element.name, what));
    };
    if (!chunk.has_meta) return fail("no column metadata");
    const auto& cm = chunk.meta;
    if (cm.type != physical) return fail("column chunk type differs from the schema");

    std::int64_t start = cm.data_page_offset;
    if (cm.dictionary_page_offset && *cm.dictionary_page_offset >= 4 && *cm.dictionary_page_offset < start)
        start = *cm.dictionary_page_offset;
    const std::uint64_t file_size = source_->size();
    const std::uint64_t data_end = file_size - 8;
    if (start < 4 || cm.total_compressed_size < 0 || static_cast<std::uint64_t>(start) > data_end ||
        static_cast<std::uint64_t>(cm.total_compressed_size) > data_end - static_cast<std::uint64_t>(start))
        return fail(fmt::format("column chunk at byte {} of {} bytes lies outside the file", start, cm.total_compressed_size));
    chunk_.resize(static_cast<std::size_t>(cm.total_compressed_size));
    if (auto s = source_->read_at(static_cast<std::uint64_t>(start), chunk_.size(), chunk_.data()); !s.ok()) return s;

    out = {};
    out.type = types_[column];
    out.length = 0;
    const bool var = is_byte_array(physical);
    const std::size_t width = stored_width(physical);
    const bool boolean_column = physical == boolean;
    if (var) out.offsets.push_back(0);
    if (lf.max_def > 0) out.validity.reserve(static_cast<std::size_t>((rows + 7) / 8));

    dense_values dict;
    bool have_dict = false;
    dense_values page_values;
    std::vector<std::uint32_t> defs;
    std::vector<std::uint32_t> scratch;
    std::vector<std::int64_t> delta_scratch;
    std::int64_t done = 0;
    std::size_t pos = 0;

    while (pos < chunk_.size() && done < rows) {
        const std::uint64_t page_at = static_cast<std::uint64_t>(start) + pos;
        page_header h;
        std::size_t consumed = 0;
        if (auto s = decode_page_header(chunk_.data() + pos, chunk_.size() - pos, h, consumed); !s.ok())
            return fail(fmt::format("page at byte {}: {}", page_at, s.message()));
        pos += consumed;
        const auto compressed = static_cast<std::size_t>(h.compressed_page_size);
        if (compressed > chunk_.size() - pos) return fail(fmt::format("page at byte {} runs past its column chunk", page_at));
        if (static_cast<std::uint64_t>(h.uncompressed_page_size) > limits_.max_page_bytes)
            return fail(fmt::format("page at byte {} claims {} bytes", page_at, h.uncompressed_page_size));
        const std::uint8_t* payload = chunk_.data() + pos;
        pos += compressed;
        const auto page_fail = [&](const std::string& what) { return fail(fmt::format("page at byte {}: {}", page_at, what)); };

        if (h.type == dictionary_page) {
            if (!h.has_dictionary_header) return page_fail("dictionary page without its header");
            if (have_dict) return page_fail("second dictionary page");
            if (h.encoding != plain && h.encoding != plain_dictionary) return page_fail("dictionary not PLAIN encoded");
            if (auto s = decompress(cm.codec, payload, compressed, static_cast<std::size_t>(h.uncompressed_page_size), page_);
                !s.ok())
                return page_fail(s.message());
            if (auto s = decode_plain(physical, lf.element.type_length, page_.data(), page_.data() + page_.size(),
                                      static_cast<std::size_t>(h.num_values), dict);
                !s.ok())
                return page_fail(s.message());
            have_dict = true;
            continue;
        }
        if (h.type != data_page && h.type != data_page_v2) continue; // index pages carry nothing we need
        if ((h.type == data_page && !h.has_data_header) || (h.type == data_page_v2 && !h.has_v2_header))
            return page_fail("data page without its header");
        const auto nv = static_cast<std::int64_t>(h.num_values);
        if (nv > rows - done) return page_fail(fmt::format("{} values, more than the row group's rows left", nv));

        const std::uint8_t* vp = nullptr;
        const std::uint8_t* ve = nullptr;
        const int def_width = bit_width_of(static_cast<std::uint64_t>(lf.max_def));
        defs.resize(static_cast<std::size_t>(nv));
        if (h.type == data_page) {
            if (auto s = decompress(cm.codec, payload, compressed, static_cast<std::size_t>(h.uncompressed_page_size), page_);
                !s.ok())
                return page_fail(s.message());
            vp = page_.data();
            ve = page_.data() + page_.size();
            if (lf.max_def > 0) {
                if (ve - vp < 4) return page_fail("definition levels missing");
                const std::uint32_t len = le32(vp);
                vp += 4;
                if (len > static_cast<std::size_t>(ve - vp)) return page_fail("definition levels beyond the page");
                hybrid_decoder dec{vp, len, def_width};
                if (!dec.decode(defs.data(), defs.size())) return page_fail("definition levels truncated");
                vp += len;
            }
        } else {
            const auto rep_len = h.rep_levels_length;
            const auto def_len = h.def_levels_length;
            if (rep_len < 0 || def_len < 0 || static_cast<std::uint64_t>(rep_len) + static_cast<std::uint64_t>(def_len) > compressed ||
                rep_len + def_len > h.uncompressed_page_size)
                return page_fail("level lengths beyond the page");
            if (lf.max_def > 0) {
                hybrid_decoder dec{payload + rep_len, static_cast<std::size_t>(def_len), def_width};
                if (!dec.decode(defs.data(), defs.size())) return page_fail("definition levels truncated");
            }
            const std::uint8_t* body = payload + rep_len + def_len;
            const std::size_t body_size = compressed - static_cast<std::size_t>(rep_len + def_len);
            const auto expected = static_cast<std::size_t>(h.uncompressed_page_size - rep_len - def_len);
            if (h.is_compressed && cm.codec != uncompressed) {
                if (auto s = decompress(cm.codec, body, body_size, expected, page_); !s.ok()) return page_fail(s.message());
                vp = page_.data();
                ve = page_.data() + page_.size();
            } else {
                vp = body;
                ve = body + body_size;
            }
        }
        std::size_t valid = static_cast<std::size_t>(nv);
        if (lf.max_def > 0) {
            valid = 0;
            for (const auto d : defs) {
                if (d > static_cast<std::uint32_t>(lf.max_def)) return page_fail("definition level above the maximum");
                valid += d == static_cast<std::uint32_t>(lf.max_def);
            }
        }
        page_values.clear();
        status s;
        switch (h.encoding) {
        case plain: s = decode_plain(physical, lf.element.type_length, vp, ve, valid, page_values); break;
        case plain_dictionary:
        case rle_dictionary:
            if (!have_dict) return page_fail("dictionary encoded page without a dictionary");
            s = decode_dictionary_indexes(physical, dict, vp, ve, valid, scratch, page_values);
            break;
        case rle:
            if (!boolean_column) return page_fail("RLE values of a non-boolean column");
            {
                if (ve - vp < 4) return page_fail("boolean runs missing");
                const std::uint32_t len = le32(vp);
                if (len > static_cast<std::size_t>(ve - vp - 4)) return page_fail("boolean runs beyond the page");
                scratch.resize(valid);
                hybrid_decoder dec{vp + 4, len, 1};
                if (!dec.decode(scratch.data(), valid)) return page_fail("boolean runs truncated");
                page_values.fixed.assign(scratch.begin(), scratch.end());
                page_values.count = valid;
            }
            break;
        case byte_stream_split: s = decode_byte_stream_split(physical, vp, ve, valid, page_values); break;
        case delta_binary_packed: s = decode_delta_integers(physical, vp, ve, valid, delta_scratch, page_values); break;
        case delta_length_byte_array:
        case delta_byte_array:
            if (physical != byte_array) return page_fail("delta byte arrays of another type");
            s = decode_delta_bytes(h.encoding == delta_byte_array, vp, ve, valid, delta_scratch, page_values);
            break;
        default: return page_fail(fmt::format("encoding {} is not supported", h.encoding));
        }
        if (!s.ok()) return page_fail(s.message());

        // Place the page's values, nulls where the levels say so.
        const std::int64_t base = out.length;
        const std::int64_t new_length = base + nv;
        if (lf.max_def > 0) out.validity.resize(static_cast<std::size_t>((new_length + 7) / 8), 0);
        if (boolean_column) {
            out.values.resize(static_cast<std::size_t>((new_length + 7) / 8), 0);
        } else if (!var) {
            out.values.resize(static_cast<std::size_t>(new_length) * width, 0);
        }
        std::size_t k = 0;
        const bool all_valid = valid == static_cast<std::size_t>(nv);
        if (!var && !boolean_column && all_valid) {
            if (valid) std::memcpy(out.values.data() + static_cast<std::size_t>(base) * width, page_values.fixed.data(), valid * width);
            if (lf.max_def > 0)
                for (std::int64_t i = 0; i < nv; ++i) set_bit(out.validity, base + i);
        } else if (var && all_valid) {
            const auto data_base = static_cast<std::int64_t>(out.data.size());
            out.data.insert(out.data.end(), page_values.data.begin(), page_values.data.end());
            for (std::size_t i = 1; i < page_values.offsets.size(); ++i) out.offsets.push_back(data_base + page_values.offsets[i]);
            if (lf.max_def > 0)
                for (std::int64_t i = 0; i < nv; ++i) set_bit(out.validity, base + i);
        } else {
            for (std::int64_t i = 0; i < nv; ++i) {
                const bool is_valid = lf.max_def == 0 || defs[static_cast<std::size_t>(i)] == static_cast<std::uint32_t>(lf.max_def);
                const std::int64_t row = base + i;
                if (is_valid) {
                    if (lf.max_def > 0) set_bit(out.validity, row);
                    if (boolean_column) {
                        if (page_values.fixed[k]) set_bit(out.values, row);
                    } else if (var) {
                        const auto b = page_values.offsets[k];
                        const auto e = page_values.offsets[k + 1];
                        out.data.insert(out.data.end(), page_values.data.begin() + b, page_values.data.begin() + e);
                    } else {
                        std::memcpy(out.values.data() + static_cast<std::size_t>(row) * width, page_values.fixed.data() + k * width, width);
                    }
                    ++k;
                } else {
                    ++out.null_count;
                }
                if (var) out.offsets.push_back(static_cast<std::int64_t>(out.data.size()));
            }
        }
        out.length = new_length;
        done += nv;
    }
    if (done != rows) return fail(fmt::format("column chunk holds {} values, the row group {} rows", done, rows));
    if (out.null_count == 0) out.validity.clear();
    if (out.type.kind == value_kind::decimal)
        if (auto s = widen_decimals(physical, out); !s.ok()) return fail(s.message());
    return {};
}

} // namespace zdr::files
