#!/usr/bin/python3
"""Independent GROUP BY of rows into one-minute buckets and a text key, and
the value of each aggregation kind per group, as the query language defines
them (not as the library's kernels keep their states).

Input:
  data <int64|double|timestamp|string> <rows>
  <seconds> <nanoseconds> <key> <value>       one line per row, in row order
  kinds <name> <name> ...
Keys are hex bytes ("-" is the null key: an empty text). Values: int64 in
decimal, doubles as the 16 hex digits of their bits (a NaN is null),
timestamps as "seconds,nanoseconds", strings as hex bytes; "null" is null.
Rows come in time order (equal times allowed), so "in time order" below is
row order.

Output: for each kind, for each group in order of its first row:
  <kind> <bucket seconds> <key> <value>
with "null" for no value, integers in decimal, doubles in repr, timestamps
"seconds,nanoseconds", texts in hex.
"""
import math
import struct
import sys
from fractions import Fraction

from int64_wrapping import wrap

INT64_MIN = -(1 << 63)
NS = 1_000_000_000


def from_bits(text):
    return struct.unpack("<d", bytes.fromhex(text)[::-1])[0]


def parse(kind, text):
    if text == "null":
        return None
    if kind == "int64":
        v = int(text)
        return None if v == INT64_MIN else v
    if kind == "double":
        v = from_bits(text)
        return None if math.isnan(v) else v
    if kind == "timestamp":
        s, n = text.split(",")
        return (int(s), int(n))
    return None if text == "-" else bytes.fromhex(text)


def show(v):
    if v is None:
        return "null"
    if isinstance(v, float):
        return "null" if math.isnan(v) else repr(v)
    if isinstance(v, tuple):
        return f"{v[0]},{v[1]}"
    if isinstance(v, bytes):
        return v.hex()
    return str(v)


def magnitude(kind, v):
    if kind == "timestamp":
        ns = abs(v[0] * NS + v[1])
        return ns
    return abs(v)


def moments(xs):
    n = len(xs)
    fs = [Fraction(x) for x in xs]
    mean = sum(fs) / n
    m2 = sum((x - mean) ** 2 for x in fs) / n
    m3 = sum((x - mean) ** 3 for x in fs) / n
    m4 = sum((x - mean) ** 4 for x in fs) / n
    return n, mean, m2, m3, m4


