// What the SELECT driver needs of an analysed statement, gathered once by
// the SELECT preparation step.
#pragma once

#include <algorithm>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/common/sub_select_columns.hpp"
#include "zdr/query/expression/client_function.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/lookback_reads.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

struct read_symbol_codes;

// One table of the statement and what is read of it.
struct select_table_read {
    std::string table;
    // Column names, each once; "$timestamp" is always read.
    std::vector<std::string> columns;
    // What the nodes filter on: the statement's condition projected onto
    // this table, only ever looser than the whole condition.
    conditional_expression node_where{true};
    // [begin, end) ranges of the read: the statement's restriction clamped
    // to what the cluster holds of the table. Empty: the whole time line
    // (nothing is known of the table and the statement does not restrict
    // it); a single empty range reads nothing.
    std::vector<time::time_range> ranges;
    // What the cluster holds of the table, from analysis's range estimate;
    // null when not known.
    const table_range* holdings = nullptr;
    // The table's columns as analysis listed them (in the analysis context,
    // which outlives the run); null when not listed.
    const table_columns* described = nullptr;
    // The (aggregation, column) pairs of the select list over this table
    // (columns qualified with the table), in select-list order: what the
    // nodes compute, or the client when it aggregates (their columns then
    // read bare).
    std::vector<aggregated_column_key> aggregates{};
    // The GROUP BY key columns of this table, in declared order.
    std::vector<std::string> group_keys{};
    // Where empty buckets are made for a time-only grouping: the
    // statement's ranges, else what the cluster holds of the table; empty
    // when neither is known.
    std::vector<time::time_range> fill_ranges{};
    // What the client tests this table's rows on when it differs from the
    // statement's condition (the table's own FIND value sets in it); empty:
    // the statement's condition.
    std::optional<conditional_expression> client_where{};
};

// GROUP BY as the statement groups: by the nodes (the aggregated read) or
// by the client.
struct select_grouping {
    // The bucket length; all zero without time buckets. GROUP BY $timestamp
    // is one nanosecond with `by_timestamp`.
    zdr::time::duration duration{};
    // The grid's origin, nanoseconds since the epoch.
    std::int64_t origin = 0;
    bool by_table = false;
    bool by_timestamp = false;
    bool keys = false; // some table has GROUP BY key columns
    // The statement's time ranges (IN RANGE, narrowed by its comparisons of
    // $timestamp), ascending; empty without any. A time-weighted average of
    // GROUP BY columns alone covers them.
    std::vector<time::time_range> statement_ranges{};

    [[nodiscard]] bool groups() const noexcept { return !zdr::time::is_zero(duration) || keys; }
};

// A sub-select of the WHERE whose range follows the rows of one table of
// the statement: the client computes one aggregate per row of that table
// after the read, and tests the condition with them.
struct condition_sub_select {
    std::shared_ptr<const sub_select> selection;
    std::string row_table;       // the table whose rows give the ranges
    std::string table;           // the table it aggregates
    std::int8_t column_type = 0; // that table column's type, 0 to 5
};

// What a statement asks beyond a plain read, one member per stage of the
// SELECT driver (select_driver.cpp) that it makes run. Every one of them
// stays false (`inner` for the join) for a statement the plain stages
// compute alone.
struct select_clauses {
    bool lookback = false;          // WITH LOOKBACK of a duration other than zero
    bool find_sources = false;      // a FIND(...) source in FROM
    bool as_tables_sources = false; // an AS_TABLES(...) source in FROM
    bool restricted = false;        // RESTRICT TO
    // Who computes the aggregations of the select list, if any.
    bool aggregate_on_nodes = false;
    bool aggregate_on_client = false;
    join_type join = join_type::inner; // ASOF JOIN
    bool pivot = false;
    bool interpolation = false; // INTERPOLATE
    // GROUP BY of time buckets alone: a bucket length, no grouping column,
    // not $timestamp.
    bool time_buckets = false;
    bool having = false;  // HAVING other than TRUE
    bool windows = false; // a window function, LEAD or LAG, or a WINDOW clause

    friend bool operator==(const select_clauses&, const select_clauses&) = default;
};

// An ASOF JOIN as its stage runs it; kind `inner` without one.
struct asof_join_plan {
    join_type kind = join_type::inner;
    std::string left;                // the left side's table
    std::string right;               // the right side's; empty for a time-ranges join
    std::vector<zdr::timespec> grid; // a time-ranges join's time points, ascending
    interpolation_clause interpolation;
    zdr::time::duration lookback{};
    // The statement's ranges, ascending: after a LOOKBACK the rows it
    // brought in before each range leave once the join is made.
    std::vector<time::time_range> ranges;
    // What a LOOKBACK asks of each table (empty without one).
    std::vector<lookback_table> lookback_tables;
    // The WHERE, tested over the joined columns after the join.
    conditional_expression where{true};
    condition_truth where_truth = condition_truth::always_true;
    // The column names several tables of the join have that the statement
    // names without a table somewhere (select list, WHERE, GROUP BY,
    // HAVING): each is one merged column of the joined rows
    // ("$multitables"), in every clause.
    std::vector<std::string> merged_names;
    // The columns of those shared names that the statement names with
    // their table (qualified by the table's name): kept as that table's own
    // columns beside the merged one.
    std::vector<identifier> own_columns;
    // Of them, the GROUP BY keys named with their table.
    std::vector<identifier> own_group_keys;

