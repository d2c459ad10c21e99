#include "tests/support/node/table_rows.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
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
    };
    std::mutex lock;
    std::map<std::string, laid_out, std::less<>> by_table;
};

constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();

// Whether a cell of this kind (0 none, 1 int64, 2 double, 3 bytes, 4 time)
// belongs in a column of this type: a stored value of another kind is null.
bool kind_fits(int kind, std::uint8_t type)
{
    switch (type) {
    case column_type::double_value: return kind == 2;
    case column_type::int64:
    case column_type::symbol: return kind == 1;
    case column_type::timestamp: return kind == 4;
    case column_type::blob:
    case column_type::string: return kind == 3;
    default: return false;
    }
}

// One shard's rows as they are gathered (record rows, then each bucket's in
// name order), column by column, before they are put in time order.
struct shard_gathering {
    struct column {
        std::uint8_t type = 0;
        std::vector<std::uint64_t> words; // a double's bits or an int64, or two a time
        std::vector<std::string> texts;
        std::vector<std::uint8_t> none;
    };
    std::vector<std::int64_t> seconds;
    std::vector<std::int64_t> nanoseconds;
    std::vector<column> columns;

    explicit shard_gathering(const table& layout)
    {
        columns.resize(layout.columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) columns[i].type = layout.columns[i].type;
    }

    // A row with every cell none, to be filled by the set_ calls.
    void add_row(std::int64_t s, std::int64_t ns)
    {
        seconds.push_back(s);
        nanoseconds.push_back(ns);
        for (column& c : columns) {
            c.none.push_back(1);
            switch (value_kind(c.type)) {
            case 0: c.texts.emplace_back(); break;
            case 1: c.words.push_back(std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN())); break;
            case 3:
                c.words.push_back(static_cast<std::uint64_t>(int64_null));
                c.words.push_back(static_cast<std::uint64_t>(int64_null));
                break;
            default: c.words.push_back(static_cast<std::uint64_t>(int64_null)); break;
            }
        }
    }
    void set_word(std::size_t position, std::uint64_t v)
    {
        column& c = columns[position];
        c.words.back() = v;
        c.none.back() = 0;
    }
    void set_time(std::size_t position, std::int64_t s, std::int64_t ns)
    {
        column& c = columns[position];
        c.words[c.words.size() - 2] = static_cast<std::uint64_t>(s);
        c.words.back() = static_cast<std::uint64_t>(ns);
        c.none.back() = 0;
    }
    void set_text(std::size_t position, std::string_view v)
    {
        column& c = columns[position];
        c.texts.back().assign(v);
        c.none.back() = 0;
    }
    // Places a cell (kind as kind_fits takes it) at every position whose
    // column has that index and whose type it fits.
    template <typename Set>
    void place(const std::vector<std::vector<std::size_t>>& positions, std::uint64_t index, int kind, Set&& set)
    {
        if (index >= positions.size()) return;
        for (const std::size_t p : positions[static_cast<std::size_t>(index)])
            if (kind_fits(kind, columns[p].type)) set(p);
    }

    // The rows in time order (rows of equal time in gathered order), laid
    // out as a read reply carries them.
    shard_columns finish(std::int64_t start) &&
    {
        const std::size_t n = seconds.size();
        std::vector<std::size_t> order;
        bool sorted = true;
        for (std::size_t i = 1; i < n && sorted; ++i)
            sorted = std::pair{seconds[i - 1], nanoseconds[i - 1]} <= std::pair{seconds[i], nanoseconds[i]};
        if (!sorted) {
            order.resize(n);
            for (std::size_t i = 0; i < n; ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return std::pair{seconds[a], nanoseconds[a]} < std::pair{seconds[b], nanoseconds[b]};
            });
        }
        const auto at = [&](std::size_t i) { return sorted ? i : order[i]; };
        shard_columns out;
        out.seconds.resize(n);
        out.nanoseconds.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            out.seconds[i] = seconds[at(i)];
            out.nanoseconds[i] = nanoseconds[at(i)];
        }
        std::vector<std::int64_t>().swap(seconds);
        std::vector<std::int64_t>().swap(nanoseconds);
        out.offsets.resize(n * 8);
        for (std::size_t i = 0; i < n; ++i) {
            const __int128 ns = static_cast<__int128>(out.seconds[i]) * 1'000'000'000 + out.nanoseconds[i] -
                                static_cast<__int128>(start) * 1'000'000;
            if (ns < std::numeric_limits<std::int64_t>::min() || ns > std::numeric_limits<std::int64_t>::max()) {
                std::vector<std::uint8_t>().swap(out.offsets);
                out.offsets_fit = false;
                break;
            }
            body_writer::put_u64(out.offsets.data() + i * 8, static_cast<std::uint64_t>(static_cast<std::int64_t>(ns)));
        }
        out.columns.resize(columns.size());
        for (std::size_t position = 0; position < columns.size(); ++position) {
            column& from = columns[position];
            shard_columns::column& to = out.columns[position];
            to.type = from.type;
            to.kind = value_kind(from.type);
            to.width = to.kind == 0 ? 0 : to.kind == 3 ? 16 : 8;
            if (std::find(from.none.begin(), from.none.end(), std::uint8_t{1}) != from.none.end()) {
                to.none.resize(n);
                for (std::size_t i = 0; i < n; ++i) to.none[i] = from.none[at(i)];
            }
            if (to.width == 0) {
                std::size_t bytes = 0;
                for (const std::string& t : from.texts) bytes += t.size() + 10;
                body_writer w;
                w.bytes.reserve(bytes);
                to.starts.reserve(n + 1);
                for (std::size_t i = 0; i < n; ++i) {
                    to.starts.push_back(w.bytes.size());
                    w.byte_run(std::string_view{from.texts[at(i)]});
                }
                to.starts.push_back(w.bytes.size());
                w.bytes.shrink_to_fit();
                to.values = std::move(w.bytes);
            } else {
                const std::size_t words = to.width / 8;
                to.values.resize(n * to.width);
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t k = 0; k < words; ++k)
                        body_writer::put_u64(to.values.data() + (i * words + k) * 8, from.words[at(i) * words + k]);
                if (to.kind == 2)
                    for (std::size_t i = 0; i < n; ++i) {
                        const std::int64_t v = to.int_at(i);
                        if (v == std::numeric_limits<std::int64_t>::min()) continue;
                        to.low = std::min(to.low, v);
                        to.high = std::max(to.high, v);
                    }
            }
            from = column{};
        }
        return out;
    }
};

