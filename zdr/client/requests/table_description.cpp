/*
 * Builds the request for a table's description and decodes the reply into one table_description
 * record. Decoding enters at read_table_description, which hands the content to the reader of its
 * layout. The layout readers are put together from small helpers that consume one shared
 * input_span, so the order of their calls is the wire format. Reading ends at the first failure,
 * returned as an error_code, except that a symbol column in layout 0 throws. The output is
 * meaningful only when no error came back.
 */
#include "zdr/client/requests/table_description.hpp"

#include <stdexcept>

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/protocol/versioned_reply.hpp"
#include "zdr/serialization/containers.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

using serialization::input_span;

// With `with_symbol` false the entry ends after `field` and `symbol_table` is left as it was;
// reading one more name there would swallow the start of the next entry.
error_code read_entry(input_span& in, column_entry& e, bool with_symbol)
{
    if (auto ec = serialization::read_slice(in, e.name)) return ec;
    if (auto ec = serialization::read_byte(in, e.type)) return ec;
    if (auto ec = serialization::read_varint64(in, e.field)) return ec;
    if (with_symbol) return serialization::read_slice(in, e.symbol_table);
    return {};
}

error_code read_columns(input_span& in, std::vector<column_entry>& out, bool with_symbol)
{
    return serialization::read_sequence(
        in, out, [with_symbol](input_span& s, column_entry& e) { return read_entry(s, e, with_symbol); });
}

// Keeps the low 32 bits of a varint and reads them as signed: 4294967295 (0xffffffff) and the
// 64-bit form 0xffffffffffffffff both give -1. Higher bits are dropped without an error.
error_code read_i32(input_span& in, std::int32_t& out)
{
    std::uint64_t v = 0;
    if (auto ec = serialization::read_varint64(in, v)) return ec;
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return {};
}

// The index byte equals the alternative's position in the variant, so the two must stay in step.
// An interval is collected in a local first: a failure midway leaves `out` as it was.
error_code read_duration(input_span& in, description_duration& out)
{
    std::uint8_t index = 0;
    if (auto ec = serialization::read_byte(in, index)) return ec;
    if (index == 0) {
        std::uint64_t count = 0;
        if (auto ec = serialization::read_varint64(in, count)) return ec;
        out.emplace(std::in_place_index<0>, count);
        return {};
    }
    if (index == 1) {
        description_interval i;
        if (auto ec = read_i32(in, i.years)) return ec;
        if (auto ec = read_i32(in, i.months)) return ec;
        if (auto ec = read_i32(in, i.days)) return ec;
        if (auto ec = serialization::read_signed_varint(in, i.seconds)) return ec;
        if (auto ec = serialization::read_signed_varint(in, i.nanoseconds)) return ec;
        out.emplace(std::in_place_index<1>, i);
        return {};
    }
    // Logs "cannot deserialize variant: index {} is undefined".
    return serialization::detail::undefined_variant_index(index);
}

error_code read_extension(input_span& in, std::optional<description_extension>& out)
{
    bool present = false;
    if (auto ec = serialization::read_presence_flag(in, present)) return ec;
    if (!present) {
        // Layout 3 reads straight into the caller's record, so an extension left there by an
        // earlier read has to be cleared.
        out.reset();
        return {};
    }
    // The extension is created before its fields are read. After a failure the optional is
    // therefore set but only partly filled, and its presence alone does not prove a complete
    // extension.
    description_extension& x = out.emplace();
    if (auto ec = serialization::read_varint64(in, x.first)) return ec;
    if (auto ec = serialization::read_varint64(in, x.second)) return ec;
    if (auto ec = serialization::read_raw_array(in, x.values)) return ec;
    if (auto ec = read_duration(in, x.first_duration)) return ec;
    if (auto ec = read_duration(in, x.second_duration)) return ec;
    if (auto ec = read_columns(in, x.columns, true)) return ec;
    return serialization::read_sequence(in, x.extended_columns, [](input_span& s, extended_column_entry& e) {
        if (auto ec = read_entry(s, e.column, true)) return ec;
        if (auto ec = serialization::read_byte(s, e.extra_byte)) return ec;
        return serialization::read_varint64(s, e.extra_number);
    });
}

