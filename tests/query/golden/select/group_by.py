#!/usr/bin/python3
"""GROUP BY, HAVING and empty-bucket filling over one small trades table.

  group_by.py csv DIR    writes gb_trades.csv into DIR and prints "<table> <file>"
  group_by.py golden     prints group_by.test: the table, the fixture directive
                         and every case with its expected rows

The rows come from a fixed seed. The expected rows are computed by DuckDB
(tests/support/duckdb/sql.js, the tests' reference engine) from the same CSV,
never by the library; bucket starts are epoch arithmetic (time buckets from
1970-01-01, calendar months and years from the 1st at 00:00). A case whose
select list holds array_accum or an aggregation of an expression is
aggregated by the client; the others by the nodes.
"""
import datetime
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SQL = os.path.join(HERE, "..", "..", "..", "support", "duckdb", "sql.js")
TABLE = "gb/trades"
OTHER = "gb/other"
SIDES = ["buy", "sell", "hold"]
NS = 1_000_000_000


class lcg:
    def __init__(self, seed):
        self.state = seed

    def below(self, n):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % 2**64
        return (self.state >> 33) % n


def rows():
    """Rows over 2024-01-30 .. 2024-03-02 with empty hours and days between."""
    random = lcg(37)
    out = []
    start = int(datetime.datetime(2024, 1, 30, tzinfo=datetime.timezone.utc).timestamp())
    t = start * NS
    for i in range(2000):
        # Mostly seconds to minutes apart, now and then hours or days.
        gap = random.below(600) * NS + random.below(NS)
        if random.below(25) == 0:
            gap += random.below(4) * 3600 * NS
        if random.below(50) == 0:
            gap += random.below(3) * 86400 * NS
        t += gap + 1
        price = (10000 + random.below(2000)) / 100
        qty = None if random.below(40) == 0 else 1 + random.below(50)
        out.append((t, price, qty, SIDES[random.below(3)]))
    return out


