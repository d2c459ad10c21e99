#!/usr/bin/python3
"""The market fixture: two tables with symbol columns, 110,000 rows over two
days in one-hour shards, generated from a fixed seed, and the expected rows
of the queries of market.test computed from the same rows.

  market.py csv DIR    writes trades.csv and quotes.csv into DIR and prints
                       "<table> <file>" for each (the golden runner pushes them)
  market.py golden     prints market.test: the statements that create the
                       tables, the fixture directive and every case below
                       with its expected rows

The expected rows are computed here with plain Python over the generated rows,
never by running the library. Values print as the golden runner documents:
'|' between values, NULL, repr() for doubles, UTC timestamps with nine
fraction digits when the nanoseconds are not 0, symbols as their text.
"""
import csv
import datetime
import os
import sys

SEED = 20240301
START = 1709251200  # 2024-03-01T00:00:00Z
HOURS = 48
TRADES = 60000
QUOTES = 50000
NS = 1_000_000_000
SIDES = ["buy", "sell"]
VENUES = ["alpha", "beta", "gamma", "delta"]


class splitmix64:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n


def times(random, count):
    """Strictly increasing nanosecond times spread over the fixture's hours."""
    period = HOURS * 3600 * NS // count
    return [START * NS + i * period + random.below(period) for i in range(count)]


def trades():
    random = splitmix64(SEED)
    rows = []
    for i, t in enumerate(times(random, TRADES)):
        price = (10000 + random.below(1000)) / 100  # 100.00 .. 109.99
        qty = None if random.below(200) == 0 else 1 + random.below(1000)
        rows.append({"ts": t, "price": price, "qty": qty, "side": SIDES[random.below(2)],
                     "venue": VENUES[random.below(4)], "note": f"n{i % 97}"})
    return rows


def quotes():
    random = splitmix64(SEED + 1)
    rows = []
    for t in times(random, QUOTES):
        bid = (10000 + random.below(1000)) / 100
        rows.append({"ts": t, "bid": bid, "ask": round(bid + (1 + random.below(9)) / 100, 2),
                     "depth": random.below(50), "side": SIDES[random.below(2)], "venue": VENUES[random.below(4)]})
    return rows


def ts_text(ns):
    sec, frac = divmod(ns, NS)
    text = datetime.datetime.fromtimestamp(sec, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    return text + (f".{frac:09d}" if frac else "")


def value(v):
    if v is None:
        return "NULL"
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, str):
        return v.replace("\\", "\\\\").replace("|", "\\|").replace("\n", "\\n") if v else "(empty)"
    return str(v)


