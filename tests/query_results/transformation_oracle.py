#!/usr/bin/python3
"""Independent reading of the column transformations.

The moving windows are computed directly from their definition (every row's
window gathered anew), not with running sums; the recurrences (cumulative
sum and product, EMA, MACD, RSI) are written out in Python floats and
Python integers wrapped to 64 bits.

Input, one case after another:
  case <kind> <storage int64|double> <parameter> <rows>
  <seconds> <nanoseconds> <value>      one line per row
A parameter is "n:<count>", "d:<seconds>,<nanoseconds>" (a window length)
or "-" for none. Values are decimal int64 or the 16 hex digits of a double.
Output, one line per case: the values, comma-separated, "null" for a null.
"""
import struct
import sys

from int64_wrapping import wrap, tdiv

INT64_MIN = -(1 << 63)


def is_null(kind, v):
    return v == INT64_MIN if kind == "int64" else v != v


def null(kind):
    return INT64_MIN if kind == "int64" else float("nan")


def to_row(kind, x):
    if kind == "double":
        return x
    if x != x or not -(2.0 ** 63) <= x < 2.0 ** 63:
        return INT64_MIN
    return int(x)


def window_value(kind, kind_name, values):
    present = [v for v in values if not is_null(kind, v)]
    if not present:
        return None
    if kind_name == "min":
        return min(present)
    if kind_name == "max":
        return max(present)
    s = 0
    for v in present:
        s = wrap(s + v) if kind == "int64" else s + v
    if kind_name == "sum":
        return s
    return tdiv(s, len(present)) if kind == "int64" else s / len(present)


def moving(kind, name, times, values, n=None, length=None):
    k = next((i for i, v in enumerate(values) if not is_null(kind, v)), len(values))
    out = list(values)
    for i in range(k, len(values)):
        if n is not None:
            window = values[max(k, i - n + 1):i + 1]
        else:
            limit = (times[i][0] * 10**9 + times[i][1]) - (length[0] * 10**9 + length[1])
            window = [values[j] for j in range(k, i) if times[j][0] * 10**9 + times[j][1] > limit] + [values[i]]
        got = window_value(kind, name, window)
        if got is not None:
            out[i] = got
    return out


def first(kind, values):
    return next((i for i, v in enumerate(values) if not is_null(kind, v)), len(values))


def cumulative(kind, values, product):
    k = first(kind, values)
    out = list(values)
    if k == len(values):
        return out
    s = values[k] if kind == "int64" or product else 0.0 + values[k]
    out[k] = s
    for i in range(k + 1, len(values)):
        v = values[i]
        if not is_null(kind, v):
            if kind == "int64":
                s = wrap(s * v if product else s + v)
            else:
                s = s * v if product else s + v
        out[i] = s
    return out


def ema(kind, values, n):
    k = first(kind, values)
    out = list(values)
    if k == len(values):
        return out
    a = 2.0 / (float(n) + 1.0)
    e = float(values[k])
    out[k] = to_row(kind, e)
    for i in range(k + 1, len(values)):
        if not is_null(kind, values[i]):
            e = (1.0 - a) * e + a * float(values[i])
        out[i] = to_row(kind, e)
    return out


def macd(kind, values, fast, slow):
    k = first(kind, values)
    out = list(values)
    if k == len(values):
        return out
    af, as_ = 2.0 / (float(fast) + 1.0), 2.0 / (float(slow) + 1.0)
    f = s = float(values[k])
    out[k] = to_row(kind, f - s)
    for i in range(k + 1, len(values)):
        if not is_null(kind, values[i]):
            x = float(values[i])
            f = (1.0 - af) * f + af * x
            s = (1.0 - as_) * s + as_ * x
        out[i] = to_row(kind, f - s)
    return out


def rsi(kind, values, n):
    k = first(kind, values)
    out = list(values)
    if k == len(values):
        return out
    if n == 0:
        return out[:k] + [null(kind)] * (len(values) - k)
    integer = kind == "int64"
    div = tdiv if integer else (lambda a, b: a / b)
    nonzero = (lambda x: x != 0) if integer else (lambda x: abs(x) >= 2.220446049250313e-16)
    fix = wrap if integer else (lambda x: x)
    count = n if integer else float(n)

    def index(g, l):
        if not integer:
            return 100.0 - 100.0 / (1.0 - g / l)
        divisor = fix(1 - div(g, l))  # wrapped sums can make it 0: a null row
        return INT64_MIN if divisor == 0 else fix(100 - div(100, divisor))

    prev = values[k]
    out[k] = null(kind)
    r = null(kind)
    g = l = 0 if integer else 0.0
    m = 0
    i = k + 1
    while i < len(values):
        v = values[i]
        if is_null(kind, v):
            out[i] = r
            i += 1
            continue
        m += 1
        if m > n:
            break
        d = fix(v - prev)
        if d < 0:
            l = fix(l + d)
        else:
            g = fix(g + d)
        prev = v
        if nonzero(l):
            r = index(g, l)
        out[i] = r
        i += 1
    g, l = fix(div(g, count)), fix(div(l, count))
    zero = 0 if integer else 0.0
    while i < len(values):
        v = values[i]
        if is_null(kind, v):
            out[i] = r
            i += 1
            continue
        d = fix(v - prev)
        g = fix(div(fix((count - 1) * g + (d if d >= 0 else zero)), count))
        l = fix(div(fix((count - 1) * l + (d if d < 0 else zero)), count))
        prev = v
        if nonzero(l):
            r = index(g, l)
        out[i] = r
        i += 1
    return out


def show(kind, v):
    if is_null(kind, v):
        return "null"
    return str(v) if kind == "int64" else struct.pack("<d", v)[::-1].hex()


def main():
    lines = sys.stdin.read().split("\n")
    k = 0
    while k < len(lines):
        head = lines[k].split()
        k += 1
        if not head:
            continue
        _, name, kind, parameter, rows = head
        times, values = [], []
        for _ in range(int(rows)):
            s, ns, v = lines[k].split()
            k += 1
            times.append((int(s), int(ns)))
            values.append(int(v) if kind == "int64" else struct.unpack("<d", bytes.fromhex(v)[::-1])[0])
        n = int(parameter[2:]) if parameter.startswith("n:") else None
        length = tuple(int(x) for x in parameter[2:].split(",")) if parameter.startswith("d:") else None
        if name in ("average", "sum", "min", "max"):
            out = moving(kind, name, times, values, n, length)
        elif name in ("cumulative_sum", "cumulative_product"):
            out = cumulative(kind, values, name == "cumulative_product")
        elif name == "ema":
            out = ema(kind, values, n)
        elif name == "macd":
            out = macd(kind, values, n if n is not None else 12, 26)
        else:
            out = rsi(kind, values, n if n is not None else 14)
        print(",".join(show(kind, v) for v in out))


main()
