#include "zdr/files/parquet_footer.hpp"

#include <fmt/format.h>

#include "zdr/files/thrift_compact.hpp"

namespace zdr::files::parquet {

namespace {

using thrift::reader;

// Walks the fields of one struct, handing each to `on_field(type, id)`,
// which reads the field or skips it.
template <typename F>
bool read_struct(reader& r, F&& on_field)
{
    if (!r.enter()) return false;
    std::int16_t last = 0;
    for (;;) {
        std::uint8_t type = 0;
        std::int16_t id = 0;
        if (!r.field_header(type, id, last)) return false;
        if (type == thrift::t_stop) break;
        if (!on_field(type, id)) return false;
    }
    r.leave();
    return true;
}

bool i32_field(reader& r, std::uint8_t type, std::int32_t& out) { return r.expect(type, thrift::t_i32) && r.read_i32(out); }
bool i64_field(reader& r, std::uint8_t type, std::int64_t& out) { return r.expect(type, thrift::t_i64) && r.read_i64(out); }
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
bool bool_field(reader& r, std::uint8_t type, bool& out) { return r.read_bool(type, out); }

template <typename F>
bool read_list(reader& r, std::uint8_t type, std::uint8_t element, F&& each)
{
    if (!r.expect(type, thrift::t_list)) return false;
    std::uint8_t et = 0;
    std::uint32_t n = 0;
    if (!r.list_header(et, n)) return false;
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
        case 1: return string_field(r, t, legacy_max.emplace());
        case 2: return string_field(r, t, legacy_min.emplace());
        case 3: return i64_field(r, t, s.null_count.emplace());
        case 5: return string_field(r, t, s.max_value.emplace());
        case 6: return string_field(r, t, s.min_value.emplace());
        default: return r.skip(t);
        }
    });
    return ok;
}

bool read_logical_type(reader& r, logical_type& lt)
{
    return read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        if (t != thrift::t_struct) return r.skip(t);
        switch (id) {
        case 1: lt.kind = logical_type::string; return r.skip(t);
        case 4: lt.kind = logical_type::enum_; return r.skip(t);
        case 6: lt.kind = logical_type::date; return r.skip(t);
        case 12: lt.kind = logical_type::json; return r.skip(t);
        case 5:
            lt.kind = logical_type::decimal;
            return read_struct(r, [&](std::uint8_t t2, std::int16_t id2) {
                if (id2 == 1) return i32_field(r, t2, lt.scale);
                if (id2 == 2) return i32_field(r, t2, lt.precision);
                return r.skip(t2);
            });
        case 8:
            lt.kind = logical_type::timestamp;
            return read_struct(r, [&](std::uint8_t t2, std::int16_t id2) {
                if (id2 == 1) return bool_field(r, t2, lt.utc);
                if (id2 == 2 && t2 == thrift::t_struct) {
                    return read_struct(r, [&](std::uint8_t t3, std::int16_t id3) {
                        if (id3 >= 1 && id3 <= 3) lt.unit = static_cast<std::uint8_t>(id3);
                        return r.skip(t3);
                    });
                }
                return r.skip(t2);
            });
        case 10:
            lt.kind = logical_type::integer;
            return read_struct(r, [&](std::uint8_t t2, std::int16_t id2) {
                if (id2 == 1) return r.expect(t2, thrift::t_i8) && r.read_i8(lt.bit_width);
                if (id2 == 2) return bool_field(r, t2, lt.is_signed);
                return r.skip(t2);
            });
        default: lt.kind = logical_type::other; return r.skip(t);
        }
    });
}

bool read_schema_element(reader& r, schema_element& e)
{
    return read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        switch (id) {
        case 1: return opt_i32(r, t, e.type);
        case 2: return i32_field(r, t, e.type_length);
        case 3: return opt_i32(r, t, e.repetition_type);
        case 4: return string_field(r, t, e.name);
        case 5: return i32_field(r, t, e.num_children);
        case 6: return opt_i32(r, t, e.converted_type);
        case 7: return opt_i32(r, t, e.scale);
        case 8: return opt_i32(r, t, e.precision);
        case 10: return r.expect(t, thrift::t_struct) && read_logical_type(r, e.logical);
        default: return r.skip(t);
        }
    });
}

