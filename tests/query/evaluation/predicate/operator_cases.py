#!/usr/bin/python3
"""Expected results of the condition operators over pairs of single values,
written as a C++ table (operator_cases.inc) for test_operator_tables.cpp.

Computed here from the rules of the operators, independently of the library:
  - nulls: the smallest int64, NaN, the time point (INT64_MIN, INT64_MIN) and
    the empty string; a null on either side makes every comparison false;
  - = and != compare two doubles by near-equality (relative difference at
    most 2^-52 after raising magnitudes to the smallest normal double), every
    other number pair exactly (an int64 becomes the nearest double);
  - arithmetic: none on either side gives none (except &, which refuses it);
    a null int64 or time point on either side gives the null of the result;
    int64 wraps; integer / and % by zero give the int64 null; double / double
    zero and double % zero give NaN; % on doubles is the IEEE remainder;
    time points: + adds a duration, - clamps below the epoch to the epoch.

Run: /usr/bin/python3 operator_cases.py > operator_cases.inc
"""
import itertools
import math
import struct

I64_MIN = -(2**63)
I64_MAX = 2**63 - 1
DBL_MIN = 2.2250738585072014e-308
EPS = 2.220446049250313e-16
NULL_TS = (I64_MIN, I64_MIN)


def wrap(v):
    v &= 2**64 - 1
    return v - 2**64 if v >= 2**63 else v


class V:
    def __init__(self, kind, value):
        self.kind, self.value = kind, value


N = V("none", None)
bools = [V("bool", False), V("bool", True)]
ints = [V("int", v) for v in (0, 1, -1, 7, -7, 3, I64_MAX, I64_MIN, 2**53 + 1, 4611686018427387904)]
dbls = [V("dbl", v) for v in (0.0, -0.0, 1.0, 1.0000000000000002, 1.0000000000000004, 2.5, -3.0, 5.0,
                              float("nan"), float("inf"), float("-inf"), 2.0**53, 1e-310, 2e-310, -1e-310,
                              1.7976931348623157e308, 1e19)]
tss = [V("ts", v) for v in ((0, 0), (0, 1), (-3, 0), (-1, 500000000), (1, 500000000), (3, 500000000),
                           (10, 0), (I64_MIN, 0), NULL_TS)]
strs = [V("str", v) for v in (b"", b"a", b"ab", b"A", b"B", b"\x80", b"a\x00b")]


def is_null(v):
    if v.kind == "int":
        return v.value == I64_MIN
    if v.kind == "dbl":
        return math.isnan(v.value)
    if v.kind == "ts":
        return v.value == NULL_TS
    if v.kind == "str":
        return v.value == b""
    return False


def near(a, b):
    if math.isinf(a) or math.isinf(b):
        return a == b
    if (a < 0) != (b < 0) and a != 0 and b != 0:
        return False
    x, y = max(abs(a), DBL_MIN), max(abs(b), DBL_MIN)
    return max(abs((x - y) / y), abs((x - y) / x)) <= EPS


def num(v):
    return int(v.value) if v.kind in ("bool", "int") else v.value


ERROR = "error"
NONE = "none"


def compare(op, l, r):
    numeric = {"bool", "int", "dbl"}
    if l.kind == "none" or r.kind == "none":
        return op == "=" and l.kind == r.kind == "none"
    if not ((l.kind in numeric and r.kind in numeric) or l.kind == r.kind):
        return ERROR
    if is_null(l) or is_null(r):
        return False
    if l.kind in numeric:
        a, b = num(l), num(r)
        if l.kind == "dbl" or r.kind == "dbl":
            a, b = float(a), float(b)  # int -> nearest double
        if op in ("=", "!=") and l.kind == r.kind == "dbl":
            return near(a, b) == (op == "=")
    else:
        a, b = l.value, r.value  # tuples and bytes order as required
    return {"=": a == b, "!=": a != b, "<": a < b, "<=": a <= b, ">": a > b, ">=": a >= b}[op]


