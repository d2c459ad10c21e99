#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/assembly/result_assembly.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/distributed/read_symbol_texts.hpp"
#include "zdr/query/executors/select_source.hpp"
#include "zdr/query_results/column/result_rules.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/serialization/null_values.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

// The push's copies of the rows live in result-column memory: a large one
// reuses the pages a previous statement's copy left (a fresh heap block
// faults and clears each page at its first write, about as long as the
// copy itself), and a sized one is not zeroed before being written.
using push_values = std::variant<column_vector<std::int64_t>, column_vector<double>, column_vector<zdr_timespec_t>,
                                 column_vector<zdr_string_t>, column_vector<zdr_blob_t>>;

const char* cell_kind(std::int32_t type) noexcept
{
    switch (type) {
    case zdr_query_cell_double: return "double";
    case zdr_query_cell_blob: return "blob";
    case zdr_query_cell_int64:
    case zdr_query_cell_count: return "integer";
    case zdr_query_cell_timestamp: return "timestamp";
    case zdr_query_cell_string: return "string";
    default: return "array";
    }
}

// A code that is no column type reads as a symbol column's.
const char* column_type_word(std::int8_t type) noexcept
{
    return kernel::column_type_word(type).value_or("SYMBOL").data();
}

// A cell as a value of the target column's type, or none when it does not
// fit. A null cell is the type's null value.
std::optional<double> double_value(const zdr_query_cell_t& c) noexcept
{
    switch (c.type) {
    case zdr_query_cell_none: return std::numeric_limits<double>::quiet_NaN();
    case zdr_query_cell_double: return c.payload.double_;
    case zdr_query_cell_int64: return static_cast<double>(c.payload.int64_);
    default: return std::nullopt;
    }
}

std::optional<std::int64_t> int64_value(const zdr_query_cell_t& c) noexcept
{
    if (c.type == zdr_query_cell_none) return std::numeric_limits<std::int64_t>::min();
    if (c.type == zdr_query_cell_int64) return c.payload.int64_;
    if (c.type == zdr_query_cell_count && c.payload.count <= INT64_MAX)
        return static_cast<std::int64_t>(c.payload.count);
    return std::nullopt;
}

std::optional<zdr_timespec_t> timestamp_value(const zdr_query_cell_t& c) noexcept
{
    if (c.type == zdr_query_cell_none)
        return zdr_timespec_t{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()};
    if (c.type == zdr_query_cell_timestamp)
        return zdr_timespec_t{c.payload.timestamp.tv_sec, c.payload.timestamp.tv_nsec};
    return std::nullopt;
}

std::optional<zdr_blob_t> blob_value(const zdr_query_cell_t& c) noexcept
{
    if (c.type == zdr_query_cell_none) return zdr_blob_t{nullptr, 0};
    if (c.type == zdr_query_cell_blob) return c.payload.blob;
    if (c.type == zdr_query_cell_string) return zdr_blob_t{c.payload.string.data, c.payload.string.length};
    return std::nullopt;
}

std::optional<zdr_string_t> string_value(const zdr_query_cell_t& c) noexcept
{
    if (c.type == zdr_query_cell_none) return zdr_string_t{nullptr, 0};
    if (c.type == zdr_query_cell_string) return c.payload.string;
    return std::nullopt;
}

// Cells [0, n) as a column of T, each through `value`; the first cell type
// that does not fit, or none.
template <typename T, typename Cells, typename Value>
std::optional<std::int32_t> fill_cells(std::size_t n, Cells& cell, Value value, push_values& out)
{
    auto& v = out.emplace<column_vector<T>>();
    v.reserve(n);
    for (std::size_t r = 0; r < n; ++r) {
        const zdr_query_cell_t& c = cell(r);
        const std::optional<T> x = value(c);
        if (!x) return static_cast<std::int32_t>(c.type);
        v.push_back(*x);
    }
    return std::nullopt;
}

