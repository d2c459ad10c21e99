#!/usr/bin/python3
"""The two-column statistics over stats.csv: covariance, correlation, slope
and the time-weighted average, ungrouped and grouped.

  statistics.py golden    prints statistics.test

The expected values are computed here by the rules of the functions, in the
same order of operations (so to the last bit): the population covariance and
the correlation by their running recurrences, the slope as the centred cross
sum over the centred square sum (two passes), the time-weighted average with
each value held until the next value's time, over the span from the first to
the last row; with IN RANGE (one range or several, or comparisons of
$timestamp) the span is the statement's, from the first range's begin (no
value up to the first row) to the last range's end (the last row's value
held there), over each table of the statement. Grouped, the time-weighted average of a group runs over its
own rows (with IN RANGE over the range: a null at its begin, the last row's
value again at its end), and in time buckets over its whole bucket: it opens with the last
value of the same key's previous bucket (none before the first) and holds
its own last value to the bucket's end; a null value is skipped, and the
time before the first value counts with no value. A row with a null on either side is left out of the first
three, as SQL does; DuckDB (the tests' reference engine: covar_pop, corr,
regr_slope) over the same CSV must agree within 1e-12, or nothing is
written.
"""
import csv
import math
import datetime
import os
import sys

from golden_rows import duckdb

HERE = os.path.dirname(os.path.abspath(__file__))
CSV = os.path.join(HERE, "stats.csv")


def rows():
    with open(CSV) as f:
        r = csv.reader(f)
        next(r)
        for ts, x, y, z, side in r:
            t = datetime.datetime.fromisoformat(ts).replace(tzinfo=datetime.timezone.utc).timestamp()
            yield t, float(x), None if y == "\\N" else int(y), float(z), side


def twa(values, times):
    span = times[-1] - times[0]
    total, p, q = 0.0, values[0], times[0]
    for v, t in zip(values[1:], times[1:]):
        total += p * (t - q)
        p, q = v, t
    return total / span


def twa_rule(values, times):
    """The time-weighted average with nulls (NaN) skipped; no value (NaN)
    when no value is held for any stretch, as when every value is null."""
    span = times[-1] - times[0]
    total, p, q = 0.0, values[0], times[0]
    weighted = False
    for v, t in zip(values[1:], times[1:]):
        if math.isnan(v):
            continue
        if math.isnan(p):
            p, q = v, t
            continue
        total += p * (t - q)
        weighted = True
        p, q = v, t
    if not weighted:
        return math.nan
    if span == 0:
        return math.nan if total == 0 else math.copysign(math.inf, total)
    return total / span