bool read_column_meta(reader& r, column_meta& m)
{
    return read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        switch (id) {
        case 1: return i32_field(r, t, m.type);
        case 2:
            return read_list(r, t, thrift::t_i32, [&] { return r.read_i32(m.encodings.emplace_back()); });
        case 3:
            return read_list(r, t, thrift::t_binary, [&] { return r.read_string(m.path.emplace_back()); });
        case 4: return i32_field(r, t, m.codec);
        case 5: return i64_field(r, t, m.num_values);
        case 6: return i64_field(r, t, m.total_uncompressed_size);
        case 7: return i64_field(r, t, m.total_compressed_size);
        case 9: return i64_field(r, t, m.data_page_offset);
        case 11: return i64_field(r, t, m.dictionary_page_offset.emplace());
        case 12: return r.expect(t, thrift::t_struct) && read_statistics(r, m.stats);
        default: return r.skip(t);
        }
    });
}

bool read_column_chunk(reader& r, column_chunk& c)
{
    return read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        switch (id) {
        case 1: {
            std::string path;
            if (!string_field(r, t, path)) return false;
            return path.empty() ? true : r.fail("column chunk in another file");
        }
        case 2: return i64_field(r, t, c.file_offset);
        case 3: c.has_meta = true; return r.expect(t, thrift::t_struct) && read_column_meta(r, c.meta);
        default: return r.skip(t);
        }
    });
}

bool read_row_group(reader& r, row_group& g)
{
    return read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        switch (id) {
        case 1:
            return read_list(r, t, thrift::t_struct, [&] { return read_column_chunk(r, g.columns.emplace_back()); });
        case 2: return i64_field(r, t, g.total_byte_size);
        case 3: return i64_field(r, t, g.num_rows);
        default: return r.skip(t);
        }
    });
}

void write_statistics(thrift::writer& w, std::int16_t id, const statistics& s)
{
    w.field_struct(id);
    if (s.null_count) w.field_i64(3, *s.null_count);
    if (s.max_value) w.field_binary(5, *s.max_value);
    if (s.min_value) w.field_binary(6, *s.min_value);
    w.end_struct();
}

} // namespace

status decode_file_metadata(const std::uint8_t* data, std::size_t size, file_metadata& out)
{
    reader r{data, size};
    out = {};
    bool have_schema = false;
    const bool ok = read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        switch (id) {
        case 1: return i32_field(r, t, out.version);
        case 2:
            have_schema = true;
            return read_list(r, t, thrift::t_struct, [&] { return read_schema_element(r, out.schema.emplace_back()); });
        case 3: return i64_field(r, t, out.num_rows);
        case 4:
            return read_list(r, t, thrift::t_struct, [&] { return read_row_group(r, out.row_groups.emplace_back()); });
        case 6: return string_field(r, t, out.created_by);
        default: return r.skip(t);
        }
    });
    if (!ok) return status::invalid(fmt::format("corrupt footer: {}", r.error()));
    if (!have_schema || out.schema.empty()) return status::invalid("corrupt footer: no schema");
    return {};
}

status decode_page_header(const std::uint8_t* data, std::size_t size, page_header& out, std::size_t& consumed)
{
    reader r{data, size};
    out = {};
    const bool ok = read_struct(r, [&](std::uint8_t t, std::int16_t id) {
        switch (id) {
        case 1: return i32_field(r, t, out.type);
        case 2: return i32_field(r, t, out.uncompressed_page_size);
        case 3: return i32_field(r, t, out.compressed_page_size);
        case 5:
            out.has_data_header = true;
            return r.expect(t, thrift::t_struct) && read_struct(r, [&](std::uint8_t t2, std::int16_t id2) {
                       switch (id2) {
                       case 1: return i32_field(r, t2, out.num_values);
                       case 2: return i32_field(r, t2, out.encoding);
                       default: return r.skip(t2);
                       }
                   });
        case 7:
            out.has_dictionary_header = true;
            return r.expect(t, thrift::t_struct) && read_struct(r, [&](std::uint8_t t2, std::int16_t id2) {
                       switch (id2) {
                       case 1: return i32_field(r, t2, out.num_values);
                       case 2: return i32_field(r, t2, out.encoding);
                       default: return r.skip(t2);
                       }
                   });
        case 8:
            out.has_v2_header = true;
            return r.expect(t, thrift::t_struct) && read_struct(r, [&](std::uint8_t t2, std::int16_t id2) {
                       switch (id2) {
                       case 1: return i32_field(r, t2, out.num_values);
                       case 2: return i32_field(r, t2, out.num_nulls);
                       case 3: return i32_field(r, t2, out.num_rows);
                       case 4: return i32_field(r, t2, out.encoding);
                       case 5: return i32_field(r, t2, out.def_levels_length);
                       case 6: return i32_field(r, t2, out.rep_levels_length);
                       case 7: return bool_field(r, t2, out.is_compressed);
                       default: return r.skip(t2);
                       }
                   });
        default: return r.skip(t);
        }
    });
    if (!ok) return status::invalid(fmt::format("corrupt page header: {}", r.error()));
    if (out.compressed_page_size < 0 || out.uncompressed_page_size < 0 || out.num_values < 0)
        return status::invalid("corrupt page header: negative size");
    consumed = r.offset();
    return {};
}