// One result column's cells (cell(r) of rows [0, n)) as the target
// column's values; the cell type that does not fit, or none.
template <typename Cells>
std::optional<std::int32_t> convert_cells(std::size_t n, Cells&& cell, std::int8_t type, push_values& out)
{
    switch (static_cast<kernel::column_type>(type)) {
    case kernel::column_type::double_: return fill_cells<double>(n, cell, double_value, out);
    case kernel::column_type::int64: return fill_cells<std::int64_t>(n, cell, int64_value, out);
    case kernel::column_type::timestamp: return fill_cells<zdr_timespec_t>(n, cell, timestamp_value, out);
    case kernel::column_type::blob: return fill_cells<zdr_blob_t>(n, cell, blob_value, out);
    default: return fill_cells<zdr_string_t>(n, cell, string_value, out);
    }
}

std::optional<std::int32_t> convert_column(const query_result& rows, std::size_t column, std::int8_t type,
                                           push_values& out)
{
    return convert_cells(
        rows.row_count(), [&](std::size_t r) -> const zdr_query_cell_t& { return rows.rows[r][column]; }, type, out);
}

// The cells of one output column read in order, a block at a time, as the
// result table would hold them (without the table: its cells for a million
// rows are more memory than the rows' values).
class column_cell_reader {
public:
    explicit column_cell_reader(const timestamped_column& column) : column_{column} {}
    const zdr_query_cell_t& operator()(std::size_t r)
    {
        if (r < first_ || r - first_ >= block) {
            first_ = r - r % block;
            column_cells(column_, first_, block, cells_.data());
        }
        return cells_[r - first_];
    }

private:
    static constexpr std::size_t block = 1024;
    const timestamped_column& column_;
    std::size_t first_ = std::numeric_limits<std::size_t>::max();
    std::array<zdr_query_cell_t, block> cells_{};
};

// A column whose values are the target's kind, converted without cells:
// each value as its cell would convert (a null one as the target's null).
// False, nothing written, for every other pair.
bool convert_plain(const timestamped_column& column, std::int8_t type, push_values& out)
{
    const auto* doubles = std::get_if<double_values>(&column.values);
    if (type == 0 && doubles != nullptr && column.type == zdr_query_cell_double) {
        auto& v = out.emplace<column_vector<double>>(doubles->values.size());
        for (std::size_t r = 0; r < v.size(); ++r) {
            const double x = doubles->values[r];
            v[r] = is_null_value(x) ? std::numeric_limits<double>::quiet_NaN() : x;
        }
        return true;
    }
    const auto* ints = std::get_if<int64_values>(&column.values);
    if (type == 2 && ints != nullptr && column.type == zdr_query_cell_int64) {
        // The null (smallest int64) stays itself.
        out.emplace<column_vector<std::int64_t>>(ints->values.begin(), ints->values.end());
        return true;
    }
    const auto* times = std::get_if<timestamp_values>(&column.values);
    if (type == 3 && times != nullptr && column.type == zdr_query_cell_timestamp) {
        auto& v = out.emplace<column_vector<zdr_timespec_t>>(times->values.size());
        constexpr std::int64_t low = std::numeric_limits<std::int64_t>::min();
        for (std::size_t r = 0; r < v.size(); ++r) {
            const zdr::timespec& t = times->values[r];
            v[r] = is_null_value(t) ? zdr_timespec_t{low, low} : zdr_timespec_t{t.tv_sec, t.tv_nsec};
        }
        return true;
    }
    const auto* texts = std::get_if<buffer_values>(&column.values);
    if ((type == 4 || type == 5) && texts != nullptr && column.type == zdr_query_cell_string) {
        auto& v = out.emplace<column_vector<zdr_string_t>>(texts->values.size());
        for (std::size_t r = 0; r < v.size(); ++r) {
            const buffer_handle& b = texts->values[r];
            v[r] = is_null_value(b) ? zdr_string_t{nullptr, 0}
                                    : zdr_string_t{reinterpret_cast<const char*>(b->data()), b->size()};
        }
        return true;
    }
    return false;
}

