#include "tests/support/node/table_rows.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/node/body_codec.hpp"
#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/node_core.hpp"
#include "tests/support/node/ops_push.hpp"

namespace zdr::test::node {

namespace {

struct shard_read_counts {
    std::mutex lock;
    std::map<std::string, std::map<std::int64_t, std::uint64_t>, std::less<>> by_table;
    std::map<std::string, std::vector<std::vector<read_range>>, std::less<>> requests;
};

bool fits(const table_cell& cell, std::uint8_t type)
{
    switch (type) {
    case column_type::double_value: return std::holds_alternative<double>(cell);
    case column_type::int64:
    case column_type::symbol: return std::holds_alternative<std::int64_t>(cell);
    case column_type::timestamp: return std::holds_alternative<std::pair<std::int64_t, std::int64_t>>(cell);
    default: return std::holds_alternative<std::string>(cell);
    }
}

table_cell cell_of(const pushed_cell& c)
{
    if (const auto* i = std::get_if<std::int64_t>(&c)) return *i;
    if (const auto* d = std::get_if<double>(&c)) return *d;
    if (const auto* s = std::get_if<std::string>(&c)) return *s;
    if (const auto* t = std::get_if<std::pair<std::int64_t, std::int64_t>>(&c)) return *t;
    return std::monostate{};
}

// The last rows laid out per table, with what they were made from.
// What rows_of reads for a table: its record and its pushed buckets, each
// by its stamp. Changes of other tables leave it as it is, so that a read
// after a push to another table finds its rows still laid out.
struct row_sources {
    std::uint64_t record = 0;
    std::vector<std::pair<std::string, std::uint64_t>> buckets;
    friend bool operator==(const row_sources&, const row_sources&) = default;
};

row_sources sources_of(node_core& node, std::string_view table)
{
    return {node.state<table_store>().stamp(table), pushed_bucket_stamps(node, table)};
}

struct stored_rows_cache {
    struct laid_out {
        std::vector<table_column> columns; // of the layout
        std::uint64_t entries = 0;         // the entry store's generation, read before the sources
        row_sources sources;               // read before the rows were
        std::shared_ptr<const shard_rows> rows;
        std::shared_ptr<const shard_run_map> runs; // null until a read wants them
    };
    std::mutex lock;
    std::map<std::string, laid_out, std::less<>> by_table;
};

} // namespace

std::shared_ptr<const shard_rows> stored_rows(node_core& node, const table& layout)
{
    // Read before the rows: a change made while they are laid out leaves
    // them marked with the older sources, and the next read lays them out
    // again. An entry store whose generation has not moved since the
    // sources were read holds the same buckets: their names and stamps are
    // not listed again (a walk of every entry per read).
    const std::uint64_t entries = node.state<entry_store>().generation();
    const std::uint64_t record = node.state<table_store>().stamp(layout.name);
    auto& cache = node.state<stored_rows_cache>();
    {
        std::lock_guard guard{cache.lock};
        const auto found = cache.by_table.find(layout.name);
        if (found != cache.by_table.end() && found->second.entries == entries &&
            found->second.sources.record == record && found->second.columns == layout.columns)
            return found->second.rows;
    }
    row_sources sources = sources_of(node, layout.name);
    {
        std::lock_guard guard{cache.lock};
        const auto found = cache.by_table.find(layout.name);
        if (found != cache.by_table.end() && found->second.sources == sources &&
            found->second.columns == layout.columns) {
            found->second.entries = entries;
            return found->second.rows;
        }
    }
    auto rows = std::make_shared<const shard_rows>(rows_of(node, layout));
    std::lock_guard guard{cache.lock};
    cache.by_table.insert_or_assign(
        layout.name, stored_rows_cache::laid_out{layout.columns, entries, std::move(sources), rows, nullptr});
    return rows;
}

namespace {

// The cell at `position` of a row; none past the row's cells.
const table_cell& cell_at(const table_row& row, std::size_t position)
{
    static const table_cell none;
    return position < row.cells.size() ? row.cells[position] : none;
}

// Appends the values of column `position` of rows 0..count-1 (row(i) gives
// row i) as a reply carries them after the kind byte and the count; a
// missing cell or one of another kind is the column's null. With `starts`,
// the offset of each row's value is appended, then the end.
template <typename Row>
void append_values(body_writer& w, std::uint8_t type, std::size_t position, std::size_t count, Row&& row,
                   std::vector<std::size_t>* starts)
{
    switch (type) {
    case column_type::blob:
    case column_type::string:
        for (std::size_t i = 0; i < count; ++i) {
            if (starts) starts->push_back(w.bytes.size());
            const auto* s = std::get_if<std::string>(&cell_at(row(i), position));
            w.byte_run(s ? std::string_view{*s} : std::string_view{});
        }
        if (starts) starts->push_back(w.bytes.size());
        return;
    case column_type::double_value: {
        std::uint8_t* out = w.grow(count * 8);
        for (std::size_t i = 0; i < count; ++i) {
            const auto* d = std::get_if<double>(&cell_at(row(i), position));
            body_writer::put_u64(out, std::bit_cast<std::uint64_t>(d ? *d : std::numeric_limits<double>::quiet_NaN()));
            out += 8;
        }
        return;
    }
    case column_type::timestamp: {
        std::uint8_t* out = w.grow(count * 16);
        for (std::size_t i = 0; i < count; ++i) {
            const auto* t = std::get_if<std::pair<std::int64_t, std::int64_t>>(&cell_at(row(i), position));
            const auto v =
                t ? *t : std::pair{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()};
            body_writer::put_u64(out, static_cast<std::uint64_t>(v.first));
            body_writer::put_u64(out + 8, static_cast<std::uint64_t>(v.second));
            out += 16;
        }
        return;
    }
    default: {
        std::uint8_t* out = w.grow(count * 8);
        for (std::size_t i = 0; i < count; ++i) {
            const auto* v = std::get_if<std::int64_t>(&cell_at(row(i), position));
            body_writer::put_u64(out, static_cast<std::uint64_t>(v ? *v : std::numeric_limits<std::int64_t>::min()));
            out += 8;
        }
    }
    }
}

shard_runs runs_of(const table& layout, std::int64_t start, const std::vector<table_row>& rows)
{
    shard_runs out;
    out.offsets.resize(rows.size() * 8);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const __int128 ns = static_cast<__int128>(rows[i].seconds) * 1'000'000'000 + rows[i].nanoseconds -
                            static_cast<__int128>(start) * 1'000'000;
        if (ns < std::numeric_limits<std::int64_t>::min() || ns > std::numeric_limits<std::int64_t>::max()) {
            out.offsets.clear();
            out.offsets_fit = false;
            break;
        }
        body_writer::put_u64(out.offsets.data() + i * 8, static_cast<std::uint64_t>(static_cast<std::int64_t>(ns)));
    }
    out.columns.resize(layout.columns.size());
    for (std::size_t position = 0; position < layout.columns.size(); ++position) {
        const std::uint8_t type = layout.columns[position].type;
        shard_runs::column& column = out.columns[position];
        column.kind = value_kind(type);
        column.width = column.kind == 0 ? 0 : column.kind == 3 ? 16 : 8;
        body_writer w;
        append_values(
            w, type, position, rows.size(), [&](std::size_t i) -> const table_row& { return rows[i]; },
            column.width == 0 ? &column.starts : nullptr);
        column.values = std::move(w.bytes);
    }
    return out;
}

} // namespace

