#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/distributed/read_symbol_texts.hpp"
#include "zdr/query/executors/select_source.hpp"
#include "zdr/query/result/result_assembly.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/serialization/null_values.hpp"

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

const char* column_type_word(std::int8_t type) noexcept
{
    switch (type) {
    case 0: return "DOUBLE";
    case 1: return "BLOB";
    case 2: return "INT64";
    case 3: return "TIMESTAMP";
    case 4: return "STRING";
    default: return "SYMBOL";
    }
}

// One result column's cells (cell(r) of rows [0, n)) as the target
// column's values; the cell type that does not fit, or none.
template <typename Cells>
std::optional<std::int32_t> convert_cells(std::size_t n, Cells&& cell, std::int8_t type, push_values& out)
{
    const auto each = [&](auto&& f) -> std::optional<std::int32_t> {
        for (std::size_t r = 0; r < n; ++r) {
            const zdr_query_cell_t& c = cell(r);
            if (!f(c)) return static_cast<std::int32_t>(c.type);
        }
        return std::nullopt;
    };
    switch (type) {
    case 0: {
        auto& v = out.emplace<column_vector<double>>();
        v.reserve(n);
        return each([&](const zdr_query_cell_t& c) {
            if (c.type == zdr_query_cell_none) v.push_back(std::numeric_limits<double>::quiet_NaN());
            else if (c.type == zdr_query_cell_double) v.push_back(c.payload.double_);
            else if (c.type == zdr_query_cell_int64) v.push_back(static_cast<double>(c.payload.int64_));
            else return false;
            return true;
        });
    }
    case 2: {
        auto& v = out.emplace<column_vector<std::int64_t>>();
        v.reserve(n);
        return each([&](const zdr_query_cell_t& c) {
            if (c.type == zdr_query_cell_none) v.push_back(std::numeric_limits<std::int64_t>::min());
            else if (c.type == zdr_query_cell_int64) v.push_back(c.payload.int64_);
            else if (c.type == zdr_query_cell_count && c.payload.count <= INT64_MAX)
                v.push_back(static_cast<std::int64_t>(c.payload.count));
            else return false;
            return true;
        });
    }
    case 3: {
        auto& v = out.emplace<column_vector<zdr_timespec_t>>();
        v.reserve(n);
        return each([&](const zdr_query_cell_t& c) {
            if (c.type == zdr_query_cell_none)
                v.push_back({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()});
            else if (c.type == zdr_query_cell_timestamp)
                v.push_back({c.payload.timestamp.tv_sec, c.payload.timestamp.tv_nsec});
            else return false;
            return true;
        });
    }
    case 1: {
        auto& v = out.emplace<column_vector<zdr_blob_t>>();
        v.reserve(n);
        return each([&](const zdr_query_cell_t& c) {
            if (c.type == zdr_query_cell_none) v.push_back({nullptr, 0});
            else if (c.type == zdr_query_cell_blob) v.push_back(c.payload.blob);
            else if (c.type == zdr_query_cell_string) v.push_back({c.payload.string.data, c.payload.string.length});
            else return false;
            return true;
        });
    }
    default: {
        auto& v = out.emplace<column_vector<zdr_string_t>>();
        v.reserve(n);
        return each([&](const zdr_query_cell_t& c) {
            if (c.type == zdr_query_cell_none) v.push_back({nullptr, 0});
            else if (c.type == zdr_query_cell_string) v.push_back(c.payload.string);
            else return false;
            return true;
        });
    }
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

} // namespace

zdr_error_t execute_insert_select(query_context& context, const std::string& table_name)
{
    statement_context& statement = context.statement;
    if (!statement.output) return zdr_e_ok;
    // The rows: the output's columns as they are where the result table
    // would list them unchanged, else that table's cells. The output lives
    // until the push: texts point into its buffers.
    auto output = std::move(statement.output);
    statement.output.reset();
    // The output's symbol rows may point at texts the statement keeps:
    // those go once the output has gone, before the call returns.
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
    } release{output, statement.symbol_codes, statement.symbol_text_owners};
    query_result rows;
    std::vector<select_column> direct;
    std::size_t row_count = 0;
    // A symbol column read with its codes comes without its texts
    // (read_symbol_texts.hpp): they are placed before anything reads its
    // rows, and only a coded push does without.
    const auto place_texts_of = [&](const timestamped_column* column) {
        for (read_symbol_codes& kept : statement.symbol_codes)
            if (column == nullptr || kept.column.get() == column)
                place_symbol_texts(kept, statement.symbol_text_owners);
    };
    if (!direct_columns(context.analysis, statement, *output, direct, row_count)) {
        place_texts_of(nullptr);
        assemble_statement_result(rows, context.analysis, statement, *output);
        row_count = rows.row_count();
        direct.clear();
    }
    if (row_count == 0) return zdr_e_ok;
    const bool from_columns = !direct.empty();
    const std::size_t column_count = from_columns ? direct.size() : rows.column_count();
    const auto name_of = [&](std::size_t i) -> const std::string& {
        return from_columns ? direct[i].name : rows.column_names[i];
    };
    // A column the push can read as it stands, or null.
    const auto borrow = [&](std::size_t i, std::int8_t type) -> const void* {
        if (!from_columns || column_values_size(*direct[i].values) != row_count) return nullptr;
        return borrow_plain(*direct[i].values, type);
    };
    const auto convert = [&](std::size_t i, std::int8_t type, push_values& held) {
        if (!from_columns) return convert_column(rows, i, type, held);
        if (column_values_size(*direct[i].values) == row_count && convert_plain(*direct[i].values, type, held))
            return std::optional<std::int32_t>{};
        return convert_cells(row_count, column_cell_reader{*direct[i].values}, type, held);
    };

    described_table target;
    const named_id table = make_entry_id(table_name);
    if (const zdr_error_t e = context.host.cluster.describe_table(table, target); is_failure(e)) {
        if (e == zdr_e_alias_not_found)
            statement.messages.push_back(fmt::format("Could not find table '{}'.", table_name));
        return e;
    }

    // A symbol column's codes as read, when the output column is the read's
    // own: the push takes them and their few texts instead of a text per row.
    const auto read_codes = [&](std::size_t i) -> const read_symbol_codes* {
        if (!from_columns) return nullptr;
        for (const read_symbol_codes& kept : statement.symbol_codes)
            if (kept.column.get() == direct[i].values && kept.codes.size() == row_count &&
                column_values_size(*direct[i].values) == row_count)
                return &kept;
        return nullptr;
    };
    std::vector<client::coded_symbol_column> coded;

    std::vector<push_values> values;
    std::vector<zdr_exp_batch_push_column_t> columns;
    column_vector<zdr_timespec_t> times;
    const zdr_timespec_t* timestamps = nullptr;
    values.reserve(column_count);
    for (std::size_t i = 0; i < column_count; ++i) {
        const std::string& name = name_of(i);
        if (name == "$table") continue;
        if (from_columns) {
            const auto target_column = std::find_if(target.columns.begin(), target.columns.end(),
                                                    [&](const described_column& c) { return c.name == name; });
            const bool coded = name != "$timestamp" && target_column != target.columns.end() &&
                               target_column->type == 5 && read_codes(i) != nullptr;
            if (!coded) place_texts_of(direct[i].values);
        }
        if (name == "$timestamp") {
            // A general table keeps no row time: the column is not written.
            if ((target.kind & 3u) == 0) continue;
            if (const void* own = borrow(i, 3)) {
                timestamps = static_cast<const zdr_timespec_t*>(own);
                continue;
            }
            push_values held;
            if (const auto bad = convert(i, 3, held)) {
                statement.messages.push_back(
                    fmt::format("The $timestamp column of the SELECT holds {} values.", cell_kind(*bad)));
                return zdr_e_invalid_query;
            }
            times = std::move(std::get<column_vector<zdr_timespec_t>>(held));
            timestamps = times.data();
            continue;
        }
        const auto found = std::find_if(target.columns.begin(), target.columns.end(),
                                        [&](const described_column& c) { return c.name == name; });
        if (found == target.columns.end()) {
            statement.messages.push_back(
                fmt::format("Could not find column '{}' in table '{}'.", name, table_name));
            return zdr_e_column_not_found;
        }
        zdr_exp_batch_push_column_t c{};
        c.name = found->name.c_str();
        c.data_type = static_cast<zdr_column_type_t>(found->type == 5 ? 4 : found->type);
        if (const read_symbol_codes* kept = found->type == 5 ? read_codes(i) : nullptr) {
            c.data_type = zdr_column_type_int64;
            c.data = kept->codes.data();
            coded.push_back({0, columns.size(), kept->texts});
            columns.push_back(c);
            continue;
        }
        if (const void* own = borrow(i, found->type)) {
            c.data = own;
            columns.push_back(c);
            continue;
        }
        push_values& held = values.emplace_back();
        if (const auto bad = convert(i, found->type, held)) {
            statement.messages.push_back(fmt::format("Column '{}' of type {} cannot take the SELECT's {} values.",
                                                     name, column_type_word(found->type), cell_kind(*bad)));
            return *bad >= zdr_query_cell_double_array ? zdr_e_not_implemented : zdr_e_incompatible_type;
        }
        c.data = std::visit([](const auto& v) -> const void* { return v.data(); }, held);
        columns.push_back(c);
    }
    if (columns.empty()) {
        statement.messages.emplace_back("At least one column must be specified (apart from $timestamp).");
        return zdr_e_invalid_query;
    }
    zdr_exp_batch_push_table_t push{};
    push.name = table_name.c_str();
    push.data.row_count = row_count;
    push.data.column_count = columns.size();
    push.data.timestamps = timestamps;
    push.data.columns = columns.data();
    try {
        return context.host.cluster.push_rows(row_push{&push, zdr_exp_batch_push_transactional, coded});
    } catch (const api_exception& e) {
        statement.messages.push_back(fmt::format("could not push data: {}", e.message()));
        return e.code();
    }
}

