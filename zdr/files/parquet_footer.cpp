/*
 * Translates Parquet footers and page headers between Thrift compact bytes and plain structs. On
 * the way in, read_struct walks the fields of a struct and a lambda picks a reader by field id,
 * nesting for inner structs and lists; unknown ids are skipped. A false result travels up through
 * the callers to the two decode functions, which turn it into a status with the reader's message.
 * On the way out, the encode functions write fields in ascending id order, and each struct opened
 * must be closed in turn.
 */
#include "zdr/files/parquet_footer.hpp"

#include <fmt/format.h>

#include "zdr/files/parquet_field_ids.hpp"
#include "zdr/files/thrift_compact.hpp"

namespace zdr::files::parquet {

namespace {

using thrift::reader;
namespace fid = field_ids;

// Walks the fields of one struct, handing each to `on_field(type, id)`,
// which reads the field or skips it.
template <typename F>
bool read_struct(reader& r, F&& on_field)
{
    // enter() is paired with leave() only on success. After a failure the callers give up on the
    // whole decode, and the reader is not used again.
    if (!r.enter()) return false;
    std::int16_t last = 0;
    for (;;) {
        std::uint8_t type = 0;
        std::int16_t id = 0;
        // The compact protocol can store a field id as its distance from the previous one in the
        // same struct, so last starts at 0 for each struct and lives across the loop. Ids 1, 3, 4
        // may arrive as steps 1, 2, 1.
        if (!r.field_header(type, id, last)) return false;
        if (type == thrift::t_stop) break;
        // The callback must consume the field's value even if it has no use for it; otherwise the
        // next header would be read from the middle of that value.
        if (!on_field(type, id)) return false;
    }
    r.leave();
    return true;
}

// The wire type is checked before the value is read, so a field with a known id but another type
// fails the decode instead of being misread.
bool i32_field(reader& r, std::uint8_t type, std::int32_t& out)
{
    return r.expect(type, thrift::t_i32) && r.read_i32(out);
}
bool i64_field(reader& r, std::uint8_t type, std::int64_t& out)
{
    return r.expect(type, thrift::t_i64) && r.read_i64(out);
}
// Reads into a local first, so the optional is set only after a good read. A field that never
// occurs stays empty and can be told from a stored 0.
bool opt_i32(reader& r, std::uint8_t type, std::optional<std::int32_t>& out)
{
    std::int32_t v = 0;
    if (!i32_field(r, type, v)) return false;
    out = v;
    return true;
}
bool string_field(reader& r, std::uint8_t type, std::string& out)
{
    return r.expect(type, thrift::t_binary) && r.read_string(out);
}
// In the compact protocol the value of a bool field sits in the type code of its header, so the
// type is passed on rather than compared with one expected code.
bool bool_field(reader& r, std::uint8_t type, bool& out) { return r.read_bool(type, out); }

// Calls each() once per element, and each() must consume exactly one. The count n comes from the
// input and is not used to reserve memory: containers grow one element at a time, and a count that
// is too large ends when a read fails.
template <typename F>
bool read_list(reader& r, std::uint8_t type, std::uint8_t element, F&& each)
{
    if (!r.expect(type, thrift::t_list)) return false;
    std::uint8_t et = 0;
    std::uint32_t n = 0;
    if (!r.list_header(et, n)) return false;
    // Checked even when the list is empty, since the test comes before the loop.
    if (et != element) return r.fail("unexpected list element type");
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!each()) return false;
    }
    return true;
}

bool read_statistics(reader& r, statistics& s)
{
    std::optional<std::string> legacy_min, legacy_max;
    const bool ok = read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        std::string v;
        switch (id) {
        case fid::statistics::max: return string_field(r, t, legacy_max.emplace());
        case fid::statistics::min: return string_field(r, t, legacy_min.emplace());
        // emplace() creates the value before it is read, so a bound stored as an empty string
        // still counts as present, unlike one that was left out.
        case fid::statistics::null_count: return i64_field(r, t, s.null_count.emplace());
        case fid::statistics::max_value: return string_field(r, t, s.max_value.emplace());
        case fid::statistics::min_value: return string_field(r, t, s.min_value.emplace());
        default: return r.skip(t);
        }
    });
    return ok;
}

