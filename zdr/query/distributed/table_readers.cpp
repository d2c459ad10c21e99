/*
 * Reads table data from the cluster in three forms: columns one by one through typed reads, the
 * parts of time ranges that fall into a table's shards, and bulk chunks whose columns share one
 * set of rows. Each entry point checks the handle, connects once there is something to read, looks
 * up the table's columns, and writes the caller's output as its last step, so a failure leaves
 * that output as it was. A bulk reply is decoded in two passes: views that point into the reply's
 * bytes, then chunks copied from them. The chunks of the replies are gathered in one state and
 * sorted by base time at the end.
 */
#include "zdr/query/distributed/table_readers.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/push/shard_plan.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/distributed/bulk_reader_parts.hpp"
#include "zdr/query/distributed/read_consumers.hpp"
#include "zdr/query/distributed/table_rules.hpp"
#include "zdr/query/distributed/typed_reads.hpp"
#include "zdr/serialization/containers.hpp"
#include "zdr/util/error_categories.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

// Column names are compared in this form, so a name given with a terminator matches the same name
// without one.
[[nodiscard]] std::string bare_name(std::string_view name) { return std::string{client::without_terminator(name)}; }

// The result column type and the typed read of a table column type.
struct column_plan {
    std::string name;
    std::int8_t table_type = -1;
};

using typed_read = zdr_error_t (*)(client::handle&, query::column_store&, std::string_view, std::string_view,
                                   std::vector<client::time_range>, const column_read_options&);

struct read_kind {
    std::int32_t result_type = -1;
    // Null marks a table type without a typed read; read_table_columns tests for it before it
    // calls through the pointer.
    typed_read read = nullptr;
};

// String and symbol share result type 5 but need different reads, while blob and string share a
// read but differ in result type. A type without a case, such as timestamp, yields -1 and a null
// read.
[[nodiscard]] read_kind kind_of(std::int8_t table_type) noexcept
{
    switch (static_cast<kernel::column_type>(table_type)) {
    case kernel::column_type::double_: return {0, read_double_column_ranges};
    case kernel::column_type::blob: return {1, read_string_column_ranges};
    case kernel::column_type::int64: return {2, read_int64_column_ranges};
    case kernel::column_type::string: return {5, read_string_column_ranges};
    case kernel::column_type::symbol: return {5, read_symbol_column_ranges};
    default: return {};
    }
}

using nanoseconds = __int128;

// Reply handling for the node batch that read_bulk_ranges runs: read decodes one reply into a list
// of its own, merge adds that list to the shared state.
struct bulk_steps {
    struct state_type {
        client::node_trace* trace = nullptr;
        std::mutex lock;
        std::vector<bulk_chunk> chunks;
    };
    using decoded = std::vector<bulk_chunk>;

    static serialization::error_code read(state_type&, serialization::input_span& in, decoded& chunks)
    {
        return read_bulk_chunks(in, chunks);
    }
    // Appends in the order replies are merged. Each reply is sorted in itself, but the joined list
    // is not, which is why read_bulk_ranges sorts once more.
    static void merge(state_type& s, decoded& chunks)
    {
        s.chunks.insert(s.chunks.end(), std::make_move_iterator(chunks.begin()), std::make_move_iterator(chunks.end()));
    }
};

} // namespace

// ---------------------------------------------------------------------------

