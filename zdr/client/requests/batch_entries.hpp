// Batch entry operations: an array of single-entry operations (get, put,
// update, compare-and-swap, add, remove, tag tests...) that the grouping of
// grouped_requests.hpp routes to the responsible nodes, and the decoder that
// writes each node's carrier replies back into the operations.
//
// The request code of each operation kind (the bodies and their payload
// kinds are client/bodies/entry_requests.hpp's). Entry names are sent with
// their terminating zero byte, but without it for 183 and 184; a tag
// operation names the tag link:
//
//   1          get (blob, string, integer, double, time point, any type)
//   2          tag test, entry type
//   12         remove (blob, integer, double, string, time point), detach tag
//   30, 31     put, update blob
//   32         get and update blob (162 for a string)
//   34         compare and swap blob (164 for a string)
//   60, 61, 62 put, update, add double
//   65, 66, 67 put, update, add time point
//   70, 71, 72 put, update, add integer
//   90         request 90 (the entry named by the first payload word)
//   91         attach tag
//   160, 161   put, update string
//   183        routing request (byte 2)
//   184        read value
//
// Expiry: milliseconds in a payload word, sent as (ms / 1000, (ms mod 1000) x
// 1,000,000) with truncating division; 0 is (0, 0) and -1 is (0, -1). The add
// operations send (0, -1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "zdr/chord/messages.hpp"
#include "zdr/client/bodies/payloads.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/requests/trace.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/errors.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace zdr::client {

// Operation kinds of a batch entry.
enum class batch_kind : std::int32_t {
    get_blob = 0,
    put_blob = 1,
    update_blob = 2,
    cas_blob = 4,
    get_and_update_blob = 5,
    has_tag = 8,
    put_integer = 9,
    update_integer = 10,
    get_integer = 11,
    add_integer = 12,
    get_entry_type = 13,
    get_value = 14,
    put_double = 15,
    update_double = 16,
    get_double = 17,
    add_double = 18,
    get_string = 19,
    put_string = 20,
    update_string = 21,
    cas_string = 22,
    get_and_update_string = 23,
    put_timestamp = 24,
    update_timestamp = 25,
    get_timestamp = 26,
    add_timestamp = 27,
    remove_blob = 28,
    remove_integer = 29,
    remove_double = 30,
    remove_string = 31,
    remove_timestamp = 32,
    read_value_184 = 33,
    routing_request_183 = 34,
    request_90 = 35,
    attach_tag = 36,
    detach_tag = 37,
};

inline constexpr std::int32_t batch_kind_count = 38;

// One operation of a batch: its kind, the entry name, the result code and
// eight payload words whose meaning depends on the kind (pointers and sizes,
// values, expiries in milliseconds; doubles by their bits).
struct batch_entry {
    std::int32_t kind = 0;
    const char* alias = nullptr;
    zdr_error_t result = zdr_e_ok;
    std::uint64_t p[8] = {};

    [[nodiscard]] const void* pointer(int i) const noexcept { return reinterpret_cast<const void*>(p[i]); }
    void set_pointer(int i, const void* q) noexcept { p[i] = reinterpret_cast<std::uint64_t>(q); }
};

// Expiry in milliseconds as the (seconds, nanoseconds) pair sent.
[[nodiscard]] std::pair<std::int64_t, std::int64_t> expiry_to_wire(std::int64_t ms) noexcept;

[[nodiscard]] named_id batch_entry_named_id(const batch_entry& entry);

// What encoding an entry needs: its named id, where its payload buffer goes
// and the error slot.
struct batch_encode_context {
    const named_id* name = nullptr;
    std::vector<std::shared_ptr<zdr::buffer>>* payload_buffers = nullptr;
    error_code error;
};

// Checks the name and encodes the payload; on failure writes the entry's
// result code and returns no payload (kind 0).
[[nodiscard]] std::pair<error_code, payload_descriptor>
prepare_batch_entry(batch_entry& entry, std::vector<std::shared_ptr<zdr::buffer>>& payload_buffers,
                    const named_id& name);

[[nodiscard]] payload_descriptor encode_batch_entry(batch_encode_context& context, const batch_entry& entry);

// Null, empty or longer than 1024 bytes: invalid argument; a ".." prefix:
// client error 4. The error goes to `error`.
[[nodiscard]] bool check_tag_name(const char* tag, error_code& error);

void fail_all_entries(std::span<batch_entry> entries, zdr_error_t code) noexcept;
// Every entry named by a request index below the entry count.
void fail_group_entries(std::span<batch_entry> entries, std::span<const chord::chord_carrier_request> requests,
                        zdr_error_t code) noexcept;

// One node's reply decoding.
struct batch_decoder_context {
    client::node_trace* trace = nullptr;
    util::objects_tracker* tracker = nullptr;
    error_code batch_result;
    batch_entry* entries = nullptr;
    std::size_t count = 0;
    std::shared_ptr<const zdr::buffer> reply_buffer;
};

// Decodes the replies in order, each into the entry its client id names,
// stopping at the first whose entry is unknown (an id beyond the entries, or
// an entry of no known kind; the batch result then says why). `requests` is
// the node's own batch: reply i must echo the index of request i, so that a
// node can only write the entries it was sent (a reply that echoes another
// index stops the decoding with chord error 4).
[[nodiscard]] error_code decode_carrier_replies(batch_decoder_context& context, const chord::carrier_replies& replies,
                                                std::span<const chord::chord_carrier_request> requests);

// The typed value of the "get value of any type" operation.
struct entry_value {
    std::uint8_t alternative = 0; // 0 none, 1 integer, 2 bytes, 3 double, 4 time point
    std::int64_t integer = 0;
    std::uint64_t bits = 0; // the double's 8 bytes
    std::shared_ptr<zdr::buffer> bytes;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

[[nodiscard]] error_code read_entry_value(serialization::input_span& in, entry_value& value);

// The record of an entry-information content (operation code 2).
struct entry_information {
    zdr::buffer content;
    std::uint64_t value = 0;
    std::uint8_t type = 0;
};

[[nodiscard]] error_code read_entry_info(error_code so_far, serialization::input_span& in, entry_information& out);

} // namespace zdr::client
