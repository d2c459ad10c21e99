#!/usr/bin/env python3
"""Expected bucket starts for test_bucket_floor.cpp, computed with Python's
datetime by searching the grid origin + k x duration for the latest point
not after the timestamp (k whole, either sign).

A calendar grid keeps the origin's time of day. Months step from the
origin's month on the origin's day of month (a day past the month's end runs
on into the next month); years step the origin's year on its month and day;
days step a period of ((12 x years + months) x 48699 + days x 1600) // 1600
days. Run it and paste its output into the table of the test.
"""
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
    first = origin.replace(year=index // 12, month=index % 12 + 1, day=1)
    return ns(first + timedelta(days=origin.day - 1))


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
    # a 29 February origin lands on 1 March in common years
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


def main():
    for text, extra, dur, origin in CASES:
        t_ns = ns(ts(text), extra)
        o = ts(origin)
        expected = floor(t_ns, o, dur)
        o_ns = ns(o)
        print("        {{{}, {}, {{{}, {}, {}, {}, {}}}, {}, {}}}, // {}".format(
            t_ns // 10**9, t_ns % 10**9, *dur, o_ns // 10**9, expected, text))


if __name__ == "__main__":
    main()
