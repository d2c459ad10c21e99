#!/usr/bin/python3
"""Aggregations the nodes compute and the client merges: several tables
grouped by $table, RESTRICT TO, and the kinds beyond the chosen rows.

  aggregated_nodes.py csv DIR    writes the tables' CSV files into DIR and
                                 prints "<table> <file>" for each
  aggregated_nodes.py golden     prints aggregated_nodes.test

The rows come from a fixed seed; prices are multiples of 0.25, so that every
sum of them is exact whatever the order of the additions (the nodes add their
own rows first). The expected rows are computed by DuckDB
(tests/support/duckdb/sql.js, the tests' reference engine) from the same CSV
files, never by the library.
"""
import datetime
import os
import sys
import tempfile

from golden_rows import NS, duck_case, duckdb, lcg, write_fixture

SIDES = ["buy", "sell", "hold"]
START = int(datetime.datetime(2024, 3, 1, tzinfo=datetime.timezone.utc).timestamp()) * NS
TABLES = {"aggn/a": ("aggn_a.csv", 11), "aggn/b": ("aggn_b.csv", 23), "aggn/long": ("aggn_long.csv", 31)}
VERSIONS = ("aggn/versions", "aggn_versions.csv")
KEYED = ("aggn/keyed", "aggn_keyed.csv")
INT64_MAX = 2**63 - 1


def trade_rows(seed):
    """600 rows over six hours, a few seconds to a minute apart; for the long
    table 600 rows over about six months from 2023-11-15, hours apart."""
    random = lcg(seed)
    out = []
    long = seed == 31
    t = START - (107 * 86400 * NS if long else 0)
    for _ in range(600):
        t += (1 + random.below(60)) * NS + random.below(NS)
        if long:
            t += random.below(14) * 3600 * NS
        price = 100 + random.below(80) / 4
        qty = None if random.below(30) == 0 else 1 + random.below(40)
        out.append((t, price, qty, SIDES[random.below(3)]))
    return out


def version_rows():
    """Rows sharing their times: per time several ids, per id several versions."""
    random = lcg(5)
    out = []
    for k in range(40):
        t = START + k * 60 * NS
        for _ in range(1 + random.below(6)):
            out.append((t, random.below(4), random.below(5), (40 + random.below(200)) / 4))
    return out


def keyed_rows():
    """3000 rows over six hours of some 1500 int64 keys, signed, with the
    extremes and a null key now and then, and a null price now and then:
    every node holds many groups of its own and many of the others'."""
    random = lcg(41)
    out = []
    t = START
    for _ in range(3000):
        t += (1 + random.below(13)) * NS + random.below(NS)
        pick = random.below(100)
        if pick == 0:
            k = None
        elif pick == 1:
            k = INT64_MAX
        elif pick == 2:
            k = -INT64_MAX
        else:
            k = (random.below(1500) - 700) * 1000003
        price = None if random.below(25) == 0 else 100 + random.below(80) / 4
        out.append((t, k, price))
    return out


def write_csv(directory):
    for table, (name, seed) in TABLES.items():
        write_fixture(os.path.join(directory, name), "$timestamp,price:double,qty:int64,side:string", trade_rows(seed))
        print(table, os.path.join(directory, name))
    write_fixture(os.path.join(directory, VERSIONS[1]), "$timestamp,id:int64,v:int64,px:double", version_rows())
    print(VERSIONS[0], os.path.join(directory, VERSIONS[1]))
    write_fixture(os.path.join(directory, KEYED[1]), "$timestamp,k:int64,price:double", keyed_rows())
    print(KEYED[0], os.path.join(directory, KEYED[1]))


def views(directory):
    out = []
    for table, (name, _) in TABLES.items():
        view = table.replace("/", "_")
        out.append("CREATE VIEW %s AS SELECT \"$timestamp\" AS ns, \"price:double\" AS price, \"qty:int64\" AS qty, "
                   "\"side:string\" AS side FROM read_csv('%s', header=true, nullstr='\\N', columns={'$timestamp': "
                   "'BIGINT', 'price:double': 'DOUBLE', 'qty:int64': 'BIGINT', 'side:string': 'VARCHAR'});"
                   % (view, os.path.join(directory, name)))
    out.append("CREATE VIEW aggn_versions AS SELECT row_number() OVER () AS r, \"$timestamp\" AS ns, \"id:int64\" AS "
               "id, \"v:int64\" AS v, \"px:double\" AS px FROM read_csv('%s', header=true, columns={'$timestamp': "
               "'BIGINT', 'id:int64': 'BIGINT', 'v:int64': 'BIGINT', 'px:double': 'DOUBLE'});"
               % os.path.join(directory, VERSIONS[1]))
    out.append("CREATE VIEW aggn_keyed AS SELECT \"$timestamp\" AS ns, \"k:int64\" AS k, \"price:double\" AS price "
               "FROM read_csv('%s', header=true, nullstr='\\N', columns={'$timestamp': 'BIGINT', 'k:int64': "
               "'BIGINT', 'price:double': 'DOUBLE'});" % os.path.join(directory, KEYED[1]))
    return "\n".join(out)


