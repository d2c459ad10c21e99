// Single-message requests about one entry: blob, integer, double and time
// entries, entry types, tags and links, affixes (counts, listings, removal),
// transaction states, privileges, table descriptions and the command
// dispatch. Each is one message in one contiguous shared buffer:
//
//   request code      u16 little-endian
//   byte after code   u8 (the format column below)
//   body              the fields below, in order
//
// Field forms (fields.hpp): a varint is unsigned LEB128 (at most 10 bytes);
// a string is a varint byte count then the bytes (none when the count is 0);
// a byte is one raw byte; a boolean is 0x80 for true, 0x04 for false; a raw
// value is 8 bytes little-endian.
//
//   code  format  body                                         record             scratch spans kind
//      1       0  alias, read parameter 1, read parameter 2,   entry_get_body          34     7    6
//                 option byte (varints for the parameters)
//      2       0  entry name                                   name_body               13     4    2
//      8       0  entry name, state code (u8)                  state_body              14     5    5
//     10       0  entry name, u8, varint, varint, boolean      code10_fields           35     6    6
//                 (the listing by affix: affix, affix type, 0,
//                 maximum count, flag)
//     12       0  entry name, entry type (u8)                  typed_name_body         14     5    1
//     15       0  affix, affix type (u8), count limit,         affix_count_body        26     8    6
//                 two booleans
//     17       0  entry name                                   name_body               13     4    6
//     18       0  entry type (u8), varint 0, maximum count,    type_listing_body       25     6    6
//                 boolean true
//     30, 31   0  alias, content, expiry seconds, expiry ns    blob_write_body         43     8    5
//     32       0  alias, content, option byte, expiry s, ns    blob_write_option_body  44     9    5
//     34       0  alias, content, second content, expiry s, ns blob_write_pair_body    53    10    5
//     46       0  name                                         coded_name_body         13     4    2
//     60-62,   0  entry name, value (raw), expiry s, ns        value_write_body        41     7    5
//     70-72
//     65-67    0  entry name, seconds, nanoseconds, expiry s,  time_write_body         53     8    5
//                 ns
//     90       0  entry name                                   name_body               13     4    1
//     91       0  entry name                                   name_body               13     4    1
//    102       0  prefix, suffix, affix type (u8), varint 0,   affix_pair_listing_body 45    10    6
//                 maximum count, boolean
//    117       2  the caller's bytes as one byte run           bytes_body              13     4    2
//    150       0  entry name, entry type (u8)                  typed_name_body         14     5    1
//    183       0  name, byte                                   coded_name_byte_body    14     5    1
//    184       0  the caller's bytes as one byte run           bytes_body              13     4    1
//    192       0  name                                         coded_name_body         13     4    2
// Codes 30, 31, 32 and 34 are 160, 161, 162 and 164 for a string entry. A
// coded body with another code than those named is payload kind 1. Codes 60,
// 61 and 62 put, update and add a double (its bits as the raw value), 70, 71
// and 72 an integer; 65, 66 and 67 a time point.
//
// Scratch: 3 head bytes, 10 per varint and per string count, 1 per byte, 8
// per raw value; string bytes are never copied into it. Spans: the most
// pieces the body produces when nothing merges (2 for the head, 2 per
// string, 1 per varint, byte or raw value). Strings are referenced where
// they lie and copied once, when the spans are joined into the message; a
// message without a non-empty string already lies whole in its scratch and
// is only trimmed.
//
// Names and aliases are sent exactly as given: callers that send a name with
// its terminating zero byte include it in the view (its length counts it).
// Expiries and times go out as the two's complement of each 64-bit field, so
// a negative value takes 10 bytes.
//
// Two ways in, one writer per record: the records whose code is fixed go
// through serialize_request_body<code>, those that carry their code through
// encode_request_message. Every encoder succeeds or throws std::bad_alloc
// (allocation, or a gather list too small for its body, which the span
// counts above rule out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zdr/client/bodies/fields.hpp"
#include "zdr/client/bodies/payloads.hpp"