// The layout positions of each column index (indexes past the table's
// largest have none).
std::vector<std::vector<std::size_t>> positions_by_index(const table& layout)
{
    std::vector<std::vector<std::size_t>> out;
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        const std::uint64_t index = layout.columns[i].index;
        if (index > (std::uint64_t{1} << 20)) continue; // no stored row has such a cell
        if (out.size() <= index) out.resize(static_cast<std::size_t>(index) + 1);
        out[static_cast<std::size_t>(index)].push_back(i);
    }
    return out;
}

// Adds the rows of one bucket's content (the layout of ops_push.cpp: per row
// varint seconds, varint nanoseconds, varint cell count, per cell a tag and
// its value) to the shard, each cell at the positions of its index. The
// bytes are the node's own; a content that ends early ends the rows there.
void gather_bucket(shard_gathering& shard, const std::vector<std::vector<std::size_t>>& positions,
                   std::span<const std::uint8_t> content)
{
    body_reader r{content};
    while (r.ok() && r.left() != 0) {
        const auto s = static_cast<std::int64_t>(r.varint());
        const auto ns = static_cast<std::int64_t>(r.varint());
        const std::uint64_t n = r.varint();
        if (!r.ok()) return;
        shard.add_row(s, ns);
        for (std::uint64_t index = 0; index < n && r.ok(); ++index) {
            switch (r.u8()) {
            case 1: {
                const std::uint64_t v = r.u64();
                shard.place(positions, index, 1, [&](std::size_t p) { shard.set_word(p, v); });
                break;
            }
            case 2: {
                const std::uint64_t v = r.u64();
                shard.place(positions, index, 2, [&](std::size_t p) { shard.set_word(p, v); });
                break;
            }
            case 3: {
                const std::string_view v = r.byte_run();
                shard.place(positions, index, 3, [&](std::size_t p) { shard.set_text(p, v); });
                break;
            }
            case 4: {
                const auto ts = static_cast<std::int64_t>(r.varint());
                const auto tns = static_cast<std::int64_t>(r.varint());
                shard.place(positions, index, 4, [&](std::size_t p) { shard.set_time(p, ts, tns); });
                break;
            }
            default: break;
            }
        }
    }
}

// Adds a record row (cells in the record's column order) to the shard.
void gather_record_row(shard_gathering& shard, const std::vector<std::vector<std::size_t>>& positions,
                       const table& record, const table_row& row)
{
    shard.add_row(row.seconds, row.nanoseconds);
    for (std::size_t i = 0; i < row.cells.size() && i < record.columns.size(); ++i) {
        const table_cell& cell = row.cells[i];
        const std::uint64_t index = record.columns[i].index;
        if (const auto* v = std::get_if<std::int64_t>(&cell))
            shard.place(positions, index, 1, [&](std::size_t p) { shard.set_word(p, static_cast<std::uint64_t>(*v)); });
        else if (const auto* d = std::get_if<double>(&cell))
            shard.place(positions, index, 2,
                        [&](std::size_t p) { shard.set_word(p, std::bit_cast<std::uint64_t>(*d)); });
        else if (const auto* t = std::get_if<std::string>(&cell))
            shard.place(positions, index, 3, [&](std::size_t p) { shard.set_text(p, *t); });
        else if (const auto* tv = std::get_if<std::pair<std::int64_t, std::int64_t>>(&cell))
            shard.place(positions, index, 4, [&](std::size_t p) { shard.set_time(p, tv->first, tv->second); });
    }
}

