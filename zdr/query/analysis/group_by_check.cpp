/*
 * Validates a GROUP BY clause and records it in the analysis context as a bucket duration with an
 * optional start, flags for $table and $timestamp, and key columns per table. check_group_by
 * resets the duration and the columns, then hands the entries in written order to one
 * group_by_checker. The checker keeps no state of its own: it compares each entry with what
 * earlier ones left in the context. Rules that need the whole clause run after the loop. A failure
 * ends the check and leaves what was recorded so far in place.
 */
#include "zdr/query/analysis/group_by_check.hpp"

#include <limits>
#include <variant>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/analysis/joined_names.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace group_by_check_detail {

// Marks a start written as AS RANGE. It lies far above last_time_of_day, so no valid time of day
// can be mistaken for it.
constexpr std::int64_t as_range = std::numeric_limits<std::int64_t>::max();
// 23:59:59.999999999 in nanoseconds: 86'400 seconds times 1'000'000'000, less one.
constexpr std::int64_t last_time_of_day = 86'399'999'999'999;

// Both tests look for nonzero parts, so a negative part counts too, and a zero duration is neither
// a date nor a time.
bool is_date(const zdr::time::duration& d) noexcept { return d.years != 0 || d.months != 0 || d.days != 0; }
bool is_time(const zdr::time::duration& d) noexcept { return d.exact.tv_sec != 0 || d.exact.tv_nsec != 0; }

bool is_ordinary_table(const statement_table& t) noexcept
{
    return (t.parts & (table_part_from | table_part_join)) != 0;
}

class group_by_checker {
public:
    group_by_checker(const ast::parsed_select& statement, analysis_context& context)
        : statement_{statement}, context_{context}
    {}

    zdr_error_t entry(const ast::group_by_item& item)
    {
        // The case numbers are the positions of the alternatives in ast::group_by_item; reordering
        // that variant means renumbering here.
        switch (item.index()) {
        case 0: return duration(std::get<0>(item));
        case 1: return column(std::get<1>(item));
        case 2: {
            const auto& day = std::get<2>(item);
            if (!is_date(day.duration))
                return report(zdr_e_invalid_query, "GROUP BY with custom day start must specify date duration.");
            const std::int64_t start = day.start.time_since_epoch().count();
            // Has to precede the range test below, which would refuse the AS RANGE marker as too
            // large for a time of day.
            if (start == as_range) return range_start(day.duration);
            if (start < 0 || start > last_time_of_day)
                return report(zdr_e_invalid_query, "GROUP BY with custom day start must specify valid time of day.");
            // Nanoseconds since midnight: a day start of 06:00 is stored as 21'600'000'000'000.
            // range_start stores the begin of the queried range in the same member instead.
            context_.group_by_start = start;
            return duration(day.duration);
        }
        default: {
            const auto& custom = std::get<3>(item);
            if (custom.start.time_since_epoch().count() != as_range)
                return report(zdr_e_not_implemented,
                              "GROUP BY with custom start time is only supported with 'AS RANGE' specifier.");
            return range_start(custom.duration);
        }
        }
    }

private:
    template <class... Args>
    zdr_error_t report(zdr_error_t code, fmt::format_string<Args...> format, Args&&... args)
    {
        return report_rule(context_.messages, code, format, std::forward<Args>(args)...);
    }

