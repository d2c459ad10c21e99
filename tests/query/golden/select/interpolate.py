#!/usr/bin/python3
"""INTERPOLATE over the empty buckets of a time-only grouping.

  interpolate.py csv DIR    writes ip_ticks.csv into DIR and prints "<table> <file>"
  interpolate.py golden     prints interpolate.test

The expected rows are computed here from the rows below: the last price and
quantity of each one-minute bucket, then every empty bucket filled by the
method's rule between its known neighbours (times in seconds, f = (t - tp) /
(tn - tp)):

  CONSTANT     the earlier value
  LINEAR       lerp(vp, vn, f)
  LOGARITHMIC  exp(lerp(log vp, log vn, f))
  CUBIC        the cubic Hermite curve through every known bucket, with the
               central difference as the slope of an inner point and the
               first-to-last secant at both ends
  BARYCENTRIC  the Floater-Hormann rational curve of order min(points, 4) - 1

lerp(a, b, f) is (1 - f) a + f b when a and b lie on both sides of zero,
else a + f (b - a) rounded once (the fused multiply-add, computed exactly
with fractions). Int64 values are rounded to nearest, ties to even. Leading
empty buckets take the first known value with BACKWARD or BOTH, trailing ones
the last known value with FORWARD (the default) or BOTH.
"""
import datetime
import math
import os
import sys
from fractions import Fraction

from golden_rows import NS, iso, write_fixture

TABLE = "ip/ticks"
START = int(datetime.datetime(2024, 3, 1, tzinfo=datetime.timezone.utc).timestamp())
MINUTES = 10

# (second of the range, price, qty): buckets 1, 3, 5 and 7 hold rows, the
# last row of a bucket is the one kept; 0, 2, 4, 6, 8 and 9 are empty.
ROWS = [
    (61, 500.0, 9),
    (70, 1.0, 101),
    (185, 600.0, 700),
    (300, 360.0, 400),
    (359, 362.5, 400),
    (420, 720.0, 1000),
]


def write_csv(path):
    write_fixture(path, "$timestamp,price:double,qty:int64", (((START + s) * NS, price, qty) for s, price, qty in ROWS))


def buckets():
    """[(bucket start in seconds, last price or None, last qty or None)] of the range."""
    out = []
    for m in range(MINUTES):
        lo = START + 60 * m
        inside = [r for r in ROWS if lo <= START + r[0] < lo + 60]
        out.append((lo, inside[-1][1] if inside else None, inside[-1][2] if inside else None))
    return out


def lerp(a, b, f):
    if (a <= 0 <= b) or (b <= 0 <= a):
        return (1 - f) * a + f * b
    if f == 1:
        return b
    x = float(Fraction(f) * Fraction(b - a) + Fraction(a))
    if (f > 1) == (b > a):
        return max(x, b)
    return min(x, b)


def hermite(points):
    xs = [float(x) for x, _ in points]
    ys = [y for _, y in points]
    n = len(xs)
    secant = (ys[-1] - ys[0]) / (xs[-1] - xs[0])
    slopes = [secant] + [(ys[i + 1] - ys[i - 1]) / (xs[i + 1] - xs[i - 1]) for i in range(1, n - 1)] + [secant]

    def at(x):
        i = max(k for k in range(n - 1) if xs[k] <= x)
        x0, x1, y0, y1, s0, s1 = xs[i], xs[i + 1], ys[i], ys[i + 1], slopes[i], slopes[i + 1]
        dx = x1 - x0
        t = (x - x0) / dx
        return (1 - t) * (1 - t) * (y0 * (1 + 2 * t) + s0 * (x - x0)) + t * t * (y1 * (3 - 2 * t) + dx * s1 * (t - 1))
    return at


def floater_hormann(points):
    xs = [float(x) for x, _ in points]
    ys = [y for _, y in points]
    n = len(xs)
    d = min(n, 4) - 1
    w = []
    for k in range(n):
        total = 0.0
        for i in range(max(k - d, 0), min(k, n - 1 - d) + 1):
            product = 1.0
            for j in range(i, min(i + d, n - 1) + 1):
                if j != k:
                    product *= xs[k] - xs[j]
            total += 1 / product if i % 2 == 0 else -1 / product
        w.append(total)

    def at(x):
        num = 0.0
        den = 0.0
        for i in range(n):
            t = w[i] / (x - xs[i])
            num += t * ys[i]
            den += t
        return num / den
    return at


