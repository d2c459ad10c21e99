/*
 * Turns rows that the bulk reader has buffered into one owned block of column arrays, consuming
 * them on the way. take_rows settles how many rows it can give, fills one array per column with
 * nulls, then walks the tables' chunks from the front and copies a run of rows at a time over the
 * nulls. The row times of a run are written before its columns, because a $timestamp column is
 * copied from them. String and blob bytes go into the block's arena, while symbol texts stay in
 * the maps of bulk_fetch_state.
 */
#include "zdr/query/distributed/bulk_reader.hpp"
#include "zdr/query/distributed/bulk_reader_parts.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zdr/serialization/null_values.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

const bulk_reader_content* bulk_reader::record_of(const owned_content& c) noexcept { return &c.record; }

namespace {

template <typename T>
[[nodiscard]] zdr::detail::invoke_deleter bulk_own(std::vector<T>* v)
{
    return zdr::detail::invoke_deleter::owning(v);
}

// One value array per column for `n` rows, every value null (NaN, the null
// int64, the null time point, empty bytes); `data[c]` the array of column c.
void make_null_columns(bulk_reader::owned_content& owner, const std::vector<bulk_reader_column>& columns, std::size_t n,
                       std::vector<void*>& data)
{
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const bulk_reader_column& d = columns[c];
        // The record keeps a bare pointer to the name pushed here and another to the array made
        // below. The list of names must leave its entries in place as it grows, and an array must
        // not be resized once its address is taken.
        owner.names.push_back(d.name);
        zdr_exp_batch_push_column_t& rec = owner.columns[c];
        rec.name = owner.names.back().c_str();
        auto place = [&]<typename T>(T null_value, zdr_column_type_t type, const char* label) {
            auto* v = new std::vector<T>(n, null_value);
            owner.arrays.emplace_back(bulk_own(v), label);
            rec.data_type = type;
            rec.data = v->data();
            data[c] = v->data();
        };
        // The two columns the reader makes itself get their type from their index: $table is a
        // string (4) and $timestamp a timestamp (3), whatever d.type says. A symbol column falls
        // to the default branch and becomes a string column, since its codes are replaced by
        // texts.
        const std::int8_t type = d.index == bulk_table_index ? 4 : d.index == bulk_timestamp_index ? 3 : d.type;
        switch (static_cast<kernel::column_type>(type)) {
        case kernel::column_type::double_:
            place(std::numeric_limits<double>::quiet_NaN(), zdr_column_type_t(0), "double column");
            break;
        case kernel::column_type::blob: place(zdr_blob_t{nullptr, 0}, zdr_column_type_t(1), "blob column"); break;
        case kernel::column_type::int64: place(zdr::int64_null, zdr_column_type_t(2), "int64 column"); break;
        case kernel::column_type::timestamp:
            place(zdr::timespec{zdr::int64_null, zdr::int64_null}, zdr_column_type_t(3), "timestamp column");
            break;
        default: place(zdr_string_t{nullptr, 0}, zdr_column_type_t(4), "string column"); break;
        }
    }
}

// The texts of `k` symbol codes; a negative code, one the map does not
// hold and one of an empty text stay null. The small codes (those of most
// symbol tables) are looked up once per call.
void copy_symbol_texts(const std::unordered_map<std::int64_t, std::string>& map, const std::int64_t* codes,
                       std::size_t k, zdr_string_t* v)
{
    // The scratch tables are made on the first small code, so a run of nulls or large codes does
    // not pay for them. For the codes 7, 7, 5000, 7 the map is searched twice: once for 7, and
    // once for 5000, which bypasses the tables.
    constexpr std::int64_t dense = 4096;
    std::vector<zdr_string_t> texts;
    std::vector<std::uint8_t> looked; // 0 not yet, 1 a text, 2 null
    auto lookup = [&map](std::int64_t code) -> zdr_string_t {
        const auto found = map.find(code);
        if (found == map.end() || found->second.empty()) return {nullptr, 0};
        // The text is not copied: the row points into the map's own string. An unordered_map keeps
        // its elements in place when it rehashes, so later additions do no harm, but an entry must
        // not be changed or erased while a row points at it.
        return {found->second.data(), found->second.size()};
    };
    for (std::size_t r = 0; r < k; ++r) {
        const std::int64_t code = codes[r];
        if (code < 0) continue;
        if (code >= dense) {
            if (const zdr_string_t t = lookup(code); t.data != nullptr) v[r] = t;
            continue;
        }
        if (looked.empty()) {
            texts.resize(dense);
            looked.assign(dense, 0);
        }
        const auto at = static_cast<std::size_t>(code);
        if (looked[at] == 0) {
            texts[at] = lookup(code);
            looked[at] = texts[at].data != nullptr ? 1 : 2;
        }
        if (looked[at] == 1) v[r] = texts[at];
    }
}

