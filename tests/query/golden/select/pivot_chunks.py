#!/usr/bin/python3
"""PIVOT ON a symbol column with GROUP BY a time bucket over a table large
enough that the client groups its rows in several runs of whole buckets at
once: the order-dependent kinds (first, last) beside counts, sums, minima and
maxima, a symbol met only near the end, NULL symbols, prices and quantities,
rows that share a time, a stretch of rows whose symbol is NULL (buckets of no
pivot value) and a stretch without rows.

  pivot_chunks.py csv DIR    writes pk_trades.csv into DIR and prints "<table> <file>"
  pivot_chunks.py golden     prints pivot_chunks.test

The expected rows are DuckDB's PIVOT of the (bucket, symbol) groups
(tests/support/duckdb/sql.js) over the same CSV, never the library's: first
and last are the price of the symbol's earliest and latest row of non-null
price in the bucket (arg_min and arg_max by time: no symbol has two rows at
one time), counts of no rows 0, the other kinds NULL; buckets are epoch
arithmetic.
"""
import datetime
import os
import sys
import tempfile

from golden_rows import NS, duckdb, iso, lcg, value, write_fixture

TABLE = "pk/trades"
START = int(datetime.datetime(2024, 5, 6, 0, 0, tzinfo=datetime.timezone.utc).timestamp()) * NS
ROWS = 120_000
SYMBOLS = ["ADA", "BTC", "DOT", "ETH", "SOL", "XRP"]
LATE = "ZEC"  # only in the last rows
# Rows whose symbol is NULL, and no rows at all, over these stretches.
NULL_STRETCH = (START + 3 * 3600 * NS, START + 3 * 3600 * NS + 20 * 60 * NS)
EMPTY_STRETCH = (START + 5 * 3600 * NS, START + 5 * 3600 * NS + 15 * 60 * NS)


def rows():
    """(ns, price or None, qty or None, symbol or None), in time order."""
    random = lcg(1730)
    out = []
    t = START
    at_time = set()  # the symbols of the rows at time t so far
    for i in range(ROWS):
        # One row in eight shares the time of the row before (another symbol).
        same = i > 0 and random.below(8) == 0
        if not same:
            t += random.below(600) * 1_000_000 + random.below(1_000_000)
            while EMPTY_STRETCH[0] <= t < EMPTY_STRETCH[1]:
                t = EMPTY_STRETCH[1] + random.below(NS)
            at_time = set()
        pool = SYMBOLS + [LATE] if i >= ROWS - ROWS // 20 else SYMBOLS
        symbol = pool[random.below(len(pool))]
        while symbol in at_time:
            symbol = pool[(pool.index(symbol) + 1) % len(pool)]
        at_time.add(symbol)
        if NULL_STRETCH[0] <= t < NULL_STRETCH[1] or random.below(17) == 0:
            symbol = None
        price = None if random.below(29) == 0 else (1000000 + random.below(9000000)) / 1000
        qty = None if random.below(23) == 0 else random.below(2000) - 1000
        out.append((t, price, qty, symbol))
    return out


def write_csv(path):
    write_fixture(path, "$timestamp,price:double,qty:int64,symbol:string", rows())


def symbols(lo=None, hi=None):
    """The symbols of the rows of [lo, hi), every row without bounds."""
    return sorted({s for ns, _, _, s in rows() if s is not None and (lo is None or lo <= ns < hi)})


# (our aggregation, its pivoted column name's kind, DuckDB's, its letter)
KINDS = [("last(price)", "last(%s.price)", "arg_max(price, ns) FILTER (WHERE price IS NOT NULL)", "R"),
         ("first(price)", "first(%s.price)", "arg_min(price, ns) FILTER (WHERE price IS NOT NULL)", "R"),
         ("count(qty)", "count(%s.qty)", "count(qty)", "C"),
         ("sum(qty)", "sum(%s.qty)", "sum(qty)", "I"),
         ("min(price)", "min(%s.price)", "min(price)", "R"),
         ("max(qty)", "max(%s.qty)", "max(qty)", "I")]


def view(tmp):
    return ("CREATE VIEW t AS SELECT \"$timestamp\" AS ns, \"price:double\" AS price, \"qty:int64\" AS qty, "
            "\"symbol:string\" AS symbol FROM read_csv('%s', header=true, nullstr='\\N', columns={'$timestamp': "
            "'BIGINT', 'price:double': 'DOUBLE', 'qty:int64': 'BIGINT', 'symbol:string': 'VARCHAR'});"
            % os.path.join(tmp, "pk_trades.csv"))


