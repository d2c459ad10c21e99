// What statement analysis learns about one statement, for the stages after
// it: the statement's kind, its output columns and select list, and the
// messages for the user that analysis (and the preparation steps) wrote.
//
// Members join as the analysis steps that fill them are built; every member
// starts empty, the kind as `none`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/query/ast/select_clauses.hpp"
#include "zdr/query/expression/client_function.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/sub_select.hpp"
#include "zdr/query/find_entries.hpp"
#include "zdr/query/statement_kind.hpp"
#include "zdr/query/table_listing.hpp"
#include "zdr/query_results/column/identifier.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/interval.hpp"

namespace zdr::files {
class import_reader;
} // namespace zdr::files

namespace zdr::query {

// What a condition slot is after folding: a literal that is always true
// (a non-zero int64, double or timestamp, a true boolean), one that is
// always false (their zero or false form), or a condition every row must be
// tested against (anything else, a NaN literal included).
enum class condition_truth : std::uint8_t {
    always_true = 1,
    always_false = 2,
    evaluate = 3,
};

// The RESTRICT TO clause as analysis leaves it: `none` without the clause.
struct statement_restriction {
    kernel::restriction_type type = kernel::restriction_type::none;
    identifier column;
    std::vector<identifier> restricted_columns;
};

// What the read of one table must fetch for one (aggregation, column) pair
// of the select list or the client-side conditions.
struct requested_column {
    // The output position the value feeds; -1 for a column the statement
    // needs without showing it.
    std::int64_t position = -1;
    std::uint8_t type = 0;  // column type code: 0 double ... 5 symbol
    std::int64_t index = 0; // declared index; -1 `$timestamp`, -2 `$rowid`
    std::optional<std::string> symbol_table;

    friend bool operator==(const requested_column&, const requested_column&) = default;
};

// One requested column under its key; the key's column is qualified with
// the table that holds the request.
struct requested_column_entry {
    aggregated_column_key key;
    requested_column column;

    friend bool operator==(const requested_column_entry&, const requested_column_entry&) = default;
};

// Where a table occurs in its statement (bits of statement_table::parts).
inline constexpr std::uint32_t table_part_from = 1;
inline constexpr std::uint32_t table_part_join = 2;
inline constexpr std::uint32_t table_part_sub_select = 4;

// One table the statement reads.
// Values a condition's FIND nodes stand for when one table's rows are
// tested, by the node's address in the condition tree.
using find_value_map = std::unordered_map<const conditional_expression*, conditional_expression>;

struct statement_table {
    named_id table;
    // The name the statement's qualifiers use for the table: the alias
    // written after AS, or the table's own name.
    named_id alias;
    std::uint32_t parts = 0;
    // The declared columns ($timestamp is not among them), filled by the
    // column listing; empty before it.
    std::optional<table_columns> columns;
    // What the table's read fetches, in the order the select list asked;
    // one entry per key.
    std::vector<requested_column_entry> requested_columns;
    // The value sets of the condition FIND nodes whose tag names spell
    // `$table`, as this table reads them (find_conditions.hpp).
    find_value_map find_values;

    // A general table is not indexed by time: its kind sets neither bit 0
    // nor bit 1.
    [[nodiscard]] bool general() const noexcept { return columns && (columns->kind & 3u) == 0; }

    [[nodiscard]] const kernel::column_info* find_column(std::string_view name) const
    {
        if (!columns) return nullptr;
        const auto found = columns->columns.find(name);
        return found == columns->columns.end() ? nullptr : &found->second;
    }
};

// By table name (byte order), one entry per table.
using statement_tables = boost::container::flat_map<std::string, statement_table, std::less<>>;

// One resolved ORDER BY key: the output position it sorts by (from 0).
struct order_by_key {
    std::int64_t position = 0;
    ast::sort_order direction = ast::sort_order::asc;

    friend bool operator==(const order_by_key&, const order_by_key&) = default;
};

// The entries AS_TABLES(FIND(...)) sources found, as the columns of the
// pseudo-table "$as_tables" (zdr/query/as_tables_data.hpp).
struct as_tables_data;

// The GROUP BY columns of one table: declared index -> column name.
struct group_by_table_columns {
    named_id table;
    boost::container::flat_map<std::int64_t, std::string> columns;

    friend bool operator==(const group_by_table_columns&, const group_by_table_columns&) = default;
};

// What the PIVOT check leaves for execution: the pivot column (the PIVOT
// item's text and the select-list expression it matched), the select-list
// entries spread by its values ({alias or empty, expression}, in list
// order), and ORDER BY by output name ({place in `order_by`, direction}).
struct pivot_request {
    std::string name;
    expression column;
    std::vector<std::pair<std::string, expression>> values;
    // Each spread entry's output name (its alias, else its text), as
    // `order_by` names it.
    std::vector<std::string> value_names;
    std::map<std::string, std::pair<std::uint64_t, ast::sort_order>, std::less<>> order_by;
    // ORDER BY keys written with a pivot value: {output name, pivot value
    // text, place in `order_by`, direction}, in place order.
    struct value_key {
        std::string name;
        std::string value;
        std::uint64_t place = 0;
        ast::sort_order direction = ast::sort_order::asc;

