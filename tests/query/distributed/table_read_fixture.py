#!/usr/bin/python3
"""Expected results of the table reads in test_table_read_rows.cpp, computed from
the same fixture formulas independently of the library.

The fixture: table rows i = 0..3999 at T0 + 47 i s + (7919 i mod 1000) ms,
(the batch push refuses times before 1970, so the early rows are left out); for a row numbered i
:
  price = (i mod 1000) * 0.25
  qty   = i mod 13, null when i mod 50 == 0
  side  = 'buy' when i mod 3 == 0, else 'sell'
  venue = 'v' + (i mod 5), null (empty) when i mod 7 == 0
"""

T0 = 1704067200  # 2024-01-01T00:00:00Z


def rows():
    out = []
    for i in range(4000):
        ns = (T0 + 47 * i) * 10**9 + (7919 * i % 1000) * 10**6
        out.append((ns, i))
    for k in range(0):  # the batch push refuses times before 1970
        out.append(((-7200 + 97 * k) * 10**9, 4000 + k))
    return sorted(out)


def price(i):
    return (i % 1000) * 0.25


def qty(i):
    return None if i % 50 == 0 else i % 13


def side(i):
    return 'buy' if i % 3 == 0 else 'sell'


def venue(i):
    return None if i % 7 == 0 else 'v%d' % (i % 5)


def within(ns, ranges):
    return any(b * 10**9 <= ns < e * 10**9 for b, e in ranges)


def report(name, ranges, keep):
    sel = [(ns, i) for ns, i in rows() if within(ns, ranges) and keep(i, ns)]
    count = len(sel)
    price_sum = sum(price(i) for _, i in sel)
    qty_sum = sum(qty(i) for _, i in sel if qty(i) is not None)
    qty_nulls = sum(1 for _, i in sel if qty(i) is None)
    buys = sum(1 for _, i in sel if side(i) == 'buy')
    venue_nulls = sum(1 for _, i in sel if venue(i) is None)
    first = sel[0][0] if sel else 0
    last = sel[-1][0] if sel else 0
    print('{"%s", %d, %r, %d, %d, %d, %d, {%d, %d}, {%d, %d}},' % (
        name, count, price_sum, qty_sum, qty_nulls, buys, venue_nulls,
        first // 10**9, first % 10**9, last // 10**9, last % 10**9))


ALL = [(-86400, 0), (T0, T0 + 3 * 86400)]
report("everything", ALL, lambda i, ns: True)
report("one hour, price > 40 and side = 'buy'", [(T0 + 7200, T0 + 10800)],
       lambda i, ns: price(i) > 40 and side(i) == 'buy')
report("$timestamp window, side IN ('buy')", ALL,
       lambda i, ns: T0 + 3600 <= ns / 10**9 < T0 + 5400 and side(i) == 'buy')
report("before 1970, qty >= 5", [(-86400, 0)], lambda i, ns: qty(i) is not None and qty(i) >= 5)
report("NOT (side = 'buy')", ALL, lambda i, ns: not side(i) == 'buy')
report("qty IS NULL", ALL, lambda i, ns: qty(i) is None)
report("one hour, every row", [(T0 + 7200, T0 + 10800)], lambda i, ns: True)
