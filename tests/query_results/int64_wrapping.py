"""Signed 64-bit integer arithmetic as the oracles beside the tests need it: two's-complement wrapping
and division truncated toward zero (Python's own // floors)."""


def wrap(v):
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >= 1 << 63 else v


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q
