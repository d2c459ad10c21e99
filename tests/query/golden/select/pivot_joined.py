"""Checks the hand-worked rows of pivot_joined.test against DuckDB.

Run: /usr/bin/python3 pivot_joined.py (needs node and the reference engine
of tests/support/duckdb). For every case below it builds the joined rows
with SQL's as-of join (ASOF LEFT JOIN ... ON time >= time: the latest row at
or before; the fixture has no NULL value and no two rows of one table at one
time, so that is the join's rule), pivots them with DuckDB's PIVOT and
compares the result, value by value, with the rows the golden file expects
for the same statement. RIGHT is the sides swapped, FULL both sides' times
joined to each side, and a name two tables share written alone is the
UNION ALL of their columns joined as one more side.

It prints one line per case and exits with 1 when any differs.
"""
import os
import sys

from golden_rows import NS, duckdb, iso

HERE = os.path.dirname(os.path.abspath(__file__))
BASE = 1704067200  # 2024-01-01T00:00:00 UTC, in seconds

SETUP = """
CREATE TABLE jl AS SELECT * FROM (VALUES (10, 'P', 1), (30, 'Q', 2), (50, 'P', 3)) v(s, y, v);
CREATE TABLE jr AS SELECT * FROM (VALUES (20, 7, 10), (40, 8, 20)) v(s, k, w);
CREATE TABLE jm AS SELECT * FROM (VALUES (5, 'Q', 100), (35, 'R', 200)) v(s, y, w);
"""

# The joined rows of each join, one column per name the cases read.
LEFT = "SELECT jl.s, jl.y, jl.v, jr.k, jr.w FROM jl ASOF LEFT JOIN jr ON jl.s >= jr.s"
RIGHT = "SELECT jr.s, jl.y, jl.v, jr.k, jr.w FROM jr ASOF LEFT JOIN jl ON jr.s >= jl.s"
FULL = ("WITH times AS (SELECT s FROM jl UNION SELECT s FROM jr) SELECT times.s, jl.y, jl.v, jr.k, jr.w "
        "FROM times ASOF LEFT JOIN jl ON times.s >= jl.s ASOF LEFT JOIN jr ON times.s >= jr.s")
# jl LEFT jm: y the merged one, ly and my each table's own.
LEFT_M = ("WITH ys AS (SELECT s, y FROM jl UNION ALL SELECT s, y FROM jm) "
          "SELECT jl.s, ys.y, jl.y AS ly, jm.y AS my, jl.v, jm.w FROM jl "
          "ASOF LEFT JOIN ys ON jl.s >= ys.s ASOF LEFT JOIN jm ON jl.s >= jm.s")
# jr LEFT jm: w the merged one, mw jm's own.
RIGHT_M = ("WITH ws AS (SELECT s, w FROM jr UNION ALL SELECT s, w FROM jm) "
           "SELECT jr.s, jm.y, jr.k, ws.w, jm.w AS mw FROM jr "
           "ASOF LEFT JOIN ws ON jr.s >= ws.s ASOF LEFT JOIN jm ON jr.s >= jm.s")


def pivot(rows, on, using, order="1", values=""):
    """DuckDB's PIVOT of the joined rows `rows` by the expression `on`: a row
    per time that has a non-NULL pivot value, the first column the time;
    `order` by column numbers. DuckDB orders the pivot values by their texts,
    the golden file numbers by value: `values` lists them in that order
    where the two differ."""
    on_values = " IN (%s)" % values if values else ""
    return ("SELECT * FROM (PIVOT (SELECT *, %s AS pv FROM (%s) WHERE %s IS NOT NULL) ON pv%s USING %s GROUP BY s) "
            "ORDER BY %s" % (on, rows, on, on_values, using, order))


def per_minute(rows, on, using):
    return ("PIVOT (SELECT s // 60 * 60 AS b, *, %s AS pv FROM (%s) WHERE %s IS NOT NULL) ON pv USING %s "
            "GROUP BY b ORDER BY b" % (on, rows, on, using))


