#include "zdr/query/execution/filtered_read.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/execution/client_condition.hpp"
#include "zdr/query/execution/table_read_plan.hpp"
#include "zdr/query/result/result_assembly.hpp"
#include "zdr/query/table_reads.hpp"
#include "zdr/time/calendar.hpp"

namespace zdr::query {

namespace filtered_read_detail {

using piece_column_list = std::vector<std::shared_ptr<timestamped_column>>;

zdr::timespec at_ms(std::int64_t ms) noexcept
{
    const std::int64_t seconds = time::floor_div(ms, 1000);
    return {seconds, (ms - seconds * 1000) * 1'000'000};
}

// The end (ms, exclusive) of the shard starting at `start`; the last
// representable instant past the range of int64 milliseconds.
std::int64_t shard_end(std::int64_t start, std::int64_t shard_size) noexcept
{
    std::int64_t end = 0;
    if (__builtin_add_overflow(start, shard_size, &end)) return std::numeric_limits<std::int64_t>::max();
    return end;
}

bool sharded(std::uint64_t shard_size) noexcept
{
    return shard_size > 0 && shard_size < static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// One table's passing rows as columns, in the read's column order, all on
// one list of row times.
class kept_columns {
public:
    // Appends a tested piece (every column with the same rows).
    zdr_error_t append(const piece_column_list& piece)
    {
        if (piece.empty() || !piece.front()) return zdr_e_internal_local;
        if (columns_.empty()) {
            for (const auto& column : piece) {
                if (!column) return zdr_e_internal_local;
                auto fresh = std::make_shared<timestamped_column>(column->type, column->aggregation);
                if (fresh->values.index() != column->values.index()) return zdr_e_internal_local;
                columns_.push_back(std::move(fresh));
            }
        }
        if (columns_.size() != piece.size()) return zdr_e_internal_local;
        const std::size_t rows = piece.front()->size();
        for (std::size_t i = 0; i < piece.size(); ++i) {
            if (!piece[i] || piece[i]->size() != rows || !piece[i]->states.empty()) return zdr_e_internal_local;
            bool same = true;
            std::visit(
                [&](auto& into) {
                    using store = std::decay_t<decltype(into)>;
                    const auto* from = std::get_if<store>(&piece[i]->values);
                    if (from == nullptr) {
                        same = false;
                        return;
                    }
                    into.values.insert(into.values.end(), from->values.begin(), from->values.end());
                    if (i == 0) times_.insert(times_.end(), from->timestamps.begin(), from->timestamps.end());
                },
                columns_[i]->values);
            if (!same) return zdr_e_internal_local;
        }
        return zdr_e_ok;
    }

    // The columns, sharing one list of row times; empty when no piece came.
    piece_column_list take()
    {
        const row_times shared{std::move(times_)};
        for (auto& column : columns_) std::visit([&shared](auto& store) { store.timestamps = shared; }, column->values);
        return std::move(columns_);
    }

private:
    row_times::vector_type times_;
    piece_column_list columns_;
};

// The passing rows of a statement whose output is its one table's columns
// as read, written as the result's cells in output column order.
class kept_cells {
public:
    kept_cells(std::vector<std::size_t> sources, std::string table)
        : sources_{std::move(sources)}, table_{std::move(table)}
    {}

    // Writes a tested piece's rows; with `ahead` they go before the rows
    // written so far (a read from the last piece backwards).
    zdr_error_t append(const piece_column_list& piece, bool ahead)
    {
        if (piece.empty() || !piece.front()) return zdr_e_internal_local;
        const std::size_t rows = piece.front()->size();
        const std::size_t stride = sources_.size();
        if (rows == 0 || stride == 0) return zdr_e_ok;
        for (const std::size_t source : sources_)
            if (source != table_read_cells::table_text_source &&
                (source >= piece.size() || !piece[source] || piece[source]->size() != rows))
                return zdr_e_internal_local;
        zdr_query_cell_t* cells = result_.append_block(rows * stride);
        for (std::size_t j = 0; j < stride; ++j) {
            if (sources_[j] != table_read_cells::table_text_source) {
                fill_result_column(cells, stride, j, rows, *piece[sources_[j]], result_.payloads);
                continue;
            }
            // One pooled copy of the name, a use per cell.
            const payload_pool::interned copy = result_.payloads.intern_counted(table_.data(), table_.size());
            *copy.uses += rows - 1;
            zdr_query_cell_t cell = none_cell();
            cell.type = zdr_query_cell_string;
            cell.payload.string.data = static_cast<const char*>(copy.data);
            cell.payload.string.length = table_.size();
            for (std::size_t r = 0; r < rows; ++r) cells[r * stride + j] = cell;
        }
        if (!ahead) {
            result_.reserve_rows(result_.row_count() + rows);
            for (std::size_t r = 0; r < rows; ++r) result_.append_row(cells + r * stride);
            return zdr_e_ok;
        }
        std::vector<zdr_query_cell_t*>& front = earlier_.emplace_front();
        front.reserve(rows);
        for (std::size_t r = 0; r < rows; ++r) front.push_back(cells + r * stride);
        return zdr_e_ok;
    }

    query_result take()
    {
        if (!earlier_.empty()) {
            row_pointers rows;
            std::size_t total = result_.row_count();
            for (const auto& piece : earlier_) total += piece.size();
            rows.reserve(total);
            for (const auto& piece : earlier_) rows.insert(rows.end(), piece.begin(), piece.end());
            rows.insert(rows.end(), result_.rows.begin(), result_.rows.end());
            result_.rows = std::move(rows);
            earlier_.clear();
        }
        return std::move(result_);
    }

private:
    std::vector<std::size_t> sources_;
    std::string table_;
    query_result result_;
    std::deque<std::vector<zdr_query_cell_t*>> earlier_;
};

// The parts of a shard a limited read's first shard goes in: its first
// 64th, the next 4, the next 16, the rest (ends in 64ths of the shard).
constexpr std::array<std::int64_t, 4> first_shard_parts{1, 5, 21, 64};

// The offset (ms) of `sixty_fourths` 64ths into a shard of `size` ms.
std::int64_t part_offset(std::int64_t size, std::int64_t sixty_fourths) noexcept
{
    return static_cast<std::int64_t>(static_cast<__int128>(size) * sixty_fourths / 64);
}

// Keeps at most `room` of the rows `rows` selects: the first ones, or with
// `backwards` the last ones and every earlier one at the time of the first
// of those (rows of one time keep their order in the result, so a
// descending order by time may show any of them first).
void keep_at_most(row_bitmap& rows, std::uint64_t room, bool backwards, const row_times& times)
{
    if (rows.count() <= room) return;
    row_bitmap kept{rows.row_count};
    if (!backwards) {
        std::int64_t at = row_bitmap_find_next(rows, 0);
        for (std::uint64_t k = 0; k < room && at >= 0; ++k) {
            kept.set(static_cast<std::uint64_t>(at));
            at = row_bitmap_find_next(rows, static_cast<std::uint64_t>(at) + 1);
        }
        rows = std::move(kept);
        return;
    }
    std::vector<std::uint64_t> selected;
    selected.reserve(static_cast<std::size_t>(rows.count()));
    for (std::int64_t at = row_bitmap_find_next(rows, 0); at >= 0;
         at = row_bitmap_find_next(rows, static_cast<std::uint64_t>(at) + 1))
        selected.push_back(static_cast<std::uint64_t>(at));
    std::size_t first = selected.size() - static_cast<std::size_t>(room);
    if (room == 0) {
        first = selected.size();
    } else if (times.size() == rows.row_count) {
        while (first > 0 && times[selected[first - 1]] == times[selected[first]]) --first;
    }
    for (std::size_t k = first; k < selected.size(); ++k) kept.set(selected[k]);
    rows = std::move(kept);
}

// Where a table's tested pieces go.
struct piece_consumer {
    kept_cells* cells = nullptr;
    kept_columns* columns = nullptr;
    // Pieces read backwards, as columns: put in time order at the end.
    std::deque<piece_column_list> backwards;
};

// Where the pieces of one table's read lie, and how far the read is.
struct piece_walk {
    std::vector<time::time_range> ranges;
    std::vector<std::int64_t> shards;
    std::uint64_t shard_size = 0;
    bool backwards = false;
    // The parts a limit's first shard goes in (0: it is read whole), and
    // the next one of them.
    std::size_t parts = 0, part = 0;
    // The shards read, and how many the next piece reads.
    std::size_t done = 0;
    std::uint64_t width = 1;
};

// The ranges of the next piece into `read`; the number of shards it
// completes.
std::size_t next_piece(piece_walk& walk, table_read& read)
{
    if (walk.shards.empty()) return 0;
    if (walk.part < walk.parts) {
        const auto size = static_cast<std::int64_t>(walk.shard_size);
        const std::int64_t start = walk.shards[walk.backwards ? walk.shards.size() - 1 : 0];
        const std::int64_t from = part_offset(size, walk.part == 0 ? 0 : first_shard_parts[walk.part - 1]);
        const std::int64_t to = part_offset(size, first_shard_parts[walk.part]);
        read.ranges = walk.backwards ? clamp_to_span(walk.ranges, start + size - to, start + size - from)
                                     : clamp_to_span(walk.ranges, start + from, start + to);
        // A 64th of a shard: a small reply, read on this thread.
        read.few_rows = walk.part == 0;
        return ++walk.part == walk.parts ? 1 : 0;
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(walk.width, walk.shards.size() - walk.done));
    const std::size_t first = walk.backwards ? walk.shards.size() - walk.done - count : walk.done;
    read.ranges = clamp_to_shards(walk.ranges, walk.shards[first], walk.shards[first + count - 1],
                                  static_cast<std::int64_t>(walk.shard_size));
    return count;
}

// Reads one piece through the port; its columns, one row per row time,
// into `piece` as bare columns of the table.
zdr_error_t read_piece(select_run& run, const select_table_read& table, table_read& read, aggregated_column_map& piece)
{
    table_read* const one[] = {&read};
    if (const zdr_error_t code = run.cluster.read_tables(one); is_failure(code)) return code;
    run.point_count += read.point_count;
    if (read.results.size() != read.columns.size() || read.results.empty()) return zdr_e_internal_local;
    for (std::size_t i = 0; i < read.columns.size(); ++i) {
        if (!read.results[i] || read.results[i]->size() != read.timestamps.size()) return zdr_e_internal_local;
        piece.insert_or_assign(bare_column_key(table.table, read.columns[i]), read.results[i]);
    }
    return zdr_e_ok;
}

// The piece's columns cut in place (`read.results` holds them) to the rows
// that pass `condition`; past the limit (`room` rows left under it) a
// piece's rows are never shown.
zdr_error_t keep_passing_rows(select_run& run, const conditional_expression& condition, const std::string& table,
                              aggregated_column_map& piece, table_read& read, bool limited, std::uint64_t room,
                              bool backwards)
{
    auto kept = evaluate_condition_on_table(condition, piece, table, &run.message_sink());
    piece.clear();
    if (!kept) return kept.error();
    if (limited) keep_at_most(*kept, room, backwards, read.timestamps);
    for (const auto& column : read.results) {
        if (column->size() == kept->row_count) {
            column->filter_rows(*kept);
            continue;
        }
        // No column the condition could read: no row passes.
        if (kept->row_count != 0) return zdr_e_internal_local;
        column->clear();
    }
    return zdr_e_ok;
}

// A tested piece's columns handed on to where the table's pieces go.
zdr_error_t hand_on(piece_consumer& out, piece_column_list&& results, bool backwards)
{
    if (out.cells != nullptr) return out.cells->append(results, backwards);
    if (backwards) {
        out.backwards.push_front(std::move(results));
        return zdr_e_ok;
    }
    return out.columns->append(results);
}

// Reads one table piece by piece, tests each piece and hands its passing
// rows on; stops once the plan's passing limit of rows passed (0: reads
// every piece).
zdr_error_t read_table_pieces(select_run& run, const select_table_read& table, piece_consumer& out)
{
    const select_plan& plan = run.plan;
    const std::uint64_t limit = plan.passing_limit;
    piece_walk walk;
    walk.backwards = limit != 0 && plan.descending;

    table_read base;
    prepare_table_read(plan, table, base);
    walk.ranges = base.ranges;
    time::normalize_ranges(walk.ranges);
    walk.shard_size = base.described != nullptr ? base.described->shard_size : 0;
    if (base.holdings != nullptr && sharded(walk.shard_size))
        walk.shards =
            overlapping_shards(walk.ranges, base.holdings->shard_starts, static_cast<std::int64_t>(walk.shard_size));

    const conditional_expression& condition = table.client_where ? *table.client_where : plan.where;
    // A limit's first shard goes in growing parts, so that a condition that
    // passes at once costs a small part of a shard.
    walk.parts = limit != 0 && walk.shard_size >= static_cast<std::uint64_t>(first_shard_parts.back())
                     ? first_shard_parts.size()
                     : 0;
    std::uint64_t rows_read = 0, passed = 0;
    do {
        table_read read;
        prepare_table_read(plan, table, read);
        // The nodes cannot stop at a count of rows the client still tests.
        read.row_limit = 0;
        read.descending = false;
        const std::size_t count = next_piece(walk, read);
        aggregated_column_map piece;
        if (const zdr_error_t code = read_piece(run, table, read, piece); is_failure(code)) return code;
        rows_read += read.timestamps.size();
        if (const zdr_error_t code =
                keep_passing_rows(run, condition, table.table, piece, read, limit != 0, limit - passed, walk.backwards);
            is_failure(code))
            return code;
        passed += read.results.front()->size();
        if (const zdr_error_t code = hand_on(out, std::move(read.results), walk.backwards); is_failure(code))
            return code;
        walk.done += count;
        // The parts of the first shard count as one piece of one shard.
        if (count != 0) walk.width = next_piece_width(walk.width, rows_read, walk.done);
    } while (walk.done < walk.shards.size() && (limit == 0 || passed < limit));

    for (const piece_column_list& earlier : out.backwards)
        if (const zdr_error_t code = out.columns->append(earlier); is_failure(code)) return code;
    out.backwards.clear();
    return zdr_e_ok;
}

} // namespace filtered_read_detail

std::vector<std::int64_t> overlapping_shards(const std::vector<time::time_range>& ranges,
                                             const std::vector<std::int64_t>& shard_starts, std::int64_t shard_size)
{
    using namespace filtered_read_detail;
    std::vector<std::int64_t> out;
    if (shard_size <= 0 || shard_size == std::numeric_limits<std::int64_t>::max()) return out;
    for (const std::int64_t start : shard_starts) {
        const zdr::timespec begin = at_ms(start);
        const zdr::timespec end = at_ms(shard_end(start, shard_size));
        const bool overlaps = std::any_of(ranges.begin(), ranges.end(), [&](const time::time_range& r) {
            return r.first < r.second && r.first < end && begin < r.second;
        });
        // The estimate lists each shard once, ascending; one that does not
        // is read in its order, each start once.
        if (overlaps && (out.empty() || out.back() < start)) out.push_back(start);
    }
    return out;
}

std::vector<time::time_range> clamp_to_shards(const std::vector<time::time_range>& ranges, std::int64_t first,
                                              std::int64_t last, std::int64_t shard_size)
{
    return clamp_to_span(ranges, first, filtered_read_detail::shard_end(last, shard_size));
}

std::vector<time::time_range> clamp_to_span(const std::vector<time::time_range>& ranges, std::int64_t begin_ms,
                                            std::int64_t end_ms)
{
    using namespace filtered_read_detail;
    const zdr::timespec begin = at_ms(begin_ms);
    const zdr::timespec end = at_ms(end_ms);
    std::vector<time::time_range> out;
    for (const time::time_range& r : ranges) {
        const zdr::timespec b = std::max(r.first, begin);
        const zdr::timespec e = std::min(r.second, end);
        if (b < e) out.emplace_back(b, e);
    }
    // A span over none of the ranges reads nothing.
    if (out.empty()) out.emplace_back(begin, begin);
    return out;
}

std::uint64_t next_piece_width(std::uint64_t width, std::uint64_t rows_read, std::uint64_t shards_read) noexcept
{
    const std::uint64_t doubled = width > std::numeric_limits<std::uint64_t>::max() / 2 ? width : width * 2;
    if (shards_read == 0 || rows_read == 0) return std::max<std::uint64_t>(doubled, 1);
    const std::uint64_t per_shard = std::max<std::uint64_t>(rows_read / shards_read, 1);
    const std::uint64_t cap = std::max<std::uint64_t>(max_piece_rows / per_shard, 1);
    return std::clamp<std::uint64_t>(doubled, 1, cap);
}

zdr_error_t read_filtering_pieces(select_run& run)
{
    using namespace filtered_read_detail;
    const select_plan& plan = run.plan;
    table_read probe;
    prepare_table_read(plan, plan.tables.front(), probe);
    table_read_cells direct;
    if (run.rows != nullptr && direct_output_sources(plan, run.zone, probe, direct, true)) {
        kept_cells cells{std::move(direct.sources), plan.tables.front().table};
        piece_consumer out;
        out.cells = &cells;
        if (const zdr_error_t code = read_table_pieces(run, plan.tables.front(), out); is_failure(code)) return code;
        *run.rows = cells.take();
        run.filtered_by_read = true;
        return zdr_e_ok;
    }
    for (const select_table_read& table : plan.tables) {
        kept_columns columns;
        piece_consumer out;
        out.columns = &columns;
        if (const zdr_error_t code = read_table_pieces(run, table, out); is_failure(code)) return code;
        table_read names;
        prepare_table_read(plan, table, names);
        piece_column_list kept = columns.take();
        if (kept.size() != names.columns.size()) return zdr_e_internal_local;
        for (std::size_t i = 0; i < kept.size(); ++i)
            run.columns.insert_or_assign(bare_column_key(table.table, names.columns[i]), std::move(kept[i]));
    }
    run.filtered_by_read = true;
    return zdr_e_ok;
}

} // namespace zdr::query
