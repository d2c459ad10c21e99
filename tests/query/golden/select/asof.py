#!/usr/bin/python3
"""ASOF JOIN (LEFT, RIGHT, FULL, the time-ranges form), its fill directions and
interpolations, LOOKBACK and the WHERE after the join, over two small tables
with irregular timestamps.

  asof.py csv DIR    writes aj_t.csv and aj_q.csv into DIR, prints "<table> <file>"
  asof.py golden     prints asof.test: the tables, the fixture and every case

The join matches by time alone: each joined row takes, per column, the value
of that column's last non-null row at or before its time. Where that is SQL's
as-of match (LEFT, RIGHT, the time-ranges form, LOOKBACK, WHERE) the expected
rows come from DuckDB (tests/support/duckdb/sql.js) over the same CSV files, as
correlated "last row at or before" subqueries (ties broken by row order: of
several rows with one time, the last one is the latest). The rest (FULL, the
merged column of two tables, interpolation) is computed below in Python from
the rule: the joined times, then per column a walk over its non-null rows;
a time equal to source rows takes them one per joined row of that time, a
time strictly between two rows takes the earlier one's value (CONSTANT) or
the interpolation between them; LIMIT directions fill before the first row
(BACKWARD) and after the last (FORWARD, the default).
"""
import datetime
import math
import os
import re
import sys
import tempfile
from fractions import Fraction

from golden_rows import NS, duck_case, duckdb, iso, lcg, write_fixture

T, Q, R = "aj/t", "aj/q", "aj/r"
BASE = int(datetime.datetime(2024, 3, 1, 10, 0, tzinfo=datetime.timezone.utc).timestamp()) * NS
VENUES = ["cb", "bs", "kr"]


def quotes():
    """(ns, bid, lvl, src, size, venue): unique times over about four hours."""
    random = lcg(41)
    out, t = [], BASE + 300 * NS
    for i in range(60):
        t += (20 + random.below(500)) * NS + random.below(NS)
        bid = None if random.below(7) == 0 else (10000 + random.below(1000)) / 100
        lvl = None if random.below(6) == 0 else 1 + random.below(9)
        src = None if random.below(8) == 0 else "src%d" % random.below(5)
        out.append((t, bid, lvl, src, random.below(100), VENUES[random.below(3)]))
    return out


def trades():
    """(ns, price, qty, size, venue): the first rows before any quote, some at
    a quote's exact time, some pairs at one time (never a quote's)."""
    random = lcg(7)
    qtimes = [q[0] for q in quotes()]
    out, t = [], BASE
    for i in range(3):
        t += (10 + random.below(60)) * NS + random.below(NS)
        out.append((t, (10000 + random.below(1000)) / 100, 1 + random.below(40), random.below(50) / 4,
                    VENUES[random.below(3)]))
    for i in range(70):
        if random.below(5) == 0:
            t = qtimes[random.below(len(qtimes))]
            if any(r[0] == t for r in out):
                continue
        else:
            t = max(t, out[-1][0]) + (10 + random.below(400)) * NS + random.below(NS)
            if t in qtimes:
                t += 1
        price = None if random.below(9) == 0 else (10000 + random.below(1000)) / 100
        qty = None if random.below(10) == 0 else 1 + random.below(40)
        out.append((t, price, qty, random.below(50) / 4, VENUES[random.below(3)]))
        if random.below(8) == 0 and t not in qtimes:
            out.append((t, (10000 + random.below(1000)) / 100, 1 + random.below(40), random.below(50) / 4,
                        VENUES[random.below(3)]))
    out.sort(key=lambda r: r[0])  # stable: pairs keep their order
    return out


def write_csv(directory):
    write_fixture(os.path.join(directory, "aj_t.csv"), "$timestamp,price:double,qty:int64,size:double,venue:string",
                  trades())
    write_fixture(os.path.join(directory, "aj_q.csv"),
                  "$timestamp,bid:double,lvl:int64,src:string,size:int64,venue:string", quotes())


# ---------------------------------------------------------------- DuckDB side

def setup(directory):
    t = ("CREATE VIEW t AS SELECT row_number() OVER () AS i, \"$timestamp\" AS ns, \"price:double\" AS price, "
         "\"qty:int64\" AS qty, \"size:double\" AS size, \"venue:string\" AS venue FROM read_csv('%s', header=true, nullstr='\\N', columns={'$timestamp': 'BIGINT', "
         "'price:double': 'DOUBLE', 'qty:int64': 'BIGINT', 'size:double': 'DOUBLE', 'venue:string': 'VARCHAR'});"
         % os.path.join(directory, "aj_t.csv"))
    q = ("CREATE VIEW q AS SELECT row_number() OVER () AS i, \"$timestamp\" AS ns, \"bid:double\" AS bid, "
         "\"lvl:int64\" AS lvl, \"src:string\" AS src, \"size:int64\" AS size, \"venue:string\" AS venue "
         "FROM read_csv('%s', header=true, nullstr='\\N', "
         "columns={'$timestamp': 'BIGINT', 'bid:double': 'DOUBLE', 'lvl:int64': 'BIGINT', 'src:string': 'VARCHAR', "
         "'size:int64': 'BIGINT', 'venue:string': 'VARCHAR'});" % os.path.join(directory, "aj_q.csv"))
    return t + q