def ts_add(t, d):
    if d == (0, 0):
        return t
    s, ns = t[0] + d[0], t[1] + d[1]
    return (wrap(s + ns // 10**9), ns % 10**9)


def ts_sub(t, d):
    if d == (0, 0):
        return t
    if d > t:
        return (0, 0)
    s, ns = t[0] - d[0], t[1] - d[1]
    return (wrap(s + ns // 10**9), ns % 10**9)


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def arith(op, l, r):
    numeric = {"bool", "int", "dbl"}
    if op == "&":
        if l.kind not in ("bool", "int") or r.kind not in ("bool", "int"):
            return ERROR
        if is_null(l) or is_null(r):
            return V("int", I64_MIN)
        return V("int", int(num(l)) & int(num(r)))
    if l.kind == "none" or r.kind == "none":
        return NONE
    if l.kind in numeric and r.kind in numeric:
        if op == "/" and l.kind == r.kind == "bool":
            return ERROR
        if op == "%" and (l.kind == "bool" and r.kind == "bool" or
                          (l.kind == "dbl") != (r.kind == "dbl")):
            return ERROR
        if l.kind == r.kind == "bool":
            a, b = l.value, r.value
            return V("bool", {"+": a or b, "-": a or not b, "*": a and b}[op])
        if "dbl" in (l.kind, r.kind):
            if is_null(l) or is_null(r):
                return V("dbl", float("nan"))
            a, b = float(num(l)), float(num(r))
            both = l.kind == r.kind == "dbl"
            if op == "+":
                return V("dbl", a + b)
            if op == "-":
                return V("dbl", a - b)
            if op == "*":
                return V("dbl", a * b)
            if op == "/":
                if b == 0:
                    if both or a == 0 or math.isnan(a):
                        return V("dbl", float("nan"))
                    return V("dbl", math.copysign(float("inf"), a) * math.copysign(1.0, b))
                return V("dbl", a / b)
            if b == 0 or math.isinf(a) or math.isnan(a) or math.isnan(b):
                return V("dbl", float("nan"))
            return V("dbl", math.remainder(a, b))
        if is_null(l) or is_null(r):
            return V("int", I64_MIN)
        a, b = int(num(l)), int(num(r))
        if op == "+":
            return V("int", wrap(a + b))
        if op == "-":
            return V("int", wrap(a - b))
        if op == "*":
            return V("int", wrap(a * b))
        if b == 0:
            return V("int", I64_MIN)
        if op == "/":
            return V("int", wrap(trunc_div(a, b)))
        return V("int", a - b * trunc_div(a, b))
    if l.kind == r.kind == "ts" and op in "+-":
        if is_null(l) or is_null(r):
            return V("ts", NULL_TS)
        return V("ts", (ts_add if op == "+" else ts_sub)(l.value, r.value))
    if l.kind == r.kind == "str" and op == "+":
        return V("str", l.value + r.value)
    return ERROR


def cpp_double(x):
    if math.isnan(x):
        return "nan_"
    if math.isinf(x):
        return "inf_" if x > 0 else "-inf_"
    return x.hex()


def cpp_int(x):
    return "int64_min" if x == I64_MIN else f"{x}LL"


def cell(v):
    if v == ERROR:
        return "E()"
    if v == NONE or v.kind == "none":
        return "N()"
    if v.kind == "bool":
        return f"B({'true' if v.value else 'false'})"
    if v.kind == "int":
        return f"I({cpp_int(v.value)})"
    if v.kind == "dbl":
        return f"D({cpp_double(v.value)})"
    if v.kind == "ts":
        return f"T({cpp_int(v.value[0])}, {cpp_int(v.value[1])})"
    return 'S("' + "".join(f"\\x{c:02x}" for c in v.value) + f'", {len(v.value)})'


def main():
    numbers = bools + ints + dbls
    groups = [numbers, tss, strs]
    pairs = []
    for g in groups:
        pairs += list(itertools.product(g, g))
    # one pair of every other kind combination, none included, each order
    samples = [N, bools[1], ints[3], dbls[7], tss[6], strs[1]]
    for a, b in itertools.product(samples, samples):
        if not any(a in g and b in g for g in groups):
            pairs.append((a, b))
    print("// Generated by operator_cases.py; do not edit.")
    for op in ("=", "!=", "<", "<=", ">", ">="):
        for l, r in pairs:
            res = compare(op, l, r)
            out = "E()" if res == ERROR else f"B({'true' if res else 'false'})"
            print(f'{{"{op}", {cell(l)}, {cell(r)}, {out}}},')
    for op in ("+", "-", "*", "/", "%", "&"):
        for l, r in pairs:
            print(f'{{"{op}", {cell(l)}, {cell(r)}, {cell(arith(op, l, r))}}},')


main()
