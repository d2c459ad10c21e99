#!/usr/bin/python3
"""Prints the checks of utc() in time_grammar_test.hpp: seconds since 1970
of UTC civil times, computed with Python's datetime (proleptic Gregorian)."""
import datetime

POINTS = [
    (1970, 1, 1), (2000, 2, 29), (2019, 2, 28), (2020, 2, 29), (2020, 12, 31),
    (2021, 1, 1), (2021, 2, 28), (2021, 6, 1, 10, 30), (1969, 12, 31, 23, 59, 59),
    (4, 2, 29), (5000, 1, 1), (9999, 12, 31, 23, 59, 59),
]

for fields in POINTS:
    t = datetime.datetime(*fields, tzinfo=datetime.timezone.utc)
    seconds = (t - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)) // datetime.timedelta(seconds=1)
    args = ", ".join(str(f) for f in fields)
    print(f"static_assert(utc({args}).tv_sec == {seconds});")
