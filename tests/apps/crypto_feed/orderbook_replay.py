#!/usr/bin/python3
"""The exchange's order book at an instant, rebuilt from a level-3 book and
the feed's messages, independently of the C++ engine.

    orderbook_replay.py book BOOK MESSAGES --at TIME [--levels N]
                        [--buy AMOUNT]... [--sell AMOUNT]...
    orderbook_replay.py shift --seconds S IN OUT
    orderbook_replay.py self-test

"book" prints one JSON object: the instant, the last sequence number applied,
the best N price levels of each side, best first, as [price, total size]
(price as the shortest text of its double, size as exact decimal text), the
market orders priced against the whole book, and "pending_fills": orders a
match has partly filled that no later done or change message has restated
(the stored order rows carry no matches, so only a book without pending fills
can be rebuilt from them).

The book follows the exchange's feed: the level-3 book is the state at its
"sequence"; every message with a higher sequence number and a "time" not
later than the instant is applied in sequence order:
  - received: no change (an order is on the book only once it is open);
  - open: the order rests at "price" with "remaining_size";
  - match: the maker order loses "size";
  - done: the order leaves the book, whatever the reason;
  - change: the order takes "new_size" (and "price" when given);
  - anything else: no change.
Prices and sizes are exact decimals; levels are orders at one price.

A market order of AMOUNT (money, in the quote currency) walks the opposite
side from the best price outwards: a buy takes asks from the lowest price,
a sell takes bids from the highest. Each level is taken whole while its
notional (price x size) does not exceed what is left; the last level taken
gives what is left / price. What is left once the side is exhausted stays
unfilled. The fills come out ascending by price; the average price is the
money spent over the quantity filled.

"shift" copies a JSON-lines file of messages, moving every "time" by S whole
seconds (the fraction is kept as written).
"""
import argparse
import calendar
import decimal
import json
import re
import sys
import time
from decimal import Decimal

decimal.getcontext().prec = 60

TIME_FORM = re.compile(r"^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?Z?$")
TIME_MEMBER = re.compile(r'"time":"(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d{1,9})?Z"')


def parse_time(text):
    """(seconds, nanoseconds) since the epoch of an ISO-8601 UTC time."""
    m = TIME_FORM.match(text)
    if not m:
        raise ValueError("not a time: " + text)
    y, mo, d, h, mi, s = (int(x) for x in m.groups()[:6])
    frac = m.group(7) or ""
    return (calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0)), int((frac + "000000000")[:9]))


def format_time(t):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t[0])) + ".%09d" % t[1]


def double_text(d):
    """The shortest text that reads back as the double nearest to d."""
    return repr(float(d))


class Book:
    def __init__(self, sequence):
        self.sequence = sequence
        self.orders = {}  # order id -> [side, price, size]
        self.filled = set()  # ids of orders a match reduced since their last restatement

    def rest(self, oid, side, price, size):
        self.orders[oid] = [side, price, size]
        self.filled.discard(oid)

    def apply(self, m):
        kind = m.get("type")
        oid = m.get("order_id")
        if kind == "open":
            self.rest(oid, m["side"], Decimal(m["price"]), Decimal(m["remaining_size"]))
        elif kind == "done":
            self.orders.pop(oid, None)
            self.filled.discard(oid)
        elif kind == "match":
            maker = self.orders.get(m.get("maker_order_id"))
            if maker is not None:
                maker[2] -= Decimal(m["size"])
                self.filled.add(m["maker_order_id"])
        elif kind == "change":
            order = self.orders.get(oid)
            if order is not None:
                order[2] = Decimal(m["new_size"])
                if m.get("price") is not None:
                    order[1] = Decimal(m["price"])
                self.filled.discard(oid)
        self.sequence = m["sequence"]

    def levels(self, side):
        """[(price, total size)] of one side, best price first."""
        total = {}
        for s, price, size in self.orders.values():
            if s == side:
                total[price] = total.get(price, Decimal(0)) + size
        return sorted(total.items(), reverse=(side == "buy"))


def load_book(document):
    book = Book(int(document["sequence"]))
    for key, side in (("bids", "buy"), ("asks", "sell")):
        for price, size, oid in document[key]:
            if oid not in book.orders:  # the first entry of an id wins
                book.rest(oid, side, Decimal(price), Decimal(size))
    return book