    [[nodiscard]] bool merges(const std::string& name) const noexcept
    {
        return std::find(merged_names.begin(), merged_names.end(), name) != merged_names.end();
    }
    [[nodiscard]] bool keeps_own(const std::string& table, const std::string& name) const noexcept
    {
        return names_own(own_columns, table, name);
    }
    [[nodiscard]] bool own_group_key(const std::string& table, const std::string& name) const noexcept
    {
        return names_own(own_group_keys, table, name);
    }

private:
    [[nodiscard]] static bool names_own(const std::vector<identifier>& list, const std::string& table,
                                        const std::string& name) noexcept
    {
        return std::any_of(list.begin(), list.end(),
                           [&](const identifier& c) { return c.table_name == table && c.column_name == name; });
    }
};

struct select_plan {
    // In the statement's table order.
    std::vector<select_table_read> tables;
    condition_truth prewhere_truth = condition_truth::always_true;
    condition_truth where_truth = condition_truth::always_true;
    // The whole WHERE (PREWHERE and-ed in), tested on the client against
    // every row the nodes returned whenever its truth is `evaluate`.
    conditional_expression where{true};
    // The select list with output positions; hidden items included.
    const std::list<client_function>* outputs = nullptr;
    // The sub-selects of the select list, in list order.
    std::vector<sub_select_source> sub_selects;
    // The per-row sub-selects of `where`, each once.
    std::vector<condition_sub_select> condition_sub_selects;
    select_clauses clauses;
    asof_join_plan asof;
    select_grouping grouping;
    // PIVOT ON as analysis checked it (in the analysis context, which
    // outlives the run); null without PIVOT.
    const pivot_request* pivot = nullptr;
    // INTERPOLATE's method and limit direction, when `clauses.interpolation`.
    interpolation_clause interpolation{};
    // RESTRICT TO, type `none` without it: the aggregated read carries it.
    statement_restriction restriction;
    // The HAVING condition after analysis (aliases replaced), tested on the
    // grouped rows when `clauses.having`.
    conditional_expression having{true};
    // The rows each table's read may stop at: OFFSET + LIMIT when the rows
    // the statement keeps are known before reading (a plain read, no
    // condition left for the client, ordered by time or not at all), else 0
    // (every row). `descending`: the statement orders by time descending, so
    // the last rows of each table are the ones kept.
    std::uint64_t row_limit = 0;
    bool descending = false;
    // The client's condition is tested on each piece of the read as it
    // arrives (the read goes a few shards at a time), so that the rows that
    // fail it are never all held at once: a plain read whose rows are the
    // statement's rows but for the condition.
    bool filter_while_reading = false;
    // With it, each table's read stops once this many of its rows passed:
    // OFFSET + LIMIT when the statement orders by time or not at all (its
    // first rows; its last ones when `descending`), else 0 (every piece).
    std::uint64_t passing_limit = 0;
    // The AS_TABLES data of the statement (its pseudo-table is not among
    // `tables`); null without AS_TABLES.
    std::shared_ptr<const as_tables_data> as_tables;
    // Where the plain reads keep their symbol texts (table_read's field of
    // the name); null: every row owns its text. Only a statement whose
    // output dies with it sets it (the rows never outlive the holder).
    std::vector<std::shared_ptr<const void>>* symbol_text_owners = nullptr;
    // Where the plain reads keep the codes of their symbol columns (with
    // symbol_text_owners only); null: not kept.
    std::vector<read_symbol_codes>* symbol_codes = nullptr;
};

// The groups of all the statement's tables make one set of groups (filed
// under "$multitables"): an aggregated statement over several tables that
// does not keep them apart by GROUP BY $table.
[[nodiscard]] inline bool merges_table_groups(const select_plan& plan) noexcept
{
    // After an ASOF JOIN the rows are the join's, laid on one timeline, not
    // the tables' rows apart.
    // After PIVOT they are already one set: its spread columns.
    return plan.tables.size() > 1 && !plan.grouping.by_table && plan.clauses.join == join_type::inner &&
           !plan.clauses.pivot && (plan.clauses.aggregate_on_nodes || plan.clauses.aggregate_on_client);
}

} // namespace zdr::query
