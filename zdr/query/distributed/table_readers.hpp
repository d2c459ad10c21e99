// Three readers that hand a table's data to other parts of the client: the
// ORDERBOOK source reading, the as-of join setup of the distributed SELECT
// and the bulk reader. Each takes the handle and a small state record of its
// consumer and returns a zdr_error_t (0xc200001c for an invalid handle).
// A failing read leaves the caller's outputs as they were.
//
// read_table_columns   the table's description read past the cache (and
//                      the cache refreshed with it), then every asked column
//                      through the typed reads over the state's ranges, all
//                      on one snapshot of the ring. Each column comes back as
//                      a result column:
//                        table type        result type   store
//                        double (0)        0 double      doubles
//                        int64 (2)         2 int64       int64 values
//                        blob (1)          1 blob        shared buffers
//                        string (4)        5 string      shared buffers
//                        symbol (5)        5 string      decoded symbols
//                      A timestamp column has no typed read: 0xb1000022. An
//                      unknown name: 0xb1000039. Both are found before
//                      anything is read.
//
// read_join_ranges     the time spans in which the table holds data inside
//                      the state's ranges: every shard that some node holds
//                      (request 192 to every node) as [start, start + shard
//                      size), cut to each range; an unsharded table's shard
//                      reaches to the end of the range. The pieces join the
//                      caller's ordered list (ascending by begin, then end;
//                      each span once).
//
// read_bulk_ranges     one ranged read (request 154) of the columns over the
//                      ranges of one shard of a table, addressed to the node
//                      that holds the bucket of the shard where the first
//                      range begins (the bulk reader cuts its ranges at shard
//                      bounds before it asks). The chunks the node answers,
//                      ascending by base time (stable), are moved into the
//                      caller's vector. No ranges: an empty list, nothing
//                      sent.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/client/bodies/table_reads.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::client {
class handle;
} // namespace zdr::client

namespace zdr::query {

// ---------------------------------------------------------------------------
// ORDERBOOK source reading.

struct table_columns_read {
    // In: the columns to read, in this order (empty: every column of the
    // table), and the time ranges [begin, end) to read them over.
    std::vector<std::string> columns;
    std::vector<time::time_range> ranges;

    struct column {
        std::string name;
        std::int8_t table_type = -1; // the table's column type code
        std::shared_ptr<query::timestamped_column> values;
    };
    // Out: one per column read, in the order above; replaced on success.
    std::vector<column> read;
};

[[nodiscard]] zdr_error_t read_table_columns(client::handle* h, std::string_view table, table_columns_read& state);

// ---------------------------------------------------------------------------
// As-of join setup.

struct join_ranges_read {
    // In: the ranges [begin, end) the join reads.
    std::vector<time::time_range> ranges;
    // In and out: the caller's ordered list of spans, ascending by begin then
    // end, each span once; the table's spans are merged into it.
    std::vector<time::time_range> spans;
};

[[nodiscard]] zdr_error_t read_join_ranges(client::handle* h, std::string_view table, join_ranges_read& state);

// Merges `pieces` (any order) into the ordered list `into`.
void merge_ordered_spans(std::vector<time::time_range>& into, std::vector<time::time_range> pieces);

// ---------------------------------------------------------------------------
// Bulk reads.

struct bulk_ranges_read {
    std::string table;
    std::vector<client::ranged_read_entry> columns; // (table column type, column index), in request order
    std::vector<time::time_range> ranges;           // sub-ranges inside one shard
};

// One column of a chunk, one element per row. Strings and blobs own their
// bytes (an empty one is a null); symbol columns come as their codes.
using bulk_column_values =
    std::variant<std::vector<std::string>, std::vector<double>, std::vector<std::int64_t>, std::vector<zdr::timespec>>;

struct bulk_chunk {
    std::int64_t base_ms = 0;
    std::vector<std::int64_t> offsets_ns; // one per row
    // By column index, in the order the node sent them; of two entries with
    // one index the first was kept.
    std::vector<std::pair<std::uint64_t, bulk_column_values>> columns;

