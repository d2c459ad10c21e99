// Every aggregation kind, one row each: the one list the kind enum
// (aggregation_type.hpp), the kind records (aggregation_records.hpp) and
// through them the printed names, the name lookups, the grammar's symbol
// table and the kernel choice are made from. The meaning of each column is
// in aggregation_records.hpp.
//
//   code      the kind's code in requests and replies; codes never change,
//             a new kind takes a free one (23 to 28, 35 to 37 and 53 up are
//             free); a code taken twice fails to compile
//   name      as query text prints it; "" for none (the bare column) and
//             the unnamed kind
//   alias     a second name query text may call it by, or ""
//   naming    called: the aggregated-table grammar and value expressions
//             call it by its name and alias; printed: only printed (the
//             kinds with a call form of their own, such as covariance(x, y),
//             and the quantile methods)
//   time_of   for a .$timestamp kind, the kind whose chosen row's time it
//             gives (first(p).$timestamp is first.$timestamp); none for the
//             others
#pragma once

// clang-format off
// X(kind,             code, name,                 alias,        naming,  result,        accepts,       kernel,             finalize,             time_of)
#define ZDR_AGGREGATION_KINDS(X)                                                                                                                                 \
    X(first,               0, "first",               "",           called,  operand,       any_column,    first,              data_point_value,     none)    \
    X(last,                1, "last",                "",           called,  operand,       any_column,    last,               data_point_value,     none)    \
    X(min,                 2, "min",                 "",           called,  operand,       numbers_times, min,                data_point_value,     none)    \
    X(max,                 3, "max",                 "",           called,  operand,       numbers_times, max,                data_point_value,     none)    \
    X(arithmetic_mean,     4, "arithmetic_mean",     "avg",        called,  operand,       numbers,       sum,                arithmetic_mean,      none)    \
    X(harmonic_mean,       5, "harmonic_mean",       "",           called,  double_value,  numbers,       harmonic_mean,      harmonic_mean,        none)    \
    X(geometric_mean,      6, "geometric_mean",      "",           called,  double_value,  numbers,       geometric_mean,     geometric_mean,       none)    \
    X(quadratic_mean,      7, "quadratic_mean",      "",           called,  operand,       numbers,       sum_of_squares,     quadratic_mean,       none)    \
    X(count,               8, "count",               "",           called,  count,         any_column,    count,              count,                none)    \
    X(sum,                 9, "sum",                 "",           called,  operand,       numbers,       sum,                accumulated,          none)    \
    X(sum_of_squares,     10, "sum_of_squares",      "abs_energy", called,  operand,       numbers,       sum_of_squares,     accumulated,          none)    \
    X(spread,             11, "spread",              "",           called,  operand,       numbers,       spread,             spread,               none)    \
    X(sample_variance,    12, "sample_variance",     "",           called,  double_value,  numbers,       variance,           variance,             none)    \
    X(sample_stddev,      13, "sample_stddev",       "",           called,  double_value,  numbers,       variance,           variance,             none)    \
    X(population_variance,14, "population_variance", "",           called,  double_value,  numbers,       variance,           variance,             none)    \
    X(population_stddev,  15, "population_stddev",   "",           called,  double_value,  numbers,       variance,           variance,             none)    \
    X(abs_min,            16, "abs_min",             "",           called,  operand,       numbers_times, abs_min,            data_point_value,     none)    \
    X(abs_max,            17, "abs_max",             "",           called,  operand,       numbers_times, abs_max,            data_point_value,     none)    \
    X(product,            18, "product",             "",           called,  operand,       numbers,       product,            accumulated,          none)    \
    X(skewness,           19, "skewness",            "",           called,  double_value,  numbers,       skewness,           skewness,             none)    \
    X(kurtosis,           20, "kurtosis",            "",           called,  double_value,  numbers,       kurtosis,           kurtosis,             none)    \
    X(none,               21, "",                    "",           printed, operand,       any_column,    none,               data_point_value,     none)    \
    X(distinct_count,     22, "distinct_count",      "",           called,  count,         any_column,    value_counts,       distinct_count,       none)    \
    X(adjacent_count,     29, "adjacent_count",      "",           called,  count,         any_column,    adjacent_count,     adjacent_count,       none)    \
    X(covariance,         30, "covariance",          "",           printed, double_value,  numbers,       two_columns,        two_column_statistic, none)    \
    X(correlation,        31, "correlation",         "",           printed, double_value,  numbers,       two_columns,        two_column_statistic, none)    \
    X(sum_of_abs,         32, "sum_of_abs",          "",           called,  operand,       numbers,       sum_of_abs,         accumulated,          none)    \
    X(sum_of_abs_changes, 33, "sum_of_abs_changes",  "",           called,  operand,       numbers,       sum_of_abs_changes, sum_of_abs_changes,   none)    \
    X(slope,              34, "slope",               "",           printed, double_value,  numbers,       two_columns,        two_column_statistic, none)    \
    X(array_accum,        38, "array_accum",         "",           called,  operand_array, any_column,    array_accum,        array_accum,          none)    \
    X(row_number,         39, "row_number",          "",           called,  int64,         any_column,    two_columns,        none,                 none)    \
    X(time_weighted_avg,  40, "time_weighted_avg",   "",           printed, double_value,  numbers,       two_columns,        none,                 none)    \
    X(median,             41, "median",              "",           called,  double_value,  numbers,       value_counts,       median,               none)    \
    X(approximate_median, 42, "approximate_median",  "",           called,  operand,       numbers,       qdigest,            median,               none)    \
    X(histogram,          43, "histogram",           "",           printed, operand,       any_column,    value_counts,       none,                 none)    \
    X(qdigest,            44, "qdigest",             "",           printed, operand,       numbers,       qdigest,            none,                 none)    \
    X(tdigest,            45, "tdigest",             "",           printed, operand,       numbers,       tdigest,            none,                 none)    \
    X(first_timestamp,    46, "first.$timestamp",    "",           called,  timestamp,     any_column,    first,              data_point_timestamp, first)   \
    X(last_timestamp,     47, "last.$timestamp",     "",           called,  timestamp,     any_column,    last,               data_point_timestamp, last)    \
    X(min_timestamp,      48, "min.$timestamp",      "",           called,  timestamp,     numbers_times, min,                data_point_timestamp, min)     \
    X(max_timestamp,      49, "max.$timestamp",      "",           called,  timestamp,     numbers_times, max,                data_point_timestamp, max)     \
    X(abs_min_timestamp,  50, "abs_min.$timestamp",  "",           called,  timestamp,     numbers_times, abs_min,            data_point_timestamp, abs_min) \
    X(abs_max_timestamp,  51, "abs_max.$timestamp",  "",           called,  timestamp,     numbers_times, abs_max,            data_point_timestamp, abs_max) \
    X(unnamed,            52, "",                    "",           printed, none,          no_column,     two_columns,        none,                 none)
// clang-format on
