#!/usr/bin/python3
"""The FIND request hashes of test_find_normalisation.cpp, computed from the
layout alone: FNV-1a 64 (basis 0xcbf29ce484222325, prime 0x100000001b3),
members combined as h ^ (p + (h << 6) + (h >> 2) + 0x9e3779b9) mod 2^64.
Prints one C++ table row per case."""

M = (1 << 64) - 1


def fnv(data: bytes) -> int:
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & M
    return h


def combine(h: int, p: int) -> int:
    return (h ^ ((p + ((h << 6) & M) + (h >> 2) + 0x9e3779b9) & M)) & M


def count(n: int) -> int:
    return fnv(n.to_bytes(8, "little"))


def parts(texts):
    h = count(len(texts))
    for t in texts:
        h = combine(h, fnv(t.encode()))
    return h


def criteria(items):
    h = count(len(items))
    for kind, value in items:
        if kind == "tag":
            p = parts(value)
        elif kind == "not":
            p = ((parts(value) + 0x4c842754025df70) & M) ^ 0xaf63bd4c8601b7df
        elif kind == "type":
            p = fnv(bytes([value]))
        else:
            p = fnv(value.encode())
        h = combine(h, p)
    return h


def request(items, recursive):
    return combine(criteria(items), fnv(bytes([1 if recursive else 0])))



print(f"parts []      {parts([]):#018x}")
print(f"parts [ab]    {parts(['ab']):#018x}")
print(f"parts [a, b]  {parts(['a', 'b']):#018x}")
print(f"parts [] = fnv of 8 zero bytes: {count(0) == fnv(bytes(8))}")
print(f"request tag ab           {request([('tag', ['ab'])], False):#018x}")
print(f"request tag ab recursive {request([('tag', ['ab'])], True):#018x}")
print(f"request not x, type 18, prefix a, suffix b "
      f"{request([('not', ['x']), ('type', 18), ('prefix', 'a'), ('suffix', 'b')], False):#018x}")