        friend bool operator==(const value_key&, const value_key&) = default;
    };
    std::vector<value_key> value_order_by;
    // The output positions of the select-list entries PIVOT consumes (the
    // pivot column and every spread entry), the output names by position,
    // and ORDER BY as resolved ({output position, direction}, in order).
    std::vector<std::uint64_t> consumed;
    std::vector<std::string> output_names;
    std::vector<std::pair<std::int64_t, ast::sort_order>> order_keys;
};

struct analysis_context {
    // Texts for the user, in the order they were found.
    std::vector<std::string> messages;
    statement_kind kind = statement_kind::none;
    // The output columns, in output position order (hidden ones included):
    // for a SELECT one name per select-list entry, unique.
    std::vector<std::string> column_names;
    // The PIVOT column, when the statement pivots.
    std::optional<std::string> pivot;
    // Set by the PIVOT check when the statement pivots.
    std::optional<pivot_request> pivot_plan;
    // For a SELECT the expanded list: no star forms, every entry with its
    // output position; `hidden` marks a column added for a sub-select's
    // range bound.
    std::list<client_function> select_list;

    // The condition slots, folded, with their truth classes. `where` is what
    // the nodes filter on; `client_where` what the client tests after an
    // ASOF JOIN (TRUE otherwise).
    condition_truth prewhere_truth = condition_truth::always_true;
    conditional_expression prewhere{true};
    condition_truth where_truth = condition_truth::always_true;
    conditional_expression where{true};
    statement_restriction restriction;
    condition_truth client_where_truth = condition_truth::always_true;
    conditional_expression client_where{true};
    condition_truth having_truth = condition_truth::always_true;
    conditional_expression having{true};

    // The statement's IN RANGE intervals, narrowed by its timestamp
    // comparisons; empty for no time restriction.
    zdr::time::interval_list time_ranges;

    // Members of the tables, the select list's checks, ORDER BY and the
    // other SELECT clauses.

    // What the FIND table sources of each side found (0 FROM, 1 the right
    // part of a join), sorted; an entry found twice is held twice. The
    // table registration enters the tables among them.
    std::array<std::vector<found_entry>, 2> find_entries;
    // What the AS_TABLES sources of the FROM part found; null without one.
    std::shared_ptr<const as_tables_data> as_tables;

    // The tables the statement reads, with their columns and what each
    // table's read must fetch.
    statement_tables tables;
    // What the cluster holds of each table, by table name; empty when the
    // estimate failed.
    table_range_map table_ranges;
    // ORDER BY, in the order written.
    std::vector<order_by_key> order_by;
    // Under PIVOT, the keys of `order_by` written with a pivot value
    // (`Q.lk`), by their place: each sorts by that value's output of its
    // entry alone, not by every value's.
    std::map<std::size_t, std::string> order_by_pivot_values;
    // The ASOF JOIN kind; `inner` without a join.
    join_type join_kind = join_type::inner;
    // The ASOF JOIN as its preparation leaves it: the table of each side
    // (the right one empty for a time-ranges join) and, for a time-ranges
    // join, the time points it generates, ascending.
    std::string asof_left_table;
    std::string asof_right_table;
    std::vector<zdr::timespec> asof_grid;
    // Who computes the statement's aggregations: the nodes, or the client
    // after reading plain columns (after an ASOF JOIN or for PIVOT).
    bool aggregate_on_nodes = false;
    bool aggregate_on_client = false;

    // GROUP BY as its analysis leaves it. The statement groups when
    // `group_by_duration` is not zero or `group_by_columns` is not empty.
    // The bucket length; one nanosecond for GROUP BY $timestamp, all zero
    // without a duration.
    zdr::time::duration group_by_duration{};
    // A custom bucket start: nanoseconds after midnight for a day start,
    // since the epoch for AS RANGE; none without one.
    std::optional<std::int64_t> group_by_start;
    // The ordinary GROUP BY columns of each table, by table name, each
    // table's columns by their declared index, each once.
    boost::container::flat_map<std::string, group_by_table_columns, std::less<>> group_by_columns;
    bool group_by_table = false;
    bool group_by_timestamp = false;
    // The statement's INTERPOLATE clause, copied when it groups.
    std::optional<interpolation_clause> interpolation;

    // Members of the condition checks and symbol-literal resolution.

    // `client_where` with every column qualified by its table; set by the
    // clause checks when `client_where_truth` is `evaluate`.
    conditional_expression qualified_client_where{true};

    // IMPORT: the reader of the statement's file, opened (and its header
    // checked) by analysis, positioned at the first row for the executor.
    std::shared_ptr<files::import_reader> import_reader;
};

} // namespace zdr::query