// The field id inside the union tells the kind. The first four kinds need nothing from their
// struct, so its body is skipped; decimal, timestamp and integer go one level deeper for their
// parameters.
bool read_logical_type(reader& r, logical_type& lt)
{
    return read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        // Members of the union are structs; a field of another type is passed over and leaves the
        // kind as it was.
        if (t != thrift::t_struct) return r.skip(t);
        switch (id) {
        case fid::logical_type::string: lt.kind = logical_type::string; return r.skip(t);
        case fid::logical_type::enum_: lt.kind = logical_type::enum_; return r.skip(t);
        case fid::logical_type::date: lt.kind = logical_type::date; return r.skip(t);
        case fid::logical_type::json: lt.kind = logical_type::json; return r.skip(t);
        case fid::logical_type::decimal:
            lt.kind = logical_type::decimal;
            return read_struct(r, [&](std::uint8_t t2, std::int16_t id2) {
                if (id2 == fid::decimal_type::scale) return i32_field(r, t2, lt.scale);
                if (id2 == fid::decimal_type::precision) return i32_field(r, t2, lt.precision);
                return r.skip(t2);
            });
        case fid::logical_type::timestamp:
            lt.kind = logical_type::timestamp;
            return read_struct(r, [&](std::uint8_t t2, std::int16_t id2) {
                if (id2 == fid::timestamp_type::adjusted_to_utc) return bool_field(r, t2, lt.utc);
                if (id2 == fid::timestamp_type::unit && t2 == thrift::t_struct) {
                    return read_struct(r, [&](std::uint8_t t3, std::int16_t id3) {
                        // The unit is itself a union with empty members, so the id is the whole
                        // information: id 2 stores 2 for micros. An id outside 1 to 3 leaves
                        // lt.unit unchanged.
                        if (id3 >= fid::time_unit::millis && id3 <= fid::time_unit::nanos)
                            lt.unit = static_cast<std::uint8_t>(id3);
                        return r.skip(t3);
                    });
                }
                return r.skip(t2);
            });
        case fid::logical_type::integer:
            lt.kind = logical_type::integer;
            return read_struct(r, [&](std::uint8_t t2, std::int16_t id2) {
                if (id2 == fid::int_type::bit_width) return r.expect(t2, thrift::t_i8) && r.read_i8(lt.bit_width);
                if (id2 == fid::int_type::is_signed) return bool_field(r, t2, lt.is_signed);
                return r.skip(t2);
            });
        // A member not listed here does not fail the decode; the column is marked as other, so it
        // differs from one without a logical type field.
        default: lt.kind = logical_type::other; return r.skip(t);
        }
    });
}

// Fields that are missing keep the defaults of schema_element. In Parquet a group node has no
// physical type, which is why type is optional while name is a plain string.
bool read_schema_element(reader& r, schema_element& e)
{
    return read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        switch (id) {
        case fid::schema_element::type: return opt_i32(r, t, e.type);
        case fid::schema_element::type_length: return i32_field(r, t, e.type_length);
        case fid::schema_element::repetition_type: return opt_i32(r, t, e.repetition_type);
        case fid::schema_element::name: return string_field(r, t, e.name);
        case fid::schema_element::num_children: return i32_field(r, t, e.num_children);
        case fid::schema_element::converted_type: return opt_i32(r, t, e.converted_type);
        case fid::schema_element::scale: return opt_i32(r, t, e.scale);
        case fid::schema_element::precision: return opt_i32(r, t, e.precision);
        // The type is tested first because read_logical_type starts to walk a struct at once; on a
        // mismatch the && stops before it consumes anything.
        case fid::schema_element::logical_type: return r.expect(t, thrift::t_struct) && read_logical_type(r, e.logical);
        default: return r.skip(t);
        }
    });
}