// The values of a column that are already the push's array of the target's
// kind, each as convert_plain would write it: int64 values (the null is
// itself), timestamps (the null time is the push's null), doubles with no
// NaN but the one convert_plain writes. The push then reads the column's
// own storage instead of a copy; null for every other column.
const void* borrow_plain(const timestamped_column& column, std::int8_t type)
{
    if (const auto* ints = std::get_if<int64_values>(&column.values);
        type == 2 && ints != nullptr && column.type == zdr_query_cell_int64)
        return ints->values.data();
    if (const auto* times = std::get_if<timestamp_values>(&column.values);
        type == 3 && times != nullptr && column.type == zdr_query_cell_timestamp) {
        static_assert(std::is_same_v<zdr::timespec, zdr_timespec_t>);
        return times->values.data();
    }
    if (const auto* doubles = std::get_if<double_values>(&column.values);
        type == 0 && doubles != nullptr && column.type == zdr_query_cell_double) {
        const auto quiet = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN());
        for (const double x : doubles->values)
            if (is_null_value(x) && std::bit_cast<std::uint64_t>(x) != quiet) return nullptr;
        return doubles->values.data();
    }
    return nullptr;
}

// One visible result column: its name and its values.
struct select_column {
    std::string name;
    const timestamped_column* values = nullptr;
};

// The SELECT's result columns read straight from its one output group, when
// the result table would hold that group's rows as they are: no ORDER BY,
// OFFSET or LIMIT, no PIVOT, one group with a column at every visible
// position, all of one row count. False otherwise (the result table is
// built then).
bool direct_columns(const analysis_context& analysis, const statement_context& statement, const result_map& groups,
                    std::vector<select_column>& out, std::size_t& rows)
{
    if (analysis.column_names.empty() || analysis.pivot || !statement.order_keys.empty() || statement.offset != 0 ||
        statement.limit != 0 || groups.size() != 1)
        return false;
    // Hidden items leave the select list's names and the group's positions
    // as the result table drops them.
    std::vector<bool> hidden(analysis.column_names.size(), false);
    for (const client_function& f : analysis.select_list)
        if (f.hidden) {
            if (!f.output_position || *f.output_position >= hidden.size()) return false;
            hidden[*f.output_position] = true;
        }
    std::vector<const timestamped_column*> by_position(analysis.column_names.size(), nullptr);
    for (const output_column& record : groups.begin()->second) {
        if (record.function.hidden) continue;
        if (!record.column || !record.function.output_position) return false;
        const std::uint64_t p = *record.function.output_position;
        if (p >= by_position.size() || hidden[p] || by_position[p] != nullptr) return false;
        by_position[p] = record.column.get();
    }
    out.clear();
    for (std::size_t p = 0; p < by_position.size(); ++p) {
        if (hidden[p]) continue;
        if (by_position[p] == nullptr) return false;
        out.push_back({analysis.column_names[p], by_position[p]});
    }
    rows = column_values_size(*out.front().values);
    for (const select_column& c : out)
        if (column_values_size(*c.values) != rows) return false;
    return true;
}

// The SELECT's rows as the push reads them: its output columns where the
// result table would list them unchanged (`direct`), else that table's
// cells (`rows`).
struct insert_source {
    statement_context& statement;
    query_result rows;
    std::vector<select_column> direct;
    std::size_t row_count = 0;

    [[nodiscard]] bool from_columns() const noexcept { return !direct.empty(); }
    [[nodiscard]] std::size_t column_count() const noexcept
    {
        return from_columns() ? direct.size() : rows.column_count();
    }
    [[nodiscard]] const std::string& name_of(std::size_t i) const
    {
        return from_columns() ? direct[i].name : rows.column_names[i];
    }

