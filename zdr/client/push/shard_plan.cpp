#include "zdr/client/push/shard_plan.hpp"

#include <atomic>
#include <vector>

#include "zdr/sys/result_code.hpp"
#include "zdr/time/calendar.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::client {

namespace {

using i128 = __int128;

constexpr std::int64_t ns_per_ms = 1'000'000;

constexpr i128 floor_div(i128 a, i128 b) noexcept { return time::wide_floor_div(a, b); }
constexpr i128 floor_mod(i128 a, i128 b) noexcept { return time::wide_floor_mod(a, b); }

i128 milliseconds_of(const zdr_timespec_t& t) noexcept
{
    return i128{t.tv_sec} * 1000 + floor_div(t.tv_nsec, ns_per_ms);
}

i128 nanoseconds_of(const zdr_timespec_t& t) noexcept { return i128{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

zdr_timespec_t boundary(i128 milliseconds) noexcept
{
    return {static_cast<std::int64_t>(floor_div(milliseconds, 1000)),
            static_cast<std::int64_t>(floor_mod(milliseconds, 1000) * ns_per_ms)};
}

// Rows of any plausible time take 64-bit arithmetic (the 128-bit divisions
// are library calls, several per row): seconds within about 127 million
// years keep their milliseconds far inside int64, nanoseconds in range, and
// shards of up to about 285 years keep an offset's nanoseconds inside int64.
constexpr std::int64_t narrow_seconds = 4'000'000'000'000'000;
constexpr std::int64_t narrow_shard_size = 9'000'000'000'000;

bool narrow(const zdr_timespec_t& t, std::int64_t shard_size) noexcept
{
    return t.tv_sec > -narrow_seconds && t.tv_sec < narrow_seconds && t.tv_nsec >= 0 && t.tv_nsec < 1'000'000'000 &&
           shard_size > 0 && shard_size <= narrow_shard_size;
}

std::int64_t floor_div64(std::int64_t a, std::int64_t b) noexcept
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t narrow_milliseconds(const zdr_timespec_t& t) noexcept { return t.tv_sec * 1000 + t.tv_nsec / ns_per_ms; }

// Rows of a table at least this long are cut side by side, in ranges of at
// least `cut_grain` rows.
constexpr std::uint64_t rows_cut_apart = 32768;
constexpr std::size_t cut_grain = 16384;

// A run of rows of one shard that starts in a range: its key and first row.
struct run_start {
    std::int64_t key;
    std::uint64_t row;
};

// Cuts rows [0, rows) of a table without truncate pieces in ranges side by
// side: each range writes its rows' offsets in place and notes where its
// runs start (a new run where the shard changes), and the runs are joined
// in row order, a range's first run into the run before it when both are
// of one shard. The entries and offsets are those of the row-by-row cut.
// False, with nothing added to the plan, when some row is outside the
// 64-bit arithmetic (the row-by-row cut then takes the table).
bool cut_in_ranges(const zdr_timespec_t* ts, std::uint64_t rows, std::int64_t shard_size, worker_threads workers,
                   shard_plan& plan, table_push_plan& tp)
{
    if (shard_size <= 0 || shard_size > narrow_shard_size) return false;
    const row_ranges ranges{static_cast<std::size_t>(rows), cut_grain, 64};
    const std::size_t base = plan.row_offsets.size();
    plan.row_offsets.resize(base + static_cast<std::size_t>(rows));
    std::int64_t* offsets = plan.row_offsets.data() + base;
    std::vector<std::vector<run_start>> starts(ranges.jobs);
    std::atomic<bool> wide{false};
    fan_out work{workers, ranges.jobs, [&](std::size_t j) {
                     const std::uint64_t first = ranges.begin(j), last = ranges.begin(j + 1);
                     auto& own = starts[j];
                     std::int64_t key = 0;
                     for (std::uint64_t r = first; r < last; ++r) {
                         const zdr_timespec_t& t = ts[r];
                         if (!narrow(t, shard_size)) {
                             wide.store(true, std::memory_order_relaxed);
                             return;
                         }
                         const std::int64_t ms = narrow_milliseconds(t);
                         // A division only where the shard changes.
                         if (r == first || ms < key ||
                             static_cast<std::uint64_t>(ms) - static_cast<std::uint64_t>(key) >=
                                 static_cast<std::uint64_t>(shard_size)) {
                             key = floor_div64(ms, shard_size) * shard_size;
                             if (own.empty() || own.back().key != key) own.push_back({key, r});
                         }
                         offsets[r] = (ms - key) * ns_per_ms + t.tv_nsec % ns_per_ms;
                     }
                 }};
    work.finish_all();
    if (wide.load(std::memory_order_relaxed)) {
        plan.row_offsets.resize(base);
        return false;
    }
    // A run goes on across a range boundary when the next range begins in
    // the same shard.
    std::vector<run_start> joined;
    for (const auto& own : starts)
        for (const run_start& s : own)
            if (joined.empty() || joined.back().key != s.key) joined.push_back(s);
    for (std::size_t k = 0; k < joined.size(); ++k) {
        const std::uint64_t end = k + 1 < joined.size() ? joined[k + 1].row : rows;
        plan.entries.push_back({joined[k].key, end - joined[k].row, 0});
    }
    tp.shard_count += joined.size();
    return true;
}

} // namespace

std::int64_t shard_key(const zdr_timespec_t& t, std::int64_t shard_size) noexcept
{
    if (shard_size == unsliced_shard_size) return 0;
    if (narrow(t, shard_size)) return floor_div64(narrow_milliseconds(t), shard_size) * shard_size;
    return static_cast<std::int64_t>(floor_div(milliseconds_of(t), shard_size) * shard_size);
}

std::int64_t row_offset(const zdr_timespec_t& t, std::int64_t shard_size) noexcept
{
    if (shard_size == unsliced_shard_size) {
        const i128 ns = nanoseconds_of(t);
        return ns >= max_row_offset ? max_row_offset : static_cast<std::int64_t>(ns);
    }
    if (narrow(t, shard_size)) {
        const std::int64_t ms = narrow_milliseconds(t);
        return (ms - floor_div64(ms, shard_size) * shard_size) * ns_per_ms + t.tv_nsec % ns_per_ms;
    }
    return static_cast<std::int64_t>(floor_mod(milliseconds_of(t), shard_size) * ns_per_ms +
                                     floor_mod(t.tv_nsec, ns_per_ms));
}

std::vector<zdr_time_range_t> split_ranges_at_shards(std::vector<zdr_time_range_t> ranges, std::int64_t shard_size)
{
    std::vector<time::time_range> normal;
    normal.reserve(ranges.size());
    for (const auto& r : ranges) normal.emplace_back(r.begin, r.end);
    time::normalize_ranges(normal);

    std::vector<zdr_time_range_t> pieces;
    if (shard_size == unsliced_shard_size || shard_size <= 0) {
        pieces.reserve(normal.size());
        for (const auto& [b, e] : normal) pieces.push_back({b, e});
        return pieces;
    }
    // The shards a range touches: the one of its first instant and the one
    // of its last (the end is exclusive).
    const i128 shard_ns = i128{shard_size} * ns_per_ms;
    i128 count = 0;
    std::vector<std::pair<i128, i128>> spans;
    spans.reserve(normal.size());
    for (const auto& [b, e] : normal) {
        const i128 first = floor_div(milliseconds_of(b), shard_size);
        const i128 last = e > b ? floor_div(nanoseconds_of(e) - 1, shard_ns) : first;
        spans.emplace_back(first, last);
        count += last - first + 1;
    }
    pieces.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < normal.size(); ++i) {
        const auto& [b, e] = normal[i];
        const auto [first, last] = spans[i];
        zdr_timespec_t start = b;
        for (i128 k = first + 1; k <= last; ++k) {
            const zdr_timespec_t cut = boundary(k * shard_size);
            pieces.push_back({start, cut});
            start = cut;
        }
        pieces.push_back({start, e});
    }
    return pieces;
}

namespace {

// Room for every table's row offsets and truncate pieces.
void reserve_plan(shard_plan& plan, std::span<const zdr_exp_batch_push_table_t> tables, bool truncate)
{
    plan.tables.resize(tables.size());
    std::size_t offsets = 0, ranges = 0;
    for (const auto& t : tables) {
        if (t.data.timestamps != nullptr) offsets += t.data.row_count;
        if (truncate) ranges += t.truncate_range_count;
    }
    plan.row_offsets.reserve(offsets);
    plan.truncate_pieces.reserve(ranges);
}

// The names of the table's pushed columns and their indexes in its schema.
void name_table_columns(table_push_plan& tp, const zdr_exp_batch_push_table_t& table,
                        const zdr_exp_batch_push_table_schema_t& schema)
{
    tp.column_names.reserve(table.data.column_count);
    tp.column_indexes.reserve(table.data.column_count);
    for (std::uint64_t c = 0; c < table.data.column_count; ++c) {
        tp.column_names.emplace_back(table.data.columns[c].name);
        tp.column_indexes.push_back(schema.columns[c].index);
    }
}

// The table's truncate ranges cut at its shards' bounds, appended to the
// plan's pieces; the table's own pieces.
std::span<const zdr_time_range_t> add_truncate_pieces(shard_plan& plan, const zdr_exp_batch_push_table_t& table,
                                                      std::int64_t shard_size, bool truncate)
{
    const std::size_t first_piece = plan.truncate_pieces.size();
    if (truncate && table.truncate_range_count != 0) {
        std::vector<zdr_time_range_t> own(table.truncate_ranges, table.truncate_ranges + table.truncate_range_count);
        for (const auto& piece : split_ranges_at_shards(std::move(own), shard_size))
            plan.truncate_pieces.push_back(piece);
    }
    return std::span{plan.truncate_pieces}.subspan(first_piece);
}

// The rows from `r` on that fall in the shard starting at `row_key`, their
// offsets into it appended to the plan's.
void take_shard_rows(shard_plan& plan, shard_entry& entry, const zdr_timespec_t* ts, std::uint64_t& r,
                     std::uint64_t row_total, std::int64_t row_key, std::int64_t shard_size)
{
    // Rows of plausible times join the run by a range test on their
    // milliseconds: no division by the shard size per row.
    const bool ranged =
        shard_size != unsliced_shard_size && shard_size <= narrow_shard_size && row_key % shard_size == 0;
    while (r < row_total) {
        const zdr_timespec_t& t = ts[r];
        std::int64_t offset = 0;
        if (ranged && narrow(t, shard_size)) {
            const std::int64_t ms = narrow_milliseconds(t);
            if (ms < row_key || static_cast<std::uint64_t>(ms) - static_cast<std::uint64_t>(row_key) >=
                                    static_cast<std::uint64_t>(shard_size))
                break;
            offset = (ms - row_key) * ns_per_ms + t.tv_nsec % ns_per_ms;
        } else {
            if (shard_key(t, shard_size) != row_key) break;
            offset = row_offset(t, shard_size);
        }
        plan.row_offsets.push_back(offset);
        ++entry.row_count;
        ++r;
    }
}

// The table's rows (in time order) and truncate pieces, shard by shard in
// key order: a shard that has both takes its rows and its pieces in one
// entry.
void cut_table_rows(shard_plan& plan, table_push_plan& tp, const zdr_timespec_t* ts, std::uint64_t row_total,
                    std::span<const zdr_time_range_t> pieces, std::int64_t shard_size)
{
    constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
    std::uint64_t r = 0;
    std::size_t p = 0;
    while (r < row_total || p < pieces.size()) {
        shard_entry entry;
        ++tp.shard_count;
        const std::int64_t row_key = r < row_total ? shard_key(ts[r], shard_size) : none;
        const std::int64_t piece_key = p < pieces.size() ? shard_key(pieces[p].begin, shard_size) : none;
        if (row_key <= piece_key) {
            entry.shard_start = row_key;
            take_shard_rows(plan, entry, ts, r, row_total, row_key, shard_size);
        }
        if (piece_key <= row_key) {
            entry.shard_start = piece_key;
            while (p < pieces.size() && shard_key(pieces[p].begin, shard_size) == piece_key) {
                ++entry.truncate_piece_count;
                ++p;
            }
        }
        plan.entries.push_back(entry);
    }
}

} // namespace

shard_plan cut_rows_into_shards(std::span<const zdr_exp_batch_push_table_t> tables,
                                std::span<const zdr_exp_batch_push_table_schema_t> schemas, bool truncate,
                                worker_threads workers)
{
    shard_plan plan;
    reserve_plan(plan, tables, truncate);
    for (std::size_t ti = 0; ti < tables.size(); ++ti) {
        const auto& table = tables[ti];
        const auto& schema = schemas[ti];
        const std::int64_t shard_size = schema.shard_size;
        // A size of zero or below cuts nothing sensible (and would divide by zero).
        if (shard_size <= 0)
            throw api_exception{zdr_e_invalid_argument, "Invalid shard size in table_schemas[{}]: {}", ti, shard_size};
        auto& tp = plan.tables[ti];
        name_table_columns(tp, table, schema);
        const std::span<const zdr_time_range_t> pieces = add_truncate_pieces(plan, table, shard_size, truncate);

        const zdr_timespec_t* ts = table.data.timestamps;
        std::uint64_t row_total = table.data.row_count;
        if (row_total != 0 && ts == nullptr) {
            // A table whose description keeps no timestamps: one run, no offsets.
            plan.entries.push_back({0, row_total, 0});
            tp.shard_count = 1;
            row_total = 0;
        }
        if (pieces.empty() && row_total >= rows_cut_apart && shard_size != unsliced_shard_size &&
            cut_in_ranges(ts, row_total, shard_size, workers, plan, tp))
            continue;
        cut_table_rows(plan, tp, ts, row_total, pieces, shard_size);
    }
    return plan;
}

} // namespace zdr::client
