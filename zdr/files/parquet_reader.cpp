/*
 * Opens flat Parquet files and decodes them one row group at a time into typed columns. open()
 * reads the footer, maps each schema leaf to a column type and checks the shape of the row groups;
 * read_row_group() relies on those checks and has read_column() load each column chunk whole and
 * walk its pages. A page passes through its levels, its values and their placement at the end of
 * the column. The buffers chunk_ and page_ are shared by all columns, so one reader decodes one
 * column at a time.
 */
#include "zdr/files/parquet_reader.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "zdr/files/codecs.hpp"
#include "zdr/files/page_encoding.hpp"
#include "zdr/files/parquet_page_values.hpp"

namespace zdr::files {

using namespace zdr::files::parquet;

namespace {

constexpr std::uint8_t magic[4] = {'P', 'A', 'R', '1'};

// Bits are set and not cleared here, so the vector must have been grown with zeros to cover bit i.
void set_bit(std::vector<std::uint8_t>& bits, std::int64_t i) noexcept
{
    bits[static_cast<std::size_t>(i >> 3)] |= static_cast<std::uint8_t>(1u << (i & 7));
}

// Sets bits [from, from + n): whole bytes at once between the ends.
void set_bits(std::vector<std::uint8_t>& bits, std::int64_t from, std::int64_t n) noexcept
{
    // From bit 6 with n = 13, bits 6 and 7 are set one by one, byte 1 is filled whole, and bits 16
    // to 18 are again set singly.
    std::int64_t i = from;
    const std::int64_t end = from + n;
    for (; i < end && (i & 7) != 0; ++i) set_bit(bits, i);
    if (const std::int64_t whole = (end - i) >> 3; whole > 0) {
        std::memset(bits.data() + (i >> 3), 0xff, static_cast<std::size_t>(whole));
        i += whole << 3;
    }
    for (; i < end; ++i) set_bit(bits, i);
}

// Largest number of decimal digits a two's complement value of n bytes
// holds, floor(log10(2^(8n - 1) - 1)), for n = 1..16.
constexpr int decimal_digits_of_bytes[17] = {0, 2, 4, 6, 9, 11, 14, 16, 18, 21, 23, 26, 28, 31, 33, 36, 38};

// A DECIMAL column (logical type, or the older converted type with the
// schema's scale and precision): its unscaled values are delivered as
// 128-bit integers, so precision is at most 38.
status decimal_type(const schema_element& e, data_type& out)
{
    // A logical decimal brings its own precision and scale. Otherwise those of the schema element
    // count, and a missing precision becomes 0, which the first check refuses.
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
        // The limits are the digits a type holds in full: INT32 reaches 2,147,483,647, so not
        // every 10-digit number fits, but every 9-digit one does.
        if (precision > 9) return fail("does not fit INT32");
        break;
    case int64:
        if (precision > 18) return fail("does not fit INT64");
        break;
    case fixed_len_byte_array:
        if (e.type_length <= 0) return status::invalid(fmt::format("column '{}': bad fixed length", e.name));
        // The table ends at 16 bytes; from 17 on, any precision up to 38 fits. For example, 4
        // bytes allow 9 digits and 5 bytes allow 11.
        if (e.type_length < 17 && precision > decimal_digits_of_bytes[e.type_length])
            return fail(fmt::format("does not fit {} bytes", e.type_length));
        break;
    // A variable-length value has no width to compare with the precision. widen_decimals checks
    // each value later, when its bytes are known.
    case byte_array: break;
    default: return fail("annotates a type that cannot hold it");
    }
    out = {value_kind::decimal};
    out.precision = static_cast<std::uint8_t>(precision);
    out.scale = static_cast<std::uint8_t>(scale);
    return {};
}

// Chooses the delivered type from the physical type and its annotations; e.type must be set.
// Decimals are tested first because they may annotate several physical types, and the older
// converted type makes a decimal only when there is no logical type.
status column_type(const schema_element& e, data_type& out)
{
    const auto& lt = e.logical;
    const auto ct = e.converted_type.value_or(-1);
    if (lt.kind == logical_type::decimal || (lt.kind == logical_type::none && ct == ct_decimal))
        return decimal_type(e, out);
    switch (*e.type) {
    case boolean: out = {value_kind::boolean}; return {};
    case int32:
        // Only the date annotation changes an INT32; with any other non-decimal annotation it is
        // delivered as a plain int32.
        out = {lt.kind == logical_type::date || ct == ct_date ? value_kind::date32 : value_kind::int32};
        return {};
    case int64:
        if (lt.kind == logical_type::timestamp) {
            if (lt.unit < 1 || lt.unit > 3)
                return status::invalid(fmt::format("column '{}': unknown time unit", e.name));
            // The units are numbered from 1, so the range check above is what keeps unit - 1
            // within this array.
            const time_unit units[] = {time_unit::milli, time_unit::micro, time_unit::nano};
            out = {value_kind::timestamp, units[lt.unit - 1], lt.utc};
        } else if (ct == ct_timestamp_millis || ct == ct_timestamp_micros) {
            // The older converted types have no UTC flag and are delivered as UTC, while a logical
            // timestamp uses the flag it carries.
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

} // namespace

status parquet_file_reader::open(const std::string& path, parquet_read_limits limits)
{
    std::unique_ptr<byte_source> src;
    if (auto s = open_file_source(path, src); !s.ok()) return s;
    return open(std::move(src), path, limits);
}

// source_ is emptied first and set only after every check has passed. A failed open therefore
// leaves no file open, and read_row_group() refuses to run, even if meta_ or the column lists are
// partly filled.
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
    // The smallest frame is the magic at both ends and the 4-byte footer length, 12 bytes in all.
    // This also keeps the subtractions of 8 and 12 from the unsigned size from wrapping.
    if (size < 12) return fail("not a Parquet file (shorter than 12 bytes)");
    std::uint8_t head[4];
    std::uint8_t tail[8];
    if (auto s = source->read_at(0, 4, head); !s.ok()) return s;
    if (auto s = source->read_at(size - 8, 8, tail); !s.ok()) return s;
    if (std::memcmp(head, magic, 4) != 0 || std::memcmp(tail + 4, magic, 4) != 0)
        return fail("not a Parquet file (no PAR1 magic)");
    const std::uint32_t footer_length = le32(tail);
    // In a file of 100 bytes the footer may take at most 88. Checking this before the allocation
    // bounds the buffer by the file's size and keeps the read offset below from wrapping.
    if (footer_length > size - 12)
        return fail(fmt::format("footer length {} beyond the file of {} bytes", footer_length, size));
    std::vector<std::uint8_t> footer(footer_length);
    if (auto s = source->read_at(size - 8 - footer_length, footer_length, footer.data()); !s.ok()) return s;
    if (auto s = decode_file_metadata(footer.data(), footer.size(), meta_); !s.ok()) return fail(s.message());

    // Flat schema: the root, then one leaf per column.
    const auto& root = meta_.schema.front();
    // The root must count every other element as its direct child, which rules out groups nested
    // below it.
    if (root.num_children < 0 || static_cast<std::size_t>(root.num_children) != meta_.schema.size() - 1)
        return fail("nested or inconsistent schema is not supported");
    for (std::size_t i = 1; i < meta_.schema.size(); ++i) {
        const auto& e = meta_.schema[i];
        if (e.num_children != 0 || !e.type) return fail(fmt::format("nested column '{}' is not supported", e.name));
        // An element without a repetition is taken as required.
        const auto rep = e.repetition_type.value_or(required);
        if (rep == repeated) return fail(fmt::format("repeated column '{}' is not supported", e.name));
        data_type t;
        if (auto s = column_type(e, t); !s.ok()) return fail(s.message());
        // The number kept with the element is its highest definition level: 1 for an optional
        // column, whose values may be null, and 0 for a required one, whose pages carry no
        // definition levels.
        leaves_.push_back({e, rep == optional ? 1 : 0});
        names_.push_back(e.name);
        types_.push_back(t);
    }
    for (std::size_t g = 0; g < meta_.row_groups.size(); ++g) {
        const auto& rg = meta_.row_groups[g];
        // read_column() takes the chunk at a leaf's index without a check of its own, so every row
        // group must have one chunk per leaf.
        if (rg.columns.size() != leaves_.size())
            return fail(
                fmt::format("row group {} has {} columns, the schema {}", g, rg.columns.size(), leaves_.size()));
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
    // Resizing keeps the column arrays a reused batch already has, and with them their buffers. If
    // a column fails, `out` is left partly filled.
    out.columns.resize(leaves_.size());
    for (std::size_t c = 0; c < leaves_.size(); ++c) {
        if (auto s = read_column(index, c, rows, out.columns[c]); !s.ok()) return s;
    }
    return {};
}

namespace {

// A data page's definition levels and the bytes of its values.
struct page_body {
    // These pointers do not own their bytes: they point into the page buffer or the loaded chunk,
    // and hold only until that buffer is refilled.
    const std::uint8_t* values = nullptr;
    const std::uint8_t* end = nullptr;
};

// Data page v1: levels and values are compressed together; the levels come
// first, behind their 4-byte length.
status read_v1_levels(const std::uint8_t* payload, std::size_t compressed, const page_header& h, const column_meta& cm,
                      int max_def, std::vector<std::uint8_t>& page, std::vector<std::uint32_t>& defs, page_body& body)
{
    // The whole page must be decompressed before the length of the levels can be read. Repetition
    // levels are not looked for, as open() refuses repeated columns.
    if (auto s = decompress(cm.codec, payload, compressed, static_cast<std::size_t>(h.uncompressed_page_size), page);
        !s.ok())
        return s;
    const std::uint8_t* vp = page.data();
    const std::uint8_t* ve = page.data() + page.size();
    if (max_def > 0) {
        if (ve - vp < 4) return status::invalid("definition levels missing");
        const std::uint32_t len = le32(vp);
        vp += 4;
        if (len > static_cast<std::size_t>(ve - vp)) return status::invalid("definition levels beyond the page");
        // The number of levels comes from defs.size(), which the caller has set to the page's
        // value count, nulls included. The bit width follows from the highest level.
        hybrid_decoder dec{vp, len, bit_width_of(static_cast<std::uint64_t>(max_def))};
        if (!dec.decode(defs.data(), defs.size())) return status::invalid("definition levels truncated");
        vp += len;
    }
    body = {vp, ve};
    return {};
}

// Data page v2: the levels stand uncompressed before the values, which are
// compressed only when the page says so.
status read_v2_levels(const std::uint8_t* payload, std::size_t compressed, const page_header& h, const column_meta& cm,
                      int max_def, std::vector<std::uint8_t>& page, std::vector<std::uint32_t>& defs, page_body& body)
{
    const auto rep_len = h.rep_levels_length;
    const auto def_len = h.def_levels_length;
    // The sum is first compared in 64 bits with the compressed size, which came from a 32-bit
    // field. Only after that is the 32-bit sum in the last comparison certain not to overflow.
    if (rep_len < 0 || def_len < 0 ||
        static_cast<std::uint64_t>(rep_len) + static_cast<std::uint64_t>(def_len) > compressed ||
        rep_len + def_len > h.uncompressed_page_size)
        return status::invalid("level lengths beyond the page");
    if (max_def > 0) {
        hybrid_decoder dec{payload + rep_len, static_cast<std::size_t>(def_len),
                           bit_width_of(static_cast<std::uint64_t>(max_def))};
        if (!dec.decode(defs.data(), defs.size())) return status::invalid("definition levels truncated");
    }
    const std::uint8_t* values = payload + rep_len + def_len;
    const std::size_t values_size = compressed - static_cast<std::size_t>(rep_len + def_len);
    // The uncompressed size in the header includes the levels: with 100 bytes stated and 6 bytes
    // of levels, the values must decompress to 94.
    const auto expected = static_cast<std::size_t>(h.uncompressed_page_size - rep_len - def_len);
    if (h.is_compressed && cm.codec != uncompressed) {
        if (auto s = decompress(cm.codec, values, values_size, expected, page); !s.ok()) return s;
        body = {page.data(), page.data() + page.size()};
    } else {
        // Uncompressed values are used where they lie in the chunk, without a copy through `page`.
        body = {values, values + values_size};
    }
    return {};
}

// The number of valid values the levels give; a level above the maximum is
// a failure.
status count_valid(const std::vector<std::uint32_t>& defs, int max_def, std::size_t& valid)
{
    if (max_def == 0) {
        // A required column has no levels, and the contents of defs mean nothing; only its size,
        // the page's value count, is used.
        valid = defs.size();
        return {};
    }
    valid = 0;
    for (const auto d : defs) {
        if (d > static_cast<std::uint32_t>(max_def)) return status::invalid("definition level above the maximum");
        // A value is present only at the highest level; any lower level marks a null.
        valid += d == static_cast<std::uint32_t>(max_def);
    }
    return {};
}

// Scratch room of one column chunk's reading, kept from page to page.
struct page_scratch {
    // Lives as long as the chunk, since every later data page may refer to it, while `values` is
    // cleared for each page it is used for.
    dense_values dict;
    bool have_dict = false;
    dense_values values;
    // One level per value of the page, nulls included, whereas `values` holds the non-null values
    // only.
    std::vector<std::uint32_t> defs;
    // Used for dictionary indexes, and also for the runs of a boolean column.
    std::vector<std::uint32_t> indexes;
    std::vector<std::int64_t> delta;
};

// RLE values of a boolean column: their 4-byte length, then the runs.
status decode_boolean_runs(const page_body& body, std::size_t valid, page_scratch& scratch)
{
    const std::uint8_t* vp = body.values;
    const std::uint8_t* ve = body.end;
    if (ve - vp < 4) return status::invalid("boolean runs missing");
    const std::uint32_t len = le32(vp);
    // The test above ensures at least 4 bytes, so this difference cannot be negative when it is
    // converted.
    if (len > static_cast<std::size_t>(ve - vp - 4)) return status::invalid("boolean runs beyond the page");
    scratch.indexes.resize(valid);
    hybrid_decoder dec{vp + 4, len, 1};
    if (!dec.decode(scratch.indexes.data(), valid)) return status::invalid("boolean runs truncated");
    // Each decoded 0 or 1 becomes a byte, the same form decode_plain gives booleans, so the
    // placement need not know the encoding.
    scratch.values.fixed.assign(scratch.indexes.begin(), scratch.indexes.end());
    scratch.values.count = valid;
    return {};
}

// The `valid` values of a data page in its encoding, into scratch.values.
status decode_page_values(std::int32_t encoding, std::int32_t physical, std::int32_t type_length, const page_body& body,
                          std::size_t valid, page_scratch& scratch)
{
    const std::uint8_t* vp = body.values;
    const std::uint8_t* ve = body.end;
    // The decoders append, so values of the page before would otherwise be placed a second time.
    scratch.values.clear();
    switch (encoding) {
    case plain: return decode_plain(physical, type_length, vp, ve, valid, scratch.values);
    // In a data page both names mean indexes into the dictionary and are decoded alike.
    case plain_dictionary:
    case rle_dictionary:
        if (!scratch.have_dict) return status::invalid("dictionary encoded page without a dictionary");
        return decode_dictionary_indexes(physical, scratch.dict, vp, ve, valid, scratch.indexes, scratch.values);
    case rle:
        if (physical != boolean) return status::invalid("RLE values of a non-boolean column");
        return decode_boolean_runs(body, valid, scratch);
    case byte_stream_split: return decode_byte_stream_split(physical, vp, ve, valid, scratch.values);
    case delta_binary_packed: return decode_delta_integers(physical, vp, ve, valid, scratch.delta, scratch.values);
    case delta_length_byte_array:
    case delta_byte_array:
        if (physical != byte_array) return status::invalid("delta byte arrays of another type");
        return decode_delta_bytes(encoding == delta_byte_array, vp, ve, valid, scratch.delta, scratch.values);
    default: return status::invalid(fmt::format("encoding {} is not supported", encoding));
    }
}

// The column a chunk's pages fill: its layout, which its physical type decides.
struct column_storage {
    bool var;          // byte arrays: offsets and data
    bool boolean;      // a bitmap of values
    std::size_t width; // other fixed-width values
    // 0 for a column without nulls, for which no validity bitmap is kept while its pages are
    // placed.
    int max_def;
};

// A page's nv values appended to the column, nulls where the levels say so.
void place_page_values(const column_storage& layout, const page_scratch& scratch, std::int64_t nv, std::size_t valid,
                       column_array& out)
{
    const dense_values& page_values = scratch.values;
    const std::vector<std::uint32_t>& defs = scratch.defs;
    const std::size_t width = layout.width;
    const std::int64_t base = out.length;
    const std::int64_t new_length = base + nv;
    // Only new bytes are zeroed, so bits already set in a shared last byte stay. With 10 rows
    // present and 3 added, 13 bits still need 2 bytes, and the new rows take bits 2 to 4 of the
    // second.
    if (layout.max_def > 0) out.validity.resize(static_cast<std::size_t>((new_length + 7) / 8), 0);
    if (layout.boolean) {
        out.values.resize(static_cast<std::size_t>((new_length + 7) / 8), 0);
    } else if (!layout.var) {
        // The zeros remain as the value of null rows, which the loop below skips.
        out.values.resize(static_cast<std::size_t>(new_length) * width, 0);
    }
    std::size_t k = 0;
    const bool all_valid = valid == static_cast<std::size_t>(nv);
    // Without nulls, the page's values already lie as the column needs them and are copied in one
    // piece. Booleans are left to the loop below, as their bytes have to be packed into bits.
    if (!layout.var && !layout.boolean && all_valid) {
        if (valid)
            std::memcpy(out.values.data() + static_cast<std::size_t>(base) * width, page_values.fixed.data(),
                        valid * width);
        if (layout.max_def > 0) set_bits(out.validity, base, nv);
    } else if (layout.var && all_valid) {
        const auto data_base = static_cast<std::int64_t>(out.data.size());
        out.data.insert(out.data.end(), page_values.data.begin(), page_values.data.end());
        const std::size_t at = out.offsets.size();
        const std::size_t count = page_values.offsets.size() - 1;
        out.offsets.resize(at + count);
        std::int64_t* o = out.offsets.data() + at;
        // The page's offsets count from its own start and must be shifted by the bytes already in
        // the column; the leading 0 is skipped. With 10 bytes present, page offsets {0, 3, 5} add
        // 13 and 15.
        for (std::size_t i = 0; i < count; ++i) o[i] = data_base + page_values.offsets[i + 1];
        if (layout.max_def > 0) set_bits(out.validity, base, nv);
    } else {
        // k counts the non-null values and moves only when one is used. For levels 1, 0, 1 and
        // values A, B, the rows become A, null, B.
        for (std::int64_t i = 0; i < nv; ++i) {
            const bool is_valid =
                layout.max_def == 0 || defs[static_cast<std::size_t>(i)] == static_cast<std::uint32_t>(layout.max_def);
            const std::int64_t row = base + i;
            if (is_valid) {
                if (layout.max_def > 0) set_bit(out.validity, row);
                if (layout.boolean) {
                    if (page_values.fixed[k]) set_bit(out.values, row);
                } else if (layout.var) {
                    const auto b = page_values.offsets[k];
                    const auto e = page_values.offsets[k + 1];
                    out.data.insert(out.data.end(), page_values.data.begin() + b, page_values.data.begin() + e);
                } else {
                    std::memcpy(out.values.data() + static_cast<std::size_t>(row) * width,
                                page_values.fixed.data() + k * width, width);
                }
                ++k;
            } else {
                ++out.null_count;
            }
            // A null row repeats the last offset, giving it an empty range and keeping one more
            // offset than there are rows.
            if (layout.var) out.offsets.push_back(static_cast<std::int64_t>(out.data.size()));
        }
    }
    out.length = new_length;
}

// PLAIN fixed-width values of a page without nulls, copied from the page
// straight to the end of the column: the page holds them as the column
// does, so they are not gathered in the scratch first.
status place_plain_values(const column_storage& layout, const page_body& body, std::int64_t nv, column_array& out)
{
    const std::size_t width = layout.width;
    const auto n = static_cast<std::size_t>(nv);
    // width is a divisor here, so the caller must send only fixed-width columns this way. Dividing
    // also avoids an overflow in n * width.
    if (n > static_cast<std::size_t>(body.end - body.values) / width) return status::invalid("values beyond the page");
    const std::int64_t base = out.length;
    // Appending puts the values at the right row only because `values` holds exactly length *
    // width bytes between pages; place_page_values keeps to this by filling null rows too.
    out.values.insert(out.values.end(), body.values, body.values + n * width);
    if (layout.max_def > 0) {
        out.validity.resize(static_cast<std::size_t>((base + nv + 7) / 8), 0);
        set_bits(out.validity, base, nv);
    }
    out.length = base + nv;
    return {};
}

// Where a column chunk's bytes begin (its dictionary page when that comes
// first); false when the chunk does not lie within the file's data.
bool locate_chunk(const column_meta& cm, std::uint64_t file_size, std::int64_t& start) noexcept
{
    start = cm.data_page_offset;
    // A dictionary offset counts only when it lies behind the leading magic and before the data
    // pages: with data at 500 and a dictionary at 100, the chunk starts at 100. Otherwise the data
    // page offset stands.
    if (cm.dictionary_page_offset && *cm.dictionary_page_offset >= 4 && *cm.dictionary_page_offset < start)
        start = *cm.dictionary_page_offset;
    const std::uint64_t data_end = file_size - 8;
    // Start is tested first, so that data_end - start cannot wrap, and the size is compared with
    // what is left instead of being added to start. data_end itself cannot wrap, because open()
    // refuses files under 12 bytes.
    return !(start < 4 || cm.total_compressed_size < 0 || static_cast<std::uint64_t>(start) > data_end ||
             static_cast<std::uint64_t>(cm.total_compressed_size) > data_end - static_cast<std::uint64_t>(start));
}

// A dictionary page, decoded into the scratch's dictionary.
status read_dictionary_page(const schema_element& element, const column_meta& cm, const page_header& h,
                            const std::uint8_t* payload, std::size_t compressed, std::vector<std::uint8_t>& page,
                            page_scratch& scratch)
{
    if (!h.has_dictionary_header) return status::invalid("dictionary page without its header");
    // decode_plain appends, so a second dictionary would be added behind the entries of the first.
    if (scratch.have_dict) return status::invalid("second dictionary page");
    // For a dictionary page both encodings mean PLAIN values, and decode_plain reads them either
    // way.
    if (h.encoding != plain && h.encoding != plain_dictionary) return status::invalid("dictionary not PLAIN encoded");
    if (auto s = decompress(cm.codec, payload, compressed, static_cast<std::size_t>(h.uncompressed_page_size), page);
        !s.ok())
        return s;
    if (auto s = decode_plain(*element.type, element.type_length, page.data(), page.data() + page.size(),
                              static_cast<std::size_t>(h.num_values), scratch.dict);
        !s.ok())
        return s;
    scratch.have_dict = true;
    return {};
}

// A data page: its levels, its values, placed at the end of the column.
status read_data_page(const schema_element& element, int max_def, const column_meta& cm, const page_header& h,
                      const std::uint8_t* payload, std::size_t compressed, std::int64_t rows_left,
                      std::vector<std::uint8_t>& page, page_scratch& scratch, column_array& out)
{
    if ((h.type == data_page && !h.has_data_header) || (h.type == data_page_v2 && !h.has_v2_header))
        return status::invalid("data page without its header");
    const auto nv = static_cast<std::int64_t>(h.num_values);
    // Comes before the levels are given room, so a page cannot claim more values than its row
    // group still lacks. It also keeps the rows read from passing the group's count.
    if (nv > rows_left) return status::invalid(fmt::format("{} values, more than the row group's rows left", nv));

    scratch.defs.resize(static_cast<std::size_t>(nv));
    page_body body;
    // Both page versions fill defs and body in the same way, so the steps after this do not depend
    // on the version.
    const auto read_levels = h.type == data_page ? read_v1_levels : read_v2_levels;
    if (auto s = read_levels(payload, compressed, h, cm, max_def, page, scratch.defs, body); !s.ok()) return s;
    std::size_t valid = 0;
    if (auto s = count_valid(scratch.defs, max_def, valid); !s.ok()) return s;
    const std::int32_t physical = *element.type;
    const column_storage layout{is_byte_array(physical), physical == boolean, stored_width(physical), max_def};
    // The direct copy needs page bytes equal to column bytes. That leaves out byte arrays with
    // their lengths, booleans packed in bits, INT96 with 12 bytes against 8, and any page with
    // nulls.
    if (h.encoding == plain && valid == static_cast<std::size_t>(nv) && !layout.var && !layout.boolean &&
        physical != int96)
        return place_plain_values(layout, body, nv, out);
    if (auto s = decode_page_values(h.encoding, physical, element.type_length, body, valid, scratch); !s.ok()) return s;
    place_page_values(layout, scratch, nv, valid, out);
    return {};
}

// A column of the last row group is filled again: its buffers keep
// their room (and their pages) from one group to the next.
void reset_column(const data_type& type, std::int32_t physical, std::int32_t max_def, std::int64_t rows,
                  column_array& out)
{
    out.type = type;
    out.length = 0;
    out.null_count = 0;
    out.validity.clear();
    out.values.clear();
    out.offsets.clear();
    out.data.clear();
    // Room for the rows the footer claims, up to a bound: a hostile footer
    // cannot make the reader take memory its pages do not fill.
    const auto room = static_cast<std::size_t>(std::min<std::int64_t>(rows, std::int64_t{1} << 21));
    if (is_byte_array(physical)) {
        out.offsets.reserve(room + 1);
        // The first value starts at 0; every later value adds only its end.
        out.offsets.push_back(0);
    } else if (const std::size_t width = stored_width(physical); width != 0 && physical != boolean) {
        out.values.reserve(room * width);
    }
    if (max_def > 0) out.validity.reserve(static_cast<std::size_t>((rows + 7) / 8));
}

} // namespace

// Loads the chunk, then reads its pages in order until the row group's rows are filled. The caller
// passes the group's row count and valid indexes. Failures past this point mostly go through
// fail(), which adds the file, row group and column to the message.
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
    // The pages are decoded by the schema's physical type, so a chunk written as another type
    // would be misread.
    if (cm.type != physical) return fail("column chunk type differs from the schema");

    std::int64_t start = 0;
    if (!locate_chunk(cm, source_->size(), start))
        return fail(
            fmt::format("column chunk at byte {} of {} bytes lies outside the file", start, cm.total_compressed_size));
    // locate_chunk() has held this size against the file, so a false size in the footer cannot ask
    // for more memory than the file has bytes.
    chunk_.resize(static_cast<std::size_t>(cm.total_compressed_size));
    if (auto s = source_->read_at(static_cast<std::uint64_t>(start), chunk_.size(), chunk_.data()); !s.ok()) return s;

    reset_column(types_[column], physical, lf.max_def, rows, out);

    page_scratch scratch;
    std::int64_t done = 0;
    std::size_t pos = 0;
    // Bytes after the last needed page are not read, and a group of 0 rows decodes no page at all.
    while (pos < chunk_.size() && done < rows) {
        const std::uint64_t page_at = static_cast<std::uint64_t>(start) + pos;
        page_header h;
        std::size_t consumed = 0;
        if (auto s = decode_page_header(chunk_.data() + pos, chunk_.size() - pos, h, consumed); !s.ok())
            return fail(fmt::format("page at byte {}: {}", page_at, s.message()));
        pos += consumed;
        // A negative size turns into a huge unsigned number here and fails the next test; the
        // uncompressed size is converted in the same way for its limit.
        const auto compressed = static_cast<std::size_t>(h.compressed_page_size);
        if (compressed > chunk_.size() - pos)
            return fail(fmt::format("page at byte {} runs past its column chunk", page_at));
        if (static_cast<std::uint64_t>(h.uncompressed_page_size) > limits_.max_page_bytes)
            return fail(fmt::format("page at byte {} claims {} bytes", page_at, h.uncompressed_page_size));
        const std::uint8_t* payload = chunk_.data() + pos;
        // Moving past the payload before the page is handled lets a skipped page type need no code
        // of its own.
        pos += compressed;

        status s;
        if (h.type == dictionary_page) {
            s = read_dictionary_page(lf.element, cm, h, payload, compressed, page_, scratch);
        } else if (h.type == data_page || h.type == data_page_v2) {
            s = read_data_page(lf.element, lf.max_def, cm, h, payload, compressed, rows - done, page_, scratch, out);
            // The count includes nulls, so in a flat column it equals the rows filled.
            if (s.ok()) done += static_cast<std::int64_t>(h.num_values);
        } // index pages carry nothing we need
        if (!s.ok()) return fail(fmt::format("page at byte {}: {}", page_at, s.message()));
    }
    // Reached with too few rows when the chunk's bytes run out early.
    if (done != rows) return fail(fmt::format("column chunk holds {} values, the row group {} rows", done, rows));
    // A column without nulls is delivered with an empty bitmap, whether it is optional or
    // required, so null_count has to be consulted before a bit is read.
    if (out.null_count == 0) out.validity.clear();
    // Widening waits for the last page, because the placement of each page counts in the physical
    // width, not in 16 bytes.
    if (out.type.kind == value_kind::decimal)
        if (auto s = widen_decimals(physical, out); !s.ok()) return fail(s.message());
    return {};
}

} // namespace zdr::files