    // A symbol column read with its codes comes without its texts
    // (read_symbol_texts.hpp): they are placed before anything reads its
    // rows, and only a coded push does without. Null: every column's.
    void place_texts_of(const timestamped_column* column)
    {
        for (read_symbol_codes& kept : statement.symbol_codes)
            if (column == nullptr || kept.column.get() == column)
                place_symbol_texts(kept, statement.symbol_text_owners);
    }

    // A column the push can read as it stands, or null.
    [[nodiscard]] const void* borrow(std::size_t i, std::int8_t type) const
    {
        if (!from_columns() || column_values_size(*direct[i].values) != row_count) return nullptr;
        return borrow_plain(*direct[i].values, type);
    }

    // The column's values as the target type's; the cell type that does not
    // fit, or none.
    std::optional<std::int32_t> convert(std::size_t i, std::int8_t type, push_values& held) const
    {
        if (!from_columns()) return convert_column(rows, i, type, held);
        if (column_values_size(*direct[i].values) == row_count && convert_plain(*direct[i].values, type, held))
            return std::optional<std::int32_t>{};
        return convert_cells(row_count, column_cell_reader{*direct[i].values}, type, held);
    }

    // A symbol column's codes as read, when the output column is the read's
    // own: the push takes them and their few texts instead of a text per row.
    [[nodiscard]] const read_symbol_codes* read_codes(std::size_t i) const
    {
        if (!from_columns()) return nullptr;
        for (const read_symbol_codes& kept : statement.symbol_codes)
            if (kept.column.get() == direct[i].values && kept.codes.size() == row_count &&
                column_values_size(*direct[i].values) == row_count)
                return &kept;
        return nullptr;
    }
};

// The output's rows: its columns as they are when direct_columns allows,
// else the assembled result table (every symbol column's texts placed first).
void gather_rows(query_context& context, result_map& output, insert_source& source)
{
    if (direct_columns(context.analysis, source.statement, output, source.direct, source.row_count)) return;
    source.place_texts_of(nullptr);
    assemble_statement_result(source.rows, context.analysis, source.statement, output);
    source.row_count = source.rows.row_count();
    source.direct.clear();
}

// The push's columns and row times, built from the source's columns.
struct push_columns {
    // Reserved for every column before the first is converted: the pushed
    // columns point into these copies.
    std::vector<push_values> values;
    std::vector<zdr_exp_batch_push_column_t> columns;
    column_vector<zdr_timespec_t> times;
    const zdr_timespec_t* timestamps = nullptr;
    std::vector<client::coded_symbol_column> coded;
};

std::vector<described_column>::const_iterator find_described(const described_table& target, const std::string& name)
{
    return std::find_if(target.columns.begin(), target.columns.end(),
                        [&](const described_column& c) { return c.name == name; });
}

// The source column `i` as the row times; a general table keeps none, and
// the column is not written.
zdr_error_t take_row_times(insert_source& source, std::size_t i, const described_table& target, push_columns& out)
{
    if ((target.kind & 3u) == 0) return zdr_e_ok;
    if (const void* own = source.borrow(i, 3)) {
        out.timestamps = static_cast<const zdr_timespec_t*>(own);
        return zdr_e_ok;
    }
    push_values held;
    if (const auto bad = source.convert(i, 3, held)) {
        source.statement.messages.push_back(
            fmt::format("The $timestamp column of the SELECT holds {} values.", cell_kind(*bad)));
        return zdr_e_invalid_query;
    }
    out.times = std::move(std::get<column_vector<zdr_timespec_t>>(held));
    out.timestamps = out.times.data();
    return zdr_e_ok;
}

