#!/usr/bin/python3
"""Round trip of every feed table through files: COPY to CSV and to Parquet,
IMPORT of each file into a new table of the same shape, then the rows of the
three tables compared row for row, through zdr_query.

    files_check.py --shell ZDR_QUERY_SHELL --uri URI --messages MESSAGES

The feed handler must have stored MESSAGES for BTC-USD into the cluster at
URI. The rows the original table returns are the reference; their number must
be feed_rows_oracle.py's for that table (computed apart from the feed
handler), so an empty or cut-short read cannot pass. The files go into a
private temporary directory removed afterwards; the copies are dropped.

Exit status: 0 when every table's copies hold its rows, 1 otherwise.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache files beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from query_shell import Failed, result  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# The shapes the feed handler creates its tables with.
ORDERS = ("$timestamp TIMESTAMP, type SYMBOL(coinbase_orders), order_id STRING, sequence INT64, "
          "reason SYMBOL(coinbase_reasons), stop SYMBOL(coinbase_stop), price DOUBLE, funds DOUBLE, size DOUBLE, "
          "old_size DOUBLE", "5min")
SHAPES = {
    "trades": ("$timestamp TIMESTAMP, trade_id INT64, maker_order_id STRING, taker_order_id STRING, sequence INT64, "
               "side SYMBOL(coinbase_sides), price DOUBLE, size DOUBLE", "4h"),
    "orders_buy": ORDERS,
    "orders_sell": ORDERS,
    "ticker": ("$timestamp TIMESTAMP, trade_id INT64, sequence INT64, side SYMBOL(coinbase_sides), price DOUBLE, "
               "last_size DOUBLE, best_bid DOUBLE, best_ask DOUBLE", "4h"),
}


def check(shell, uri, kind, expected, folder):
    shape, shard = SHAPES[kind]
    columns = ", ".join(c.split(" ")[0] for c in shape.split(", "))
    source = '"coinbase/btc_usd/%s"' % kind
    original = result(shell, uri, "SELECT %s FROM %s" % (columns, source))[1]
    bad = []
    if len(original) != expected:
        bad.append("the original returns %d rows, %d stored" % (len(original), expected))
    for fmt in ("CSV", "PARQUET"):
        path = os.path.join(folder, "%s.%s" % (kind, fmt.lower()))
        copy = '"files_check/%s_%s"' % (kind, fmt.lower())
        result(shell, uri, "COPY (SELECT %s FROM %s) INTO '%s' FORMAT %s" % (columns, source, path, fmt))
        if not os.path.isfile(path):
            bad.append("%s: COPY wrote no file" % fmt)
            continue
        # COPY of no rows writes an empty text file, and a Parquet file of
        # the columns without rows, which IMPORT reads back as no rows.
        if not original and fmt == "CSV" and os.path.getsize(path) != 0:
            bad.append("%s: %d bytes written for no rows" % (fmt, os.path.getsize(path)))
        if not original and fmt == "PARQUET" and os.path.getsize(path) == 0:
            bad.append("%s: an empty file written for no rows, no Parquet file" % fmt)
        result(shell, uri, "CREATE TABLE %s (%s) SHARD_SIZE = %s" % (copy, shape, shard))
        try:
            # COPY of no rows writes an empty file, without the header line
            # an IMPORT with a header needs: it is read as headerless.
            form = fmt if original or fmt != "CSV" else "[FIRST_ROW_IS_HEADER = false]"
            result(shell, uri, "IMPORT INTO %s FILES (URIS ['%s'], FORMAT %s)" % (copy, path, form))
            back = result(shell, uri, "SELECT %s FROM %s" % (columns, copy))[1]
        finally:
            result(shell, uri, "DROP TABLE %s" % copy)
        if len(back) != len(original):
            bad.append("%s: %d rows back, %d in the original" % (fmt, len(back), len(original)))
        for i, (b, o) in enumerate(zip(back, original)):
            if b != o:
                bad.append("%s: row %d is %s, the original's %s" % (fmt, i, b, o))
                break
    print("%-12s %5d rows: %s" % (kind, len(original), "CSV and Parquet copies equal" if not bad else "DIFFERENT"))
    for b in bad:
        print("  " + b)
    return not bad


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--uri", required=True)
    parser.add_argument("--messages", required=True)
    a = parser.parse_args()
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "feed_rows_oracle.py"), a.messages],
                         stdout=subprocess.PIPE, check=True, text=True).stdout
    stored = json.loads(out)
    ok = True
    with tempfile.TemporaryDirectory(prefix="zdr-files-check-") as folder:
        for kind in SHAPES:
            try:
                ok = check(a.shell, a.uri, kind, len(stored[kind]), folder) and ok
            except Failed as e:
                print("%-12s failed: %s" % (kind, e))
                ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
