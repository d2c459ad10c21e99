// The fields that request bodies are made of, and what a body's writer
// reserves for them. Every body of this folder is written from these and
// from serialization/span_writer.hpp's scalars, after the 3-byte head of
// protocol/request_frame.hpp (request code u16 little-endian, one byte after
// the code).
//
//   varint        unsigned LEB128; signed values as their 64-bit two's
//                 complement (a negative value takes 10 bytes; 32-bit values
//                 are sign-extended first)
//   string        varint count, then the bytes; name views that count their
//                 terminating zero send it as the last byte
//   byte, bool    one byte; a boolean is 0x80 true, 0x04 false
//   optional      0x80 then the value, or 0x04 alone
//   u64 list      varint count, then 8 raw little-endian bytes per value
//   range         four varints: begin seconds, begin nanoseconds, end
//                 seconds, end nanoseconds; a range list is a count first
//   interval      five varints: years, months, days, seconds, nanoseconds
//   duration      index byte 0 then one varint, or index byte 1 then an
//                 interval
//   column description  type (byte), 64-bit field (varint), symbol-table
//                 name (bool 0x80 + string, or 0x04 alone; an engaged empty
//                 name is sent as 0x80 and length 0)
//   table block   name (string, counting its zero byte); varint column
//                 count; per column its name (string) and column
//                 description; then the description's three 64-bit fields
//                 (varints)
//   pair list     varint count, per entry a varint and a string
//   symbol map    0x80 alone when absent; when present 0x04, varint table
//                 count, per table its name (string), varint symbol count,
//                 per symbol the code (8 raw bytes) and the text (string).
//                 Note the presence bytes are the opposite of an optional's.
//   time point    0x80 when at or before 2008-01-01 00:00:00 UTC, else 0x04,
//                 then the distance to that instant in nanoseconds (varint)
//
// Estimates are (gather entries, scratch bytes): every varint counted at ten
// bytes, fixed items at their size, string bytes not at all (they are
// referenced, never copied into the scratch).
//
// Payload kind: the word a request's encoder returns beside its message and
// that the carrier request carries; each body's own value stands with it.
//
// A new request goes into the family file it belongs to (or a new family
// file here): its layout in the header's table, its record, its writer in
// `bodies`, its scratch estimate and its encoder, every field written by the
// writers below. A field of the query engine's (a condition, a selector) is
// a slot of table_conditions.hpp's records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "zdr/protocol/request_frame.hpp"
#include "zdr/serialization/gather_list.hpp"
#include "zdr/serialization/span_writer.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::client {

using time_range = zdr::time::time_range;

// Payload kinds.
inline constexpr std::uint64_t payload_kind_table = 1;       // table operations
inline constexpr std::uint64_t payload_kind_table_wide = 2;  // table-wide reads and every-node requests
inline constexpr std::uint64_t payload_kind_entry_write = 5; // single-entry writes
inline constexpr std::uint64_t payload_kind_entry_read = 6;  // single-entry reads

struct size_estimate {
    std::size_t entries = 0;
    std::size_t bytes = 0;

    constexpr size_estimate& operator+=(const size_estimate& o) noexcept
    {
        entries += o.entries;
        bytes += o.bytes;
        return *this;
    }
    friend constexpr size_estimate operator+(size_estimate a, const size_estimate& b) noexcept { return a += b; }
    friend constexpr size_estimate operator*(std::size_t n, const size_estimate& e) noexcept
    {
        return {n * e.entries, n * e.bytes};
    }
    friend constexpr bool operator==(const size_estimate&, const size_estimate&) = default;
};

inline constexpr size_estimate byte_estimate{1, 1};
inline constexpr size_estimate varint_estimate{1, 10};
inline constexpr size_estimate string_estimate{2, 10};

// A duration of an aggregation definition: a plain count (index 0) or a
// calendar interval (index 1).
using duration_value = std::variant<std::uint64_t, zdr::time::duration>;

// A column description inside a request.
struct column_description_field {
    std::uint8_t type = 0;
    std::uint64_t field = 0;
    std::optional<std::string_view> symbol_table;
};

struct description_column {
    std::string_view name;
    std::uint8_t type = 0;
    std::uint64_t field = 0;
    std::optional<std::string_view> symbol_table;
};

struct table_block {
    std::string_view name; // counts its terminating zero
    std::span<const description_column> columns;
    std::array<std::uint64_t, 3> fields{};
};