// The source column `i` as the target's column of its name: the read's
// symbol codes, the column's own values, or a converted copy.
zdr_error_t take_column(insert_source& source, std::size_t i, const described_table& target,
                        const std::string& table_name, push_columns& out)
{
    const std::string& name = source.name_of(i);
    const auto found = find_described(target, name);
    if (found == target.columns.end()) {
        source.statement.messages.push_back(fmt::format("Could not find column '{}' in table '{}'.", name, table_name));
        return zdr_e_column_not_found;
    }
    zdr_exp_batch_push_column_t c{};
    c.name = found->name.c_str();
    c.data_type = static_cast<zdr_column_type_t>(found->type == 5 ? 4 : found->type);
    if (const read_symbol_codes* kept = found->type == 5 ? source.read_codes(i) : nullptr) {
        c.data_type = zdr_column_type_int64;
        c.data = kept->codes.data();
        out.coded.push_back({0, out.columns.size(), kept->texts});
        out.columns.push_back(c);
        return zdr_e_ok;
    }
    if (const void* own = source.borrow(i, found->type)) {
        c.data = own;
        out.columns.push_back(c);
        return zdr_e_ok;
    }
    push_values& held = out.values.emplace_back();
    if (const auto bad = source.convert(i, found->type, held)) {
        source.statement.messages.push_back(fmt::format("Column '{}' of type {} cannot take the SELECT's {} values.",
                                                        name, column_type_word(found->type), cell_kind(*bad)));
        return *bad >= zdr_query_cell_double_array ? zdr_e_not_implemented : zdr_e_incompatible_type;
    }
    c.data = std::visit([](const auto& v) -> const void* { return v.data(); }, held);
    out.columns.push_back(c);
    return zdr_e_ok;
}

// Every source column but `$table`, by name, into the target's columns.
zdr_error_t build_push_columns(insert_source& source, const described_table& target, const std::string& table_name,
                               push_columns& out)
{
    const std::size_t column_count = source.column_count();
    out.values.reserve(column_count);
    for (std::size_t i = 0; i < column_count; ++i) {
        const std::string& name = source.name_of(i);
        if (name == "$table") continue;
        if (source.from_columns()) {
            const auto target_column = find_described(target, name);
            const bool coded = name != kernel::timestamp_column_name && target_column != target.columns.end() &&
                               target_column->type == 5 && source.read_codes(i) != nullptr;
            if (!coded) source.place_texts_of(source.direct[i].values);
        }
        const zdr_error_t code = name == kernel::timestamp_column_name
                                     ? take_row_times(source, i, target, out)
                                     : take_column(source, i, target, table_name, out);
        if (code != zdr_e_ok) return code;
    }
    if (out.columns.empty()) {
        source.statement.messages.emplace_back("At least one column must be specified (apart from $timestamp).");
        return zdr_e_invalid_query;
    }
    return zdr_e_ok;
}

// The output's symbol rows may point at texts the statement keeps: those go
// once the output has gone, before the call returns.
struct output_release {
    std::optional<result_map>& output;
    std::vector<read_symbol_codes>& codes;
    std::vector<std::shared_ptr<const void>>& owners;
    ~output_release()
    {
        output.reset();
        codes.clear();
        owners.clear();
        owners.shrink_to_fit();
    }
};

} // namespace

zdr_error_t execute_insert_select(query_context& context, const std::string& table_name)
{
    statement_context& statement = context.statement;
    if (!statement.output) return zdr_e_ok;
    // The output lives until the push: texts point into its buffers.
    auto output = std::move(statement.output);
    statement.output.reset();
    const output_release release{output, statement.symbol_codes, statement.symbol_text_owners};
    insert_source source{statement, {}, {}, 0};
    gather_rows(context, *output, source);
    if (source.row_count == 0) return zdr_e_ok;

    described_table target;
    const named_id table = make_entry_id(table_name);
    if (const zdr_error_t e = context.host.cluster.describe_table(table, target); is_failure(e)) {
        if (e == zdr_e_alias_not_found)
            statement.messages.push_back(fmt::format("Could not find table '{}'.", table_name));
        return e;
    }
    push_columns built;
    if (const zdr_error_t e = build_push_columns(source, target, table_name, built); e != zdr_e_ok) return e;

    zdr_exp_batch_push_table_t push{};
    push.name = table_name.c_str();
    push.data.row_count = source.row_count;
    push.data.column_count = built.columns.size();
    push.data.timestamps = built.timestamps;
    push.data.columns = built.columns.data();
    try {
        return context.host.cluster.push_rows(row_push{&push, zdr_exp_batch_push_transactional, built.coded});
    } catch (const api_exception& e) {
        statement.messages.push_back(fmt::format("could not push data: {}", e.message()));
        return e.code();
    }
}

