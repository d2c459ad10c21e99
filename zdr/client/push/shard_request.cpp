#include "zdr/client/push/shard_request.hpp"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <type_traits>

#include <fmt/format.h>

#include "zdr/client/bodies/carrier_request.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::client {

void push_table_description::sort_columns()
{
    std::sort(columns.begin(), columns.end(),
              [](const described_column& a, const described_column& b) { return a.name < b.name; });
}

const described_column* push_table_description::find(std::string_view name) const noexcept
{
    const auto it = std::lower_bound(columns.begin(), columns.end(), name,
                                     [](const described_column& c, std::string_view n) { return c.name < n; });
    return it != columns.end() && it->name == name ? &*it : nullptr;
}

std::uint16_t shard_request::request_code() const noexcept
{
    return write_kind == 1 ? truncate_request_code : write_kind == 2 ? async_request_code : push_request_code;
}

std::uint64_t shard_request::estimated_size() const noexcept
{
    const std::uint64_t rows = values.empty() ? row_offsets.size() : values.front().count;
    std::uint64_t per_row = 8;
    std::uint64_t value_bytes = 0;
    for (const auto& v : values) {
        per_row += v.width();
        // The bytes of strings and blobs travel too: a request of long
        // strings must not slip under the batch size limit.
        if (v.kind == column_values::bytes) {
            const auto* pairs = static_cast<const byte_pair*>(v.data);
            for (std::uint64_t i = 0; i < v.count; ++i)
                if (pairs[i].data != nullptr) value_bytes += pairs[i].size;
        }
    }
    std::uint64_t size = 88 + 49 * column_names.size() + rows * per_row + value_bytes;
    if (write_kind == 1) size += 2 + 16 * truncate_pieces.size();
    return size;
}

namespace {

// A text as the payload writes it: its length, then its bytes.
template <typename Out>
void put_text(Out& out, std::string_view s)
{
    out.varint(s.size());
    out.bytes(s.data(), s.size());
}

// `n` eight-byte words: their count, then their bytes.
template <typename Out>
void put_words(Out& out, const void* p, std::uint64_t n)
{
    out.varint(n);
    out.bytes(p, n * 8);
}

// The request's code and flags, then the table: its name, its described
// columns and its shard size, TTL and flags.
template <typename Out>
void write_table_header(Out& out, const shard_request& r)
{
    const auto& d = *r.description;
    out.u16(r.request_code());
    out.byte(1);
    if (r.write_kind == 0) {
        out.byte(r.fast);
        out.byte(r.options);
    } else if (r.write_kind == 2) {
        out.byte(r.options);
    }
    put_text(out, r.table_name);
    out.varint(d.columns.size());
    for (const auto& c : d.columns) {
        put_text(out, c.name);
        out.byte(static_cast<std::uint8_t>(c.type));
        out.varint(c.index);
        if (c.symbol_table) {
            out.byte(serialization::wire_true);
            put_text(out, *c.symbol_table);
        } else {
            out.byte(serialization::wire_false);
        }
    }
    out.varint(static_cast<std::uint64_t>(d.shard_size));
    out.varint(static_cast<std::uint64_t>(d.ttl));
    out.varint(d.flags);
}

// The values of each column, its kind and count first.
template <typename Out>
void write_column_values(Out& out, const shard_request& r)
{
    out.varint(r.values.size());
    for (const auto& v : r.values) {
        out.byte(v.kind);
        out.varint(v.count);
        if (v.kind == column_values::bytes) {
            out.byte_values(static_cast<const byte_pair*>(v.data), v.count);
        } else {
            out.values(v.data, v.count * v.width());
        }
    }
}

// A truncation's time ranges; any other write's deduplication columns.
template <typename Out>
void write_request_tail(Out& out, const shard_request& r)
{
    if (r.write_kind == 1) {
        out.varint(r.truncate_pieces.size());
        for (const auto& p : r.truncate_pieces) {
            out.varint(static_cast<std::uint64_t>(p.begin.tv_sec));
            out.varint(static_cast<std::uint64_t>(p.begin.tv_nsec));
            out.varint(static_cast<std::uint64_t>(p.end.tv_sec));
            out.varint(static_cast<std::uint64_t>(p.end.tv_nsec));
        }
    } else {
        put_words(out, r.where_duplicate.data(), r.where_duplicate.size());
    }
}

// Writes the payload through `out`, which either counts or stores bytes.
template <typename Out>
void write_payload(Out& out, const shard_request& r)
{
    write_table_header(out, r);
    put_text(out, r.shard_entry_name);
    out.varint(static_cast<std::uint64_t>(r.shard_start));
    out.varint(r.row_offsets.size());
    out.values(r.row_offsets.data(), r.row_offsets.size() * 8);
    out.varint(r.column_names.size());
    for (const auto& n : r.column_names) put_text(out, n);
    put_words(out, r.column_indexes.data(), r.column_indexes.size());
    write_column_values(out, r);
    write_request_tail(out, r);
}

// A null pointer is an empty value, whatever its size says.
[[nodiscard]] inline std::uint64_t value_size(const byte_pair& v) noexcept { return v.data == nullptr ? 0 : v.size; }

// The bytes of string or blob values as the payload writes them, each a
// varint length and the bytes: one pass without a branch per value on the
// length's width.
[[nodiscard]] std::uint64_t byte_values_size(const byte_pair* values, std::uint64_t count) noexcept
{
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t n = value_size(values[i]);
        // 1 + floor(bit width / 7): the bytes of the varint of n.
        total += n + 1 + static_cast<std::uint64_t>(63 - std::countl_zero(n | 1)) / 7;
    }
    return total;
}

