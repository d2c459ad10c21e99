#!/usr/bin/python3
"""Expected rows of test_aggregated_finish_cells.cpp, computed here from the
rows, never by the library.

Input (standard input), one row a line: "<seconds> <k> <v> <p> <s>", N for a
null value (p as a double, s a text without spaces). Output: per
statement a line "SQL <statement>", then its rows in the result's order, cells
joined by "|": "i:<int64>", "c:<count>", "d:<double as %.17g>", "s:<text>",
NULL.

The engine's rules: int64 sums wrap around 64 bits; nulls are passed over by
every aggregation (a count of none is 0, the others are null); the groups come
in key order, the null key first: int64 keys signed, texts as bytes (a prefix
before its longer texts); "$timestamp" of an untimed group is null and
"$table" the table's name.
"""
import sys

M = 1 << 64


def wrap(x):
    return (x + (1 << 63)) % M - (1 << 63)


def rows_in():
    out = []
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        t, k, v, p, s = f
        out.append(dict(t=int(t), k=None if k == "N" else int(k), v=None if v == "N" else int(v),
                        p=None if p == "N" else float(p), s=None if s == "N" else s))
    return out


def cell(kind, x):
    if x is None:
        return "NULL"
    return {"int": "i:%d", "count": "c:%d", "double": "d:%.17g", "text": "s:%s"}[kind] % x


def agg(kind, rows, column):
    vals = [r[column] for r in rows if r[column] is not None]
    if kind == "count":
        return cell("count", len(vals))
    if not vals:
        return "NULL"
    if kind == "sum":
        return cell("int", wrap(sum(vals)))
    if kind == "min":
        return cell("double" if column == "p" else "int", min(vals))
    if kind == "max":
        return cell("double" if column == "p" else "int", max(vals))
    if kind == "avg":
        return cell("double", sum(vals) / len(vals))
    if kind == "first":
        return cell("text", vals[0])
    if kind == "last":
        return cell("text", vals[-1])
    raise ValueError(kind)


def groups(rows, key):
    out = {}
    for r in rows:
        out.setdefault(r[key], []).append(r)
    order = sorted(out, key=lambda k: (k is not None, k.encode() if isinstance(k, str) else k))
    return [(k, out[k]) for k in order]


def main():
    rows = rows_in()
    rows.sort(key=lambda r: r["t"])
    int_key = lambda k: cell("int", k)
    text_key = lambda k: cell("text", k)
    cases = []

    # Every column the filing gives, in the select list's order.
    text = "SELECT k, count(v), sum(v), min(v), max(v), avg(p), $timestamp, $table FROM cells GROUP BY k"
    lines = ["|".join([int_key(k), agg("count", g, "v"), agg("sum", g, "v"), agg("min", g, "v"), agg("max", g, "v"),
                       agg("avg", g, "p"), "NULL", "s:cells"])
             for k, g in groups(rows, "k")]
    cases.append((text, lines))

    # Items out of the table's order, one twice, texts finished beside
    # numbers.
    text = "SELECT max(p), k, first(s), count(s), k AS again, last(s) FROM cells GROUP BY k"
    lines = ["|".join([agg("max", g, "p"), int_key(k), agg("first", g, "s"), agg("count", g, "s"), int_key(k),
                       agg("last", g, "s")])
             for k, g in groups(rows, "k")]
    cases.append((text, lines))

    # Text keys, the null text a group of its own.
    text = "SELECT s, count(v), sum(v), min(p), $table FROM cells GROUP BY s"
    lines = ["|".join([text_key(k), agg("count", g, "v"), agg("sum", g, "v"), agg("min", g, "p"), "s:cells"])
             for k, g in groups(rows, "s")]
    cases.append((text, lines))

    # The rows ordered and cut after the filing.
    text = "SELECT k, sum(v), count(p) FROM cells GROUP BY k ORDER BY k DESC LIMIT 5 OFFSET 1"
    every = [(k, g) for k, g in groups(rows, "k") if k is not None]
    every.sort(key=lambda kg: kg[0], reverse=True)
    lines = ["|".join([int_key(k), agg("sum", g, "v"), agg("count", g, "p")]) for k, g in every[1:6]]
    cases.append((text, lines))

    for text, lines in cases:
        print("SQL " + text)
        for line in lines:
            print(line)


main()