// Rows o .. o + k of one chunk's times (query::row_time's values): in 64
// bits while the offset leaves no room for an overflow, the exact form for
// any other offset.
void copy_row_times(const bulk_chunk& chunk, std::size_t o, std::size_t k, zdr::timespec* out)
{
    // Division truncates toward zero, so a time before the epoch is moved to a non-negative
    // remainder. A base of -1500 ms gives -1 and -500, corrected to -2 s and 500 ms; an offset of
    // 700'000'000 ns then makes t 1'200'000'000 and the row time -1 s plus 200'000'000 ns.
    std::int64_t seconds = chunk.base_ms / 1000;
    std::int64_t millis = chunk.base_ms % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const std::int64_t base_ns = millis * 1'000'000; // in [0, 1e9)
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max() - 1'000'000'000;
    for (std::size_t r = 0; r < k; ++r) {
        const std::int64_t offset = chunk.offsets_ns[o + r];
        if (offset < 0 || offset > most) {
            out[r] = chunk.row_time(o + r);
            continue;
        }
        const std::int64_t t = base_ns + offset;
        out[r] = {seconds + t / 1'000'000'000, t % 1'000'000'000};
    }
}

// Rows o .. o + k of one chunk into rows pos .. pos + k of the content's
// columns (their row times already in place): the table's name, the row
// times, and each column's values; a column the chunk lacks, or holds in
// another kind or with fewer values, stays null.
void copy_chunk_rows(bulk_reader::owned_content& owner, const std::vector<bulk_reader_column>& columns,
                     const std::vector<void*>& data, const bulk_fetch_state& shared, const bulk_chunk& chunk,
                     std::size_t o, std::size_t k, std::size_t pos, const char* table_text, std::size_t table_text_size)
{
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const bulk_reader_column& d = columns[c];
        if (d.index == bulk_table_index) {
            auto* v = static_cast<zdr_string_t*>(data[c]) + pos;
            for (std::size_t r = 0; r < k; ++r) v[r] = {table_text, table_text_size};
            continue;
        }
        if (d.index == bulk_timestamp_index) {
            std::memcpy(static_cast<zdr::timespec*>(data[c]) + pos, owner.timestamps.data() + pos,
                        k * sizeof(zdr::timespec));
            continue;
        }
        const bulk_column_values* values = chunk.find(static_cast<std::uint64_t>(d.index));
        if (values == nullptr) continue;
        switch (static_cast<kernel::column_type>(d.type)) {
        case kernel::column_type::double_:
            // The size test keeps the copy inside the column's values and decides for the run as a
            // whole. With 100 values, o = 80 and k = 30, nothing is copied and the 30 rows stay
            // null, even the 20 that have a value.
            if (const auto* x = std::get_if<std::vector<double>>(values); x && x->size() >= o + k)
                std::memcpy(static_cast<double*>(data[c]) + pos, x->data() + o, k * sizeof(double));
            break;
        case kernel::column_type::int64:
            if (const auto* x = std::get_if<std::vector<std::int64_t>>(values); x && x->size() >= o + k)
                std::memcpy(static_cast<std::int64_t*>(data[c]) + pos, x->data() + o, k * 8);
            break;
        case kernel::column_type::timestamp:
            if (const auto* x = std::get_if<std::vector<zdr::timespec>>(values); x && x->size() >= o + k)
                std::memcpy(static_cast<zdr::timespec*>(data[c]) + pos, x->data() + o, k * sizeof(zdr::timespec));
            break;
        case kernel::column_type::symbol: {
            const auto* x = std::get_if<std::vector<std::int64_t>>(values);
            if (!x || x->size() < o + k || !d.symbol_table) break;
            const auto map = shared.symbols.find(*d.symbol_table);
            if (map == shared.symbols.end()) break;
            copy_symbol_texts(map->second, x->data() + o, k, static_cast<zdr_string_t*>(data[c]) + pos);
            break;
        }
        case kernel::column_type::blob:
        case kernel::column_type::string: {
            const auto* x = std::get_if<std::vector<std::string>>(values);
            if (!x || x->size() < o + k) break;
            // Blob and string values share the pointer-and-length layout.
            auto* v = static_cast<zdr_string_t*>(data[c]) + pos;
            for (std::size_t r = 0; r < k; ++r) {
                const std::string& s = (*x)[o + r];
                // The bytes are copied because take_rows drops a chunk, and its strings with it,
                // once its last row is taken. An empty string is skipped and keeps the null
                // pointer and zero length, so empty and null look the same in the result.
                if (!s.empty()) v[r] = {owner.arena->copy(s.data(), s.size()), s.size()};
            }
            break;
        }
        default: break;
        }
    }
}

} // namespace