def aggregate(kind, vtype, rows):
    """rows: list of (time, value) of one group, value None for null."""
    present = [(t, v) for t, v in rows if v is not None]
    xs = [v for _, v in present]
    ints = vtype == "int64"
    n = len(xs)
    if kind == "count":
        return n
    if kind == "array_accum":
        # Every row of the group in row order, a null one too (as the
        # smallest int64, the null of an int64 array's elements).
        return ";".join(str(-2**63) if v is None else str(v) for _, v in rows)
    if n == 0:
        return None
    if kind == "first":
        best = present[0]
        for t, v in present[1:]:
            if t < best[0]:
                best = (t, v)
        return best[1]
    if kind == "last":
        best = present[0]
        for t, v in present[1:]:
            if t >= best[0]:
                best = (t, v)
        return best[1]
    if kind in ("first.$timestamp", "last.$timestamp"):
        ts = [t for t, _ in present]
        return min(ts) if kind.startswith("first") else max(ts)
    if kind == "min":
        return min(xs)
    if kind == "max":
        return max(xs)
    if kind in ("abs_min", "abs_max"):
        best = xs[0]
        for v in xs[1:]:
            if kind == "abs_min" and magnitude(vtype, v) < magnitude(vtype, best):
                best = v
            if kind == "abs_max" and magnitude(vtype, v) > magnitude(vtype, best):
                best = v
        return best
    if kind == "distinct_count":
        return len(set(xs))
    if kind == "adjacent_count":
        return sum(1 for a, b in zip(xs, xs[1:]) if a != b)
    if kind == "sum":
        if ints:
            return wrap(sum(xs))
        s = 0.0
        for i, x in enumerate(xs):
            s = x if i == 0 else s + x
        return s
    if kind == "sum_of_abs":
        if ints:
            return wrap(sum(wrap(abs(x)) for x in xs))
        s = 0.0
        for i, x in enumerate(xs):
            s = abs(x) if i == 0 else s + abs(x)
        return s
    if kind == "sum_of_squares":
        if ints:
            return wrap(sum(wrap(x * x) for x in xs))
        s = 0.0
        for i, x in enumerate(xs):
            s = x * x if i == 0 else s + x * x
        return s
    if kind == "product":
        if ints:
            p = 1
            for x in xs:
                p = wrap(p * x)
            return p
        p = 1.0
        for i, x in enumerate(xs):
            p = x if i == 0 else p * x
        return p
    if kind == "sum_of_abs_changes":
        if ints:
            s = 0
            for a, b in zip(xs, xs[1:]):
                # The larger value minus the smaller, wrapping.
                s = wrap(s + wrap(abs(b - a)))
            return s
        s = 0.0
        for a, b in zip(xs, xs[1:]):
            s = s + abs(b - a)
        return s
    if kind == "arithmetic_mean":
        if ints:
            total = wrap(sum(xs))
            q = abs(total) // n
            return q if total >= 0 else -q
        s = 0.0
        for i, x in enumerate(xs):
            s = x if i == 0 else s + x
        return s / n
    if kind == "spread":
        if ints:
            return wrap(max(xs) - min(xs))
        return max(xs) - min(xs)
    if kind == "median":
        s = sorted(xs)
        if n % 2 == 1:
            return float(s[n // 2])
        return float((Fraction(s[n // 2 - 1]) + Fraction(s[n // 2])) / 2)
    if kind in ("sample_variance", "sample_stddev", "population_variance", "population_stddev"):
        if n < 2:
            return None
        _, _, m2, _, _ = moments(xs)
        var = m2 * n / (n - 1) if kind.startswith("sample") else m2
        return float(var) if kind.endswith("variance") else math.sqrt(float(var))
    if kind == "skewness":
        if n < 2:
            return None
        _, _, m2, m3, _ = moments(xs)
        if m2 == 0:
            return None
        return float(m3) / float(m2) ** 1.5
    if kind == "kurtosis":
        if n < 2:
            return -3.0
        _, _, m2, _, m4 = moments(xs)
        if m2 == 0:
            return -3.0
        return float(m4 / (m2 * m2)) - 3.0
    if kind == "harmonic_mean":
        s = 0.0
        for i, x in enumerate(xs):
            s = 1.0 / x if i == 0 else s + 1.0 / x
        return None if s == 0 else n / s
    if kind == "quadratic_mean":
        if ints:
            total = wrap(sum(wrap(x * x) for x in xs)) & ((1 << 64) - 1)
            return int(math.sqrt(float(total // n)))
        s = 0.0
        for i, x in enumerate(xs):
            s = x * x if i == 0 else s + x * x
        return math.sqrt(s / n)
    if kind == "geometric_mean":
        if any(x == 0 for x in xs):
            return 0.0
        negative = sum(1 for x in xs if x < 0) % 2 == 1
        if negative:
            return None
        return math.exp(sum(math.log(abs(x)) for x in xs) / n)
    raise SystemExit(f"unknown kind {kind}")


def main():
    lines = sys.stdin.read().split("\n")
    out = []
    i = 0
    while i < len(lines):
        line = lines[i].split()
        i += 1
        if not line:
            continue
        if line[0] == "data":
            vtype, count = line[1], int(line[2])
            groups = {}
            for _ in range(count):
                s, ns, key, value = lines[i].split()
                i += 1
                t = (int(s), int(ns))
                bucket = (int(s) // 60) * 60
                groups.setdefault((bucket, key), []).append((t, parse(vtype, value)))
        elif line[0] == "kinds":
            for kind in line[1:]:
                for (bucket, key), rows in groups.items():
                    out.append(f"{kind} {bucket} {key} {show(aggregate(kind, vtype, rows))}")
    print("\n".join(out))


main()
