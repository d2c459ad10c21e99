// The differential check's statements: each with its reference form (the
// reference engine's SQL over the same rows, spelling out this system's
// rules where they differ from plain SQL), and the mismatches of faults
// not mended yet.
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "tests/differential/differential.hpp"

namespace test_differential_statements {

namespace {

using namespace differential;

// clang-format off
const statement all_statements[] = {
    // Plain reads: every column, every row (the large seeds' replies cross
    // 65,536 rows on a node and the decoders' chunks).
    {"read_all", "PIIRRTTBP", true,
     "SELECT $timestamp, a, b, p, x, s, y, bl, ts FROM t",
     "SELECT ns, a, b, p, x, s, y, bl, ts FROM t ORDER BY ns"},
    {"read_cut_where", "PITB", true,
     "SELECT $timestamp, a, s, bl FROM t {cut} WHERE b < 0 AND a IS NOT NULL",
     "SELECT ns, a, s, bl FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} AND b < 0 AND a IS NOT NULL ORDER BY ns"},
    {"read_symbol_where", "PTRT", true,
     "SELECT $timestamp, y, p, s FROM t WHERE y = 'ETH' OR y IS NULL",
     "SELECT ns, y, p, s FROM t WHERE y = 'ETH' OR y IS NULL ORDER BY ns"},
    {"read_two_tables", "TPIT", false,
     "SELECT $table, $timestamp, a, s FROM t, u {cut}",
     "SELECT 't', ns, a, s FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} UNION ALL "
     "SELECT 'u', ns, a, s FROM u WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns}"},
    {"read_order_limit", "PIT", true,
     "SELECT $timestamp, a, s FROM t WHERE a IS NOT NULL ORDER BY a DESC, $timestamp LIMIT 40",
     "SELECT ns, a, s FROM t WHERE a IS NOT NULL ORDER BY a DESC, ns LIMIT 40"},

    {"read_client_condition_limit", "PNI", true,
     "SELECT $timestamp, p, b FROM t WHERE p * 1 > 0 AND b * 1 < 50 LIMIT 25",
     "SELECT ns, p, b FROM t WHERE p > 0 AND b < 50 ORDER BY ns LIMIT 25"},

    // Aggregations of the whole table.
    {"counts", "CCCCCCCC", false,
     "SELECT count(a), count(b), count(p), count(x), count(s), count(y), count(bl), count(ts){+} FROM t",
     "SELECT count(a), count(b), count(p), count(x), count(s), count(y), count(bl), count(ts) FROM t"},
    {"sums_means", "IIININ", false,
     "SELECT sum(a), sum(b), avg(a), sum(p), avg(b), avg(p){+} FROM t",
     "SELECT isum(a), isum(b), imean(a), sum(p), imean(b), dmean(p) FROM t"},
    {"sums_where_negative", "IICN", false,
     "SELECT sum(a), sum(b), count(b), sum(p){+} FROM t WHERE b < 0",
     "SELECT isum(a), isum(b), count(b), sum(p) FROM t WHERE b < 0"},
    {"min_max", "IIIINNNNPP", false,
     "SELECT min(a), max(a), min(b), max(b), min(p), max(p), min(x), max(x), min(ts), max(ts){+} FROM t",
     "SELECT min(a), max(a), min(b), max(b), min(p), max(p), min(x), max(x), min(ts), max(ts) FROM t"},
    {"first_last", "IIRRTTBBPP", false,
     "SELECT first(a), last(a), first(x), last(x), first(s), last(y), first(bl), last(bl), first(ts), last(ts){+} "
     "FROM t",
     "SELECT vfirst(a), vlast(a), vfirst(x), vlast(x), vfirst(s), vlast(y), vfirst(bl), vlast(bl), vfirst(ts), "
     "vlast(ts) FROM t"},
    {"first_last_times", "PPPP", false,
     "SELECT first(a).$timestamp, last(a).$timestamp, first(s).$timestamp, last(bl).$timestamp{+} FROM t",
     "SELECT min(ns) FILTER (WHERE a IS NOT NULL), max(ns) FILTER (WHERE a IS NOT NULL), "
     "min(ns) FILTER (WHERE s IS NOT NULL), max(ns) FILTER (WHERE bl IS NOT NULL) FROM t"},
    {"chosen_times", "PPP", false,
     "SELECT min(p).$timestamp, max(p).$timestamp, abs_max(p).$timestamp{+} FROM t",
     // Equal extremes name the earliest of their rows.
     "SELECT arg_min(ns, CASE WHEN p IS NOT NULL THEN {'v': p, 't': ns} END), "
     "arg_max(ns, CASE WHEN p IS NOT NULL THEN {'v': p, 't': -ns} END), "
     "arg_max(ns, CASE WHEN p IS NOT NULL THEN {'v': abs(p), 't': -ns} END) FROM t"},
    {"abs_spread", "MMIIMMN", false,
     "SELECT abs_min(a), abs_max(a), spread(a), spread(b), abs_min(x), abs_max(x), spread(p){+} FROM t",
     "SELECT arg_min(a, abs(CAST(a AS HUGEINT))), arg_max(a, abs(CAST(a AS HUGEINT))), ispread(a), ispread(b), "
     "arg_min(x, abs(x)), arg_max(x, abs(x)), max(p) - min(p) FROM t"},
    {"powers", "IIIIIN", false,
     "SELECT sum_of_squares(a), sum_of_squares(b), quadratic_mean(b), quadratic_mean(a), sum_of_abs(a), "
     "sum_of_abs(p){+} FROM t",
     "SELECT isumsq(a), isumsq(b), iqmean(b), iqmean(a), isumabs(a), sum(abs(p)) FROM t"},
    {"moments", "FFFFFFFF", false,
     "SELECT sample_variance(a), population_variance(b), sample_stddev(p), population_stddev(a), skewness(b), "
     "kurtosis(p), skewness(a), kurtosis(b){+} FROM t",
     "SELECT svar(a), pvar(b), sqrt(svar(p)), sqrt(pvar(a)), skew(b), kurt(p), skew(a), kurt(b) FROM t"},
    {"medians_distinct", "NNNCCCC", false,
     "SELECT median(a), median(b), median(p), distinct_count(a), distinct_count(b), distinct_count(y), "
     "distinct_count(p){+} FROM t",
     "SELECT imedian(a), imedian(b), dmedian(p), dcount(a), dcount(b), dcount(y), dcount(p) FROM t"},
    {"adjacent_changes", "CCCII", false,
     "SELECT adjacent_count(b), adjacent_count(y), adjacent_count(s), sum_of_abs_changes(b), "
     "sum_of_abs_changes(a){+} FROM t",
     "SELECT (SELECT count(*) FILTER (WHERE v <> pv) FROM (SELECT b AS v, lag(b) OVER (ORDER BY ns) AS pv FROM t "
     "WHERE b IS NOT NULL)), (SELECT count(*) FILTER (WHERE v <> pv) FROM (SELECT y AS v, lag(y) OVER (ORDER BY ns) "
     "AS pv FROM t WHERE y IS NOT NULL)), (SELECT count(*) FILTER (WHERE v <> pv) FROM (SELECT s AS v, lag(s) OVER "
     "(ORDER BY ns) AS pv FROM t WHERE s IS NOT NULL)), (SELECT wrap64(sum(CAST(wrap64(greatest(v, pv) - "
     "CAST(least(v, pv) AS HUGEINT)) AS HUGEINT))) FROM (SELECT b AS v, lag(b) OVER (ORDER BY ns) AS pv FROM t "
     "WHERE b IS NOT NULL)), (SELECT wrap64(sum(CAST(wrap64(greatest(v, pv) - CAST(least(v, pv) AS HUGEINT)) AS "
     "HUGEINT))) FROM (SELECT a AS v, lag(a) OVER (ORDER BY ns) AS pv FROM t WHERE a IS NOT NULL))"},
    {"means_of_positives", "FF", false,
     "SELECT harmonic_mean(b), geometric_mean(b){+} FROM t {cut} WHERE b > 0",
     "SELECT hmean(b), gmean(b) FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} AND b > 0"},
    // Two-column statistics (the client computes them from the rows).
    {"two_column_statistics", "FFF", false,
     "SELECT covariance(b, p), correlation(b, p), slope(b, p) FROM t WHERE b IS NOT NULL AND p IS NOT NULL",
     "SELECT covar_pop(p, b), corr(p, b), regr_slope(p, b) FROM t WHERE b IS NOT NULL AND p IS NOT NULL"},
    {"two_column_statistics_by_symbol", "TFFF", false,
     "SELECT y, covariance(a, b), correlation(p, b), slope(b, p) FROM t WHERE a IS NOT NULL AND b IS NOT NULL AND "
     "p IS NOT NULL GROUP BY y",
     "SELECT y, covar_pop(a, b), corr(p, b), regr_slope(p, b) FROM t WHERE a IS NOT NULL AND b IS NOT NULL AND "
     "p IS NOT NULL GROUP BY y"},
    // The time-weighted average over the statement's range: a null value
    // from its begin to the first row, each value held to the next non-null
    // one, the last row's value from it to the range's end.
    {"time_weighted", "FF", false,
     "SELECT avg(time_weighted(p, $timestamp)), avg(time_weighted(b, $timestamp)) FROM t {cut}",
     "WITH rows AS (SELECT * FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns}), "
     "last AS (SELECT p, b FROM rows ORDER BY ns DESC LIMIT 1), "
     "s AS (SELECT {cut_lo_ns} AS ns, CAST(NULL AS DOUBLE) AS p, CAST(NULL AS DOUBLE) AS b UNION ALL "
     "SELECT ns, p, CAST(b AS DOUBLE) FROM rows UNION ALL SELECT {cut_hi_ns}, p, CAST(b AS DOUBLE) FROM last), "
     "sp AS (SELECT ns, p, lead(ns) OVER (ORDER BY ns) AS nx FROM s WHERE p IS NOT NULL), "
     "sb AS (SELECT ns, b, lead(ns) OVER (ORDER BY ns) AS nx FROM s WHERE b IS NOT NULL) "
     "SELECT (SELECT sum(p * (CAST(nx AS DOUBLE) / 1e9 - CAST(ns AS DOUBLE) / 1e9)) FROM sp) / "
     "(CAST({cut_hi_ns} AS DOUBLE) / 1e9 - CAST({cut_lo_ns} AS DOUBLE) / 1e9), "
     "(SELECT sum(b * (CAST(nx AS DOUBLE) / 1e9 - CAST(ns AS DOUBLE) / 1e9)) FROM sb) / "
     "(CAST({cut_hi_ns} AS DOUBLE) / 1e9 - CAST({cut_lo_ns} AS DOUBLE) / 1e9)"},

    // Double equality is near equality: the nodes are handed a loosened
    // form of what they cannot decide exactly.
    {"near_equal_where", "CNCN", false,
     "SELECT count(p), sum(p), count(b), sum(p * 0){+} FROM t WHERE p != {p_far} AND p * 1 = {p_next}",
     "SELECT count(p), sum(p), count(b), sum(p * 0) FROM t WHERE NOT near(p, {p_far}) AND near(p, {p_next})"},
    {"exact_condition_none", "CN", false,
     "SELECT count(p), sum(p){+} FROM t WHERE p * 1 = {p_far}",
     "SELECT count(p), sum(p) FROM t WHERE near(p, {p_far})"},
    {"near_not_equal_hour", "PCN", true,
     "SELECT $timestamp, count(p), sum(p){+} FROM t {range} WHERE p != {p_next} GROUP BY 1h",
     "SELECT g.v, count(p), sum(p) FROM range({lo_ns}, {hi_ns}, 3600000000000) g(v) LEFT JOIN (SELECT * FROM t WHERE NOT "
     "near(p, {p_next})) t ON t.ns // 3600000000000 * 3600000000000 = g.v GROUP BY g.v ORDER BY g.v"},
    // An ordering of a symbol: the nodes hold codes, not texts, so they are
    // handed TRUE for it and the client tests the texts (by their bytes).
    {"symbol_order_where", "CCIN", false,
     "SELECT count(y), count(a), min(b), max(p){+} FROM t WHERE y < 'ETH' OR y >= 'XRP'",
     "SELECT count(y), count(a), min(b), max(p) FROM t WHERE y < 'ETH' OR y >= 'XRP'"},
    {"symbol_order_hour", "PCIN", true,
     "SELECT $timestamp, count(a), min(b), max(p){+} FROM t {range} WHERE y > 'DOGE' GROUP BY 1h",
     "SELECT g.v, count(a), min(b), max(p) FROM range({lo_ns}, {hi_ns}, 3600000000000) g(v) LEFT JOIN (SELECT * FROM t "
     "WHERE y > 'DOGE') t ON t.ns // 3600000000000 * 3600000000000 = g.v GROUP BY g.v ORDER BY g.v"},

    // GROUP BY time, keys, both and $table.
    {"by_hour", "PCIINNTB", true,
     "SELECT $timestamp, count(a), sum(a), sum(b), min(p), max(x), first(s), last(bl){+} FROM t {range} GROUP BY 1h",
     "SELECT g.v, count(a), isum(a), isum(b), min(p), max(x), vfirst(s), vlast(bl) FROM range({lo_ns}, {hi_ns}, "
     "3600000000000) g(v) LEFT JOIN t ON t.ns // 3600000000000 * 3600000000000 = g.v GROUP BY g.v ORDER BY g.v"},
    {"by_10min_kinds", "PIMINFC", true,
     "SELECT $timestamp, spread(a), abs_max(a), avg(b), median(p), sample_variance(b), distinct_count(y){+} "
     "FROM t {range} GROUP BY 10min",
     "SELECT g.v, ispread(a), arg_max(a, abs(CAST(a AS HUGEINT))), imean(b), dmedian(p), svar(b), dcount(y) "
     "FROM range({lo_ns}, {hi_ns}, 600000000000) g(v) LEFT JOIN t ON t.ns // 600000000000 * 600000000000 = g.v "
     "GROUP BY g.v ORDER BY g.v"},
    {"by_symbol", "TCIINTC", false,
     "SELECT y, count(a), sum(a), sum(b), max(p), first(s), count(y){+} FROM t GROUP BY y",
     "SELECT y, count(a), isum(a), isum(b), max(p), vfirst(s), count(y) FROM t GROUP BY y"},
    // Groups are listed by bucket, then by key value, the null key first.
    {"by_int_key", "ICIN", true,
     "SELECT b, count(a), sum(a), min(x){+} FROM t GROUP BY b",
     "SELECT b, count(a), isum(a), min(x) FROM t GROUP BY b ORDER BY b NULLS FIRST"},
    {"by_symbol_hour", "PTCIN", false,
     "SELECT $timestamp, y, count(a), sum(a), max(p){+} FROM t {range} GROUP BY y, 1h",
     "SELECT ns // 3600000000000 * 3600000000000 AS v, y, count(a), isum(a), max(p) FROM t GROUP BY v, y"},
    {"by_int_key_hour_nulls", "PICII", true,
     "SELECT $timestamp, b, count(a), sum(a), max(a){+} FROM t {range} GROUP BY b, 1h",
     "SELECT ns // 3600000000000 * 3600000000000 AS v, b, count(a), isum(a), max(a) FROM t GROUP BY v, b "
     "ORDER BY v, b NULLS FIRST"},
    {"by_symbol_key_only", "TTCC", false,
     "SELECT y, first(y), count(y), distinct_count(y) FROM t GROUP BY y",
     "SELECT y, vfirst(y), count(y), dcount(y) FROM t GROUP BY y"},
    {"by_symbol_key_only_client", "TCCC", false,
     "SELECT y, adjacent_count(y), count(y), distinct_count(y) FROM t GROUP BY y",
     "SELECT y, CASE WHEN count(y) > 0 THEN 0 END, count(y), dcount(y) FROM t GROUP BY y"},
    {"by_two_keys_hour", "PTICI", false,
     "SELECT $timestamp, y, b, count(a), sum(a){+} FROM t {range} GROUP BY y, b, 1h",
     "SELECT ns // 3600000000000 * 3600000000000 AS v, y, b, count(a), isum(a) FROM t GROUP BY v, y, b"},
    // Groups whose aggregated columns hold only nulls, with no count beside
    // them to make the group; the null key when every aggregation is of
    // the key column.
    {"null_only_groups", "PTIIN", false,
     "SELECT $timestamp, y, b, sum(a), max(p){+} FROM t {range} GROUP BY y, b, 1h",
     "SELECT ns // 3600000000000 * 3600000000000 AS v, y, b, isum(a), max(p) FROM t GROUP BY v, y, b"},
    {"null_key_own_aggregations", "TTC", false,
     "SELECT y, first(y), distinct_count(y) FROM t GROUP BY y",
     "SELECT y, vfirst(y), dcount(y) FROM t GROUP BY y"},
    {"by_table", "TCIINN", false,
     "SELECT $table, count(a), sum(a), sum(b), min(p), max(x){+} FROM t, u GROUP BY $table",
     "SELECT 't', count(a), isum(a), isum(b), min(p), max(x) FROM t UNION ALL "
     "SELECT 'u', count(a), isum(a), isum(b), min(p), max(x) FROM u"},
    {"by_table_symbol", "TTCI", false,
     "SELECT $table, y, count(b), sum(a){+} FROM t, u GROUP BY $table, y",
     "SELECT 't', y, count(b), isum(a) FROM t GROUP BY y UNION ALL SELECT 'u', y, count(b), isum(a) FROM u GROUP BY y"},
    {"tables_merged_symbol", "TCI", false,
     "SELECT y, count(b), sum(a){+} FROM t, u GROUP BY y",
     "SELECT y, count(b), isum(a) FROM (SELECT y, a, b FROM t UNION ALL SELECT y, a, b FROM u) GROUP BY y"},
    {"having_symbol", "TCI", false,
     "SELECT y, count(a), sum(b){+} FROM t GROUP BY y HAVING sum(b) < 0 OR count(a) > 400",
     "SELECT y, count(a), isum(b) FROM t GROUP BY y HAVING isum(b) < 0 OR count(a) > 400"},
    {"having_hour", "PCN", true,
     "SELECT $timestamp, count(p), sum(p){+} FROM t {range} GROUP BY 1h HAVING count(p) > 0 AND sum(p) > 0",
     "SELECT ns // 3600000000000 * 3600000000000 AS v, count(p), sum(p) FROM t GROUP BY v "
     "HAVING count(p) > 0 AND sum(p) > 0 ORDER BY v"},
    {"groups_order_limit", "ICI", true,
     "SELECT b, count(a), sum(a){+} FROM t GROUP BY b ORDER BY 2 DESC, 1 LIMIT 7",
     "SELECT b, count(a), isum(a) FROM t GROUP BY b ORDER BY 2 DESC, 1 NULLS FIRST LIMIT 7"},
    {"buckets_limit", "PCIN", true,
     "SELECT $timestamp, count(a), sum(b), max(p){+} FROM t {cut} GROUP BY 10min LIMIT 9 OFFSET 2",
     "SELECT g.v, count(a), isum(b), max(p) FROM range({cut_lo_ns} // 600000000000 * 600000000000, {cut_hi_ns}, "
     "600000000000) g(v) LEFT JOIN (SELECT * FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns}) t "
     "ON t.ns // 600000000000 * 600000000000 = g.v GROUP BY g.v ORDER BY g.v LIMIT 9 OFFSET 2"},
    {"by_minute_small_groups", "PIICC", true,
     "SELECT $timestamp, product(b), sum_of_abs(a), adjacent_count(b), count(s){+} FROM t {cut} GROUP BY 1min",
     "WITH rows AS (SELECT * FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns}), "
     "agg AS (SELECT ns // 60000000000 * 60000000000 AS v, iproduct(b) AS pr, isumabs(a) AS sa, count(s) AS cs "
     "FROM rows GROUP BY v), "
     "adj AS (SELECT v, count(*) FILTER (WHERE b <> pb) AS n FROM (SELECT ns // 60000000000 * 60000000000 AS v, b, "
     "lag(b) OVER (PARTITION BY ns // 60000000000 ORDER BY ns) AS pb FROM rows WHERE b IS NOT NULL) GROUP BY v) "
     "SELECT g.v, agg.pr, agg.sa, adj.n, coalesce(agg.cs, 0) FROM range({cut_lo_ns} // 60000000000 * 60000000000, "
     "{cut_hi_ns}, 60000000000) g(v) LEFT JOIN agg ON agg.v = g.v LEFT JOIN adj ON adj.v = g.v ORDER BY g.v"},

    {"by_double_key", "NCII", true,
     "SELECT p, count(b), sum(a), max(b){+} FROM t {cut} GROUP BY p",
     "SELECT p, count(b), isum(a), max(b) FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} GROUP BY p "
     "ORDER BY p NULLS FIRST"},
    {"by_text_key", "TCIB", false,
     "SELECT s, count(b), sum(b), last(bl){+} FROM t {cut} GROUP BY s",
     "SELECT s, count(b), isum(b), vlast(bl) FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} GROUP BY s"},
    {"by_time_key", "PCII", false,
     "SELECT ts, count(b), sum(b), first(a){+} FROM t {cut} GROUP BY ts",
     "SELECT ts, count(b), isum(b), vfirst(a) FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} GROUP BY ts"},
    {"arrays_by_10min", "PAAAA", true,
     "SELECT $timestamp, array_accum(b), array_accum(x), array_accum(s), array_accum(ts) FROM t {cut} GROUP BY 10min",
     "SELECT g.v, l.b, l.x, l.s, l.ts FROM range({cut_lo_ns} // 600000000000 * 600000000000, {cut_hi_ns}, "
     "600000000000) g(v) LEFT JOIN (SELECT ns // 600000000000 * 600000000000 AS v, list(b ORDER BY ns) AS b, "
     "list(x ORDER BY ns) AS x, list(s ORDER BY ns) AS s, list(ts ORDER BY ns) AS ts FROM t WHERE ns >= {cut_lo_ns} "
     "AND ns < {cut_hi_ns} GROUP BY v) l ON l.v = g.v ORDER BY g.v"},
    {"arrays_by_symbol", "TAAC", false,
     "SELECT y, array_accum(bl), array_accum(p), count(a) FROM t {cut} GROUP BY y",
     "SELECT y, list(bl ORDER BY ns), list(p ORDER BY ns), count(a) FROM t WHERE ns >= {cut_lo_ns} AND "
     "ns < {cut_hi_ns} GROUP BY y"},
    {"months", "PCIN", true,
     "SELECT $timestamp, count(a), sum(b), max(p){+} FROM m IN RANGE({m_lo}, {m_hi}) GROUP BY 1month",
     "WITH g AS (SELECT epoch_ns(CAST({m_lo_sql} AS TIMESTAMP) + to_months(k)) AS v, "
     "epoch_ns(CAST({m_lo_sql} AS TIMESTAMP) + to_months(k + 1)) AS e FROM range(0, 40) r(k)) "
     "SELECT g.v, count(a), isum(b), max(p) FROM g LEFT JOIN m ON m.ns >= g.v AND m.ns < g.e WHERE g.v < {m_hi_ns} "
     "GROUP BY g.v ORDER BY g.v"},
    {"months_from_origin", "PCIN", true,
     "SELECT $timestamp, count(a), sum(b), max(p){+} FROM m IN RANGE({m_origin}, {m_end}) "
     "GROUP BY WITH_START(AS RANGE, 1month)",
     "WITH g AS (SELECT epoch_ns(CAST({m_origin_sql} AS TIMESTAMP) + to_months(k)) AS v, "
     "epoch_ns(CAST({m_origin_sql} AS TIMESTAMP) + to_months(k + 1)) AS e FROM range(0, 40) r(k)) "
     "SELECT g.v, count(a), isum(b), max(p) FROM g LEFT JOIN (SELECT * FROM m WHERE ns < {m_end_ns}) m "
     "ON m.ns >= g.v AND m.ns < g.e WHERE g.v < {m_end_ns} GROUP BY g.v ORDER BY g.v"},
    {"quarters_by_symbol", "PTCI", false,
     "SELECT $timestamp, y, count(a), sum(a){+} FROM m IN RANGE({m_lo}, {m_hi}) GROUP BY 3month, y",
     "SELECT epoch_ns(make_timestamp(1970 + (((year(to_timestamp(ns // 1000000000)) - 1970) * 12 + "
     "month(to_timestamp(ns // 1000000000)) - 1) // 3 * 3) // 12, (((year(to_timestamp(ns // 1000000000)) - 1970) * "
     "12 + month(to_timestamp(ns // 1000000000)) - 1) // 3 * 3) % 12 + 1, 1, 0, 0, 0)) AS v, y, count(a), isum(a) "
     "FROM m GROUP BY v, y"},

    // Windows (on the client), ASOF JOIN and PIVOT.
    {"window_lag_lead", "PIIRI", true,
     "SELECT $timestamp, b, lag(b) OVER (), lead(p) OVER (), row_number(b) OVER () FROM t {cut}",
     "SELECT ns, b, lag(b) OVER w, lead(p) OVER w, row_number() OVER w FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} "
     "WINDOW w AS (ORDER BY ns) ORDER BY ns"},
    {"window_by_symbol", "PTIIT", true,
     "SELECT $timestamp, y, a, lag(a, 2, 0) OVER (PARTITION BY y), lead(s) OVER (PARTITION BY y) FROM t {cut}",
     "SELECT ns, y, a, lag(a, 2, 0) OVER w, lead(s) OVER w FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} "
     "WINDOW w AS (PARTITION BY y ORDER BY ns) ORDER BY ns"},
    {"asof_left", "PIRRIT", true,
     "SELECT $timestamp, a, p, d, k, w FROM t LEFT ASOF JOIN r",
     "SELECT t.ns, t.a, t.p, rd.d, rk.k, rw.w FROM t "
     "ASOF LEFT JOIN (SELECT ns, d FROM r WHERE d IS NOT NULL) rd ON t.ns >= rd.ns "
     "ASOF LEFT JOIN (SELECT ns, k FROM r WHERE k IS NOT NULL) rk ON t.ns >= rk.ns "
     "ASOF LEFT JOIN (SELECT ns, w FROM r WHERE w IS NOT NULL) rw ON t.ns >= rw.ns ORDER BY t.ns"},
    {"window_aggregates", "PTICIN", true,
     "SELECT $timestamp, y, b, count(a) OVER (), sum(b) OVER (PARTITION BY y), min(p) OVER (PARTITION BY y "
     "RANGE($timestamp - 1min, $timestamp)) FROM t {cut}",
     "SELECT ns, y, b, count(a) OVER (), sum(b) OVER (PARTITION BY y), min(p) OVER (PARTITION BY y ORDER BY ns "
     "RANGE BETWEEN 60000000000 PRECEDING AND CURRENT ROW) FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} "
     "ORDER BY ns"},
    {"asof_right", "PIRRIT", true,
     "SELECT $timestamp, a, p, d, k, w FROM t RIGHT ASOF JOIN r",
     "SELECT r.ns, ta.a, tp.p, r.d, r.k, r.w FROM r "
     "ASOF LEFT JOIN (SELECT ns, a FROM t WHERE a IS NOT NULL) ta ON r.ns >= ta.ns "
     "ASOF LEFT JOIN (SELECT ns, p FROM t WHERE p IS NOT NULL) tp ON r.ns >= tp.ns ORDER BY r.ns"},
    {"asof_full", "PIRTRIT", true,
     "SELECT $timestamp, a, p, s, d, k, w FROM t FULL ASOF JOIN r",
     "WITH u AS (SELECT ns FROM t UNION SELECT ns FROM r) SELECT u.ns, ta.a, tp.p, ts_.s, rd.d, rk.k, rw.w FROM u "
     "ASOF LEFT JOIN (SELECT ns, a FROM t WHERE a IS NOT NULL) ta ON u.ns >= ta.ns "
     "ASOF LEFT JOIN (SELECT ns, p FROM t WHERE p IS NOT NULL) tp ON u.ns >= tp.ns "
     "ASOF LEFT JOIN (SELECT ns, s FROM t WHERE s IS NOT NULL) ts_ ON u.ns >= ts_.ns "
     "ASOF LEFT JOIN (SELECT ns, d FROM r WHERE d IS NOT NULL) rd ON u.ns >= rd.ns "
     "ASOF LEFT JOIN (SELECT ns, k FROM r WHERE k IS NOT NULL) rk ON u.ns >= rk.ns "
     "ASOF LEFT JOIN (SELECT ns, w FROM r WHERE w IS NOT NULL) rw ON u.ns >= rw.ns ORDER BY u.ns"},
    {"asof_aggregates_having", "CCIN", false,
     "SELECT count(a), count(d), sum(k), max(d) FROM t LEFT ASOF JOIN r HAVING count(d) > 0",
     "SELECT count(t.a), count(rd.d), isum(rk.k), max(rd.d) FROM t "
     "ASOF LEFT JOIN (SELECT ns, d FROM r WHERE d IS NOT NULL) rd ON t.ns >= rd.ns "
     "ASOF LEFT JOIN (SELECT ns, k FROM r WHERE k IS NOT NULL) rk ON t.ns >= rk.ns HAVING count(rd.d) > 0"},
    {"asof_full_by_hour_having", "PCCI", true,
     "SELECT $timestamp, count(a), count(d), sum(k) FROM t FULL ASOF JOIN r {range} GROUP BY 1h HAVING count(a) > 0",
     "WITH u AS (SELECT ns FROM t WHERE ns >= {lo_ns} AND ns < {hi_ns} UNION SELECT ns FROM r WHERE ns >= {lo_ns} "
     "AND ns < {hi_ns}), j AS (SELECT u.ns, ta.a, rd.d, rk.k FROM u "
     "ASOF LEFT JOIN (SELECT ns, a FROM t WHERE a IS NOT NULL) ta ON u.ns >= ta.ns "
     "ASOF LEFT JOIN (SELECT ns, d FROM r WHERE d IS NOT NULL) rd ON u.ns >= rd.ns "
     "ASOF LEFT JOIN (SELECT ns, k FROM r WHERE k IS NOT NULL) rk ON u.ns >= rk.ns) "
     "SELECT ns // 3600000000000 * 3600000000000 AS v, count(a), count(d), isum(k) FROM j GROUP BY v "
     "HAVING count(a) > 0 ORDER BY v"},
    {"pivot_symbol", "P*R", true,
     "SELECT $timestamp, p, y FROM t {cut} PIVOT ON y",
     "SELECT * FROM (PIVOT (SELECT ns, y, p FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} AND "
     "y IS NOT NULL) ON y USING first(p) GROUP BY ns) ORDER BY ns"},
    {"pivot_by_hour", "P*(NC)", true,
     "SELECT $timestamp, max(p), count(b), y FROM t {range} GROUP BY 1h PIVOT ON y",
     "WITH g AS (SELECT v FROM range({lo_ns}, {hi_ns}, 3600000000000) r(v)), "
     "sy AS (SELECT DISTINCT y FROM t WHERE y IS NOT NULL), "
     "src AS (SELECT g.v, sy.y, t.p, t.b FROM g CROSS JOIN sy LEFT JOIN t ON t.ns // 3600000000000 * 3600000000000 "
     "= g.v AND t.y = sy.y) "
     "SELECT * FROM (PIVOT src ON y USING max(p) AS max, count(b) AS count GROUP BY v) ORDER BY v"},
    {"pivot_order_by", "P*R", true,
     "SELECT $timestamp, p, y FROM t {cut} PIVOT ON y ORDER BY p DESC LIMIT 20",
     "SELECT * FROM (PIVOT (SELECT ns, y, p FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} AND "
     "y IS NOT NULL) ON y USING first(p) GROUP BY ns) ORDER BY COLUMNS(* EXCLUDE (ns)) DESC NULLS LAST, ns LIMIT 20"},

    // Several tables in one FROM, each with a symbol table of its own: ta
    // and tb share some texts under other codes and a code under other
    // texts, so every aggregation and condition of a symbol must work on
    // texts. ta and tb share no time.
    {"symtables_read", "TPTIT", false,
     "SELECT $table, $timestamp, y, k, s FROM ta, tb {cut}",
     "SELECT 'ta', ns, y, k, s FROM ta WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} UNION ALL "
     "SELECT 'tb', ns, y, k, s FROM tb WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns}", false},
    {"symtables_distinct", "CCCC", false,
     "SELECT distinct_count(y), count(y), distinct_count(k), count(k){+} FROM ta, tb",
     "SELECT dcount(y), count(y), dcount(k), count(k) FROM (SELECT y, k FROM ta UNION ALL SELECT y, k FROM tb)", false},
    {"symtables_by_symbol", "TCICT", false,
     "SELECT y, count(a), sum(b), distinct_count(y), first(y){+} FROM ta, tb GROUP BY y",
     "SELECT y, count(a), isum(b), dcount(y), vfirst(y) FROM (SELECT ns, y, a, b FROM ta UNION ALL "
     "SELECT ns, y, a, b FROM tb) GROUP BY y"},
    {"symtables_by_table_symbol", "TTCIC", false,
     "SELECT $table, y, count(b), sum(a), distinct_count(y){+} FROM ta, tb GROUP BY $table, y",
     "SELECT 'ta', y, count(b), isum(a), dcount(y) FROM ta GROUP BY y UNION ALL "
     "SELECT 'tb', y, count(b), isum(a), dcount(y) FROM tb GROUP BY y", false},
    {"symtables_where_text", "TCC", false,
     "SELECT $table, count(a), count(y){+} FROM ta, tb WHERE y = 'ETH' OR y = 'R' OR y = 'P' GROUP BY $table",
     "SELECT 'ta', count(a), count(y) FROM ta WHERE y IN ('ETH', 'R', 'P') UNION ALL "
     "SELECT 'tb', count(a), count(y) FROM tb WHERE y IN ('ETH', 'R', 'P')", false},
    {"symtables_in_hour", "PCCT", true,
     "SELECT $timestamp, count(y), distinct_count(y), last(y){+} FROM ta, tb {range} WHERE y IN ('BTC', 'Q', 'Z') "
     "GROUP BY 1h",
     "SELECT g.v, count(y), dcount(y), vlast(y) FROM range({lo_ns}, {hi_ns}, 3600000000000) g(v) LEFT JOIN "
     "(SELECT ns, y FROM ta WHERE y IN ('BTC', 'Q', 'Z') UNION ALL SELECT ns, y FROM tb WHERE y IN ('BTC', 'Q', 'Z')) x "
     "ON x.ns // 3600000000000 * 3600000000000 = g.v GROUP BY g.v ORDER BY g.v", false},
    {"symtables_first_last", "TTPP", false,
     "SELECT first(y), last(y), first(y).$timestamp, last(y).$timestamp{+} FROM ta, tb",
     "SELECT vfirst(y), vlast(y), min(ns) FILTER (WHERE y IS NOT NULL), max(ns) FILTER (WHERE y IS NOT NULL) "
     "FROM (SELECT ns, y FROM ta UNION ALL SELECT ns, y FROM tb)", false},
    {"symtables_key_hour", "PTCI", false,
     "SELECT $timestamp, y, count(a), sum(b){+} FROM ta, tb {range} GROUP BY y, 1h",
     "SELECT ns // 3600000000000 * 3600000000000 AS v, y, count(a), isum(b) FROM (SELECT ns, y, a, b FROM ta "
     "UNION ALL SELECT ns, y, a, b FROM tb) GROUP BY v, y", false},
    {"symtables_order_limit", "TC", true,
     "SELECT y, count(a){+} FROM ta, tb GROUP BY y ORDER BY 2 DESC, 1 LIMIT 4",
     "SELECT y, count(a) FROM (SELECT y, a FROM ta UNION ALL SELECT y, a FROM tb) GROUP BY y "
     "ORDER BY 2 DESC, 1 NULLS FIRST LIMIT 4", false},
    {"symtables_order_condition", "TTC", false,
     "SELECT $table, y, count(b){+} FROM ta, tb WHERE y >= 'ETH' AND y < 'R' GROUP BY $table, y",
     "SELECT 'ta', y, count(b) FROM ta WHERE y >= 'ETH' AND y < 'R' GROUP BY y UNION ALL "
     "SELECT 'tb', y, count(b) FROM tb WHERE y >= 'ETH' AND y < 'R' GROUP BY y", false},
    {"symtables_10min", "PCIN", true,
     "SELECT $timestamp, count(a), sum(b), max(p){+} FROM ta, tb {cut} GROUP BY 10min",
     "SELECT g.v, count(a), isum(b), max(p) FROM range({cut_lo_ns} // 600000000000 * 600000000000, {cut_hi_ns}, "
     "600000000000) g(v) LEFT JOIN (SELECT ns, a, b, p FROM ta WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} "
     "UNION ALL SELECT ns, a, b, p FROM tb WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns}) x "
     "ON x.ns // 600000000000 * 600000000000 = g.v GROUP BY g.v ORDER BY g.v", false},
    {"symtables_by_table_hour", "TPCI", false,
     "SELECT $table, $timestamp, count(a), sum(b){+} FROM ta, tb {range} GROUP BY $table, 1h",
     "SELECT n.n, g.v, count(x.a), isum(x.b) FROM range({lo_ns}, {hi_ns}, 3600000000000) g(v) "
     "CROSS JOIN (VALUES ('ta'), ('tb')) n(n) LEFT JOIN (SELECT 'ta' AS n, ns, a, b FROM ta UNION ALL "
     "SELECT 'tb', ns, a, b FROM tb) x ON x.n = n.n AND x.ns // 3600000000000 * 3600000000000 = g.v "
     "GROUP BY n.n, g.v", false},
    // Three tables, three symbol tables.
    {"three_tables_by_symbol", "TCIC", false,
     "SELECT y, count(b), sum(b), distinct_count(y){+} FROM t, ta, tb GROUP BY y",
     "SELECT y, count(b), isum(b), dcount(y) FROM (SELECT y, b FROM t UNION ALL SELECT y, b FROM ta UNION ALL "
     "SELECT y, b FROM tb) GROUP BY y"},
    {"three_tables_by_table", "TCINN", false,
     "SELECT $table, count(a), sum(b), min(p), max(p){+} FROM t, ta, tb {cut} GROUP BY $table",
     "SELECT 't', count(a), isum(b), min(p), max(p) FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} UNION ALL "
     "SELECT 'ta', count(a), isum(b), min(p), max(p) FROM ta WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} UNION ALL "
     "SELECT 'tb', count(a), isum(b), min(p), max(p) FROM tb WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns}", false},
    // A qualified column in the WHERE of several tables: the other tables'
    // rows have no value of it, and the comparison holds for none of them.
    {"qualified_where_tables", "TCI", false,
     "SELECT $table, count(a), sum(b){+} FROM ta, tb WHERE ta.k > 3 OR \"tb\".k < 2 GROUP BY $table",
     "SELECT 'ta', count(a), isum(b) FROM ta WHERE k > 3 UNION ALL SELECT 'tb', count(a), isum(b) FROM tb WHERE k < 2", false},
    {"qualified_where_symbol", "TCC", false,
     "SELECT y, count(k), count(a){+} FROM ta, tb WHERE \"ta\".y = 'P' OR tb.y = 'Z' OR ta.y = 'ETH' GROUP BY y",
     "SELECT y, count(k), count(a) FROM (SELECT y, k, a FROM ta WHERE y IN ('P', 'ETH') UNION ALL "
     "SELECT y, k, a FROM tb WHERE y = 'Z') GROUP BY y", false},

    // ASOF JOIN of t and q, which share b, p and y (q's y has a symbol
    // table of its own): unqualified, such a column is one column of both
    // tables' rows; qualified, its table's. The reference's joined rows are
    // the tables j_left, j_right and j_full (test_differential_tables.cpp).
    {"asof_shared_left", "PIIIIRRIT", true,
     "SELECT $timestamp, a, b, t.b, q.b, p, t.p, k, w FROM t LEFT ASOF JOIN q",
     "SELECT ns, a, b, t_b, q_b, p, t_p, k, w FROM j_left ORDER BY ns"},
    {"asof_shared_right", "PIIIRRIT", true,
     "SELECT $timestamp, b, \"q\".b, \"t\".b, p, q.p, k, w FROM t RIGHT ASOF JOIN q",
     "SELECT ns, b, q_b, t_b, p, q_p, k, w FROM j_right ORDER BY ns", false},
    {"asof_shared_full", "PIIIRRIIT", true,
     "SELECT $timestamp, b, t.b, q.b, p, t.p, a, k, s FROM t FULL ASOF JOIN q",
     "SELECT ns, b, t_b, q_b, p, t_p, a, k, s FROM j_full ORDER BY ns", false},
    // y of both tables, unqualified: the codes of two symbol tables in one
    // column, each read as its own table's text.
    {"asof_shared_symbol_merged", "PTIT", true,
     "SELECT $timestamp, y, k, w FROM t LEFT ASOF JOIN q",
     "SELECT ns, y, k, w FROM j_left ORDER BY ns", false},
    {"asof_shared_symbol", "PTTT", true,
     "SELECT $timestamp, y, t.y, q.y FROM t LEFT ASOF JOIN q",
     "SELECT ns, y, t_y, q_y FROM j_left ORDER BY ns", false},
    {"asof_left_by_right_key", "ICCIN", true,
     "SELECT k, count(a), count(t.b), sum(t.b), max(q.p) FROM t LEFT ASOF JOIN q GROUP BY k ORDER BY k",
     "SELECT k, count(a), count(t_b), isum(t_b), max(q_p) FROM j_left GROUP BY k ORDER BY k NULLS FIRST", false},
    {"asof_left_by_key_having_shared", "ICCN", true,
     "SELECT k, count(a), count(b), max(p) FROM t LEFT ASOF JOIN q GROUP BY k HAVING count(b) > 10 ORDER BY k",
     "SELECT k, count(a), count(b), max(p) FROM j_left GROUP BY k HAVING count(b) > 10 ORDER BY k NULLS FIRST", false},
    {"asof_right_by_left_key", "ICIN", true,
     "SELECT t.b, count(q.p), sum(k), min(q.p) FROM t RIGHT ASOF JOIN q GROUP BY t.b HAVING count(q.p) > 2 "
     "ORDER BY t.b DESC",
     "SELECT t_b, count(q_p), isum(k), min(q_p) FROM j_right GROUP BY t_b HAVING count(q_p) > 2 "
     "ORDER BY t_b DESC NULLS LAST", false},
    {"asof_right_key_having_qualified", "ICN", true,
     "SELECT k, count(t.a), max(\"t\".p) FROM t RIGHT ASOF JOIN q GROUP BY k HAVING max(t.p) > 0 ORDER BY k",
     "SELECT k, count(a), max(t_p) FROM j_right GROUP BY k HAVING max(t_p) > 0 ORDER BY k NULLS FIRST", false},
    {"asof_full_by_hour_key", "PICIN", true,
     "SELECT $timestamp, k, count(a), sum(q.b), max(t.p) FROM t FULL ASOF JOIN q {range} GROUP BY 1h, k "
     "HAVING count(a) > 1 ORDER BY $timestamp, k",
     // q's rows may run on past the range's end, which holds t's rows.
     "SELECT ns // 3600000000000 * 3600000000000 AS v, k, count(a), isum(q_b), max(t_p) FROM j_full "
     "WHERE ns >= {lo_ns} AND ns < {hi_ns} GROUP BY v, k HAVING count(a) > 1 ORDER BY v, k NULLS FIRST", false},
    {"asof_full_by_shared_key", "ICIN", false,
     "SELECT b, count(a), sum(k), max(t.p) FROM t FULL ASOF JOIN q GROUP BY b",
     "SELECT b, count(a), isum(k), max(t_p) FROM j_full GROUP BY b", false},
    {"asof_left_hour_having_shared", "PCCIN", true,
     "SELECT $timestamp, count(b), count(a), sum(q.b), max(p) FROM t LEFT ASOF JOIN q {range} GROUP BY 1h "
     "HAVING count(b) > 0 AND max(p) > -1000000.0",
     "SELECT ns // 3600000000000 * 3600000000000 AS v, count(b), count(a), isum(q_b), max(p) FROM j_left GROUP BY v "
     "HAVING count(b) > 0 AND max(p) > -1000000.0 ORDER BY v", false},
    {"asof_left_by_own_symbol", "TCI", true,
     "SELECT t.y, count(k), sum(q.b) FROM t LEFT ASOF JOIN q GROUP BY t.y ORDER BY t.y",
     "SELECT t_y, count(k), isum(q_b) FROM j_left GROUP BY t_y ORDER BY t_y NULLS FIRST", false},
    {"asof_aggregates_qualified", "CCIIINN", false,
     "SELECT count(t.b), count(q.b), sum(t.b), sum(b), sum(q.b), min(q.p), max(t.p) FROM t FULL ASOF JOIN q",
     "SELECT count(t_b), count(q_b), isum(t_b), isum(b), isum(q_b), min(q_p), max(t_p) FROM j_full", false},
    {"asof_left_having_qualified", "CCI", false,
     "SELECT count(t.a), count(q.k), sum(q.k) FROM t LEFT ASOF JOIN q HAVING count(q.k) > 0",
     "SELECT count(a), count(k), isum(k) FROM j_left HAVING count(k) > 0", false},
    // HAVING on a name both joined tables have reads the table it names,
    // as the keys do; a table's $timestamp over time buckets is the
    // bucket's time; without a join a selected column is its table's.
    {"asof_having_left_shared_key", "IC", false,
     "SELECT t.b, count(a) FROM t LEFT ASOF JOIN q GROUP BY t.b HAVING t.b > 0",
     "SELECT t_b, count(a) FROM j_left GROUP BY t_b HAVING t_b > 0", false},
    {"asof_having_right_shared_key", "IC", false,
     "SELECT q.b, count(a) FROM t LEFT ASOF JOIN q GROUP BY q.b HAVING q.b < 0 AND count(a) > 1",
     "SELECT q_b, count(a) FROM j_left GROUP BY q_b HAVING q_b < 0 AND count(a) > 1", false},
    {"asof_having_both_keys", "IICN", false,
     "SELECT t.b, q.b, count(a), max(q.p) FROM t LEFT ASOF JOIN q GROUP BY t.b, q.b "
     "HAVING t.b > q.b AND max(q.p) > 0",
     "SELECT t_b, q_b, count(a), max(q_p) FROM j_left GROUP BY t_b, q_b HAVING t_b > q_b AND max(q_p) > 0", false},
    {"asof_having_table_time", "PC", true,
     "SELECT $timestamp, count(a) FROM t LEFT ASOF JOIN q {range} GROUP BY 1h "
     "HAVING t.$timestamp >= {cut_lo} AND count(a) > 0",
     "SELECT ns // 3600000000000 * 3600000000000 AS v, count(a) FROM j_left GROUP BY v "
     "HAVING v >= {cut_lo_ns} AND count(a) > 0 ORDER BY v", false},
    {"having_qualified_no_join", "IC", false,
     "SELECT b, count(a){+} FROM t GROUP BY b HAVING t.b > 50",
     "SELECT b, count(a) FROM t GROUP BY b HAVING b > 50", false},
    // A qualifier that names no table of the statement is refused, as in
    // WHERE.
    {"having_unknown_table", "PC", true,
     "SELECT $timestamp, count(b) FROM t {range} GROUP BY 1h HAVING zz.$timestamp >= {lo}",
     "error 0xb1000008 Cannot find table 'zz'.", false},
    {"asof_having_unknown_table", "IC", false,
     "SELECT t.b, count(a) FROM t LEFT ASOF JOIN q GROUP BY t.b HAVING zz.b > 0",
     "error 0xb1000008 Cannot find table 'zz'.", false},
    // '*' after a join: each aggregate reads the column its header names
    // (q's columns come first, as the tables are ordered), q's as of each
    // of t's rows.
    {"asof_count_star", "CCCCCCCCCCCCC", false,
     "SELECT count(*) FROM t LEFT ASOF JOIN q",
     "SELECT * FROM (SELECT count(q_b), count(q_p), count(q_y), count(k), count(w) FROM j_left), "
     "(SELECT count(a), count(b), count(p), count(x), count(s), count(y), count(bl), count(ts) FROM t)", false},
    // PIVOT ON $table after a join: a joined row is of no one table.
    {"asof_pivot_on_table", "PN", true,
     "SELECT $timestamp, $table, max(p) FROM t LEFT ASOF JOIN q {range} GROUP BY 1d PIVOT ON $table",
     "error 0xc2000042 PIVOT ON $table after an ASOF JOIN is not supported: a joined row belongs to no single table "
     "(its $table is $multitables).", false},
    // ta and tb share every column name and have symbol tables of their
    // own: a code of one merged column stands for two texts.
    {"asof_symtables_merged", "PTTI", true,
     "SELECT $timestamp, y, s, k FROM ta LEFT ASOF JOIN tb",
     "SELECT l.ns, my.y, ms.s, mk.k FROM ta l "
     "ASOF LEFT JOIN (SELECT ns, y FROM ta WHERE y IS NOT NULL UNION ALL SELECT ns, y FROM tb WHERE y IS NOT NULL) my "
     "ON l.ns >= my.ns "
     "ASOF LEFT JOIN (SELECT ns, s FROM ta WHERE s IS NOT NULL UNION ALL SELECT ns, s FROM tb WHERE s IS NOT NULL) ms "
     "ON l.ns >= ms.ns "
     "ASOF LEFT JOIN (SELECT ns, k FROM ta WHERE k IS NOT NULL UNION ALL SELECT ns, k FROM tb WHERE k IS NOT NULL) mk "
     "ON l.ns >= mk.ns ORDER BY l.ns", false},
    {"asof_symtables_full_by_symbol", "TCIC", false,
     "SELECT y, count(k), sum(b), count(a) FROM ta FULL ASOF JOIN tb GROUP BY y",
     "WITH l AS (SELECT ns FROM ta UNION ALL SELECT ns FROM tb) SELECT my.y, count(mk.k), isum(mb.b), count(ma.a) FROM l "
     "ASOF LEFT JOIN (SELECT ns, y FROM ta WHERE y IS NOT NULL UNION ALL SELECT ns, y FROM tb WHERE y IS NOT NULL) my "
     "ON l.ns >= my.ns "
     "ASOF LEFT JOIN (SELECT ns, k FROM ta WHERE k IS NOT NULL UNION ALL SELECT ns, k FROM tb WHERE k IS NOT NULL) mk "
     "ON l.ns >= mk.ns "
     "ASOF LEFT JOIN (SELECT ns, b FROM ta WHERE b IS NOT NULL UNION ALL SELECT ns, b FROM tb WHERE b IS NOT NULL) mb "
     "ON l.ns >= mb.ns "
     "ASOF LEFT JOIN (SELECT ns, a FROM ta WHERE a IS NOT NULL UNION ALL SELECT ns, a FROM tb WHERE a IS NOT NULL) ma "
     "ON l.ns >= ma.ns GROUP BY my.y", false},
    // The WHERE of a join tests the joined rows (a condition on t's own a
    // keeps the rows that hold a value, so the kept side is the same).
    {"asof_where_qualified", "PIII", true,
     "SELECT $timestamp, a, q.b, k FROM t LEFT ASOF JOIN q WHERE q.k > 4 AND t.a IS NOT NULL",
     "SELECT ns, a, q_b, k FROM j_left WHERE k > 4 AND a IS NOT NULL ORDER BY ns", false},
    {"asof_order_by_qualified", "PIRI", true,
     "SELECT $timestamp, t.b, q.p, k FROM t LEFT ASOF JOIN q WHERE t.b IS NOT NULL AND q.p IS NOT NULL "
     "ORDER BY q.p DESC, $timestamp LIMIT 30",
     "SELECT ns, t_b, q_p, k FROM j_left WHERE t_b IS NOT NULL AND q_p IS NOT NULL ORDER BY q_p DESC, ns LIMIT 30", false},
    // GROUP BY keys of both sides of a join of t and r (which share no
    // name, and a tenth of whose times are t's).
    {"asof_r_by_keys", "IICN", false,
     "SELECT b, k, count(a), max(d) FROM t LEFT ASOF JOIN r GROUP BY b, k",
     "SELECT t.b, rk.k, count(t.a), max(rd.d) FROM t "
     "ASOF LEFT JOIN (SELECT ns, d FROM r WHERE d IS NOT NULL) rd ON t.ns >= rd.ns "
     "ASOF LEFT JOIN (SELECT ns, k FROM r WHERE k IS NOT NULL) rk ON t.ns >= rk.ns GROUP BY t.b, rk.k", false},

    // Calendar buckets over cal (twelve years): bucket k starts at the
    // origin plus k months (years), its day clamped to the month's end and
    // at the origin's time of day; every bucket of the range has a row.
    // cm1's origin is at a month's end (Feb 29, the 31st, 30th or 29th),
    // cm2's on the seed's day of the month, cy's on Feb 29 for a third of
    // the seeds.
    {"cal_months_month_end", "PCIN", true,
     "SELECT $timestamp, count(a), sum(b), max(p){+} FROM cal IN RANGE({cm1_origin}, {cm1_end}) "
     "GROUP BY WITH_START(AS RANGE, 1month)",
     "WITH g AS (SELECT epoch_ns(CAST({cm1_origin_sql} AS TIMESTAMP) + to_months(k)) AS v, "
     "epoch_ns(CAST({cm1_origin_sql} AS TIMESTAMP) + to_months(k + 1)) AS e FROM range(0, 48) r(k)) "
     "SELECT g.v, count(a), isum(b), max(p) FROM g LEFT JOIN (SELECT * FROM cal WHERE ns >= {cm1_origin_ns} AND "
     "ns < {cm1_end_ns}) c ON c.ns >= g.v AND c.ns < g.e WHERE g.v < {cm1_end_ns} GROUP BY g.v ORDER BY g.v"},
    {"cal_months_any_day", "PCIN", true,
     "SELECT $timestamp, count(a), sum(b), max(p){+} FROM cal IN RANGE({cm2_origin}, {cm2_end}) "
     "GROUP BY WITH_START(AS RANGE, 1month)",
     "WITH g AS (SELECT epoch_ns(CAST({cm2_origin_sql} AS TIMESTAMP) + to_months(k)) AS v, "
     "epoch_ns(CAST({cm2_origin_sql} AS TIMESTAMP) + to_months(k + 1)) AS e FROM range(0, 60) r(k)) "
     "SELECT g.v, count(a), isum(b), max(p) FROM g LEFT JOIN (SELECT * FROM cal WHERE ns >= {cm2_origin_ns} AND "
     "ns < {cm2_end_ns}) c ON c.ns >= g.v AND c.ns < g.e WHERE g.v < {cm2_end_ns} GROUP BY g.v ORDER BY g.v"},
    {"cal_quarters_any_day", "PCI", true,
     "SELECT $timestamp, count(a), sum(b){+} FROM cal IN RANGE({cm2_origin}, {cm2_end}) "
     "GROUP BY WITH_START(AS RANGE, 3month)",
     "WITH g AS (SELECT epoch_ns(CAST({cm2_origin_sql} AS TIMESTAMP) + to_months(3 * k)) AS v, "
     "epoch_ns(CAST({cm2_origin_sql} AS TIMESTAMP) + to_months(3 * k + 3)) AS e FROM range(0, 20) r(k)) "
     "SELECT g.v, count(a), isum(b) FROM g LEFT JOIN (SELECT * FROM cal WHERE ns >= {cm2_origin_ns} AND "
     "ns < {cm2_end_ns}) c ON c.ns >= g.v AND c.ns < g.e WHERE g.v < {cm2_end_ns} GROUP BY g.v ORDER BY g.v"},
    {"cal_years", "PCIN", true,
     "SELECT $timestamp, count(a), sum(b), min(p){+} FROM cal IN RANGE({cy_origin}, {cy_end}) "
     "GROUP BY WITH_START(AS RANGE, 1year)",
     "WITH g AS (SELECT epoch_ns(CAST({cy_origin_sql} AS TIMESTAMP) + to_years(k)) AS v, "
     "epoch_ns(CAST({cy_origin_sql} AS TIMESTAMP) + to_years(k + 1)) AS e FROM range(0, 12) r(k)) "
     "SELECT g.v, count(a), isum(b), min(p) FROM g LEFT JOIN (SELECT * FROM cal WHERE ns >= {cy_origin_ns} AND "
     "ns < {cy_end_ns}) c ON c.ns >= g.v AND c.ns < g.e WHERE g.v < {cy_end_ns} GROUP BY g.v ORDER BY g.v"},
    {"cal_years_having", "PC", true,
     "SELECT $timestamp, count(a){+} FROM cal IN RANGE({cy_origin}, {cy_end}) GROUP BY WITH_START(AS RANGE, 1year) "
     "HAVING count(a) > 100",
     "WITH g AS (SELECT epoch_ns(CAST({cy_origin_sql} AS TIMESTAMP) + to_years(k)) AS v, "
     "epoch_ns(CAST({cy_origin_sql} AS TIMESTAMP) + to_years(k + 1)) AS e FROM range(0, 12) r(k)) "
     "SELECT g.v, count(a) FROM g LEFT JOIN (SELECT * FROM cal WHERE ns >= {cy_origin_ns} AND "
     "ns < {cy_end_ns}) c ON c.ns >= g.v AND c.ns < g.e WHERE g.v < {cy_end_ns} GROUP BY g.v HAVING count(a) > 100 "
     "ORDER BY g.v"},
    {"cal_months_by_symbol", "PTCI", false,
     "SELECT $timestamp, y, count(a), sum(b){+} FROM cal IN RANGE({cm1_origin}, {cm1_end}) "
     "GROUP BY WITH_START(AS RANGE, 1month), y",
     "WITH g AS (SELECT epoch_ns(CAST({cm1_origin_sql} AS TIMESTAMP) + to_months(k)) AS v, "
     "epoch_ns(CAST({cm1_origin_sql} AS TIMESTAMP) + to_months(k + 1)) AS e FROM range(0, 48) r(k)) "
     "SELECT g.v, c.y, count(a), isum(b) FROM g JOIN (SELECT * FROM cal WHERE ns >= {cm1_origin_ns} AND "
     "ns < {cm1_end_ns}) c ON c.ns >= g.v AND c.ns < g.e GROUP BY g.v, c.y"},
    {"cal_months_two_tables", "PCIN", true,
     "SELECT $timestamp, count(a), sum(b), max(p){+} FROM cal, m IN RANGE({cm2_origin}, {cm2_end}) "
     "GROUP BY WITH_START(AS RANGE, 1month)",
     "WITH g AS (SELECT epoch_ns(CAST({cm2_origin_sql} AS TIMESTAMP) + to_months(k)) AS v, "
     "epoch_ns(CAST({cm2_origin_sql} AS TIMESTAMP) + to_months(k + 1)) AS e FROM range(0, 60) r(k)) "
     "SELECT g.v, count(a), isum(b), max(p) FROM g LEFT JOIN (SELECT ns, a, b, p FROM cal WHERE ns >= "
     "{cm2_origin_ns} AND ns < {cm2_end_ns} UNION ALL SELECT ns, a, b, p FROM m WHERE ns >= {cm2_origin_ns} AND "
     "ns < {cm2_end_ns}) c ON c.ns >= g.v AND c.ns < g.e WHERE g.v < {cm2_end_ns} GROUP BY g.v ORDER BY g.v"},
    {"cal_months_by_table", "TPCI", false,
     "SELECT $table, $timestamp, count(a), sum(b){+} FROM cal, m IN RANGE({cm1_origin}, {cm1_end}) "
     "GROUP BY $table, WITH_START(AS RANGE, 1month)",
     "WITH g AS (SELECT epoch_ns(CAST({cm1_origin_sql} AS TIMESTAMP) + to_months(k)) AS v, "
     "epoch_ns(CAST({cm1_origin_sql} AS TIMESTAMP) + to_months(k + 1)) AS e FROM range(0, 48) r(k)) "
     "SELECT n.n, g.v, count(c.a), isum(c.b) FROM g CROSS JOIN (VALUES ('cal'), ('m')) n(n) LEFT JOIN "
     "(SELECT 'cal' AS n, ns, a, b FROM cal UNION ALL SELECT 'm', ns, a, b FROM m) c ON c.n = n.n AND c.ns >= g.v AND "
     "c.ns < g.e AND c.ns >= {cm1_origin_ns} AND c.ns < {cm1_end_ns} WHERE g.v < {cm1_end_ns} GROUP BY n.n, g.v"},
    // The calendar's own grid (from 1970-01-01) over twelve years.
    {"cal_months_plain", "PCI", true,
     "SELECT $timestamp, count(a), sum(b){+} FROM cal IN RANGE({cal_lo}, {cal_hi}) GROUP BY 1month",
     "WITH g AS (SELECT epoch_ns(CAST({cal_lo_sql} AS TIMESTAMP) + to_months(k)) AS v, "
     "epoch_ns(CAST({cal_lo_sql} AS TIMESTAMP) + to_months(k + 1)) AS e FROM range(0, 144) r(k)) "
     "SELECT g.v, count(a), isum(b) FROM g LEFT JOIN cal c ON c.ns >= g.v AND c.ns < g.e GROUP BY g.v ORDER BY g.v"},
    {"cal_years_plain", "PCIN", true,
     "SELECT $timestamp, count(a), sum(b), max(p){+} FROM cal IN RANGE({cal_lo}, {cal_hi}) GROUP BY 1year",
     "WITH g AS (SELECT epoch_ns(CAST({cal_lo_sql} AS TIMESTAMP) + to_years(k)) AS v, "
     "epoch_ns(CAST({cal_lo_sql} AS TIMESTAMP) + to_years(k + 1)) AS e FROM range(0, 12) r(k)) "
     "SELECT g.v, count(a), isum(b), max(p) FROM g LEFT JOIN cal c ON c.ns >= g.v AND c.ns < g.e GROUP BY g.v "
     "ORDER BY g.v"},
};
// clang-format on

// An entry reads
//   {"by_symbol", "nodes", 3, 1, "an int64 sum merged from the nodes' partial sums is wrong"},
// clang-format off
const std::vector<known_mismatch> all_known_mismatches{
};
// clang-format on

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes behind the inserted text, so a replacement is not itself searched in the
    // same call, and one that contained its own placeholder would not loop. With "{+}" replaced by
    // nothing, it goes on from where the placeholder stood. `from` must not be empty: an empty
    // string is found at every position and the loop would not end. Matching is by exact
    // characters, braces included, which is what keeps "{lo}" from being found inside "{cut_lo}".
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

} // namespace test_differential_statements

namespace differential {

// Entries must keep the two texts parallel: the letters stand one for each selected column, as
// "CCIN" for two counts, a min and a max, with '*' where a PIVOT makes the number of columns
// depend on the data. Where the flag after them is true, the reference SQL has an outer ORDER BY,
// or is a refusal. Integer sums in a reference go through isum, since a plain sum would not wrap
// as int64 does. The span views a static array and stays valid for the whole run.
std::span<const statement> statements() { return test_differential_statements::all_statements; }

// Tells the two uses of a reference text apart: SQL for the reference engine, or the error the
// statement must be refused with. SQL gives nullopt. "error 0xb1000008 Cannot find table 'zz'."
// gives the code 0xb1000008 and the message "Cannot find table 'zz'.". A text that starts as a
// refusal but is malformed throws, so a slip in the table is not taken for SQL. Where this returns
// a value there is nothing to run in the reference engine, as the text is not SQL.
std::optional<expected_refusal> refusal_of(const statement& st)
{
    // A view into the entry's own text, not a copy. The pointers taken from it below are used up
    // before the function returns, and the message is copied out of it, so the result does not
    // depend on `st` staying alive.
    const std::string_view text{st.reference};
    // The SQL references in the table start with SELECT or WITH, so this prefix cannot be confused
    // with one. The test also guards the next step: a text that passes it has at least eight
    // characters, so cutting off eight cannot throw. A refusal misspelt before its digits, such as
    // "Error 0x" or "error b1", does not match and would be treated as SQL.
    if (!text.starts_with("error 0x")) return std::nullopt;
    // Drops the eight characters of "error 0x". The "0x" has to go as well, because from_chars in
    // base 16 takes bare digits: given "0xb1000008" it would read the 0, stop at the x and report
    // the code 0. What is left for the example is "b1000008 Cannot find table 'zz'.".
    const std::string_view rest = text.substr(8);
    expected_refusal out;
    // Reads as many hex digits as there are and leaves `end` on the first character that is none.
    // The space after the code is therefore needed: in "b1000008Cannot" the C and the a would be
    // read as further digits of the code. The codes in the table have their top bit set
    // (0xb1000008 is 2969567240), so out.code must have room for 32 unsigned bits; a code too
    // large for its type comes back as an error in `ec`.
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out.code, 16);
    // The order of the tests matters: `end` may be looked at only once it is known not to be the
    // end of the text. The first test catches a missing code or one too large ("error 0x Cannot"),
    // the second a code with nothing after it ("error 0xb1"), the third a code followed by
    // something other than a space ("error 0xb1: no"). The exception names the statement, so the
    // entry can be found in a long table.
    if (ec != std::errc{} || end == rest.data() + rest.size() || *end != ' ')
        throw std::invalid_argument(fmt::format("the refusal of {} is not \"error 0x<code> <message>\"", st.name));
    // Skips exactly one space and takes the rest as it stands, the full stop included, so the
    // table must spell the message to the last character. A second space after the code would
    // become part of the message, and a text that ends right after the space gives an empty
    // message. For the example the range holds the 23 characters of "Cannot find table 'zz'.".
    out.message.assign(end + 1, rest.data() + rest.size());
    return out;
}

// With no entries the span is empty and a loop over it does nothing. The list is a vector because
// an array with an empty initializer is not valid C++, so entries can be added and taken out again
// down to none. The span points into that vector, which is const and lives as long as the program.
// The sample entry in the comment above the list names its statement by the name used in the
// statement table, here "by_symbol".
std::span<const known_mismatch> known_mismatches() { return test_differential_statements::all_known_mismatches; }

// Fills in the placeholders of a statement or of its reference; both go through here with the same
// dataset, so the two engines are asked about the same range and the same doubles. The text is
// taken by value and changed in place. The order of steps counts in one respect: "{range}" and
// "{cut}" bring in placeholders of their own and must come before the loop that fills in the
// times. `on` matters to texts with "{+}", which are system statements; the references have none
// and can be expanded without a road.
std::string expand(std::string text, const dataset& d, std::optional<road> on)
{
    using namespace test_differential_statements;
    // Produces new placeholders, so it has to run before the loop below; after it, "{lo}" and
    // "{hi}" would stay in the statement. The dataset must have times of these two names. The
    // references do not use "{range}": they spell the bounds out in nanoseconds, as range({lo_ns},
    // {hi_ns}, 3600000000000), which also gives a row to an hour without data.
    replace_all(text, "{range}", "IN RANGE({lo}, {hi})");
    // The narrower range, opened up in the same way. References write it as ns >= {cut_lo_ns} AND
    // ns < {cut_hi_ns}, that is with the begin included and the end left out, and a new reference
    // has to do the same or differ by the rows at the end. The closing brace is part of the match,
    // so "{cut}" does not touch "{cut_lo}" or "{cut_hi_ns}".
    replace_all(text, "{cut}", "IN RANGE({cut_lo}, {cut_hi})");
    // Each named time has three spellings, for the places in which the texts need it. The order of
    // the names does not matter, since a placeholder is matched with both braces. Names must not
    // clash with the other placeholders, though: a time called "p" or "p_far" would take the place
    // of the double filled in below, and one called "lo_ns" would compete with the nanoseconds of
    // "lo". A name that the dataset lacks is not noticed here; its placeholder stays in the text.
    for (const named_time& t : d.times) {
        // In the format string the doubled braces stand for real ones, so the name "cut_lo" gives
        // "{cut_lo_ns}". The bare integer suits the references, which compare it with the column
        // ns and calculate with it. With a cut_lo of 1500000000000, {cut_lo_ns} // 600000000000 *
        // 600000000000 is 2 * 600000000000 = 1200000000000: the first ten-minute bucket starts
        // before the range does, and the reference lists it under that start.
        replace_all(text, fmt::format("{{{}_ns}}", t.name), std::to_string(t.ns));
        // The quotes are added here, so a reference writes CAST({m_lo_sql} AS TIMESTAMP) without
        // its own. This form is for calendar buckets, which need a timestamp to add months or
        // years to. The references count each bucket from the origin and not from the bucket
        // before: from January 31, 2024 one month gives February 29 and two give March 31, whereas
        // stepping on from February 29 would give March 29.
        replace_all(text, fmt::format("{{{}_sql}}", t.name), "'" + sql_time(t.ns) + "'");
        // The form for this system's own statements: the bounds of IN RANGE and comparisons with
        // $timestamp. A statement and its reference thus name one time in two ways, as in
        // asof_having_table_time, where t.$timestamp >= {cut_lo} is answered by v >= {cut_lo_ns}.
        // The plain name does not match the two longer forms, because the closing brace follows it
        // directly.
        replace_all(text, fmt::format("{{{}}}", t.name), time_literal(t.ns));
    }
    // The next double above p_value, which near() still takes as equal: the rules test has
    // near(1.0, 1.0000000000000002) as true, one step above 1.0. A row that holds p_value exactly
    // must therefore pass p * 1 = {p_next}, although a bitwise comparison would reject it, and
    // must fail p != {p_next}. The literal has to carry enough digits to be read back as this very
    // double; rounded to p_value it would no longer test nearness.
    replace_all(text, "{p_next}", double_literal(std::nextafter(d.p_value, INFINITY)));
    // Starts from p_value and not from the stepped value above, so "{p_far}" is four doubles above
    // p_value and three above "{p_next}".
    double far = d.p_value;
    // Steps from double to double instead of adding a fixed amount, so the distance is four
    // neighbours whatever the size of p_value. For 1.0 it ends at about 1.0000000000000009. That
    // is outside near(): the rules test already has 1.0000000000000004, two steps away, as not
    // equal.
    for (int i = 0; i < 4; ++i) far = std::nextafter(far, INFINITY);
    // Together the two stepped values make near_equal_where decisive. With p_value 1.0, a row of
    // 1.0 is kept by p != 1.0000000000000009, as that is too far to be equal, and by p * 1 =
    // 1.0000000000000002, as that is near. An engine that compared bit by bit would drop the row
    // at the second condition, and one with a wider tolerance would drop it at the first.
    replace_all(text, "{p_far}", double_literal(far));
    // The value itself, without a step. It could as well be filled in before the two others, since
    // "{p}" with its closing brace is not found in "{p_far}" or "{p_next}".
    replace_all(text, "{p}", double_literal(d.p_value));
    // On road::client the statement gets one more aggregate, of an expression and not of a plain
    // column; on another road the placeholder disappears. The inserted text starts with a comma,
    // so "{+}" has to follow the last selected column directly, before FROM. Being last, it leaves
    // positions such as ORDER BY 2 DESC, 1 as they are. The client's reply then has one column
    // more than the entry's letters and its reference: by_symbol has seven letters and eight
    // columns. Without a road "{+}" stays in the text, so a statement that has it must be given
    // one.
    if (on) replace_all(text, "{+}", *on == road::client ? ", count(b * 1)" : "");
    // Braces that are no known placeholder come through untouched, and the references depend on
    // it: chosen_times passes struct values such as {'v': p, 't': ns} to the reference engine.
    // That is why the text is filled in by exact replacement; taken as a format string, those
    // braces would be read as fields. It also means that a misspelt placeholder raises no error
    // here and reaches the engine as written.
    return text;
}

} // namespace differential