bool read_column_meta(reader& r, column_meta& m)
{
    return read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        switch (id) {
        case fid::column_meta_data::type: return i32_field(r, t, m.type);
        case fid::column_meta_data::encodings:
            // The new element is appended first and then filled in place. If the read fails, a
            // default element remains at the end, but the failure also ends the whole decode.
            return read_list(r, t, thrift::t_i32, [&] { return r.read_i32(m.encodings.emplace_back()); });
        case fid::column_meta_data::path_in_schema:
            return read_list(r, t, thrift::t_binary, [&] { return r.read_string(m.path.emplace_back()); });
        case fid::column_meta_data::codec: return i32_field(r, t, m.codec);
        case fid::column_meta_data::num_values: return i64_field(r, t, m.num_values);
        case fid::column_meta_data::total_uncompressed_size: return i64_field(r, t, m.total_uncompressed_size);
        case fid::column_meta_data::total_compressed_size: return i64_field(r, t, m.total_compressed_size);
        case fid::column_meta_data::data_page_offset: return i64_field(r, t, m.data_page_offset);
        // Optional because a chunk may have no dictionary page; an absent offset stays distinct
        // from offset 0.
        case fid::column_meta_data::dictionary_page_offset: return i64_field(r, t, m.dictionary_page_offset.emplace());
        case fid::column_meta_data::statistics: return r.expect(t, thrift::t_struct) && read_statistics(r, m.stats);
        default: return r.skip(t);
        }
    });
}

bool read_column_chunk(reader& r, column_chunk& c)
{
    return read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        switch (id) {
        case fid::column_chunk::file_path: {
            std::string path;
            if (!string_field(r, t, path)) return false;
            // An empty path is treated like an absent one. Any other path means the column data
            // lies outside this file, where the offsets of this footer would not apply.
            return path.empty() ? true : r.fail("column chunk in another file");
        }
        case fid::column_chunk::file_offset: return i64_field(r, t, c.file_offset);
        case fid::column_chunk::meta_data:
            // Records that the field was present, since a chunk without metadata is not an error
            // at this point and would otherwise look like one with default values.
            c.has_meta = true;
            return r.expect(t, thrift::t_struct) && read_column_meta(r, c.meta);
        default: return r.skip(t);
        }
    });
}

bool read_row_group(reader& r, row_group& g)
{
    return read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        switch (id) {
        case fid::row_group::columns:
            // Each chunk is built inside the row group's vector, and read_column_chunk gets a
            // reference that is used only until the next element is appended.
            return read_list(r, t, thrift::t_struct, [&] { return read_column_chunk(r, g.columns.emplace_back()); });
        case fid::row_group::total_byte_size: return i64_field(r, t, g.total_byte_size);
        case fid::row_group::num_rows: return i64_field(r, t, g.num_rows);
        default: return r.skip(t);
        }
    });
}

// The data page (v1) or dictionary page header: both begin with the value
// count and the encoding, the only fields read.
bool read_values_header(reader& r, page_header& out)
{
    return read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        switch (id) {
        case fid::data_page_header::num_values: return i32_field(r, t, out.num_values);
        case fid::data_page_header::encoding: return i32_field(r, t, out.encoding);
        default: return r.skip(t);
        }
    });
}

// The caller passes the field id because the same struct hangs under 12 in the column metadata and
// under 5 in a data page header. With no values set, an empty struct is still written. Bounds go
// out only as max_value and min_value.
void write_statistics(thrift::writer& w, std::int16_t id, const statistics& s)
{
    w.field_struct(id);
    if (s.null_count) w.field_i64(fid::statistics::null_count, *s.null_count);
    if (s.max_value) w.field_binary(fid::statistics::max_value, *s.max_value);
    if (s.min_value) w.field_binary(fid::statistics::min_value, *s.min_value);
    w.end_struct();
}

// Optional fields are written only when set, and num_children only above 0, so a leaf carries no
// child count. Of the logical types, string and timestamp are written; for other kinds the field
// is left out.
void write_schema_element(thrift::writer& w, const schema_element& e)
{
    w.begin_struct();
    if (e.type) w.field_i32(fid::schema_element::type, *e.type);
    if (e.repetition_type) w.field_i32(fid::schema_element::repetition_type, *e.repetition_type);
    w.field_binary(fid::schema_element::name, e.name);
    if (e.num_children > 0) w.field_i32(fid::schema_element::num_children, e.num_children);
    if (e.converted_type) w.field_i32(fid::schema_element::converted_type, *e.converted_type);
    if (e.logical.kind == logical_type::string) {
        w.field_struct(fid::schema_element::logical_type);
        // The string member is an empty struct: its id alone carries the meaning. The two closings
        // end the member and then the union.
        w.field_struct(fid::logical_type::string);
        w.end_struct();
        w.end_struct();
    } else if (e.logical.kind == logical_type::timestamp) {
        w.field_struct(fid::schema_element::logical_type);
        w.field_struct(fid::logical_type::timestamp);
        w.field_bool(fid::timestamp_type::adjusted_to_utc, e.logical.utc);
        w.field_struct(fid::timestamp_type::unit);
        // The stored unit is the member id itself, so it must be 1 to 3. For micros this opens
        // field 2 as an empty struct. The four closings below end this member, the unit union, the
        // timestamp and the logical type; the element itself is closed after the branches.
        w.field_struct(static_cast<std::int16_t>(e.logical.unit));
        w.end_struct();
        w.end_struct();
        w.end_struct();
        w.end_struct();
    }
    w.end_struct();
}

