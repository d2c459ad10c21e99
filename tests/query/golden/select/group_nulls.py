#!/usr/bin/python3
"""GROUP BY over columns with nulls everywhere, signed extremes, texts, blobs
and times past 2262: groups whose aggregated values are all null, the null
key's group, lists that keep their nulls, the order of the groups, the
two-column statistics over key, text and blob operands, and month buckets
from an origin off the first of a month.

  group_nulls.py csv DIR    writes the tables' CSV files into DIR and prints
                            "<table> <file>" for each
  group_nulls.py golden     prints group_nulls.test

The rows come from a fixed seed. The expected rows are computed here in
Python from the rows, by the language's definitions, never by the library:
  - a group is a time bucket and the key values, a null key one group of its
    own; a group exists when a row falls into it, whatever its values;
  - count of a group without a value is 0, every other kind is null there;
    distinct_count counts the distinct values (null without a value);
  - array_accum lists every row of its group in row order, a null one too
    (a null text prints as (empty), a null blob as 0x);
  - groups come by bucket, then by key: numbers ascending, texts by their
    bytes, the null key first;
  - covariance is the population covariance, correlation Pearson's, over the
    pairs where neither side is null; a text or blob operand is the XXH3
    64-bit hash (no seed) of its bytes as a double, the null (empty) one that
    of no bytes; a time is its nanoseconds since the epoch over 1e9;
  - month buckets from an origin step whole months from the origin's day of
    month and time of day.
"""
import datetime
import math
import os
import sys
from fractions import Fraction

import xxhash

from golden_rows import NS, iso, lcg, write_fixture

TABLE = "gn/t"
MONTHS = "gn/m"
INT64_MAX = 2**63 - 1
START = int(datetime.datetime(2024, 5, 1, tzinfo=datetime.timezone.utc).timestamp()) * NS
HOUR = 3600 * NS
RANGE = "IN RANGE(%s, %s)" % (iso(START), iso(START + 3 * HOUR))

SYMS = ["aa", "bb", "cc", None]
KEYS = [1, 2, 3, 4, -7, None]
EXTREMES = [INT64_MAX, -INT64_MAX, 0, -1, 12345678901234, None]
TEXTS = ["alpha", "\u03b2eta \u00fc", "x" * 150, "z", None]
BLOBS = ["00ff", "deadbeef", "01", "ff00ff00aa", None]
TIMES = [datetime.datetime(3000, 1, 1, 0, 0, 0, 500000), datetime.datetime(1969, 7, 20, 20, 17, 40),
         datetime.datetime(2024, 5, 1, 12), datetime.datetime(4500, 12, 31, 23, 59, 59), None]


def seconds(d):
    """A naive UTC datetime as exact nanoseconds since the epoch."""
    delta = d - datetime.datetime(1970, 1, 1)
    return (delta.days * 86400 + delta.seconds) * NS + delta.microseconds * 1000


