#!/usr/bin/env python3
"""Expected bucket starts for test_bucket_floor.cpp, computed with Python's
datetime by searching the grid origin + k x duration for the latest point
not after the timestamp (k whole, either sign).

A calendar grid keeps the origin's time of day. Point k of a grid of months
(12 x years + months of them) is the origin moved by k times that many
months, on the origin's day of month clamped to the last day of the month
reached (January 31st + 1 month is February 29th in 2024, + 2 months March
31st), each point counted from the origin; days step a period of
((12 x years + months) x 48699 + days x 1600) // 1600 days.

  bucket_floor_oracle.py         prints the table of floor cases of the test
  bucket_floor_oracle.py grid    prints calendar_grid_cases.hpp: the points
                                 around the origin of month and year grids
                                 from every day of the month
  bucket_floor_oracle.py wide    prints the table of exact-grid cases whose
                                 nanosecond offsets lie about the ends of
                                 64 bits: start and next start of each

Paste the first into the test's table; write the second over the header
(then ./scripts/check-format --fix formats it).
"""
import calendar
import sys
from datetime import datetime, timedelta, timezone

EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


def ts(text):
    return datetime.fromisoformat(text).replace(tzinfo=timezone.utc)


def ns(dt, extra_ns=0):
    d = dt - EPOCH
    return (d.days * 86400 + d.seconds) * 10**9 + d.microseconds * 1000 + extra_ns


def grid_point(origin, years, months, days, secs, nanos, k):
    if secs or nanos:
        return ns(origin) + k * (secs * 10**9 + nanos)
    if days:
        period = ((12 * years + months) * 48699 + days * 1600) // 1600
        return ns(origin + timedelta(days=k * period))
    step = 12 * years + months
    index = origin.year * 12 + origin.month - 1 + k * step
    year, month = index // 12, index % 12 + 1
    return ns(origin.replace(year=year, month=month, day=min(origin.day, calendar.monthrange(year, month)[1])))


