#!/usr/bin/python3
"""Rows the feed handler must push for recorded exchange messages.

Reads JSON-lines files of exchange messages and prints, as one JSON object,
the rows of each table (orders_buy, orders_sell, trades, ticker) in arrival
order, each row [[seconds, nanoseconds], column values...] in the tables'
column order. Integers and texts are JSON integers and strings; a double is
{"double": text}, its Python repr (which reads back to the same bits), or
"nan" for a missing or null number. Written apart from
the C++ decoder, from the tables' definitions, as the tests' oracle.
"""
import calendar
import json
import sys

NAN = float("nan")


def number(msg, key):
    v = msg.get(key)
    return NAN if v is None else float(v)


def timestamp(text):
    date, _, rest = text.partition("T")
    clock = rest.rstrip("Z")
    hms, _, frac = clock.partition(".")
    y, mo, d = (int(x) for x in date.split("-"))
    h, mi, s = (int(x) for x in hms.split(":"))
    seconds = calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0))
    return [seconds, int((frac + "000000000")[:9])]


def side_is_buy(side):
    return side[-1:] in ("y", "Y")


def main(paths):
    tables = {"orders_buy": [], "orders_sell": [], "trades": [], "ticker": []}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                m = json.loads(line)
                kind = m.get("type")
                if kind == "ticker":
                    side = m["side"]
                    side_text = "undefined" if side == "" else ("buy" if side_is_buy(side) else "sell")
                    tables["ticker"].append([timestamp(m["time"]), m["trade_id"], m["sequence"], side_text,
                                             number(m, "price"), number(m, "last_size"), number(m, "best_bid"),
                                             number(m, "best_ask")])
                    continue
                if kind not in ("received", "open", "done", "match", "change", "activate"):
                    continue
                t = timestamp(m["time"])
                orders = tables["orders_buy" if side_is_buy(m["side"]) else "orders_sell"]
                price = number(m, "price")
                if kind == "received":
                    orders.append([t, m["order_type"], m["order_id"], m["sequence"], "", "", price,
                                   number(m, "funds"), number(m, "size"), NAN])
                elif kind == "open":
                    orders.append([t, "open", m["order_id"], m["sequence"], "", "", price, NAN,
                                   number(m, "remaining_size"), NAN])
                elif kind == "done":
                    orders.append([t, "done", m["order_id"], m["sequence"], m["reason"], "", price, NAN,
                                   number(m, "remaining_size"), NAN])
                elif kind == "change":
                    orders.append([t, "change", m["order_id"], m["sequence"], "", "", price, NAN,
                                   number(m, "new_size"), number(m, "old_size")])
                elif kind == "activate":
                    orders.append([t, "activate", m["order_id"], m["sequence"], "", m["stop_type"],
                                   number(m, "stop_price"), number(m, "funds"), number(m, "size"), NAN])
                elif kind == "match":
                    side_text = "buy" if side_is_buy(m["side"]) else "sell"
                    tables["trades"].append([t, m["trade_id"], m["maker_order_id"], m["taker_order_id"],
                                             m["sequence"], side_text, price, number(m, "size")])
    def encode(v):
        return {"double": repr(v)} if isinstance(v, float) else v
    print(json.dumps({k: [[encode(v) for v in row] for row in rows] for k, rows in tables.items()}))


if __name__ == "__main__":
    main(sys.argv[1:])