void write_column_chunk(thrift::writer& w, const column_chunk& c)
{
    w.begin_struct();
    w.field_i64(fid::column_chunk::file_offset, c.file_offset);
    w.field_struct(fid::column_chunk::meta_data);
    const auto& cm = c.meta;
    w.field_i32(fid::column_meta_data::type, cm.type);
    w.field_list(fid::column_meta_data::encodings, thrift::t_i32, cm.encodings.size());
    // The list is declared as i32, yet write_i64 fits: the compact protocol writes both integer
    // types as zigzag varints, so the bytes are the same for the same value.
    for (auto e : cm.encodings) w.write_i64(e);
    w.field_list(fid::column_meta_data::path_in_schema, thrift::t_binary, cm.path.size());
    for (const auto& p : cm.path) w.write_binary(p);
    w.field_i32(fid::column_meta_data::codec, cm.codec);
    w.field_i64(fid::column_meta_data::num_values, cm.num_values);
    w.field_i64(fid::column_meta_data::total_uncompressed_size, cm.total_uncompressed_size);
    w.field_i64(fid::column_meta_data::total_compressed_size, cm.total_compressed_size);
    w.field_i64(fid::column_meta_data::data_page_offset, cm.data_page_offset);
    if (cm.dictionary_page_offset)
        w.field_i64(fid::column_meta_data::dictionary_page_offset, *cm.dictionary_page_offset);
    write_statistics(w, fid::column_meta_data::statistics, cm.stats);
    // Closes the metadata struct; the next call closes the chunk around it.
    w.end_struct();
    w.end_struct();
}

} // namespace

// Starts from an empty out, so nothing from an earlier footer survives. After a failure out may
// hold the part read so far and should be used only when the status is good.
status decode_file_metadata(const std::uint8_t* data, std::size_t size, file_metadata& out)
{
    reader r{data, size};
    out = {};
    bool have_schema = false;
    const bool ok = read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        switch (id) {
        case fid::file_metadata::version: return i32_field(r, t, out.version);
        case fid::file_metadata::schema:
            have_schema = true;
            return read_list(r, t, thrift::t_struct, [&] { return read_schema_element(r, out.schema.emplace_back()); });
        case fid::file_metadata::num_rows: return i64_field(r, t, out.num_rows);
        case fid::file_metadata::row_groups:
            return read_list(r, t, thrift::t_struct, [&] { return read_row_group(r, out.row_groups.emplace_back()); });
        case fid::file_metadata::created_by: return string_field(r, t, out.created_by);
        default: return r.skip(t);
        }
    });
    if (!ok) return status::invalid(fmt::format("corrupt footer: {}", r.error()));
    // A schema list with no elements is refused like a missing one, so a successful decode leaves
    // at least one element in out.schema.
    if (!have_schema || out.schema.empty()) return status::invalid("corrupt footer: no schema");
    return {};
}