def as_of(column, source, at, lo=None, hi=None):
    """The last non-null `column` of `source` at or before `at` (SQL)."""
    bounds = "".join([" AND s.ns >= %d" % lo if lo is not None else "", " AND s.ns < %d" % hi if hi is not None else ""])
    return ("(SELECT s.%s FROM %s s WHERE s.%s IS NOT NULL AND s.ns <= %s%s ORDER BY s.ns DESC, s.i DESC LIMIT 1)"
            % (column, source, column, at, bounds))


def asof_join(select, left, columns, lo=None, hi=None):
    """DuckDB's ASOF LEFT JOIN of `left` (alias t) with q, one join per quote
    column over its non-null rows (q's times are unique: no tie)."""
    bounds = "".join([" AND ns >= %d" % lo if lo is not None else "", " AND ns < %d" % hi if hi is not None else ""])
    joins = "".join(" ASOF LEFT JOIN (SELECT ns, %s FROM q WHERE %s IS NOT NULL%s) j%d ON t.ns >= j%d.ns"
                    % (c, c, bounds, i, i) for i, c in enumerate(columns))
    return "SELECT %s FROM %s t%s" % (select, left, joins)


def reference_case(directory, title, types, query, reference, extra="rowsort"):
    return duck_case(title, types, query, duckdb(setup(directory) + "\n" + reference + ";"), extra)


# ---------------------------------------------------------------- Python side

def union(a, b):
    """Sorted multiset union: each time max(count in a, count in b) times."""
    out = []
    for v in sorted(set(a) | set(b)):
        out += [v] * max(a.count(v), b.count(v))
    return out


def x_of(ns):
    s, f = divmod(ns, NS)
    # seconds and nanoseconds as the column holds them (times after 1970)
    return float(f) / 1e9 + float(s)


def fma(a, b, c):
    return float(Fraction(a) * Fraction(b) + Fraction(c))


def lerp(a, b, t):
    if math.isnan(a) or math.isnan(b) or math.isnan(t):
        return math.nan
    if a != 0 and b != 0 and math.copysign(1, a) == math.copysign(1, b):
        if t == 1:
            return b
        x = fma(t, b - a, a)
        return min(x, b) if a < b else max(x, b)
    return (1 - t) * a + t * b


def as_int(x):
    if math.isnan(x) or math.isinf(x):
        return 0
    r = math.floor(abs(x) + 0.5) * (1 if x >= 0 else -1)
    return 0 if r >= 2**63 or r <= -2**63 else int(r)


def hermite(points):
    xs = [x_of(t) for t, _ in points]
    ys = [float(v) for _, v in points]
    n = len(xs)
    s = [0.0] * n
    s[0] = s[-1] = (ys[-1] - ys[0]) / (xs[-1] - xs[0])
    for i in range(1, n - 1):
        s[i] = (ys[i + 1] - ys[i - 1]) / (xs[i + 1] - xs[i - 1])

    def at(x):
        import bisect
        i = max(0, min(n - 2, bisect.bisect_right(xs, x) - 1))
        h = xs[i + 1] - xs[i]
        u = (x - xs[i]) / h
        h00 = 2 * u**3 - 3 * u**2 + 1
        h10 = u**3 - 2 * u**2 + u
        h01 = -2 * u**3 + 3 * u**2
        h11 = u**3 - u**2
        return h00 * ys[i] + h10 * h * s[i] + h01 * ys[i + 1] + h11 * h * s[i + 1]
    return at


def barycentric(points):
    """Floater-Hormann rational interpolation of order min(4, n) - 1."""
    xs = [x_of(t) for t, _ in points]
    ys = [float(v) for _, v in points]
    n = len(xs)
    d = min(n, 4) - 1
    w = []
    for k in range(n):
        total = 0.0
        for i in range(max(0, k - d), min(k, n - 1 - d) + 1):
            p = 1.0
            for j in range(i, i + d + 1):
                if j != k:
                    p /= abs(xs[k] - xs[j])
            total += p
        w.append(total if (k - d) % 2 == 0 else -total)

    def at(x):
        num = den = 0.0
        for k in range(n):
            if x == xs[k]:
                return ys[k]
            c = w[k] / (x - xs[k])
            num += c * ys[k]
            den += c
        return num / den
    return at


