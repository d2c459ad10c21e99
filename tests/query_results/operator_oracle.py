#!/usr/bin/python3
"""Independent reading of the column operators "=", "!=", "+" and "-".

Reads cases from standard input and prints, for each, the result column the
operator gives, or "refused" when the pair of operand types has no kernel.

Input, one case after another:
  case <operator> <left type code> <left rows> <right type code> <right rows>
  <seconds> <nanoseconds> <value>          one line per left row, then right
A value is a decimal int64, the 16 hex digits of a double's bits, or
"<seconds>,<nanoseconds>" for a timestamp.

Output, one line per case:
  <result type code>|<seconds>:<nanoseconds>=<value>,...
with "null" for a null value, doubles as 16 hex digits, timestamps as
"<seconds>,<nanoseconds>".
"""
import struct
import sys

INT64_MIN = -(1 << 63)
NULL_TIME = (INT64_MIN, INT64_MIN)
DOUBLE_MAX = sys.float_info.max
DOUBLE_MIN = sys.float_info.min
EPSILON = sys.float_info.epsilon

STORAGE = {-1: "double", 0: "double", 2: "int64", 3: "timestamp", 4: "int64"}


def wrap(v):
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >= 1 << 63 else v


def bits_to_double(text):
    return struct.unpack("<d", bytes.fromhex(text)[::-1])[0]


def double_to_bits(d):
    return struct.pack("<d", d)[::-1].hex()


def is_null(kind, v):
    if kind == "int64":
        return v == INT64_MIN
    if kind == "double":
        return v != v
    return v == NULL_TIME


def almost_equal(a, b):
    if a != a or b != b:
        return a != a and b != b
    if abs(b) > DOUBLE_MAX:
        return abs(a) > DOUBLE_MAX and (a < 0) == (b < 0)
    if abs(a) > DOUBLE_MAX:
        return False
    if (a < 0) != (b < 0) and a != 0 and b != 0:
        return False
    x = max(abs(a), DOUBLE_MIN)
    y = max(abs(b), DOUBLE_MIN)
    return max(abs((x - y) / x), abs((x - y) / y)) <= EPSILON


def normalise(seconds, nanoseconds):
    total = seconds * 1_000_000_000 + nanoseconds
    return (wrap(total // 1_000_000_000), total % 1_000_000_000)


def timestamp_plus(l, r):
    if r == (0, 0):
        return l
    return normalise(l[0] + r[0], l[1] + r[1])


def timestamp_minus(l, r):
    if r == (0, 0):
        return l
    if r[0] > l[0]:
        return (0, 0)
    return normalise(l[0] - r[0], l[1] - r[1])


def type_rule(op, left, right):
    """The result type code, or None when the driver refuses the pair."""
    numeric = {0, 2, 4}
    if op in ("equal", "not_equal"):
        if left == right or -1 in (left, right):
            return 2
        if {left, right} <= numeric or {left, right} == {1, 5}:
            return 2
        return None
    if left == right:
        return left
    if -1 in (left, right):
        return -1
    if {left, right} <= numeric:
        return 0 if 0 in (left, right) else 2
    return None


def value_rule(op, lk, rk):
    """The row rule of the storage pair, with the result storage, or None."""
    if op in ("equal", "not_equal"):
        differ = op == "not_equal"
        if lk == "timestamp" or rk == "timestamp":
            if lk != rk:
                return None
            return "int64", lambda l, r: int((l == r) != differ)
        if lk == "double" and rk == "double":
            return "int64", lambda l, r: int(almost_equal(l, r) != differ)
        if lk == "int64" and rk == "int64":
            return "int64", lambda l, r: int((l == r) != differ)
        # int64 against double: the integer rounded to the nearest double.
        return "int64", lambda l, r: int((float(l) == float(r)) != differ)
    minus = op == "minus"
    if lk == "timestamp" or rk == "timestamp":
        if lk != rk:
            return None
        return "timestamp", (timestamp_minus if minus else timestamp_plus)
    if lk == "int64" and rk == "int64":
        return "int64", (lambda l, r: wrap(l - r)) if minus else (lambda l, r: wrap(l + r))
    return "double", (lambda l, r: float(l) - float(r)) if minus else (lambda l, r: float(l) + float(r))


def null_of(kind):
    return {"int64": INT64_MIN, "double": float("nan"), "timestamp": NULL_TIME}[kind]


def pair(rule, out_kind, lk, rk, left, right):
    out = []
    def value(l, r):
        return null_of(out_kind) if is_null(lk, l) or is_null(rk, r) else rule(l, r)
    if len(left) == 1 and len(right) == 1:
        (lt, l), (rt, r) = left[0], right[0]
        if lt == rt or rt == NULL_TIME:
            t = lt
        elif lt == NULL_TIME:
            t = rt
        else:
            t = NULL_TIME
        return [(t, value(l, r))]
    if len(left) == 1:
        return [(t, value(left[0][1], r)) for t, r in right]
    if len(right) == 1:
        return [(t, value(l, right[0][1])) for t, l in left]
    i = j = 0
    while i < len(left):
        if j < len(right) and left[i][0] == right[j][0]:
            out.append((left[i][0], value(left[i][1], right[j][1])))
            i += 1
            j += 1
        elif j < len(right) and left[i][0] > right[j][0]:
            if not is_null(rk, right[j][1]):
                out.append((right[j][0], null_of(out_kind)))
            j += 1
        else:
            if not is_null(lk, left[i][1]):
                out.append((left[i][0], null_of(out_kind)))
            i += 1
    for t, r in right[j:]:
        if not is_null(rk, r):
            out.append((t, null_of(out_kind)))
    return out


def parse(kind, text):
    if kind == "int64":
        return int(text)
    if kind == "double":
        return bits_to_double(text)
    s, ns = text.split(",")
    return (int(s), int(ns))


def show(kind, v):
    if is_null(kind, v):
        return "null"
    if kind == "int64":
        return str(v)
    if kind == "double":
        return double_to_bits(v)
    return "%d,%d" % v


def main():
    lines = sys.stdin.read().split("\n")
    k = 0
    while k < len(lines):
        head = lines[k].split()
        k += 1
        if not head:
            continue
        _, op, lt, ln, rt, rn = head
        lt, ln, rt, rn = int(lt), int(ln), int(rt), int(rn)
        lk, rk = STORAGE[lt], STORAGE[rt]
        rows = []
        for n, kind in ((ln, lk), (rn, rk)):
            side = []
            for _ in range(n):
                s, ns, v = lines[k].split()
                k += 1
                side.append(((int(s), int(ns)), parse(kind, v)))
            rows.append(side)
        result_type = type_rule(op, lt, rt)
        rule = value_rule(op, lk, rk) if result_type is not None else None
        if rule is None:
            print("refused")
            continue
        out_kind, row_rule = rule
        out = pair(row_rule, out_kind, lk, rk, rows[0], rows[1])
        print("%d|%s" % (result_type, ",".join("%d:%d=%s" % (t[0], t[1], show(out_kind, v)) for t, v in out)))


main()