def bucketed_twa(data, value, width, key):
    """{(bucket start, key): average} over buckets of `width` seconds, the
    times in seconds from each bucket's start."""
    NS = 1_000_000_000
    out = {}
    for k in sorted({key(r) for r in data}):
        carried = math.nan
        series = [r for r in data if key(r) == k]
        for b in sorted({int(r[0]) // width * width for r in series}):
            inside = [r for r in series if b <= r[0] < b + width]
            xs = [carried] + [value(r) for r in inside]
            ts = [0.0] + [(round(r[0] * NS) - b * NS) / 1e9 for r in inside]
            last = carried
            for x in xs[1:]:
                if not math.isnan(x):
                    last = x
            xs.append(last)
            ts.append(float(width))
            carried = last
            out[(b, k)] = twa_rule(xs, ts)
    return out


def ranged_twa(data, value, begin, end, key):
    """{key: average} of the rows in [begin, end) grouped by `key`, each
    group's series covering the range: a null at its begin, its rows, and
    its last row's value again at its end; times in seconds from begin."""
    out = {}
    inside = [r for r in data if begin <= r[0] < end]
    for k in sorted({key(r) for r in inside}):
        g = [r for r in inside if key(r) == k]
        xs = [math.nan] + [value(r) for r in g] + [value(g[-1])]
        ts = [0.0] + [r[0] - begin for r in g] + [float(end - begin)]
        out[k] = twa_rule(xs, ts)
    return out


def series_twa(data, value, ranges):
    """The average of the rows of `data` in any of `ranges` ([begin, end) in
    seconds, ascending) as one series from the first begin to the last end:
    a null at the begin, the rows, the last row's value again at the end;
    None (no value) without rows."""
    inside = [r for r in data if any(b <= r[0] < e for b, e in ranges)]
    if not inside:
        return None
    begin, end = ranges[0][0], ranges[-1][1]
    xs = [math.nan] + [value(r) for r in inside] + [value(inside[-1])]
    ts = [0.0] + [r[0] - begin for r in inside] + [float(end - begin)]
    return twa_rule(xs, ts)


def shown(v):
    return "NULL" if v is None or math.isnan(v) else repr(v)


# The second table of the several-tables case: (time, x), one row past the
# range.
OTHER = [("2024-05-01T00:00:40", 2.0), ("2024-05-01T00:01:10", 6.0), ("2024-05-01T00:01:30", 9.0)]


def covariance(x, y):
    sx = sy = cov = 0.0
    for i, (a, b) in enumerate(zip(x, y)):
        k = float(i + 1)
        sx += a
        sy += b
        if i > 0:
            cov = (sy / k - b) * (sx / k - a) / (k - 1) + cov * (k - 1) / k
    return cov


def correlation(x, y):
    mx = my = vx = vy = c = sy = 0.0
    for i, (a, b) in enumerate(zip(x, y)):
        k = float(i + 1)
        sy += b
        mx = (mx * (k - 1) + a) / k
        if i > 0:
            vx = (a - mx) * (a - mx) / (k - 1) + vx * (k - 1) / k
            c = (sy / k - b) * (mx - a) / (k - 1) + c * (k - 1) / k
        my = (my * (k - 1) + b) / k
        if i > 0:
            vy = vy * (k - 1) / k + (b - my) * (b - my) / (k - 1)
    return c / (math.sqrt(vy) * math.sqrt(vx))


def slope(x, y):
    n = float(len(x))
    sx = sy = 0.0
    for a, b in zip(x, y):
        sx += a
        sy += b
    mx, my = sx / n, sy / n
    cxy = cxx = 0.0
    for a, b in zip(x, y):
        cxy += (a - mx) * (b - my)
        cxx += (a - mx) * (a - mx)
    return (cxy / n) / (cxx / n)


def close(a, b):
    return abs(a - b) <= 1e-12 * max(abs(a), abs(b))


def main():
    view = ("CREATE VIEW t AS SELECT \"x:double\" AS x, \"y:int64\" AS y, \"z:double\" AS z FROM read_csv('%s', "
            "header=true, nullstr='\\N', columns={'$timestamp': 'VARCHAR', 'x:double': 'DOUBLE', 'y:int64': "
            "'BIGINT', 'z:double': 'DOUBLE', 'side:string': 'VARCHAR'});" % CSV)
    reference = [float(v) for v in duckdb(view + "SELECT covar_pop(x, y), corr(x, y), regr_slope(y, x) FROM t;")[0]]
    data = list(rows())
    xs = [r[1] for r in data]
    ts = [r[0] for r in data]
    px = [r[1] for r in data if r[2] is not None]
    py = [float(r[2]) for r in data if r[2] is not None]
    ours = [covariance(px, py), correlation(px, py), slope(px, py)]
    if not all(close(a, b) for a, b in zip(ours, reference)):
        raise SystemExit("the rules and DuckDB disagree: %r %r" % (ours, reference))
    grouped = []
    for side in sorted({r[4] for r in data}):
        gx = [r[1] for r in data if r[4] == side and r[2] is not None]
        gy = [float(r[2]) for r in data if r[4] == side and r[2] is not None]
        grouped.append("%s|%r|%r|%r" % (side, covariance(gx, gy), correlation(gx, gy), slope(gx, gy)))
    yv = lambda r: math.nan if r[2] is None else float(r[2])
    by_side = []
    for side in sorted({r[4] for r in data}):
        g = [r for r in data if r[4] == side]
        by_side.append("%s|%r|%r" % (side, twa_rule([r[1] for r in g], [r[0] - g[0][0] for r in g]),
                                     twa_rule([yv(r) for r in g], [r[0] - g[0][0] for r in g])))
    doubled_by_side = []
    for side in sorted({r[4] for r in data}):
        g = [r for r in data if r[4] == side]
        doubled_by_side.append("%s|%r" % (side, twa_rule([2 * r[1] for r in g], [r[0] - g[0][0] for r in g])))
    iso = lambda b: datetime.datetime.fromtimestamp(b, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    x_minutes = bucketed_twa(data, lambda r: r[1], 60, lambda r: "")
    y_minutes = bucketed_twa(data, yv, 60, lambda r: "")
    minutes = ["%s|%r|%r" % (iso(b), x_minutes[(b, k)], y_minutes[(b, k)]) for b, k in sorted(x_minutes)]
    start = int(data[0][0]) // 60 * 60
    filled = ["%s|%s" % (iso(b), repr(x_minutes[(b, "")]) if (b, "") in x_minutes else "NULL")
              for b in range(start, start + 300, 60)]
    epoch = lambda text: datetime.datetime.fromisoformat(text).replace(tzinfo=datetime.timezone.utc).timestamp()
    ranged = []
    for begin, end in (("2024-04-30T23:59:00", "2024-05-01T00:04:00"), ("2024-05-01T00:00:20", "2024-05-01T00:01:20")):
        x_range = ranged_twa(data, lambda r: r[1], epoch(begin), epoch(end), lambda r: r[4])
        y_range = ranged_twa(data, yv, epoch(begin), epoch(end), lambda r: r[4])
        ranged.append("\n".join("%s|%r|%r" % (k, x_range[k], y_range[k]) for k in sorted(x_range)))
    ungrouped = {}
    spans = {
        "wide": [("2024-04-30T23:59:00", "2024-05-01T00:04:00")],
        "inner": [("2024-05-01T00:00:20", "2024-05-01T00:01:20")],
        "several": [("2024-05-01T00:00:05", "2024-05-01T00:00:25"), ("2024-05-01T00:01:00", "2024-05-01T00:01:45")],
        "first empty": [("2024-04-30T23:00:00", "2024-04-30T23:10:00"), ("2024-05-01T00:00:20", "2024-05-01T00:01:20")],
        "empty": [("2024-06-01T00:00:00", "2024-06-01T00:05:00")],
    }
    for name, texts in spans.items():
        ranges = [(epoch(b), epoch(e)) for b, e in texts]
        ungrouped[name] = "%s|%s" % (shown(series_twa(data, lambda r: r[1], ranges)),
                                     shown(series_twa(data, yv, ranges)))
    inner_rows = [r for r in data if epoch("2024-05-01T00:00:20") <= r[0] < epoch("2024-05-01T00:01:20")]
    counted = "%d|%s" % (len(inner_rows), shown(series_twa(data, lambda r: r[1], [(epoch("2024-05-01T00:00:20"),
                                                                                  epoch("2024-05-01T00:01:20"))])))
    other = [(epoch(t), x) for t, x in OTHER]
    inner = [(epoch(b), epoch(e)) for b, e in spans["inner"]]
    tables = "\n".join(sorted([shown(series_twa(data, lambda r: r[1], inner)),
                               shown(series_twa(other, lambda r: r[1], inner))]))
    other_rows = ", ".join("(%s, %r)" % (t, x) for t, x in OTHER)
    x_sides = bucketed_twa(data, lambda r: r[1], 60, lambda r: r[4])
    sides = ["%s|%s|%r" % (iso(b), k, v) for (b, k), v in sorted(x_sides.items())]
    print("""# Generated by statistics.py (run: /usr/bin/python3 statistics.py golden > statistics.test);
# edit statistics.py, not this file.

statement ok
CREATE TABLE stats ($timestamp TIMESTAMP, x DOUBLE, y INT64, z DOUBLE, side SYMBOL(sides)) SHARD_SIZE = 1h
====

fixture csv stats stats.csv

# The null y of the third row leaves that pair out.
query RRR
SELECT covariance(x, y), correlation(x, y), slope(x, y) FROM stats
----
%s|%s|%s
====

# A LIMIT is on the one output row: every row is read.
query RRR
SELECT covariance(x, y), correlation(x, y), slope(x, y) FROM stats LIMIT 1
----
%s|%s|%s
====

query R
SELECT avg(time_weighted(x, $timestamp)) FROM stats
----
%s
====

# The whole time line restricts nothing: the rows' own span.
query R
SELECT avg(time_weighted(x, $timestamp)) FROM stats IN RANGE(1970-01-01, 5000-01-01)
----
%s
====

# With IN RANGE the average covers the statement's range: the stretch from
# its begin to the first row counts with no value, and the last row's value
# is held to its end.
query RR
SELECT avg(time_weighted(x, $timestamp)), avg(time_weighted(y, $timestamp)) FROM stats IN RANGE(2024-04-30T23:59:00, +5min)
----
%s
====

# A range that leaves rows out on both sides; comparisons of $timestamp
# narrow the statement's range alike.
query RR
SELECT avg(time_weighted(x, $timestamp)), avg(time_weighted(y, $timestamp)) FROM stats IN RANGE(2024-05-01T00:00:20, +1min)
----
%s
====

query RR
SELECT avg(time_weighted(x, $timestamp)), avg(time_weighted(y, $timestamp)) FROM stats WHERE $timestamp >= 2024-05-01T00:00:20 AND $timestamp < 2024-05-01T00:01:20
----
%s
====

query RR
SELECT avg(time_weighted(x, $timestamp)), avg(time_weighted(y, $timestamp)) FROM stats IN RANGE(2024-05-01T00:00:20, +1min) LIMIT 1
----
%s
====

# Beside an aggregation the nodes could compute alone, the client computes
# both from the rows of the range.
query CR
SELECT count(x), avg(time_weighted(x, $timestamp)) FROM stats IN RANGE(2024-05-01T00:00:20, +1min)
----
%s
====

# Several ranges: one series from the first range's begin to the last
# range's end, each value held to the next row's time across the gap.
query RR
SELECT avg(time_weighted(x, $timestamp)), avg(time_weighted(y, $timestamp)) FROM stats IN [RANGE(2024-05-01T00:00:05, +20s), RANGE(2024-05-01T00:01:00, +45s)]
----
%s
====

# A first range without rows: the series still begins at its begin, with
# no value up to the first row of the second.
query RR
SELECT avg(time_weighted(x, $timestamp)), avg(time_weighted(y, $timestamp)) FROM stats IN [RANGE(2024-04-30T23:00:00, +10min), RANGE(2024-05-01T00:00:20, +1min)]
----
%s
====

# A range without rows has no value.
query RR
SELECT avg(time_weighted(x, $timestamp)), avg(time_weighted(y, $timestamp)) FROM stats IN RANGE(2024-06-01, +5min)
----
%s
====

# A first operand without variance has no slope.
statement error Independent variable has no variance
SELECT slope(z, y) FROM stats
====

# Grouped, each group's rows in time order.
query TRRR rowsort
SELECT side, covariance(x, y), correlation(x, y), slope(x, y) FROM stats GROUP BY side
----
%s
====

# The time-weighted average per group, over the group's own rows; a null
# value is skipped.
query TRR rowsort
SELECT side, avg(time_weighted(x, $timestamp)), avg(time_weighted(y, $timestamp)) FROM stats GROUP BY side
----
%s
====

# By GROUP BY columns alone with IN RANGE each group's average covers the
# range: the stretch from its begin to the group's first row counts with no
# value, and the last row's value is held to its end.
query TRR rowsort
SELECT side, avg(time_weighted(x, $timestamp)), avg(time_weighted(y, $timestamp)) FROM stats IN RANGE(2024-04-30T23:59:00, +5min) GROUP BY side
----
%s
====

# A range that leaves rows out on both sides.
query TRR rowsort
SELECT side, avg(time_weighted(x, $timestamp)), avg(time_weighted(y, $timestamp)) FROM stats IN RANGE(2024-05-01T00:00:20, +1min) GROUP BY side
----
%s
====

# In one-minute buckets each average covers its bucket: it opens with the
# previous bucket's last value and holds its own last value to the end.
query PRR
SELECT $timestamp, avg(time_weighted(x, $timestamp)), avg(time_weighted(y, $timestamp)) FROM stats IN RANGE(2024-05-01, +3min) GROUP BY 1min
----
%s
====

# Buckets without rows over the range: filled without a value.
query PR
SELECT $timestamp, avg(time_weighted(x, $timestamp)) FROM stats IN RANGE(2024-05-01, +5min) GROUP BY 1min
----
%s
====

# By bucket and side: the value carried on is the same side's.
query PTR rowsort
SELECT $timestamp, side, avg(time_weighted(x, $timestamp)) FROM stats IN RANGE(2024-05-01, +3min) GROUP BY 1min, side
----
%s
====

# Several tables: each table's average covers the statement's range.
statement ok
CREATE TABLE other ($timestamp TIMESTAMP, x DOUBLE) SHARD_SIZE = 1h
====

statement ok
INSERT INTO other ($timestamp, x) VALUES %s
====

query R rowsort
SELECT avg(time_weighted(x, $timestamp)) FROM stats, other IN RANGE(2024-05-01T00:00:20, +1min)
----
%s
====

# Over an expression the groups weigh the expression's rows.
query TR rowsort
SELECT side, avg(time_weighted(x * 2, $timestamp)) FROM stats GROUP BY side
----
%s
====
""" % (repr(ours[0]), repr(ours[1]), repr(ours[2]), repr(ours[0]), repr(ours[1]), repr(ours[2]), repr(twa(xs, ts)),
       repr(twa(xs, ts)), ungrouped["wide"], ungrouped["inner"], ungrouped["inner"], ungrouped["inner"], counted, ungrouped["several"], ungrouped["first empty"], ungrouped["empty"], "\n".join(grouped), "\n".join(by_side),
       ranged[0], ranged[1], "\n".join(minutes), "\n".join(filled), "\n".join(sides), other_rows, tables,
       "\n".join(doubled_by_side)))
    print_null_ranges(data, yv, epoch, iso)
    print_expression_operands(data, other)
    print_table_names(data, other, inner)
    print_missing_operands(data, other)


def print_missing_operands(data, other):
    """A statistic over several tables where a table lacks an operand (y and
    z are only in stats, other has x alone): that table's statistic has no
    value (NULL), as a plain select shows a column the table lacks, and the
    tables that have both operands get theirs. Where the rows of the tables
    are one set (a HAVING without $table, time buckets without $table) other's
    rows pair with no value and leave nothing: the statistic of stats's pairs."""
    pairs = [r for r in data if r[2] is not None]
    px, py = [r[1] for r in pairs], [float(r[2]) for r in pairs]
    cov, corr, slo = covariance(px, py), correlation(px, py), slope(px, py)
    constant = covariance([2 * r[3] for r in data], [r[1] for r in data])
    yv = lambda r: math.nan if r[2] is None else float(r[2])
    weighted_y = twa_rule([yv(r) for r in data], [r[0] - data[0][0] for r in data])
    weighted_z = twa_rule([2 * r[3] for r in data], [r[0] - data[0][0] for r in data])
    iso = lambda b: datetime.datetime.fromtimestamp(b, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    minutes = sorted({int(r[0]) // 60 * 60 for r in data})
    by_minute = {b: covariance([r[1] for r in pairs if int(r[0]) // 60 * 60 == b],
                               [float(r[2]) for r in pairs if int(r[0]) // 60 * 60 == b]) for b in minutes}
    merged = "\n".join("%s|%r" % (iso(b), by_minute[b]) for b in minutes)
    other_minutes = sorted({int(t) // 60 * 60 for t, _ in other})
    by_table = "\n".join(sorted(["stats|%s|%r" % (iso(b), by_minute[b]) for b in minutes] +
                                 ["other|%s|NULL" % iso(b) for b in other_minutes]))
    sides = []
    for side in sorted({r[4] for r in data}):
        g = [r for r in pairs if r[4] == side]
        sides.append("stats|%s|%r" % (side, covariance([r[1] for r in g], [float(r[2]) for r in g])))
    sides.append("other|NULL|NULL")
    def total(values):
        t = 0.0
        for v in values:
            t += v
        return t

    def mean(values):
        return total(values) / len(values)

    print("""# A statistic over several tables where a table lacks an operand (y and z
# are columns of stats alone): that table's statistic has no value, as a
# plain select shows a column the table lacks as null.
query R rowsort
SELECT covariance(x, y) FROM stats, other
----
%r
NULL
====

query TR rowsort
SELECT $table, covariance(x, y) FROM stats, other
----
other|NULL
stats|%r
====

query TR rowsort
SELECT $table, covariance(z * 2, x) FROM stats, other
----
other|NULL
stats|%r
====

query TR rowsort
SELECT $table, covariance(x, y) FROM stats, other GROUP BY $table
----
other|NULL
stats|%r
====

query TR rowsort
SELECT $table, covariance(z * 2, x) FROM stats, other GROUP BY $table
----
other|NULL
stats|%r
====

query TRC rowsort
SELECT $table, covariance(x, y), count(x) FROM stats, other HAVING count(x) > 1
----
other|NULL|%d
stats|%r|%d
====

# Without $table the HAVING tests the rows of both tables as one group:
# other's rows have no y and pair with nothing.
query RC
SELECT covariance(x, y), count(x) FROM stats, other HAVING count(x) > 1
----
%r|%d
====

query RC
SELECT covariance(z * 2, x), count(x) FROM stats, other HAVING count(x) > 1
----
%r|%d
====

# Time buckets over both tables as one set, and per table.
query PR
SELECT $timestamp, covariance(x, y) FROM stats, other GROUP BY 1min
----
%s
====

query TPR rowsort
SELECT $table, $timestamp, covariance(x, y) FROM stats, other GROUP BY $table, 1min
----
%s
====

query TRR rowsort
SELECT $table, correlation(x, y), slope(x, y) FROM stats, other
----
other|NULL|NULL
stats|%r|%r
====

query TR rowsort
SELECT $table, avg(time_weighted(y, $timestamp)) FROM stats, other
----
other|NULL
stats|%r
====

query TR rowsort
SELECT $table, avg(time_weighted(z * 2, $timestamp)) FROM stats, other GROUP BY $table
----
other|NULL
stats|%r
====

# A GROUP BY column only one table has: with $table the other table's rows
# are one group of a null key.
query TTR rowsort
SELECT $table, side, covariance(x, y) FROM stats, other GROUP BY $table, side
----
%s
====

query TTC rowsort
SELECT $table, side, count(x) FROM stats, other GROUP BY $table, side
----
other|NULL|%d
stats|buy|%d
stats|sell|%d
====

# Without $table the tables' groups cannot be one set: the error names the
# column the table lacks, grouped by the client or by the nodes.
statement error 0xc2000042
SELECT side, covariance(x, y) FROM stats, other GROUP BY side
----
Table 'other' has no GROUP BY column 'side': the groups of tables 'other' and 'stats' cannot be merged into one set; GROUP BY $table keeps them apart.
====

statement error 0xc2000042
SELECT side, count(x) FROM stats, other GROUP BY side
----
Table 'other' has no GROUP BY column 'side': the groups of tables 'other' and 'stats' cannot be merged into one set; GROUP BY $table keeps them apart.
====

# One-column aggregations of what a table lacks: the table is still named,
# beside no value and a count of 0, computed by the nodes or folded by the
# client.
query TCRR rowsort
SELECT $table, count(y), avg(z), sum(x) FROM stats, other
----
other|0|NULL|%r
stats|%d|%r|%r
====

query TCRR rowsort
SELECT $table, count(y * 2), avg(z * 2), sum(x * 2) FROM stats, other
----
other|0|NULL|%r
stats|%d|%r|%r
====

query TCR rowsort
SELECT $table, count(y), avg(z) FROM stats, other GROUP BY $table
----
other|0|NULL
stats|%d|%r
====

# A single value has no rows to pair with the rows of several tables.
statement error 0xc2000042
SELECT covariance(x, 2) FROM stats, other
----
Cannot pair the operands of 'covariance(x,2)': one gives 2 value column(s) and the other 1; a single value does not pair with the rows of several tables.
====
""" % (cov, cov, constant, cov, constant, len(other), cov, len(data), cov, len(data) + len(other), constant,
       len(data) + len(other), merged, by_table, corr, slo, weighted_y, weighted_z, "\n".join(sorted(sides)),
       len(other), sum(1 for r in data if r[4] == "buy"), sum(1 for r in data if r[4] == "sell"),
       total([v for _, v in other]), len(pairs), mean([r[3] for r in data]), total([r[1] for r in data]),
       total([2 * v for _, v in other]), len(pairs), mean([2 * r[3] for r in data]), total([2 * r[1] for r in data]),
       len(pairs), mean([r[3] for r in data])))


def print_expression_operands(data, other):
    """The statistics over expressions of the rows: beside a HAVING without
    GROUP BY each table's rows are one group, which HAVING keeps or drops
    whole; with GROUP BY each group's rows of the expression. A pair with a
    null y (the third row) is left out, y * 3 being null there too."""
    pairs = [r for r in data if r[2] is not None]
    cov = covariance([2 * r[1] for r in pairs], [float(r[2]) for r in pairs])
    corr = correlation([r[1] + r[3] for r in pairs], [float(r[2]) for r in pairs])
    slo = slope([r[1] for r in pairs], [float(3 * r[2]) for r in pairs])
    bare = covariance([r[1] for r in pairs], [float(r[2]) for r in pairs])
    doubled = twa([2 * r[1] for r in data], [r[0] for r in data])
    count = len(data)
    by_side = []
    for side in sorted({r[4] for r in data}):
        g = [r for r in pairs if r[4] == side]
        by_side.append("%s|%r|%r" % (side, covariance([2 * r[1] for r in g], [float(r[2]) for r in g]),
                                     slope([r[1] + r[3] for r in g], [float(3 * r[2]) for r in g])))
    xs = [r[1] for r in data]
    tables = {"stats": xs, "other": [v for _, v in other]}
    kept = "\n".join("%s|%r|%d" % (t, covariance(v, [2 * a for a in v]), len(v))
                     for t, v in sorted(tables.items()) if len(v) > 3)
    print("""# Without GROUP BY a HAVING tests the table's rows as one group: the
# statistics over expressions of the rows, over bare columns and the
# time-weighted average of an expression are computed with that group.
query RRRC
SELECT covariance(x * 2, y), correlation(x + z, y), slope(x, y * 3), count(x) FROM stats HAVING count(x) > 1
----
%r|%r|%r|%d
====

# A HAVING the group fails: no row.
query RC
SELECT covariance(x * 2, y), count(x) FROM stats HAVING count(x) > %d
----
====

query RC
SELECT covariance(x, y), count(x) FROM stats HAVING count(x) > 1
----
%r|%d
====

query RC
SELECT avg(time_weighted(x * 2, $timestamp)), count(x) FROM stats HAVING count(x) > 1
----
%r|%d
====

# Several tables: each table's rows are its own group.
query TRC rowsort
SELECT $table, covariance(x, x * 2), count(x) FROM stats, other HAVING count(x) > 3
----
%s
====

# Grouped, each group's rows of the expressions.
query TRR rowsort
SELECT side, covariance(x * 2, y), slope(x + z, y * 3) FROM stats GROUP BY side
----
%s
====

# An operand that is not one value per row has no rows to pair: refused,
# named by the clause that groups.
statement error 0xf3000011 'covariance(x,2)' with HAVING is not supported yet.
SELECT covariance(x, 2), count(x) FROM stats HAVING count(x) > 1
====

statement error 0xf3000011 'covariance(x,2)' with GROUP BY is not supported yet.
SELECT side, covariance(x, 2) FROM stats GROUP BY side
====
""" % (cov, corr, slo, count, count, bare, count, doubled, count, kept, "\n".join(by_side)))


def print_table_names(data, other, inner):
    """$table beside aggregations over the two tables, without GROUP BY
    $table: one row per table, its name beside its own aggregates, as GROUP
    BY $table gives (never a name per row read beside padded nulls)."""
    x = {"stats": [r[1] for r in data], "other": [v for _, v in other]}
    twa = {"stats": series_twa(data, lambda r: r[1], inner), "other": series_twa(other, lambda r: r[1], inner)}

    def total(values):
        s = 0.0
        for v in values:
            s += v
        return s

    averages = "\n".join("%s|%s" % (t, shown(twa[t])) for t in sorted(twa))
    squares = "\n".join("%s|%r|%r" % (t, covariance(x[t], x[t]), slope(x[t], [2 * v for v in x[t]]))
                         for t in sorted(x))
    counted = "\n".join("%s|%d|%r" % (t, len(x[t]), total(x[t])) for t in sorted(x))
    doubled = "\n".join("%s|%r|%r" % (t, total([2 * v for v in x[t]]), max(x[t])) for t in sorted(x))
    print("""# $table beside aggregations over several tables names each table's own
# row: the aggregations are per table, as with GROUP BY $table.
query TR rowsort
SELECT $table, avg(time_weighted(x, $timestamp)) FROM stats, other IN RANGE(2024-05-01T00:00:20, +1min)
----
%s
====

query TR rowsort
SELECT $table, avg(time_weighted(x, $timestamp)) FROM stats, other IN RANGE(2024-05-01T00:00:20, +1min) GROUP BY $table
----
%s
====

# Computed by the nodes.
query TCR rowsort
SELECT $table, count(x), sum(x) FROM stats, other
----
%s
====

# Folded by the client from the rows.
query TRR rowsort
SELECT $table, sum(x * 2), max(x) FROM stats, other
----
%s
====

query TR rowsort
SELECT $table, sum(x * 2) FROM stats, other GROUP BY $table
----
%s
====

# A range without rows: each table still named, beside an average of
# nothing, a count of 0 and a sum of nothing (computed by the nodes and
# folded by the client).
query TR rowsort
SELECT $table, avg(time_weighted(x, $timestamp)) FROM stats, other IN RANGE(2024-06-01, +5min)
----
other|NULL
stats|NULL
====

query TCRR rowsort
SELECT $table, count(x), sum(x), sum(x * 1) FROM stats, other IN RANGE(2024-06-01, +5min)
----
other|0|NULL|NULL
stats|0|NULL|NULL
====

# The two-column statistics, each table's own.
query TRR rowsort
SELECT $table, covariance(x, x), slope(x, x * 2) FROM stats, other
----
%s
====
""" % (averages, averages, counted, doubled, "\n".join(l.rsplit("|", 1)[0] for l in doubled.split("\n")), squares))


def print_null_ranges(data, yv, epoch, iso):
    """A range whose only row has a null y: no y value is ever held, so the
    average of y has no value (not 0), ungrouped, by side and in a bucket,
    beside x's real average over the same rows."""
    begin, end = epoch("2024-05-01T00:00:20"), epoch("2024-05-01T00:00:30")
    ungrouped = "%s|%s" % (shown(series_twa(data, yv, [(begin, end)])),
                           shown(series_twa(data, lambda r: r[1], [(begin, end)])))
    y_side = ranged_twa(data, yv, begin, end, lambda r: r[4])
    x_side = ranged_twa(data, lambda r: r[1], begin, end, lambda r: r[4])
    by_side = "\n".join("%s|%s|%s" % (k, shown(y_side[k]), shown(x_side[k])) for k in sorted(y_side))
    inside = [r for r in data if begin <= r[0] < end]
    y_buckets = bucketed_twa(inside, yv, 10, lambda r: "")
    x_buckets = bucketed_twa(inside, lambda r: r[1], 10, lambda r: "")
    buckets = "\n".join("%s|%s|%s" % (iso(b), shown(y_buckets[(b, k)]), shown(x_buckets[(b, k)]))
                        for b, k in sorted(y_buckets))
    print("""# Only a null y in the range: y is never held, so its average has no
# value (not 0), while x averages its one row held to the range's end.
query RR
SELECT avg(time_weighted(y, $timestamp)), avg(time_weighted(x, $timestamp)) FROM stats IN RANGE(2024-05-01T00:00:20, +10s)
----
%s
====

query TRR rowsort
SELECT side, avg(time_weighted(y, $timestamp)), avg(time_weighted(x, $timestamp)) FROM stats IN RANGE(2024-05-01T00:00:20, +10s) GROUP BY side
----
%s
====

query PRR
SELECT $timestamp, avg(time_weighted(y, $timestamp)), avg(time_weighted(x, $timestamp)) FROM stats IN RANGE(2024-05-01T00:00:20, +10s) GROUP BY 10s
----
%s
====
""" % (ungrouped, by_side, buckets))


if __name__ == "__main__":
    main()