def fill(column, method, direction, integer):
    """column: [(time, value or None)] -> filled values."""
    known = [(t, v) for t, v in column if v is not None]
    values = [v for _, v in column]
    curve = None
    if method == "CUBIC":
        curve = hermite([(t, float(v)) for t, v in known])
    elif method == "BARYCENTRIC":
        curve = floater_hormann([(t, float(v)) for t, v in known])
    for i, (t, v) in enumerate(column):
        if v is not None:
            continue
        before = [k for k in known if k[0] < t]
        after = [k for k in known if k[0] > t]
        if not before:
            if direction in ("BACKWARD", "BOTH"):
                values[i] = known[0][1]
            continue
        if not after:
            if direction in ("FORWARD", "BOTH"):
                values[i] = known[-1][1]
            continue
        (tp, vp), (tn, vn) = before[-1], after[0]
        if method == "CONSTANT":
            values[i] = vp
            continue
        f = (float(t) - float(tp)) / (float(tn) - float(tp))
        if method == "LINEAR":
            r = lerp(float(vp), float(vn), f)
        elif method == "LOGARITHMIC":
            r = math.exp(lerp(math.log(vp), math.log(vn), f))
        else:
            r = curve(float(t))
        values[i] = round(r) if integer else r  # round() is ties to even
    return values


CASES = [
    ("CONSTANT", "NONE"),
    ("LINEAR", "BOTH"),
    ("LINEAR", "BACKWARD"),
    ("LOGARITHMIC", "FORWARD"),
    ("CUBIC", "BOTH"),
    ("BARYCENTRIC", "NONE"),
]


def text(v, integer):
    if v is None:
        return "NULL"
    return str(v) if integer else repr(float(v))


def golden():
    print("# Generated by interpolate.py (run: /usr/bin/python3 interpolate.py golden > interpolate.test);")
    print("# edit interpolate.py, not this file. Expected rows: the script's own computation of each method.")
    print()
    print("statement ok")
    print('CREATE TABLE "%s" ($timestamp TIMESTAMP, price DOUBLE, qty INT64) SHARD_SIZE = 1h' % TABLE)
    print("====")
    print()
    print("fixture generated interpolate.py")
    print()
    rows = buckets()
    span = "IN RANGE(%s, %s)" % (iso(START * NS), iso((START + 60 * MINUTES) * NS))
    for method, direction in CASES:
        prices = fill([(t, p) for t, p, _ in rows], method, direction, False)
        qtys = fill([(t, q) for t, _, q in rows], method, direction, True)
        print("# %s, limit direction %s." % (method, direction))
        print("query PRI")
        print('SELECT $timestamp, last(price), last(qty) FROM "%s" %s GROUP BY 1min INTERPOLATE(method=%s, '
              "limit_direction=%s)" % (TABLE, span, method, direction))
        print("----")
        for (t, _, _), p, q in zip(rows, prices, qtys):
            print("%s|%s|%s" % (iso(t * NS), text(p, False), text(q, True)))
        print("====")
        print()
    # The default limit direction is FORWARD.
    prices = fill([(t, p) for t, p, _ in rows], "LINEAR", "FORWARD", False)
    print("# LINEAR with the default limit direction (FORWARD).")
    print("query PR")
    print('SELECT $timestamp, last(price) FROM "%s" %s GROUP BY 1min INTERPOLATE(method=LINEAR)' % (TABLE, span))
    print("----")
    for (t, _, _), p in zip(rows, prices):
        print("%s|%s" % (iso(t * NS), text(p, False)))
    print("====")
    print()
    # CUBIC needs two known values.
    print("# CUBIC over a single known bucket cannot fit a curve.")
    print("statement error 0xc2000018")
    print('SELECT $timestamp, last(price) FROM "%s" IN RANGE(%s, %s) GROUP BY 1min INTERPOLATE(method=CUBIC)'
          % (TABLE, iso(START * NS), iso((START + 180) * NS)))
    print("----")
    print("INTERPOLATE cannot fit the column 'price' of table '%s': The argument is invalid." % TABLE)
    print("====")
    # Only the empty buckets of a grouping by time alone have missing values
    # to fill: groups by key columns or by each row's time are refused.
    for title, query in (
            ("by time and a key column", 'SELECT $timestamp, qty, last(price) FROM "%s" %s GROUP BY 1min, qty '
             "INTERPOLATE(method=LINEAR)" % (TABLE, span)),
            ("by a key column alone", 'SELECT qty, last(price) FROM "%s" %s GROUP BY qty INTERPOLATE(method=LINEAR)'
             % (TABLE, span)),
            ("by each row's time", 'SELECT $timestamp, last(price) FROM "%s" %s GROUP BY $timestamp '
             "INTERPOLATE(method=LINEAR)" % (TABLE, span))):
        print()
        print("# INTERPOLATE with a grouping %s." % title)
        print("statement error 0xc2000042")
        print(query)
        print("----")
        print("INTERPOLATE needs a GROUP BY of time alone.")
        print("====")


if __name__ == "__main__":
    if sys.argv[1] == "csv":
        path = os.path.join(sys.argv[2], "ip_ticks.csv")
        write_csv(path)
        print("%s %s" % (TABLE, path))
    else:
        golden()