def having(pivoted, condition):
    """The pivoted rows that hold `condition`, by time."""
    return "SELECT * FROM (%s) WHERE %s ORDER BY 1" % (pivoted, condition)


K = "first(k) AS k"
CASES = [
    ("SELECT $timestamp, k, y FROM jl LEFT ASOF JOIN jr PIVOT ON y", pivot(LEFT, "y", K)),
    ("SELECT $timestamp, k FROM jl LEFT ASOF JOIN jr PIVOT ON y", pivot(LEFT, "y", K)),
    ("SELECT $timestamp, jr.k FROM jl LEFT ASOF JOIN jr PIVOT ON jl.y", pivot(LEFT, "y", K)),
    ("SELECT $timestamp, last(k) FROM jl LEFT ASOF JOIN jr GROUP BY $timestamp PIVOT ON y", pivot(LEFT, "y", K)),
    ("SELECT $timestamp, last(jr.k), jl.y FROM jl LEFT ASOF JOIN jr GROUP BY 1min PIVOT ON jl.y",
     per_minute(LEFT, "y", "arg_max(k, s)")),
    ("SELECT $timestamp, last(k) AS lk, y FROM jl LEFT ASOF JOIN jr GROUP BY 1min PIVOT ON y HAVING Q.lk > 6",
     having(per_minute(LEFT, "y", "arg_max(k, s)"), '"Q" > 6')),
    ("SELECT $timestamp, last(k) AS lk, y FROM jl LEFT ASOF JOIN jr GROUP BY 1min PIVOT ON y HAVING Q.lk > 7",
     having(per_minute(LEFT, "y", "arg_max(k, s)"), '"Q" > 7')),
    ("SELECT $timestamp, last(jm.w), y FROM jr LEFT ASOF JOIN jm GROUP BY 1min PIVOT ON y HAVING last(Q.w) > 50",
     having(per_minute(RIGHT_M, "y", "arg_max(mw, s)"), '"Q" > 50')),
    ("SELECT $timestamp, last(jm.w), y FROM jr LEFT ASOF JOIN jm GROUP BY 1min PIVOT ON y HAVING last(Q.w) < 50",
     having(per_minute(RIGHT_M, "y", "arg_max(mw, s)"), '"Q" < 50')),
    ("SELECT $timestamp, last(w), y FROM jr LEFT ASOF JOIN jm GROUP BY 1min PIVOT ON y HAVING last(Q.w) < 50",
     having(per_minute(RIGHT_M, "y", "arg_max(w, s)"), '"Q" < 50')),
    ("SELECT $timestamp, k FROM jl LEFT ASOF JOIN jr PIVOT ON y ORDER BY Q.k DESC",
     pivot(LEFT, "y", K, "3 DESC NULLS LAST, 1")),
    ("SELECT $timestamp, k FROM jl LEFT ASOF JOIN jr WHERE y = 'P' PIVOT ON y",
     pivot(LEFT + " WHERE jl.y = 'P'", "y", K)),
    ("SELECT $timestamp, k FROM jl LEFT ASOF JOIN jr PIVOT ON y ORDER BY k DESC",
     pivot(LEFT, "y", K, "2 DESC NULLS LAST, 3 DESC NULLS LAST, 1")),
    ("SELECT $timestamp, k FROM jl RIGHT ASOF JOIN jr PIVOT ON y", pivot(RIGHT, "y", K)),
    ("SELECT $timestamp, k, w FROM jl FULL ASOF JOIN jr PIVOT ON jl.y", pivot(FULL, "y", K + ", first(w) AS w")),
    ("SELECT $timestamp, v FROM jl LEFT ASOF JOIN jr PIVOT ON jr.k", pivot(LEFT, "k", "first(v) AS v")),
    ("SELECT $timestamp, v, w FROM jl RIGHT ASOF JOIN jr PIVOT ON k",
     pivot(RIGHT, "k", "first(v) AS v, first(w) AS w")),
    ("SELECT $timestamp, v, k FROM jl FULL ASOF JOIN jr PIVOT ON k", pivot(FULL, "k", "first(v) AS v")),
    ("SELECT $timestamp, k FROM jl LEFT ASOF JOIN jr PIVOT ON jl.v * 2", pivot(LEFT, "v * 2", K)),
    ("SELECT $timestamp, v, v + k FROM jl LEFT ASOF JOIN jr PIVOT ON v + k", pivot(LEFT, "v + k", "first(v) AS v", values="9, 11")),
    ("SELECT $timestamp, v, y FROM jl LEFT ASOF JOIN jm PIVOT ON y", pivot(LEFT_M, "y", "first(v) AS v")),
    ("SELECT $timestamp, v FROM jl LEFT ASOF JOIN jm PIVOT ON jl.y", pivot(LEFT_M, "ly", "first(v) AS v")),
    ("SELECT $timestamp, v, w FROM jl LEFT ASOF JOIN jm PIVOT ON jm.y",
     pivot(LEFT_M, "my", "first(v) AS v, first(w) AS w")),
    ("SELECT $timestamp, v, y FROM jl LEFT ASOF JOIN jm PIVOT ON jm.y",
     pivot(LEFT_M, "my", "first(v) AS v, first(y) AS y")),
    ("SELECT $timestamp, v, jl.y FROM jl LEFT ASOF JOIN jm PIVOT ON jm.y",
     pivot(LEFT_M, "my", "first(v) AS v, first(ly) AS y")),
    ("SELECT $timestamp, last(w), count(v) FROM jl LEFT ASOF JOIN jm GROUP BY 1min PIVOT ON jm.y",
     per_minute(LEFT_M, "my", "arg_max(w, s) AS w, count(v) AS n")),
    ("SELECT $timestamp, w FROM jr LEFT ASOF JOIN jm PIVOT ON y", pivot(RIGHT_M, "y", "first(w) AS w")),
    ("SELECT $timestamp, w, y FROM jr LEFT ASOF JOIN jm WHERE jr.w > 0 PIVOT ON y",
     pivot(RIGHT_M + " WHERE jr.w > 0", "y", "first(w) AS w")),
    ("SELECT $timestamp, w, k * 2 FROM jr LEFT ASOF JOIN jm PIVOT ON k * 2", pivot(RIGHT_M, "k * 2", "first(w) AS w")),
    ("SELECT $timestamp, w FROM jr LEFT ASOF JOIN jm PIVOT ON k * 2", pivot(RIGHT_M, "k * 2", "first(w) AS w")),
    ("SELECT $timestamp, k, jm.w, k * 2 FROM jr LEFT ASOF JOIN jm PIVOT ON k * 2",
     pivot(RIGHT_M, "k * 2", "first(k) AS k, first(mw) AS w")),
]


def expected_rows():
    """The golden file's expected rows by statement (the names line left out)."""
    out = {}
    with open(os.path.join(HERE, "pivot_joined.test")) as f:
        records = f.read().split("\n====\n")
    for record in records:
        lines = [line for line in record.splitlines() if line and not line.startswith("#")]
        if not lines or not lines[0].startswith("query") or "----" not in lines:
            continue
        cut = lines.index("----")
        rows = lines[cut + 1:]
        if "names" in lines[0].split():
            rows = rows[1:]
        out[lines[1]] = rows
    return out


def text(column, value):
    if column == 0:
        return iso((BASE + int(value)) * NS)
    return value


def main():
    expected = expected_rows()
    failed = 0
    for statement, reference in CASES:
        got = ["|".join(text(c, v) for c, v in enumerate(row)) for row in duckdb(SETUP + reference + ";")]
        want = expected.get(statement)
        if want == got:
            print("ok      " + statement)
            continue
        failed += 1
        print("DIFFERS " + statement)
        print("  golden: %s" % want)
        print("  duckdb: %s" % got)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