struct byte_counter {
    std::uint64_t size = 0;
    void u16(std::uint16_t) { size += 2; }
    void byte(std::uint8_t) { ++size; }
    void varint(std::uint64_t v) { size += serialization::varint_size(v); }
    void bytes(const void*, std::uint64_t n) { size += n; }
    void byte_values(const byte_pair* values, std::uint64_t count) { size += byte_values_size(values, count); }
    void values(const void*, std::uint64_t n) { size += n; }
};

// Value arrays at least this long are sent from where they lie when the
// request goes in pieces; shorter ones are copied (a piece costs a socket
// buffer entry and a span in the frame).
constexpr std::uint64_t min_referenced_bytes = 512;

[[nodiscard]] constexpr bool referenced(std::uint64_t n) noexcept { return n >= min_referenced_bytes; }

// Counts what a request in pieces copies and how many pieces it has.
struct piece_counter : byte_counter {
    std::uint64_t pieces = 0;
    bool open_run = false; // copied bytes since the last referenced piece
    void u16(std::uint16_t v)
    {
        open_run = true;
        byte_counter::u16(v);
    }
    void byte(std::uint8_t v)
    {
        open_run = true;
        byte_counter::byte(v);
    }
    void varint(std::uint64_t v)
    {
        open_run = true;
        byte_counter::varint(v);
    }
    void bytes(const void* p, std::uint64_t n)
    {
        open_run = open_run || n != 0;
        byte_counter::bytes(p, n);
    }
    void byte_values(const byte_pair* values, std::uint64_t count)
    {
        open_run = open_run || count != 0;
        byte_counter::byte_values(values, count);
    }
    void values(const void* p, std::uint64_t n)
    {
        if (!referenced(n)) return bytes(p, n);
        pieces += open_run ? 2 : 1;
        open_run = false;
    }
    [[nodiscard]] std::uint64_t total_pieces() const noexcept { return pieces + (open_run ? 1 : 0); }
};