zdr_error_t bulk_reader::take_rows(const std::vector<bulk_reader_column>& columns, std::uint64_t row_count,
                                   std::unique_ptr<owned_content, void (*)(owned_content*)>& out)
{
    std::uint64_t buffered = 0;
    for (std::size_t i = current_; i < tables_.size(); ++i) {
        // i equals current_ only while no table before it had rows, so this skips leading empty
        // tables for good. An empty table behind one with rows just adds 0.
        if (i == current_ && tables_[i]->available() == 0) {
            ++current_;
            continue;
        }
        buffered += tables_[i]->available();
    }
    if (buffered == 0) return zdr_e_iterator_end;
    const std::uint64_t rows = row_count == 0 ? buffered : std::min(row_count, buffered);
    const std::size_t n = static_cast<std::size_t>(rows);

    auto owner = std::make_unique<owned_content>();
    owner->arena = std::make_unique<bulk_byte_arena>(
        static_cast<std::size_t>(std::min<std::uint64_t>(shared_->byte_estimate, bulk_reader_detail::bulk_arena_cap)));
    owner->timestamps.resize(n);
    owner->columns.resize(columns.size());
    std::vector<void*> data(columns.size(), nullptr);
    make_null_columns(*owner, columns, n, data);

    std::size_t pos = 0;
    for (std::size_t ti = current_; ti < tables_.size() && pos < n; ++ti) {
        bulk_reader_table_state& t = *tables_[ti];
        std::size_t f = static_cast<std::size_t>(std::min<std::uint64_t>(n - pos, t.available()));
        if (f == 0) {
            if (ti == current_) ++current_;
            continue;
        }
        const char* table_text = t.name.empty() ? nullptr : owner->arena->copy(t.name.data(), t.name.size());
        t.consumed += f;
        while (f > 0) {
            bulk_chunk& chunk = t.chunks.front();
            // A run ends with the rows wanted or with the front chunk, whichever comes first. With
            // chunks of 300 and 200 rows, the cursor at 250 and f = 100, the first run takes 50
            // rows and pops the chunk, and the second takes 50 from the next one and leaves the
            // cursor at 50.
            const std::size_t k = std::min(f, chunk.offsets_ns.size() - t.cursor);
            const std::size_t o = t.cursor;
            copy_row_times(chunk, o, k, owner->timestamps.data() + pos);
            copy_chunk_rows(*owner, columns, data, *shared_, chunk, o, k, pos, table_text,
                            table_text ? t.name.size() : 0);
            pos += k;
            f -= k;
            t.cursor += k;
            if (t.cursor == chunk.offsets_ns.size()) {
                t.chunks.pop_front();
                t.cursor = 0;
            }
        }
    }

    owner->record.row_count = rows;
    owner->record.column_count = columns.size();
    // The record points into the owner's own vectors, so neither may grow from here on. Handing
    // the owner over by pointer leaves them where they are.
    owner->record.timestamps = owner->timestamps.data();
    owner->record.columns = owner->columns.data();
    out = std::unique_ptr<owned_content, void (*)(owned_content*)>(owner.release(), [](owned_content* p) { delete p; });
    return zdr_e_ok;
}

} // namespace zdr::query
