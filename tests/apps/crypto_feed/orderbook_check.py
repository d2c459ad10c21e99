#!/usr/bin/python3
"""Compares the order book the database rebuilds with ORDERBOOK and SLIPPAGE
against orderbook_replay.py's independent replay of the same book and feed.

    orderbook_check.py --shell ZDR_QUERY_SHELL --uri URI --book BOOK
                       --messages MESSAGES [--levels N] [--show N] [--end-only]

The feed handler must have stored MESSAGES (and the level-3 BOOK as its
snapshot, taken before the first message's time) for BTC-USD into the
cluster at URI. Instants checked: the time of the last message (the end of
the recording) and, unless --end-only, the time of a message in the middle
of it. At each one:
  - ORDERBOOK in COLLAPSED mode with MAX_LEVEL = N gives, level by level,
    the replay's best N price levels of each side (price exactly, total size
    within 1e-9 relative, every row stamped with the instant);
  - SLIPPAGE over the whole book for market buys and sells of several
    amounts of money, the largest beyond what the side holds, gives the
    replay's fills and average price.
--show N prints the best N levels of each side of the rebuilt book at the end.

Exit status: 0 when everything matches, 1 on a mismatch or a failed
statement, 77 when the library refuses ORDERBOOK as not yet available.
"""
import argparse
import json
import os
import subprocess
import sys
from decimal import Decimal

sys.dont_write_bytecode = True  # no cache files beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orderbook_replay as replay  # noqa: E402
from query_shell import Refused, result as run  # noqa: E402

SKIPPED = 77
SOURCE = 'SELECT * FROM "coinbase/btc_usd/orders_buy", "coinbase/btc_usd/orders_sell"'
BUYS = [Decimal(1000), Decimal(100000), Decimal("2e9")]
SELLS = [Decimal(1000), Decimal(100000), Decimal("1e7")]
RELATIVE = 1e-9


def orderbook_statement(at, levels):
    limit = ", MAX_LEVEL = %d" % levels if levels else ""
    return "ORDERBOOK((%s), %sZ, ENGINE = COINBASE, PRODUCT = 'BTC-USD', MODE = COLLAPSED%s)" % (
        SOURCE, replay.format_time(at), limit)


def close(got, want):
    want = float(want)
    return abs(got - want) <= RELATIVE * max(abs(want), 1e-12)


def check_book(shell, uri, document, messages, at, levels, problems):
    book, applied = replay.replay(document, messages, at)
    if book.filled:
        # The stored rows carry no matches: such an instant cannot be compared.
        raise RuntimeError("instant %s has partly filled orders: %s" % (replay.format_time(at), book.filled))
    expected = {"BUY": book.levels("buy")[:levels], "SELL": book.levels("sell")[:levels]}
    columns, rows = run(shell, uri, orderbook_statement(at, levels))
    before = len(problems)
    if columns != ["$timestamp", "price", "amount", "side"]:
        problems.append("ORDERBOOK at %s: columns %s" % (replay.format_time(at), columns))
        return None
    got = {"BUY": [], "SELL": []}
    stamp = replay.format_time(at) + "Z"
    for t, price, amount, side in rows:
        if t != stamp:
            problems.append("ORDERBOOK row at %s, instant %s" % (t, stamp))
        got.setdefault(side, []).append((float(price), float(amount)))
    got["BUY"].sort(reverse=True)
    got["SELL"].sort()
    for side in sorted(got):
        want = expected.get(side, [])
        if len(got[side]) != len(want):
            problems.append("%s at %s: %d levels, the replay has %d" % (side, stamp, len(got[side]), len(want)))
        for i, ((p, s), (wp, ws)) in enumerate(zip(got[side], want)):
            if p != float(wp) or not close(s, ws):
                problems.append("%s level %d at %s: %r x %r, the replay has %s x %s" % (side, i + 1, stamp, p, s,
                                                                                       wp, ws))
    print("ORDERBOOK at %s: %d bid and %d ask levels (%d messages applied after the book) equal the replay" %
          (stamp, len(got["BUY"]), len(got["SELL"]), applied) if len(problems) == before else
          "ORDERBOOK at %s: differs from the replay" % stamp)
    return got