std::uint8_t value_kind(std::uint8_t type) noexcept
{
    switch (type) {
    case column_type::blob:
    case column_type::string: return 0;
    case column_type::double_value: return 1;
    case column_type::timestamp: return 3;
    default: return 2;
    }
}

stored_shards stored_rows_and_runs(node_core& node, const table& layout)
{
    stored_shards out;
    out.rows = stored_rows(node, layout);
    auto& cache = node.state<stored_rows_cache>();
    {
        std::lock_guard guard{cache.lock};
        const auto found = cache.by_table.find(layout.name);
        if (found != cache.by_table.end() && found->second.rows == out.rows && found->second.runs) {
            out.runs = found->second.runs;
            return out;
        }
    }
    auto runs = std::make_shared<shard_run_map>();
    for (const auto& [start, rows] : *out.rows) runs->emplace(start, runs_of(layout, start, rows));
    out.runs = runs;
    std::lock_guard guard{cache.lock};
    const auto found = cache.by_table.find(layout.name);
    if (found != cache.by_table.end() && found->second.rows == out.rows) found->second.runs = out.runs;
    return out;
}

std::map<std::int64_t, std::vector<table_row>> rows_of(node_core& node, const table& layout)
{
    std::map<std::int64_t, std::vector<table_row>> out;
    const auto place = [&](table_row& row, std::uint64_t index, table_cell cell) {
        for (std::size_t i = 0; i < layout.columns.size(); ++i)
            if (layout.columns[i].index == index && fits(cell, layout.columns[i].type)) row.cells[i] = cell;
    };

    if (const std::optional<table> record = node.state<table_store>().copy(layout.name))
        for (const auto& [start, rows] : record->shards)
            for (const table_row& stored : rows) {
                table_row row{stored.seconds, stored.nanoseconds, std::vector<table_cell>(layout.columns.size())};
                for (std::size_t i = 0; i < stored.cells.size() && i < record->columns.size(); ++i)
                    place(row, record->columns[i].index, stored.cells[i]);
                out[start].push_back(std::move(row));
            }

    for (const pushed_row& pushed : pushed_rows(node, layout.name)) {
        table_row row{pushed.seconds, pushed.nanoseconds, std::vector<table_cell>(layout.columns.size())};
        for (std::size_t index = 0; index < pushed.cells.size(); ++index)
            place(row, index, cell_of(pushed.cells[index]));
        out[pushed.shard_start].push_back(std::move(row));
    }

    for (auto& [start, rows] : out)
        std::stable_sort(rows.begin(), rows.end(), [](const table_row& a, const table_row& b) {
            return std::pair{a.seconds, a.nanoseconds} < std::pair{b.seconds, b.nanoseconds};
        });
    return out;
}

