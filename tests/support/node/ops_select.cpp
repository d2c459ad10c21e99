// The table read of the node double (request 151, format 2): the rows this
// node holds of one table, over time ranges, filtered by two conditions,
// as buckets of columns. Every node of the ring gets the same request
// (routed by the node's own id) and answers from its own shards.
//
// Body:
//   T           table block: name (counting its terminating zero byte; an
//               empty name is sent empty); varint column count, per column
//               byte run name, u8 type (0 to 5), varint index, flag + byte
//               run symbol table; three varints (shard size in ms, TTL, kind)
//   R           varint count, per range four varints: begin s, begin ns,
//               end s, end ns; a row lies in [begin, end)
//   u8          descending: 0 or 1
//   varint      row limit, 0 for none
//   condition   first condition, then the filter (conditions.hpp); a row
//               is read when both are true
//   u8          restriction code: 21 (none); any other is kernel error 4
//   column      u8 type (255 with no restriction, else 0 to 5), varint
//               position, flag + byte run symbol table
//   pairs       varint count, per pair a varint and a byte run
//   positions   varint count, 8 bytes each: the column indexes to read;
//               -2 asks for the row index: each row's 0-based place among
//               the rows of its shard in time order, int64 values (kind 2)
//   symbol map  0x80 absent; 0x04 and the map (conditions.hpp)
// Nothing may follow.
//
// Reply content:
//   varint      point count: the rows of the reply
//   varint      bucket count, then per bucket (one per shard holding rows
//               read, ascending by shard start):
//     varint    key: the shard start in ms since the epoch (the bucket's
//               base time), as the 64-bit pattern of the signed value
//     varint n, n x 8 bytes   the rows' offsets from the base time in ns
//               (signed), non-decreasing
//     varint    column count, then per asked position (in the request's
//               order): varint column index, u8 kind and a value list:
//               0 strings and blobs (varint count, a byte run each; null
//               empty), 1 doubles (null NaN), 2 int64 values and symbol
//               codes (null the smallest int64), each varint count and 8
//               bytes per value; 3 timestamps (varint count, 16 bytes each:
//               seconds, nanoseconds; null both the smallest int64)
// Every value list holds exactly one value per row of its bucket.
//
// The row limit keeps the first rows in time order on this node, or the
// last ones when descending; the buckets stay in ascending order either
// way. A node that holds nothing of the table answers no bucket. Without
// conditions, the rows of shards past the limit are not looked at.
//
// Refused: a body that does not read exactly (serialization error 2 when it
// ends early, 1 for bytes left over, a bad flag, a type above 5, a
// descending byte above 1 or a format byte other than 2); a position the
// description does not list, or a row whose offset does not fit 64 bits:
// kernel error 6; an unknown condition alternative or a restriction: kernel
// error 4; evaluation errors as conditions.hpp lists them.
//
// Every shard of this node whose span [start, start + shard size) overlaps a
// range counts one read, and the request's ranges are recorded
// (table_rows.hpp).
#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <span>

#include "tests/support/node/ops_select.hpp"

#include "tests/support/node/conditions.hpp"
#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/reply_room.hpp"
#include "tests/support/node/table_rows.hpp"

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

// The asked position -2 (two's complement) is no declared column: it asks
// for each row's index among the rows of its shard, sent as int64 values
// under that same index.
constexpr std::uint64_t row_index_position = static_cast<std::uint64_t>(-2);
constexpr std::size_t row_index_slot = static_cast<std::size_t>(-1);

