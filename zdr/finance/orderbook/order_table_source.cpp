#include "zdr/finance/orderbook/order_table_source.hpp"

#include <array>
#include <string_view>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query/aggregate_reads.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/table_reads.hpp"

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

std::vector<std::string> buffers_to_strings(const query::column_vector<query::buffer_handle>& buffers)
{
    std::vector<std::string> out;
    out.reserve(buffers.size());
    for (const auto& b : buffers) out.emplace_back(text_of(b));
    return out;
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
    const zdr_error_t code = cluster_.read_table(read);
    if (is_failure(code)) return code;

    const std::size_t rows = read.timestamps.size();
    if (read.results.size() != read.columns.size()) return zdr_e_internal_local;
    order_columns set = make_order_columns();
    for (std::size_t k = 0; k < pulled_columns.size(); ++k) {
        const pulled_column& pulled = pulled_columns[k];
        const std::shared_ptr<query::timestamped_column> column = read.results[k + 1];
        if (!column || column->values.index() != pulled.storage) {
            zdr::log::detail::log_message(
                zdr::log::level::error,
                "when pulling data from the server, got an unexpected type for column {} of table {} - expected {}",
                pulled.name, table.name, pulled.expected);
            return zdr_e_incompatible_type;
        }
        // Every column must give one value per row, or rows would mix.
        if (column->size() != rows) return zdr_e_invalid_reply;
        if (pulled.storage == query::int64_storage) {
            const auto& v = std::get<query::int64_storage>(column->values).values;
            set[pulled.position] = std::vector<std::int64_t>(v.begin(), v.end());
        } else if (pulled.storage == query::double_storage) {
            const auto& v = std::get<query::double_storage>(column->values).values;
            set[pulled.position] = std::vector<double>(v.begin(), v.end());
        } else if (pulled.position == ix::order_id) {
            // Read once here: the replay then finds each id in its row.
            const auto& v = std::get<query::handle_storage>(column->values).values;
            set[pulled.position] = read_order_ids({v.data(), v.size()});
        } else {
            set[pulled.position] = buffers_to_strings(std::get<query::handle_storage>(column->values).values);
        }
        // Each column goes once copied: the read's columns and the set are
        // never both held whole.
        read.results[k + 1].reset();
    }
    set[ix::timestamp] = std::vector<zdr::timespec>(read.timestamps.begin(), read.timestamps.end());
    set[ix::buy] = std::vector<std::int64_t>(rows, is_buy_table(table.name) ? 1 : 0);

    if (!order_column_is_sorted(set[ix::sequence])) sort_order_rows(set);
    out = std::move(set);
    return zdr_e_ok;
}

zdr_error_t order_table_source::pull(time_span range, order_columns& out)
{
    using namespace order_table_source_detail;
    out.clear();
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
        for (std::size_t i = 0; i < set.size(); ++i) {
            const zdr_error_t appended = append_order_column(gathered[i], set[i]);
            if (is_failure(appended)) return appended;
        }
        merge_order_runs(gathered, before);
    }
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