namespace {

using position_types = std::vector<std::optional<std::int32_t>>;

// The type of each output position, from the first group that has it.
position_types types_from_groups(const statement_context& statement, std::size_t count)
{
    position_types types(count);
    if (statement.output)
        for (const auto& [key, group] : *statement.output)
            for (const output_column& c : group) {
                if (!c.column || c.function.hidden || !c.function.output_position) continue;
                const std::uint64_t p = *c.function.output_position;
                if (p < types.size() && !types[p]) types[p] = c.column->type;
            }
    return types;
}

// The NULL literal has no type, whatever column its values were put in.
std::vector<bool> untyped_positions(const query_context& context, std::size_t count)
{
    std::vector<bool> untyped(count, false);
    for (const client_function& f : context.analysis.select_list)
        if (f.output_position && *f.output_position < untyped.size() &&
            std::holds_alternative<null_value>(f.expression.storage()))
            untyped[*f.output_position] = true;
    return untyped;
}

// A position no group holds (the SELECT read no row): a plain column's
// type is the table's (a symbol column reads as text).
void types_from_tables(const query_context& context, position_types& types)
{
    for (const client_function& f : context.analysis.select_list) {
        if (!f.output_position || *f.output_position >= types.size() || types[*f.output_position]) continue;
        const auto* id = std::get_if<identifier>(&f.expression.storage());
        if (id == nullptr || !id->path.empty()) continue;
        if (id->column_name == kernel::timestamp_column_name) {
            types[*f.output_position] = code_of(result_type::timestamp);
            continue;
        }
        for (const auto& [name, table] : context.analysis.tables) {
            if (!id->table_name.empty() && id->table_name != name) continue;
            if (const kernel::column_info* info = table.find_column(id->column_name)) {
                if (const auto t = result_type_of_column(info->type, symbols_read_as::text))
                    types[*f.output_position] = code_of(*t);
                break;
            }
        }
    }
}

} // namespace

zdr_error_t derive_columns_from_select(query_context& context)
{
    statement_context& statement = context.statement;
    const std::vector<std::string>& names = context.analysis.column_names;
    position_types types = types_from_groups(statement, names.size());
    const std::vector<bool> untyped = untyped_positions(context, names.size());
    types_from_tables(context, types);
    std::vector<column_description> derived;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool hidden = std::any_of(context.analysis.select_list.begin(), context.analysis.select_list.end(),
                                        [i](const client_function& f) { return f.hidden && f.output_position == i; });
        if (hidden) continue;
        ++shown;
        if (names[i] == "$table") continue;
        const std::optional<kernel::column_type> type = column_type_of_values(untyped[i] ? -1 : types[i].value_or(-1));
        if (!type) throw api_exception(zdr_e_not_implemented, std::string{"Unsupported data type in CREATE TABLE"});
        column_description d;
        d.name = names[i];
        d.type = *type;
        derived.push_back(std::move(d));
    }
    if (shown == 0)
        throw api_exception(zdr_e_invalid_query, std::string{"Cannot create table from empty SELECT result"});
    statement.output.reset();
    statement.derived_columns = std::move(derived);
    return zdr_e_ok;
}

} // namespace zdr::query