def iso(ns):
    s, f = divmod(ns, NS)
    text = datetime.datetime.fromtimestamp(s, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    return text + (".%09d" % f if f else "")


def sparse_window():
    """The first eight whole hours that hold both empty and busy hours."""
    hours = {}
    for t, _, _, _ in rows():
        hours[t // (3600 * NS)] = hours.get(t // (3600 * NS), 0) + 1
    first = min(hours)
    for h in range(first, max(hours)):
        counts = [hours.get(h + k, 0) for k in range(8)]
        if counts[0] and counts.count(0) >= 2 and sum(1 for c in counts if c) >= 3:
            return h * 3600 * NS
    raise SystemExit("no sparse window")


LO = sparse_window()
HI = LO + 8 * 3600 * NS
RANGE = "IN RANGE(%s, %s)" % (iso(LO), iso(HI))


def other_rows():
    """A second table: every third row of the first, a minute later, qty doubled."""
    return [(t + 60 * NS, price, None if qty is None else 2 * qty, side)
            for i, (t, price, qty, side) in enumerate(rows()) if i % 3 == 0]


def write_csv(path, source=rows):
    with open(path, "w") as f:
        f.write("$timestamp,price:double,qty:int64,side:string\n")
        for t, price, qty, side in source():
            f.write("%d,%r,%s,%s\n" % (t, price, "\\N" if qty is None else qty, side))


def duckdb(sql):
    out = subprocess.run(["node", SQL], input=sql, capture_output=True, text=True, check=True).stdout
    return [line.split("\t") for line in out.splitlines() if line]


def value(kind, text):
    if text == "NULL":
        return "NULL"
    if kind == "P":
        return iso(int(text))
    if kind == "R":
        return repr(float(text))
    if kind == "A":
        items = [] if text in ("[]", "") else text.strip("[]").split(", ")
        return "[" + ",".join(items) + "]"
    return text


def case(csv_path, title, types, query, reference, extra="", pending=None):
    """One query case; `reference` is DuckDB SQL over the view t(ns, price, qty, side)."""
    setup = ("CREATE VIEW t AS SELECT \"$timestamp\" AS ns, \"price:double\" AS price, \"qty:int64\" AS qty, "
             "\"side:string\" AS side FROM read_csv('%s', header=true, nullstr='\\N', columns={'$timestamp': "
             "'BIGINT', 'price:double': 'DOUBLE', 'qty:int64': 'BIGINT', 'side:string': 'VARCHAR'});" % csv_path)
    other = setup.replace("CREATE VIEW t ", "CREATE VIEW u ").replace("gb_trades.csv", "gb_other.csv")
    result = duckdb(setup + other + "\n" + reference + ";")
    lines = ["# " + title]
    if pending:
        lines.append("pending " + pending)
    lines.append("query %s%s" % (types, (" " + extra) if extra else ""))
    lines.append(query)
    lines.append("----")
    for row in result:
        lines.append("|".join(value(k, v) for k, v in zip(types, row)))
    lines.append("====")
    return "\n".join(lines) + "\n"


def bucket(seconds):
    return "(ns // %d) * %d" % (seconds * NS, seconds * NS)


def month_bucket(months):
    # months since 1970-01 floored to the step, back to the 1st at 00:00, as ns
    m = "((year(to_timestamp(ns / 1e9)) - 1970) * 12 + month(to_timestamp(ns / 1e9)) - 1)"
    b = "(%s // %d) * %d" % (m, months, months)
    return ("epoch_ns(make_timestamp(1970 + (%s) // 12, (%s) %% 12 + 1, 1, 0, 0, 0))" % (b, b))




def golden():
    tmp = tempfile.mkdtemp()
    csv_path = os.path.join(tmp, "gb_trades.csv")
    write_csv(csv_path)
    write_csv(os.path.join(tmp, "gb_other.csv"), other_rows)
    w = ("WHERE ns >= %d AND ns < %d" % (LO, HI))
    out = ["# Generated by group_by.py (run: /usr/bin/python3 group_by.py golden > group_by.test);",
           "# edit group_by.py, not this file. Expected rows: DuckDB over the same CSV.", "",
           "statement ok",
           "CREATE TABLE \"%s\" ($timestamp TIMESTAMP, price DOUBLE, qty INT64, side SYMBOL(sides)) SHARD_SIZE = 1h"
           % TABLE, "====", "", "statement ok",
           "CREATE TABLE \"%s\" ($timestamp TIMESTAMP, price DOUBLE, qty INT64, side SYMBOL(sides)) SHARD_SIZE = 1h"
           % OTHER, "====", "", "fixture generated group_by.py", ""]
    T = '"%s"' % TABLE

    # --- aggregated by the client (array_accum)
    out.append(case(csv_path, "By a symbol column, on the client: every kind beside array_accum.", "TCIRRA",
                    "SELECT side, count(qty), sum(qty), min(price), max(price), array_accum(qty) FROM %s "
                    "%s GROUP BY side" % (T, RANGE),
                    "SELECT side, count(qty), sum(qty), min(price), max(price), list(qty ORDER BY ns) FILTER "
                    "(WHERE qty IS NOT NULL) FROM t WHERE ns >= %d AND ns < %d GROUP BY side" % (LO, HI),
                    "rowsort"))
    out.append(case(csv_path, "One-hour buckets on the client, every bucket of the range filled.", "PCIRA",
                    "SELECT $timestamp, count(qty), sum(qty), first(price), array_accum(qty) FROM %s %s GROUP BY 1h"
                    % (T, RANGE),
                    "SELECT b, count(qty), sum(qty), arg_min(price, ns), list(qty ORDER BY ns) FILTER (WHERE qty IS "
                    "NOT NULL) FROM range(%d, %d, %d) r(b) LEFT JOIN t ON %s = b GROUP BY b ORDER BY b"
                    % (LO, HI, 3600 * NS, bucket(3600))))
    out.append(case(csv_path, "HAVING on the client, an alias of an aggregation: empty buckets pass it too.", "PCIA",
                    "SELECT $timestamp, count(qty) AS n, sum(qty), array_accum(qty) FROM %s %s GROUP BY 1h "
                    "HAVING n < 12" % (T, RANGE),
                    "SELECT b, count(qty), sum(qty), list(qty ORDER BY ns) FILTER (WHERE qty IS NOT NULL) FROM "
                    "range(%d, %d, %d) r(b) LEFT JOIN t ON %s = b GROUP BY b HAVING count(qty) < 12 ORDER BY b"
                    % (LO, HI, 3600 * NS, bucket(3600))))
    out.append(case(csv_path, "HAVING that an empty group fails: no empty bucket is made.", "PIA",
                    "SELECT $timestamp, sum(qty) AS s, array_accum(qty) FROM %s %s GROUP BY 30min HAVING s > 100"
                    % (T, RANGE),
                    "SELECT %s AS b, sum(qty), list(qty ORDER BY ns) FILTER (WHERE qty IS NOT NULL) FROM t %s "
                    "GROUP BY b HAVING sum(qty) > 100 ORDER BY b" % (bucket(1800), w)))
    out.append(case(csv_path, "Bucket and symbol on the client, ordered and limited.", "PTCIA",
                    "SELECT $timestamp, side, count(qty), sum(qty), array_accum(qty) FROM %s %s GROUP BY 1h, side "
                    "ORDER BY 3 DESC, 1, 2 LIMIT 5" % (T, RANGE),
                    "SELECT %s AS b, side, count(qty) AS n, sum(qty), list(qty ORDER BY ns) FILTER (WHERE qty IS NOT "
                    "NULL) FROM t %s GROUP BY b, side ORDER BY n DESC, b, side LIMIT 5" % (bucket(3600), w)))

    out.append(case(csv_path, "GROUP BY $table over two tables on the client: each table's groups apart.", "TTCIA",
                    "SELECT $table, side, count(qty), sum(qty), array_accum(qty) FROM %s, \"%s\" %s "
                    "GROUP BY $table, side" % (T, OTHER, RANGE),
                    "SELECT tb, side, count(qty), sum(qty), list(qty ORDER BY ns) FILTER (WHERE qty IS NOT NULL) FROM "
                    "(SELECT '%s' AS tb, * FROM t UNION ALL SELECT '%s' AS tb, * FROM u) %s GROUP BY tb, side"
                    % (TABLE, OTHER, w), "rowsort"))
    both = "(SELECT * FROM t UNION ALL SELECT * FROM u)"
    out.append(case(csv_path, "Two tables grouped together by the client: one set of groups of the rows of both, "
                    "in time order.", "TCIAR",
                    "SELECT side, count(qty), sum(qty), array_accum(qty), first(price) FROM %s, \"%s\" %s "
                    "GROUP BY side" % (T, OTHER, RANGE),
                    "SELECT side, count(qty), sum(qty), list(qty ORDER BY ns) FILTER (WHERE qty IS NOT NULL), "
                    "arg_min(price, ns) FROM %s %s GROUP BY side" % (both, w), "rowsort"))
    out.append(case(csv_path, "Two tables in filled one-hour buckets on the client, aggregations of expressions.",
                    "PCIA",
                    "SELECT $timestamp, count(qty), sum(qty * 2), array_accum(qty) FROM %s, \"%s\" %s GROUP BY 1h"
                    % (T, OTHER, RANGE),
                    "SELECT b, count(qty), sum(qty * 2), list(qty ORDER BY ns) FILTER (WHERE qty IS NOT NULL) FROM "
                    "range(%d, %d, %d) r(b) LEFT JOIN %s ON %s = b GROUP BY b ORDER BY b"
                    % (LO, HI, 3600 * NS, both, bucket(3600))))
    out.append(case(csv_path, "Two tables without GROUP BY on the client: one row over both.", "IIR",
                    "SELECT sum(qty * 2), max(qty + 1), last(price) FROM %s, \"%s\" %s" % (T, OTHER, RANGE),
                    "SELECT sum(qty * 2), max(qty + 1), arg_max(price, ns) FROM %s %s" % (both, w)))
    out.append(case(csv_path, "Aggregations of expressions by a symbol column: folded per group from the rows.", "TICRI",
                    "SELECT side, sum(qty * 2), count(qty + 1), min(price + 1), max(qty) FROM %s %s GROUP BY side"
                    % (T, RANGE),
                    "SELECT side, sum(qty * 2), count(qty + 1), min(price + 1), max(qty) FROM t %s GROUP BY side" % w,
                    "rowsort"))
    out.append(case(csv_path, "HAVING over an aggregation of an expression, by its alias and written out.", "TIC",
                    "SELECT side, sum(qty * 2) AS s, count(qty + 1) FROM %s %s GROUP BY side "
                    "HAVING s > 500 AND count(qty + 1) < 21" % (T, RANGE),
                    "SELECT side, sum(qty * 2), count(qty + 1) FROM t %s GROUP BY side "
                    "HAVING sum(qty * 2) > 500 AND count(qty + 1) < 21" % w, "rowsort"))
    out.append(case(csv_path, "Aggregations of expressions in filled one-hour buckets.", "PIC",
                    "SELECT $timestamp, sum(qty * 2), count(qty + 1) FROM %s %s GROUP BY 1h" % (T, RANGE),
                    "SELECT b, sum(qty * 2), count(qty + 1) FROM range(%d, %d, %d) r(b) LEFT JOIN t ON %s = b "
                    "GROUP BY b ORDER BY b" % (LO, HI, 3600 * NS, bucket(3600))))
    for title, dur, months in [("months", "1month", 1), ("quarters", "3month", 3), ("years", "1y", 12)]:
        out.append(case(csv_path, "Calendar buckets of %s (%s) on the client: from the 1st at 00:00." % (title, dur),
                        "PIC",
                        "SELECT $timestamp, sum(qty * 1), count(qty) FROM %s GROUP BY %s" % (T, dur),
                        "SELECT %s AS b, sum(qty), count(qty) FROM t GROUP BY b ORDER BY b" % month_bucket(months)))
    start = LO + 1800 * NS
    out.append(case(csv_path, "Buckets from the range's start (WITH_START AS RANGE), filled.", "PIC",
                    "SELECT $timestamp, sum(qty * 1), count(qty) FROM %s IN RANGE(%s, +4h) "
                    "GROUP BY WITH_START(AS RANGE, 1h)" % (T, iso(start)),
                    "SELECT b, sum(qty), count(qty) FROM range(%d, %d, %d) r(b) LEFT JOIN "
                    "(SELECT * FROM t WHERE ns >= %d) ON %d + ((ns - %d) // %d) * %d = b GROUP BY b ORDER BY b"
                    % (start, start + 4 * 3600 * NS, 3600 * NS, start, start, start, 3600 * NS, 3600 * NS)))
    day = 34200 * NS  # 09:30
    first = int(datetime.datetime(2024, 2, 1, 9, 30, tzinfo=datetime.timezone.utc).timestamp()) * NS
    out.append(case(csv_path, "Days from 09:30 (WITH_DAY_START), every day of the range filled.", "PIC",
                    "SELECT $timestamp, sum(qty * 1), count(qty) FROM %s IN RANGE(%s, +6d) "
                    "GROUP BY WITH_DAY_START(09:30:00, 1d)" % (T, iso(first)),
                    "SELECT b, sum(qty), count(qty) FROM range(%d, %d, %d) r(b) LEFT JOIN "
                    "(SELECT * FROM t WHERE ns >= %d) ON %d + ((ns - %d) // %d) * %d = b GROUP BY b ORDER BY b"
                    % (first, first + 6 * 86400 * NS, 86400 * NS, first, day, day, 86400 * NS, 86400 * NS)))
    empty = int(datetime.datetime(2023, 6, 1, tzinfo=datetime.timezone.utc).timestamp()) * NS
    out.append(case(csv_path, "A range without rows: every bucket is an empty group.", "PIC",
                    "SELECT $timestamp, sum(qty * 1), count(qty) FROM %s IN RANGE(%s, +3h) GROUP BY 1h"
                    % (T, iso(empty)),
                    "SELECT b, sum(qty), count(qty) FROM range(%d, %d, %d) r(b) LEFT JOIN t ON %s = b "
                    "GROUP BY b ORDER BY b" % (empty, empty + 3 * 3600 * NS, 3600 * NS, bucket(3600))))
    out.append("""# A range without rows grouped by a column: no group at all.
query TI
SELECT side, sum(qty * 1) FROM %s IN RANGE(%s, +3h) GROUP BY side
----
====
""" % (T, iso(empty)))
    out.append(case(csv_path, "An aggregation over an expression, ungrouped: the client folds the whole column.", "IC",
                    "SELECT sum(qty * 2), count(qty + 1) FROM %s %s" % (T, RANGE),
                    "SELECT sum(qty * 2), count(qty + 1) FROM t %s" % w))

    # --- aggregated by the nodes
    for title, dur, seconds in [("seconds", "10s", 10), ("minutes", "15min", 900), ("hours", "1h", 3600),
                                ("days", "1d", 86400)]:
        out.append(case(csv_path, "Buckets of %s (%s), over the whole table." % (title, dur), "PCIRRRR",
                        "SELECT $timestamp, count(qty), sum(qty), min(price), max(price), first(price), last(price) "
                        "FROM %s IN RANGE(%s, +1d) GROUP BY %s HAVING count(qty) > 0"
                        % (T, iso(LO), dur),
                        "SELECT %s AS b, count(qty), sum(qty), min(price), max(price), arg_min(price, ns), "
                        "arg_max(price, ns) FROM t WHERE ns >= %d AND ns < %d GROUP BY b HAVING count(qty) > 0 "
                        "ORDER BY b" % (bucket(seconds), LO, LO + 86400 * NS)))
    for title, dur, months in [("months", "1month", 1), ("quarters", "3month", 3), ("years", "1y", 12)]:
        out.append(case(csv_path, "Calendar buckets of %s (%s): from the 1st at 00:00." % (title, dur), "PCIR",
                        "SELECT $timestamp, count(qty), sum(qty), max(price) FROM %s GROUP BY %s" % (T, dur),
                        "SELECT %s AS b, count(qty), sum(qty), max(price) FROM t GROUP BY b ORDER BY b"
                        % month_bucket(months)))
    # (Double sums and means differ in their last bits with the order of
    # the additions across nodes: exact kinds only here.)
    out.append(case(csv_path, "By a symbol column on the nodes.", "TCIRR",
                    "SELECT side, count(qty), sum(qty), min(price), max(price) FROM %s GROUP BY side" % T,
                    "SELECT side, count(qty), sum(qty), min(price), max(price) FROM t GROUP BY side", "rowsort"))
    out.append(case(csv_path, "By bucket and symbol on the nodes, HAVING, ORDER BY and LIMIT.", "PTCI",
                    "SELECT $timestamp, side, count(qty) AS n, sum(qty) FROM %s GROUP BY 1d, side HAVING n > 3 "
                    "ORDER BY 3 DESC, 1, 2 LIMIT 6" % T,
                    "SELECT %s AS b, side, count(qty) AS n, sum(qty) FROM t GROUP BY b, side HAVING n > 3 "
                    "ORDER BY n DESC, b, side LIMIT 6" % bucket(86400)))
    out.append(case(csv_path, "Filled one-hour buckets on the nodes: empty hours count 0.", "PCI",
                    "SELECT $timestamp, count(qty), sum(qty) FROM %s %s GROUP BY 1h" % (T, RANGE),
                    "SELECT b, count(qty), sum(qty) FROM range(%d, %d, %d) r(b) LEFT JOIN t ON %s = b GROUP BY b "
                    "ORDER BY b" % (LO, HI, 3600 * NS, bucket(3600))))

    # --- refusals
    out.append("""# Bad input, each with its position in the clause it names.
statement error 0xb1000039
SELECT $timestamp, count(qty) FROM %s GROUP BY 1h, nope
----
GROUP BY column 'nope' is not present in any selected table.
====

statement error 0xc2000042
SELECT side, count(qty) FROM %s GROUP BY side HAVING max(price) > 1
----
Got unselected function 'max(price)' in the HAVING clause.
====

statement error 0xb1000022
SELECT side, sum(side) FROM %s GROUP BY side
----
Unsupported aggregation: sum(gb/trades.side).
====

statement error 0xc2000042
SELECT side, sum(max(qty)) FROM %s GROUP BY side
----
Invalid nested aggregation: max(qty)
====

# A bucket count past the bound is refused before anything is made.
statement error 0xc2000018
SELECT $timestamp, count(qty), array_accum(qty) FROM %s IN RANGE(2024-01-01, +30d) GROUP BY 1s
----
GROUP BY 1s over the statement's range of table 'gb/trades' makes more than 1000000 buckets: narrow the range or widen the buckets.
====

# GROUP BY $timestamp makes groups only of the rows that exist.
query PCA
SELECT $timestamp, count(qty), array_accum(qty) FROM %s IN RANGE(2024-01-30, 2024-01-30T00:30:00) GROUP BY $timestamp
----""" % ((T,) * 7))
    # expected for the last one: every row of the first ten minutes
    first = int(datetime.datetime(2024, 1, 30, tzinfo=datetime.timezone.utc).timestamp()) * NS
    rs = [r for r in rows() if first <= r[0] < first + 1800 * NS]
    tail = "".join("%s|%d|%s\n" % (iso(t), 0 if q is None else 1, "NULL" if q is None else "[%d]" % q)
                   for t, _, q, _ in rs) + "====\n"
    out.append(tail)
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    if sys.argv[1] == "csv":
        path = os.path.join(sys.argv[2], "gb_trades.csv")
        write_csv(path)
        print("%s %s" % (TABLE, path))
        path = os.path.join(sys.argv[2], "gb_other.csv")
        write_csv(path, other_rows)
        print("%s %s" % (OTHER, path))
    else:
        golden()
