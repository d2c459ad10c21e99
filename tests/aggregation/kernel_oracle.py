#!/usr/bin/python3
"""Independent reading of the aggregation kernels' row rules.

A state starts empty; every non-null row joins it as the state of that row
alone would be combined with it (a state counting nothing yields to the row,
ties keep the earlier row, last takes the later one, integer counts and
sums wrap, doubles are rounded operation by operation in row order, a NaN
running double gives way to the next row's value).

Input, one case after another:
  case <kernel code> <int64|double> <rows>
  <seconds> <nanoseconds> <value>        one line per row
(doubles as the 16 hex digits of their bits). Output: one line per case, the
state's payload as test_kernel_oracle.cpp prints it.
"""
import math
import struct
import sys

INT64_MIN = -(1 << 63)


def wrap(v):
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >= 1 << 63 else v


def from_bits(text):
    return struct.unpack("<d", bytes.fromhex(text)[::-1])[0]


def bits(d):
    return struct.pack("<d", d)[::-1].hex()


def show(kind, v):
    return str(v) if kind == "int64" else bits(v)


def ts(t):
    return "%d,%d" % t


def inverse(x):
    if x == 0:
        return math.copysign(math.inf, x)
    return 1.0 / x


def magnitude(kind, v):
    return abs(v) if kind == "int64" else math.fabs(v)


def fold(code, kind, rows):
    """The state of the rows, as a printable line."""
    rows = [(t, v) for t, v in rows if not (v == INT64_MIN if kind == "int64" else v != v)]
    if not rows:
        return "empty"
    if code == 0:
        return "invalid"
    if code == 14:
        return "empty"
    if code == 5:
        return "count %d" % len(rows)

    if code in (1, 2, 6, 11, 12, 13):
        takes = {
            1: lambda held, t, v: magnitude(kind, v) < magnitude(kind, held[1]),
            2: lambda held, t, v: magnitude(kind, v) > magnitude(kind, held[1]),
            6: lambda held, t, v: t < held[0],
            11: lambda held, t, v: not (t < held[0]),
            12: lambda held, t, v: v > held[1],
            13: lambda held, t, v: v < held[1],
        }[code]
        held = rows[0]
        for t, v in rows[1:]:
            if takes(held, t, v):
                held = (t, v)
        count = len(rows) if code not in (6, 11) else 1
        return "point %s %s %d" % (ts(held[0]), show(kind, held[1]), count)

    if code in (15, 19, 20, 21):
        transform = {
            15: lambda v: v,
            19: (lambda v: wrap(v * v)) if kind == "int64" else (lambda v: v * v),
            20: lambda v: v,
            21: (lambda v: wrap(abs(v))) if kind == "int64" else math.fabs,
        }[code]
        product = code == 15
        values = [transform(v) for _, v in rows]
        value = float(values[0])
        exact = values[0]
        for v in values[1:]:
            if value != value:
                value, exact = float(v), v
            else:
                value = value * float(v) if product else value + float(v)
                if kind == "int64":
                    exact = wrap(exact * v if product else exact + v)
        if kind == "int64":
            return "isum %d %s %d" % (len(rows), bits(value), exact)
        return "sum %d %s" % (len(rows), bits(value))

    if code == 8:
        value = inverse(float(rows[0][1]))
        for _, v in rows[1:]:
            x = inverse(float(v))
            value = x if value != value else value + x
        return "sum %d %s" % (len(rows), bits(value))

    if code == 7:
        mantissa, exponent = math.frexp(float(rows[0][1]))
        for _, v in rows[1:]:
            m, e = math.frexp(float(v))
            # The product is renormalised at every row; its exponent moves
            # into the sum (not for an infinite or NaN product).
            product = mantissa * m
            if math.isfinite(product):
                mantissa, shift = math.frexp(product)
            else:
                mantissa, shift = product, 0
            exponent += e + shift
        return "geo %d %s %d" % (len(rows), bits(mantissa), exponent)

    if code in (10, 17, 24):
        n = {24: 2, 17: 3, 10: 4}[code]
        sums = None
        for _, v in rows:
            x = float(v)
            powers, p = [], x
            for _ in range(n):
                powers.append(p)
                p = p * x
            sums = powers if sums is None else [a + b for a, b in zip(sums, powers)]
        return "pow %d %s" % (len(rows), " ".join(bits(s) for s in sums))

    if code == 18:
        low = high = rows[0]
        for t, v in rows[1:]:
            if v < low[1]:
                low = (t, v)
            if v > high[1]:
                high = (t, v)
        return "spread %d %s %s %s %s" % (len(rows), ts(low[0]), show(kind, low[1]), ts(high[0]), show(kind, high[1]))

    if code in (3, 22):
        # Spans joined in time order: a row earlier than the held span goes
        # before it, any other row after it.
        t0, v0 = rows[0]
        first, last, start, changes, total = v0, v0, t0, 0, (0 if kind == "int64" else 0.0)
        for t, v in rows[1:]:
            if t < start:
                earlier_last, later_first = v, first
                first, start = v, t
                step_total = (0 if kind == "int64" else 0.0) + total
            else:
                earlier_last, later_first = last, v
                last = v
                step_total = total + (0 if kind == "int64" else 0.0)
            changes += 0 if earlier_last == later_first else 1
            if kind == "int64":
                # The larger value minus the smaller, in two's complement:
                # a distance of 2^63 or more wraps.
                total = wrap(step_total + wrap(abs(later_first - earlier_last)))
            else:
                total = step_total + math.fabs(later_first - earlier_last)
        if code == 3:
            return "adjacent %d %s %s %s %d" % (len(rows), show(kind, first), show(kind, last), ts(start), changes)
        return "changes %d %s %s %s %s" % (len(rows), show(kind, first), show(kind, last), ts(start), show(kind, total))

    if code == 4:
        return "array %s %s" % (ts(rows[0][0]), " ".join(show(kind, v) for _, v in rows))

    if code == 9:
        counts = []  # [key, count], keys compared by ==
        for _, v in rows:
            for entry in counts:
                if entry[0] == v:
                    entry[1] += 1
                    # A map of one entry takes the spelling of the row.
                    if len(counts) == 1:
                        entry[0] = v
                    break
            else:
                counts.append([v, 1])
        keyed = sorted(counts, key=lambda e: (e[0], show(kind, e[0])))
        return "counts " + " ".join("%s:%d" % (show(kind, k), n) for k, n in keyed)

    return "unknown"


def main():
    lines = sys.stdin.read().split("\n")
    k = 0
    while k < len(lines):
        head = lines[k].split()
        k += 1
        if not head:
            continue
        _, code, kind, n = head
        rows = []
        for _ in range(int(n)):
            s, ns, v = lines[k].split()
            k += 1
            rows.append(((int(s), int(ns)), int(v) if kind == "int64" else from_bits(v)))
        print(fold(int(code), kind, rows))


main()
