#include "zdr/finance/orderbook/order_table_source.hpp"

#include <algorithm>
#include <array>
#include <bit>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <iterator>
#include <string_view>
#include <type_traits>
#include <variant>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query/aggregate_reads.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/distributed/chunk_cells.hpp"
#include "zdr/query/distributed/table_readers.hpp"
#include "zdr/query/table_reads.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::finance {

namespace order_table_source_detail {

namespace ix = order_column_index;

// The columns one read asks for, after "$timestamp", with their positions.
struct pulled_column {
    const char* name;
    std::size_t position;
    std::size_t storage;  // the result column storage the reader accepts
    const char* expected; // named in the error line
};

constexpr std::array<pulled_column, 7> pulled_columns{{
    {"sequence", ix::sequence, query::int64_storage, "zdr_ts_int64_point"},
    {"order_id", ix::order_id, query::handle_storage, "zdr_ts_string_point"},
    {"type", ix::type, query::handle_storage, "zdr::zdr_ts_symbol_point"},
    {"reason", ix::reason, query::handle_storage, "zdr::zdr_ts_symbol_point"},
    {"price", ix::price, query::double_storage, "zdr_ts_double_point"},
    {"size", ix::size, query::double_storage, "zdr_ts_double_point"},
    {"funds", ix::funds, query::double_storage, "zdr_ts_double_point"},
}};

// A buffer without bytes is the empty text; one trailing zero byte is not text.
std::string_view text_of(const query::buffer_handle& b) noexcept
{
    if (!b || b->empty()) return {};
    std::size_t n = b->size();
    if (b->data()[n - 1] == 0) --n;
    return {reinterpret_cast<const char*>(b->data()), n};
}

} // namespace order_table_source_detail

std::vector<order_id_bytes> read_order_ids(std::span<const std::shared_ptr<const zdr::buffer>> buffers)
{
    std::vector<order_id_bytes> out;
    out.reserve(buffers.size());
    for (const auto& b : buffers) out.push_back(coinbase::read_order_id(order_table_source_detail::text_of(b)));
    return out;
}

namespace order_table_source_detail {

bool is_empty_set(const order_columns& set) { return set.empty() || order_columns_row_count(set) == 0; }

} // namespace order_table_source_detail

bool is_buy_table(std::string_view name) noexcept { return name.find("buy") != std::string_view::npos; }

namespace order_table_source_detail {

template <typename T>
std::size_t bytes_of(const std::vector<T>& v) noexcept
{
    return v.size() * sizeof(T);
}

std::size_t bytes_of(const order_column& c) noexcept
{
    return std::visit([](const auto& v) { return bytes_of(v); }, c);
}

std::size_t bytes_of(const order_columns& set) noexcept
{
    std::size_t n = 0;
    for (const auto& c : set) n += bytes_of(c);
    return n;
}

// Frees a column's storage, leaving it empty in its alternative.
template <typename Column>
void free_column(Column& c) noexcept
{
    std::visit([](auto& v) { std::remove_cvref_t<decltype(v)>{}.swap(v); }, c);
}

// The pieces freed between two returns of free memory to the system.
constexpr std::size_t return_after_bytes = std::size_t{1} << 20;

// Gives the allocator's free memory back to the system. The pieces are
// small blocks allocated on the threads that receive the replies, each with
// its own arena, where freed blocks stay resident; without this the set,
// allocated on the calling thread, comes on top of them.
void return_freed_memory() noexcept
{
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

// One trailing zero byte is not part of a text.
std::string_view without_zero(std::string_view s) noexcept
{
    if (!s.empty() && s.back() == 0) s.remove_suffix(1);
    return s;
}

// One pulled column of one chunk: doubles, int64 values (a symbol column's
// codes too), texts, or order ids already read.
using piece_column =
    std::variant<std::vector<double>, std::vector<std::int64_t>, std::vector<std::string>, std::vector<order_id_bytes>>;

// One chunk's rows: their times and the pulled columns in pulled_columns'
// order.
struct order_piece {
    std::vector<zdr::timespec> times;
    std::array<piece_column, pulled_columns.size()> columns;
};

std::size_t bytes_of(const piece_column& c) noexcept
{
    return std::visit([](const auto& v) { return bytes_of(v); }, c);
}

std::size_t bytes_of(const order_piece& p) noexcept
{
    std::size_t n = bytes_of(p.times);
    for (const auto& c : p.columns) n += bytes_of(c);
    return n;
}

} // namespace order_table_source_detail

// Writes a read's chunks straight from the reply's bytes into pieces of the
// replay's columns as the replies are decoded (under the read's lock; symbol
// columns as their codes), one piece a chunk, then lays the pieces out in
// time order into one set reserved to its rows, each freed once copied. The
// pieces are small, allocated where the replies are received and reused
// there; the set is allocated once, at its size, by the calling thread.
class order_rows_sink final : public query::table_read_sink {
public:
    order_rows_sink(order_table_source& source, const named_id& table) : source_{source}, table_{table} {}