def fill(source, times, method="CONSTANT", direction="FORWARD", integer=False):
    """The value at each of `times` (ascending) from `source`, (ns, value)
    rows in time order; None is null."""
    rows = [(t, v) for t, v in source if v is not None]
    out = [None] * len(times)
    if not rows:
        return out
    fwd = direction in ("FORWARD", "BOTH")
    bwd = direction in ("BACKWARD", "BOTH")
    distinct = []
    for t, v in rows:
        if not distinct or distinct[-1][0] != t:
            distinct.append((t, v))
    curve = None
    if method == "CUBIC":
        if len(distinct) < 2:
            raise ValueError("cubic needs two points")
        curve = hermite(distinct)
    elif method == "BARYCENTRIC":
        curve = barycentric(distinct)

    def between(p, q, at):
        (tp, vp), (tq, vq) = p, q
        if method == "CONSTANT":
            return vp
        if method in ("LINEAR", "LOGARITHMIC"):
            xp = x_of(tp)
            u = (x_of(at) - xp) / (x_of(tq) - xp)
            if method == "LINEAR":
                r = lerp(float(vp), float(vq), u)
            else:
                la = math.log(vp) if vp > 0 else (-math.inf if vp == 0 else math.nan)
                lb = math.log(vq) if vq > 0 else (-math.inf if vq == 0 else math.nan)
                r = math.exp(lerp(la, lb, u)) if not math.isnan(lerp(la, lb, u)) else math.nan
        else:
            r = curve(x_of(at))
        if integer:
            return as_int(r)
        return None if math.isnan(r) else r

    prev, nxt = 0, 1 if len(rows) > 1 else None
    r = 0
    while r < len(times) and times[r] < rows[prev][0]:
        r += 1
    if bwd:
        for k in range(r):
            out[k] = rows[prev][1]
    stopped = None
    while r < len(times):
        at = times[r]
        while rows[prev][0] < at and nxt is not None and rows[nxt][0] <= at:
            prev, nxt = nxt, (nxt + 1 if nxt + 1 < len(rows) else None)
        if nxt is None:
            if rows[prev][0] != at:
                stopped = r
                break
            out[r] = rows[prev][1]
        elif rows[prev][0] != at:
            out[r] = between(rows[prev], rows[nxt], at)
        else:
            out[r] = rows[prev][1]
            if rows[nxt][0] == rows[prev][0]:
                prev, nxt = nxt, (nxt + 1 if nxt + 1 < len(rows) else None)
        r += 1
    if stopped is not None and fwd:
        for k in range(stopped, len(times)):
            out[k] = rows[prev][1]
    return out