    [[nodiscard]] zdr::timespec row_time(std::size_t row) const noexcept;
    [[nodiscard]] const bulk_column_values* find(std::uint64_t index) const noexcept;
};

[[nodiscard]] zdr_error_t read_bulk_ranges(client::handle* h, const bulk_ranges_read& request,
                                           std::vector<bulk_chunk>& out);

// One reply of a ranged read: varint chunk count; per chunk a varint base
// (ms), varint row count and the row offsets (8 bytes each), varint column
// count and per column a varint index, a kind byte (0 byte strings, 1
// doubles, 2 int64 values, 3 timestamps of 16 bytes) and that kind's
// elements (a varint count first; a string is a varint length and its
// bytes). Counts beyond the bytes left are serialization error 2, a kind
// above 3 error 3. Chunks come out stably sorted by base.
[[nodiscard]] serialization::error_code read_bulk_chunks(serialization::input_span& in, std::vector<bulk_chunk>& out);

// One chunk of such a reply as it lies in the reply's bytes, checked as
// read_bulk_chunks checks it: the views point into the reply and live as
// long as its bytes.
struct bulk_chunk_view {
    std::int64_t base_ms = 0;
    std::size_t rows = 0;
    const std::uint8_t* offsets = nullptr; // rows x 8 bytes, little-endian
    struct column {
        std::uint64_t index = 0;
        std::uint8_t kind = 0;                // as bulk_column_values' alternative
        const std::uint8_t* values = nullptr; // fixed kinds: rows x 8 (16) bytes; kind 0: rows byte runs
        std::size_t bytes = 0;                // the values' bytes
    };
    // In the order the node sent them; of two with one index the first.
    std::vector<column> columns;

    [[nodiscard]] std::int64_t offset(std::size_t row) const noexcept
    {
        return static_cast<std::int64_t>(serialization::load_le64(offsets + row * 8));
    }
    [[nodiscard]] const column* find(std::uint64_t index) const noexcept;
};

// The same reply read into views instead of copies; chunks stably sorted by
// base, the same errors as read_bulk_chunks.
[[nodiscard]] serialization::error_code read_bulk_chunk_views(serialization::input_span& in,
                                                              std::vector<bulk_chunk_view>& out);

// Leaves a chunk's fixed-width value vectors to grow as they are filled.
struct fresh_value_storage {
    template <typename Vector>
    void operator()(Vector&, std::size_t) const noexcept
    {}
};

// The values a checked view names, copied into `c`: a bulk_chunk, or any
// chunk of the same members whose value vectors live elsewhere, with its
// column values' alternatives in bulk_column_values' order. `storage(v, n)`
// may give each fixed-width vector (row offsets included) its room for n
// values before it is filled.
template <typename Chunk, typename Storage = fresh_value_storage>
void copy_chunk_view(const bulk_chunk_view& view, Chunk& c, Storage storage = {})
{
    namespace ser = serialization;
    const auto copy_fixed = [&view, &storage](const bulk_chunk_view::column& column, auto& out) {
        using value = typename std::remove_reference_t<decltype(out)>::value_type;
        storage(out, view.rows);
        out.resize(view.rows);
        const std::uint8_t* p = column.values;
        for (value& v : out) {
            if constexpr (std::is_same_v<value, zdr::timespec>) {
                v.tv_sec = static_cast<std::int64_t>(ser::load_le64(p));
                v.tv_nsec = static_cast<std::int64_t>(ser::load_le64(p + 8));
                p += 16;
            } else {
                v = std::bit_cast<value>(ser::load_le64(p));
                p += 8;
            }
        }
    };
    c.base_ms = view.base_ms;
    storage(c.offsets_ns, view.rows);
    c.offsets_ns.resize(view.rows);
    for (std::size_t r = 0; r < view.rows; ++r) c.offsets_ns[r] = view.offset(r);
    c.columns.reserve(view.columns.size());
    for (const bulk_chunk_view::column& column : view.columns) {
        auto& [index, values] = c.columns.emplace_back();
        index = column.index;
        switch (column.kind) {
        case 0: {
            auto& strings = values.template emplace<0>();
            strings.resize(view.rows);
            ser::input_span in{column.values, column.bytes};
            for (std::string& s : strings) {
                ser::byte_span bytes;
                (void)ser::read_span(in, bytes);
                s.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            }
            break;
        }
        case 1: copy_fixed(column, values.template emplace<1>()); break;
        case 2: copy_fixed(column, values.template emplace<2>()); break;
        default: copy_fixed(column, values.template emplace<3>()); break;
        }
    }
}

} // namespace zdr::query