zdr_error_t read_table_columns(client::handle* h, std::string_view table, table_columns_read& state)
{
    if (!client::handle::is_valid(h)) return zdr_e_invalid_handle;
    if (const zdr_error_t e = h->ensure_connected(); e != zdr_e_ok) return e;
    const std::string name = bare_name(table);
    // Asked without the cache, unlike the range reads below: the types found here choose the typed
    // read and the result type of each column.
    const client::columns_result described = get_table_columns(*h, make_named_id(name), /*use_cache=*/false);
    if (is_failure(described.code)) return described.code;

    std::vector<column_plan> plan;
    // An empty request means all columns in the table's order. Otherwise the request's order is
    // kept, a name given twice is read twice, and one unknown name fails the whole call.
    if (state.columns.empty()) {
        for (const client::table_column& c : described.metadata.columns) plan.push_back({bare_name(c.name), c.type});
    } else {
        for (const std::string& wanted : state.columns) {
            const std::string key = bare_name(wanted);
            const auto found = std::find_if(described.metadata.columns.begin(), described.metadata.columns.end(),
                                            [&](const client::table_column& c) { return bare_name(c.name) == key; });
            if (found == described.metadata.columns.end()) return zdr_e_column_not_found;
            plan.push_back({key, found->type});
        }
    }
    // The whole plan is checked before the first read, so an unreadable type in the last column
    // does not cost the reads of those before it. With an empty request, one such column in the
    // table is enough to refuse the call.
    for (const column_plan& p : plan)
        if (!kind_of(p.table_type).read) return zdr_e_incompatible_type;

    const client::ring_snapshot snapshot = h->refresh_ring(false);
    if (snapshot.status != zdr_e_ok) return snapshot.status;
    column_read_options options;
    // One ring snapshot serves the reads of all columns. The options hold only its address, so it
    // has to outlive the loop.
    options.ring = &snapshot;
    std::vector<table_columns_read::column> read;
    read.reserve(plan.size());
    for (column_plan& p : plan) {
        const read_kind kind = kind_of(p.table_type);
        auto values = std::make_shared<query::timestamped_column>(kind.result_type);
        if (const zdr_error_t e = kind.read(*h, values->values, name, p.name, state.ranges, options); e != zdr_e_ok)
            return e;
        // The name may be moved only now, because the read above was given a view of it.
        read.push_back({std::move(p.name), p.table_type, std::move(values)});
    }
    state.read = std::move(read);
    return zdr_e_ok;
}

// ---------------------------------------------------------------------------

void merge_ordered_spans(std::vector<client::time_range>& into, std::vector<client::time_range> pieces)
{
    // The same order must be used for the sort, the merge and the spans already in the target:
    // std::merge needs both inputs sorted by it, so the target has to arrive sorted.
    const auto by_begin_then_end = [](const client::time_range& a, const client::time_range& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    };
    std::sort(pieces.begin(), pieces.end(), by_begin_then_end);
    std::vector<client::time_range> merged;
    merged.reserve(into.size() + pieces.size());
    std::merge(into.begin(), into.end(), pieces.begin(), pieces.end(), std::back_inserter(merged), by_begin_then_end);
    // Sorting put equal spans side by side, so this drops exact duplicates. Overlapping spans stay
    // apart: [1, 5) with pieces [1, 5) and [3, 8) gives [1, 5) and [3, 8).
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    into = std::move(merged);
}

// Cuts each requested range at the borders of the table's shards and adds the pieces to the spans.
// No ranges is a success that leaves the spans alone and asks the cluster nothing.
zdr_error_t read_join_ranges(client::handle* h, std::string_view table, join_ranges_read& state)
{
    if (!client::handle::is_valid(h)) return zdr_e_invalid_handle;
    if (state.ranges.empty()) return zdr_e_ok;
    if (const zdr_error_t e = h->ensure_connected(); e != zdr_e_ok) return e;
    const std::string name = bare_name(table);
    const client::columns_result described = get_table_columns(*h, make_named_id(name), /*use_cache=*/true);
    if (is_failure(described.code)) return described.code;
    std::vector<std::int64_t> shards;
    if (const zdr_error_t e = fetch_table_shards(*h, name, shards); e != zdr_e_ok) return e;

    const std::uint64_t size = described.metadata.shard_size;
    std::vector<client::time_range> pieces;
    for (const std::int64_t start_ms : shards) {
        // Shard starts are in milliseconds and the ranges are compared in nanoseconds; the
        // widening comes before the multiplication, since a 64-bit product would overflow for
        // starts beyond about 9.2e12 ms.
        const nanoseconds begin = static_cast<nanoseconds>(start_ms) * 1'000'000;
        // An unsharded table has no upper border, so the end of the requested range decides alone.
        const nanoseconds end = query::unsharded(size) ? std::numeric_limits<nanoseconds>::max()
                                                       : begin + static_cast<nanoseconds>(size) * 1'000'000;
        for (const client::time_range& r : state.ranges) {
            // Intersection of shard and range. A shard from 1000 ms of size 500 ms and a range
            // from 1.2 s to 2 s give 1.2 s to 1.5 s; a range that begins at 1.5 s gives b equal to
            // e and is dropped.
            const nanoseconds b = std::max(begin, wide_nanoseconds(r.first));
            const nanoseconds e = std::min(end, wide_nanoseconds(r.second));
            if (b < e) pieces.emplace_back(from_wide_nanoseconds(b), from_wide_nanoseconds(e));
        }
    }
    merge_ordered_spans(state.spans, std::move(pieces));
    return zdr_e_ok;
}

