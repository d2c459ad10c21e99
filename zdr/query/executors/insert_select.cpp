#include <algorithm>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/executors/select_source.hpp"
#include "zdr/query/result/result_assembly.hpp"

namespace zdr::query {

namespace {

using push_values = std::variant<std::vector<std::int64_t>, std::vector<double>, std::vector<zdr_timespec_t>,
                                 std::vector<zdr_string_t>, std::vector<zdr_blob_t>>;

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

// One result column's cells as the target column's values; the cell type
// that does not fit, or none.
std::optional<std::int32_t> convert_column(const query_result& rows, std::size_t column, std::int8_t type,
                                           push_values& out)
{
    const std::size_t n = rows.row_count();
    const auto each = [&](auto&& f) -> std::optional<std::int32_t> {
        for (std::size_t r = 0; r < n; ++r) {
            const zdr_query_cell_t& c = rows.rows[r][column];
            if (!f(c)) return static_cast<std::int32_t>(c.type);
        }
        return std::nullopt;
    };
    switch (type) {
    case 0: {
        auto& v = out.emplace<std::vector<double>>();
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
        auto& v = out.emplace<std::vector<std::int64_t>>();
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
        auto& v = out.emplace<std::vector<zdr_timespec_t>>();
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
        auto& v = out.emplace<std::vector<zdr_blob_t>>();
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
        auto& v = out.emplace<std::vector<zdr_string_t>>();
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

} // namespace

zdr_error_t execute_insert_select(query_context& context, const std::string& table_name)
{
    statement_context& statement = context.statement;
    if (!statement.output) return zdr_e_ok;
    query_result rows;
    assemble_statement_result(rows, context.analysis, statement, *statement.output);
    statement.output.reset();
    if (rows.row_count() == 0) return zdr_e_ok;

    described_table target;
    const named_id table = make_entry_id(table_name);
    if (const zdr_error_t e = context.host.cluster.describe_table(table, target); is_failure(e)) {
        if (e == zdr_e_alias_not_found)
            statement.messages.push_back(fmt::format("Could not find table '{}'.", table_name));
        return e;
    }

    std::vector<push_values> values;
    std::vector<zdr_exp_batch_push_column_t> columns;
    std::vector<zdr_timespec_t> times;
    bool timed = false;
    values.reserve(rows.column_count());
    for (std::size_t i = 0; i < rows.column_count(); ++i) {
        const std::string& name = rows.column_names[i];
        if (name == "$table") continue;
        if (name == "$timestamp") {
            // A general table keeps no row time: the column is not written.
            if ((target.kind & 3u) == 0) continue;
            push_values held;
            if (const auto bad = convert_column(rows, i, 3, held)) {
                statement.messages.push_back(
                    fmt::format("The $timestamp column of the SELECT holds {} values.", cell_kind(*bad)));
                return zdr_e_invalid_query;
            }
            times = std::move(std::get<std::vector<zdr_timespec_t>>(held));
            timed = true;
            continue;
        }
        const auto found = std::find_if(target.columns.begin(), target.columns.end(),
                                        [&](const described_column& c) { return c.name == name; });
        if (found == target.columns.end()) {
            statement.messages.push_back(
                fmt::format("Could not find column '{}' in table '{}'.", name, table_name));
            return zdr_e_column_not_found;
        }
        push_values& held = values.emplace_back();
        if (const auto bad = convert_column(rows, i, found->type, held)) {
            statement.messages.push_back(fmt::format("Column '{}' of type {} cannot take the SELECT's {} values.",
                                                     name, column_type_word(found->type), cell_kind(*bad)));
            return *bad >= zdr_query_cell_double_array ? zdr_e_not_implemented : zdr_e_incompatible_type;
        }
        zdr_exp_batch_push_column_t c{};
        c.name = found->name.c_str();
        c.data_type = static_cast<zdr_column_type_t>(found->type == 5 ? 4 : found->type);
        c.data = std::visit([](const auto& v) -> const void* { return v.data(); }, held);
        columns.push_back(c);
    }
    if (columns.empty()) {
        statement.messages.emplace_back("At least one column must be specified (apart from $timestamp).");
        return zdr_e_invalid_query;
    }
    zdr_exp_batch_push_table_t push{};
    push.name = table_name.c_str();
    push.data.row_count = rows.row_count();
    push.data.column_count = columns.size();
    push.data.timestamps = timed ? times.data() : nullptr;
    push.data.columns = columns.data();
    try {
        return context.host.cluster.push_rows(row_push{&push});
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
