#include "zdr/query/execution/folded_group_read.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/distributed/chunk_cells.hpp"
#include "zdr/query/distributed/table_readers.hpp"
#include "zdr/query_results/column/result_rules.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/time/zone_lookup.hpp"

namespace zdr::query {

namespace folded_group_read_detail {

namespace ser = zdr::serialization;

constexpr const char* timestamp_name = "$timestamp";
constexpr const char* table_name = "$table";

[[nodiscard]] bool is_arithmetic(std::uint8_t tag) noexcept
{
    switch (tag) {
    case value_tag::negation:
    case value_tag::plus:
    case value_tag::minus:
    case value_tag::times:
    case value_tag::divide:
    case value_tag::modulus: return true;
    default: return false;
    }
}

[[nodiscard]] bool is_literal(std::uint8_t tag) noexcept
{
    return tag == value_tag::null || tag == value_tag::integer || tag == value_tag::floating ||
           tag == value_tag::timestamp || tag == value_tag::string;
}

// A bare column of the statement's one table (or its row times).
[[nodiscard]] bool is_own_column(const expression& e, const std::string& table, bool row_times)
{
    const auto* column = std::get_if<identifier>(&e.storage());
    if (column == nullptr || !column->path.empty() || column->column_name.empty()) return false;
    if (!column->table_name.empty() && column->table_name != table) return false;
    const std::string& name = column->column_name;
    if (name.front() != '$') return true;
    return row_times && name == timestamp_name;
}

// An aggregation's operand whose value at a row reads that row alone.
[[nodiscard]] bool row_wise(const expression& e, const std::string& table)
{
    const std::uint8_t tag = e.tag();
    if (is_literal(tag)) return true;
    if (tag == value_tag::column) return is_own_column(e, table, true);
    if (!is_arithmetic(tag)) return false;
    bool all = true;
    for_each_operand(e, [&](const expression& operand) { all = all && row_wise(operand, table); });
    return all;
}

// Whether an aggregation's operand in `e` reads the row times (`within`:
// `e` is inside an aggregation's operand).
[[nodiscard]] bool reads_row_times(const expression& e, bool within = false)
{
    if (const auto* column = std::get_if<identifier>(&e.storage()))
        return within && column->column_name == timestamp_name;
    within = within || e.tag() == value_tag::aggregation;
    bool found = false;
    for_each_operand(e, [&](const expression& operand) { found = found || reads_row_times(operand, within); });
    return found;
}

// A select item computed from each group's aggregations alone.
[[nodiscard]] bool group_wise(const expression& e, const std::string& table)
{
    const std::uint8_t tag = e.tag();
    if (is_literal(tag)) return true;
    if (tag == value_tag::column) {
        const auto* column = std::get_if<identifier>(&e.storage());
        return column != nullptr && column->path.empty() &&
               (column->table_name.empty() || column->table_name == table) &&
               (column->column_name == timestamp_name || column->column_name == table_name);
    }
    if (tag == value_tag::aggregation) {
        const auto& node = std::get<expression_alternative<value_tag::aggregation>>(e.storage());
        return node && row_wise(node->operand, table);
    }
    if (!is_arithmetic(tag)) return false;
    bool all = true;
    for_each_operand(e, [&](const expression& operand) { all = all && group_wise(operand, table); });
    return all;
}

// The result type of a read column of table type `type` (0 double, 2
// int64, 3 timestamp); false for the types this read does not lay out.
[[nodiscard]] bool laid_out_type(const table_read_sink::column& c, result_type& out) noexcept
{
    if (c.timestamp) {
        out = result_type::timestamp;
        return true;
    }
    // Numbers and times only: the rows of text and blob columns are not
    // laid out.
    const std::optional<result_type> type = result_type_of_column(c.type, symbols_read_as::text);
    if (!type || (*type != result_type::double_value && *type != result_type::int64 && *type != result_type::timestamp))
        return false;
    out = *type;
    return true;
}

// The chunk's row times, a block of offsets at a time: the offsets stay in
// the cache between their load and their use, with no scratch the size of
// the chunk.
column_vector<zdr::timespec> chunk_times(const query::bulk_chunk_view& chunk)
{
    const std::size_t rows = chunk.rows;
    constexpr std::size_t offset_block = 1024;
    column_vector<zdr::timespec> times(rows);
    for (std::size_t first = 0; first < rows; first += offset_block) {
        const std::size_t count = std::min(offset_block, rows - first);
        std::int64_t offsets[offset_block];
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(offsets, chunk.offsets + first * 8, count * 8);
        } else {
            for (std::size_t r = 0; r < count; ++r) offsets[r] = chunk.offset(first + r);
        }
        chunk_row_times(chunk.base_ms, std::span<const std::int64_t>{offsets, count}, times.data() + first);
    }
    return times;
}

// A column's `rows` values from the reply (the row times where `values` is
// none, for a time column) into `to`.
template <typename V>
void decode_values(V* to, const query::bulk_chunk_view::column* values, const row_times& shared, std::size_t rows)
{
    if constexpr (std::is_same_v<V, zdr::timespec>) {
        const zdr::timespec* row_time = static_cast<const column_vector<zdr::timespec>&>(shared).data();
        for (std::size_t r = 0; r < rows; ++r) {
            if (values == nullptr) {
                to[r] = row_time[r];
            } else {
                const std::uint8_t* v = values->values + 16 * r;
                to[r] = {static_cast<std::int64_t>(ser::load_le64(v)),
                         static_cast<std::int64_t>(ser::load_le64(v + 8))};
            }
        }
    } else if constexpr (std::endian::native == std::endian::little) {
        // The reply's little-endian values are the host's.
        std::memcpy(to, values->values, rows * 8);
    } else {
        for (std::size_t r = 0; r < rows; ++r) {
            const std::uint64_t bits = ser::load_le64(values->values + 8 * r);
            if constexpr (std::is_same_v<V, double>)
                to[r] = std::bit_cast<double>(bits);
            else
                to[r] = static_cast<std::int64_t>(bits);
        }
    }
}

// One chunk: its rows as bare columns (in the read's column order, each
// sharing the chunk's row times) and its groups.
struct chunk_groups {
    zdr::timespec first_time{};
    zdr::timespec last_time{};
    std::vector<std::shared_ptr<timestamped_column>> rows;
    // The table's grouped columns as the GROUP BY stage files them; the
    // bucket starts under "$timestamp".
    aggregated_column_map grouped;
    std::vector<zdr::timespec> buckets; // per group, ascending
    bool folded = false;
};

// Each chunk grouped as it is taken, on the reply threads; the chunks kept
// in the order taken (put in time order when the read is done).
class folding_sink final : public table_read_sink {
public:
    folding_sink(select_run& run, const select_table_read& table, const table_read& read, bool times_read)
        : run_{run}, table_{table}, names_{read.columns}, times_read_{times_read}
    {}