namespace zdr::client {

// The operation codes of these requests, by code (the table above gives
// each body).
inline constexpr std::uint16_t request_entry_get = 1;
inline constexpr std::uint16_t request_entry_metadata = 2;
inline constexpr std::uint16_t request_transaction_state = 8;
inline constexpr std::uint16_t request_list_by_affix = 10;
inline constexpr std::uint16_t request_entry_remove = 12;
inline constexpr std::uint16_t request_count_by_affix = 15;
inline constexpr std::uint16_t request_privileges_read = 17;
inline constexpr std::uint16_t request_list_by_type = 18;
inline constexpr std::uint16_t request_blob_put = 30;
inline constexpr std::uint16_t request_blob_update = 31;
inline constexpr std::uint16_t request_blob_put_option = 32;
inline constexpr std::uint16_t request_blob_put_pair = 34;
inline constexpr std::uint16_t request_entry_type = 46;
inline constexpr std::uint16_t request_double_put = 60;
inline constexpr std::uint16_t request_double_update = 61;
inline constexpr std::uint16_t request_double_add = 62;
inline constexpr std::uint16_t request_time_put = 65;
inline constexpr std::uint16_t request_time_update = 66;
inline constexpr std::uint16_t request_time_add = 67;
inline constexpr std::uint16_t request_integer_put = 70;
inline constexpr std::uint16_t request_integer_update = 71;
inline constexpr std::uint16_t request_integer_add = 72;
// A request on a name whose effect is the node's: the client only builds it.
inline constexpr std::uint16_t request_on_name = 90;
inline constexpr std::uint16_t request_tag_link_create = 91;
inline constexpr std::uint16_t request_list_by_prefix_and_suffix = 102;
inline constexpr std::uint16_t request_table_description = 117;
inline constexpr std::uint16_t request_tag_create = 150;
inline constexpr std::uint16_t request_string_put = 160;
inline constexpr std::uint16_t request_string_update = 161;
inline constexpr std::uint16_t request_string_put_option = 162;
inline constexpr std::uint16_t request_string_put_pair = 164;
inline constexpr std::uint16_t request_remove_by_affix = 183;
inline constexpr std::uint16_t request_command_dispatch = 184;
inline constexpr std::uint16_t request_range_estimate = 192;

struct name_body {
    std::string_view name;
};
struct typed_name_body {
    std::string_view name;
    std::uint8_t type = 0;
};
struct state_body {
    std::string_view name;
    std::uint8_t state = 0;
};
struct bytes_body {
    serialization::byte_span bytes;
};
// Code 10.
struct code10_fields {
    std::string_view name;
    std::uint8_t byte = 0;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    bool flag = false;
};
// Code 15: the count of the entries whose names have the affix.
struct affix_count_body {
    std::string_view affix;
    std::uint8_t affix_type = 0; // 1 prefix, 2 suffix
    std::uint64_t count_limit = 0;
    bool first_flag = false;
    bool second_flag = false;
};
// Code 18: the entries of one type.
struct type_listing_body {
    std::uint8_t entry_type = 0;
    std::uint64_t max_count = 0;
};
// Code 102: the entries with both a prefix and a suffix.
struct affix_pair_listing_body {
    std::string_view prefix;
    std::string_view suffix;
    std::uint8_t affix_type = 0; // 3 or 4
    std::uint64_t max_count = 0;
    bool flag = false;
};

// An expiry: seconds and nanoseconds (0 and 0: none).
struct expiry_time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

// Code 1.
struct entry_get_body {
    std::string_view alias;
    std::uint64_t parameter1 = 0;
    std::uint64_t parameter2 = 0;
    std::uint8_t option = 0; // 0 blob read, 1 integer read
};

// Codes 30 and 31 (`code` picks one; 160 and 161 for a string entry).
struct blob_write_body {
    std::uint16_t code = request_blob_put;
    std::string_view alias;
    std::string_view content;
    expiry_time expiry;
};

// Code 32 (162 for a string entry).
struct blob_write_option_body {
    std::string_view alias;
    std::string_view content;
    std::uint8_t option = 0;
    expiry_time expiry;
    std::uint16_t code = request_blob_put_option;
};

// Code 34 (164 for a string entry).
struct blob_write_pair_body {
    std::string_view alias;
    std::string_view content;
    std::string_view second_content;
    expiry_time expiry;
    std::uint16_t code = request_blob_put_pair;
};

// Codes 60, 61, 62, 70, 71 and 72: an 8-byte value.
struct value_write_body {
    std::uint16_t code = request_integer_put;
    std::string_view name;
    std::uint64_t value = 0; // an integer's two's complement, a double's bits
    expiry_time expiry;
};

// Codes 65, 66 and 67: a time point.
struct time_write_body {
    std::uint16_t code = request_time_put;
    std::string_view name;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    expiry_time expiry;
};

// Codes 46 and 192: a name alone.
struct coded_name_body {
    std::uint16_t code = request_entry_type;
    std::string_view name;
};

// Code 183 (and the entry removals): a name and one byte.
struct coded_name_byte_body {
    std::uint16_t code = request_remove_by_affix;
    std::string_view name;
    std::uint8_t value = 0;
};

// One row of the table above for the codes whose record does not carry the
// code: the record, the format byte, the scratch, the spans and the payload
// kind.
template <typename Input, std::uint8_t Format, std::size_t Initial, std::size_t Spans, std::uint64_t Kind>
struct request_body_row {
    using input = Input;
    static constexpr std::uint8_t format = Format;
    static constexpr std::size_t initial = Initial;
    static constexpr std::size_t spans = Spans;
    static constexpr std::uint64_t kind = Kind;
};

template <std::uint16_t Code>
struct request_body_traits;

template <>
struct request_body_traits<request_entry_metadata> : request_body_row<name_body, 0, 13, 4, payload_kind_table_wide> {};
template <>
struct request_body_traits<request_transaction_state>
    : request_body_row<state_body, 0, 14, 5, payload_kind_entry_write> {};
template <>
struct request_body_traits<request_list_by_affix> : request_body_row<code10_fields, 0, 35, 6, payload_kind_entry_read> {
};
template <>
struct request_body_traits<request_entry_remove> : request_body_row<typed_name_body, 0, 14, 5, payload_kind_table> {};
template <>
struct request_body_traits<request_count_by_affix>
    : request_body_row<affix_count_body, 0, 26, 8, payload_kind_entry_read> {};
template <>
struct request_body_traits<request_privileges_read> : request_body_row<name_body, 0, 13, 4, payload_kind_entry_read> {};
template <>
struct request_body_traits<request_list_by_type>
    : request_body_row<type_listing_body, 0, 25, 6, payload_kind_entry_read> {};
template <>
struct request_body_traits<request_on_name> : request_body_row<name_body, 0, 13, 4, payload_kind_table> {};
template <>
struct request_body_traits<request_tag_link_create> : request_body_row<name_body, 0, 13, 4, payload_kind_table> {};
template <>
struct request_body_traits<request_list_by_prefix_and_suffix>
    : request_body_row<affix_pair_listing_body, 0, 45, 10, payload_kind_entry_read> {};
template <>
struct request_body_traits<request_table_description>
    : request_body_row<bytes_body, 2, 13, 4, payload_kind_table_wide> {};
template <>
struct request_body_traits<request_tag_create> : request_body_row<typed_name_body, 0, 14, 5, payload_kind_table> {};
template <>
struct request_body_traits<request_command_dispatch> : request_body_row<bytes_body, 0, 13, 4, payload_kind_table> {};

// The body of operation code `Code` in a fresh shared buffer (instantiated
// for the codes of the rows above).
template <std::uint16_t Code>
[[nodiscard]] encoded_request serialize_request_body(const typename request_body_traits<Code>::input& input);

// The records that carry their code; each returns the message, its payload
// kind and a success status.
[[nodiscard]] client_request encode_request_message(const entry_get_body& body);
[[nodiscard]] client_request encode_request_message(const blob_write_body& body);
[[nodiscard]] client_request encode_request_message(const blob_write_option_body& body);
[[nodiscard]] client_request encode_request_message(const blob_write_pair_body& body);
[[nodiscard]] client_request encode_request_message(const value_write_body& body);
[[nodiscard]] client_request encode_request_message(const time_write_body& body);
// Codes 46 and 192 (kind 2); any other code is encoded with kind 1.
[[nodiscard]] client_request encode_request_message(const coded_name_body& body);
[[nodiscard]] client_request encode_request_message(const coded_name_byte_body& body);

// ---------------------------------------------------------------------------
// Body writers (the head is written by the encoder), one per record.

namespace bodies {

template <typename L>
void name_and_byte(span_writer<L>& w, std::string_view n, std::uint8_t byte)
{
    name(w, n);
    serialization::write_byte(w, byte);
}

template <typename L>
void write_expiry(span_writer<L>& w, const expiry_time& e)
{
    serialization::write_timespec(w, e.seconds, e.nanoseconds);
}

template <typename L>
void write_request_body(span_writer<L>& w, const name_body& b)
{
    name(w, b.name);
}

template <typename L>
void write_request_body(span_writer<L>& w, const typed_name_body& b)
{
    name_and_byte(w, b.name, b.type);
}

template <typename L>
void write_request_body(span_writer<L>& w, const state_body& b)
{
    name_and_byte(w, b.name, b.state);
}

template <typename L>
void write_request_body(span_writer<L>& w, const code10_fields& b)
{
    name_and_byte(w, b.name, b.byte);
    serialization::write_varint64(w, b.first);
    serialization::write_varint64(w, b.second);
    serialization::write_bool(w, b.flag);
}

template <typename L>
void write_request_body(span_writer<L>& w, const affix_count_body& b)
{
    name_and_byte(w, b.affix, b.affix_type);
    serialization::write_varint64(w, b.count_limit);
    serialization::write_bool(w, b.first_flag);
    serialization::write_bool(w, b.second_flag);
}

template <typename L>
void write_request_body(span_writer<L>& w, const type_listing_body& b)
{
    serialization::write_byte(w, b.entry_type);
    serialization::write_varint64(w, 0);
    serialization::write_varint64(w, b.max_count);
    serialization::write_bool(w, true);
}

template <typename L>
void write_request_body(span_writer<L>& w, const affix_pair_listing_body& b)
{
    name(w, b.prefix);
    name_and_byte(w, b.suffix, b.affix_type);
    serialization::write_varint64(w, 0);
    serialization::write_varint64(w, b.max_count);
    serialization::write_bool(w, b.flag);
}

template <typename L>
void write_request_body(span_writer<L>& w, const bytes_body& b)
{
    serialization::write_blob(w, b.bytes);
}

template <typename L>
void write_request_body(span_writer<L>& w, const entry_get_body& b)
{
    name(w, b.alias);
    serialization::write_varint64(w, b.parameter1);
    serialization::write_varint64(w, b.parameter2);
    serialization::write_byte(w, b.option);
}

template <typename L>
void write_request_body(span_writer<L>& w, const blob_write_body& b)
{
    name(w, b.alias);
    name(w, b.content);
    write_expiry(w, b.expiry);
}

template <typename L>
void write_request_body(span_writer<L>& w, const blob_write_option_body& b)
{
    name(w, b.alias);
    name(w, b.content);
    serialization::write_byte(w, b.option);
    write_expiry(w, b.expiry);
}

template <typename L>
void write_request_body(span_writer<L>& w, const blob_write_pair_body& b)
{
    name(w, b.alias);
    name(w, b.content);
    name(w, b.second_content);
    write_expiry(w, b.expiry);
}

template <typename L>
void write_request_body(span_writer<L>& w, const value_write_body& b)
{
    name(w, b.name);
    serialization::write_fixed_u64(w, b.value);
    write_expiry(w, b.expiry);
}

template <typename L>
void write_request_body(span_writer<L>& w, const time_write_body& b)
{
    name(w, b.name);
    serialization::write_timespec(w, b.seconds, b.nanoseconds);
    write_expiry(w, b.expiry);
}

template <typename L>
void write_request_body(span_writer<L>& w, const coded_name_body& b)
{
    name(w, b.name);
}

template <typename L>
void write_request_body(span_writer<L>& w, const coded_name_byte_body& b)
{
    name_and_byte(w, b.name, b.value);
}

} // namespace bodies

} // namespace zdr::client