// ---------------------------------------------------------------------------

zdr::timespec bulk_chunk::row_time(std::size_t row) const noexcept { return query::row_time(base_ms, offsets_ns[row]); }

// A linear search that gives null for an absent index. The pointer leads into this chunk's columns
// and is good only while they are unchanged.
const bulk_column_values* bulk_chunk::find(std::uint64_t index) const noexcept
{
    for (const auto& [i, values] : columns)
        if (i == index) return &values;
    return nullptr;
}

namespace {

namespace ser = serialization;

// Reads the count of a value list of `kind` and checks that its elements
// lie in the input; `values` and `bytes` give where they lie. The input is
// left after them.
[[nodiscard]] ser::error_code read_column_view(ser::input_span& in, std::uint8_t kind, std::size_t& count,
                                               bulk_chunk_view::column& out)
{
    // Kind 0 is a list of length-prefixed byte strings; kinds 1 and 2 have 8 bytes per value and
    // kind 3 has 16.
    if (kind > 3) return ser::detail::undefined_variant_index(kind);
    std::uint64_t n = 0;
    if (auto ec = ser::read_varint64(in, n)) return ec;
    out.kind = kind;
    out.values = in.data;
    if (kind != 0) {
        const std::size_t width = kind == 3 ? 16 : 8;
        // Checked before the multiplication, so a huge count from the input cannot wrap the byte
        // size. With 24 bytes left and a width of 8, a count of 3 passes and 4 is refused.
        if (ser::elements_exceed_input(n, width, in.size)) return ser::error::unexpected_eof;
        out.bytes = static_cast<std::size_t>(n) * width;
        in.consume(out.bytes);
    } else {
        if (ser::count_exceeds_input(n, in.size)) return ser::error::unexpected_eof;
        const std::size_t before = in.size;
        // The strings differ in length, so only walking them finds where the list ends. The view's
        // bytes therefore include the length prefixes.
        for (std::uint64_t i = 0; i < n; ++i) {
            ser::byte_span bytes;
            if (auto ec = ser::read_span(in, bytes)) return ec;
        }
        out.bytes = before - in.size;
    }
    count = static_cast<std::size_t>(n);
    return {};
}

[[nodiscard]] ser::error_code read_chunk_view(ser::input_span& in, bulk_chunk_view& c)
{
    std::uint64_t base = 0;
    if (auto ec = ser::read_varint64(in, base)) return ec;
    // The base travels as an unsigned varint; the cast brings back the sign, so 2^64 - 1 becomes
    // -1 ms, just before 1970.
    c.base_ms = static_cast<std::int64_t>(base);
    std::uint64_t n = 0;
    if (auto ec = ser::read_varint64(in, n)) return ec;
    if (ser::elements_exceed_input(n, 8, in.size)) return ser::error::unexpected_eof;
    c.rows = static_cast<std::size_t>(n);
    // The offsets are left in place as 8 raw bytes per row, so the view is usable only as long as
    // the input buffer lives.
    c.offsets = in.data;
    in.consume(c.rows * 8);
    std::uint64_t k = 0;
    if (auto ec = client::read_bounded_count(in, k)) return ec;
    for (std::uint64_t j = 0; j < k; ++j) {
        bulk_chunk_view::column column;
        std::uint8_t kind = 0;
        if (auto ec = ser::read_varint64(in, column.index)) return ec;
        if (auto ec = ser::read_byte(in, kind)) return ec;
        std::size_t count = 0;
        if (auto ec = read_column_view(in, kind, count, column)) return ec;
        // A column that does not hold one value per row cannot be laid out
        // as rows.
        if (count != c.rows) return ser::error::inconsistent_result;
        // The first column of an index wins. A repeated one is still parsed in full, because the
        // input must stand at the next column afterwards.
        if (!c.find(column.index)) c.columns.push_back(column);
    }
    return {};
}

} // namespace

const bulk_chunk_view::column* bulk_chunk_view::find(std::uint64_t index) const noexcept
{
    for (const column& c : columns)
        if (c.index == index) return &c;
    return nullptr;
}