    [[nodiscard]] bool takes_concurrently() const noexcept override { return true; }

    zdr_error_t start(std::span<const column> columns) override
    {
        if (columns.size() != names_.size()) return zdr_e_not_implemented;
        columns_.assign(columns.begin(), columns.end());
        types_.clear();
        for (const column& c : columns_) {
            result_type type{};
            if (!laid_out_type(c, type)) return zdr_e_not_implemented;
            types_.push_back(type);
        }
        started_ = true;
        return zdr_e_ok;
    }

    zdr_error_t take(const query::bulk_chunk_view& chunk) override
    {
        // A chunk without rows adds no group.
        if (chunk.rows == 0) return zdr_e_ok;
        chunk_groups part;
        try {
            if (const zdr_error_t e = lay_out(chunk, part); e != zdr_e_ok) return e;
            fold(part);
        } catch (...) {
            // The calling thread groups these rows again the usual way, and
            // meets the same fault there.
            part.folded = false;
        }
        const std::lock_guard guard{lock_};
        parts_.push_back(std::move(part));
        return zdr_e_ok;
    }

    zdr_error_t finish(std::span<const symbol_texts>) override { return zdr_e_ok; }

    [[nodiscard]] bool started() const noexcept { return started_; }
    [[nodiscard]] std::vector<chunk_groups>& parts() noexcept { return parts_; }
    [[nodiscard]] const std::vector<result_type>& types() const noexcept { return types_; }
    [[nodiscard]] const std::vector<std::string>& names() const noexcept { return names_; }

private:
    // The chunk's rows as bare columns; the views' widths were checked by
    // the reply's reader, and are again here.
    zdr_error_t lay_out(const query::bulk_chunk_view& chunk, chunk_groups& part) const
    {
        const std::size_t rows = chunk.rows;
        column_vector<zdr::timespec> times = chunk_times(chunk);
        part.first_time = times.front();
        part.last_time = times.back();
        const row_times shared{std::move(times)};
        part.rows.reserve(columns_.size());
        for (std::size_t k = 0; k < columns_.size(); ++k) {
            auto out = std::make_shared<timestamped_column>(types_[k]);
            const column& c = columns_[k];
            const query::bulk_chunk_view::column* values = c.timestamp ? nullptr : chunk.find(c.index);
            if (!c.timestamp && values == nullptr) return zdr_e_invalid_reply;
            const std::size_t width = !c.timestamp && c.type == 3 ? 16 : 8;
            if (values != nullptr && values->bytes < rows * width) return zdr_e_invalid_reply;
            std::visit(
                [&](auto& store) {
                    using V = typename std::remove_cvref_t<decltype(store)>::value_type;
                    if constexpr (std::is_same_v<V, double> || std::is_same_v<V, std::int64_t> ||
                                  std::is_same_v<V, zdr::timespec>) {
                        // The row times as values only where an aggregation
                        // reads them: the grouping reads the column's times.
                        if (values == nullptr && !times_read_) {
                            store.timestamps = shared;
                            return;
                        }
                        store.values.resize(rows);
                        decode_values(store.values.data(), values, shared, rows);
                    }
                    store.timestamps = shared;
                },
                out->values);
            part.rows.push_back(std::move(out));
        }
        return zdr_e_ok;
    }

