// One table's rows in one shard, as a batch push sends them.
//
// A shard request borrows everything it sends (the caller's value arrays at
// an offset, the plan's names, indexes, offsets and pieces) and is
// serialized once, when admitted, into a self-contained payload buffer: the
// payload never refers to the caller's memory. A push that waits for its
// replies and sends its bodies as they are (no compression: the frame
// carries the message's spans unchanged, clear or sealed) may instead send
// the long 8- and 16-byte value arrays and row offsets from where they lie:
// the payload is then in pieces, the same bytes in the same order, under a
// value_loan that keeps the push from returning while a piece may still be
// read.
//
// Client request payload: u16 code, u8 format 1, then the body. Integers are
// LEB128 varints of their 64-bit two's complement; strings and blobs are a
// varint length and the bytes; raw arrays are little-endian 8- or 16-byte
// values after a varint count.
//
//   code 144 (write kind 0)      code 145 (kind 1)       code 146 (kind 2)
//   fast byte, options byte                              options byte
//   [fields]                     [fields]                [fields]
//   where_duplicate (raw i64)    truncate pieces         where_duplicate
//
//   [fields]: table name; the table's columns (count; per column name, type
//   byte, index, 0x80 + symbol table name or 0x04); shard size, ttl, flags;
//   shard entry name; shard start; row offsets (raw i64); column names
//   (count, strings); column indexes (raw u64); column values (count; per
//   entry kind byte, value count and values: kinds 0 and 1 raw 8-byte,
//   kind 2 strings, kind 3 raw 16-byte time points).
//   Truncate pieces: count, then per piece four varints: begin seconds,
//   begin nanoseconds, end seconds, end nanoseconds.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/chord/messages.hpp"
#include "zdr/protocol/client_requests.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/errors.hpp"
#include "zdr/zdr_api.h"

namespace zdr::client {

inline constexpr std::uint16_t push_request_code = 144;     // write kind 0
inline constexpr std::uint16_t truncate_request_code = 145; // write kind 1
inline constexpr std::uint16_t async_request_code = 146;    // write kind 2

// A column of a table as its description holds it.
struct described_column {
    std::string name; // without a trailing zero byte
    std::int8_t type = -1;
    std::uint64_t index = 0;
    std::optional<std::string> symbol_table;
};

// What a push needs of a table's description: shard size (ms), ttl (in the
// description's unit, seconds), flags (bit 0 or 1: rows carry timestamps)
// and the columns sorted by name.
struct push_table_description {
    std::int64_t shard_size = 0;
    std::int64_t ttl = 0;
    std::uint64_t flags = 0;
    std::vector<described_column> columns;

    // Sorts the columns by name; call once after filling them.
    void sort_columns();
    [[nodiscard]] const described_column* find(std::string_view name) const noexcept;
    [[nodiscard]] bool rows_have_timestamps() const noexcept { return (flags & 3) != 0; }
};

// The values of one pushed column in one shard request, borrowed.
struct column_values {
    enum kind_type : std::uint8_t { int64 = 0, double_ = 1, bytes = 2, timestamp = 3 };
    kind_type kind = int64;
    const void* data = nullptr;
    std::uint64_t count = 0;

    [[nodiscard]] std::uint64_t width() const noexcept { return kind == int64 || kind == double_ ? 8 : 16; }
};

// A (pointer, size) value of a string or blob column.
struct byte_pair {
    const void* data;
    std::uint64_t size;
};
static_assert(sizeof(byte_pair) == sizeof(zdr_string_t) && sizeof(byte_pair) == sizeof(zdr_blob_t));

struct shard_request {
    std::string_view table_name;
    const push_table_description* description = nullptr;
    std::string shard_entry_name;
    std::int64_t shard_start = 0;
    std::span<const std::string> column_names;
    std::span<const std::uint64_t> column_indexes;
    std::span<const std::int64_t> row_offsets;
    std::vector<column_values> values;
    std::vector<std::int64_t> where_duplicate;

