#!/usr/bin/python3
"""Independent reading of the column operators over whole result columns:
"=", "!=", "<", "<=", ">", ">=", "+", "-", "*", "/", "%", "&", "||", log,
power, the unary minus, ln, exp and rounding.

Reads cases from standard input and prints, for each, the result column the
operator gives, or "refused" when the pair of operand types has no kernel.

Input, one case after another:
  case <operator> <left type code> <left rows> <right type code> <right rows>
  unary <operator> <digits> <type code> <rows>
  <seconds> <nanoseconds> <value>          one line per left row, then right
A value is a decimal int64, the 16 hex digits of a double's bits,
"<seconds>,<nanoseconds>" for a timestamp, "b:<hex bytes>" for a byte
string and "a:<address>" or "a:null" for an array (arrays order by the
address of their shared elements).

Output, one line per case:
  <result type code>|<seconds>:<nanoseconds>=<value>,...
with "null" for a null value, doubles as 16 hex digits, timestamps as
"<seconds>,<nanoseconds>", byte strings as "b:<hex>".
"""
import math
import struct
import sys

from int64_wrapping import wrap

INT64_MIN = -(1 << 63)
NULL_TIME = (INT64_MIN, INT64_MIN)
DOUBLE_MAX = sys.float_info.max
DOUBLE_MIN = sys.float_info.min
EPSILON = sys.float_info.epsilon

STORAGE = {-1: "double", 0: "double", 1: "bytes", 2: "int64", 3: "timestamp", 4: "int64", 5: "bytes", 6: "array"}
NUMERIC = {"int64", "double"}
INF = float("inf")
NAN = float("nan")


def bits_to_double(text):
    return struct.unpack("<d", bytes.fromhex(text)[::-1])[0]


def double_to_bits(d):
    return struct.pack("<d", d)[::-1].hex()


def is_null(kind, v):
    if kind == "int64":
        return v == INT64_MIN
    if kind == "double":
        return v != v
    if kind == "bytes":
        return len(v) == 0
    if kind == "array":
        return v is None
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


COMPARISONS = ("equal", "not_equal", "less", "less_equal", "greater", "greater_equal")


def type_rule(op, left, right):
    """The result type code, or None when the driver refuses the pair."""
    numeric = {0, 2, 4}
    if op == "concat":
        if -1 in (left, right):
            return -1
        if {left, right} <= {1, 5}:
            return left if left == right else 5
        if {left, right} in ({1, 2}, {5, 2}):
            return 5
        return None
    if op in ("logarithm", "power"):
        if -1 in (left, right):
            return -1
        return 0 if {left, right} <= numeric else None
    if op in COMPARISONS:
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


def c_div(a, b):
    if b == 0:
        return NAN if a == 0 or a != a else math.copysign(INF, a) * math.copysign(1.0, b)
    return a / b


def c_log(x):
    if x != x or x < 0:
        return NAN
    return -INF if x == 0 else math.log(x)


def c_exp(x):
    try:
        return math.exp(x)
    except OverflowError:
        return INF


def odd_integer(y):
    return math.isfinite(y) and y == math.floor(y) and math.fmod(y, 2.0) != 0


def c_pow(x, y):
    try:
        return math.pow(x, y)
    except OverflowError:
        return -INF if x < 0 and odd_integer(y) else INF
    except ValueError:
        if x == 0:
            return math.copysign(INF, x) if odd_integer(y) else INF
        return NAN


def c_remainder(x, y):
    if math.isinf(x) or x != x or y != y:
        return NAN
    return math.remainder(x, y)


def trunc_div(l, r):
    q = abs(l) // abs(r)
    return q if (l < 0) == (r < 0) else -q


def effective(b):
    return b[:-1] if b and b[-1] == 0 else b


def order(l, r):
    return (l > r) - (l < r)


ORDER_TEST = {"less": lambda o: o < 0, "less_equal": lambda o: o <= 0,
              "greater": lambda o: o > 0, "greater_equal": lambda o: o >= 0}


def ordering_rule(op, lk, rk):
    test = ORDER_TEST[op]
    if lk in NUMERIC and rk in NUMERIC:
        if lk == "double" and rk == "double":
            def tolerant(l, r):
                return int(test(0 if almost_equal(l, r) else order(l, r)))
            return "int64", tolerant
        return "int64", lambda l, r: int(test(order(float(l) if lk != rk else l, float(r) if lk != rk else r)))
    if lk != rk:
        return None
    return "int64", lambda l, r: int(test(order(l, r)))


