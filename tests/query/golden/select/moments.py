#!/usr/bin/python3
"""The statistic aggregations over one table: variances, standard
deviations, skewness, kurtosis, the harmonic, geometric and quadratic means,
abs_min, abs_max, sum_of_abs, sum_of_squares, spread, the exact median,
exact quantiles and the times of the rows first, last, min, max, abs_min
and abs_max pick (their .$timestamp forms), ungrouped, by a symbol column and in filled one-hour
buckets, computed by the nodes and merged, and folded by the client from the
rows.

  moments.py csv DIR    writes the table's CSV file into DIR and prints
                        "<table> <file>"
  moments.py golden     prints moments.test

The values follow the rules of the kinds, computed here exactly (rational
arithmetic) from the same seeded rows: with n values, m_i the mean of x^i
and mean = m_1, the population variance m_2 - mean^2 (n >= 2), the sample
variance n / (n - 1) times it, the standard deviations their square roots,
the skewness (m_3 - 3 mean m_2 + 2 mean^3) / var^1.5 (n >= 2), the excess
kurtosis (m_4 - 4 mean m_3 + 6 mean^2 m_2 - 3 mean^4) / var^2 - 3 (-3 below
two values), the harmonic mean n / sum(1/x), the geometric mean the n-th
root of the product, the quadratic mean sqrt(m_2), the median the middle
value (the mean of the two middle ones); a group without values has none
of them; the exact quantile q walks the distinct values ascending until
the running count reaches count x q (on reaching it exactly with an even
count, the mean of that value and the next). The variances, deviations and
the median also agree with DuckDB
(var_samp, stddev_samp, var_pop, stddev_pop, median) within 1e-12, or
nothing is written.

The rows are multiples of 0.25 of at most 40, so that every power sum up to
the fourth is exact in doubles whatever the order of the additions: the
moments the nodes add up and the client merges are the exact sums, and the
values computed from them lie within a relative 1e-12 of the exact ones
(the "F" columns); the exact kinds are compared bit for bit. Positive
values of x are odd quarters and negative ones even quarters, so that no
two values of x tie by magnitude.
"""
import datetime
import math
import os
import sys
from fractions import Fraction

from golden_rows import NS, duckdb, iso, lcg, write_fixture

TABLE = "mom/t"
CSV = "moments.csv"
SIDES = ["buy", "sell", "hold"]
START = int(datetime.datetime(2024, 4, 1, tzinfo=datetime.timezone.utc).timestamp()) * NS
HOURS = 5


