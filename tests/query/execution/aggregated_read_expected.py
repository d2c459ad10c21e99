#!/usr/bin/env python3
"""Expected rows of test_aggregated_read.cpp, computed from the fixture's rows.

Row i = 0..11 at 2024-01-01T00:00:00Z + 20 min * i:
  x = i * 7 % 5, p = 0.5 * i (null for i = 4), s = "buy" when i % 3 == 0 else "sell".
Prints one line per case and group: the group's bucket (seconds after the
first row, or "-" without time buckets), its key, then the values.
"""
import math
import statistics

rows = [dict(t=1200 * i, x=i * 7 % 5, p=None if i == 4 else 0.5 * i, s="buy" if i % 3 == 0 else "sell")
        for i in range(12)]


def fmt(v):
    if v is None:
        return "null"
    if isinstance(v, float):
        return "%.12g" % v
    return str(v)


def groups(bucket, key):
    out = {}
    for r in rows:
        b = (r["t"] // bucket) * bucket if bucket else "-"
        k = r[key] if key else ""
        out.setdefault((b, k), []).append(r)
    return sorted(out.items(), key=lambda kv: (kv[0][0] if bucket else 0, kv[0][1]))


def vals(rs, c):
    return [r[c] for r in rs if r[c] is not None]


print("hourly: count(p) sum(x) min(p) max(p) first(p) last(p) avg(p)")
for (b, _), rs in groups(3600, None):
    p = vals(rs, "p")
    x = vals(rs, "x")
    print(b, len(p), sum(x), fmt(min(p)), fmt(max(p)), fmt(p[0]), fmt(p[-1]), fmt(sum(p) / len(p)))

print("by s: count(p) sum(x)")
for (_, k), rs in groups(None, "s"):
    print(k, len(vals(rs, "p")), sum(vals(rs, "x")))

print("2h and s: sum(x) count(x)")
for (b, k), rs in groups(7200, "s"):
    print(b, k, sum(vals(rs, "x")), len(vals(rs, "x")))

print("2h, s and x: count(p)")
out = {}
for r in rows:
    out.setdefault(((r["t"] // 7200) * 7200, r["s"], r["x"]), []).append(r)
for (b, s, x), rs in sorted(out.items()):
    print(b, s, x, len(vals(rs, "p")))

print("whole: sample_variance(p) population_stddev(p) median(x) distinct_count(x) spread(p) sum_of_squares(x)")
p = vals(rows, "p")
x = vals(rows, "x")
print(fmt(statistics.variance(p)), fmt(statistics.pstdev(p)), fmt(float(statistics.median(x))), len(set(x)),
      fmt(max(p) - min(p)), sum(v * v for v in x))

xs = [r["x"] for r in rows]
ps = [r["p"] for r in rows if r["p"] is not None]
print("sequences: adjacent_count(x) sum_of_abs_changes(x) sum_of_abs_changes(p)")
print(sum(1 for a, b in zip(xs, xs[1:]) if a != b), sum(abs(b - a) for a, b in zip(xs, xs[1:])),
      fmt(sum(abs(b - a) for a, b in zip(ps, ps[1:]))))
print("calendar v = 1..6: geometric_mean harmonic_mean product")
print(repr(statistics.geometric_mean(range(1, 7))), repr(statistics.harmonic_mean(range(1, 7))), math.prod(range(1, 7)))

print("calendar: count(v) sum(v) by months from January 1970, and by days")
import datetime as dt
t0 = dt.datetime(2024, 1, 1, tzinfo=dt.timezone.utc)
calendar = [(dt.datetime(2024, 1, 15, 8), 1), (dt.datetime(2024, 1, 31, 23, 59), 2), (dt.datetime(2024, 2, 1), 3),
            (dt.datetime(2024, 2, 29, 12), 4), (dt.datetime(2024, 3, 1), 5), (dt.datetime(2024, 5, 10), 6)]
for months in (1, 2, 12):
    out = {}
    for at, v in calendar:
        step = ((at.year - 1970) * 12 + at.month - 1) // months * months
        start = dt.datetime(1970 + step // 12, step % 12 + 1, 1, tzinfo=dt.timezone.utc)
        out.setdefault(int((start - t0).total_seconds()), []).append(v)
    for k in sorted(out):
        print(months, "months:", k, len(out[k]), sum(out[k]))
out = {}
for at, v in calendar:
    day = dt.datetime(at.year, at.month, at.day, tzinfo=dt.timezone.utc)
    out.setdefault(int((day - t0).total_seconds()), []).append(v)
for k in sorted(out):
    print("1 day:", k, len(out[k]), sum(out[k]))