def case(directory, title, types, query, reference, extra=""):
    result = duckdb(views(directory) + "\n" + reference + ";")
    return duck_case(title, types, query, result, extra)


def golden():
    tmp = tempfile.mkdtemp()
    with open(os.devnull, "w") as quiet:
        stdout, sys.stdout = sys.stdout, quiet
        write_csv(tmp)
        sys.stdout = stdout
    out = ["# Generated by aggregated_nodes.py (run: /usr/bin/python3 aggregated_nodes.py golden > "
           "aggregated_nodes.test);",
           "# edit aggregated_nodes.py, not this file. Expected rows: DuckDB over the same CSV files.", ""]
    for table in TABLES:
        out += ["statement ok",
                "CREATE TABLE \"%s\" ($timestamp TIMESTAMP, price DOUBLE, qty INT64, side SYMBOL(sides)) "
                "SHARD_SIZE = 10min" % table, "====", ""]
    out += ["statement ok",
            "CREATE TABLE \"%s\" ($timestamp TIMESTAMP, id INT64, v INT64, px DOUBLE) SHARD_SIZE = 10min"
            % VERSIONS[0], "====", "",
            "statement ok",
            "CREATE TABLE \"%s\" ($timestamp TIMESTAMP, k INT64, price DOUBLE) SHARD_SIZE = 10min" % KEYED[0],
            "====", "", "fixture generated aggregated_nodes.py", ""]

    A = '"aggn/a"'
    for title, dur, seconds, rng in [("seconds", "10s", 10, " IN RANGE(2024-03-01T01:00:00, +10min)"),
                                     ("minutes", "15min", 900, ""), ("hours", "1h", 3600, "")]:
        where = ""
        if rng:
            where = "WHERE ns >= epoch_ns(TIMESTAMP '2024-03-01 01:00:00') AND ns < epoch_ns(TIMESTAMP '2024-03-01 01:10:00')"
        out.append(case(tmp, "Buckets of %s (%s) computed by the nodes; HAVING drops the empty ones." % (title, dur),
                        "PCIRRRR",
                        "SELECT $timestamp, count(qty), sum(qty), min(price), max(price), first(price), last(price) "
                        "FROM %s%s GROUP BY %s HAVING count(qty) > 0" % (A, rng, dur),
                        "SELECT (ns // %d) * %d AS b, count(qty), sum(qty), min(price), max(price), arg_min(price, ns), "
                        "arg_max(price, ns) FROM aggn_a %s GROUP BY b HAVING count(qty) > 0 ORDER BY b"
                        % (seconds * NS, seconds * NS, where)))
    month = "((year(to_timestamp(ns / 1e9)) - 1970) * 12 + month(to_timestamp(ns / 1e9)) - 1)"
    for title, dur, months in [("months", "1month", 1), ("quarters", "3month", 3), ("years", "1y", 12)]:
        b = "(%s // %d) * %d" % (month, months, months)
        start = "epoch_ns(make_timestamp(1970 + (%s) // 12, (%s) %% 12 + 1, 1, 0, 0, 0))" % (b, b)
        out.append(case(tmp, "Calendar buckets of %s (%s): the 1st at 00:00, steps from January 1970." % (title, dur),
                        "PCIRR",
                        "SELECT $timestamp, count(qty), sum(qty), max(price), sum(price) FROM \"aggn/long\" GROUP BY %s"
                        % dur,
                        "SELECT %s AS b, count(qty), sum(qty), max(price), sum(price) FROM aggn_long GROUP BY b ORDER BY b"
                        % start))
    out.append(case(tmp, "By an int64 column of some 1500 keys, many of them on several nodes: every group once, in key "
                    "order (the null key first, the extremes at the ends).", "ICCRRR",
                    "SELECT k, count($timestamp), count(price), sum(price), min(price), max(price) FROM \"%s\" "
                    "GROUP BY k" % KEYED[0],
                    "SELECT k, count(*), count(price), sum(price), min(price), max(price) FROM aggn_keyed "
                    "GROUP BY k ORDER BY k NULLS FIRST"))
    out.append(case(tmp, "By a symbol column: its codes grouped on the nodes, shown as texts.", "TCIRR",
                    "SELECT side, count(qty), sum(qty), min(price), sum(price) FROM %s GROUP BY side" % A,
                    "SELECT side, count(qty), sum(qty), min(price), sum(price) FROM aggn_a GROUP BY side", "rowsort"))
    # A group's rows lie on several nodes: a node holding part of a group
    # must not drop it by HAVING, whatever the condition (a count that only
    # the merged group reaches, one that a part passes and the whole fails).
    for having in ["count(qty) > 181", "count(qty) < 200", "sum(qty) > 3700 AND max(price) >= 119.5",
                   "count(qty) > 200 OR sum(qty) < 3700"]:
        out.append(case(tmp, "By symbol, HAVING %s over the merged groups." % having, "TCIR",
                        "SELECT side, count(qty), sum(qty), max(price) FROM %s GROUP BY side HAVING %s" % (A, having),
                        "SELECT side, count(qty), sum(qty), max(price) FROM aggn_a GROUP BY side HAVING %s" % having,
                        "rowsort"))
    out.append(case(tmp, "By bucket and symbol, HAVING, ORDER BY and LIMIT over the merged groups.", "PTCI",
                    "SELECT $timestamp, side, count(qty) AS n, sum(qty) FROM %s GROUP BY 1h, side HAVING n > 30 "
                    "ORDER BY 3 DESC, 1, 2 LIMIT 4" % A,
                    "SELECT (ns // %d) * %d AS b, side, count(qty) AS n, sum(qty) FROM aggn_a GROUP BY b, side "
                    "HAVING n > 30 ORDER BY n DESC, b, side LIMIT 4" % (3600 * NS, 3600 * NS)))

    out.append(case(tmp, "WHERE on a symbol column and numbers, applied by the nodes before they aggregate.", "CIR",
                    "SELECT count(qty), sum(qty), sum(price) FROM %s WHERE side = 'buy' AND qty > 20" % A,
                    "SELECT count(qty), sum(qty), sum(price) FROM aggn_a WHERE side = 'buy' AND qty > 20"))
    out.append(case(tmp, "No row passes: one row all the same, a count of 0 and no sum.", "CI",
                    "SELECT count(qty), sum(qty) FROM %s WHERE side = 'none'" % A,
                    "SELECT count(qty), sum(qty) FROM aggn_a WHERE side = 'none'"))

    # Neighbours in time order (nulls left out): the nodes hold shards apart
    # in time, so the client joins their spans in time order.
    out.append(case(tmp, "Changes between neighbours over the whole table (the nodes' spans joined in time order), and an exact product.", "CIRI",
                    "SELECT adjacent_count(qty), sum_of_abs_changes(qty), sum_of_abs_changes(price), product(qty) "
                    "FROM %s WHERE qty IS NOT NULL AND $timestamp < 2024-03-01T00:03:00" % A,
                    "SELECT count(*) FILTER (WHERE qty <> pq), sum(abs(qty - pq)), sum(abs(price - pp)), "
                    "product(qty)::BIGINT FROM (SELECT qty, price, lag(qty) OVER (ORDER BY ns) AS pq, lag(price) "
                    "OVER (ORDER BY ns) AS pp FROM aggn_a WHERE qty IS NOT NULL AND ns < epoch_ns(TIMESTAMP "
                    "'2024-03-01 00:03:00'))"))
    out.append(case(tmp, "Changes between neighbours per hour: computed by the client from the rows (a node's rows of one hour need not lie next to each other in time).", "PCI",
                    "SELECT $timestamp, adjacent_count(qty), sum_of_abs_changes(qty) FROM %s WHERE qty IS NOT NULL "
                    "GROUP BY 1h" % A,
                    "SELECT b, count(*) FILTER (WHERE qty <> pq), coalesce(sum(abs(qty - pq)), 0) FROM (SELECT "
                    "(ns // %d) * %d AS b, qty, lag(qty) OVER (PARTITION BY ns // %d ORDER BY ns) AS pq FROM aggn_a "
                    "WHERE qty IS NOT NULL) GROUP BY b ORDER BY b" % (3600 * NS, 3600 * NS, 3600 * NS)))

    both = "\"aggn/a\", \"aggn/b\""
    union = ("(SELECT 'aggn/a' AS tab, * FROM aggn_a UNION ALL SELECT 'aggn/b' AS tab, * FROM aggn_b)")
    out.append(case(tmp, "Two tables grouped by $table: each table's own groups, computed by its nodes.", "TCIRR",
                    "SELECT $table, count(qty), sum(qty), min(price), sum(price) FROM %s GROUP BY $table" % both,
                    "SELECT tab, count(qty), sum(qty), min(price), sum(price) FROM %s GROUP BY tab" % union,
                    "rowsort"))
    out.append(case(tmp, "Two tables by $table and a symbol column.", "TTCI",
                    "SELECT $table, side, count(qty), sum(qty) FROM %s GROUP BY $table, side" % both,
                    "SELECT tab, side, count(qty), sum(qty) FROM %s GROUP BY tab, side" % union, "rowsort"))
    out.append(case(tmp, "The kinds beyond the chosen rows, by a symbol column: exact over three nodes.", "TRCRIR",
                    "SELECT side, median(qty), distinct_count(qty), spread(price), sum_of_squares(qty), avg(price) "
                    "FROM \"aggn/a\" GROUP BY side",
                    "SELECT side, median(qty), count(DISTINCT qty), max(price) - min(price), sum(qty * qty), "
                    "avg(price) FROM aggn_a GROUP BY side", "rowsort"))
    # RESTRICT TO: per $table, $timestamp and id the row of the largest v
    # (of equal ones the earliest row), before the nodes aggregate.
    restricted = ("SELECT * FROM aggn_versions QUALIFY row_number() OVER (PARTITION BY ns, id ORDER BY v DESC, r) "
                  "= 1")
    out.append(case(tmp, "RESTRICT TO the row of the largest version per time and id.", "CR",
                    "SELECT count(px), sum(px) FROM \"aggn/versions\" RESTRICT TO max(v) BY $table, $timestamp, id",
                    "SELECT count(px), sum(px) FROM (%s)" % restricted))
    first = "SELECT * FROM aggn_versions QUALIFY row_number() OVER (PARTITION BY ns ORDER BY r) = 1"
    out.append(case(tmp, "RESTRICT TO the first row of each time, in ten-minute buckets.", "PCR",
                    "SELECT $timestamp, count(px), sum(px) FROM \"aggn/versions\" IN RANGE(2024-03-01, +40min) "
                    "RESTRICT TO first(v) GROUP BY 10min",
                    "SELECT (ns // 600000000000) * 600000000000 AS b, count(px), sum(px) FROM (%s) "
                    "GROUP BY 1 ORDER BY 1" % first))
    # RESTRICT TO where the client reads the rows: the same choice, made by
    # the client after the WHERE.
    out.append(case(tmp, "RESTRICT TO over the rows read: the largest version per time and id.", "PIIR",
                    "SELECT $timestamp, id, v, px FROM \"aggn/versions\" IN RANGE(2024-03-01, +10min) "
                    "RESTRICT TO max(v) BY $table, $timestamp, id",
                    "SELECT ns, id, v, px FROM (%s) WHERE ns < epoch_ns(TIMESTAMP '2024-03-01 00:10:00') "
                    "ORDER BY ns, id" % restricted, "rowsort"))
    smallest = ("SELECT * FROM aggn_versions WHERE v > 0 QUALIFY row_number() OVER (PARTITION BY ns ORDER BY "
                "abs(v - 0), r) = 1")
    out.append(case(tmp, "RESTRICT TO abs_min after the WHERE, in ten-minute buckets the client groups.", "PCRA",
                    "SELECT $timestamp, count(px), sum(px), array_accum(id) FROM \"aggn/versions\" IN RANGE(2024-03-01, "
                    "+40min) WHERE v > 0 RESTRICT TO abs_min(v) GROUP BY 10min",
                    "SELECT (ns // 600000000000) * 600000000000 AS b, count(px), sum(px), list(id ORDER BY ns) FROM (%s) "
                    "GROUP BY 1 ORDER BY 1" % smallest))
    last = "SELECT * FROM aggn_versions QUALIFY row_number() OVER (PARTITION BY ns, id ORDER BY r DESC) = 1"
    out.append(case(tmp, "RESTRICT TO the last row per time and id, aggregated without grouping on the client.",
                    "CIR",
                    "SELECT count(px), sum(v * 1), max(px) FROM \"aggn/versions\" RESTRICT TO last(v) BY $table, $timestamp, id",
                    "SELECT count(px), sum(v), max(px) FROM (%s)" % last))

    # Several tables without GROUP BY $table: one set of groups of both.
    out.append(case(tmp, "Two tables merged into one group: the nodes' states of both tables merged.", "CIRRRR",
                    "SELECT count(qty), sum(qty), min(price), max(price), first(price), last(price) FROM %s" % both,
                    "SELECT count(qty), sum(qty), min(price), max(price), arg_min(price, ns), arg_max(price, ns) "
                    "FROM %s" % union))
    out.append(case(tmp, "Two tables merged by a symbol column.", "TCIRR",
                    "SELECT side, count(qty), sum(qty), max(price), sum(price) FROM %s GROUP BY side" % both,
                    "SELECT side, count(qty), sum(qty), max(price), sum(price) FROM %s GROUP BY side" % union,
                    "rowsort"))
    out.append(case(tmp, "By two columns: the nodes key the groups by packed values.", "TICR",
                    "SELECT side, qty, count(price), sum(price) FROM %s WHERE qty < 4 GROUP BY side, qty" % A,
                    "SELECT side, qty, count(price), sum(price) FROM aggn_a WHERE qty < 4 GROUP BY side, qty",
                    "rowsort"))
    out.append(case(tmp, "Two tables merged by two columns: equal packed keys of both tables make one group.",
                    "TICR",
                    "SELECT side, qty, count(price), sum(price) FROM %s WHERE qty < 4 GROUP BY side, qty" % both,
                    "SELECT side, qty, count(price), sum(price) FROM %s WHERE qty < 4 GROUP BY side, qty" % union,
                    "rowsort"))
    out.append("""# A column of two types in the merged tables: the states of one cannot
# merge into the other's.
statement ok
CREATE TABLE "aggn/mixed" ($timestamp TIMESTAMP, qty DOUBLE, side STRING) SHARD_SIZE = 10min
====

statement ok
INSERT INTO "aggn/mixed" ($timestamp, qty, side) VALUES (2024-03-01T00:00:00, 1.5, 'buy')
====

statement error 0xb1000022 different types
SELECT sum(qty) FROM "aggn/a", "aggn/mixed"
====

# Grouped by a column of two types: the groups cannot be one set.
statement error 0xb1000022 differ in type
SELECT qty, count($timestamp) FROM "aggn/a", "aggn/mixed" GROUP BY qty
====
""")
    out.append(case(tmp, "Two tables merged by hour and symbol, HAVING on the merged counts.", "PTCIR",
                    "SELECT $timestamp, side, count(qty), sum(qty), first(price) FROM %s GROUP BY 1h, side "
                    "HAVING count(qty) > 35" % both,
                    "SELECT (ns // %d) * %d AS b, side, count(qty), sum(qty), arg_min(price, ns) FROM %s "
                    "GROUP BY b, side HAVING count(qty) > 35 ORDER BY b, side" % (3600 * NS, 3600 * NS, union)))
    out.append(case(tmp, "Two tables merged by hour over a range: the empty buckets filled once for both.", "PCI",
                    "SELECT $timestamp, count(qty), sum(qty) FROM %s IN RANGE(2024-03-01T04:00:00, "
                    "2024-03-01T08:00:00) GROUP BY 1h" % both,
                    "SELECT b, count(qty), sum(qty) FROM (SELECT epoch_ns(h) AS b FROM "
                    "generate_series(TIMESTAMP '2024-03-01 04:00:00', TIMESTAMP '2024-03-01 07:00:00', INTERVAL 1 "
                    "HOUR) g(h)) LEFT JOIN (SELECT (ns // %d) * %d AS bb, qty FROM %s) ON bb = b GROUP BY b ORDER BY b"
                    % (3600 * NS, 3600 * NS, union)))
    print("\n".join(out), end="")


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "csv":
        write_csv(sys.argv[2])
    elif len(sys.argv) >= 2 and sys.argv[1] == "golden":
        golden()
    else:
        raise SystemExit(__doc__)
