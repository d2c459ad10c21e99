// Single-message requests: the payload that one carrier request carries to
// a node, built in one contiguous shared buffer.
//
//   request code      u16 little-endian
//   byte after code   u8 (0 for every message of this file)
//   body              the fields below, in order
//
// Field forms: a varint is unsigned LEB128 (at most 10 bytes); a string is a
// varint byte count then the bytes (left out when the count is 0); a byte is
// one raw byte; a boolean byte is 0x80 for true, 0x04 for false.
//
//   code  body                                          scratch  spans  kind
//     1   alias, read parameter 1, read parameter 2,        34      7     6
//         option byte (varints for the parameters)
//    30   alias, content, expiry seconds, expiry ns         43      8     5
//    31   the same as 30                                    43      8     5
//    32   alias, content, option byte, expiry s, ns         44      9     5
//    34   alias, content, second content, expiry s, ns      53     10     5
//    46   name                                              13      4     2
//   183   name, byte                                        14      5     1
//   192   name                                              13      4     2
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
// The bodies of codes 2, 8, 10, 12, 17, 91, 117 and 150 are written by the
// request-body serialisers (requests/request_bodies.hpp), and only there.
//
// Every encoder succeeds or throws std::bad_alloc (allocation, or a gather
// list too small for its body, which the capacities above rule out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zdr/protocol/client_requests.hpp"
#include "zdr/protocol/request_frame.hpp"
#include "zdr/serialization/gather_list.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::serialization {

// The fixed-capacity gather list of one message.
template <std::size_t N>
using span_list = fixed_gather_list<N>;

// Payload kinds carried beside the message in the carrier request.
inline constexpr std::uint64_t payload_kind_table = 1;
inline constexpr std::uint64_t payload_kind_table_wide = 2;
inline constexpr std::uint64_t payload_kind_entry_write = 5;
inline constexpr std::uint64_t payload_kind_entry_read = 6;

// Request codes of this file.
inline constexpr std::uint16_t request_entry_get = 1;
inline constexpr std::uint16_t request_blob_put = 30;
inline constexpr std::uint16_t request_blob_update = 31;
inline constexpr std::uint16_t request_blob_put_option = 32;
inline constexpr std::uint16_t request_blob_put_pair = 34;
inline constexpr std::uint16_t request_entry_type = 46;
inline constexpr std::uint16_t request_remove_by_affix = 183;
inline constexpr std::uint16_t request_range_estimate = 192;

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
struct name_body {
    std::uint16_t code = request_entry_type;
    std::string_view name;
};

// Code 183 (and the entry removals): a name and one byte.
struct name_byte_body {
    std::uint16_t code = request_remove_by_affix;
    std::string_view name;
    std::uint8_t value = 0;
};

// Body writers (the head is written by the caller).
template <typename List>
void write_request_body(span_writer<List>& w, const entry_get_body& b)
{
    write_string(w, b.alias);
    write_varint64(w, b.parameter1);
    write_varint64(w, b.parameter2);
    write_byte(w, b.option);
}

template <typename List>
void write_expiry(span_writer<List>& w, const expiry_time& e)
{
    write_varint64(w, static_cast<std::uint64_t>(e.seconds));
    write_varint64(w, static_cast<std::uint64_t>(e.nanoseconds));
}

template <typename List>
void write_request_body(span_writer<List>& w, const blob_write_body& b)
{
    write_string(w, b.alias);
    write_string(w, b.content);
    write_expiry(w, b.expiry);
}

template <typename List>
void write_request_body(span_writer<List>& w, const blob_write_option_body& b)
{
    write_string(w, b.alias);
    write_string(w, b.content);
    write_byte(w, b.option);
    write_expiry(w, b.expiry);
}

template <typename List>
void write_request_body(span_writer<List>& w, const blob_write_pair_body& b)
{
    write_string(w, b.alias);
    write_string(w, b.content);
    write_string(w, b.second_content);
    write_expiry(w, b.expiry);
}

template <typename List>
void write_request_body(span_writer<List>& w, const name_body& b)
{
    write_string(w, b.name);
}

template <typename List>
void write_request_body(span_writer<List>& w, const name_byte_body& b)
{
    write_string(w, b.name);
    write_byte(w, b.value);
}

// Head and body in the one request frame (protocol/request_frame.hpp), with a
// fixed gather list of `Spans` spans.
template <std::size_t Spans, typename Body>
[[nodiscard]] client::client_request encode_body_message(std::uint16_t code, std::size_t scratch_size,
                                                         std::uint64_t payload_kind, const Body& body)
{
    return client::encode_message<span_list<Spans>>(code, 0, scratch_size, Spans, payload_kind,
                                                    [&body](auto& w) { write_request_body(w, body); });
}

// The builders, one per body record; each returns the message, its payload
// kind and a success status.
[[nodiscard]] client::client_request encode_request_message(const entry_get_body& body);
[[nodiscard]] client::client_request encode_request_message(const blob_write_body& body);
[[nodiscard]] client::client_request encode_request_message(const blob_write_option_body& body);
[[nodiscard]] client::client_request encode_request_message(const blob_write_pair_body& body);
// Codes 46 and 192 (kind 2); any other code is encoded with kind 1.
[[nodiscard]] client::client_request encode_request_message(const name_body& body);
[[nodiscard]] client::client_request encode_request_message(const name_byte_body& body);

} // namespace zdr::serialization
