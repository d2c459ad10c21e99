// INSERT ... VALUES: every row is evaluated and converted before anything is
// sent, so a wrong value stores none of the statement's rows; then one
// transactional push writes all of them or none.
//
// A value is folded to a constant (a value that does not fold to a literal
// is 0xc2000018), then converted by the column's type:
//
//   column      NULL            int64              double  timestamp  string
//   double      NaN             as double          as is   refused    refused
//   int64       int64 null      as is              refused refused    refused
//   timestamp   null time       year 1000..9999    refused as is      refused
//   blob, string, symbol        empty view         refused refused    refused  its bytes
//
// A refusal is 0xb1000022 with a message naming the row (from 1) and the
// column. `$timestamp` of a timestamped table takes a timestamp or a year;
// the value of a listed `$table` is never read.
#include <cmath>
#include <limits>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/executors/table_statements.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/constant_folding.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

constexpr std::size_t absent = ~std::size_t{0};

using column_values = std::variant<std::vector<std::int64_t>, std::vector<double>, std::vector<zdr_timespec_t>,
                                   std::vector<zdr_string_t>, std::vector<zdr_blob_t>>;

struct insert_column {
    std::string name;
    std::int8_t type = -1; // the table's column type
    std::size_t position = 0;
    column_values values;
};