def replay(document, messages, at):
    """The book at instant `at` ((seconds, nanoseconds)) and the count applied."""
    book = load_book(document)
    due = [m for m in messages if isinstance(m.get("sequence"), int) and isinstance(m.get("time"), str)]
    due = [m for m in due if m["sequence"] > book.sequence and parse_time(m["time"]) <= at]
    due.sort(key=lambda m: m["sequence"])
    for m in due:
        book.apply(m)
    return book, len(due)


def walk(levels, amount):
    """Fills [(price, quantity)] of a market order for `amount` of money over
    `levels` in the order they are taken, and the money left unfilled."""
    fills = []
    left = Decimal(amount)
    for price, size in levels:
        if left <= 0:
            break
        notional = price * size
        if left <= notional:
            fills.append((price, left / price))
            left = Decimal(0)
        else:
            fills.append((price, size))
            left -= notional
    return sorted(fills), left


def market_order(book, side, amount):
    levels = book.levels("sell" if side == "buy" else "buy")
    fills, left = walk(levels, amount)
    quantity = sum((q for _, q in fills), Decimal(0))
    spent = sum((p * q for p, q in fills), Decimal(0))
    return {
        "amount": str(amount),
        "fills": [[double_text(p), str(q)] for p, q in fills],
        "average": str(spent / quantity) if quantity else None,
        "unfilled": str(left),
    }


def describe(book, applied, at, depth, buys, sells):
    return {
        "at": format_time(at),
        "sequence": book.sequence,
        "applied": applied,
        "bids": [[double_text(p), str(s)] for p, s in book.levels("buy")[:depth]],
        "asks": [[double_text(p), str(s)] for p, s in book.levels("sell")[:depth]],
        "buy": [market_order(book, "buy", a) for a in buys],
        "sell": [market_order(book, "sell", a) for a in sells],
        "pending_fills": sorted(book.filled),
    }


def shift(path_in, path_out, seconds):
    def moved(m):
        y, mo, d, h, mi, s = (int(x) for x in m.groups()[:6])
        t = calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0)) + seconds
        return '"time":"%s%sZ"' % (time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)), m.group(7) or "")

    with open(path_in) as src, open(path_out, "w") as dst:
        for line in src:
            dst.write(TIME_MEMBER.sub(moved, line))