    // Write kind 0 (fast byte, options), 1 (truncate pieces) or 2 (options).
    std::uint8_t write_kind = 0;
    std::uint8_t fast = 0;
    std::uint8_t options = 0;
    std::span<const zdr_time_range_t> truncate_pieces;
    // The push's properties made for this request's table (shard_table_context),
    // shared by the table's requests; null: made afresh for the request.
    const chord::request_context* table_context = nullptr;

    [[nodiscard]] std::uint16_t request_code() const noexcept;
    // 88 + 49 per column name + rows x (8 + the width of every column's
    // value) + the bytes of every string and blob value; a kind-1 request
    // adds 2 + 16 per truncate piece. Rows are those of the first column
    // entry (none without columns: the row offsets then count).
    [[nodiscard]] std::uint64_t estimated_size() const noexcept;
};

// The client request payload of the request (one exact-size buffer).
[[nodiscard]] client_request serialize_shard_request(const shard_request& request);

// The arrays a push's requests send in place stay the caller's: every piece
// that refers to them holds a token of the loan, and the loan's destructor
// waits until every token is gone (the requests sent, or their sends ended
// when a node stayed silent). Destroy it before the arrays, after whatever
// holds the payloads.
class value_loan {
public:
    value_loan();
    ~value_loan();
    value_loan(const value_loan&) = delete;
    value_loan& operator=(const value_loan&) = delete;

    [[nodiscard]] std::shared_ptr<void> token() const { return token_; }

private:
    struct state {
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false;
    };
    std::shared_ptr<state> state_;
    std::shared_ptr<void> token_;
};

// The payload in pieces: `pieces` are the payload's bytes in order, over
// the copied bytes that `buffer` holds and over the request's value arrays
// (those of at least 512 bytes); `buffer` keeps the pieces and a token of
// the loan alive.
struct pieced_request {
    std::shared_ptr<zdr::buffer> buffer;
    std::span<const serialization::byte_span> pieces;
    std::uint64_t payload_kind = 0;
};
[[nodiscard]] pieced_request serialize_shard_request_in_pieces(const shard_request& request, const value_loan& loan);

// "transactional", "truncate", "fast", "async"; "unknown" for any other value.
[[nodiscard]] std::string_view push_mode_name(std::int32_t mode) noexcept;
// The words of the set bits, bit 0 "write_through", bit 1
// "asynchronous_client_push", joined with ","; empty for none.
[[nodiscard]] std::string push_flags_words(std::uint64_t flags);

// A shard request made ready for the pending batch.
struct prepared_request {
    std::string entry_name;
    std::shared_ptr<zdr::buffer> buffer;
    chord::chord_carrier_request carrier;
    serialization::error_code error;
};

// Adds "$table", "$shard", "$columns" and "$row_count" to `properties`,
// serializes the request and builds its carrier request: routing id of the
// shard entry name, `index` (its place in the pending batch), the stamp,
// `flags` (0x40 added: the map is not empty), carrier byte 1, payload kind 1
// for code 145 and 0 otherwise. With a loan the payload is in pieces
// (serialize_shard_request_in_pieces), else in one buffer; so in the forms
// below.
[[nodiscard]] prepared_request shard_request_to_carrier(chord::request_context properties, std::uint64_t index,
                                                        const zdr::uuid& stamp, std::uint16_t flags,
                                                        const shard_request& request, const value_loan* loan = nullptr);

// The properties every shard request of the request's table shares:
// `properties` with "$table" and "$columns" added.
[[nodiscard]] chord::request_context shard_table_context(chord::request_context properties,
                                                         const shard_request& request);
// shard_request_to_carrier over properties that shard_table_context made for
// the request's table: only "$shard" and "$row_count" are added.
[[nodiscard]] prepared_request shard_request_to_carrier_in_table(chord::request_context table_properties,
                                                                 std::uint64_t index, const zdr::uuid& stamp,
                                                                 std::uint16_t flags, const shard_request& request,
                                                                 const value_loan* loan = nullptr);
// The same carrier without properties (flag 0x40 not added), for a batch
// whose sender attaches one context to every request in their place.
[[nodiscard]] prepared_request shard_request_to_bare_carrier(std::uint64_t index, const zdr::uuid& stamp,
                                                             std::uint16_t flags, const shard_request& request,
                                                             const value_loan* loan = nullptr);

} // namespace zdr::client