// True when [start, start + size) overlaps a span; computed in 128 bits so
// that shards far from the epoch and an unsliced table's largest size add
// up without overflow.
bool shard_reached(const std::vector<time_span>& spans, std::int64_t start_ms, std::uint64_t size_ms)
{
    const __int128 begin = static_cast<__int128>(start_ms) * 1'000'000;
    const __int128 end = begin + static_cast<__int128>(size_ms) * 1'000'000;
    const auto ns = [](const time_value& t) { return static_cast<__int128>(t.first) * 1'000'000'000 + t.second; };
    return std::any_of(spans.begin(), spans.end(),
                       [&](const time_span& s) { return ns(s.begin) < end && begin < ns(s.end); });
}

struct select_request {
    table layout;
    std::vector<time_span> spans;
    bool descending = false;
    std::uint64_t limit = 0;
    condition first;
    condition filter;
    std::uint8_t restriction = 0;
    std::vector<std::uint64_t> positions;
    symbols_by_table symbols;
};

// False with the reply's error set when the body cannot be used.
bool read_request(operation_call& call, select_request& q)
{
    body_reader r{call.body};
    q.layout = read_table_description(r);
    q.spans = read_time_spans(r);
    const std::uint8_t descending = r.u8();
    if (descending > 1) r.take(r.left() + 1);
    q.descending = descending == 1;
    q.limit = r.varint();
    for (condition* c : {&q.first, &q.filter}) {
        if (!r.ok()) break;
        const parse_result p = read_condition(r, *c);
        if (p == parse_result::unsupported) {
            fail(call, kerr::not_implemented);
            return false;
        }
        if (p == parse_result::malformed) r.take(r.left() + 1);
    }
    q.restriction = r.u8();
    const std::uint8_t type = r.u8();
    if (type > column_type::symbol && type != 255) r.take(r.left() + 1);
    (void)r.varint();
    if (r.flag()) (void)r.byte_run();
    const std::uint64_t pairs = bounded_count(r, 2);
    for (std::uint64_t i = 0; i < pairs && r.ok(); ++i) {
        (void)r.varint();
        (void)r.byte_run();
    }
    const std::uint64_t n = bounded_count(r, 8);
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) q.positions.push_back(r.u64());
    q.symbols = read_symbols(r);
    if (!read_whole(call, r, 2)) return false;
    if (q.restriction != 21) {
        fail(call, kerr::not_implemented);
        return false;
    }
    return true;
}