def check_slippage(shell, uri, document, messages, at, problems):
    book, _ = replay.replay(document, messages, at)
    for side, amounts in (("BUY", BUYS), ("SELL", SELLS)):
        levels = book.levels("sell" if side == "BUY" else "buy")
        beyond = sum(p * s for p, s in levels)
        if amounts[-1] <= beyond:
            raise RuntimeError("%s %s does not exceed the side (%s)" % (side, amounts[-1], beyond))
        for amount in amounts:
            # An amount within rounding of a level boundary would compare
            # double arithmetic with exact decimals on a knife edge.
            running = Decimal(0)
            for p, s in levels:
                running += p * s
                if abs(running - amount) <= amount * Decimal("1e-9"):
                    raise RuntimeError("%s %s is a level boundary" % (side, amount))
            want = replay.market_order(book, side.lower(), amount)
            statement = "SLIPPAGE((%s), %s, %s)" % (orderbook_statement(at, 0), side, format(amount, "f"))
            columns, rows = run(shell, uri, statement)
            label = "SLIPPAGE %s %s at %s" % (side, format(amount, "f"), replay.format_time(at))
            if columns != ["price", "amount", "side"]:
                problems.append("%s: columns %s" % (label, columns))
                continue
            fills = [(float(p), float(a)) for p, a, s in rows]
            if any(s != side.lower() for _, _, s in rows):
                problems.append("%s: side texts %s" % (label, sorted({s for _, _, s in rows})))
            if len(fills) != len(want["fills"]):
                problems.append("%s: %d fills, the replay has %d" % (label, len(fills), len(want["fills"])))
            for (p, a), (wp, wa) in zip(fills, want["fills"]):
                if p != float(wp) or not close(a, wa):
                    problems.append("%s: fill %r x %r, the replay has %s x %s" % (label, p, a, wp, wa))
            quantity = sum(a for _, a in fills)
            average = sum(p * a for p, a in fills) / quantity if quantity else None
            if average is None or not close(average, want["average"]):
                problems.append("%s: average %r, the replay has %s" % (label, average, want["average"]))
            else:
                print("%s: %d fills, average price %.6f%s, as the replay" % (
                    label, len(fills), average, ", %s left unfilled" % want["unfilled"] if Decimal(
                        want["unfilled"]) else ""))


def instants(messages, document):
    """The end of the recording and a message time in its middle."""
    times = sorted(replay.parse_time(m["time"]) for m in messages if isinstance(m.get("time"), str))
    end = times[-1]
    middle_ns = (times[0][0] * 10**9 + times[0][1] + end[0] * 10**9 + end[1]) // 2
    later = [t for t in times if t[0] * 10**9 + t[1] >= middle_ns]
    for t in later:
        if not replay.replay(document, messages, t)[0].filled:
            return end, t
    raise RuntimeError("no instant in the middle without partly filled orders")


def show(got, count, at):
    print("Best %d levels of the book ORDERBOOK rebuilt at the end of the recording, %sZ (price, size):" % (
        count, replay.format_time(at)))
    bids, asks = got["BUY"][:count], got["SELL"][:count]
    print("  %-28s %s" % ("bids", "asks"))
    for i in range(max(len(bids), len(asks))):
        bid = "%10.2f %14.8g" % bids[i] if i < len(bids) else ""
        ask = "%10.2f %14.8g" % asks[i] if i < len(asks) else ""
        print("  %-28s %s" % (bid, ask))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--uri", required=True)
    parser.add_argument("--book", required=True)
    parser.add_argument("--messages", required=True)
    parser.add_argument("--levels", type=int, default=50)
    parser.add_argument("--show", type=int, default=0)
    parser.add_argument("--end-only", action="store_true")
    args = parser.parse_args()
    with open(args.book) as f:
        document = json.load(f)
    with open(args.messages) as f:
        messages = [json.loads(line) for line in f if line.strip()]

    end, middle = instants(messages, document)
    problems = []
    try:
        # The middle first: its run may store a snapshot that the later one
        # then starts from.
        for at in ([] if args.end_only else [middle]) + [end]:
            got = check_book(args.shell, args.uri, document, messages, at, args.levels, problems)
            if not args.end_only:
                check_slippage(args.shell, args.uri, document, messages, at, problems)
        if args.show and got:
            show(got, args.show, end)
    except Refused as e:
        print("orderbook check skipped: " + str(e))
        return SKIPPED
    except (RuntimeError, subprocess.TimeoutExpired) as e:
        problems.append(str(e))
    for p in problems:
        print("orderbook check: " + p)
    if problems:
        return 1
    print("orderbook check: the rebuilt book equals the independent replay")
    return 0


if __name__ == "__main__":
    sys.exit(main())