    zdr_error_t start(std::span<const column> columns) override
    {
        using namespace order_table_source_detail;
        // "$timestamp" first, then the pulled columns in their order.
        if (columns.size() != pulled_columns.size() + 1) return zdr_e_internal_local;
        for (std::size_t k = 0; k < pulled_columns.size(); ++k) {
            const pulled_column& pulled = pulled_columns[k];
            const column& c = columns[k + 1];
            const bool text = c.type == 1 || c.type == 4 || c.type == 5;
            const bool fits = pulled.storage == query::int64_storage    ? c.type == 2
                              : pulled.storage == query::double_storage ? c.type == 0
                                                                        : text;
            if (c.timestamp || !fits) {
                zdr::log::detail::log_message(zdr::log::level::error,
                                              "when pulling data from the server, got an unexpected type for column "
                                              "{} of table {} - expected {}",
                                              pulled.name, table_.name, pulled.expected);
                return zdr_e_incompatible_type;
            }
            indexes_[k] = c.index;
            symbols_[k] = c.type == 5;
        }
        return zdr_e_ok;
    }

    zdr_error_t take(const query::bulk_chunk_view& chunk) override;

    zdr_error_t finish(std::span<const symbol_texts> texts) override
    {
        if (texts.size() != pulled_count + 1) return zdr_e_internal_local;
        for (std::size_t k = 0; k < pulled_count; ++k) texts_[k] = texts[k + 1];
        return zdr_e_ok;
    }

    // The rows in time order as one set of nine columns (the table's side
    // in the buy flag).
    zdr_error_t lay_out(bool buy, order_columns& out);

private:
    static constexpr std::size_t pulled_count = order_table_source_detail::pulled_columns.size();

    // The pieces that hold rows, ordered by their first row's time; `rows`
    // counts their rows.
    std::vector<order_table_source_detail::order_piece*> pieces_in_time_order(std::size_t& rows);
    // A piece's rows appended to the set, the piece then freed; `freed`
    // counts the bytes freed since memory was last given back.
    zdr_error_t append_piece(order_table_source_detail::order_piece& piece, bool buy, order_columns& set,
                             std::size_t& freed);
    // Pulled column k of a piece appended to its column of the set: a symbol
    // column's codes as their texts (or order ids), other values moved.
    zdr_error_t append_column(std::size_t k, order_table_source_detail::piece_column& from, order_column& to) const;
    // The set's rows in time order, stably, when they are not.
    void put_in_time_order(order_columns& set, std::size_t rows);

    // The text of a symbol column's code; a null or unknown code is empty.
    [[nodiscard]] std::string_view text_of_code(std::size_t k, std::int64_t code) const noexcept
    {
        const symbol_texts& t = texts_[k];
        const auto found = std::lower_bound(t.begin(), t.end(), code,
                                            [](const auto& entry, std::int64_t c) { return entry.first < c; });
        if (found == t.end() || found->first != code) return {};
        return order_table_source_detail::without_zero(found->second);
    }

