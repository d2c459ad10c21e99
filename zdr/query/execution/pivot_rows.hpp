// What PIVOT spreads, as the stage's steps share it: the table parts (a
// table's pivot column and the columns spread by its values), the pivot
// values as keys, texts and in order, the rows of each value and the time
// axis the spread columns lie on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/query/execution/select_run.hpp"

namespace zdr::query::pivot_stage_detail {

inline constexpr const char* pivot_table = "$multitables";

// The value of a pivot row as a grouping key: its bytes for a text or blob,
// its 8 or 16 bytes otherwise (-0.0 as 0.0, one group by ==).
[[nodiscard]] std::string key_of(std::int64_t v);
[[nodiscard]] std::string key_of(double v);
[[nodiscard]] std::string key_of(const zdr::timespec& t);
[[nodiscard]] std::string key_of(const buffer_handle& b);

// The text naming a value's columns: "{value}.{column}". A zero byte or a
// backslash of a text is written as \x00 or \\, so that two texts that
// differ only there keep their own columns.
[[nodiscard]] std::string text_of(std::int64_t v);
[[nodiscard]] std::string text_of(double v);
[[nodiscard]] std::string text_of(const zdr::timespec& t);
[[nodiscard]] std::string text_of(const buffer_handle& b);

// Ascending pivot order of two values of one storage.
[[nodiscard]] bool value_less(std::int64_t a, std::int64_t b);
[[nodiscard]] bool value_less(double a, double b);
[[nodiscard]] bool value_less(const zdr::timespec& a, const zdr::timespec& b);
[[nodiscard]] bool value_less(const buffer_handle& a, const buffer_handle& b);

// One column of a table that PIVOT spreads.
struct value_source {
    std::string name;
    std::shared_ptr<timestamped_column> column;
};

struct table_part {
    std::string table;
    std::shared_ptr<timestamped_column> pivot;
    std::vector<value_source> values; // by name, each name once
};

// One pivot value: its rows in each table (row indexes of the table's
// pivot column, ascending).
struct pivot_group {
    std::vector<std::vector<std::uint32_t>> rows; // per table part
};

// The names of the table columns an expression reads, for `table`:
// unqualified ones and those qualified with it; no "$" column.
void collect_value_names(const expression& value, const std::string& table, std::vector<std::string>& out);

// The values already found for buffers of a text pivot column. Rows of a
// text share a few buffers (a symbol's bytes), so a buffer's value is found
// by its bytes once and later by its address: through a direct-mapped cache
// of recent buffers (the groups of a bucket cycle through the same few),
// then a map.
class buffer_values_seen {
public:
    [[nodiscard]] std::optional<std::size_t> find(const void* buffer)
    {
        cached& c = slot(buffer);
        if (c.buffer == buffer) return c.value;
        const auto known = map_.find(buffer);
        if (known == map_.end()) return std::nullopt;
        c = cached{buffer, known->second};
        return known->second;
    }
    void note(const void* buffer, std::size_t value)
    {
        map_.emplace(buffer, value);
        slot(buffer) = cached{buffer, value};
    }

private:
    struct cached {
        const void* buffer = nullptr;
        std::size_t value = 0;
    };
    static constexpr std::size_t cache_size = 512;
    [[nodiscard]] cached& slot(const void* buffer)
    {
        return cache_[(reinterpret_cast<std::uintptr_t>(buffer) >> 4) % cache_size];
    }
    boost::unordered_flat_map<const void*, std::size_t> map_;
    std::vector<cached> cache_ = std::vector<cached>(cache_size);
};

// `text` for the user, and `code`.
zdr_error_t refuse(select_run& run, zdr_error_t code, std::string text);
// The refusals of a PIVOT too large: more than max_pivot_columns columns
// (its column `name` has too many distinct values), or `columns` columns of
// `rows` rows, more than max_pivot_cells values.
zdr_error_t refuse_too_many_values(select_run& run, const std::string& name);
zdr_error_t refuse_too_many_cells(select_run& run, const std::string& name, std::size_t columns, std::size_t rows);

// Every row of `rows` of `source` into a new column on `positions` of an
// axis of `axis_rows` rows (null elsewhere), sharing the axis' row times.
[[nodiscard]] std::shared_ptr<timestamped_column>
spread_column(const timestamped_column& source, const std::vector<std::pair<std::size_t, std::uint32_t>>& placed,
              const row_times& axis, std::size_t axis_rows);

// The rows of one column of a pivot value: (timestamp, table part, row),
// sorted by time, stable.
using placed_rows = std::vector<std::pair<zdr::timespec, std::pair<std::size_t, std::uint32_t>>>;

[[nodiscard]] placed_rows rows_of(const std::vector<table_part>& parts, const pivot_group& group,
                                  const std::string& name);

// The sorted multiset union of the columns' times: each time as often as
// the column that holds it most often. One sort of every (time, column)
// pair, then a count per column over each run of one time.
[[nodiscard]] std::vector<zdr::timespec> time_axis(const std::vector<const placed_rows*>& columns);

// One table whose rows are in time order: the axis in one pass over them,
// each time as often as the value with most rows there. None when the rows
// are out of order (the caller sorts instead).
[[nodiscard]] std::optional<std::vector<zdr::timespec>>
one_table_axis(const table_part& part, const std::vector<pivot_group>& groups, const std::vector<std::size_t>& order);

// The "$timestamp" column of the spread columns' table: the axis.
void add_axis_column(const row_times& axis_times, const std::vector<zdr::timespec>& axis,
                     aggregated_column_map& columns);

// What PIVOT followed by a GROUP BY of time buckets leaves: the spread
// columns with the axis, the pivot values' texts and their ascending order.
struct bucket_spread {
    aggregated_column_map columns;
    std::vector<std::string> texts;
    std::vector<std::size_t> order;
};

// The GROUP BY of time buckets after PIVOT of one table (`part`) on a text
// column, in runs of whole buckets on the handle's threads
// (pivot_bucket_chunks.cpp): each of `stored` (kind, name) folded over
// `sources` per (bucket, value) and spread, as group_then_spread does it.
// None, having changed nothing, where the rows are too few or out of time
// order, the buckets are not of an exact width or the pivot column is not
// a text; a refusal of too many columns or values as group_then_spread's.
[[nodiscard]] std::optional<zdr_error_t> spread_bucket_chunks(
    select_run& run, const table_part& part, const std::vector<std::pair<aggregation_code, std::string>>& stored,
    const std::vector<std::shared_ptr<timestamped_column>>& sources, std::size_t value_columns, bucket_spread& out);

// The table parts of the statement (pivot_parts.cpp). One table's spread
// columns, by the values of `pivot` on its rows, into `parts`; refused when
// a spread column's rows differ from the pivot's. The pivot column itself
// is not spread.
zdr_error_t add_part(select_run& run, const std::string& table, const std::shared_ptr<timestamped_column>& pivot,
                     std::vector<table_part>& parts);

// The bare column `pivot_name` of `table`; null without one.
[[nodiscard]] std::shared_ptr<timestamped_column> find_pivot(const select_run& run, const std::string& table,
                                                             const std::string& pivot_name);

// The PIVOT expression's column of each table (under a join, the first one
// is the joined rows' and every source shares it, as joined_parts has it).
zdr_error_t evaluated_parts(select_run& run, std::vector<table_part>& parts);

// An ASOF JOIN laid every table's rows on one timeline, row for row: the
// joined rows have one pivot column (the named table's, else the merged
// one of several tables, else the first table's that has it), and it
// spreads the joined rows' columns alike: the merged ones and each table's.
// Each name spread is one column of the joined rows (a name written alone
// the merged column where there is one); two columns of one name spread are
// refused, as their pivoted columns would share their names.
zdr_error_t joined_parts(select_run& run, const identifier& pivot, std::vector<table_part>& parts);

} // namespace zdr::query::pivot_stage_detail