    // The chunk's rows grouped as the GROUP BY stage groups a table's rows.
    void fold(chunk_groups& part) const
    {
        result_map unused_output;
        std::uint64_t unused_points = 0;
        select_run chunk_run{run_.cluster, run_.plan, run_.zone, nullptr, nullptr, unused_output, unused_points};
        chunk_run.tables.push_back(table_.table);
        for (std::size_t k = 0; k < names_.size(); ++k)
            chunk_run.columns.insert_or_assign(bare_column_key(table_.table, names_[k]), part.rows[k]);
        if (is_failure(group_table_rows(chunk_run, table_))) return;
        const auto found = chunk_run.columns.find(bare_column_key(table_.table, timestamp_name));
        if (found == chunk_run.columns.end() || !found->second) return;
        const auto* starts = std::get_if<timestamp_values>(&found->second->values);
        if (starts == nullptr || starts->values.empty()) return;
        part.buckets.assign(starts->values.begin(), starts->values.end());
        if (!std::is_sorted(part.buckets.begin(), part.buckets.end())) return;
        for (const auto& [key, column] : chunk_run.columns)
            if (!column || !column->states.empty() || column->size() != part.buckets.size()) return;
        part.grouped = std::move(chunk_run.columns);
        part.folded = true;
    }

    select_run& run_;
    const select_table_read& table_;
    std::vector<std::string> names_;
    bool times_read_ = true;
    std::vector<column> columns_;
    std::vector<result_type> types_;
    bool started_ = false;
    std::mutex lock_;
    std::vector<chunk_groups> parts_;
};

// Rows [first, last) of `from` appended to `to` (of the same storage); a
// column of row times without values of its own gives its times.
void append_rows(timestamped_column& to, const timestamped_column& from, std::size_t first, std::size_t last)
{
    std::visit(
        [&](auto& out) {
            using S = std::remove_cvref_t<decltype(out)>;
            const S& in = std::get<S>(from.values);
            const column_vector<zdr::timespec>& times = in.timestamps;
            if constexpr (std::is_same_v<S, timestamp_values>) {
                if (in.values.size() < times.size()) {
                    for (std::size_t r = first; r < last; ++r) out.push_back(times[r], times[r]);
                    return;
                }
            }
            column_vector<zdr::timespec>& to_times = out.timestamps.own();
            to_times.insert(to_times.end(), times.begin() + first, times.begin() + last);
            out.values.insert(out.values.end(), in.values.begin() + first, in.values.begin() + last);
        },
        to.values);
}

// Where the chunks meet: seams[i] is 1 when a bucket spans the seam before
// chunk i (the chunk before ends with it and chunk i starts with it). None
// when a chunk was not folded or the chunks' rows interleave.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> chunk_seams(std::span<const chunk_groups> parts)
{
    const std::size_t n = parts.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (!parts[i].folded) return std::nullopt;
        if (i > 0 && parts[i].first_time < parts[i - 1].last_time) return std::nullopt; // interleaved rows
    }
    std::vector<std::uint8_t> spans(n + 1, 0); // spans[i]: the seam before chunk i
    for (std::size_t i = 1; i < n; ++i) spans[i] = parts[i - 1].buckets.back() == parts[i].buckets.front() ? 1 : 0;
    return spans;
}

