#!/usr/bin/python3
"""Independent reading of the window kernels.

Every row's window is gathered anew from its definition (no running state),
and aggregated from the plain list of its values: Python floats summed in row
order, Python integers wrapped to 64 bits.

Input, one case after another:
  case <kind> <int64|double> <frame> <rows>
  <partition key> <seconds> <nanoseconds> <value>     one line per row
Frames: rows:<preceding>:<following> (u for unbounded), trail:<ns> (the rows
of (t - w, t] up to the row itself), range:<begin>:<end> with each bound u
(unbounded), o<ns> ($timestamp + ns), p<ns> (a time point), d<ns> (a
duration). Values are decimal int64 or the 16 hex digits of a double, or
null. Rows of one partition are taken in input order.
Output, one line per case: per row its value, comma-separated: null, an
integer, a float (%.17g) or seconds:nanoseconds for a time.
"""
import math
import struct
import sys

from int64_wrapping import wrap, tdiv

INT64_MIN = -(1 << 63)
INT64_MAX = (1 << 63) - 1
NS = 10**9
NULL_TIME = (INT64_MIN, INT64_MIN)
END_OF_TIME = (95617584000, 0)


def from_ns(total):
    s, n = divmod(total, NS)
    if s > INT64_MAX:
        return (INT64_MAX, NS - 1)
    if s < INT64_MIN:
        return (INT64_MIN, 0)
    return (s, n)


def to_ns(t):
    return t[0] * NS + t[1]


def bound(text, t, is_end, begin=None):
    if text == "u":
        return END_OF_TIME if is_end else NULL_TIME
    amount = int(text[1:])
    if text[0] == "o":
        return from_ns(to_ns(t) + amount)
    if text[0] == "p":
        return from_ns(amount)
    # a duration: the begin counts from the smallest second, the end from the begin
    base = begin if is_end else (INT64_MIN, 0)
    return from_ns(to_ns(base) + amount)


def windows(frame, times):
    m = len(times)
    parts = frame.split(":")
    out = []
    for i in range(m):
        if parts[0] == "rows":
            p = m if parts[1] == "u" else int(parts[1])
            f = int(parts[2])
            out.append(list(range(max(0, i - p), min(m, i + f + 1))))
        elif parts[0] == "trail":
            w = int(parts[1])
            out.append([j for j in range(i) if to_ns(times[j]) + w > to_ns(times[i])] + [i])
        else:
            start = bound(parts[1], times[i], False)
            end = bound(parts[2], times[i], True, start)
            if end < start:
                out.append([])
                continue
            first = next((j for j in range(m) if times[j] >= start), m)
            last = next((j for j in range(first, m) if times[j] > end), m)
            out.append(list(range(first, last)))
    return out


def is_null(storage, v):
    return v is None