def lookback_start(tr, qu):
    """A whole second just after a quote with a bid, after two hours of data,
    such that a trade follows before the next quote: without LOOKBACK that
    trade finds no bid."""
    bids = [q for q in qu if q[1] is not None]
    for i, q in enumerate(bids[:-1]):
        start = (q[0] // NS + 1) * NS
        if start < BASE + 2 * 3600 * NS or start >= bids[i + 1][0]:
            continue
        if any(start <= t[0] < bids[i + 1][0] and t[1] is not None for t in tr):
            return start
    raise SystemExit("no range start for LOOKBACK")


def joined_rows(kind, tr, qu):
    """The joined rows of trades and quotes: {column: values} over their
    times. LEFT keeps the trades' rows as read, RIGHT the quotes'; every other
    column is as of each time, FULL's own columns too."""
    if kind == "LEFT":
        times = [r[0] for r in tr]
    elif kind == "RIGHT":
        times = [r[0] for r in qu]
    else:
        times = union([r[0] for r in tr], [r[0] for r in qu])
    out = {"$timestamp": times}
    for name, rows, k in (("price", tr, 1), ("qty", tr, 2), ("bid", qu, 1), ("lvl", qu, 2)):
        own = (kind == "LEFT" and rows is tr) or (kind == "RIGHT" and rows is qu)
        out[name] = [r[k] for r in rows] if own else fill([(r[0], r[k]) for r in rows], times)
    return out


def aggregate(expression, values):
    """count, sum, min or max of the non-null values; None for no value but
    count's 0."""
    present = [v for v in values if v is not None]
    kind = expression[:expression.index("(")]
    if kind == "count":
        return len(present)
    if not present:
        return None
    return {"sum": sum, "min": min, "max": max}[kind](present)


def having_condition(condition, groups):
    """A HAVING of comparisons of aggregates joined by AND / OR, tested on one
    group ({aggregate: value}); a comparison with a null holds for no group."""
    import re

    def comparison(text):
        m = re.fullmatch(r"\s*(\w+\(\w+\))\s*(>=|<=|>|<|=)\s*(-?[\d.]+)\s*", text)
        value, op, bound = groups[m.group(1)], m.group(2), float(m.group(3))
        if value is None:
            return False
        return {">": value > bound, "<": value < bound, ">=": value >= bound, "<=": value <= bound,
                "=": value == bound}[op]
    return any(all(comparison(c) for c in part.split(" AND ")) for part in condition.split(" OR "))


def having_groups(joined, step, condition, columns, span=None):
    """The output columns of the groups that pass `condition`: one group of
    every joined row without a step; else a group per bucket of `step` that
    holds a joined row, or every bucket of `span` when it is given."""
    times = joined["$timestamp"]
    if step is None:
        buckets = {None: list(range(len(times)))}
    else:
        keys = range(span[0], span[1], step) if span else sorted({t // step * step for t in times})
        buckets = {b: [] for b in keys}
        for i, t in enumerate(times):
            buckets[t // step * step].append(i)
    out = [[] for _ in columns]
    for bucket, rows in sorted(buckets.items(), key=lambda b: (b[0] is not None, b[0])):
        values = {}
        for name in set(columns) | set(re.findall(r"\w+\(\w+\)", condition)):
            if name == "$timestamp":
                continue
            column = name[name.index("(") + 1:-1]
            values[name] = aggregate(name, [joined[column][i] for i in rows])
        if not having_condition(condition, values):
            continue
        for k, name in enumerate(columns):
            out[k].append(bucket if name == "$timestamp" else values[name])
    return out


def show(kind, v):
    if v is None:
        return "NULL"
    if kind == "P":
        return iso(v)
    if kind == "R":
        return repr(float(v))
    return str(v)


def rule_case(title, types, query, columns, extra="rowsort"):
    lines = ["# " + title, "query %s%s" % (types, (" " + extra) if extra else ""), query, "----"]
    for row in zip(*columns):
        lines.append("|".join(show(k, v) for k, v in zip(types, row)))
    lines.append("====")
    return "\n".join(lines) + "\n"


def error_case(title, code, query, text):
    return "# %s\nstatement error %s\n%s\n----\n%s\n====\n" % (title, code, query, text)


# ---------------------------------------------------------------- the cases

def golden():
    directory = tempfile.mkdtemp()
    write_csv(directory)
    tr, qu = trades(), quotes()
    tq, tt = '"%s"' % Q, '"%s"' % T
    out = ["# Generated by asof.py (run: /usr/bin/python3 asof.py golden > asof.test); edit asof.py,",
           "# not this file. Expected rows: DuckDB over the same CSV, or the join's rule in asof.py.", ""]
    for name, cols in ((T, "price DOUBLE, qty INT64, size DOUBLE, venue STRING"),
                       (Q, "bid DOUBLE, lvl INT64, src STRING, size INT64, venue STRING"),
                       (R, "price DOUBLE")):
        out += ["statement ok", "CREATE TABLE \"%s\" ($timestamp TIMESTAMP, %s) SHARD_SIZE = 1h" % (name, cols),
                "====", ""]
    out += ["fixture generated asof.py", ""]

    out.append(reference_case(
        directory, "LEFT: every trade once, each quote column as of the trade's time (nulls skipped, none before "
        "the first quote, exact matches take that quote).", "PRIRIT",
        "SELECT $timestamp, price, qty, bid, lvl, src FROM %s LEFT ASOF JOIN %s" % (tt, tq),
        asof_join("t.ns, t.price, t.qty, bid, lvl, src", "t", ["bid", "lvl", "src"])))
    out.append(reference_case(
        directory, "SELECT * of a join: the times, the joined tables' name, then each table's columns qualified "
        "(tables by name).", "PTRITITRIRT",
        "SELECT * FROM %s LEFT ASOF JOIN %s" % (tt, tq),
        asof_join("t.ns, '$multitables', bid, lvl, src, j3.size, j4.venue, t.price, t.qty, t.size, t.venue", "t",
                  ["bid", "lvl", "src", "size", "venue"])))
    out.append(reference_case(
        directory, "LEFT with nothing selected of the left table but its times.", "PR",
        "SELECT $timestamp, bid FROM %s LEFT ASOF JOIN %s" % (tt, tq), asof_join("t.ns, bid", "t", ["bid"])))
    out.append(reference_case(
        directory, "Qualified through aliases; a.$timestamp is the trade's time, b.$timestamp the matched quote's.",
        "PPRR",
        "SELECT a.$timestamp, b.$timestamp, a.price, b.bid FROM %s AS a LEFT ASOF JOIN %s AS b" % (tt, tq),
        "SELECT t.ns, (SELECT max(s.ns) FROM q s WHERE s.ns <= t.ns), t.price, %s FROM t" % as_of("bid", "q", "t.ns")))
    out.append(reference_case(
        directory, "RIGHT: every quote once, the trade columns as of it (of two trades at one time, the later row).",
        "PRRI",
        "SELECT $timestamp, bid, price, qty FROM %s RIGHT ASOF JOIN %s" % (tt, tq),
        "SELECT q.ns, q.bid, %s, %s FROM q" % (as_of("price", "t", "q.ns"), as_of("qty", "t", "q.ns"))))
    out.append(reference_case(
        directory, "The WHERE is tested after the join, on the joined values.", "PRR",
        "SELECT $timestamp, price, bid FROM %s LEFT ASOF JOIN %s WHERE bid > 104.5 AND price < 108" % (tt, tq),
        "SELECT * FROM (SELECT t.ns, t.price, %s AS bid FROM t) WHERE bid > 104.5 AND price < 108"
        % as_of("bid", "q", "t.ns")))

    out.append(reference_case(
        directory, "PREWHERE filters each table before the join: trades of more than 10, quotes as they are.", "PIR",
        "SELECT $timestamp, qty, bid FROM %s LEFT ASOF JOIN %s PREWHERE qty > 10" % (tt, tq),
        "SELECT t.ns, t.qty, %s FROM t WHERE t.qty > 10" % as_of("bid", "q", "t.ns")))
    joined = "SELECT t.ns, t.price, t.qty, %s AS bid FROM t" % as_of("bid", "q", "t.ns")
    out.append(reference_case(
        directory, "Ordered and limited after the join (a null sorts first).", "PRR",
        "SELECT $timestamp, price, bid FROM %s LEFT ASOF JOIN %s ORDER BY bid DESC, price LIMIT 6" % (tt, tq),
        "SELECT ns, price, bid FROM (%s) ORDER BY bid DESC NULLS LAST, price NULLS FIRST LIMIT 6" % joined, ""))
    out.append(reference_case(
        directory, "Aggregations of the joined rows, computed by the client.", "CIR",
        "SELECT count(bid), sum(qty), max(bid) FROM %s LEFT ASOF JOIN %s" % (tt, tq),
        "SELECT count(bid), sum(qty), max(bid) FROM (%s)" % joined, ""))

    out.append(reference_case(
        directory, "Grouped by hour after the join.", "PCRI",
        "SELECT $timestamp, count(bid), max(bid), sum(qty) FROM %s LEFT ASOF JOIN %s GROUP BY 1h" % (tt, tq),
        "SELECT ns // %d * %d AS b, count(bid), max(bid), sum(qty) FROM (%s) GROUP BY b ORDER BY b"
        % (3600 * NS, 3600 * NS, joined)))
    out.append(reference_case(
        directory, "Grouped by 20 minutes over a range after the join: every bucket of the range, empty ones too.",
        "PCR",
        "SELECT $timestamp, count(bid), max(bid) FROM %s LEFT ASOF JOIN %s IN RANGE(%s, +2h) GROUP BY 20min"
        % (tt, tq, iso(BASE + 3600 * NS)),
        "SELECT b, count(j.bid), max(j.bid) FROM range(%d, %d, %d) r(b) LEFT JOIN (%s) j ON j.ns // %d * %d = b "
        "GROUP BY b ORDER BY b" % (BASE + 3600 * NS, BASE + 3 * 3600 * NS, 1200 * NS,
                                   "SELECT t.ns, %s AS bid FROM t WHERE t.ns >= %d AND t.ns < %d"
                                   % (as_of("bid", "q", "t.ns", BASE + 3600 * NS, BASE + 3 * 3600 * NS),
                                      BASE + 3600 * NS, BASE + 3 * 3600 * NS), 1200 * NS, 1200 * NS)))

    # HAVING after the join: the joined rows' groups are one set whatever
    # table each aggregated column comes from, so one test of the condition
    # keeps or drops a group's row in every column.
    for kind in ("LEFT", "RIGHT", "FULL"):
        for condition in ("count(price) > 0", "count(bid) > 0", "sum(qty) > 0 AND max(bid) > 100",
                          "count(bid) < 0"):
            j = joined_rows(kind, tr, qu)
            out.append(rule_case(
                "%s, HAVING %s without GROUP BY: the joined rows are one group, kept or dropped whole." % (kind,
                                                                                                        condition),
                "CCIR",
                "SELECT count(price), count(bid), sum(qty), max(bid) FROM %s %s ASOF JOIN %s HAVING %s"
                % (tt, kind, tq, condition),
                having_groups(j, None, condition, ["count(price)", "count(bid)", "sum(qty)", "max(bid)"])))
    for kind, condition in (("LEFT", "count(bid) > 1"), ("LEFT", "count(price) > 1"),
                            ("RIGHT", "count(price) >= 1 AND min(bid) > 104"), ("RIGHT", "count(bid) > 1"),
                            ("FULL", "sum(qty) > 20 OR min(bid) < 102"), ("FULL", "max(lvl) > 8")):
        j = joined_rows(kind, tr, qu)
        out.append(rule_case(
            "%s, GROUP BY 10min HAVING %s: a bucket's row leaves every column together." % (kind, condition),
            "PCCIRI",
            "SELECT $timestamp, count(price), count(bid), sum(qty), min(bid), max(lvl) FROM %s %s ASOF JOIN %s "
            "GROUP BY 10min HAVING %s" % (tt, kind, tq, condition),
            having_groups(j, 600 * NS, condition,
                          ["$timestamp", "count(price)", "count(bid)", "sum(qty)", "min(bid)", "max(lvl)"])))
    lo, hi = BASE + 3600 * NS, BASE + 3 * 3600 * NS
    in_range = "IN RANGE(%s, +2h)" % iso(lo)
    for kind, condition in (("LEFT", "count(bid) = 0 OR max(price) > 108"),
                            ("RIGHT", "count(price) = 0 OR count(bid) > 2"),
                            ("FULL", "count(price) = 0 OR count(bid) = 0 OR sum(qty) > 90")):
        j = joined_rows(kind, [r for r in tr if lo <= r[0] < hi], [r for r in qu if lo <= r[0] < hi])
        out.append(rule_case(
            "%s over a range, GROUP BY 20min HAVING %s: the empty buckets pass it, on every column alike."
            % (kind, condition), "PCCIR",
            "SELECT $timestamp, count(price), count(bid), sum(qty), max(price) FROM %s %s ASOF JOIN %s %s "
            "GROUP BY 20min HAVING %s" % (tt, kind, tq, in_range, condition),
            having_groups(j, 1200 * NS, condition, ["$timestamp", "count(price)", "count(bid)", "sum(qty)",
                                                    "max(price)"], (lo, hi))))

    # FULL: the union of both sides' times, every column (of either side)
    # as of each from its non-null rows: a side's own row whose value is
    # null reads the last value before it.
    times = union([r[0] for r in tr], [r[0] for r in qu])
    out.append(rule_case(
        "FULL: the times of both sides (a pair of trades at one time stays a pair), each column as of them (a "
        "null of a side's own row too).", "PRIR",
        "SELECT $timestamp, price, qty, bid FROM %s FULL ASOF JOIN %s" % (tt, tq),
        [times, fill([(r[0], r[1]) for r in tr], times), fill([(r[0], r[2]) for r in tr], times),
         fill([(r[0], r[1]) for r in qu], times)]))

    out.append(rule_case(
        "LEFT with LINEAR interpolation in both directions: the quote columns between quotes, the trades as read.",
        "PRRI",
        "SELECT $timestamp, price, bid, lvl FROM %s LEFT ASOF JOIN %s INTERPOLATE(method=LINEAR, limit_direction=BOTH)"
        % (tt, tq),
        [[r[0] for r in tr], [r[1] for r in tr],
         fill([(r[0], r[1]) for r in qu], [r[0] for r in tr], "LINEAR", "BOTH"),
         fill([(r[0], r[2]) for r in qu], [r[0] for r in tr], "LINEAR", "BOTH", True)]))

    # A column both tables have, unqualified: one column of both tables' rows.
    merged = sorted([(r[0], 0, r[5]) for r in qu] + [(r[0], 1, r[4]) for r in tr], key=lambda x: (x[0], x[1]))
    ttimes = [r[0] for r in tr]
    out.append(rule_case(
        "A column of both tables, unqualified: the rows of both, as of each trade.", "PRT",
        "SELECT $timestamp, price, venue FROM %s LEFT ASOF JOIN %s" % (tt, tq),
        [ttimes, [r[1] for r in tr], fill([(m[0], m[2]) for m in merged], ttimes)]))
    # Grouped by hour: the merged column is counted once per bucket, over the
    # joined rows (one per trade).
    venues = fill([(m[0], m[2]) for m in merged], ttimes)
    hour = 3600 * NS
    buckets = sorted({t // hour * hour for t in ttimes})
    out.append(rule_case(
        "A column of both tables, unqualified, aggregated by hour: the merged column's values as of each trade.",
        "PCCC",
        "SELECT $timestamp, count(venue), count(price), count(bid) FROM %s LEFT ASOF JOIN %s GROUP BY 1h" % (tt, tq),
        [buckets] + [[sum(1 for t, v in zip(ttimes, values) if t // hour * hour == b and v is not None)
                      for b in buckets]
                     for values in (venues, [r[1] for r in tr], fill([(r[0], r[1]) for r in qu], ttimes))]))
    # Grouped by key columns after the join: the joined rows are grouped as
    # one table's, a key read as of each trade like any other column.
    srcs = fill([(r[0], r[3]) for r in qu], ttimes)
    bids = fill([(r[0], r[1]) for r in qu], ttimes)
    prices = [r[1] for r in tr]
    keys = sorted(set(srcs), key=lambda k: (k is not None, k))
    out.append(rule_case(
        "GROUP BY a key column of the right table after the join: one group per key as of each trade (no quote "
        "before the first trades: a null key).", "TCCR",
        "SELECT src, count(bid), count(price), max(price) FROM %s LEFT ASOF JOIN %s GROUP BY src" % (tt, tq),
        [keys,
         [sum(1 for k, v in zip(srcs, bids) if k == key and v is not None) for key in keys],
         [sum(1 for k, v in zip(srcs, prices) if k == key and v is not None) for key in keys],
         [max((v for k, v in zip(srcs, prices) if k == key and v is not None), default=None) for key in keys]]))
    out.append(reference_case(
        directory, "GROUP BY a key column of the right table after a RIGHT join: every quote once, the trade "
        "columns as of it.", "TCCR",
        "SELECT src, count(bid), count(price), min(price) FROM %s RIGHT ASOF JOIN %s GROUP BY src" % (tt, tq),
        "SELECT src, count(bid), count(price), min(price) FROM (SELECT q.src, q.bid, %s AS price FROM q) GROUP BY src"
        % as_of("price", "t", "q.ns")))
    pairs = sorted({(t // hour * hour, k) for t, k in zip(ttimes, venues)})
    out.append(rule_case(
        "GROUP BY the merged column of both tables and the hour: the venue as of each trade.", "PTCR",
        "SELECT $timestamp, venue, count(bid), sum(price) FROM %s LEFT ASOF JOIN %s GROUP BY 1h, venue" % (tt, tq),
        [[b for b, _ in pairs], [k for _, k in pairs],
         [sum(1 for t, k, v in zip(ttimes, venues, bids) if (t // hour * hour, k) == p and v is not None)
          for p in pairs],
         [sum(v for t, k, v in zip(ttimes, venues, prices) if (t // hour * hour, k) == p and v is not None)
          for p in pairs]]))
    out.append(rule_case(
        "Grouped by hour after the join with nothing of the right table selected: the buckets still start on "
        "the hour grid.", "PC",
        "SELECT $timestamp, count(price) FROM %s LEFT ASOF JOIN %s GROUP BY 1h" % (tt, tq),
        [buckets, [sum(1 for r in tr if r[0] // hour * hour == b and r[1] is not None) for b in buckets]]))
    # $table of a joined row is the joined tables' one name, in the WHERE as
    # in the select list.
    out.append(reference_case(
        directory, "$table in the WHERE of a join reads what the select list shows: every joined row matches the "
        "joined tables' name.", "PTR",
        "SELECT $timestamp, $table, price FROM %s LEFT ASOF JOIN %s WHERE $table = '$multitables' AND price > 109"
        % (tt, tq),
        "SELECT ns, '$multitables', price FROM t WHERE price > 109"))
    out.append(reference_case(
        directory, "No joined row belongs to one of the tables alone.", "PR",
        "SELECT $timestamp, price FROM %s LEFT ASOF JOIN %s WHERE $table = '%s'" % (tt, tq, T),
        "SELECT ns, price FROM t WHERE false"))

    # The time-ranges form: a grid of points, over the rows of the range only.
    lo = BASE + 3600 * NS
    hi = lo + 3600 * NS
    step = 300 * NS
    grid = list(range(lo, hi, step))
    rng = "RANGE(%s, %s, 5min)" % (iso(lo), iso(hi))
    out.append(reference_case(
        directory, "ASOF JOIN RANGE: one row every five minutes, as of each point (rows before the range are "
        "not read).", "PRI",
        "SELECT $timestamp, price, qty FROM %s ASOF JOIN %s" % (tt, rng),
        "SELECT g, %s, %s FROM range(%d, %d, %d) r(g)" % (as_of("price", "t", "g", lo, hi),
                                                       as_of("qty", "t", "g", lo, hi), lo, hi, step)))
    tlo, thi = lo + 600 * NS, lo + 2400 * NS
    out.append(reference_case(
        directory, "ASOF JOIN RANGE WITH TIME IN: only the points of that time of day, over the rows of those "
        "times.", "PRI",
        "SELECT $timestamp, price, qty FROM %s ASOF JOIN %s WITH TIME IN RANGE(11:10, 11:40)" % (tt, rng),
        "SELECT g, %s, %s FROM range(%d, %d, %d) r(g)" % (as_of("price", "t", "g", tlo, thi),
                                                       as_of("qty", "t", "g", tlo, thi), tlo, thi, step)))
    in_range = [r for r in tr if lo <= r[0] < hi]
    prices = [(r[0], r[1]) for r in in_range]
    qtys = [(r[0], r[2]) for r in in_range]
    for method, direction in (("CONSTANT", "NONE"), ("CONSTANT", "BOTH"), ("LINEAR", "NONE"), ("LINEAR", "BOTH"),
                              ("LINEAR", "BACKWARD"), ("LOGARITHMIC", "FORWARD")):
        out.append(rule_case(
            "%s interpolation, limit direction %s." % (method, direction), "PRI",
            "SELECT $timestamp, price, qty FROM %s ASOF JOIN %s INTERPOLATE(method=%s, limit_direction=%s)"
            % (tt, rng, method, direction),
            [grid, fill(prices, grid, method, direction), fill(qtys, grid, method, direction, True)]))
    for method in ("CUBIC", "BARYCENTRIC"):
        out.append(rule_case(
            "%s interpolation of an int64 column (values rounded)." % method, "PI",
            "SELECT $timestamp, qty FROM %s ASOF JOIN %s INTERPOLATE(method=%s, limit_direction=BOTH)"
            % (tt, rng, method), [grid, fill(qtys, grid, method, "BOTH", True)]))

    # LOOKBACK: the last quote before the range is found and joined, then left out.
    mid = lookback_start(tr, qu)
    end = mid + 3600 * NS
    inr = "IN RANGE(%s, %s)" % (iso(mid), iso(end))
    out.append(reference_case(
        directory, "Without LOOKBACK the trades at the start of the range find no quote.", "PRR",
        "SELECT $timestamp, price, bid FROM %s LEFT ASOF JOIN %s %s" % (tt, tq, inr),
        "SELECT t.ns, t.price, %s FROM t WHERE t.ns >= %d AND t.ns < %d"
        % (as_of("bid", "q", "t.ns", mid, end), mid, end)))
    out.append(reference_case(
        directory, "WITH LOOKBACK 30min: the last quote of the half hour before the range (on whichever node holds "
        "it) serves them; only rows of the range are shown.", "PRR",
        "SELECT $timestamp, price, bid FROM %s LEFT ASOF JOIN %s WITH LOOKBACK 30min %s" % (tt, tq, inr),
        asof_join("t.ns, t.price, bid", "(SELECT * FROM t WHERE ns >= %d AND ns < %d)" % (mid, end), ["bid"],
                  mid - 1800 * NS, end)))
    out.append(reference_case(
        directory, "RIGHT WITH LOOKBACK: the last trade before the range serves the first quotes of it.", "PRR",
        "SELECT $timestamp, bid, price FROM %s RIGHT ASOF JOIN %s WITH LOOKBACK 30min %s" % (tt, tq, inr),
        "SELECT q.ns, q.bid, %s FROM q WHERE q.ns >= %d AND q.ns < %d"
        % (as_of("price", "t", "q.ns", mid - 1800 * NS, end), mid, end)))
    # FULL WITH LOOKBACK: the rows of the range on both sides; before each
    # side's first row of the range the other side's rows find the last
    # value of the half hour before it.
    win = mid - 1800 * NS
    tr_in = [r for r in tr if mid <= r[0] < end]
    qu_in = [r for r in qu if mid <= r[0] < end]
    ftimes = union([r[0] for r in tr_in], [r[0] for r in qu_in])

    def own_and_before(rows, k):
        # the rows before the range lie on no joined row: they only serve
        return fill([(r[0], r[k]) for r in rows if win <= r[0] < end], ftimes)
    out.append(rule_case(
        "FULL WITH LOOKBACK 30min: both sides' rows of the range, each side's values found back to the half hour "
        "before it.", "PRR",
        "SELECT $timestamp, price, bid FROM %s FULL ASOF JOIN %s WITH LOOKBACK 30min %s" % (tt, tq, inr),
        [ftimes, own_and_before(tr, 1), own_and_before(qu, 1)]))
    glo = mid
    ghi = mid + 1800 * NS
    out.append(reference_case(
        directory, "ASOF JOIN RANGE WITH LOOKBACK 1h: the grid's first points take the last trade before it.", "PRI",
        "SELECT $timestamp, price, qty FROM %s ASOF JOIN RANGE(%s, %s, 2min) WITH LOOKBACK 1h" % (tt, iso(glo), iso(ghi)),
        "SELECT g, %s, %s FROM range(%d, %d, %d) r(g)" % (as_of("price", "t", "g", glo - 3600 * NS, ghi),
                                                       as_of("qty", "t", "g", glo - 3600 * NS, ghi), glo, ghi,
                                                       120 * NS)))

    # Bad input.
    out.append(error_case("A table joined with itself.", "0xc2000042",
                          "SELECT price FROM %s LEFT ASOF JOIN %s" % (tt, tt),
                          "Cannot ASOF JOIN table 'aj/t' with itself; join two different tables."))
    out.append(error_case("LEFT needs exactly one table on the left.", "0xc2000042",
                          "SELECT bid FROM %s, \"%s\" LEFT ASOF JOIN %s" % (tt, R, tq),
                          "A left asof join requires exactly one timeseries to join against on the left. 2 were "
                          "specified."))
    out.append(error_case("FULL needs exactly one table on each side.", "0xc2000042",
                          "SELECT bid FROM %s FULL ASOF JOIN %s, \"%s\"" % (tt, tq, R),
                          "A full asof join requires exactly one timeseries to join against on each side. 2 were "
                          "specified on the right."))
    out.append(error_case("An unqualified column of two types.", "0xc2000042",
                          "SELECT size FROM %s LEFT ASOF JOIN %s" % (tt, tq),
                          "ASOF JOIN with unqualified columns does not work with columns of different types "
                          "(see 'size')."))
    out.append(error_case("A qualifier that names no table.", "0xb1000008",
                          "SELECT x.price FROM %s LEFT ASOF JOIN %s" % (tt, tq),
                          "Could not find table 'x' (looking for qualified column 'price')."))
    out.append(error_case("A qualified column the table lacks.", "0xb1000039",
                          "SELECT b.price FROM %s AS a LEFT ASOF JOIN %s AS b" % (tt, tq),
                          "Could not find column 'price' in table 'aj/q'."))
    out.append(error_case("A grid of more points than the bound, refused before anything is made.", "0xc2000018",
                          "SELECT price FROM %s ASOF JOIN RANGE(2000-01-01, 2030-01-01, 1s)" % tt,
                          "A time-ranges ASOF JOIN generates at most 10000000 time points; use a longer step or a "
                          "shorter range."))
    one = [r for r in tr if r[2] is not None][5][0]
    out.append(error_case("CUBIC over a single point.", "0xc2000018",
                          "SELECT qty FROM %s ASOF JOIN RANGE(%s, %s, 1s) INTERPOLATE(method=CUBIC)"
                          % (tt, iso(one), iso(one + NS)),
                          "CUBIC interpolation needs at least two distinct points in every column."))
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "csv":
        write_csv(sys.argv[2])
        print("%s %s" % (T, os.path.join(sys.argv[2], "aj_t.csv")))
        print("%s %s" % (Q, os.path.join(sys.argv[2], "aj_q.csv")))
    elif len(sys.argv) >= 2 and sys.argv[1] == "golden":
        golden()
    else:
        sys.exit(__doc__)