def write_csv(folder):
    with open(os.path.join(folder, "trades.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["$timestamp", "price:double", "qty:int64", "side:string", "venue:string", "note:string"])
        for r in trades():
            w.writerow([r["ts"], repr(r["price"]), "\\N" if r["qty"] is None else r["qty"], r["side"], r["venue"], r["note"]])
    with open(os.path.join(folder, "quotes.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["$timestamp", "bid:double", "ask:double", "depth:int64", "side:string", "venue:string"])
        for r in quotes():
            w.writerow([r["ts"], repr(r["bid"]), repr(r["ask"]), r["depth"], r["side"], r["venue"]])
    print("market/trades trades.csv")
    print("market/quotes quotes.csv")


def at(text):
    """Nanoseconds of a UTC time written YYYY-MM-DDTHH:MM:SS."""
    d = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return int(d.timestamp()) * NS


def within(rows, *ranges):
    """Rows whose time lies in one of the half-open ranges (begin text, seconds)."""
    spans = [(at(b), at(b) + s * NS) for b, s in ranges]
    return [r for r in rows if any(b <= r["ts"] < e for b, e in spans)]


def null_first_key(v):
    """Ascending order with nulls (none cells) before every value."""
    return (v is not None, v if v is not None else 0)


def cases(T, Q):
    """(comment, header, query, expected lines); header words as the runner reads them."""
    out = []

    def case(comment, header, query, rows, names=None):
        lines = ([names] if names else []) + ["|".join(value(v) for v in row) for row in rows]
        out.append((comment, header, query, lines))

    r = within(T, ("2024-03-01T05:00:00", 12))
    case("SELECT * puts $timestamp and $table first, then the declared columns.",
         "query PTRITTT rowsort",
         'SELECT * FROM "market/trades" IN RANGE(2024-03-01T05:00:00, +12s)',
         [(ts_text(x["ts"]), "market/trades", x["price"], x["qty"], x["side"], x["venue"], x["note"]) for x in r])

    r = within(T, ("2024-03-01T10:00:00", 30))
    case("A column list, in the order written, a column twice (output names are unique).", "query PRTR rowsort",
         'SELECT $timestamp, price, side, price AS again FROM "market/trades" IN RANGE(2024-03-01T10:00:00, +30s)',
         [(ts_text(x["ts"]), x["price"], x["side"], x["price"]) for x in r])

    rt = within(T, ("2024-03-02T12:00:00", 15))
    rq = within(Q, ("2024-03-02T12:00:00", 15))
    case("Special columns over two tables: each row names its table.", "query PTT rowsort",
         'SELECT $timestamp, $table, side FROM "market/trades", "market/quotes" IN RANGE(2024-03-02T12:00:00, +15s)',
         [(ts_text(x["ts"]), "market/trades", x["side"]) for x in rt]
         + [(ts_text(x["ts"]), "market/quotes", x["side"]) for x in rq])

    r = within(T, ("2024-03-01T23:59:50", 20))
    case("Aliases name the output columns.", "query RIT rowsort names",
         'SELECT price AS p, qty AS q, venue AS where_from FROM "market/trades" IN RANGE(2024-03-01T23:59:50, +20s)',
         [(x["price"], x["qty"], x["venue"]) for x in r], names="p|q|where_from")

    r = [x for x in T if x["price"] > 109.9 and x["qty"] is not None and x["qty"] < 40]
    case("WHERE comparisons joined by AND, over every shard.", "query PRI rowsort",
         'SELECT $timestamp, price, qty FROM "market/trades" WHERE price > 109.9 AND qty < 40',
         [(ts_text(x["ts"]), x["price"], x["qty"]) for x in r])

    r = [x for x in T if x["venue"] in ("alpha", "beta") and not x["side"] == "buy" and x["price"] < 100.02]
    case("OR, NOT and symbol literals.", "query PTTR rowsort",
         "SELECT $timestamp, venue, side, price FROM \"market/trades\" "
         "WHERE (venue = 'alpha' OR venue = 'beta') AND NOT (side = 'buy') AND price < 100.02",
         [(ts_text(x["ts"]), x["venue"], x["side"], x["price"]) for x in r])

    r = [x for x in T if x["qty"] in (7, 777) and x["venue"] == "gamma"]
    case("IN over integers and over symbols.", "query PIT rowsort",
         "SELECT $timestamp, qty, venue FROM \"market/trades\" WHERE qty IN (7, 777) AND venue IN ('gamma')",
         [(ts_text(x["ts"]), x["qty"], x["venue"]) for x in r])

    r = [x for x in Q if x["venue"] == "delta" and x["ask"] - x["bid"] > 0.085 and x["depth"] == 0]
    case("A symbol literal that no row of the other table holds, and a client-side difference.", "query PRR rowsort",
         "SELECT $timestamp, bid, ask FROM \"market/quotes\" WHERE venue = 'delta' AND ask - bid > 0.085 AND depth = 0",
         [(ts_text(x["ts"]), x["bid"], x["ask"]) for x in r])

    case("A symbol literal that is in no symbol table matches no row.", "query PR",
         "SELECT $timestamp, price FROM \"market/trades\" WHERE venue = 'omega'", [])

    r = within(T, ("2024-03-01T01:00:00", 10), ("2024-03-01T17:30:00", 10), ("2024-03-02T23:59:55", 10))
    case("IN RANGE with three ranges, the last one past the data.", "query PR rowsort",
         'SELECT $timestamp, price FROM "market/trades" IN [RANGE(2024-03-01T01:00:00, +10s), '
         "RANGE(2024-03-01T17:30:00, +10s), RANGE(2024-03-02T23:59:55, +10s)]",
         [(ts_text(x["ts"]), x["price"]) for x in r])

    r = within(T, ("2024-03-01T07:00:00", 3600))
    r = sorted([x for x in r if x["qty"] is None or x["qty"] <= 3],
               key=lambda x: (null_first_key(x["qty"]), -x["price"]))
    case("ORDER BY two keys; NULLs sort first when ascending.", "query IRP",
         'SELECT qty, price, $timestamp FROM "market/trades" IN RANGE(2024-03-01T07:00:00, +1h) '
         "WHERE qty IS NULL OR qty <= 3 ORDER BY qty, price DESC",
         [(x["qty"], x["price"], ts_text(x["ts"])) for x in r])

    r = sorted(T, key=lambda x: (-x["price"], x["ts"]))[10:15]
    case("ORDER BY with LIMIT and OFFSET over every shard.", "query PR",
         'SELECT $timestamp, price FROM "market/trades" ORDER BY price DESC, $timestamp LIMIT 5 OFFSET 10',
         [(ts_text(x["ts"]), x["price"]) for x in r])

    r = [x for x in T if x["ts"] < at("2024-03-01T00:00:30")][:4]
    case("LIMIT without ORDER BY keeps the time order.", "query PR",
         'SELECT $timestamp, price FROM "market/trades" ORDER BY $timestamp LIMIT 4',
         [(ts_text(x["ts"]), x["price"]) for x in r])
    # Which shards a read reaches: the hour shards its time ranges overlap.
    out.append(("A read over one hour of a day reaches only the shard of that hour.", "shards read market/trades",
                'SELECT price FROM "market/trades" IN RANGE(2024-03-01T05:00:00, +1h)', ["2024-03-01T05:00:00"]))
    out.append(("Two ranges reach the shards of each.", "shards read market/quotes",
                'SELECT bid FROM "market/quotes" IN [RANGE(2024-03-01T23:30:00, +1h), RANGE(2024-03-02T10:15:00, +10min)]',
                ["2024-03-01T23:00:00", "2024-03-02T00:00:00", "2024-03-02T10:00:00"]))
    out.append(("$timestamp comparisons under AND narrow the ranges the nodes read.", "shards read market/trades",
                'SELECT price FROM "market/trades" WHERE $timestamp >= 2024-03-02T10:00:00 '
                "AND $timestamp < 2024-03-02T12:00:00 AND price > 0",
                ["2024-03-02T10:00:00", "2024-03-02T11:00:00"]))
    return out


# Cases that do not pass yet, with why.
PENDING = {}


def golden():
    print("# Generated by market.py (run: /usr/bin/python3 market.py golden > market.test);")
    print("# edit market.py, not this file. The fixture: 60,000 trades and 50,000 quotes")
    print("# over 48 one-hour shards, pushed through the batch push.")
    print()
    print("statement ok")
    print('CREATE TABLE "market/trades" ($timestamp TIMESTAMP, price DOUBLE, qty INT64, side SYMBOL(sides), '
          "venue SYMBOL(venues), note STRING) SHARD_SIZE = 1h")
    print("====")
    print()
    print("statement ok")
    print('CREATE TABLE "market/quotes" ($timestamp TIMESTAMP, bid DOUBLE, ask DOUBLE, depth INT64, side SYMBOL(sides), '
          "venue SYMBOL(venues)) SHARD_SIZE = 1h")
    print("====")
    print()
    print("fixture generated market.py")
    T, Q = trades(), quotes()
    for comment, header, query, lines in cases(T, Q):
        print()
        print("# " + comment)
        if comment in PENDING:
            print("pending " + PENDING[comment])
        print(header)
        print(query)
        print("----")
        for line in lines:
            print(line)
        print("====")


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "csv":
        write_csv(sys.argv[2])
    elif len(sys.argv) == 2 and sys.argv[1] == "golden":
        golden()
    else:
        sys.exit(__doc__)