def rows():
    """300 rows over three hours (three one-hour shards). Key 4 never has a
    value of a, nor has (cc, 2) in the second hour."""
    random = lcg(59)
    out = []
    t = START
    for _ in range(300):
        t += (5 + random.below(60)) * NS + random.below(NS)
        s = SYMS[random.below(4)]
        k = KEYS[random.below(6)]
        a = None if random.below(8) == 0 else random.below(101) - 50
        if k == 4 or (s == "cc" and k == 2 and (t - START) // HOUR == 1):
            a = None
        e = EXTREMES[random.below(6)]
        x = None if random.below(9) == 0 else (random.below(801) - 400) / 4
        txt = TEXTS[random.below(5)]
        b = BLOBS[random.below(5)]
        at = TIMES[random.below(5)]
        out.append((t, s, k, a, e, x, txt, b, at))
    return out


def month_rows():
    """Rows from 2024-01-10 to 2024-05-05, none from 2024-03-15T10:00 to
    2024-04-15T10:00 (an empty month of the origin's grid)."""
    random = lcg(61)
    out = []
    t = int(datetime.datetime(2024, 1, 10, tzinfo=datetime.timezone.utc).timestamp()) * NS
    end = int(datetime.datetime(2024, 5, 5, tzinfo=datetime.timezone.utc).timestamp()) * NS
    hole = (int(datetime.datetime(2024, 3, 15, 10, tzinfo=datetime.timezone.utc).timestamp()) * NS,
            int(datetime.datetime(2024, 4, 15, 10, tzinfo=datetime.timezone.utc).timestamp()) * NS)
    while True:
        t += (1 + random.below(40)) * HOUR + random.below(3600) * NS
        if t >= end:
            return out
        if hole[0] <= t < hole[1]:
            continue
        out.append((t, None if random.below(7) == 0 else random.below(201) - 100))


def csv_rows():
    for t, s, k, a, e, x, txt, b, at in rows():
        yield (t, s, k, a, e, x, None if txt is None else '"%s"' % txt, b,
               None if at is None else at.strftime("%Y-%m-%dT%H:%M:%S.%f"))


def write_csv(directory):
    path = os.path.join(directory, "gn_t.csv")
    write_fixture(path, "$timestamp,s:string,k:int64,a:int64,e:int64,x:double,txt:string,b:blob,at:timestamp",
                  csv_rows())
    print(TABLE, path)
    path = os.path.join(directory, "gn_m.csv")
    write_fixture(path, "$timestamp,a:int64", month_rows())
    print(MONTHS, path)


# ---- printing as the runner does

def text(v):
    if v is None or v == "":
        return "(empty)"
    return v.replace("\\", "\\\\").replace("|", "\\|").replace("\n", "\\n")


def cell(v, kind):
    if v is None:
        return "NULL"
    if kind == "T":
        return text(v)
    if kind == "P":
        return iso(v)
    if kind == "R":
        return repr(float(v))
    if kind == "F":
        return repr(float(v))
    return str(v)


def element(v, kind):
    """One element of a list."""
    if kind == "T":
        return text(v)
    if kind == "B":
        return "0x" + ("" if v is None else v)
    if v is None:
        return "NULL"
    if kind == "P":
        return time_text(v)
    if kind == "R":
        return repr(float(v))
    return str(v)


def time_text(d):
    out = d.strftime("%Y-%m-%dT%H:%M:%S")
    if d.year < 1000:
        out = "%04d" % d.year + out[len(str(d.year)):]
    return out + (".%09d" % (d.microsecond * 1000) if d.microsecond else "")


def listed(values, kind):
    return "[" + ",".join(element(v, kind) for v in values) + "]"


# ---- the language's definitions

def key_order(v):
    """Keys ascending, the null key first; texts by their UTF-8 bytes."""
    if v is None:
        return (0, b"")
    if isinstance(v, str):
        return (1, v.encode())
    return (1, v)


def group(source, keys, bucket=None):
    """{(bucket, key values): [rows in row order]}, listed by bucket then keys."""
    out = {}
    for r in source:
        b = None if bucket is None else bucket(r[0])
        out.setdefault((b, tuple(keys(r))), []).append(r)
    return sorted(out.items(), key=lambda item: ((item[0][0] is not None, item[0][0] or 0),
                                                 tuple(key_order(v) for v in item[0][1])))


def present(values):
    return [v for v in values if v is not None]


def distinct(values):
    p = present(values)
    return len(set(p)) if p else None


def first_last(rs, i):
    p = [r for r in rs if r[i] is not None]
    return (p[0][i], p[-1][i]) if p else (None, None)


def hashed(v, blob=False):
    data = b"" if v is None else (bytes.fromhex(v) if blob else v.encode())
    return float(xxhash.xxh3_64_intdigest(data))


def pairs(xs, ys):
    return [(Fraction(x), Fraction(y)) for x, y in zip(xs, ys) if x is not None and y is not None
            and not math.isnan(x) and not math.isnan(y)]


def covariance(xs, ys):
    p = pairs(xs, ys)
    if not p:
        return None
    n = len(p)
    mx = sum(x for x, _ in p) / n
    my = sum(y for _, y in p) / n
    return float(sum((x - mx) * (y - my) for x, y in p) / n)


def correlation(xs, ys):
    p = pairs(xs, ys)
    if len(p) < 2:
        return None
    n = len(p)
    mx = sum(x for x, _ in p) / n
    my = sum(y for _, y in p) / n
    c = sum((x - mx) * (y - my) for x, y in p)
    vx = sum((x - mx) ** 2 for x, _ in p)
    vy = sum((y - my) ** 2 for _, y in p)
    if vx == 0 or vy == 0:
        return None
    return float(c) / (math.sqrt(float(vx)) * math.sqrt(float(vy)))


def exact_quantile(values, q):
    """The distinct values ascending with their counts, walked until the
    running count reaches count x q; on reaching it exactly with an even
    count, the mean of that value and the next one (as moments.py)."""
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


def time_seconds(d):
    return None if d is None else float(seconds(d)) / 1e9


def query(title, types, statement, lines, extra=""):
    return "\n".join(["# " + title, "query %s%s" % (types, " " + extra if extra else ""), statement, "----"] +
                     lines + ["====", ""])


def golden():
    T = '"%s"' % TABLE
    M = '"%s"' % MONTHS
    rs = rows()
    in_range = [r for r in rs if START <= r[0] < START + 3 * HOUR]
    hour = lambda t: t - t % HOUR
    out = ["# Generated by group_nulls.py (run: /usr/bin/python3 group_nulls.py golden > group_nulls.test);",
           "# edit group_nulls.py, not this file. Expected rows: Python over the same rows.", "",
           "statement ok",
           "CREATE TABLE %s ($timestamp TIMESTAMP, s SYMBOL(gn_syms), k INT64, a INT64, e INT64, x DOUBLE, "
           "txt STRING, b BLOB, at TIMESTAMP) SHARD_SIZE = 1h" % T, "====", "",
           "statement ok", "CREATE TABLE %s ($timestamp TIMESTAMP, a INT64) SHARD_SIZE = 1d" % M, "====", "",
           "fixture generated group_nulls.py", ""]

    # Groups without a value of the aggregated column, by both roads.
    groups = group(in_range, lambda r: (r[1], r[2]), hour)
    base = []
    for (b, (s, k)), g in groups:
        a = present(r[3] for r in g)
        e = present(r[4] for r in g)
        base.append((b, s, k, len(a), sum(a) if a else None, min(e) if e else None, max(e) if e else None,
                     [r[3] for r in g]))
    out.append(query("Every group of the rows, those whose a is all null too: on the nodes.", "PTICIII",
                     "SELECT $timestamp, s, k, count(a), sum(a), min(e), max(e) FROM %s %s GROUP BY s, k, 1h"
                     % (T, RANGE),
                     ["|".join(cell(v, t) for v, t in zip(row[:7], "PTICIII")) for row in base], "rowsort"))
    out.append(query("The same groups on the client, beside a list of a with its nulls.", "PTICIIIA",
                     "SELECT $timestamp, s, k, count(a), sum(a), min(e), max(e), array_accum(a) FROM %s %s "
                     "GROUP BY s, k, 1h" % (T, RANGE),
                     ["|".join([cell(v, t) for v, t in zip(row[:7], "PTICIII")] + [listed(row[7], "I")])
                      for row in base], "rowsort"))

    # The null key's group when every aggregation is of the key itself.
    for title, column, i, kind in [("a symbol", "s", 1, "T"), ("a text", "txt", 6, "T"), ("an int64", "k", 2, "I")]:
        lines = []
        for (_, (v,)), g in group(rs, lambda r, i=i: (r[i],)):
            f, l = first_last(g, i)
            values = [r[i] for r in g]
            lines.append("|".join([cell(v, kind), cell(f, kind), cell(l, kind), str(len(present(values))),
                                   cell(distinct(values), "C")]))
        out.append(query("The null key of %s has its group, every aggregation of the key itself." % title,
                         kind * 3 + "CC",
                         "SELECT %s, first(%s), last(%s), count(%s), distinct_count(%s) FROM %s GROUP BY %s"
                         % ((column,) * 5 + (T, column)), lines, "rowsort"))

    # Lists of every storage, nulls at their place.
    lines = []
    for (_, (s,)), g in group(rs, lambda r: (r[1],)):
        lines.append("|".join([cell(s, "T"), listed([r[4] for r in g], "I"), listed([r[5] for r in g], "R"),
                               listed([r[6] for r in g], "T"), listed([r[7] for r in g], "B"),
                               listed([r[8] for r in g], "P")]))
    out.append(query("Lists of int64, double, text, blob and time values, each null at its place.", "TAAAAA",
                     "SELECT s, array_accum(e), array_accum(x), array_accum(txt), array_accum(b), array_accum(at) "
                     "FROM %s GROUP BY s" % T, lines))

    # The order of the groups on the client: by bucket, then key, null first;
    # the nodes list theirs the same way.
    lines_client, lines_nodes = [], []
    for (b, (k,)), g in group(in_range, lambda r: (r[2],), hour):
        a = [r[3] for r in g]
        changes = sum(1 for p, q in zip(present(a), present(a)[1:]) if p != q)
        lines_nodes.append("|".join([iso(b), cell(k, "I"), str(len(present(a)))]))
        lines_client.append("|".join([iso(b), cell(k, "I"), str(len(present(a))),
                                      cell(changes if present(a) else None, "C")]))
    out.append(query("Groups by bucket and key on the nodes: in bucket order, then by key, the null key first.",
                     "PIC", "SELECT $timestamp, k, count(a) FROM %s %s GROUP BY 1h, k" % (T, RANGE), lines_nodes))
    out.append(query("The same on the client (adjacent_count is computed there): in the same order.", "PICC",
                     "SELECT $timestamp, k, count(a), adjacent_count(a) FROM %s %s GROUP BY 1h, k" % (T, RANGE),
                     lines_client))
    lines = []
    for (_, (txt,)), g in group(rs, lambda r: (r[6],)):
        lines.append("|".join([cell(txt, "T"), str(len(present(r[3] for r in g))), listed([r[2] for r in g], "I")]))
    out.append(query("Groups by a text key on the client: by the texts' bytes, the null text first.", "TCA",
                     "SELECT txt, count(a), array_accum(k) FROM %s GROUP BY txt" % T, lines))

    # Quantiles per group on both roads: the client keeps each group's
    # state beside its row, in the groups' order.
    lines = []
    for (b, (s,)), g in group(in_range, lambda r: (r[1],), hour):
        x = present(r[5] for r in g)
        lines.append("|".join([iso(b), cell(s, "T"), cell(exact_quantile(x, 0.25), "R"),
                               cell(exact_quantile(x, 0.5), "R"), str(len(x))]))
    for road, operand in [("on the nodes", "x"), ("on the client", "x * 1")]:
        out.append(query("Quantiles by bucket and symbol %s." % road, "PTRRC",
                         "SELECT $timestamp, s, quantile(%s, 0.25), quantile(%s, 0.5), count(x) FROM %s %s "
                         "GROUP BY 1h, s" % (operand, operand, T, RANGE), lines))

    lines = []
    for (b, _), g in group(in_range, lambda r: (), hour):
        x = present(r[5] for r in g)
        lines.append("|".join([iso(b), cell(exact_quantile(x, 0.5), "R"), str(len(x))]))
    out.append(query("Quantiles of one-hour buckets on the client (folded as the rows arrive).", "PRC",
                     "SELECT $timestamp, quantile(x * 1, 0.5), count(x) FROM %s %s GROUP BY 1h" % (T, RANGE), lines))

    # Two-column statistics over the GROUP BY key, and over texts and blobs.
    lines = []
    for (_, (k,)), g in group(rs, lambda r: (r[2],)):
        lines.append("|".join([cell(k, "I"), cell(covariance([r[5] for r in g], [r[2] for r in g]), "F"),
                               cell(covariance([r[5] for r in g], [r[3] for r in g]), "F"),
                               cell(correlation([r[3] for r in g], [r[5] for r in g]), "F")]))
    out.append(query("A statistic with the GROUP BY key as an operand reads the key's rows of each group.", "IFFF",
                     "SELECT k, covariance(x, k), covariance(x, a), correlation(a, x) FROM %s GROUP BY k" % T,
                     lines))
    lines = []
    for (_, (s,)), g in group(rs, lambda r: (r[1],)):
        txt = [hashed(r[6]) for r in g]
        blob = [hashed(r[7], True) for r in g]
        x = [r[5] for r in g]
        lines.append("|".join([cell(s, "T"), cell(correlation(txt, x), "F"), cell(correlation(x, blob), "F"),
                               cell(correlation([time_seconds(r[8]) for r in g], x), "F")]))
    out.append(query("Texts and blobs as the hashes of their bytes, times past 2262 as seconds, per group.", "TFFF",
                     "SELECT s, correlation(txt, x), correlation(x, b), correlation(at, x) FROM %s GROUP BY s" % T,
                     lines))
    txt = [hashed(r[6]) for r in rs]
    blob = [hashed(r[7], True) for r in rs]
    x = [r[5] for r in rs]
    out.append(query("Texts and blobs as the hashes of their bytes over the whole table.", "FF",
                     "SELECT correlation(txt, x), correlation(b, x) FROM %s" % T,
                     ["|".join([cell(correlation(txt, x), "F"), cell(correlation(blob, x), "F")])]))

    # Times as counts since the epoch: exact in any year, the nanoseconds of
    # a time past 2262 (beyond the int64 range) null.
    def count(d, unit):
        if d is None:
            return None
        n = seconds(d)
        q = abs(n) // unit * (1 if n >= 0 else -1)
        return q if -2**63 <= q < 2**63 else None
    first = [r for r in rs if r[0] < START + 4 * 60 * NS]
    out.append(query("Times past 2262 as seconds, milliseconds and nanoseconds since the epoch.", "PPIII",
                     "SELECT $timestamp, at, cast(at AS epoch_s), cast(at AS epoch_ms), cast(at AS epoch_ns) FROM %s "
                     "IN RANGE(%s, +4min)" % (T, iso(START)),
                     ["|".join([iso(r[0]), "NULL" if r[8] is None else time_text(r[8])] +
                               [cell(count(r[8], u), "I") for u in (NS, 1_000_000, 1)]) for r in first]))

    # Month buckets from an origin off the first of a month: the origin's
    # grid on both roads, every month of the range filled.
    begin = datetime.datetime(2024, 1, 15, 10)
    starts = [datetime.datetime(2024, m, 15, 10) for m in (1, 2, 3, 4)]
    end = seconds(datetime.datetime(2024, 5, 1))
    ms = [r for r in month_rows() if seconds(begin) <= r[0] < end]
    lines = []
    for i, d in enumerate(starts):
        lo = seconds(d)
        hi = seconds(starts[i + 1]) if i + 1 < len(starts) else end
        a = present(r[1] for r in ms if lo <= r[0] < hi)
        lines.append("|".join([iso(lo), str(len(a)), cell(min(a) if a else None, "I"),
                               cell(max(a) if a else None, "I")]))
    for road, operand in [("the nodes' statement", "a"), ("the client's statement", "a * 1")]:
        out.append(query("Month buckets from the range's start at 2024-01-15T10:00 (%s)." % road, "PCII",
                         "SELECT $timestamp, count(a), min(%s), max(a) FROM %s IN RANGE(2024-01-15T10:00:00, "
                         "2024-05-01) GROUP BY WITH_START(AS RANGE, 1month)" % (operand, M), lines))
    lines = []
    for m in (2, 3, 4):
        lo = seconds(datetime.datetime(2024, m, 1))
        hi = seconds(datetime.datetime(2024, m + 1, 1))
        a = present(r[1] for r in month_rows() if lo <= r[0] < hi)
        lines.append("|".join([iso(lo), str(len(a)), cell(min(a) if a else None, "I"),
                               cell(max(a) if a else None, "I")]))
    out.append(query("Month buckets from an origin on the first of a month.", "PCII",
                     "SELECT $timestamp, count(a), min(a), max(a) FROM %s IN RANGE(2024-02-01, 2024-05-01) "
                     "GROUP BY WITH_START(AS RANGE, 1month)" % M, lines))

    # A grouped value that cannot be finished fails the statement.
    out.append("""# A window's list cannot be counted per group: the statement fails, no
# group is given a null in its place.
statement error 0xf3000002
SELECT s, count(array_accum(x) OVER ()) FROM %s GROUP BY s
----
'count(array_accum(x) OVER())' cannot be computed per group: the values of a group cannot be aggregated together.
====
""" % T)
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    if sys.argv[1] == "csv":
        write_csv(sys.argv[2])
    else:
        golden()
