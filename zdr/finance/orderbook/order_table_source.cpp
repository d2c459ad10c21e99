#include "zdr/finance/orderbook/order_table_source.hpp"

#include <algorithm>
#include <array>
#include <bit>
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
void free_column(order_column& c) noexcept
{
    std::visit([](auto& v) { std::remove_cvref_t<decltype(v)>{}.swap(v); }, c);
}

// Puts element order[i] at i, freeing the old storage.
template <typename T>
void reorder(std::vector<T>& v, const std::vector<std::size_t>& order)
{
    if (v.empty()) return;
    std::vector<T> placed;
    placed.reserve(order.size());
    for (const std::size_t from : order) placed.push_back(std::move(v[from]));
    v.swap(placed);
}

// One trailing zero byte is not part of a text.
std::string_view without_zero(std::string_view s) noexcept
{
    if (!s.empty() && s.back() == 0) s.remove_suffix(1);
    return s;
}

// The rows of one chunk within the set: where they start, how many, and the
// time of the first.
struct chunk_block {
    zdr::timespec first{0, 0};
    std::size_t begin = 0;
    std::size_t rows = 0;
};

} // namespace order_table_source_detail

// Writes a read's chunks straight into the set's columns as the replies are
// decoded (under the read's lock, in arrival order; symbol columns as their
// codes), then puts the chunks in time order and the codes' texts in place.
class order_rows_sink final : public query::table_read_sink {
public:
    order_rows_sink(order_table_source& source, const named_id& table) : source_{source}, table_{table}
    {
        set_ = make_order_columns();
        set_[order_column_index::order_id] = std::vector<order_id_bytes>{};
    }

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

    zdr_error_t take(const client::bulk_chunk_view& chunk) override;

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

    // The text of a symbol column's code; a null or unknown code is empty.
    [[nodiscard]] std::string_view text_of_code(std::size_t k, std::int64_t code) const noexcept
    {
        const symbol_texts& t = texts_[k];
        const auto found = std::lower_bound(t.begin(), t.end(), code,
                                            [](const auto& entry, std::int64_t c) { return entry.first < c; });
        if (found == t.end() || found->first != code) return {};
        return order_table_source_detail::without_zero(found->second);
    }

    [[nodiscard]] std::size_t held_bytes() const noexcept
    {
        std::size_t n = order_table_source_detail::bytes_of(set_);
        for (const auto& c : codes_) n += order_table_source_detail::bytes_of(c);
        return n;
    }

    order_table_source& source_;
    const named_id& table_;
    std::array<std::uint64_t, pulled_count> indexes_{};
    std::array<bool, pulled_count> symbols_{};
    std::array<symbol_texts, pulled_count> texts_;
    order_columns set_;
    std::array<std::vector<std::int64_t>, pulled_count> codes_; // a symbol column's codes, until laid out
    std::vector<order_table_source_detail::chunk_block> blocks_;
    std::size_t rows_ = 0;
};

zdr_error_t order_rows_sink::take(const client::bulk_chunk_view& chunk)
{
    using namespace order_table_source_detail;
    namespace ix = order_column_index;
    namespace ser = zdr::serialization;
    const std::size_t rows = chunk.rows;
    const std::size_t before = held_bytes();

    auto& times = std::get<std::vector<zdr::timespec>>(set_[ix::timestamp]);
    std::vector<std::int64_t> offsets(rows);
    for (std::size_t r = 0; r < rows; ++r) offsets[r] = chunk.offset(r);
    times.resize(rows_ + rows);
    query::chunk_row_times(chunk.base_ms, offsets, times.data() + rows_);
    blocks_.push_back({times[rows_], rows_, rows});

    for (std::size_t k = 0; k < pulled_count; ++k) {
        const std::size_t position = pulled_columns[k].position;
        const auto* values = chunk.find(indexes_[k]);
        if (values == nullptr) return zdr_e_invalid_reply;
        const auto fixed = [&](std::size_t width) { return values->bytes >= rows * width; };
        if (values->kind == 1) { // doubles
            auto* to = std::get_if<std::vector<double>>(&set_[position]);
            if (to == nullptr || !fixed(8)) return zdr_e_invalid_reply;
            for (std::size_t r = 0; r < rows; ++r)
                to->push_back(std::bit_cast<double>(ser::load_le64(values->values + 8 * r)));
        } else if (values->kind == 2) { // int64 values, or a symbol column's codes
            std::vector<std::int64_t>* to =
                symbols_[k] ? &codes_[k] : std::get_if<std::vector<std::int64_t>>(&set_[position]);
            if (to == nullptr || !fixed(8)) return zdr_e_invalid_reply;
            for (std::size_t r = 0; r < rows; ++r)
                to->push_back(static_cast<std::int64_t>(ser::load_le64(values->values + 8 * r)));
        } else if (values->kind == 0 && !symbols_[k]) { // texts
            ser::input_span in{values->values, values->bytes};
            auto* ids = std::get_if<std::vector<order_id_bytes>>(&set_[position]);
            auto* texts = std::get_if<std::vector<std::string>>(&set_[position]);
            if (ids == nullptr && texts == nullptr) return zdr_e_invalid_reply;
            for (std::size_t r = 0; r < rows; ++r) {
                ser::byte_span v;
                if (ser::read_span(in, v)) return zdr_e_invalid_reply;
                const std::string_view text = without_zero({reinterpret_cast<const char*>(v.data()), v.size()});
                // Ids are read once here: the replay then finds each in its row.
                if (ids != nullptr)
                    ids->push_back(coinbase::read_order_id(text));
                else
                    texts->emplace_back(text);
            }
        } else {
            return zdr_e_invalid_reply;
        }
    }
    rows_ += rows;
    source_.hold(held_bytes() - before);
    return zdr_e_ok;
}