void answer_select(operation_call& call)
{
    select_request q;
    if (!read_request(call, q)) return;
    std::vector<read_range> asked;
    for (const time_span& span : q.spans) asked.push_back({span.begin, span.end});
    record_read_request(call.node, q.layout.name, std::move(asked));

    std::vector<std::size_t> columns; // layout position of each asked index
    for (const std::uint64_t index : q.positions) {
        if (index == row_index_position) {
            columns.push_back(row_index_slot);
            continue;
        }
        const auto found = std::find_if(q.layout.columns.begin(), q.layout.columns.end(),
                                        [&](const table_column& c) { return c.index == index; });
        if (found == q.layout.columns.end()) return fail(call, kerr::unexpected_value);
        columns.push_back(static_cast<std::size_t>(found - q.layout.columns.begin()));
    }

    const std::shared_ptr<const shard_rows> stored = stored_rows(call.node, q.layout);
    // The rows read, as runs of consecutive rows of one shard, in shard and
    // time order.
    struct row_run {
        std::int64_t start;
        const shard_columns* rows;
        std::size_t first;
        std::size_t last;
    };
    std::vector<row_run> picked;
    std::size_t total = 0;
    // The shards reached, counted together once the walk ends (or fails).
    std::vector<std::int64_t> reached;
    try {
        const evaluator e{q.layout, q.symbols};
        const bool every_row = always_true(q.first) && always_true(q.filter);
        // Without conditions a row limit is met by the first shards in the
        // limit's direction: the shards past them are counted as reached but
        // their rows are not looked at. With conditions every row is tested,
        // so that an evaluation error anywhere still fails the read.
        const bool stops_early = every_row && q.limit != 0;
        const auto take_shard = [&](std::int64_t start, const shard_columns& rows) {
            if (!shard_reached(q.spans, start, q.layout.shard_size_ms)) return;
            reached.push_back(start);
            if (stops_early && total >= q.limit) return;
            const std::size_t shard_first_pick = picked.size();
            for (const auto& [first, last] : rows_in_spans(rows, q.spans)) {
                if (every_row) {
                    picked.push_back({start, &rows, first, last});
                    total += last - first;
                    continue;
                }
                for (std::size_t i = first; i < last; ++i) {
                    const row_view row{rows, i};
                    if (!e.test(q.first, row) || !e.test(q.filter, row)) continue;
                    if (!picked.empty() && picked.back().rows == &rows && picked.back().last == i)
                        ++picked.back().last;
                    else
                        picked.push_back({start, &rows, i, i + 1});
                    ++total;
                }
            }
            // Walked from the last shard: the shard's runs are reversed with
            // the whole list below.
            if (stops_early && q.descending) std::reverse(picked.begin() + shard_first_pick, picked.end());
        };
        if (stops_early && q.descending) {
            for (auto it = stored->rbegin(); it != stored->rend(); ++it) take_shard(it->first, it->second);
            std::reverse(picked.begin(), picked.end());
        } else {
            for (const auto& [start, rows] : *stored) take_shard(start, rows);
        }
    } catch (const evaluation_error& e) {
        count_shard_reads(call.node, q.layout.name, reached);
        return fail(call, e.code);
    }
    count_shard_reads(call.node, q.layout.name, reached);
    // The row limit keeps the first rows, or the last ones when descending.
    if (q.limit != 0 && total > q.limit) {
        std::size_t drop = total - static_cast<std::size_t>(q.limit);
        total = static_cast<std::size_t>(q.limit);
        while (drop != 0) {
            row_run& run = q.descending ? picked.front() : picked.back();
            const std::size_t cut = std::min(drop, run.last - run.first);
            if (q.descending)
                run.first += cut;
            else
                run.last -= cut;
            drop -= cut;
            if (run.first == run.last) {
                if (q.descending)
                    picked.erase(picked.begin());
                else
                    picked.pop_back();
            }
        }
    }

    // Buckets: the runs of one shard together.
    struct bucket {
        std::int64_t start;
        std::size_t first_run;
        std::size_t last_run;
        std::size_t rows;
    };
    std::vector<bucket> buckets;
    for (std::size_t k = 0; k < picked.size(); ++k) {
        const row_run& run = picked[k];
        if (buckets.empty() || buckets.back().start != run.start) buckets.push_back({run.start, k, k, 0});
        buckets.back().last_run = k + 1;
        buckets.back().rows += run.last - run.first;
    }

    body_writer w;
    // Long runs of the stored offsets and values are not copied: they go
    // into the answer as views of the shard's own layout, held until sent.
    std::vector<std::pair<std::size_t, byte_view>> outside;
    const auto view = [&](byte_view b) {
        if (b.size() < 4096)
            w.raw(b);
        else
            outside.emplace_back(w.bytes.size(), b);
    };
    // Rows written one by one (a row index, offsets that do not fit, many
    // short runs) are 8 bytes a row each: one reservation instead of a run
    // of regrowths, in room the node kept from an earlier answer.
    const bool row_index = std::find(columns.begin(), columns.end(), row_index_slot) != columns.end();
    std::size_t own_bytes = 32 + buckets.size() * 16 * (2 + columns.size());
    if (row_index) own_bytes += total * 8;
    if (picked.size() > 4 * buckets.size()) own_bytes += total * 8 * (1 + columns.size());
    std::optional<std::size_t> descend_at;
    {
        auto& fault = call.node.state<select_reply_fault>();
        std::lock_guard guard{fault.lock};
        descend_at = fault.descend_at;
    }
    if (descend_at) own_bytes += total * 8;
    w.bytes = call.node.state<reply_room>().take(own_bytes);
    w.varint(total).varint(buckets.size());
    for (const bucket& b : buckets) {
        const std::span<const row_run> runs{picked.data() + b.first_run, b.last_run - b.first_run};
        w.svarint(b.start).varint(b.rows);
        std::size_t place = 0;     // of the row in the bucket
        std::int64_t previous = 0; // the offset sent before it
        for (const row_run& run : runs) {
            if (run.rows->offsets_fit && !descend_at) {
                view(std::span{run.rows->offsets}.subspan(run.first * 8, (run.last - run.first) * 8));
                continue;
            }
            // Some row of the shard lies too far from its start, or a test's
            // fault changes one: row by row, and a row whose offset does not
            // fit 64 bits cannot be sent.
            for (std::size_t i = run.first; i < run.last; ++i) {
                const __int128 ns = static_cast<__int128>(run.rows->seconds[i]) * 1'000'000'000 +
                                    run.rows->nanoseconds[i] - static_cast<__int128>(b.start) * 1'000'000;
                if (ns < std::numeric_limits<std::int64_t>::min() || ns > std::numeric_limits<std::int64_t>::max())
                    return fail(call, kerr::unexpected_value);
                auto offset = static_cast<std::int64_t>(ns);
                if (descend_at && place == *descend_at && place != 0 &&
                    previous != std::numeric_limits<std::int64_t>::min())
                    offset = previous - 1;
                w.value(offset);
                previous = offset;
                ++place;
            }
        }
        w.varint(columns.size());
        for (const std::size_t position : columns) {
            if (position == row_index_slot) {
                w.varint(row_index_position).u8(2).varint(b.rows);
                for (const row_run& run : runs)
                    for (std::size_t i = run.first; i < run.last; ++i) w.value(static_cast<std::int64_t>(i));
                continue;
            }
            const std::uint8_t kind = runs.front().rows->columns[position].kind;
            w.varint(q.layout.columns[position].index).u8(kind).varint(b.rows);
            for (const row_run& run : runs) {
                const shard_columns::column& values = run.rows->columns[position];
                const std::size_t from = values.begin_of(run.first);
                view(std::span{values.values}.subspan(from, values.begin_of(run.last) - from));
            }
        }
    }
    answer_content_parts(call, std::move(w.bytes), outside, stored);
}

const operation_registrar table_read{151, answer_select};

} // namespace

} // namespace zdr::test::node