def rows():
    """300 rows over five hours, the first at START exactly and the next one
    more than a second later; x and k null now and then, p and u never."""
    random = lcg(17)
    out = []
    t = START
    for i in range(300):
        if i > 0:
            t += (2 + random.below(100)) * NS + random.below(NS)
        j = 1 + random.below(40)
        x = (j if j % 2 == 1 else -j) / 4
        k = random.below(41) - 20
        p = (2 + random.below(79)) / 4
        side = SIDES[random.below(3)]
        if i > 0 and random.below(20) == 0:
            x = None
        if i > 0 and random.below(20) == 0:
            k = None
        # Every value of u once, in an order of its own, none of the same
        # magnitude as another: the row a value picks is one row.
        u = ((i * 7919) % 300 - 150) / 4 + 1 / 16
        # A text of its own order, null now and then (not drawn from the
        # generator, which the other columns share).
        w = None if i % 17 == 5 else ["ask", "bid", "mid", "last"][(i * i + i // 3) % 4]
        # A time of its own a day earlier, each one twice, null now and then.
        at = None if i % 23 == 7 else START - 86400 * NS + ((i * 7919) % 300 // 2) * 60 * NS + 250
        out.append((t, x, k, p, side, u, w, at))
    assert out[-1][0] < START + HOURS * 3600 * NS
    return out


def exact_moments(values):
    fs = [Fraction(v) for v in values]
    n = len(fs)
    m = [sum(f ** i for f in fs) / n for i in range(5)]
    return n, m


def variance(values, sample):
    if len(values) < 2:
        return None
    n, m = exact_moments(values)
    var = m[2] - m[1] ** 2
    return var * n / (n - 1) if sample else var


def stddev(values, sample):
    var = variance(values, sample)
    return None if var is None else math.sqrt(var)


def skewness(values):
    if len(values) < 2:
        return None
    n, m = exact_moments(values)
    mean = m[1]
    var = m[2] - mean ** 2
    mu3 = m[3] - 3 * mean * m[2] + 2 * mean ** 3
    if var == 0:
        return None  # no spread: no skewness
    return float(mu3) / float(var) ** 1.5


def kurtosis(values):
    if not values:
        return None
    if len(values) < 2:
        return -3.0
    n, m = exact_moments(values)
    mean = m[1]
    var = m[2] - mean ** 2
    mu4 = m[4] - 4 * mean * m[3] + 6 * mean ** 2 * m[2] - 3 * mean ** 4
    if var == 0:
        return -3.0  # no spread: the kurtosis of fewer than two values
    return float(mu4 / (var * var)) - 3.0


def harmonic_mean(values):
    return float(len(values) / sum(1 / Fraction(v) for v in values)) if values else None


def geometric_mean(values):
    if not values:
        return None
    if all(v == values[0] for v in values):
        return float(values[0])
    return math.exp(math.fsum(math.log(v) for v in values) / len(values))


def quadratic_mean(values):
    return math.sqrt(sum(Fraction(v) ** 2 for v in values) / len(values)) if values else None


def median(values):
    if not values:
        return None
    s = sorted(values)
    n = len(s)
    return float(s[n // 2]) if n % 2 == 1 else float((Fraction(s[n // 2 - 1]) + Fraction(s[n // 2])) / 2)


def exact_quantile(values, q):
    """The distinct values ascending with their counts, walked until the
    running count reaches count x q; on reaching it exactly with an even
    count, the mean of that value and the next one."""
    if not values:
        return None
    counts = {}
    for v in values:
        counts[v] = counts.get(v, 0) + 1
    keys = sorted(counts)
    total = len(values)
    target = float(total) * q
    running = 0
    for i, v in enumerate(keys):
        running += counts[v]
        if running >= target:
            if running == target and total % 2 == 0 and i + 1 < len(keys):
                return float((Fraction(v) + Fraction(keys[i + 1])) / 2)
            return float(v)
    return float(keys[-1])


def by_magnitude(values, largest):
    if not values:
        return None
    return (max if largest else min)(values, key=abs)


def shown(v):
    return "NULL" if v is None else repr(float(v))


def present(data, column):
    return [r[column] for r in data if r[column] is not None]


MOMENTS = "sample_variance({0}), sample_stddev({0}), population_variance({0}), population_stddev({0}), " \
          "skewness({0}), kurtosis({0})"


def moment_values(values):
    return [variance(values, True), stddev(values, True), variance(values, False), stddev(values, False),
            skewness(values), kurtosis(values)]


OTHERS = "harmonic_mean(p), geometric_mean(p), quadratic_mean(p), abs_min(x), abs_max(x), sum_of_abs(x), " \
         "sum_of_squares(x), spread(x), median(x), median(k)"


def other_values(data):
    xs, ks, ps = present(data, 1), present(data, 2), present(data, 3)
    return [harmonic_mean(ps), geometric_mean(ps), quadratic_mean(ps), by_magnitude(xs, False),
            by_magnitude(xs, True), sum(abs(v) for v in xs), sum(v * v for v in xs), max(xs) - min(xs), median(xs),
            median(ks)]


def line(values):
    return "|".join(shown(v) for v in values)


def check_with_duckdb(data, directory):
    view = ("CREATE VIEW t AS SELECT \"$timestamp\" AS ns, \"x:double\" AS x, \"k:int64\" AS k, \"side:string\" AS "
            "side FROM read_csv('%s', header=true, nullstr='\\N', columns={'$timestamp': 'BIGINT', 'x:double': "
            "'DOUBLE', 'k:int64': 'BIGINT', 'p:double': 'DOUBLE', 'side:string': 'VARCHAR', 'u:double': 'DOUBLE', 'w:string': 'VARCHAR', 'at:timestamp': 'BIGINT'});"
            % os.path.join(directory, CSV))
    sql = view + ("SELECT side, var_samp(x), stddev_samp(x), var_pop(x), stddev_pop(x), median(x), var_samp(k), "
                  "median(k) FROM t GROUP BY side UNION ALL SELECT '*', var_samp(x), stddev_samp(x), var_pop(x), "
                  "stddev_pop(x), median(x), var_samp(k), median(k) FROM t ORDER BY 1;")
    for row in duckdb(sql):
        group = data if row[0] == "*" else [r for r in data if r[4] == row[0]]
        xs, ks = present(group, 1), present(group, 2)
        ours = [variance(xs, True), stddev(xs, True), variance(xs, False), stddev(xs, False), median(xs),
                variance(ks, True), median(ks)]
        for a, b in zip(ours, row[1:]):
            a, b = float(a), float(b)
            if abs(a - b) > 1e-12 * max(abs(a), abs(b)):
                raise SystemExit("the rules and DuckDB disagree on %s: %r %r" % (row[0], a, b))


# One price 20,000 times: a product far past the doubles, whose running
# mantissa and exponent must keep the geometric mean at the price, and
# moments whose variance is exactly 0.
FLAT = "mom/flat"
FLAT_CSV = "moments_flat.csv"
FLAT_ROWS = 20000
FLAT_PRICE = 60000


def flat_rows():
    return [(START + i * NS, float(FLAT_PRICE), FLAT_PRICE) for i in range(FLAT_ROWS)]


def write_csv(directory):
    path = os.path.join(directory, CSV)
    write_fixture(path, "$timestamp,x:double,k:int64,p:double,side:string,u:double,w:string,at:timestamp", rows())
    print(TABLE, path)
    path = os.path.join(directory, FLAT_CSV)
    write_fixture(path, "$timestamp,v:double,n:int64", flat_rows())
    print(FLAT, path)


def case(title, types, query, lines, extra=""):
    out = ["# " + title, "query %s%s" % (types, (" " + extra) if extra else ""), query, "----"]
    return "\n".join(out + lines + ["===="]) + "\n"


def golden():
    import tempfile
    data = rows()
    with tempfile.TemporaryDirectory() as directory:
        write_fixture(os.path.join(directory, CSV), "$timestamp,x:double,k:int64,p:double,side:string,u:double,w:string,at:timestamp", data)
        check_with_duckdb(data, directory)
    sides = sorted({r[4] for r in data})
    table = '"%s"' % TABLE
    hour = 3600 * NS
    buckets = [START + h * hour for h in range(HOURS + 1)]
    cases = [
        case("The moments of a double column, computed by the nodes and merged.", "FFFFFF",
             "SELECT %s FROM %s" % (MOMENTS.format("x"), table), [line(moment_values(present(data, 1)))]),
        case("The moments of an int64 column.", "FFFFFF", "SELECT %s FROM %s" % (MOMENTS.format("k"), table),
             [line(moment_values(present(data, 2)))]),
        case("By a symbol column on the nodes.", "TFFFFFF", "SELECT side, %s FROM %s GROUP BY side"
             % (MOMENTS.format("x"), table),
             ["%s|%s" % (s, line(moment_values(present([r for r in data if r[4] == s], 1)))) for s in sides],
             "rowsort"),
        case("In one-hour buckets over a range one hour longer than the rows: the empty bucket has none of "
             "them.", "PCFFF",
             "SELECT $timestamp, count(x), sample_variance(x), skewness(x), kurtosis(x) FROM %s IN RANGE(%s, +%dh) "
             "GROUP BY 1h" % (table, iso(START), HOURS + 1),
             ["%s|%d|%s" % (iso(b), len(xs), line([variance(xs, True), skewness(xs), kurtosis(xs)]))
              for b in buckets for xs in [present([r for r in data if b <= r[0] < b + hour], 1)]]),
        case("The other statistics: means of a positive column, the values of largest and smallest magnitude, "
             "sums of magnitudes and squares, the spread and the exact median.", "FFFRRRRRRR",
             "SELECT %s FROM %s" % (OTHERS, table), [line(other_values(data))]),
        case("The other statistics by a symbol column on the nodes.", "TFFFRRRRRRR",
             "SELECT side, %s FROM %s GROUP BY side" % (OTHERS, table),
             ["%s|%s" % (s, line(other_values([r for r in data if r[4] == s]))) for s in sides], "rowsort"),
        case("Folded by the client from the rows (aggregations of expressions), by a symbol column.", "TFFFFFFFF",
             "SELECT side, %s, geometric_mean(p * 1), harmonic_mean(p * 1) FROM %s GROUP BY side"
             % (MOMENTS.format("x * 1"), table),
             ["%s|%s" % (s, line(moment_values(present(g, 1)) + [geometric_mean(present(g, 3)),
                                                                  harmonic_mean(present(g, 3))]))
              for s in sides for g in [[r for r in data if r[4] == s]]], "rowsort"),
        case("One row: no variance, deviation or skewness, a kurtosis of -3.", "CFFFFFF",
             "SELECT count(x), %s FROM %s IN RANGE(%s, +1s)" % (MOMENTS.format("x"), table, iso(START)),
             ["1|%s" % line(moment_values(present(data[:1], 1)))]),
        case("One row, folded by the client.", "CFFFFFF",
             "SELECT count(x), %s FROM %s IN RANGE(%s, +1s)" % (MOMENTS.format("x * 1"), table, iso(START)),
             ["1|%s" % line(moment_values(present(data[:1], 1)))]),
    ]
    quantiles = [(c, q) for c in ("x", "k") for q in (0.1, 0.25, 0.5, 0.9)]
    column = {"x": 1, "k": 2}

    def quantile_line(group, operand=""):
        return line([exact_quantile(present(group, column[c]), q) for c, q in quantiles])

    listed = ", ".join("quantile(%s%s, %r)" % (c, "%s", q) for c, q in quantiles)
    cases += [
        case("Exact quantiles of the value counts the nodes send (the default method).", "RRRRRRRR",
             "SELECT %s FROM %s" % (listed % (("",) * len(quantiles)), table), [quantile_line(data)]),
        case("Exact quantiles by a symbol column on the nodes.", "TRRRRRRRR",
             "SELECT side, %s FROM %s GROUP BY side" % (listed % (("",) * len(quantiles)), table),
             ["%s|%s" % (s, quantile_line([r for r in data if r[4] == s])) for s in sides], "rowsort"),
        case("Exact quantiles folded by the client from the rows.", "RRRRRRRR",
             "SELECT %s FROM %s" % (listed % ((" * 1",) * len(quantiles)), table), [quantile_line(data)]),
    ]
    def picked(group):
        xs = [r for r in group if r[1] is not None]
        return [xs[0][0], xs[-1][0], min(group, key=lambda r: r[5])[0], max(group, key=lambda r: r[5])[0],
                min(group, key=lambda r: abs(r[5]))[0], max(group, key=lambda r: abs(r[5]))[0]]

    def times(group):
        return "|".join(iso(t) for t in picked(group))

    forms = "first(x{0}).$timestamp, last(x{0}).$timestamp, min(u{0}).$timestamp, max(u{0}).$timestamp, " \
            "abs_min(u{0}).$timestamp, abs_max(u{0}).$timestamp"
    def texts(group):
        ws = present(group, 6)
        return "%d|%d|%d|%s|%s" % (len(ws), len(set(ws)), sum(1 for a, b in zip(ws, ws[1:]) if a != b), ws[0], ws[-1])

    cases += [
        case("A text column: its values, the distinct ones, the changes between neighbours in time order, the "
             "first and the last.", "CCCTT",
             "SELECT count(w), distinct_count(w), adjacent_count(w), first(w), last(w) FROM %s" % table,
             [texts(data)]),
        case("By a symbol column on the nodes.", "TCCCTT",
             "SELECT side, count(w), distinct_count(w), adjacent_count(w), first(w), last(w) FROM %s GROUP BY side"
             % table, ["%s|%s" % (s, texts([r for r in data if r[4] == s])) for s in sides], "rowsort"),
    ]
    def timed(group):
        ts = present(group, 7)
        changes = sum(1 for a, b in zip(ts, ts[1:]) if a != b)
        return "%d|%d|%d|%s" % (len(ts), len(set(ts)), changes,
                                "|".join(iso(v) for v in (min(ts), max(ts), min(ts), max(ts), ts[0], ts[-1])))

    timed_query = "count(at), distinct_count(at), adjacent_count(at), min(at), max(at), abs_min(at), abs_max(at), " \
                  "first(at), last(at)"
    cases += [
        case("A timestamp column (times after the epoch: the smallest magnitude is the earliest): its values, the "
             "distinct ones, the changes between neighbours, the extremes, the first and the last.", "CCCPPPPPP",
             "SELECT %s FROM %s" % (timed_query, table), [timed(data)]),
        case("By a symbol column on the nodes.", "TCCCPPPPPP",
             "SELECT side, %s FROM %s GROUP BY side" % (timed_query, table),
             ["%s|%s" % (s, timed([r for r in data if r[4] == s])) for s in sides], "rowsort"),
    ]
    cases += [
        case("The time of the row each value comes from: the first and last value, the smallest and largest, "
             "the smallest and largest magnitude.", "PPPPPP", "SELECT %s FROM %s" % (forms.format(""), table),
             [times(data)]),
        case("By a symbol column on the nodes.", "TPPPPPP",
             "SELECT side, %s FROM %s GROUP BY side" % (forms.format(""), table),
             ["%s|%s" % (s, times([r for r in data if r[4] == s])) for s in sides], "rowsort"),
        case("Folded by the client from the rows.", "PPPPPP", "SELECT %s FROM %s" % (forms.format(" * 1"), table),
             [times(data)]),
    ]
    flat = [r[1] for r in flat_rows()]
    flat_n = [r[2] for r in flat_rows()]
    flat_line = "%s|%s|%s|%d" % (line([geometric_mean(flat), geometric_mean(flat_n)]),
                                 line(moment_values(flat)), shown(median(flat_n)), FLAT_PRICE)
    flat_query = "SELECT geometric_mean(v{0}), geometric_mean(n{0}), %s, median(n{0}), arithmetic_mean(n{0}) FROM " \
                 '"%s"' % (MOMENTS.format("v{0}"), FLAT)
    cases += [
        case("One price 20,000 times: the geometric mean is the price, the variances and deviations 0, no "
             "skewness, a kurtosis of -3.", "FFFFFFFFRI", flat_query.format(""), [flat_line]),
        case("The same folded by the client.", "FFFFFFFFRI", flat_query.format(" * 1"), [flat_line]),
    ]
    print("""# Generated by moments.py (run: /usr/bin/python3 moments.py golden > moments.test);
# edit moments.py, not this file. Expected values: the kinds' rules, computed
# exactly from the same rows; "F" columns within a relative 1e-12.

statement ok
CREATE TABLE "%s" ($timestamp TIMESTAMP, x DOUBLE, k INT64, p DOUBLE, side SYMBOL(sides), u DOUBLE, w STRING, at TIMESTAMP) SHARD_SIZE = 10min
====

statement ok
CREATE TABLE "%s" ($timestamp TIMESTAMP, v DOUBLE, n INT64) SHARD_SIZE = 1h
====

fixture generated moments.py
""" % (TABLE, FLAT))
    print("\n".join(cases), end="")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "csv":
        write_csv(sys.argv[2])
    elif len(sys.argv) == 2 and sys.argv[1] == "golden":
        golden()
    else:
        raise SystemExit(__doc__)