zdr_error_t order_rows_sink::lay_out(bool buy, order_columns& out)
{
    using namespace order_table_source_detail;
    namespace ix = order_column_index;
    const std::size_t rows = rows_;

    // Chunks of different shards never interleave: ordered by their first
    // row (stably, in arrival order) their rows are in time order as a rule.
    // Before the codes become texts, every column is at most 17 bytes a row.
    std::vector<chunk_block> blocks = blocks_;
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const chunk_block& a, const chunk_block& b) { return a.first < b.first; });
    bool moved = false;
    for (std::size_t i = 0, at = 0; i < blocks.size(); at += blocks[i].rows, ++i) moved |= blocks[i].begin != at;
    if (moved) {
        std::vector<std::size_t> order;
        order.reserve(rows);
        for (const chunk_block& b : blocks)
            for (std::size_t r = 0; r < b.rows; ++r) order.push_back(b.begin + r);
        std::size_t widest = 0;
        for (const auto& c : set_) widest = std::max(widest, bytes_of(c));
        const std::size_t reordering = bytes_of(order) + widest;
        source_.hold(reordering);
        for (auto& c : set_) std::visit([&](auto& v) { reorder(v, order); }, c);
        for (auto& c : codes_) reorder(c, order);
        source_.release(reordering);
    }

    std::get<std::vector<std::int64_t>>(set_[ix::buy]).assign(rows, buy ? 1 : 0);
    source_.hold(rows * sizeof(std::int64_t));

    // A symbol column's codes become its texts (ids: read ids), then go.
    for (std::size_t k = 0; k < pulled_count; ++k) {
        if (!symbols_[k]) continue;
        const std::vector<std::int64_t>& codes = codes_[k];
        if (codes.size() != rows) return zdr_e_invalid_reply;
        order_column& to = set_[pulled_columns[k].position];
        if (auto* ids = std::get_if<std::vector<order_id_bytes>>(&to)) {
            ids->reserve(rows);
            for (const std::int64_t code : codes) ids->push_back(coinbase::read_order_id(text_of_code(k, code)));
        } else if (auto* texts = std::get_if<std::vector<std::string>>(&to)) {
            // Codes repeat in runs: each run's text is looked up once.
            texts->reserve(rows);
            std::string_view text;
            for (std::size_t r = 0; r < rows; ++r) {
                if (r == 0 || codes[r] != codes[r - 1]) text = text_of_code(k, codes[r]);
                texts->emplace_back(text);
            }
        } else {
            return zdr_e_invalid_reply;
        }
        source_.hold(bytes_of(to));
        source_.release(bytes_of(codes));
        std::vector<std::int64_t>{}.swap(codes_[k]);
    }

    // Every column must give one value per row, or rows would mix.
    for (const auto& column : set_)
        if (std::visit([](const auto& v) { return v.size(); }, column) != rows) return zdr_e_invalid_reply;
    // Chunks of one shard from two nodes may interleave: the rows are then
    // put in time order, stably, as the read's result columns would hold them.
    const auto& times = std::get<std::vector<zdr::timespec>>(set_[ix::timestamp]);
    if (!std::is_sorted(times.begin(), times.end())) {
        // The sort holds the rows' order (one position a row) and one
        // column's copy beside the rows.
        std::size_t widest = 0;
        for (const auto& column : set_) widest = std::max(widest, bytes_of(column));
        const std::size_t sorting = rows * sizeof(std::size_t) + widest;
        source_.hold(sorting);
        sort_order_rows_by_time(set_);
        source_.release(sorting);
    }
    out = std::move(set_);
    set_.clear();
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
    read.columns.push_back("$timestamp");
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

zdr_error_t order_table_source::sequence_time_span(time_span range, zdr::timespec& first, zdr::timespec& last)
{
    first = last = zdr::timespec{0, 0};
    bool found = false;
    for (const named_id& table : tables_) {
        query::column_aggregates request;
        request.table = table;
        request.column = "sequence";
        request.expected_type = 2; // int64
        request.items.push_back({range.first, range.second, zdr::aggregation_type::first});
        request.items.push_back({range.first, range.second, zdr::aggregation_type::last});
        const zdr_error_t code = cluster_.fetch_column_aggregates(request);
        if (is_failure(code)) return code;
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
