#!/usr/bin/python3
"""Rows the feed handler must push for recorded exchange messages.

Reads JSON-lines files of exchange messages and prints, as one JSON object,
the rows of each table (orders_buy, orders_sell, trades, ticker) in arrival
order, each row [[seconds, nanoseconds], column values...] in the tables'
column order, and "dropped": the number of lines that give no row for a fault
of their own (each of which the feed handler logs as a dropped message).
Integers and texts are JSON integers and strings; a double is
{"double": text}, its Python repr (which reads back to the same bits), or
"nan" for a missing or null number. Written apart from the C++ decoder, from
the tables' definitions and the exchange's message forms, as the tests'
oracle.

What makes a message give no row, as the exchange's forms and the database's
rules have it:
  - text that is not strict JSON (NaN and Infinity are not JSON, nesting
    deeper than 32 levels is refused, invalid UTF-8 is refused);
  - a required member missing or of another kind (texts must be strings,
    "sequence" and "trade_id" signed 64-bit integers);
  - an order message whose "time" is not YYYY-MM-DDTHH:MM:SS[.f{1,9}]Z with
    a real date and time of day, or is the epoch itself;
  - an "order_id" that is not the 36-character UUID text;
  - a time before 1970-01-01 or after 2262-04-11T23:47:16.854775806 (the
    database's range), for any row;
  - a NUL character in a text bound for a symbol column (type, reason, stop).
A ticker whose time does not read is stored with the time (0, 0).
"""
import calendar
import json
import re
import sys

NAN = float("nan")
INT64_MIN, INT64_MAX = -(2 ** 63), 2 ** 63 - 1
MAX_SECONDS, MAX_NANOSECONDS = 9223372036, 854775806
TIME_FORM = re.compile(r"^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?Z$")
UUID_FORM = re.compile(r"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")
NUMBER_PREFIX = re.compile(r"^-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?")


class Dropped(Exception):
    """The message gives no row; the feed handler logs it."""


def refuse_constant(name):
    raise ValueError("not JSON: " + name)


def depth(v):
    if isinstance(v, dict):
        return 1 + max((depth(x) for x in v.values()), default=0)
    if isinstance(v, list):
        return 1 + max((depth(x) for x in v), default=0)
    return 0


def parse(raw):
    """The message as JSON, or Dropped."""
    try:
        text = raw.decode("utf-8", errors="strict")
        value = json.loads(text, parse_constant=refuse_constant)
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise Dropped()
    if depth(value) > 32:
        raise Dropped()
    return value


def text(msg, key):
    v = msg.get(key)
    if not isinstance(v, str):
        raise Dropped()
    return v


def integer(msg, key):
    v = msg.get(key)
    if isinstance(v, bool) or not isinstance(v, int) or not INT64_MIN <= v <= INT64_MAX:
        raise Dropped()
    return v


def symbol(msg, key):
    v = text(msg, key)
    if "\0" in v:
        raise Dropped()
    return v


def number(msg, key):
    v = msg.get(key)
    if not isinstance(v, str):
        return NAN
    m = NUMBER_PREFIX.match(v)
    return float(m.group(0)) if m else NAN


def timestamp(value):
    """[seconds, nanoseconds] of the exchange's time form, or None."""
    m = TIME_FORM.match(value)
    if not m:
        return None
    y, mo, d, h, mi, s = (int(x) for x in m.groups()[:6])
    leap = y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)
    days_in_month = [31, 29 if leap else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    if not 1 <= mo <= 12 or not 1 <= d <= days_in_month[mo - 1] or h > 23 or mi > 59 or s > 59:
        return None
    if y == 0:
        return [-1, 0]  # a real time, before the database's range (Python's calendar starts at year 1)
    frac = m.group(7) or ""
    return [calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0)), int((frac + "000000000")[:9])]


def in_range(t):
    if t[0] < 0:
        raise Dropped()
    if t[0] > MAX_SECONDS or (t[0] == MAX_SECONDS and t[1] > MAX_NANOSECONDS):
        raise Dropped()


def side_is_buy(side):
    return side[-1:] in ("y", "Y")


def order_id(msg):
    v = text(msg, "order_id")
    if not UUID_FORM.match(v):
        raise Dropped()
    return v


def decode(m, tables):
    if not isinstance(m, dict) or "type" not in m:
        return
    kind = text(m, "type")
    if kind == "error":
        text(m, "message")
        return
    if kind == "subscriptions":
        return
    if kind == "ticker":
        price, last_size, best_bid, best_ask = (number(m, k) for k in ("price", "last_size", "best_bid", "best_ask"))
        side = text(m, "side")
        side_text = "undefined" if side == "" else ("buy" if side_is_buy(side) else "sell")
        sequence, trade_id = integer(m, "sequence"), integer(m, "trade_id")
        t = timestamp(text(m, "time")) or [0, 0]
        in_range(t)
        tables["ticker"].append([t, trade_id, sequence, side_text, price, last_size, best_bid, best_ask])
        return
    t = timestamp(text(m, "time"))
    if t is None or t == [0, 0]:
        raise Dropped()
    sequence = integer(m, "sequence")
    side = text(m, "side")
    if kind not in ("received", "open", "done", "match", "change", "activate"):
        raise Dropped()  # "unknown order received"
    orders = tables["orders_buy" if side_is_buy(side) else "orders_sell"]
    price = number(m, "price")
    if kind == "match":
        taker, maker = text(m, "taker_order_id"), text(m, "maker_order_id")
        trade_id = integer(m, "trade_id")
        in_range(t)
        tables["trades"].append([t, trade_id, maker, taker, sequence, "buy" if side_is_buy(side) else "sell", price,
                                 number(m, "size")])
        return
    oid = order_id(m)
    in_range(t)
    if kind == "received":
        orders.append([t, symbol(m, "order_type"), oid, sequence, "", "", price, number(m, "funds"),
                       number(m, "size"), NAN])
    elif kind == "open":
        orders.append([t, "open", oid, sequence, "", "", price, NAN, number(m, "remaining_size"), NAN])
    elif kind == "done":
        orders.append([t, "done", oid, sequence, symbol(m, "reason"), "", price, NAN, number(m, "remaining_size"),
                       NAN])
    elif kind == "change":
        orders.append([t, "change", oid, sequence, "", "", price, NAN, number(m, "new_size"), number(m, "old_size")])
    elif kind == "activate":
        orders.append([t, "activate", oid, sequence, "", symbol(m, "stop_type"), number(m, "stop_price"),
                       number(m, "funds"), number(m, "size"), NAN])


def main(paths):
    tables = {"orders_buy": [], "orders_sell": [], "trades": [], "ticker": []}
    dropped = 0
    for path in paths:
        with open(path, "rb") as f:
            for raw in f:
                raw = raw.rstrip(b"\r\n")
                if not raw.strip():
                    continue
                try:
                    decode(parse(raw), tables)
                except Dropped:
                    dropped += 1

    def encode(v):
        return {"double": repr(v)} if isinstance(v, float) else v
    out = {k: [[encode(v) for v in row] for row in rows] for k, rows in tables.items()}
    out["dropped"] = dropped
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1:])
