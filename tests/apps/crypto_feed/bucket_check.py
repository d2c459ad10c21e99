#!/usr/bin/python3
"""Compares time buckets of the stored trades and orders, computed through
zdr_query, with the same buckets computed here from the recorded messages.

    bucket_check.py --shell ZDR_QUERY_SHELL --uri URI --messages MESSAGES

The feed handler must have stored MESSAGES for BTC-USD into the cluster at
URI. The rows each table holds are feed_rows_oracle.py's (written apart from
the feed handler from the exchange's message forms); from them, per bucket of
one minute and of five seconds over the minutes the recording spans: the
number of prices, the sum of the sizes, the lowest and highest price, and
the first and last price in time. Missing numbers (NaN) are no value; a
bucket without rows has a count of 0 and no other value. Checked for the
trades, for each side's orders, and for both sides' orders merged into one
set of buckets. Counts, extremes, first and last are exact (of rows sharing
the first or the last time, any of their prices is taken); sums within 1e-9
relative.

Exit status: 0 when every bucket matches, 1 otherwise.
"""
import argparse
import calendar
import json
import math
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no cache files beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from query_shell import result  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
NS = 1_000_000_000
TABLES = {"trades": ["trades"], "orders_buy": ["orders_buy"], "orders_sell": ["orders_sell"],
          "orders_buy, orders_sell": ["orders_buy", "orders_sell"]}
# Column positions in the oracle's rows (after the timestamp).
PRICE_SIZE = {"trades": (6, 7), "orders_buy": (6, 8), "orders_sell": (6, 8)}


def oracle(messages):
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "feed_rows_oracle.py"), messages],
                         stdout=subprocess.PIPE, check=True, text=True).stdout
    rows = json.loads(out)

    def number(v):
        return float(v["double"]) if isinstance(v, dict) else float(v)
    tables = {}
    for name, (p, s) in PRICE_SIZE.items():
        tables[name] = [(r[0][0] * NS + r[0][1], number(r[p]), number(r[s])) for r in rows[name]]
    return tables


def buckets(rows, begin, end, width):
    """[(start, count, sum, min, max, firsts, lasts)] for every bucket of
    [begin, end); firsts and lasts: the prices at the first and last time."""
    out = []
    for start in range(begin, end, width):
        inside = [r for r in rows if start <= r[0] < start + width]
        priced = [r for r in inside if not math.isnan(r[1])]
        sized = [r[2] for r in inside if not math.isnan(r[2])]
        if not priced:
            out.append((start, 0, math.fsum(sized) if sized else None, None, None, None, None))
            continue
        t0 = min(r[0] for r in priced)
        t1 = max(r[0] for r in priced)
        out.append((start, len(priced), math.fsum(sized) if sized else None, min(r[1] for r in priced),
                    max(r[1] for r in priced), {r[1] for r in priced if r[0] == t0},
                    {r[1] for r in priced if r[0] == t1}))
    return out


def iso(ns):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ns // NS)) + ".%09dZ" % (ns % NS)


def same(got, want, relative=0.0):
    if want is None:
        return got == "NULL"
    if got == "NULL":
        return False
    g = float(got)
    if isinstance(want, set):
        return g in want
    return g == want or abs(g - want) <= relative * abs(want)


def check(shell, uri, tables, name, width_ns, width_text, begin, end):
    rows = sorted((r for t in TABLES[name] for r in tables[t]), key=lambda r: r[0])
    want = buckets(rows, begin, end, width_ns)
    sources = ", ".join('"coinbase/btc_usd/%s"' % t for t in TABLES[name])
    statement = ("SELECT $timestamp, count(price), sum(size), min(price), max(price), first(price), last(price) "
                 "FROM %s IN RANGE(%s, %s) GROUP BY %s" % (sources, iso(begin)[:19], iso(end)[:19], width_text))
    got = result(shell, uri, statement)[1]
    bad = []
    if len(got) != len(want):
        bad.append("%d buckets, %d expected" % (len(got), len(want)))
    for g, w in zip(got, want):
        ok = (len(g) == 7 and g[0] == iso(w[0]) and g[1] == str(w[1]) and same(g[2], w[2], 1e-9) and
              all(same(g[i], w[i]) for i in range(3, 7)))
        if not ok:
            bad.append("got %s, expected %s" % (g, w))
    print("%-26s %-5s %3d buckets, %5d rows: %s" % (name, width_text, len(want), len(rows),
                                                  "equal" if not bad else "DIFFERENT"))
    for b in bad[:10]:
        print("  " + b)
    return not bad


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--uri", required=True)
    parser.add_argument("--messages", required=True)
    a = parser.parse_args()
    tables = oracle(a.messages)
    times = [r[0] for rows in tables.values() for r in rows]
    minute = 60 * NS
    begin = min(times) // minute * minute
    end = (max(times) // minute + 1) * minute
    ok = True
    for name in TABLES:
        for width_ns, width_text in ((minute, "1min"), (5 * NS, "5s")):
            try:
                ok = check(a.shell, a.uri, tables, name, width_ns, width_text, begin, end) and ok
            except RuntimeError as e:
                print("failed: %s" % e)
                ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