// Decodes into a local list and hands it over only when every chunk was read, sorted by base time;
// chunks with equal bases keep their input order.
ser::error_code read_bulk_chunk_views(ser::input_span& in, std::vector<bulk_chunk_view>& out)
{
    std::uint64_t count = 0;
    if (auto ec = client::read_bounded_count(in, count)) return ec;
    std::vector<bulk_chunk_view> chunks(static_cast<std::size_t>(count));
    network::deadline_check deadline;
    for (bulk_chunk_view& c : chunks) {
        if (auto ec = read_chunk_view(in, c)) return ec;
        // The added 1 makes a chunk without rows count as work too, so a long run of empty chunks
        // still reaches the deadline test.
        if (deadline.passed(c.rows + 1)) return network::call_timeout_error();
    }
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const bulk_chunk_view& a, const bulk_chunk_view& b) { return a.base_ms < b.base_ms; });
    out = std::move(chunks);
    return {};
}

// The copying form of the view reader, for chunks that are kept after the reply's bytes are gone.
ser::error_code read_bulk_chunks(ser::input_span& in, std::vector<bulk_chunk>& out)
{
    std::vector<bulk_chunk_view> views;
    if (auto ec = read_bulk_chunk_views(in, views)) return ec;
    std::vector<bulk_chunk> chunks(views.size());
    for (std::size_t i = 0; i < views.size(); ++i) copy_chunk_view(views[i], chunks[i]);
    out = std::move(chunks);
    return {};
}

zdr_error_t read_bulk_ranges(client::handle* h, const bulk_ranges_read& request, std::vector<bulk_chunk>& out)
{
    if (!client::handle::is_valid(h)) return zdr_e_invalid_handle;
    // No ranges is a success with an empty result; it also guards the front() below.
    if (request.ranges.empty()) {
        out.clear();
        return zdr_e_ok;
    }
    if (const zdr_error_t e = h->ensure_connected(); e != zdr_e_ok) return e;
    const std::string name = bare_name(request.table);
    const client::columns_result described = get_table_columns(*h, make_named_id(name), /*use_cache=*/true);
    if (is_failure(described.code)) return described.code;
    const std::uint64_t size = described.metadata.shard_size;
    // No shard size names no bucket.
    if (size == 0) return zdr_e_invalid_argument;

    // The bucket of the shard in which the first range begins, named as the
    // push names it: the shard start is floored (a time before 1970 belongs
    // to the shard that starts before it) and written with its sign.
    const zdr::timespec& first = request.ranges.front().first;
    // An unsharded table is keyed as one shard of the largest signed size, while the bucket name
    // and the request still get the size as the table states it.
    const std::int64_t shard_size =
        query::unsharded(size) ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(size);
    const std::int64_t shard_start = client::shard_key(zdr_timespec_t{first.tv_sec, first.tv_nsec}, shard_size);
    const named_id bucket = make_named_id(client::shard_bucket_text(name, shard_start, size, described.metadata.ttl));

    // The request is encoded from all ranges, although only the first one chose the bucket it is
    // sent by.
    const client::client_request message = bulk_reader_detail::encode_bulk_request(request, name, size);

    // The request context: the handle's ring now.
    const client::ring_snapshot snapshot = h->refresh_ring(false);
    if (snapshot.status != zdr_e_ok) return snapshot.status;
    auto record = std::make_shared<client::routing::grouping_record>();
    record->ring = snapshot.ring;
    record->payloads.push_back(message.buffer);
    auto carrier = client::routing::make_carrier_request(bucket.id, 0, record->context, 0, message);
    if (auto ec = client::routing::group_by_entry(*record, bucket.name, std::move(carrier)))
        return to_api_error(ec, zdr_e_origin_system_local);

    bulk_steps::state_type state;
    state.trace = &h->trace();
    const zdr_error_t code =
        client::batch_result(*h, client::run_node_request_batch<client::reply_policy<bulk_steps>>(*h, record, state));
    // Chunks from replies that did succeed are dropped with the state, so the caller never sees a
    // partial result.
    if (code != zdr_e_ok) return code;
    std::stable_sort(state.chunks.begin(), state.chunks.end(),
                     [](const bulk_chunk& a, const bulk_chunk& b) { return a.base_ms < b.base_ms; });
    out = std::move(state.chunks);
    return zdr_e_ok;
}

} // namespace zdr::query