// The rows of the layout column by column, read where they are stored: the
// record's rows, then each committed bucket's in name order (no bucket
// copied), each shard then put in time order.
shard_rows lay_out(node_core& node, const table& layout)
{
    const std::vector<std::vector<std::size_t>> positions = positions_by_index(layout);
    std::map<std::int64_t, shard_gathering> gathered;
    const auto shard_at = [&](std::int64_t start) -> shard_gathering& {
        auto found = gathered.find(start);
        if (found == gathered.end()) found = gathered.emplace(start, shard_gathering{layout}).first;
        return found->second;
    };
    if (const std::shared_ptr<const table> record = node.state<table_store>().share(layout.name))
        for (const auto& [start, rows] : record->shards) {
            shard_gathering& shard = shard_at(start);
            for (const table_row& row : rows) gather_record_row(shard, positions, *record, row);
        }
    // Each committed bucket decoded where it lies (the store's lock held
    // while it is, no entry copied); entries are visited in key order, so
    // each bucket's rows are gathered apart and joined in name order after.
    std::map<std::string, std::pair<std::int64_t, shard_gathering>> by_bucket;
    (void)node.state<entry_store>().select([&](const entry& e) {
        const std::optional<std::int64_t> start = pushed_bucket_shard(e.name, layout.name);
        if (!start || e.content.empty()) return false;
        auto& piece = by_bucket.try_emplace(e.name, *start, shard_gathering{layout}).first->second;
        gather_bucket(piece.second, positions, e.content);
        return false;
    });
    for (auto& [name, started] : by_bucket) {
        auto& [start, piece] = started;
        shard_gathering& shard = shard_at(start);
        if (shard.seconds.empty()) {
            shard = std::move(piece);
            continue;
        }
        shard.seconds.insert(shard.seconds.end(), piece.seconds.begin(), piece.seconds.end());
        shard.nanoseconds.insert(shard.nanoseconds.end(), piece.nanoseconds.begin(), piece.nanoseconds.end());
        for (std::size_t p = 0; p < shard.columns.size(); ++p) {
            auto& to = shard.columns[p];
            auto& from = piece.columns[p];
            to.words.insert(to.words.end(), from.words.begin(), from.words.end());
            to.none.insert(to.none.end(), from.none.begin(), from.none.end());
            to.texts.insert(to.texts.end(), std::make_move_iterator(from.texts.begin()),
                            std::make_move_iterator(from.texts.end()));
        }
        piece = shard_gathering{layout};
    }
    shard_rows out;
    for (auto& [start, shard] : gathered)
        if (!shard.seconds.empty()) out.emplace(start, std::move(shard).finish(start));
    return out;
}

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
    // The earlier layout is let go before the new one is made: two layouts
    // of a large table need not be held at once.
    {
        std::lock_guard guard{cache.lock};
        cache.by_table.erase(layout.name);
    }
    auto rows = std::make_shared<const shard_rows>(lay_out(node, layout));
    std::lock_guard guard{cache.lock};
    cache.by_table.insert_or_assign(layout.name,
                                    stored_rows_cache::laid_out{layout.columns, entries, std::move(sources), rows});
    return rows;
}

std::string_view shard_columns::column::text_at(std::size_t row) const noexcept
{
    if (width != 0) return {};
    body_reader r{std::span{values}.subspan(starts[row], starts[row + 1] - starts[row])};
    const std::string_view text = r.byte_run();
    return text;
}

bool shard_columns::column::null_at(std::size_t row) const noexcept
{
    if (is_none(row)) return true;
    switch (kind) {
    case 0: return starts[row + 1] - starts[row] <= 1; // an empty text is its length byte alone
    case 1: return std::isnan(double_at(row));
    case 3: return time_at(row) == std::pair{int64_null, int64_null};
    default: return int_at(row) == int64_null;
    }
}

table_cell shard_columns::column::cell(std::size_t row) const
{
    if (is_none(row)) return std::monostate{};
    switch (kind) {
    case 0: return std::string{text_at(row)};
    case 1: return double_at(row);
    case 3: return time_at(row);
    default: return int_at(row);
    }
}

void write_column_values(body_writer& w, const shard_columns::column& column, std::span<const std::size_t> picked)
{
    w.u8(column.kind).varint(picked.size());
    if (column.width != 0) {
        std::uint8_t* out = w.grow(picked.size() * column.width);
        for (const std::size_t i : picked) {
            std::memcpy(out, column.values.data() + i * column.width, column.width);
            out += column.width;
        }
        return;
    }
    for (const std::size_t i : picked)
        w.raw(std::span{column.values}.subspan(column.starts[i], column.starts[i + 1] - column.starts[i]));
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

std::map<std::int64_t, std::vector<table_row>> rows_of(node_core& node, const table& layout)
{
    std::map<std::int64_t, std::vector<table_row>> out;
    const auto place = [&](table_row& row, std::uint64_t index, table_cell cell) {
        for (std::size_t i = 0; i < layout.columns.size(); ++i)
            if (layout.columns[i].index == index && fits(cell, layout.columns[i].type)) row.cells[i] = cell;
    };

    if (const std::shared_ptr<const table> record = node.state<table_store>().share(layout.name))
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
    if (const std::shared_ptr<const table> record = node.state<table_store>().share(table_name))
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
