#!/usr/bin/python3
"""Expected results of aggregations of signed int64 columns with nulls
(test_signed_node_aggregates.cpp), computed here from the rows, never by the
library.

Input (standard input), one row a line: "<seconds> <a> <b> <e> <k>", with N
for a null value. Output: per statement a line "SQL <statement>", then one
line per expected row, cells joined by "|": an integer as its decimal text,
a double as "~<value>" (equal within a relative 1e-12), a null as NULL.

The rules are the engine's: int64 sums, products and squares wrap around
64 bits; avg over int64 is the wrapped sum divided by the count, truncated
toward zero; quadratic_mean the square root of the wrapped sum of squares
over the count (both read unsigned, divided as integers), truncated; spread
the maximum minus the minimum, wrapped; median the middle value (the mean of
the two middle ones for an even count); population_variance max(0, q - m*m)
for the mean square q and the mean m.
"""
import math
import sys
from fractions import Fraction

START = 1767225600  # 2026-01-01T00:00:00Z
M = 1 << 64


def wrap(x):
    return (x + (1 << 63)) % M - (1 << 63)


def trunc_div(x, n):
    q = abs(x) // n
    return q if x >= 0 else -q


def rows_in():
    out = []
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        cells = [None if v == "N" else int(v) for v in f[1:]]
        out.append((int(f[0]), *cells))
    return out


def values(rows, i):
    """The non-null values of column i in time order (rows are in time order)."""
    return [r[i] for r in rows if r[i] is not None]


def dbl(x):
    return "~" + repr(float(x))


def agg(kind, v):
    if kind == "count":
        return str(len(v))
    if kind == "distinct_count":
        return str(len(set(v)))
    if not v:
        return "NULL"
    n = len(v)
    if kind == "sum":
        return str(wrap(sum(v)))
    if kind == "avg":
        return str(trunc_div(wrap(sum(v)), n))
    if kind == "min":
        return str(min(v))
    if kind == "max":
        return str(max(v))
    if kind == "first":
        return str(v[0])
    if kind == "last":
        return str(v[-1])
    if kind == "abs_min":
        return str(min(v, key=abs))
    if kind == "abs_max":
        return str(max(v, key=abs))
    if kind == "spread":
        return str(wrap(max(v) - min(v)))
    if kind == "sum_of_abs":
        return str(wrap(sum(wrap(abs(x)) for x in v)))
    if kind == "sum_of_squares":
        return str(wrap(sum(wrap(x * x) for x in v)))
    if kind == "quadratic_mean":
        squares = wrap(sum(wrap(x * x) for x in v)) % M
        return str(int(math.sqrt(float(squares // n))))
    if kind == "product":
        p = 1
        for x in v:
            p = p * x % M
        return str(wrap(p))
    if kind == "median":
        s = sorted(v)
        return dbl(s[n // 2] if n % 2 else Fraction(s[n // 2 - 1] + s[n // 2], 2))
    if kind == "population_variance":
        m = Fraction(sum(v), n)
        return dbl(max(Fraction(0), Fraction(sum(x * x for x in v), n) - m * m))
    if kind == "harmonic_mean":
        return dbl(Fraction(n) / sum(Fraction(1, x) for x in v))
    raise ValueError(kind)


COLUMNS = {"a": 1, "b": 2, "e": 3, "k": 4}


def select(rows, items, where=None):
    """One row: each (kind, column) over the rows `where` keeps."""
    kept = [r for r in rows if where is None or where(r)]
    return "|".join(agg(kind, values(kept, COLUMNS[c])) for kind, c in items)


def statement(items, tail="", client=False):
    """The select list of `items`; `client` writes each column as `c + 0`,
    which the client aggregates from the rows read."""
    names = {"avg": "avg"}
    return "SELECT " + ", ".join("%s(%s)" % (names.get(k, k), c + " + 0" if client else c) for k, c in items) + \
        " FROM s" + tail


INTEGER_KINDS = ["count", "sum", "avg", "min", "max", "first", "last", "abs_min", "abs_max", "spread", "sum_of_abs",
                 "sum_of_squares", "quadratic_mean", "distinct_count"]


def main():
    rows = rows_in()
    cases = []
    every_a = [(k, "a") for k in INTEGER_KINDS] + [("median", "a"), ("population_variance", "a")]
    cases.append((statement(every_a), [select(rows, every_a)]))
    small = [("count", "b"), ("sum", "b"), ("product", "b"), ("avg", "b"), ("harmonic_mean", "b"), ("min", "b"),
             ("max", "b")]
    cases.append((statement(small), [select(rows, small)]))
    extremes = [("count", "e"), ("sum", "e"), ("avg", "e"), ("min", "e"), ("max", "e"), ("first", "e"),
                ("last", "e"), ("sum_of_squares", "e")]
    cases.append((statement(extremes), [select(rows, extremes)]))
    sums = [("sum", "a"), ("count", "a"), ("avg", "a"), ("min", "a"), ("max", "a")]
    cases.append((statement(sums, " WHERE a < 0"), [select(rows, sums, lambda r: r[1] is not None and r[1] < 0)]))
    cases.append((statement(sums, " WHERE a = -1"), [select(rows, sums, lambda r: r[1] == -1)]))
    cases.append((statement(sums + [("sum", "e")], " WHERE b > 0 AND k != 2"),
                  [select(rows, sums + [("sum", "e")],
                          lambda r: r[2] is not None and r[2] > 0 and r[4] is not None and r[4] != 2)]))
    # The client's road over the same columns gives the same values.
    cases.append((statement(sums + [("sum", "e")], client=True), [select(rows, sums + [("sum", "e")])]))

    # Hour buckets over the whole range (the rows cover four of them).
    hourly = [("count", "a"), ("sum", "a"), ("avg", "a"), ("min", "a"), ("max", "a"), ("sum", "e"),
              ("product", "b"), ("sum_of_squares", "a")]
    text = "SELECT $timestamp, " + ", ".join("%s(%s)" % kc for kc in hourly) + \
        " FROM s IN RANGE(2026-01-01, +4h) GROUP BY 1h"
    lines = []
    for h in range(4):
        begin = START + 3600 * h
        bucket = [r for r in rows if begin <= r[0] < begin + 3600]
        lines.append("%d|%s" % (begin, select(bucket, hourly)))
    cases.append((text, lines))

    # Groups of a key column with nulls: the null key is a group too,
    # printed first, then the keys ascending.
    keyed = [("count", "a"), ("sum", "a"), ("avg", "a"), ("sum", "e")]
    text = "SELECT k, " + ", ".join("%s(%s)" % kc for kc in keyed) + " FROM s GROUP BY k"
    keys = sorted({r[4] for r in rows}, key=lambda k: (k is not None, k))
    lines = ["%s|%s" % ("NULL" if key is None else key, select([r for r in rows if r[4] == key], keyed))
             for key in keys]
    cases.append((text, lines))

    for text, lines in cases:
        print("SQL " + text)
        for line in lines:
            print(line)


main()