// Copies n <= 64 bytes with fixed-size moves that start at either end and
// overlap in the middle: no byte outside [0, n) of either side is read or
// written, and no call is made for the short strings that make up most
// string columns (a library call per value is most of their cost).
inline void copy_short(std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept
{
    auto move = [to, from]<std::size_t W>(std::size_t at, std::integral_constant<std::size_t, W>) {
        std::uint8_t block[W];
        std::memcpy(block, from + at, W);
        std::memcpy(to + at, block, W);
    };
    using w16 = std::integral_constant<std::size_t, 16>;
    using w8 = std::integral_constant<std::size_t, 8>;
    using w4 = std::integral_constant<std::size_t, 4>;
    if (n > 32) {
        move(0, w16{});
        move(16, w16{});
        move(n - 32, w16{});
        move(n - 16, w16{});
    } else if (n >= 16) {
        move(0, w16{});
        move(n - 16, w16{});
    } else if (n >= 8) {
        move(0, w8{});
        move(n - 8, w8{});
    } else if (n >= 4) {
        move(0, w4{});
        move(n - 4, w4{});
    } else if (n != 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

struct byte_writer {
    std::uint8_t* p;
    void u16(std::uint16_t v)
    {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p += 2;
    }
    void byte(std::uint8_t v) { *p++ = v; }
    void varint(std::uint64_t v) { p += serialization::encode_varint(p, v); }
    void bytes(const void* src, std::uint64_t n)
    {
        if (n != 0) std::memcpy(p, src, n);
        p += n;
    }
    // A value array: copied like any other bytes.
    void values(const void* src, std::uint64_t n) { bytes(src, n); }
    // String or blob values, each its varint length and its bytes: short
    // ones inline.
    void byte_values(const byte_pair* values, std::uint64_t count)
    {
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t n = value_size(values[i]);
            varint(n);
            if (n <= 64)
                copy_short(p, static_cast<const std::uint8_t*>(values[i].data), static_cast<std::size_t>(n));
            else
                std::memcpy(p, values[i].data, n);
            p += n;
        }
    }
};

// Writes the copied bytes through byte_writer and leaves the long value
// arrays where they lie, as pieces of their own between the copied runs.
struct piece_writer : byte_writer {
    std::vector<serialization::byte_span>* pieces = nullptr;
    std::uint8_t* run = nullptr; // start of the copied bytes not yet in a piece

    void close_run()
    {
        if (p != run) pieces->emplace_back(run, static_cast<std::size_t>(p - run));
        run = p;
    }
    void values(const void* src, std::uint64_t n)
    {
        if (!referenced(n)) return bytes(src, n);
        close_run();
        pieces->emplace_back(static_cast<const std::uint8_t*>(src), static_cast<std::size_t>(n));
    }
};

// A request in pieces: its copied bytes, the pieces over them and over the
// caller's arrays, and the loan that keeps the caller's arrays from being
// released before every piece has gone.
struct pieced_payload {
    zdr::buffer bytes;
    std::vector<serialization::byte_span> pieces;
    std::shared_ptr<void> loan;
};

} // namespace

value_loan::value_loan()
{
    auto s = std::make_shared<state>();
    state_ = s;
    token_ = std::shared_ptr<void>{static_cast<void*>(s.get()), [s](void*) {
                                       const std::lock_guard lock{s->mutex};
                                       s->released = true;
                                       s->cv.notify_all();
                                   }};
}

value_loan::~value_loan()
{
    token_.reset();
    std::unique_lock lock{state_->mutex};
    state_->cv.wait(lock, [this] { return state_->released; });
}

pieced_request serialize_shard_request_in_pieces(const shard_request& request, const value_loan& loan)
{
    piece_counter counter;
    write_payload(counter, request);
    auto holder = std::make_shared<pieced_payload>();
    holder->bytes.resize(static_cast<std::size_t>(counter.size));
    holder->pieces.reserve(static_cast<std::size_t>(counter.total_pieces()));
    holder->loan = loan.token();
    piece_writer writer{{holder->bytes.data()}, &holder->pieces, holder->bytes.data()};
    write_payload(writer, request);
    writer.close_run();
    pieced_request out;
    out.payload_kind = request.write_kind == 1 ? 1 : 0;
    out.pieces = holder->pieces;
    out.buffer = std::shared_ptr<zdr::buffer>{holder, &holder->bytes};
    return out;
}

client_request serialize_shard_request(const shard_request& request)
{
    byte_counter counter;
    write_payload(counter, request);
    client_request out;
    out.buffer = std::make_shared<zdr::buffer>(counter.size);
    byte_writer writer{out.buffer->data()};
    write_payload(writer, request);
    out.payload_kind = request.write_kind == 1 ? 1 : 0;
    out.payload = serialization::byte_span{out.buffer->data(), out.buffer->size()};
    return out;
}

std::string_view push_mode_name(std::int32_t mode) noexcept
{
    switch (mode) {
    case zdr_exp_batch_push_transactional: return "transactional";
    case zdr_exp_batch_push_truncate: return "truncate";
    case zdr_exp_batch_push_fast: return "fast";
    case zdr_exp_batch_push_async: return "async";
    default: return "unknown";
    }
}

std::string push_flags_words(std::uint64_t flags)
{
    std::string out;
    if ((flags & ZDR_EXP_BATCH_PUSH_FLAG_WRITE_THROUGH) != 0) out = "write_through";
    if ((flags & ZDR_EXP_BATCH_PUSH_FLAG_ASYNCHRONOUS_CLIENT_PUSH) != 0) {
        if (!out.empty()) out.push_back(',');
        out += "asynchronous_client_push";
    }
    return out;
}

chord::request_context shard_table_context(chord::request_context properties, const shard_request& request)
{
    properties["$table"] = std::string{request.table_name};
    std::string columns;
    for (std::size_t i = 0; i < request.column_names.size(); ++i) {
        if (i != 0) columns.push_back(',');
        columns += request.column_names[i];
    }
    properties["$columns"] = std::move(columns);
    return properties;
}

namespace {

prepared_request carrier_with(chord::request_context properties, std::uint64_t index, const zdr::uuid& stamp,
                              std::uint16_t flags, const shard_request& request, const value_loan* loan)
{
    prepared_request out;
    const zdr::id entry = zdr::id_of_name(request.shard_entry_name);
    const carrier_request_fields fields{entry, index, stamp, flags, chord::node_info{}, 1};
    if (loan != nullptr) {
        pieced_request pieced = serialize_shard_request_in_pieces(request, *loan);
        client_request body;
        body.buffer = pieced.buffer;
        body.payload_kind = pieced.payload_kind;
        auto built = wrap_carrier_request(body, fields, std::move(properties));
        out.error = built.error;
        if (built.error) return out;
        out.entry_name = request.shard_entry_name;
        out.buffer = std::move(pieced.buffer);
        out.carrier = std::move(built.request);
        out.carrier.payload_pieces = pieced.pieces;
        return out;
    }
    auto built = wrap_carrier_request(serialize_shard_request(request), fields, std::move(properties));
    out.error = built.error;
    if (built.error) return out;
    out.entry_name = request.shard_entry_name;
    out.buffer = std::move(built.buffer);
    out.carrier = std::move(built.request);
    return out;
}

} // namespace

prepared_request shard_request_to_carrier_in_table(chord::request_context table_properties, std::uint64_t index,
                                                   const zdr::uuid& stamp, std::uint16_t flags,
                                                   const shard_request& request, const value_loan* loan)
{
    table_properties["$shard"] = request.shard_entry_name;
    table_properties["$row_count"] = fmt::format("{}", request.row_offsets.size());
    return carrier_with(std::move(table_properties), index, stamp, flags, request, loan);
}

prepared_request shard_request_to_bare_carrier(std::uint64_t index, const zdr::uuid& stamp, std::uint16_t flags,
                                               const shard_request& request, const value_loan* loan)
{
    return carrier_with({}, index, stamp, flags, request, loan);
}

prepared_request shard_request_to_carrier(chord::request_context properties, std::uint64_t index,
                                          const zdr::uuid& stamp, std::uint16_t flags, const shard_request& request,
                                          const value_loan* loan)
{
    return shard_request_to_carrier_in_table(shard_table_context(std::move(properties), request), index, stamp, flags,
                                             request, loan);
}

} // namespace zdr::client