    order_table_source& source_;
    const named_id& table_;
    std::array<std::uint64_t, pulled_count> indexes_{};
    std::array<bool, pulled_count> symbols_{};
    std::array<symbol_texts, pulled_count> texts_;
    std::vector<order_table_source_detail::order_piece> pieces_;
};

zdr_error_t order_rows_sink::take(const query::bulk_chunk_view& chunk)
{
    using namespace order_table_source_detail;
    namespace ix = order_column_index;
    namespace ser = zdr::serialization;
    const std::size_t rows = chunk.rows;
    order_piece& piece = pieces_.emplace_back();
    std::vector<std::int64_t> offsets(rows);
    for (std::size_t r = 0; r < rows; ++r) offsets[r] = chunk.offset(r);
    piece.times.resize(rows);
    query::chunk_row_times(chunk.base_ms, offsets, piece.times.data());

    for (std::size_t k = 0; k < pulled_count; ++k) {
        const auto* values = chunk.find(indexes_[k]);
        if (values == nullptr) return zdr_e_invalid_reply;
        const auto fixed = [&](std::size_t width) { return values->bytes >= rows * width; };
        if (values->kind == 1) { // doubles
            if (!fixed(8)) return zdr_e_invalid_reply;
            std::vector<double> v(rows);
            for (std::size_t r = 0; r < rows; ++r) v[r] = std::bit_cast<double>(ser::load_le64(values->values + 8 * r));
            piece.columns[k] = std::move(v);
        } else if (values->kind == 2) { // int64 values, or a symbol column's codes
            if (!fixed(8)) return zdr_e_invalid_reply;
            std::vector<std::int64_t> v(rows);
            for (std::size_t r = 0; r < rows; ++r)
                v[r] = static_cast<std::int64_t>(ser::load_le64(values->values + 8 * r));
            piece.columns[k] = std::move(v);
        } else if (values->kind == 0 && !symbols_[k]) { // texts
            ser::input_span in{values->values, values->bytes};
            const bool id = pulled_columns[k].position == ix::order_id;
            std::vector<order_id_bytes> ids;
            std::vector<std::string> texts;
            (id ? ids.reserve(rows) : texts.reserve(rows));
            for (std::size_t r = 0; r < rows; ++r) {
                ser::byte_span v;
                if (ser::read_span(in, v)) return zdr_e_invalid_reply;
                const std::string_view text = without_zero({reinterpret_cast<const char*>(v.data()), v.size()});
                // Ids are read once here: the replay then finds each in its row.
                if (id)
                    ids.push_back(coinbase::read_order_id(text));
                else
                    texts.emplace_back(text);
            }
            if (id)
                piece.columns[k] = std::move(ids);
            else
                piece.columns[k] = std::move(texts);
        } else {
            return zdr_e_invalid_reply;
        }
    }
    source_.hold(bytes_of(piece));
    return zdr_e_ok;
}

std::vector<order_table_source_detail::order_piece*> order_rows_sink::pieces_in_time_order(std::size_t& rows)
{
    using order_table_source_detail::order_piece;
    // Chunks of different shards never interleave: ordered by their first
    // row (stably, in arrival order) their rows are in time order as a rule.
    std::vector<order_piece*> order;
    rows = 0;
    for (order_piece& p : pieces_) {
        if (p.times.empty()) continue;
        order.push_back(&p);
        rows += p.times.size();
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const order_piece* a, const order_piece* b) { return a->times.front() < b->times.front(); });
    return order;
}