def median(storage, vs):
    s = sorted(vs)
    n = len(s)
    if n % 2 == 1:
        return float(s[n // 2])
    a, b = s[n // 2 - 1], s[n // 2]
    return wrap(a + b) * 0.5 if storage == "int64" else (a + b) * 0.5


def moments(vs):
    n = len(vs)
    xs = [float(v) for v in vs]
    m = [sum(x**k for x in xs) / n for k in range(1, 5)]
    return n, m


def aggregate(kind, storage, rows):
    """rows: list of (time, value) in window order, nulls included."""
    present = [(t, v) for t, v in rows if v is not None]
    vs = [v for _, v in present]
    n = len(vs)
    i64 = storage == "int64"
    if kind == "count":
        return n
    if n == 0:
        return None
    if kind == "sum":
        return wrap(sum(vs)) if i64 else sum_in_order(vs)
    if kind == "arithmetic_mean":
        return tdiv(wrap(sum(vs)), n) if i64 else sum_in_order(vs) / n
    if kind in ("min", "max", "min_timestamp", "max_timestamp"):
        best = present[0]
        for p in present[1:]:
            if (p[1] < best[1]) if kind.startswith("min") else (p[1] > best[1]):
                best = p
        return best[1] if "timestamp" not in kind else best[0]
    if kind in ("abs_min", "abs_max"):
        best = present[0]
        for p in present[1:]:
            if (abs(p[1]) < abs(best[1])) if kind == "abs_min" else (abs(p[1]) > abs(best[1])):
                best = p
        return best[1]
    if kind in ("first", "first_timestamp"):
        best = present[0]
        for p in present[1:]:
            if p[0] < best[0]:
                best = p
        return best[1] if kind == "first" else best[0]
    if kind in ("last", "last_timestamp"):
        best = present[0]
        for p in present[1:]:
            if p[0] >= best[0]:
                best = p
        return best[1] if kind == "last" else best[0]
    if kind == "spread":
        return wrap(max(vs) - min(vs)) if i64 else max(vs) - min(vs)
    if kind == "sum_of_squares":
        return wrap(sum(wrap(v * v) for v in vs)) if i64 else sum_in_order([v * v for v in vs])
    if kind == "sum_of_abs":
        return wrap(sum(abs(v) for v in vs)) if i64 else sum_in_order([abs(v) for v in vs])
    if kind == "quadratic_mean":
        if i64:
            acc = wrap(sum(wrap(v * v) for v in vs)) & ((1 << 64) - 1)
            return int(math.sqrt(float(acc // n)))
        return math.sqrt(sum_in_order([v * v for v in vs]) / n)
    if kind == "product":
        p = 1
        for v in vs:
            p = wrap(p * v) if i64 else p * v
        return p
    if kind == "harmonic_mean":
        s = sum_in_order([1.0 / v if v != 0 else math.inf for v in vs])
        return None if s == 0 else n / s
    if kind in ("sample_variance", "population_variance", "sample_stddev", "population_stddev"):
        if n < 2:
            return None
        _, m = moments(vs)
        var = m[1] - m[0] * m[0]
        if kind.startswith("sample"):
            var = n / (n - 1) * var
        else:
            var = max(0.0, var)
        if kind.endswith("stddev"):
            return math.sqrt(var) if var >= 0 else None
        return var
    if kind == "skewness":
        if n < 2:
            return None
        _, m = moments(vs)
        mean = m[0]
        var = m[1] - mean * mean
        mu3 = m[2] - 3 * mean * m[1] + 2 * mean**3
        v = var**1.5 if var >= 0 else float("nan")
        return mu3 / v if v > 1e-9 else None
    if kind == "kurtosis":
        k = 0.0
        if n >= 2:
            _, m = moments(vs)
            mean = m[0]
            var = m[1] - mean * mean
            mu4 = m[3] - 4 * mean * m[2] + 6 * mean * mean * m[1] - 3 * mean**4
            w = var * var
            if w > 1e-9:
                k = mu4 / w
        return k - 3
    if kind == "distinct_count":
        return len(set(vs))
    if kind == "median":
        return median(storage, vs)
    if kind == "adjacent_count":
        return sum(1 for a, b in zip(vs, vs[1:]) if a != b)
    if kind == "sum_of_abs_changes":
        if i64:
            # The larger value minus the smaller, wrapping.
            return wrap(sum(wrap(abs(b - a)) for a, b in zip(vs, vs[1:])))
        return sum_in_order([abs(b - a) for a, b in zip(vs, vs[1:])])
    raise ValueError(kind)


def sum_in_order(vs):
    s = 0.0
    for v in vs:
        s += v
    return s


def text(v):
    if v is None:
        return "null"
    if isinstance(v, tuple):
        return "%d:%d" % v
    if isinstance(v, float):
        return "null" if v != v else "%.17g" % v
    return "null" if v == INT64_MIN else str(v)


def read_value(storage, s):
    if s == "null":
        return None
    if storage == "int64":
        v = int(s)
        return None if v == INT64_MIN else v
    v = struct.unpack("<d", struct.pack("<Q", int(s, 16)))[0]
    return None if v != v else v


def main():
    lines = sys.stdin.read().split("\n")
    at = 0
    out = []
    while at < len(lines):
        head = lines[at].split()
        at += 1
        if not head:
            continue
        _, kind, storage, frame, count = head
        rows = []
        for _ in range(int(count)):
            key, s, ns, v = lines[at].split()
            at += 1
            rows.append((key, (int(s), int(ns)), read_value(storage, v)))
        results = [None] * len(rows)
        keys = []
        for key, _, _ in rows:
            if key not in keys:
                keys.append(key)
        for key in keys:
            members = [i for i, r in enumerate(rows) if r[0] == key]
            times = [rows[i][1] for i in members]
            for local, window in enumerate(windows(frame, times)):
                picked = [(rows[members[j]][1], rows[members[j]][2]) for j in window]
                results[members[local]] = aggregate(kind, storage, picked)
        out.append(",".join(text(v) for v in results))
    print("\n".join(out))


main()