// The rows of the buckets that span seams, in time order: the tail of the
// chunk before each seam, the head of the one after (a chunk of one bucket
// whole), one column per column the sink reads.
[[nodiscard]] std::vector<std::shared_ptr<timestamped_column>>
spanning_rows(const folding_sink& sink, std::span<const chunk_groups> parts, const std::vector<std::uint8_t>& spans)
{
    std::vector<std::shared_ptr<timestamped_column>> rows;
    for (const result_type type : sink.types()) rows.push_back(std::make_shared<timestamped_column>(type));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const chunk_groups& p = parts[i];
        const bool head = spans[i] != 0, tail = spans[i + 1] != 0;
        if (!head && !tail) continue;
        const auto& times =
            std::visit([](const auto& s) -> const row_times& { return s.timestamps; }, p.rows.front()->values);
        const column_vector<zdr::timespec>& t = times;
        const std::size_t count = t.size();
        // Rows of the first bucket end where the second bucket starts;
        // rows of the last start at its start (bucket starts rise with
        // the row times).
        const std::size_t head_end =
            p.buckets.size() > 1
                ? static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), p.buckets[1]) - t.begin())
                : count;
        const std::size_t tail_start =
            p.buckets.size() > 1
                ? static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), p.buckets.back()) - t.begin())
                : 0;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (p.buckets.size() == 1) {
                append_rows(*rows[k], *p.rows[k], 0, count);
                continue;
            }
            if (head) append_rows(*rows[k], *p.rows[k], 0, head_end);
            if (tail) append_rows(*rows[k], *p.rows[k], tail_start, count);
        }
    }
    return rows;
}

// The buckets that span seams folded again over their rows, as the GROUP
// BY stage groups a table's rows, into `spanning` (`groups` of them);
// false when they cannot be.
[[nodiscard]] bool fold_spanning(select_run& run, const select_table_read& table, const folding_sink& sink,
                                 std::span<const chunk_groups> parts, const std::vector<std::uint8_t>& spans,
                                 aggregated_column_map& spanning, std::size_t& groups)
{
    const std::vector<std::shared_ptr<timestamped_column>> rows = spanning_rows(sink, parts, spans);
    result_map unused_output;
    std::uint64_t unused_points = 0;
    select_run again{run.cluster, run.plan, run.zone, nullptr, nullptr, unused_output, unused_points};
    again.tables.push_back(table.table);
    for (std::size_t k = 0; k < rows.size(); ++k)
        again.columns.insert_or_assign(bare_column_key(table.table, sink.names()[k]), rows[k]);
    if (is_failure(group_table_rows(again, table))) return false;
    spanning = std::move(again.columns);
    for (const auto& [key, column] : spanning) {
        if (!column || !column->states.empty()) return false;
        groups = column->size();
    }
    return true;
}

// `m` lists the columns of `model`, each of the same storage, type and
// aggregation.
[[nodiscard]] bool same_columns(const aggregated_column_map& model, const aggregated_column_map& m)
{
    if (m.size() != model.size()) return false;
    for (const auto& [key, column] : model) {
        const auto found = m.find(key);
        if (found == m.end() || found->second->values.index() != column->values.index() ||
            found->second->type != column->type || found->second->aggregation != column->aggregation)
            return false;
    }
    return true;
}

// The chunks' groups appended in time order, each spanning bucket once (by
// the chunk it starts in, from `spanning`), into `out`; false when the
// spanning groups do not line up with the seams.
[[nodiscard]] bool append_groups(std::span<const chunk_groups> parts, const std::vector<std::uint8_t>& spans,
                                 const aggregated_column_map& spanning, std::size_t spanning_groups,
                                 aggregated_column_map& out)
{
    const aggregated_column_map& model = parts.front().grouped;
    std::size_t total = 0;
    for (const chunk_groups& p : parts) total += p.buckets.size();
    std::vector<std::pair<aggregated_column_key, std::shared_ptr<timestamped_column>>> columns;
    for (const auto& [key, column] : model) {
        auto joined = std::make_shared<timestamped_column>(column->type, column->aggregation);
        joined->reserve(total);
        columns.emplace_back(key, std::move(joined));
    }
    std::size_t next_spanning = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const chunk_groups& p = parts[i];
        const std::size_t groups = p.buckets.size();
        // A spanning bucket is given once, by the chunk it starts in.
        const std::size_t first = spans[i] != 0 ? 1 : 0;
        const std::size_t last = std::max(first, groups - (spans[i + 1] != 0 ? 1 : 0));
        if (first < last)
            for (auto& [key, column] : columns) append_rows(*column, *p.grouped.find(key)->second, first, last);
        if (spans[i + 1] != 0 && !(groups == 1 && spans[i] != 0)) {
            if (next_spanning >= spanning_groups) return false;
            for (auto& [key, column] : columns)
                append_rows(*column, *spanning.find(key)->second, next_spanning, next_spanning + 1);
            ++next_spanning;
        }
    }
    if (next_spanning != spanning_groups) return false;
    for (auto& [key, column] : columns) out.insert_or_assign(key, std::move(column));
    return true;
}