// January 1 of a year from 1000 to 9999, 00:00:00 UTC; nothing otherwise.
std::optional<zdr_timespec_t> year_start(std::int64_t year)
{
    if (year < 1000 || year > 9999) return std::nullopt;
    // Days from 1970-01-01 to January 1 of `year` (proleptic Gregorian).
    const std::int64_t y = year - 1;
    const std::int64_t days = 365 * (y - 1969) + (y / 4 - 1969 / 4) - (y / 100 - 1969 / 100) + (y / 400 - 1969 / 400);
    return zdr_timespec_t{days * 86'400, 0};
}

const char* type_word(std::int8_t type) noexcept { return kernel::column_type_word(type).value_or("UNKNOWN").data(); }

class values_builder {
public:
    values_builder(query_context& context, const ast::parsed_insert_table& statement)
        : context_{context}, statement_{statement}
    {}

    zdr_error_t run()
    {
        const auto found = context_.analysis.tables.find(statement_.table_name);
        if (found == context_.analysis.tables.end() || !found->second.columns) {
            context_.statement.messages.push_back(
                fmt::format("Missing information about table '{}'", statement_.table_name));
            return zdr_e_alias_not_found;
        }
        const statement_table& table = found->second;
        timestamped_ = !table.general();
        for (std::size_t i = 0; i < statement_.columns.size(); ++i) {
            const std::string& name = statement_.columns[i];
            if (name == kernel::timestamp_column_name) {
                // A general table keeps no row time to take the value.
                if (!timestamped_) {
                    context_.statement.messages.push_back("Could not find column '$timestamp'.");
                    return zdr_e_column_not_found;
                }
                timestamp_position_ = i;
                continue;
            }
            if (name == "$table") continue;
            const kernel::column_info* info = table.find_column(name);
            if (info == nullptr) {
                context_.statement.messages.push_back(
                    fmt::format("Could not find column '{}' in table '{}'.", name, statement_.table_name));
                return zdr_e_column_not_found;
            }
            insert_column c;
            c.name = name;
            c.type = info->type;
            c.position = i;
            if (const zdr_error_t e = make_values(c); e != zdr_e_ok) return e;
            columns_.push_back(std::move(c));
        }
        if (columns_.empty()) {
            context_.statement.messages.push_back("At least one column must be specified (apart from $timestamp).");
            return zdr_e_invalid_query;
        }
        if (timestamped_ && timestamp_position_ == absent) {
            context_.statement.messages.push_back(fmt::format(
                "The column list must name $timestamp: table '{}' is indexed by time.", statement_.table_name));
            return zdr_e_invalid_query;
        }
        if (statement_.rows.empty()) return zdr_e_ok;
        for (std::size_t r = 0; r < statement_.rows.size(); ++r)
            if (const zdr_error_t e = add_row(r); e != zdr_e_ok) return e;
        return push();
    }

private:
    zdr_error_t make_values(insert_column& c)
    {
        switch (static_cast<kernel::column_type>(c.type)) {
        case kernel::column_type::double_: c.values = std::vector<double>{}; break;
        case kernel::column_type::blob: c.values = std::vector<zdr_blob_t>{}; break;
        case kernel::column_type::int64: c.values = std::vector<std::int64_t>{}; break;
        case kernel::column_type::timestamp: c.values = std::vector<zdr_timespec_t>{}; break;
        case kernel::column_type::string:
        case kernel::column_type::symbol: c.values = std::vector<zdr_string_t>{}; break;
        default: return zdr_e_internal_local;
        }
        std::visit([this](auto& v) { v.reserve(statement_.rows.size()); }, c.values);
        return zdr_e_ok;
    }

    zdr_error_t refuse(std::size_t row, std::string_view column, std::int8_t type, std::string_view why)
    {
        context_.statement.messages.push_back(
            fmt::format("Row {}: column '{}' of type {} cannot take {}.", row + 1, column, type_word(type), why));
        return zdr_e_incompatible_type;
    }

    // The value folded to a literal; nothing for a value that is not constant.
    static std::optional<conditional_expression> constant_of(const conditional_expression& value)
    {
        conditional_expression folded = fold_constants(clone_conditional_expression(value));
        const std::size_t kind = folded.storage().index();
        if (kind <= 5) return folded; // null, int64, double, boolean, timestamp, string
        return std::nullopt;
    }

    static const char* value_kind(const conditional_expression& v) noexcept
    {
        switch (v.storage().index()) {
        case 0: return "NULL";
        case 1:
        case 3: return "an integer";
        case 2: return "a double";
        case 4: return "a timestamp";
        default: return "a string";
        }
    }

    zdr_error_t add_row(std::size_t r)
    {
        const std::vector<conditional_expression>& row = statement_.rows[r];
        if (row.size() != statement_.columns.size()) {
            context_.statement.messages.push_back(
                fmt::format("Row {} has {} values for {} columns.", r + 1, row.size(), statement_.columns.size()));
            return zdr_e_invalid_query;
        }
        if (timestamped_) {
            const auto value = constant_of(row[timestamp_position_]);
            if (!value) return not_constant(r, "$timestamp");
            if (const auto* t = std::get_if<zdr::timespec>(&value->storage())) {
                timestamps_.push_back(zdr_timespec_t{t->tv_sec, t->tv_nsec});
            } else if (const auto* y = std::get_if<std::int64_t>(&value->storage()); y && year_start(*y)) {
                timestamps_.push_back(*year_start(*y));
            } else {
                return refuse(r, "$timestamp", 3, value_kind(*value));
            }
        }
        for (insert_column& c : columns_) {
            const auto value = constant_of(row[c.position]);
            if (!value) return not_constant(r, c.name);
            if (const zdr_error_t e = append(r, c, *value); e != zdr_e_ok) return e;
        }
        return zdr_e_ok;
    }

    zdr_error_t not_constant(std::size_t r, std::string_view column)
    {
        context_.statement.messages.push_back(
            fmt::format("Row {}: the value of column '{}' is not a constant.", r + 1, column));
        return zdr_e_invalid_argument;
    }

    std::string_view pooled(const std::string& text) { return *strings_.insert(text).first; }

    // One constant as the column kinds read it: a bool is the integer 0 or 1.
    struct insert_value {
        const conditional_expression& expression;
        bool null = false;
        std::optional<std::int64_t> integer;
    };

    zdr_error_t append(std::size_t r, insert_column& c, const conditional_expression& value)
    {
        const conditional_storage& v = value.storage();
        insert_value in{value, std::holds_alternative<null_value>(v), std::nullopt};
        if (const auto* i = std::get_if<std::int64_t>(&v)) in.integer = *i;
        if (const auto* b = std::get_if<bool>(&v)) in.integer = *b ? 1 : 0;
        switch (static_cast<kernel::column_type>(c.type)) {
        case kernel::column_type::double_: return append_double(r, c, in);
        case kernel::column_type::int64: return append_int64(r, c, in);
        case kernel::column_type::timestamp: return append_timestamp(r, c, in);
        case kernel::column_type::blob: return append_bytes<zdr_blob_t>(r, c, in);
        default: return append_bytes<zdr_string_t>(r, c, in);
        }
    }

    zdr_error_t append_double(std::size_t r, insert_column& c, const insert_value& in)
    {
        auto& out = std::get<std::vector<double>>(c.values);
        if (in.null)
            out.push_back(std::numeric_limits<double>::quiet_NaN());
        else if (in.integer)
            out.push_back(static_cast<double>(*in.integer));
        else if (const auto* d = std::get_if<double>(&in.expression.storage()))
            out.push_back(*d);
        else
            return refuse(r, c.name, c.type, value_kind(in.expression));
        return zdr_e_ok;
    }

    zdr_error_t append_int64(std::size_t r, insert_column& c, const insert_value& in)
    {
        auto& out = std::get<std::vector<std::int64_t>>(c.values);
        if (in.null)
            out.push_back(std::numeric_limits<std::int64_t>::min());
        else if (in.integer)
            out.push_back(*in.integer);
        else
            return refuse(r, c.name, c.type, value_kind(in.expression));
        return zdr_e_ok;
    }

    zdr_error_t append_timestamp(std::size_t r, insert_column& c, const insert_value& in)
    {
        auto& out = std::get<std::vector<zdr_timespec_t>>(c.values);
        if (in.null) {
            out.push_back(
                zdr_timespec_t{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()});
        } else if (const auto* t = std::get_if<zdr::timespec>(&in.expression.storage())) {
            out.push_back(zdr_timespec_t{t->tv_sec, t->tv_nsec});
        } else if (in.integer && year_start(*in.integer)) {
            out.push_back(*year_start(*in.integer));
        } else {
            return refuse(r, c.name, c.type,
                          in.integer ? "an integer outside the years 1000 to 9999" : value_kind(in.expression));
        }
        return zdr_e_ok;
    }

    // A BLOB or STRING cell ({pointer, size}): the pooled bytes of a text.
    template <typename Cell>
    zdr_error_t append_bytes(std::size_t r, insert_column& c, const insert_value& in)
    {
        auto& out = std::get<std::vector<Cell>>(c.values);
        if (in.null)
            out.push_back(Cell{nullptr, 0});
        else if (const auto* s = std::get_if<std::string>(&in.expression.storage())) {
            const std::string_view p = pooled(*s);
            out.push_back(Cell{p.data(), p.size()});
        } else
            return refuse(r, c.name, c.type, value_kind(in.expression));
        return zdr_e_ok;
    }

    zdr_error_t push()
    {
        std::vector<zdr_exp_batch_push_column_t> batch;
        batch.reserve(columns_.size());
        for (const insert_column& c : columns_) {
            zdr_exp_batch_push_column_t b{};
            b.name = c.name.c_str();
            // A symbol column is pushed as text; the push turns it into codes.
            b.data_type = static_cast<zdr_column_type_t>(c.type == 5 ? 4 : c.type);
            b.data = std::visit([](const auto& v) -> const void* { return v.data(); }, c.values);
            batch.push_back(b);
        }
        zdr_exp_batch_push_table_t table{};
        table.name = statement_.table_name.c_str();
        table.data.row_count = statement_.rows.size();
        table.data.column_count = batch.size();
        table.data.timestamps = timestamped_ ? timestamps_.data() : nullptr;
        table.data.columns = batch.data();
        try {
            return context_.host.cluster.push_rows(row_push{&table});
        } catch (const api_exception& e) {
            context_.statement.messages.push_back(fmt::format("could not push data: {}", e.message()));
            return e.code();
        }
    }

    query_context& context_;
    const ast::parsed_insert_table& statement_;
    bool timestamped_ = true;
    std::size_t timestamp_position_ = absent;
    std::vector<insert_column> columns_;
    std::vector<zdr_timespec_t> timestamps_;
    std::set<std::string, std::less<>> strings_;
};

} // namespace

zdr_error_t execute_insert_values(query_context& context, const ast::parsed_insert_table& statement)
{
    return values_builder{context, statement}.run();
}

} // namespace zdr::query