namespace {

// The shard list of each table as last made, kept while the entry store's
// generation and the table record's stamp stand: the list walks every entry
// of the store, which a range estimate would otherwise pay at each statement.
struct shard_starts_cache {
    struct listed {
        std::uint64_t entries = 0;
        std::uint64_t record = 0;
        std::vector<std::int64_t> starts;
    };
    std::mutex lock;
    std::map<std::string, listed, std::less<>> by_table;
};

} // namespace

std::vector<std::int64_t> shard_starts_of(node_core& node, std::string_view table_name)
{
    // Read before the list is made, as stored_rows reads them: a change made
    // meanwhile leaves the list marked older, and the next request lists again.
    const std::uint64_t entries = node.state<entry_store>().generation();
    const std::uint64_t record = node.state<table_store>().stamp(table_name);
    auto& cache = node.state<shard_starts_cache>();
    {
        std::lock_guard guard{cache.lock};
        const auto found = cache.by_table.find(table_name);
        if (found != cache.by_table.end() && found->second.entries == entries && found->second.record == record)
            return found->second.starts;
    }
    std::vector<std::int64_t> out;
    if (const std::optional<table> record = node.state<table_store>().copy(table_name))
        for (const auto& [start, rows] : record->shards) out.push_back(start);
    for (const std::int64_t start : pushed_shard_starts(node, table_name)) out.push_back(start);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    std::lock_guard guard{cache.lock};
    cache.by_table.insert_or_assign(std::string{table_name}, shard_starts_cache::listed{entries, record, out});
    return out;
}

void count_shard_read(node_core& node, std::string_view table_name, std::int64_t shard_start)
{
    count_shard_reads(node, table_name, {&shard_start, 1});
}

void count_shard_reads(node_core& node, std::string_view table_name, std::span<const std::int64_t> shard_starts)
{
    if (shard_starts.empty()) return;
    auto& counts = node.state<shard_read_counts>();
    std::lock_guard guard{counts.lock};
    auto found = counts.by_table.find(table_name);
    if (found == counts.by_table.end()) found = counts.by_table.try_emplace(std::string{table_name}).first;
    for (const std::int64_t start : shard_starts) ++found->second[start];
}

std::map<std::int64_t, std::uint64_t> shard_reads(node_core& node, std::string_view table_name)
{
    auto& counts = node.state<shard_read_counts>();
    std::lock_guard guard{counts.lock};
    const auto found = counts.by_table.find(table_name);
    return found == counts.by_table.end() ? std::map<std::int64_t, std::uint64_t>{} : found->second;
}

void reset_shard_reads(node_core& node)
{
    auto& counts = node.state<shard_read_counts>();
    std::lock_guard guard{counts.lock};
    counts.by_table.clear();
    counts.requests.clear();
}

void record_read_request(node_core& node, std::string_view table_name, std::vector<read_range> ranges)
{
    auto& counts = node.state<shard_read_counts>();
    std::lock_guard guard{counts.lock};
    auto found = counts.requests.find(table_name);
    if (found == counts.requests.end()) found = counts.requests.try_emplace(std::string{table_name}).first;
    found->second.push_back(std::move(ranges));
}

std::vector<std::vector<read_range>> read_requests(node_core& node, std::string_view table_name)
{
    auto& counts = node.state<shard_read_counts>();
    std::lock_guard guard{counts.lock};
    const auto found = counts.requests.find(table_name);
    return found == counts.requests.end() ? std::vector<std::vector<read_range>>{} : found->second;
}

void write_column_values(body_writer& w, std::uint8_t type, std::size_t position,
                         const std::vector<const table_row*>& rows)
{
    w.u8(value_kind(type)).varint(rows.size());
    append_values(
        w, type, position, rows.size(), [&](std::size_t i) -> const table_row& { return *rows[i]; }, nullptr);
}

} // namespace zdr::test::node