// The groups of `parts` (in time order) as one set of grouped columns, with
// the buckets that span chunks folded again over their rows; false when
// they do not line up (the caller reads the rows again).
[[nodiscard]] bool join_groups(select_run& run, const select_table_read& table, const folding_sink& sink,
                               std::span<chunk_groups> parts, aggregated_column_map& out)
{
    const std::optional<std::vector<std::uint8_t>> spans = chunk_seams(parts);
    if (!spans) return false;
    aggregated_column_map spanning;
    std::size_t spanning_groups = 0;
    if (std::any_of(spans->begin(), spans->end(), [](std::uint8_t s) { return s != 0; }))
        if (!fold_spanning(run, table, sink, parts, *spans, spanning, spanning_groups)) return false;
    // Every part lists the same columns, each of one storage.
    if (parts.empty()) return false;
    const aggregated_column_map& model = parts.front().grouped;
    for (const chunk_groups& p : parts)
        if (!same_columns(model, p.grouped)) return false;
    if (!spanning.empty() && !same_columns(model, spanning)) return false;
    return append_groups(parts, *spans, spanning, spanning_groups, out);
}

} // namespace folded_group_read_detail

bool folds_while_reading(const select_run& run)
{
    using namespace folded_group_read_detail;
    const select_plan& plan = run.plan;
    const select_clauses& c = plan.clauses;
    if (!c.aggregate_on_client || c.aggregate_on_nodes || plan.tables.size() != 1 || c.join != join_type::inner ||
        c.pivot || c.restricted || c.lookback || c.find_sources || c.as_tables_sources || plan.as_tables ||
        plan.where_truth == condition_truth::evaluate || !plan.sub_selects.empty() ||
        !plan.condition_sub_selects.empty() || !zdr::time::is_utc_zone(run.zone) || run.joined_times.has_value() ||
        run.reshape.pivoted)
        return false;
    const select_grouping& g = plan.grouping;
    if (time::is_zero(g.duration) || g.keys || g.by_table) return false;
    const select_table_read& table = plan.tables.front();
    if (!table.group_keys.empty()) return false;
    for (const client_function& item : *plan.outputs)
        if (!group_wise(item.expression, table.table)) return false;
    return true;
}

folded_read read_folding_groups(select_run& run, table_read& read, zdr_error_t& code)
{
    using namespace folded_group_read_detail;
    const select_table_read& table = run.plan.tables.front();
    bool times_read =
        std::any_of(table.aggregates.begin(), table.aggregates.end(),
                    [](const aggregated_column_key& key) { return key.column.column_name == timestamp_name; });
    for (const client_function& item : *run.plan.outputs) times_read = times_read || reads_row_times(item.expression);
    folding_sink sink{run, table, read, times_read};
    read.sink = &sink;
    table_read* const one[] = {&read};
    code = run.cluster.read_tables(one);
    read.sink = nullptr;
    // A column this read does not lay out: the usual read.
    if (code == zdr_e_not_implemented && !sink.started()) return folded_read::not_folded;
    if (is_failure(code)) return folded_read::grouped;

    const auto file_rows = [&](std::vector<std::shared_ptr<timestamped_column>> rows) {
        for (std::size_t k = 0; k < rows.size(); ++k)
            run.columns.insert_or_assign(bare_column_key(table.table, read.columns[k]), std::move(rows[k]));
        run.point_count += read.point_count;
        return folded_read::rows;
    };
    if (!sink.started()) {
        // A port that gave result columns.
        if (read.results.size() != read.columns.size()) {
            code = zdr_e_internal_local;
            return folded_read::grouped;
        }
        return file_rows(std::move(read.results));
    }
    std::vector<chunk_groups>& parts = sink.parts();
    if (parts.empty()) {
        // No rows: the GROUP BY stage makes what an empty table gives.
        std::vector<std::shared_ptr<timestamped_column>> rows;
        for (const result_type type : sink.types()) rows.push_back(std::make_shared<timestamped_column>(type));
        return file_rows(std::move(rows));
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const chunk_groups& a, const chunk_groups& b) { return a.first_time < b.first_time; });
    aggregated_column_map grouped;
    if (!join_groups(run, table, sink, parts, grouped)) return folded_read::not_folded;
    for (auto& [key, column] : grouped) run.columns.insert_or_assign(key, std::move(column));
    run.point_count += read.point_count;
    run.grouped_by_read = true;
    return folded_read::grouped;
}

} // namespace zdr::query