def self_test():
    """A hand-made book and feed whose answers are worked out by hand."""
    document = {
        "sequence": 10,
        "bids": [["100.5", "1", "b1"], ["100.5", "2", "b2"], ["99", "4", "b3"], ["98", "1", "b4"]],
        "asks": [["101", "1.5", "a1"], ["102", "3", "a2"], ["102", "0.25", "a3"], ["101", "9", "a1"]],
    }
    t = "2024-01-01T00:00:0"
    messages = [
        {"type": "open", "sequence": 9, "order_id": "old", "side": "buy", "price": "200", "remaining_size": "1",
         "time": t + "1Z"},  # older than the book: skipped
        {"type": "received", "sequence": 11, "order_id": "b5", "side": "buy", "time": t + "1Z"},
        {"type": "open", "sequence": 12, "order_id": "b5", "side": "buy", "price": "100.5",
         "remaining_size": "0.5", "time": t + "1.5Z"},
        {"type": "done", "sequence": 13, "order_id": "b3", "side": "buy", "reason": "canceled",
         "remaining_size": "4", "time": t + "2Z"},
        {"type": "match", "sequence": 14, "maker_order_id": "a1", "taker_order_id": "x", "side": "sell",
         "size": "0.5", "price": "101", "time": t + "2Z"},
        {"type": "change", "sequence": 15, "order_id": "a2", "side": "sell", "new_size": "1", "price": "102",
         "time": t + "3Z"},
        {"type": "done", "sequence": 16, "order_id": "b4", "side": "buy", "reason": "filled",
         "remaining_size": "0", "time": t + "4Z"},
        {"type": "open", "sequence": 17, "order_id": "a4", "side": "sell", "price": "103", "remaining_size": "2",
         "time": t + "5Z"},
    ]
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append("%s: got %r, want %r" % (what, got, want))

    def at(sec):
        return parse_time(t + sec)

    # Messages arrive out of order: the replay applies them by sequence.
    shuffled = messages[::-1]
    book, applied = replay(document, shuffled, at("3"))
    # b3 canceled, b5 joins 100.5; a1 (first of its id) loses 0.5 to the match;
    # a2 restated at 1; b4 and a4 come later than the instant.
    expect("applied at 3 s", applied, 5)
    expect("sequence at 3 s", book.sequence, 15)
    expect("bids at 3 s", book.levels("buy"), [(Decimal("100.5"), Decimal("3.5")), (Decimal("98"), Decimal("1"))])
    expect("asks at 3 s", book.levels("sell"), [(Decimal("101"), Decimal("1.0")), (Decimal("102"), Decimal("1.25"))])
    expect("pending fills at 3 s", sorted(book.filled), ["a1"])
    expect("instant before the feed", replay(document, messages, at("0"))[0].levels("buy")[0],
           (Decimal("100.5"), Decimal("3")))

    book, _ = replay(document, messages, at("5"))
    expect("bids at 5 s", book.levels("buy"), [(Decimal("100.5"), Decimal("3.5"))])
    expect("asks at 5 s", book.levels("sell")[-1], (Decimal("103"), Decimal("2")))
    # Buy 101 of money: the 101 level is worth 101 exactly, so it is one fill.
    expect("buy at one level's notional", walk(book.levels("sell"), 101)[0], [(Decimal(101), Decimal(1))])
    # Buy 200: 101 at 101, then 99 / 102 at 102.
    fills, left = walk(book.levels("sell"), 200)
    expect("buy across two levels", (fills, left),
           ([(Decimal(101), Decimal(1)), (Decimal(102), Decimal(99) / Decimal(102))], Decimal(0)))
    # Sell 1000 over 3.5 at 100.5 (351.75): the whole side, 648.25 left over.
    fills, left = walk(book.levels("buy"), 1000)
    expect("sell beyond the side", (fills, left), ([(Decimal("100.5"), Decimal("3.5"))], Decimal("648.25")))
    order = market_order(book, "buy", 200)
    expect("average buy price", Decimal(order["average"]), Decimal(200) / (1 + Decimal(99) / Decimal(102)))

    # The cases worked out for the statement: asks (10, 50), (11, 100) and
    # bids (9, 100), (10, 50), 1000 of money each way.
    asks = [(Decimal(10), Decimal(50)), (Decimal(11), Decimal(100))]
    bids = [(Decimal(10), Decimal(50)), (Decimal(9), Decimal(100))]
    expect("buy 1000", walk(asks, 1000)[0], [(Decimal(10), Decimal(50)), (Decimal(11), Decimal(500) / Decimal(11))])
    expect("sell 1000", walk(bids, 1000)[0], [(Decimal(9), Decimal(500) / Decimal(9)), (Decimal(10), Decimal(50))])

    expect("time", parse_time("2016-03-12T05:08:36.803603Z"), (1457759316, 803603000))
    expect("double text", double_text(Decimal("413.65")), "413.65")

    for f in failures:
        print("orderbook_replay self-test: " + f, file=sys.stderr)
    if failures:
        return 1
    print("orderbook_replay self-test: passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    b = commands.add_parser("book")
    b.add_argument("book")
    b.add_argument("messages")
    b.add_argument("--at", required=True, help="ISO-8601 UTC time, up to nine fractional digits")
    b.add_argument("--levels", type=int, default=50)
    b.add_argument("--buy", action="append", default=[], type=Decimal)
    b.add_argument("--sell", action="append", default=[], type=Decimal)
    s = commands.add_parser("shift")
    s.add_argument("--seconds", type=int, required=True)
    s.add_argument("source")
    s.add_argument("target")
    commands.add_parser("self-test")
    args = parser.parse_args()

    if args.command == "self-test":
        return self_test()
    if args.command == "shift":
        shift(args.source, args.target, args.seconds)
        return 0
    with open(args.book) as f:
        document = json.load(f)
    with open(args.messages) as f:
        messages = [json.loads(line) for line in f if line.strip()]
    at = parse_time(args.at)
    book, applied = replay(document, messages, at)
    json.dump(describe(book, applied, at, args.levels, args.buy, args.sell), sys.stdout)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
