// The ranged read of the node double (bulk reads of one table's shard).
//
//   154  ranged read (1)   name; varint shard size; varint count + per
//                          column (u8 type, varint index); ranges (varint
//                          count, four varints each); varint 0
//
// Answers from the rows this node holds, whatever the routing key: varint
// chunk count, one chunk per shard holding rows in the ranges (ascending by
// shard start): varint shard start (ms), varint row count, the row offsets
// (8 bytes each, ns from the shard start), varint column count, then per
// requested column its varint index, a kind byte and its values: 0 strings
// and blobs (varint count, then a byte run each), 1 doubles, 2 int64 values
// and symbol codes (varint count, 8 bytes each), 3 timestamps (varint count,
// 16 bytes each). The rows are those of the table's record and of its
// pushed buckets (table_rows.hpp); without the record here, the request's
// column types describe them. A node holding no row answers no chunk; a
// column index the table's record lacks is kernel error 6.
#include <algorithm>
#include <bit>
#include <limits>

#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/ops_ranged_reads.hpp"
#include "tests/support/node/reply_room.hpp"
#include "tests/support/node/table_rows.hpp"
#include "tests/support/node/table_store.hpp"

namespace zdr::test::node {

namespace {

struct span_of_time {
    std::pair<std::int64_t, std::int64_t> begin;
    std::pair<std::int64_t, std::int64_t> end;
    [[nodiscard]] bool holds(const std::pair<std::int64_t, std::int64_t>& t) const noexcept
    {
        return begin <= t && t < end;
    }
};

const operation_registrar ranged_read_request{
    154, [](operation_call& call) {
        body_reader r{call.body};
        const std::string name{r.name()};
        const std::uint64_t shard_size = r.varint();
        const std::uint64_t count = r.varint();
        if (count > r.left() / 2) return fail(call, zdr::serialization::error::unexpected_eof);
        std::vector<std::uint64_t> indexes;
        std::vector<std::uint8_t> types;
        for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
            types.push_back(r.u8());
            indexes.push_back(r.varint());
        }
        const std::uint64_t range_count = r.varint();
        if (range_count > r.left() / 4) return fail(call, zdr::serialization::error::unexpected_eof);
        std::vector<span_of_time> ranges;
        for (std::uint64_t i = 0; i < range_count && r.ok(); ++i) {
            span_of_time s;
            s.begin = r.time();
            s.end = r.time();
            ranges.push_back(s);
        }
        (void)r.varint();
        if (!read_whole(call, r, 1)) return;
        {
            auto& forced = call.node.state<ranged_read_override>();
            std::lock_guard guard{forced.lock};
            if (forced.answer) return answer_content(call, std::vector<std::uint8_t>{*forced.answer});
        }

        body_writer w;
        // Without the table's record here, the request's column types
        // describe the pushed rows.
        std::optional<table> t = call.node.state<table_store>().copy(name);
        if (!t) {
            t.emplace();
            t->name = name;
            for (std::size_t i = 0; i < indexes.size(); ++i) t->columns.push_back({"", types[i], indexes[i], ""});
        }
        std::vector<const table_column*> columns;
        for (const std::uint64_t index : indexes) {
            const auto found = std::find_if(t->columns.begin(), t->columns.end(),
                                            [&](const table_column& c) { return c.index == index; });
            if (found == t->columns.end()) return fail(call, zdr::kernel::error::unexpected_value);
            columns.push_back(&*found);
        }

        // Per shard reached, the positions of its rows in the ranges.
        std::vector<std::pair<const shard_columns*, std::vector<std::size_t>>> chunks;
        // Only the shards that can hold a row of the ranges (the laid-out
        // rows are cached between reads).
        const std::shared_ptr<const shard_rows> laid_out = stored_rows(call.node, *t);
        auto first = laid_out->begin();
        auto last = laid_out->end();
        if (!ranges.empty() && shard_size > 0 && shard_size < (std::uint64_t{1} << 62)) {
            std::int64_t lo = std::numeric_limits<std::int64_t>::max();
            std::int64_t hi = std::numeric_limits<std::int64_t>::min();
            for (const span_of_time& s : ranges) {
                lo = std::min(lo, s.begin.first);
                hi = std::max(hi, s.end.first);
            }
            const std::int64_t size = static_cast<std::int64_t>(shard_size);
            const std::int64_t margin = size / 1000 + 2; // seconds
            if (lo > std::numeric_limits<std::int64_t>::min() / 2000 &&
                hi < std::numeric_limits<std::int64_t>::max() / 2000) {
                first = laid_out->lower_bound((lo - margin) * 1000);
                last = laid_out->upper_bound((hi + 1) * 1000);
            }
        }
        for (auto shard = first; shard != last; ++shard) {
            const shard_columns& rows = shard->second;
            std::vector<std::size_t> picked;
            picked.reserve(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (std::any_of(ranges.begin(), ranges.end(),
                                [&](const span_of_time& s) { return s.holds(rows.time(i)); }))
                    picked.push_back(i);
            if (!picked.empty()) chunks.emplace_back(&rows, std::move(picked));
        }
        // The reply's room at once (kept room for a large one): grown value
        // by value, a reply of a hundred MB was copied over and over into
        // fresh pages. Texts are counted at 8 bytes; the writer still grows
        // past the estimate where they are longer.
        std::size_t row_bytes = 8;
        for (const table_column* c : columns) row_bytes += c->type == 3 ? 16 : 8;
        std::size_t estimate = 16;
        for (const auto& chunk : chunks) estimate += 32 + 16 * columns.size() + chunk.second.size() * row_bytes;
        w.bytes = call.node.state<reply_room>().take(estimate);
        w.varint(chunks.size());
        std::size_t chunk = 0;
        for (auto shard = first; shard != last; ++shard) {
            if (chunk == chunks.size() || chunks[chunk].first != &shard->second) continue;
            const std::int64_t start = shard->first;
            const shard_columns& stored = shard->second;
            const std::vector<std::size_t>& rows = chunks[chunk++].second;
            w.svarint(start).varint(rows.size());
            for (const std::size_t i : rows) {
                const __int128 ns = static_cast<__int128>(stored.seconds[i]) * 1'000'000'000 + stored.nanoseconds[i] -
                                    static_cast<__int128>(start) * 1'000'000;
                w.value(static_cast<std::int64_t>(ns));
            }
            w.varint(columns.size());
            for (const table_column* c : columns) {
                w.varint(c->index);
                write_column_values(w, stored.columns[static_cast<std::size_t>(c - t->columns.data())], rows);
            }
        }
        answer_content(call, std::move(w.bytes));
    }};

} // namespace

} // namespace zdr::test::node