error_code read_headers(input_span& in, table_description& d, bool third)
{
    if (auto ec = serialization::read_varint64(in, d.header1)) return ec;
    if (auto ec = serialization::read_varint64(in, d.header2)) return ec;
    if (third) return serialization::read_varint64(in, d.header3);
    return {};
}

// The layouts of two headers and no extension (0 and 1) read as layout 1:
// the third header 0, whatever `out` held before replaced.
void take_two_header_layout(table_description& t, table_description& out)
{
    out.header1 = t.header1;
    out.header2 = t.header2;
    out.header3 = 0;
    out.columns = std::move(t.columns);
    out.extension.reset();
    out.layout_number = 1;
}

} // namespace

error_code read_table_description_layout0(input_span& in, table_description& out)
{
    table_description t;
    error_code ec = read_headers(in, t, false);
    if (!ec) ec = read_columns(in, t.columns, false);
    // Must run before the columns are moved out of `t`. It also runs when `ec` is already set, and
    // since `out` is untouched until the next step, a throw leaves the caller's record unchanged.
    for (const column_entry& c : t.columns)
        if (c.type == symbol_column_type)
            throw std::runtime_error("Got symbol column type in legacy type (before they existed)");
    take_two_header_layout(t, out);
    for (column_entry& c : out.columns) c.symbol_table = {};
    return ec;
}

error_code read_table_description_layout1(input_span& in, table_description& out)
{
    table_description t;
    error_code ec = read_headers(in, t, false);
    if (!ec) ec = read_columns(in, t.columns, true);
    // The transfer happens even when `ec` is set, so a failed read still replaces what the
    // caller's record held.
    take_two_header_layout(t, out);
    return ec;
}

error_code read_table_description_layout2(input_span& in, table_description& out)
{
    table_description t;
    error_code ec = read_headers(in, t, true);
    if (!ec) ec = read_columns(in, t.columns, true);
    if (!ec) ec = read_extension(in, t.extension);
    // Layout 2 carries no number of its own, so it is derived: with an extension the record counts
    // as 2, without one it holds nothing beyond `header3` that layout 1 lacks and counts as 1.
    t.layout_number = t.extension.has_value() ? 2 : 1;
    out = std::move(t);
    return ec;
}

// Unlike the other readers this one fills `out` in place, so a failure partway leaves new fields
// next to old ones. The layout number comes last and is stored as sent.
error_code read_table_description_layout3(input_span& in, table_description& out)
{
    if (auto ec = read_headers(in, out, true)) return ec;
    if (auto ec = read_columns(in, out.columns, true)) return ec;
    if (auto ec = read_extension(in, out.extension)) return ec;
    return serialization::read_varint64(in, out.layout_number);
}

// `in` is taken by value, so the caller's span does not advance. A reader's position in the table
// is its layout number: a new layout goes at the end.
error_code read_table_description(input_span in, table_description& out)
{
    static const protocol::versioned_record_readers<table_description> readers{
        &read_table_description_layout0, &read_table_description_layout1, &read_table_description_layout2,
        &read_table_description_layout3};
    return protocol::detail::read_versioned(in, out, readers);
}

zdr_error_t table_description_request(const wire_name& table, std::uint64_t index, routing::grouping_record& record)
{
    const encoded_request m = serialize_request_body<request_table_description>({as_bytes(table.wire())});
    if (m.error.failed()) return to_api_error(m.error, zdr_e_origin_system_local);
    // `m` ends with this function while the grouped request is sent later, so the record has to
    // keep the payload.
    record.payloads.push_back(m.buffer);
    auto request = routing::make_carrier_request(zdr::id_of_name(table.text), index, record.context, 0, m);
    if (auto ec = routing::group_by_entry(record, table.text, std::move(request)))
        return to_api_error(ec, zdr_e_origin_system_local);
    return zdr_e_ok;
}

} // namespace zdr::client