def floor(t_ns, origin, dur):
    # a first guess from the mean period, then step to the latest k with
    # point(k) <= t < point(k + 1)
    years, months, days, secs, nanos = dur
    mean = (secs * 10**9 + nanos) or (days and (((12 * years + months) * 48699 + days * 1600) // 1600) * 86400 * 10**9) \
        or (12 * years + months) * 30 * 86400 * 10**9
    k = (t_ns - ns(origin)) // mean
    while grid_point(origin, *dur, k) > t_ns:
        k -= 1
    while grid_point(origin, *dur, k + 1) <= t_ns:
        k += 1
    return grid_point(origin, *dur, k)


CASES = [
    # timestamp, extra ns, (years, months, days, seconds, nanoseconds), origin
    ("2024-03-15T10:37:12.500000", 0, (0, 0, 0, 3600, 0), "1970-01-01T00:00:00"),
    ("1970-01-01T00:01:40", 0, (0, 0, 0, 90, 0), "1970-01-01T00:00:30"),
    ("1970-01-01T00:02:00", 0, (0, 0, 0, 90, 0), "1970-01-01T00:00:30"),
    ("1970-01-01T00:00:01.300000", 0, (0, 0, 0, 0, 250_000_000), "1970-01-01T00:00:00"),
    ("2024-03-15T00:00:00", 0, (0, 0, 7, 0, 0), "1970-01-05T00:00:00"),
    ("2024-03-15T08:00:00", 0, (0, 0, 1, 0, 0), "1970-01-01T09:30:00"),
    ("2024-03-15T10:00:00", 0, (0, 0, 1, 0, 0), "1970-01-01T09:30:00"),
    ("2024-03-15T00:00:00", 0, (0, 3, 0, 0, 0), "1970-01-01T00:00:00"),
    ("2024-04-01T00:00:00", 0, (0, 3, 0, 0, 0), "1970-01-01T00:00:00"),
    # an origin on the 31st: April's point is April 30th, May's May 31st
    ("2024-05-15T00:00:00", 0, (0, 1, 0, 0, 0), "1970-01-31T00:00:00"),
    ("2024-05-31T12:00:00", 0, (0, 1, 0, 0, 0), "1970-01-31T00:00:00"),
    ("2024-03-15T00:00:00", 0, (1, 0, 0, 0, 0), "1970-07-01T00:00:00"),
    ("2024-08-01T00:00:00", 0, (1, 0, 0, 0, 0), "1970-07-01T00:00:00"),
    ("2024-03-15T00:00:00", 0, (0, 1, 1, 0, 0), "1970-01-01T00:00:00"),
    ("2024-03-15T00:00:00", 0, (1, 0, 1, 0, 0), "1970-01-01T00:00:00"),
    # months keep the origin's time of day; before the origin's time that
    # day is the previous month's point
    ("2024-02-10T08:00:00", 0, (0, 1, 0, 0, 0), "2000-03-10T09:15:00"),
    ("2024-02-10T10:00:00", 0, (0, 1, 0, 0, 0), "2000-03-10T09:15:00"),
    # a 29 February origin lands on 28 February in common years
    ("2023-06-01T00:00:00", 0, (1, 0, 0, 0, 0), "2000-02-29T00:00:00"),
    ("2024-06-01T00:00:00", 0, (1, 0, 0, 0, 0), "2000-02-29T00:00:00"),
    # timestamps before the origin step back from it
    ("2020-01-01T00:00:00", 0, (0, 2, 0, 0, 0), "2024-06-15T00:00:00"),
    ("2020-01-01T00:00:00", 0, (5, 0, 0, 0, 0), "2024-06-15T00:00:00"),
    ("1970-01-01T00:00:10", 0, (0, 0, 0, 60, 0), "1970-01-01T00:00:30"),
    # seconds to months over one day of trades
    ("2024-06-03T13:47:29.123456", 789, (0, 0, 0, 1, 0), "1970-01-01T00:00:00"),
    ("2024-06-03T13:47:29.123456", 789, (0, 0, 0, 60, 0), "1970-01-01T00:00:00"),
    ("2024-06-03T13:47:29.123456", 789, (0, 0, 0, 900, 0), "1970-01-01T00:00:00"),
    ("2024-06-03T13:47:29.123456", 789, (0, 0, 1, 0, 0), "1970-01-01T00:00:00"),
    ("2024-06-03T13:47:29.123456", 789, (0, 1, 0, 0, 0), "1970-01-01T00:00:00"),
    ("2024-06-03T13:47:29.123456", 789, (1, 0, 0, 0, 0), "1970-01-01T00:00:00"),
]


# Grids of months and years: (origin, nanoseconds, years, months, first k,
# last k), the points k = first .. last printed.
GRIDS = [("2024-01-%02dT00:00:00" % day, 0, 0, 1, -14, 26) for day in range(1, 32)] + [
    ("2024-01-31T10:30:00", 0, 0, 1, -3, 3),  # the origin's time of day
    ("2023-12-30T10:29:59", 999_999_999, 0, 1, -3, 3),  # and its nanoseconds
    ("2024-01-31T00:00:00", 0, 0, 3, -4, 4),
    ("2023-12-31T00:00:00", 0, 0, 2, -4, 4),
    ("2024-09-30T00:00:00", 0, 0, 5, -3, 3),
    ("2024-02-29T00:00:00", 0, 1, 1, -2, 2),
    ("2024-02-29T00:00:00", 0, 1, 0, -5, 5),
    ("2024-02-29T00:00:00", 0, 2, 0, -3, 3),
    ("2096-02-29T00:00:00", 0, 1, 0, -1, 5),  # 2100 is a common year
    ("2000-02-29T00:00:00", 0, 4, 0, -1, 26),  # 2000 is leap, 2100 not
]


def grid_header():
    print("// Generated by bucket_floor_oracle.py grid (Python's datetime and calendar):")
    print("// the points k = first .. last of month and year grids, each the origin")
    print("// moved by k steps with its day of month clamped to the month reached.")
    print("#pragma once")
    print()
    print("#include <cstdint>")
    print("#include <vector>")
    print()
    print("namespace calendar_grid {")
    print()
    print("struct grid_case {")
    print("    std::int64_t origin_seconds, origin_nanoseconds;")
    print("    std::int32_t years, months;")
    print("    std::int64_t first_k;")
    print("    std::vector<std::int64_t> point_seconds; // k = first_k, first_k + 1, ...")
    print("};")
    print()
    print("inline const std::vector<grid_case> cases = {")
    for text, extra, years, months, first, last in GRIDS:
        o = ts(text)
        points = [grid_point(o, years, months, 0, 0, 0, k) // 10**9 for k in range(first, last + 1)]
        print("    // %s%s, %d year(s) %d month(s)" % (text, ".%09d" % extra if extra else "", years, months))
        print("    {%d, %d, %d, %d, %d, {%s}}," % (ns(o) // 10**9, extra, years, months, first,
                                                 ", ".join(str(p) for p in points)))
    print("};")
    print()
    print("} // namespace calendar_grid")


INT64_MIN, INT64_MAX = -2**63, 2**63 - 1

# Exact grids in plain integers: (seconds, nanoseconds, step ns, origin ns).
# Offsets t - origin just inside and just outside 64 bits, before 1970 and
# after, steps that do not fit 64 bits, starts before the first time.
WIDE = [
    (-1, 999_999_999, 60 * 10**9, 0),
    (-61, 5, 60 * 10**9, 0),
    (-1, 0, 7, 3),
    (9_223_372_036, 854_775_807, 60 * 10**9, 0),
    (9_223_372_036, 854_775_808, 60 * 10**9, 0),
    (-9_223_372_037, 145_224_192, 60 * 10**9, 0),
    (-9_223_372_037, 145_224_191, 60 * 10**9, 0),
    (4_000_000_000_000, 123, 3600 * 10**9, 7 * 10**9),
    (-4_000_000_000_000, 123, 3600 * 10**9, 7 * 10**9),
    (9_000_000_000, 0, 60 * 10**9, INT64_MIN),
    (-9_000_000_000, 0, 60 * 10**9, INT64_MAX),
    (1_457_740_800, 42, 10**10 * 10**9, 0),
    (-1_457_740_800, 42, 10**10 * 10**9, 0),
    (1_457_740_800, 999_999_999, 60 * 10**9, 1_457_740_800 * 10**9 + 30 * 10**9),
    (INT64_MAX, 999_999_999, 3600 * 10**9, 0),
]


def split(n):
    """(seconds, nanoseconds) of n ns, held at the ends of 64-bit seconds."""
    s, r = n // 10**9, n % 10**9
    if s > INT64_MAX:
        return INT64_MAX, 999_999_999
    if s < INT64_MIN:
        return INT64_MIN, 0
    return s, r


def wide_cases():
    for sec, nsec, step, origin in WIDE:
        t = sec * 10**9 + nsec
        start = (t - origin) // step * step + origin
        print("        {{{}, {}, {}, {}, {}, {}, {}, {}, {}}},".format(
            sec, nsec, step // 10**9, step % 10**9, origin, *split(start), *split(start + step)))


def main():
    if sys.argv[1:] == ["grid"]:
        grid_header()
        return
    if sys.argv[1:] == ["wide"]:
        wide_cases()
        return
    for text, extra, dur, origin in CASES:
        t_ns = ns(ts(text), extra)
        o = ts(origin)
        expected = floor(t_ns, o, dur)
        o_ns = ns(o)
        print("        {{{}, {}, {{{}, {}, {}, {}, {}}}, {}, {}}}, // {}".format(
            t_ns // 10**9, t_ns % 10**9, *dur, o_ns // 10**9, expected, text))


if __name__ == "__main__":
    main()