// data may reach beyond the header: the fields end at the stop mark, and consumed then tells where
// the page's own bytes begin. It is set only on success.
status decode_page_header(const std::uint8_t* data, std::size_t size, page_header& out, std::size_t& consumed)
{
    reader r{data, size};
    out = {};
    const bool ok = read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        switch (id) {
        case fid::page_header::type: return i32_field(r, t, out.type);
        case fid::page_header::uncompressed_page_size: return i32_field(r, t, out.uncompressed_page_size);
        case fid::page_header::compressed_page_size: return i32_field(r, t, out.compressed_page_size);
        case fid::page_header::data_page_header:
            // The three header kinds share num_values and encoding in out, so the flag is needed
            // to know which one supplied them.
            out.has_data_header = true;
            return r.expect(t, thrift::t_struct) && read_values_header(r, out);
        case fid::page_header::dictionary_page_header:
            out.has_dictionary_header = true;
            return r.expect(t, thrift::t_struct) && read_values_header(r, out);
        case fid::page_header::data_page_header_v2:
            out.has_v2_header = true;
            return r.expect(t, thrift::t_struct) && read_struct(r, [&](std::uint8_t t2, std::int16_t id2) {
                       namespace v2 = fid::data_page_header_v2;
                       switch (id2) {
                       case v2::num_values: return i32_field(r, t2, out.num_values);
                       case v2::num_nulls: return i32_field(r, t2, out.num_nulls);
                       case v2::num_rows: return i32_field(r, t2, out.num_rows);
                       case v2::encoding: return i32_field(r, t2, out.encoding);
                       case v2::definition_levels_byte_length: return i32_field(r, t2, out.def_levels_length);
                       case v2::repetition_levels_byte_length: return i32_field(r, t2, out.rep_levels_length);
                       case v2::is_compressed: return bool_field(r, t2, out.is_compressed);
                       default: return r.skip(t2);
                       }
                   });
        default: return r.skip(t);
        }
    });
    if (!ok) return status::invalid(fmt::format("corrupt page header: {}", r.error()));
    // Thrift integers are signed, so a negative size can be well-formed on the wire. It is refused
    // here, before a caller could convert it to an unsigned size and get a huge one.
    if (out.compressed_page_size < 0 || out.uncompressed_page_size < 0 || out.num_values < 0)
        return status::invalid("corrupt page header: negative size");
    consumed = r.offset();
    return {};
}

// h.type alone picks the inner header; the has_ flags are not consulted. Types other than
// dictionary_page get the v1 data page header, so a v2 header does not come out as one. The sizes
// must already be final, since they are written first.
void encode_page_header(const page_header& h, std::vector<std::uint8_t>& out)
{
    thrift::writer w{out};
    w.begin_struct();
    w.field_i32(fid::page_header::type, h.type);
    w.field_i32(fid::page_header::uncompressed_page_size, h.uncompressed_page_size);
    w.field_i32(fid::page_header::compressed_page_size, h.compressed_page_size);
    if (h.type == dictionary_page) {
        w.field_struct(fid::page_header::dictionary_page_header);
        w.field_i32(fid::data_page_header::num_values, h.num_values);
        w.field_i32(fid::data_page_header::encoding, h.encoding);
        w.end_struct();
    } else {
        w.field_struct(fid::page_header::data_page_header);
        w.field_i32(fid::data_page_header::num_values, h.num_values);
        w.field_i32(fid::data_page_header::encoding, h.encoding);
        // Both level encodings are fixed to RLE, so the levels in the page must be in the hybrid
        // form.
        w.field_i32(fid::data_page_header::definition_level_encoding, rle);
        w.field_i32(fid::data_page_header::repetition_level_encoding, rle);
        if (h.stats) write_statistics(w, fid::data_page_header::statistics, *h.stats);
        w.end_struct();
    }
    w.end_struct();
}

// Each list header states its element count up front, so the loop after it must write exactly that
// many elements; with two row groups, two structs have to follow. The schema elements and column
// chunks open and close their own structs, while row groups do so in the loop here.
void encode_file_metadata(const file_metadata& m, std::vector<std::uint8_t>& out)
{
    thrift::writer w{out};
    w.begin_struct();
    w.field_i32(fid::file_metadata::version, m.version);
    w.field_list(fid::file_metadata::schema, thrift::t_struct, m.schema.size());
    for (const auto& e : m.schema) write_schema_element(w, e);
    w.field_i64(fid::file_metadata::num_rows, m.num_rows);
    w.field_list(fid::file_metadata::row_groups, thrift::t_struct, m.row_groups.size());
    for (const auto& g : m.row_groups) {
        w.begin_struct();
        w.field_list(fid::row_group::columns, thrift::t_struct, g.columns.size());
        for (const auto& c : g.columns) write_column_chunk(w, c);
        w.field_i64(fid::row_group::total_byte_size, g.total_byte_size);
        w.field_i64(fid::row_group::num_rows, g.num_rows);
        w.end_struct();
    }
    // An empty created_by is left out, and after decoding it reads as an empty string again.
    if (!m.created_by.empty()) w.field_binary(fid::file_metadata::created_by, m.created_by);
    w.end_struct();
}

} // namespace zdr::files::parquet