void encode_page_header(const page_header& h, std::vector<std::uint8_t>& out)
{
    thrift::writer w{out};
    w.begin_struct();
    w.field_i32(1, h.type);
    w.field_i32(2, h.uncompressed_page_size);
    w.field_i32(3, h.compressed_page_size);
    if (h.type == dictionary_page) {
        w.field_struct(7);
        w.field_i32(1, h.num_values);
        w.field_i32(2, h.encoding);
        w.end_struct();
    } else {
        w.field_struct(5);
        w.field_i32(1, h.num_values);
        w.field_i32(2, h.encoding);
        w.field_i32(3, rle);
        w.field_i32(4, rle);
        if (h.stats) write_statistics(w, 5, *h.stats);
        w.end_struct();
    }
    w.end_struct();
}

void encode_file_metadata(const file_metadata& m, std::vector<std::uint8_t>& out)
{
    thrift::writer w{out};
    w.begin_struct();
    w.field_i32(1, m.version);
    w.field_list(2, thrift::t_struct, m.schema.size());
    for (const auto& e : m.schema) {
        w.begin_struct();
        if (e.type) w.field_i32(1, *e.type);
        if (e.repetition_type) w.field_i32(3, *e.repetition_type);
        w.field_binary(4, e.name);
        if (e.num_children > 0) w.field_i32(5, e.num_children);
        if (e.converted_type) w.field_i32(6, *e.converted_type);
        if (e.logical.kind == logical_type::string) {
            w.field_struct(10);
            w.field_struct(1);
            w.end_struct();
            w.end_struct();
        } else if (e.logical.kind == logical_type::timestamp) {
            w.field_struct(10);
            w.field_struct(8);
            w.field_bool(1, e.logical.utc);
            w.field_struct(2);
            w.field_struct(static_cast<std::int16_t>(e.logical.unit));
            w.end_struct();
            w.end_struct();
            w.end_struct();
            w.end_struct();
        }
        w.end_struct();
    }
    w.field_i64(3, m.num_rows);
    w.field_list(4, thrift::t_struct, m.row_groups.size());
    for (const auto& g : m.row_groups) {
        w.begin_struct();
        w.field_list(1, thrift::t_struct, g.columns.size());
        for (const auto& c : g.columns) {
            w.begin_struct();
            w.field_i64(2, c.file_offset);
            w.field_struct(3);
            const auto& cm = c.meta;
            w.field_i32(1, cm.type);
            w.field_list(2, thrift::t_i32, cm.encodings.size());
            for (auto e : cm.encodings) w.write_i64(e);
            w.field_list(3, thrift::t_binary, cm.path.size());
            for (const auto& p : cm.path) w.write_binary(p);
            w.field_i32(4, cm.codec);
            w.field_i64(5, cm.num_values);
            w.field_i64(6, cm.total_uncompressed_size);
            w.field_i64(7, cm.total_compressed_size);
            w.field_i64(9, cm.data_page_offset);
            if (cm.dictionary_page_offset) w.field_i64(11, *cm.dictionary_page_offset);
            write_statistics(w, 12, cm.stats);
            w.end_struct();
            w.end_struct();
        }
        w.field_i64(2, g.total_byte_size);
        w.field_i64(3, g.num_rows);
        w.end_struct();
    }
    if (!m.created_by.empty()) w.field_binary(6, m.created_by);
    w.end_struct();
}

} // namespace zdr::files::parquet