zdr_error_t order_rows_sink::append_column(std::size_t k, order_table_source_detail::piece_column& from,
                                           order_column& to) const
{
    if (symbols_[k]) {
        const auto* codes = std::get_if<std::vector<std::int64_t>>(&from);
        if (codes == nullptr) return zdr_e_invalid_reply;
        if (auto* ids = std::get_if<std::vector<order_id_bytes>>(&to)) {
            for (const std::int64_t code : *codes) ids->push_back(coinbase::read_order_id(text_of_code(k, code)));
        } else if (auto* texts = std::get_if<std::vector<std::string>>(&to)) {
            // Codes repeat in runs: each run's text is looked up once.
            std::int64_t last = 0;
            std::string_view text;
            for (std::size_t r = 0; r < codes->size(); ++r) {
                if (r == 0 || (*codes)[r] != last) text = text_of_code(k, last = (*codes)[r]);
                texts->emplace_back(text);
            }
        } else {
            return zdr_e_invalid_reply;
        }
        return zdr_e_ok;
    }
    const bool appended = std::visit(
        [&](auto& v) {
            using column_type = std::remove_cvref_t<decltype(v)>;
            auto* into = std::get_if<column_type>(&to);
            if (into == nullptr) return false;
            into->insert(into->end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
            return true;
        },
        from);
    return appended ? zdr_e_ok : zdr_e_invalid_reply;
}

zdr_error_t order_rows_sink::append_piece(order_table_source_detail::order_piece& piece, bool buy, order_columns& set,
                                          std::size_t& freed)
{
    using namespace order_table_source_detail;
    namespace ix = order_column_index;
    auto& times = std::get<std::vector<zdr::timespec>>(set[ix::timestamp]);
    auto& flags = std::get<std::vector<std::int64_t>>(set[ix::buy]);
    const std::size_t before = bytes_of(set);
    const std::size_t n = piece.times.size();
    times.insert(times.end(), piece.times.begin(), piece.times.end());
    flags.insert(flags.end(), n, buy ? 1 : 0);
    for (std::size_t k = 0; k < pulled_columns.size(); ++k)
        if (const zdr_error_t code = append_column(k, piece.columns[k], set[pulled_columns[k].position]);
            is_failure(code))
            return code;
    // The piece goes once copied: the pieces and the set hold each row once
    // between them.
    source_.hold(bytes_of(set) - before);
    const std::size_t piece_bytes = bytes_of(piece);
    std::vector<zdr::timespec>{}.swap(piece.times);
    for (piece_column& c : piece.columns) free_column(c);
    source_.release(piece_bytes);
    // The pieces' room is returned as they go, every few MiB, so that the
    // set and the pieces already copied are not both resident.
    freed += piece_bytes;
    if (freed >= return_after_bytes) {
        return_freed_memory();
        freed = 0;
    }
    return zdr_e_ok;
}

void order_rows_sink::put_in_time_order(order_columns& set, std::size_t rows)
{
    using namespace order_table_source_detail;
    namespace ix = order_column_index;
    // Chunks of one shard from two nodes may interleave: the rows are then
    // put in time order, stably, as the read's result columns would hold them.
    const auto& times = std::get<std::vector<zdr::timespec>>(set[ix::timestamp]);
    if (std::is_sorted(times.begin(), times.end())) return;
    // The sort holds the rows' order (one position a row) and one column's
    // copy beside the rows.
    std::size_t widest = 0;
    for (const auto& column : set)
        widest = std::max(widest, std::visit([](const auto& v) { return bytes_of(v); }, column));
    const std::size_t sorting = rows * sizeof(std::size_t) + widest;
    source_.hold(sorting);
    sort_order_rows_by_time(set);
    source_.release(sorting);
}

zdr_error_t order_rows_sink::lay_out(bool buy, order_columns& out)
{
    using namespace order_table_source_detail;
    namespace ix = order_column_index;
    std::size_t rows = 0;
    const std::vector<order_piece*> order = pieces_in_time_order(rows);

    // The replies are done with: what they took where they were received
    // goes back before the set takes its room.
    return_freed_memory();
    order_columns set = make_order_columns();
    set[ix::order_id] = std::vector<order_id_bytes>{};
    std::get<std::vector<zdr::timespec>>(set[ix::timestamp]).reserve(rows);
    std::get<std::vector<std::int64_t>>(set[ix::buy]).reserve(rows);
    for (std::size_t k = 0; k < pulled_columns.size(); ++k)
        std::visit([&](auto& v) { v.reserve(rows); }, set[pulled_columns[k].position]);

    std::size_t freed = 0;
    for (order_piece* p : order)
        if (const zdr_error_t code = append_piece(*p, buy, set, freed); is_failure(code)) return code;
    pieces_.clear();
    // Every column must give one value per row, or rows would mix.
    for (const auto& column : set)
        if (std::visit([](const auto& v) { return v.size(); }, column) != rows) return zdr_e_invalid_reply;
    put_in_time_order(set, rows);
    out = std::move(set);
    return zdr_e_ok;
}

void order_table_source::hold(std::size_t bytes) noexcept
{
    held_ += bytes;
    stats_.peak_bytes = std::max(stats_.peak_bytes, held_);
}

void order_table_source::release(std::size_t bytes) noexcept { held_ -= std::min(held_, bytes); }

zdr_error_t order_table_source::pull_table(const named_id& table, time_span range, order_columns& out)
{
    using namespace order_table_source_detail;
    out.clear();

    query::table_read read;
    read.table = table;
    read.columns.emplace_back(kernel::timestamp_column_name);
    for (const auto& c : pulled_columns) read.columns.push_back(c.name);
    read.ranges.push_back({range.first, range.second});
    read.by_range_length = true;
    order_rows_sink sink{*this, table};
    read.sink = &sink;
    const zdr_error_t code = cluster_.read_table(read);
    if (is_failure(code)) return code;

    order_columns set;
    if (const zdr_error_t laid = sink.lay_out(is_buy_table(table.name), set); is_failure(laid)) return laid;
    if (!order_column_is_sorted(set[order_column_index::sequence])) sort_order_rows(set);
    out = std::move(set);
    return zdr_e_ok;
}

zdr_error_t order_table_source::pull(time_span range, order_columns& out)
{
    using namespace order_table_source_detail;
    out.clear();
    stats_ = {};
    held_ = 0;
    // What an earlier pull's rows took (the caller has let them go) goes
    // back before this one's replies and pieces arrive.
    return_freed_memory();
    order_columns gathered;
    for (const named_id& table : tables_) {
        order_columns set;
        const zdr_error_t code = pull_table(table, range, set);
        if (is_failure(code)) return code;
        if (is_empty_set(set)) continue;
        if (is_empty_set(gathered)) {
            gathered = std::move(set);
            continue;
        }
        if (gathered.size() != set.size()) return zdr_e_internal_local;
        const std::size_t before = order_columns_row_count(gathered);
        // Column by column, each freed once appended: the two sets never
        // both hold a row beyond the column being copied.
        for (std::size_t i = 0; i < set.size(); ++i) {
            // A column that grows is copied: its old storage is held until then.
            const std::size_t copied = std::visit([](const auto& v) { return bytes_of(v); }, gathered[i]);
            hold(copied);
            const zdr_error_t appended = append_order_column(gathered[i], set[i]);
            release(copied);
            if (is_failure(appended)) return appended;
            free_column(set[i]);
        }
        // The merge holds the merged order (one position a row) and one
        // column's copy beside the rows.
        std::size_t widest = 0;
        for (const auto& column : gathered)
            widest = std::max(widest, std::visit([](const auto& v) { return bytes_of(v); }, column));
        const std::size_t merging = order_columns_row_count(gathered) * sizeof(std::size_t) + widest;
        hold(merging);
        merge_order_runs(gathered, before);
        release(merging);
    }
    stats_.rows = order_columns_row_count(gathered);
    stats_.row_bytes = bytes_of(gathered);
    if (!is_empty_set(gathered)) out = std::move(gathered);
    return zdr_e_ok;
}

zdr_error_t order_table_source::sequence_time_span(time_span range, zdr::timespec& first, zdr::timespec& last,
                                                   std::string& refusal)
{
    first = last = zdr::timespec{0, 0};
    refusal.clear();
    bool found = false;
    for (const named_id& table : tables_) {
        query::column_aggregates request;
        request.table = table;
        request.column = "sequence";
        request.expected_type = 2; // int64
        request.items.push_back({range.first, range.second, zdr::aggregation_type::first});
        request.items.push_back({range.first, range.second, zdr::aggregation_type::last});
        const zdr_error_t code = cluster_.fetch_column_aggregates(request);
        if (is_failure(code)) {
            refusal = std::move(request.refusal);
            return code;
        }
        if (request.results.size() != 2) return zdr_e_invalid_reply;
        // No value (no row of this table in the range) is the empty state;
        // a row is an int64 data point, whose count word nodes may leave 0.
        const auto kind_a = request.results[0].index();
        const auto kind_b = request.results[1].index();
        if (kind_a == 0 && kind_b == 0) continue;
        if (kind_a != 5 || kind_b != 5) return zdr_e_invalid_reply;
        const zdr::timespec a = aggregation::partial_result_timestamp(request.results[0]);
        const zdr::timespec b = aggregation::partial_result_timestamp(request.results[1]);
        if (!found) {
            first = a;
            last = b;
            found = true;
        } else {
            if (time_less(a, first)) first = a;
            if (time_less(last, b)) last = b;
        }
    }
    return found ? zdr_e_ok : zdr_e_invalid_reply;
}

} // namespace zdr::finance