zdr_error_t derive_columns_from_select(query_context& context)
{
    statement_context& statement = context.statement;
    const std::vector<std::string>& names = context.analysis.column_names;
    // The type of each output position, from the first group that has it.
    std::vector<std::optional<std::int32_t>> types(names.size());
    if (statement.output)
        for (const auto& [key, group] : *statement.output)
            for (const output_column& c : group) {
                if (!c.column || c.function.hidden || !c.function.output_position) continue;
                const std::uint64_t p = *c.function.output_position;
                if (p < types.size() && !types[p]) types[p] = c.column->type;
            }
    // The NULL literal has no type, whatever column its values were put in.
    std::vector<bool> untyped(names.size(), false);
    for (const client_function& f : context.analysis.select_list)
        if (f.output_position && *f.output_position < untyped.size() &&
            std::holds_alternative<null_value>(f.expression.storage()))
            untyped[*f.output_position] = true;
    // A position no group holds (the SELECT read no row): a plain column's
    // type is the table's (a symbol column reads as text).
    for (const client_function& f : context.analysis.select_list) {
        if (!f.output_position || *f.output_position >= types.size() || types[*f.output_position]) continue;
        const auto* id = std::get_if<identifier>(&f.expression.storage());
        if (id == nullptr || !id->path.empty()) continue;
        if (id->column_name == "$timestamp") {
            types[*f.output_position] = 3;
            continue;
        }
        for (const auto& [name, table] : context.analysis.tables) {
            if (!id->table_name.empty() && id->table_name != name) continue;
            if (const kernel::column_info* info = table.find_column(id->column_name)) {
                static constexpr std::int32_t result_of_column[] = {0, 1, 2, 3, 5, 5};
                if (info->type >= 0 && info->type <= 5) types[*f.output_position] = result_of_column[info->type];
                break;
            }
        }
    }
    std::vector<column_description> derived;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool hidden = std::any_of(context.analysis.select_list.begin(), context.analysis.select_list.end(),
                                        [i](const client_function& f) { return f.hidden && f.output_position == i; });
        if (hidden) continue;
        ++shown;
        if (names[i] == "$table") continue;
        std::optional<kernel::column_type> type;
        switch (untyped[i] ? -1 : types[i].value_or(-1)) {
        case 0: type = kernel::column_type::double_; break;
        case 1: type = kernel::column_type::blob; break;
        case 2:
        case 4: type = kernel::column_type::int64; break;
        case 3: type = kernel::column_type::timestamp; break;
        case 5: type = kernel::column_type::string; break;
        default: break;
        }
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
