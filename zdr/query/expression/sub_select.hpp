// A sub-select used as a value: one column of one table over a time range,
// (SELECT max(price) FROM t IN RANGE (a, b)). It holds no expression.
#pragma once

#include <variant>

#include "zdr/query_results/column/identifier.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

// A column and the aggregation applied to it (aggregation_none for the plain column).
struct aggregated_column_key {
    aggregation_code aggregation = aggregation_none;
    identifier column;

    friend bool operator==(const aggregated_column_key&, const aggregated_column_key&) = default;
};

struct sub_select {
    using range_begin_type = std::variant<identifier, zdr::timespec>;
    using range_end_type = std::variant<identifier, zdr::timespec, zdr::time::duration>;

    aggregated_column_key column;
    // The query text of a selection that is neither a column nor an
    // aggregation of one (the column above is then empty), kept so that the
    // refusal can name what was written.
    std::string selection_text;
    std::string table;
    range_begin_type range_begin;
    range_end_type range_end;

    friend bool operator==(const sub_select&, const sub_select&) = default;
};

} // namespace zdr::query
