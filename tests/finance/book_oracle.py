#!/usr/bin/python3
"""Independent reading of the recorded exchange data.

Rebuilds the order book from book.json and, with --messages, applies the
recorded "full" channel messages with the exchange's own rules (an open order
rests until its done message; a match takes the matched size off the maker),
then prints one line per fact:

  sequence N
  bids COUNT TOTAL_SIZE
  asks COUNT TOTAL_SIZE
  best_bid PRICE LEVEL_SIZE
  best_ask PRICE LEVEL_SIZE
"""
import json
import sys


def main():
    folder = sys.argv[1]
    with open(folder + "/book.json") as f:
        book = json.load(f)
    sequence = book["sequence"]
    sides = {"buy": {}, "sell": {}}
    for name, side in (("bids", "buy"), ("asks", "sell")):
        for price, size, oid in book[name]:
            sides[side].setdefault(oid, (float(price), float(size)))

    if "--messages" in sys.argv:
        with open(folder + "/messages.jsonl") as f:
            for line in f:
                m = json.loads(line)
                if m["sequence"] <= sequence:
                    continue
                sequence = m["sequence"]
                kind = m["type"]
                if kind == "open":
                    sides[m["side"]].setdefault(m["order_id"], (float(m["price"]), float(m["remaining_size"])))
                elif kind == "done":
                    sides[m["side"]].pop(m["order_id"], None)
                elif kind == "match":
                    maker = sides[m["side"]].get(m["maker_order_id"])
                    if maker is not None:
                        sides[m["side"]][m["maker_order_id"]] = (maker[0], maker[1] - float(m["size"]))
                elif kind == "change":
                    order = sides[m["side"]].get(m["order_id"])
                    if order is not None:
                        sides[m["side"]][m["order_id"]] = (float(m.get("price") or order[0]), float(m["new_size"]))

    print("sequence", sequence)
    for name, side, best in (("bids", "buy", max), ("asks", "sell", min)):
        orders = sides[side].values()
        print(name, len(orders), repr(sum(size for _, size in orders)))
        top = best(price for price, _ in orders)
        level = sum(size for price, size in orders if price == top)
        print("best_" + name[:-1], repr(top), repr(level))


if __name__ == "__main__":
    main()