    // Takes the bucket start from the statement's IN RANGE clause, then records the duration like
    // any other.
    zdr_error_t range_start(const zdr::time::duration& d)
    {
        const time_ranges_clause& ranges = statement_.time_ranges;
        // A missing clause is recognised by equality with the default ranges, so a written clause
        // that equals the default is refused as well.
        if (ranges == default_select_time_ranges())
            return report(zdr_e_invalid_query,
                          "GROUP BY with custom start time using 'AS RANGE' requires an explicit IN RANGE clause.");
        // Only one plain range gives a single begin to start from; a further range or a month,
        // weekday, time-of-day or datepart filter is refused.
        if (ranges.ranges.size() != 1 || !ranges.months.empty() || !ranges.weekdays.empty() ||
            !ranges.times_of_day.empty() || !(ranges.datepart == zdr::time::datepart_filter{}))
            return report(zdr_e_invalid_query,
                          "GROUP BY with custom start time using 'AS RANGE' requires a single range in the IN RANGE "
                          "clause.");
        const zdr::timespec begin = ranges.ranges.front().begin;
        std::int64_t start = 0;
        // A begin of 10 s and 5 ns becomes 10'000'000'005. Seconds beyond about 9.22 billion do
        // not fit in 64 bits as nanoseconds, and the checked arithmetic reports them instead of
        // wrapping.
        if (__builtin_mul_overflow(begin.tv_sec, std::int64_t{1'000'000'000}, &start) ||
            __builtin_add_overflow(start, std::int64_t{begin.tv_nsec}, &start))
            return report(zdr_e_invalid_query, "GROUP BY start {} is out of the representable range.", begin.tv_sec);
        context_.group_by_start = start;
        return duration(d);
    }

    zdr_error_t duration(const zdr::time::duration& d)
    {
        // A nonzero recorded duration means an earlier entry set one. `$timestamp` records one
        // nanosecond, so a duration after it ends here too, while a zero duration leaves room for
        // a later one.
        if (!zdr::time::is_zero(context_.group_by_duration))
            return report(zdr_e_invalid_query, "GROUP BY clause may have at most one duration.");
        identifier timestamp;
        timestamp.column_name = kernel::timestamp_column_name;
        if (!is_selected_plain_column(timestamp, context_.select_list))
            return report(zdr_e_invalid_query, "The '{}' column must be selected when grouping by duration",
                          "$timestamp");
        // One day plus 3600 seconds is refused. This runs before the sign test, so a mix with a
        // negative part gets this message.
        if (is_date(d) && is_time(d))
            return report(zdr_e_invalid_query, "GROUP BY duration may specify grouping by either date (years, months, "
                                               "days) or time (seconds, nanoseconds), but not both.");
        // Parts are tested one by one, since a positive part can stand beside a negative one, such
        // as one month and minus one day.
        if (d.years < 0 || d.months < 0 || d.days < 0 || d.exact.tv_sec < 0 || d.exact.tv_nsec < 0)
            return report(zdr_e_invalid_query, "GROUP BY duration must not be negative.");
        context_.group_by_duration = d;
        return zdr_e_ok;
    }

    zdr_error_t special_qualified(const identifier& r)
    {
        return report(zdr_e_invalid_query, "The special column {} cannot be qualified (see '{}').", r.column_name,
                      to_text(r));
    }

    zdr_error_t column(const identifier& written)
    {
        // After an ASOF JOIN a key names the joined rows' column as the
        // select list does.
        identifier r = written;
        bind_joined_reference(r, context_);
        if (r.column_name == "$table") {
            if (!r.table_name.empty()) return special_qualified(r);
            if (context_.group_by_table) return report(zdr_e_invalid_query, "Cannot GROUP BY {} twice.", "$table");
            context_.group_by_table = true;
            return zdr_e_ok;
        }
        if (r.column_name == kernel::timestamp_column_name) {
            if (!r.table_name.empty()) return special_qualified(r);
            // The counterpart of the test in duration(), for the order `1h, $timestamp`. A
            // repeated `$timestamp` is caught here as well, by the nanosecond the first one
            // recorded.
            if (!zdr::time::is_zero(context_.group_by_duration))
                return report(zdr_e_invalid_query, "Cannot GROUP BY duration and {}.", "$timestamp");
            context_.group_by_timestamp = true;
            context_.group_by_duration = zdr::time::duration{};
            context_.group_by_duration.exact.tv_nsec = 1;
            return zdr_e_ok;
        }
        if (!r.table_name.empty()) return register_column(r);
        // A bare key is registered once per FROM or JOIN table: with tables a and b, `GROUP BY x`
        // is handled as a.x and then b.x.
        for (const auto& [name, table] : context_.tables) {
            if (!is_ordinary_table(table)) continue;
            identifier qualified = r;
            qualified.table_id = table.table.id;
            qualified.table_name = table.table.name;
            const zdr_error_t code = register_column(qualified);
            if (is_failure(code)) return code;
        }
        return zdr_e_ok;
    }

    // The key of the table map wins over an alias of the same spelling. The result points into
    // context_.tables, or is null when nothing matches.
    const statement_table* find_table(const std::string& name) const
    {
        const auto found = context_.tables.find(name);
        if (found != context_.tables.end()) return &found->second;
        for (const auto& [n, table] : context_.tables)
            if (table.alias.name == name) return &table;
        return nullptr;
    }

    zdr_error_t register_column(const identifier& q)
    {
        const statement_table* table = find_table(q.table_name);
        if (table == nullptr || !is_ordinary_table(*table))
            return report(zdr_e_invalid_query, "GROUP BY on table '{}' which is not in FROM clause.", q.table_name);
        const kernel::column_info* info = table->find_column(q.column_name);
        // A table without the column is passed over as long as another FROM or JOIN table declares
        // it. This lets a bare key span tables with different columns; it fails only when none has
        // it.
        if (info == nullptr) {
            for (const auto& [name, other] : context_.tables)
                if (is_ordinary_table(other) && other.find_column(q.column_name) != nullptr) return zdr_e_ok;
            return report(zdr_e_column_not_found, "GROUP BY column '{}' is not present in any selected table.",
                          q.column_name);
        }
        if (!is_selected_plain_column(q, context_.select_list))
            return report(zdr_e_invalid_query, "GROUP BY column '{}' is not present in SELECT clause.", q.column_name);
        // Only a PIVOT over a plain column can clash with a key, and the names are compared
        // without their qualifiers.
        if (statement_.pivot) {
            const auto* pivot = std::get_if<identifier>(&statement_.pivot->expression.storage());
            if (pivot != nullptr && pivot->column_name == q.column_name)
                return report(zdr_e_invalid_query, "Cannot group by PIVOT column '{}'.", q.column_name);
        }
        if (!q.path.empty()) return report(zdr_e_not_implemented, "GROUP BY Json index is not supported.");
        // The slot is keyed by the table's own name, so keys written with its alias and with its
        // name share one slot.
        auto [slot, created] = context_.group_by_columns.try_emplace(table->table.name);
        if (created) slot->second.table = table->table;
        // Keyed by column index, so a repeated key such as `x, a.x` is recorded once for table a.
        slot->second.columns.try_emplace(static_cast<std::int64_t>(info->index), q.column_name);
        return zdr_e_ok;
    }

    const ast::parsed_select& statement_;
    analysis_context& context_;
};

// Searches depth first, testing a node before its operands. A sub-select is not entered, so
// transformations inside it are accepted.
zdr_error_t check_no_transformation(const expression& e, std::vector<std::string>& messages)
{
    if (e.tag() == value_tag::sub_select) return zdr_e_ok;
    if (e.tag() == value_tag::transformation)
        return report_rule(messages, zdr_e_not_implemented,
                           "Transformations such as '{}' are not supported together with GROUP BY clause.",
                           expression_to_string(e));
    zdr_error_t code = zdr_e_ok;
    for_each_operand(e, [&](const expression& operand) {
        // The walk over the operands does not stop by itself; this guard skips those after a
        // failure, so a single message is reported and the first code is kept.
        if (!is_failure(code)) code = check_no_transformation(operand, messages);
    });
    return code;
}

} // namespace group_by_check_detail

bool is_selected_plain_column(const identifier& column, const std::list<client_function>& select_list)
{
    for (const client_function& entry : select_list) {
        const auto* plain = std::get_if<identifier>(&entry.expression.storage());
        // Compares the column name alone, so a Json path is ignored too. An entry such as sum(x)
        // does not select x, because its expression is not a bare identifier.
        if (plain != nullptr && plain->column_name == column.column_name) return true;
    }
    return false;
}

zdr_error_t check_group_by(const ast::parsed_select& statement, analysis_context& context)
{
    namespace detail = group_by_check_detail;
    if (statement.group_by.empty()) return zdr_e_ok;
    if (context.tables.empty())
        return report_rule(context.messages, zdr_e_invalid_argument, "GROUP BY clause without tables is not allowed.");
    // duration() and column() read a nonzero duration as one given by an earlier entry, so it must
    // be zero before the loop.
    context.group_by_duration = {};
    context.group_by_columns.clear();
    context.group_by_columns.reserve(context.tables.size());
    context.interpolation = statement.interpolation;

    detail::group_by_checker checker{statement, context};
    for (const ast::group_by_item& item : statement.group_by) {
        const zdr_error_t code = checker.entry(item);
        if (is_failure(code)) return code;
    }
    // Missing values are those of the empty time buckets of one series: a
    // grouping by key columns, or by each row's own time, has none to fill.
    if (statement.interpolation && (!context.group_by_columns.empty() || context.group_by_timestamp ||
                                    zdr::time::is_zero(context.group_by_duration)))
        return report_rule(context.messages, zdr_e_invalid_query, "INTERPOLATE needs a GROUP BY of time alone.");
    // Tested after the loop, because `$table` may be any entry of the clause.
    if (context.group_by_table && statement.from.type != join_type::inner)
        return report_rule(context.messages, zdr_e_invalid_query, "GROUP BY $table cannot be used with ASOF JOIN.");
    // Walks the select list of the parsed statement, whereas the checker looks up selected columns
    // in the context's list.
    for (const client_function& entry : statement.select_list) {
        const zdr_error_t code = detail::check_no_transformation(entry.expression, context.messages);
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