def pivoted(seconds, syms, where=""):
    """DuckDB's PIVOT of the (bucket, symbol) groups: one row per bucket with a row of a symbol."""
    width = seconds * NS
    using = ", ".join("%s AS k%d" % (duck, k) for k, (_, _, duck, _) in enumerate(KINDS))
    return ("PIVOT (SELECT ns // %d * %d AS b, symbol, price, qty, ns FROM t WHERE symbol IS NOT NULL %s) "
            "ON symbol IN (%s) USING %s GROUP BY b"
            % (width, width, where, ", ".join("'%s'" % s for s in syms), using))


def columns(syms, prefix=""):
    out = []
    for s in syms:
        for k, (_, _, _, letter) in enumerate(KINDS):
            c = '%s"%s_k%d"' % (prefix, s, k)
            out.append("coalesce(%s, 0)" % c if letter == "C" else c)
    return ", ".join(out)


def case(title, types, query, names, rows):
    lines = ["# " + title, "query %s names" % types, query, "----", "|".join(names)]
    lines += ["|".join(value(k, v) for k, v in zip(types, row)) for row in rows]
    return "\n".join(lines + ["===="]) + "\n"


def golden():
    tmp = tempfile.mkdtemp()
    write_csv(os.path.join(tmp, "pk_trades.csv"))
    out = ["# Generated by pivot_chunks.py (run: /usr/bin/python3 pivot_chunks.py golden > pivot_chunks.test);",
           "# edit pivot_chunks.py, not this file. Expected rows: DuckDB's PIVOT over the same CSV.", ""]
    out += ["statement ok",
            "CREATE TABLE \"%s\" ($timestamp TIMESTAMP, price DOUBLE, qty INT64, symbol SYMBOL(pk_symbols)) "
            "SHARD_SIZE = 1h" % TABLE,
            "====", "", "fixture generated pivot_chunks.py", ""]
    select = ", ".join(ours for ours, _, _, _ in KINDS)
    every = symbols()
    types = "P" + "".join(letter for _, _, _, letter in KINDS) * len(every)
    names = ["$timestamp"] + [name % s for s in every for _, name, _, _ in KINDS]
    T = '"%s"' % TABLE
    # Seven-minute buckets over every row: every bucket from the first with
    # a row of a symbol to the last is a row, those of none (the NULL
    # stretch and the stretch without rows hold whole ones) with each kind's
    # empty value.
    out.append(case("Seven-minute buckets over every row, several kinds per symbol; a symbol met only at the "
                    "end; buckets of NULL symbols alone and of no rows take each kind's empty value.", types,
                    "SELECT $timestamp, %s, symbol FROM %s GROUP BY 7min PIVOT ON symbol" % (select, T), names,
                    duckdb(view(tmp) + "\nWITH p AS (%s), g AS (SELECT b FROM range((SELECT min(b) FROM p), "
                           "(SELECT max(b) FROM p) + 1, %d) r(b)) SELECT g.b, %s FROM g LEFT JOIN p ON g.b = p.b "
                           "ORDER BY g.b;" % (pivoted(420, every), 420 * NS, columns(every, "p.")))))
    # One-minute buckets over a range of six hours: every bucket of the
    # range is a row, those of no pivot value with each kind's empty value.
    lo = START + 30 * 60 * NS
    hi = lo + 6 * 3600 * NS
    minute = 60 * NS
    inside = symbols(lo, hi)
    types = "P" + "".join(letter for _, _, _, letter in KINDS) * len(inside)
    names = ["$timestamp"] + [name % s for s in inside for _, name, _, _ in KINDS]
    where = "AND ns >= %d AND ns < %d" % (lo, hi)
    out.append(case("One-minute buckets over six hours of the rows: every bucket of the range, the empty ones "
                    "with a count of 0 and NULL otherwise.", types,
                    "SELECT $timestamp, %s, symbol FROM %s IN RANGE(%s, %s) GROUP BY 1min PIVOT ON symbol"
                    % (select, T, iso(lo), iso(hi)), names,
                    duckdb(view(tmp) + "\nWITH g AS (SELECT %d + i * %d AS b FROM range(%d) r(i)), "
                           "p AS (%s) SELECT g.b, %s FROM g LEFT JOIN p ON g.b = p.b ORDER BY g.b;"
                           % (lo, minute, (hi - lo) // minute, pivoted(60, inside, where), columns(inside, "p.")))))
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    if sys.argv[1] == "csv":
        path = os.path.join(sys.argv[2], "pk_trades.csv")
        write_csv(path)
        print("%s %s" % (TABLE, path))
    else:
        golden()
