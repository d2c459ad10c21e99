// Single-message requests about one entry: blob and integer entries, entry
// types, tags and links, affixes, transaction states, privileges and table
// descriptions. Each is one message in one contiguous shared buffer:
//
//   request code      u16 little-endian
//   byte after code   u8 (the format column below)
//   body              the fields below, in order
//
// Field forms (fields.hpp): a varint is unsigned LEB128 (at most 10 bytes);
// a string is a varint byte count then the bytes (none when the count is 0);
// a byte is one raw byte; a boolean is 0x80 for true, 0x04 for false.
//
//   code  format  body                                         record             scratch spans kind
//      1       0  alias, read parameter 1, read parameter 2,   entry_get_body          34     7    6
//                 option byte (varints for the parameters)
//      2       0  entry name                                   name_body               13     4    2
//      8       0  entry name, state code (u8)                  state_body              14     5    5
//     10       0  entry name, u8, varint, varint, boolean      code10_fields           35     6    6
//     12       0  entry name, entry type (u8)                  typed_name_body         14     5    1
//     17       0  entry name                                   name_body               13     4    6
//     30, 31   0  alias, content, expiry seconds, expiry ns    blob_write_body         43     8    5
//     32       0  alias, content, option byte, expiry s, ns    blob_write_option_body  44     9    5
//     34       0  alias, content, second content, expiry s, ns blob_write_pair_body    53    10    5
//     46       0  name                                         coded_name_body         13     4    2
//     91       0  entry name                                   name_body               13     4    1
//    117       2  the caller's bytes as one byte run           bytes_body              13     4    2
//    150       0  entry name, entry type (u8)                  typed_name_body         14     5    1
//    183       0  name, byte                                   coded_name_byte_body    14     5    1
//    192       0  name                                         coded_name_body         13     4    2
// Codes 30, 31, 32 and 34 are 160, 161, 162 and 164 for a string entry. A
// coded body with another code than those named is payload kind 1.
//
// Scratch: 3 head bytes, 10 per varint and per string count, 1 per byte;
// string bytes are never copied into it. Spans: the most pieces the body
// produces when nothing merges (2 for the head, 2 per string, 1 per varint
// or byte). Strings are referenced where they lie and copied once, when the
// spans are joined into the message; a message without a non-empty string
// already lies whole in its scratch and is only trimmed.
//
// Names and aliases are sent exactly as given: callers that send a name with
// its terminating zero byte include it in the view (its length counts it).
// The expiry goes out as the two's complement of each 64-bit field, so a
// negative value takes 10 bytes.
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
#include "zdr/client/requests/payloads.hpp"

namespace zdr::client {

// Codes of the records that carry their code.
inline constexpr std::uint16_t request_entry_get = 1;
inline constexpr std::uint16_t request_blob_put = 30;
inline constexpr std::uint16_t request_blob_update = 31;
inline constexpr std::uint16_t request_blob_put_option = 32;
inline constexpr std::uint16_t request_blob_put_pair = 34;
inline constexpr std::uint16_t request_entry_type = 46;
inline constexpr std::uint16_t request_remove_by_affix = 183;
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
struct request_body_traits<2> : request_body_row<name_body, 0, 13, 4, payload_kind_table_wide> {};
template <>
struct request_body_traits<8> : request_body_row<state_body, 0, 14, 5, payload_kind_entry_write> {};
template <>
struct request_body_traits<10> : request_body_row<code10_fields, 0, 35, 6, payload_kind_entry_read> {};
template <>
struct request_body_traits<12> : request_body_row<typed_name_body, 0, 14, 5, payload_kind_table> {};
template <>
struct request_body_traits<17> : request_body_row<name_body, 0, 13, 4, payload_kind_entry_read> {};
template <>
struct request_body_traits<91> : request_body_row<name_body, 0, 13, 4, payload_kind_table> {};
template <>
struct request_body_traits<117> : request_body_row<bytes_body, 2, 13, 4, payload_kind_table_wide> {};
template <>
struct request_body_traits<150> : request_body_row<typed_name_body, 0, 14, 5, payload_kind_table> {};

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
    serialization::write_varint64(w, static_cast<std::uint64_t>(e.seconds));
    serialization::write_varint64(w, static_cast<std::uint64_t>(e.nanoseconds));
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

namespace zdr::serialization {

// The names these requests had here, kept for the callers in other folders
// until they spell the client's.
template <std::size_t N>
using span_list = fixed_gather_list<N>;
using client::blob_write_body;
using client::blob_write_option_body;
using client::blob_write_pair_body;
using client::encode_request_message;
using client::entry_get_body;
using client::expiry_time;
using client::payload_kind_entry_read;
using client::payload_kind_entry_write;
using client::payload_kind_table;
using client::payload_kind_table_wide;
using client::request_blob_put;
using client::request_blob_put_option;
using client::request_blob_put_pair;
using client::request_blob_update;
using client::request_entry_get;
using client::request_entry_type;
using client::request_range_estimate;
using client::request_remove_by_affix;
using client::bodies::write_request_body;
using name_body = client::coded_name_body;
using name_byte_body = client::coded_name_byte_body;

} // namespace zdr::serialization