// An entry of a pair list: a 64-bit value and a string.
struct pair_entry {
    std::uint64_t value = 0;
    std::string_view text;
};

// Symbol table name -> code -> text: the symbols a query resolved, which the
// nodes need to evaluate conditions on symbol columns.
using symbol_map = std::map<std::string, std::map<std::int64_t, std::string>, std::less<>>;

// 2008-01-01 00:00:00 UTC in nanoseconds after the Unix epoch.
inline constexpr std::int64_t selection_reference_ns = 11'991'456'000'000'000LL * 100;

// The head (3 bytes, 2 spans) and a table block.
[[nodiscard]] size_estimate table_block_estimate(const table_block& t) noexcept;
// Its scratch bytes alone.
[[nodiscard]] std::size_t table_block_scratch(const table_block& t) noexcept;
[[nodiscard]] size_estimate range_list_estimate(std::span<const time_range> ranges) noexcept;
[[nodiscard]] size_estimate symbol_map_estimate(const symbol_map* m) noexcept;
[[nodiscard]] size_estimate pair_list_estimate(std::span<const pair_entry> pairs) noexcept;
inline constexpr size_estimate column_description_estimate{4, 22};
inline constexpr size_estimate relative_time_point_estimate{2, 11};

// The writer of the bodies whose spans are not bounded in advance.
using condition_writer = serialization::span_writer<serialization::gather_list>;

void encode_symbol_map(condition_writer& w, const symbol_map* m);
void encode_pair_list(condition_writer& w, std::span<const pair_entry> pairs);
void encode_column_description(condition_writer& w, const column_description_field& c);
// `ns`: nanoseconds after the Unix epoch.
void encode_relative_time_point(condition_writer& w, std::int64_t ns);

// ---------------------------------------------------------------------------
// Field writers, templated on the gather list, shared by the bodies and the
// tests.

namespace bodies {

using serialization::span_writer;

template <typename L>
void name(span_writer<L>& w, std::string_view s)
{
    serialization::write_string(w, s);
}

template <typename L>
void u64_list(span_writer<L>& w, std::span<const std::uint64_t> values)
{
    serialization::write_scalar_array(w, values);
}

template <typename L>
void range(span_writer<L>& w, const time_range& r)
{
    serialization::write_signed_varint(w, r.first.tv_sec);
    serialization::write_signed_varint(w, r.first.tv_nsec);
    serialization::write_signed_varint(w, r.second.tv_sec);
    serialization::write_signed_varint(w, r.second.tv_nsec);
}

template <typename L>
void range_list(span_writer<L>& w, std::span<const time_range> ranges)
{
    serialization::write_count(w, ranges.size());
    for (const time_range& r : ranges) range(w, r);
}

template <typename L>
void interval(span_writer<L>& w, const zdr::time::duration& d)
{
    serialization::write_signed_varint(w, d.years);
    serialization::write_signed_varint(w, d.months);
    serialization::write_signed_varint(w, d.days);
    serialization::write_signed_varint(w, d.exact.tv_sec);
    serialization::write_signed_varint(w, d.exact.tv_nsec);
}

template <typename L>
void duration(span_writer<L>& w, const duration_value& v)
{
    // std::visit throws bad_variant_access for a valueless value.
    std::visit(
        [&w](const auto& alt) {
            if constexpr (std::is_same_v<std::decay_t<decltype(alt)>, std::uint64_t>) {
                serialization::write_byte(w, 0);
                serialization::write_varint64(w, alt);
            } else {
                serialization::write_byte(w, 1);
                interval(w, alt);
            }
        },
        v);
}

template <typename L>
void column_description(span_writer<L>& w, std::uint8_t type, std::uint64_t field,
                        const std::optional<std::string_view>& symbol_table)
{
    serialization::write_byte(w, type);
    serialization::write_varint64(w, field);
    serialization::write_bool(w, symbol_table.has_value());
    if (symbol_table) name(w, *symbol_table);
}

template <typename L>
void table_block_record(span_writer<L>& w, const table_block& t)
{
    name(w, t.name);
    serialization::write_count(w, t.columns.size());
    for (const description_column& c : t.columns) {
        name(w, c.name);
        column_description(w, c.type, c.field, c.symbol_table);
    }
    for (const std::uint64_t f : t.fields) serialization::write_varint64(w, f);
}

} // namespace bodies

} // namespace zdr::client