def value_rule(op, lk, rk):
    """The row rule of the storage pair, with the result storage, or None."""
    if op in ORDER_TEST:
        return ordering_rule(op, lk, rk)
    if op == "concat":
        if lk == "bytes" and rk == "bytes":
            return "bytes", lambda l, r: effective(l) + effective(r)
        if lk == "int64" and rk == "bytes":
            return "bytes", lambda l, r: str(l).encode() + effective(r)
        if lk == "bytes" and rk == "int64":
            return "bytes", lambda l, r: effective(l) + str(r).encode()
        return None
    if lk not in NUMERIC or rk not in NUMERIC:
        if op in ("equal", "not_equal", "plus", "minus") and lk == rk == "timestamp":
            pass
        elif op in ("equal", "not_equal") and lk == rk and lk in ("bytes", "array"):
            differ = op == "not_equal"
            return "int64", lambda l, r: int((l == r) != differ)
        else:
            return None
    both_int = lk == "int64" and rk == "int64"
    if op == "logarithm":
        return "double", lambda l, r: c_div(c_log(float(l)), c_log(float(r)))
    if op == "power":
        return "double", lambda l, r: c_pow(float(l), float(r))
    if op == "bitwise_and":
        return ("int64", lambda l, r: l & r) if both_int else None
    if op == "times":
        return ("int64", lambda l, r: wrap(l * r)) if both_int else ("double", lambda l, r: float(l) * float(r))
    if op == "divide":
        if both_int:
            return "int64", lambda l, r: INT64_MIN if r == 0 else trunc_div(l, r)
        return "double", lambda l, r: NAN if float(r) == 0 else float(l) / float(r)
    if op == "modulus":
        if both_int:
            return "int64", lambda l, r: INT64_MIN if r == 0 else l - trunc_div(l, r) * r
        return "double", lambda l, r: NAN if float(r) == 0 else c_remainder(float(l), float(r))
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
    return {"int64": INT64_MIN, "double": float("nan"), "timestamp": NULL_TIME, "bytes": b""}[kind]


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
    if kind == "bytes":
        return bytes.fromhex(text[2:])
    if kind == "array":
        return None if text == "a:null" else int(text[2:])
    s, ns = text.split(",")
    return (int(s), int(ns))


def show(kind, v):
    if is_null(kind, v):
        return "null"
    if kind == "int64":
        return str(v)
    if kind == "double":
        return double_to_bits(v)
    if kind == "bytes":
        return "b:" + v.hex()
    return "%d,%d" % v


def round_half_away(y):
    f = float(math.floor(y))
    d = y - f
    return f + 1.0 if d > 0.5 or (d == 0.5 and y > 0) else f


ROUNDING = {
    "round": round_half_away,
    "floor": lambda y: float(math.floor(y)),
    "ceil": lambda y: float(math.ceil(y)),
    "inward": lambda y: float(math.ceil(y)) if y < 0 else float(math.floor(y)),
    "outward": lambda y: float(math.floor(y)) if y < 0 else float(math.ceil(y)),
}


def integral(mode, y):
    if math.isinf(y):
        return y
    r = ROUNDING[mode](y)
    return math.copysign(0.0, y) if r == 0 else r


def to_int64(y):
    if math.isinf(y) or not -(2.0 ** 63) <= y < 2.0 ** 63:
        return 0
    return int(y)


def unary_rule(op, digits, t):
    """(result type code, result storage, row rule), or None when refused."""
    kind = STORAGE[t]
    if op.startswith("rounding_"):
        mode = op[len("rounding_"):]
        if t not in (-1, 0, 2, 4):
            return None
        if digits > 0:
            scale = 10.0 ** min(digits, 308)
            inverse = 1.0 / scale
            return (-1 if t == -1 else 0), "double", lambda x: integral(mode, float(x) * scale) * inverse
        if digits == 0:
            return 2, "int64", lambda x: to_int64(integral(mode, float(x)))
        d = max(digits, -17)
        scale, step = 10.0 ** d, 10 ** -d
        return 2, "int64", lambda x: wrap(to_int64(integral(mode, float(x) * scale)) * step)
    if op == "negation":
        if t not in (-1, 0, 2, 4):
            return None
        code = 2 if t == 4 else t
        return code, kind, (lambda x: wrap(-x)) if kind == "int64" else (lambda x: -x)
    if t not in (-1, 0, 2, 4):
        return None
    code = -1 if t == -1 else 0
    return code, "double", (lambda x: c_log(float(x))) if op == "logn" else (lambda x: c_exp(float(x)))


def read_rows(lines, k, n, kind):
    side = []
    for _ in range(n):
        s, ns, v = lines[k].split()
        k += 1
        side.append(((int(s), int(ns)), parse(kind, v)))
    return side, k


def render(result_type, out_kind, out):
    return "%d|%s" % (result_type, ",".join("%d:%d=%s" % (t[0], t[1], show(out_kind, v)) for t, v in out))


def main():
    lines = sys.stdin.read().split("\n")
    k = 0
    while k < len(lines):
        head = lines[k].split()
        k += 1
        if not head:
            continue
        if head[0] == "unary":
            _, op, digits, t, n = head
            t, n = int(t), int(n)
            rows, k = read_rows(lines, k, n, STORAGE[t])
            rule = unary_rule(op, int(digits), t)
            if rule is None:
                print("refused")
                continue
            result_type, out_kind, row_rule = rule
            out = [(ts, null_of(out_kind) if is_null(STORAGE[t], v) else row_rule(v)) for ts, v in rows]
            print(render(result_type, out_kind, out))
            continue
        _, op, lt, ln, rt, rn = head
        lt, ln, rt, rn = int(lt), int(ln), int(rt), int(rn)
        lk, rk = STORAGE[lt], STORAGE[rt]
        left, k = read_rows(lines, k, ln, lk)
        right, k = read_rows(lines, k, rn, rk)
        result_type = type_rule(op, lt, rt)
        rule = value_rule(op, lk, rk) if result_type is not None else None
        if rule is None:
            print("refused")
            continue
        out_kind, row_rule = rule
        print(render(result_type, out_kind, pair(row_rule, out_kind, lk, rk, left, right)))


main()
