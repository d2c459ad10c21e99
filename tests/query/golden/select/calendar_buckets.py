#!/usr/bin/python3
"""GROUP BY buckets of months and years from an origin on every day of the
month (1 to 31) and on February 29th: the buckets that hold rows and the
empty ones filled in lie on one grid.

The grid: bucket k starts at the origin moved by k x step months (a year is
12 months), on the origin's day of month clamped to the last day of the month
reached, at the origin's time of day. Every start is counted from the origin
itself, so January 31st steps to February 29th (2024), March 31st, April
30th... and February 29th to February 28th in common years, 29th in leap
years; 2100 is a common year. A row belongs to the last start not after it.

  calendar_buckets.py csv DIR    writes the fixture CSVs into DIR and prints
                                 "<table> <file>" for each
  calendar_buckets.py golden     prints calendar_buckets.test

Expected rows are computed here with Python's datetime and calendar (the
starts searched on the grid, the rows counted into them), never by the
library; every grid start is also checked against DuckDB's
`origin + to_months(k x step)` (tests/support/duckdb/sql.js).
"""
import calendar
import datetime
import os
import sys

from golden_rows import NS, duckdb, iso, lcg, write_fixture

M = "cal/m"  # rows around the ends of every month
FILED = "cal/filed"  # the six rows of the fault as filed
INT64_MAX = 2**63 - 1
UTC = datetime.timezone.utc


def ns_of(moment, extra_ns=0):
    """Nanoseconds since 1970 of a naive UTC datetime (whole microseconds)."""
    delta = moment - datetime.datetime(1970, 1, 1)
    return (delta.days * 86400 + delta.seconds) * NS + delta.microseconds * 1000 + extra_ns


class origin:
    """A grid origin: a date, a time of day and its nanoseconds."""

    def __init__(self, text, nanoseconds=0):
        self.moment = datetime.datetime.fromisoformat(text)
        self.nanoseconds = nanoseconds

    def text(self):
        """As an IN RANGE bound writes it."""
        out = self.moment.strftime("%Y-%m-%dT%H:%M:%S")
        return out + (".%09d" % self.nanoseconds if self.nanoseconds else "")

    def point(self, months, k):
        """Grid point k in nanoseconds."""
        index = self.moment.year * 12 + self.moment.month - 1 + k * months
        year, month = divmod(index, 12)
        day = min(self.moment.day, calendar.monthrange(year, month + 1)[1])
        return ns_of(self.moment.replace(year=year, month=month + 1, day=day), self.nanoseconds)

    def bucket_of(self, t, months):
        """The k of the last grid point not after t, found by search."""
        k = 0
        while self.point(months, k) > t:
            k -= 1
        while self.point(months, k + 1) <= t:
            k += 1
        return k


# ---- rows ------------------------------------------------------------------

def month_days(year, month):
    last = calendar.monthrange(year, month)[1]
    return sorted({1, 2, 15, 27, 28, 29, 30, 31} & set(range(1, last + 1)))


def months(first, last):
    """(year, month) from first to last included."""
    y, m = first
    while (y, m) <= last:
        yield y, m
        y, m = (y, m + 1) if m < 12 else (y + 1, 1)


def m_times():
    """Rows on the first and last days of every month, at midnight, at
    10:29:59.999999999 and 10:30 (beside the time-of-day origins) and half a
    nanosecond's worth before the next day, from November 2022 to March 2026
    and around 2100; then the ends of February of every year to 2033."""
    out = set()
    day_times = [(0, 0), (10 * 3600 + 29 * 60 + 59, 999_999_999), (10 * 3600 + 30 * 60, 0),
                 (86399, 999_999_999)]
    for span in (((2022, 11), (2026, 3)), ((2099, 11), (2101, 3))):
        for y, m in months(*span):
            for d in month_days(y, m):
                base = ns_of(datetime.datetime(y, m, d))
                out.update(base + s * NS + n for s, n in day_times)
    for y in range(2026, 2034):
        for m, d in ((2, 27), (2, 28), (2, 29), (3, 1)):
            if d <= calendar.monthrange(y, m)[1]:
                base = ns_of(datetime.datetime(y, m, d))
                out.update((base, base + 86399 * NS + 999_999_999))
    return sorted(out)


def m_rows():
    """($timestamp, v, e): v small and signed, e at the int64 extremes now
    and then; both null now and then."""
    random = lcg(2931)
    out = []
    for t in m_times():
        v = None if random.below(9) == 0 else random.below(2001) - 1000
        pick = random.below(60)
        e = None if pick < 6 else INT64_MAX if pick == 6 else -INT64_MAX if pick == 7 \
            else random.below(2**40) - 2**39
        out.append((t, v, e))
    return out


FILED_ROWS = [(ns_of(datetime.datetime.fromisoformat(text)), v) for text, v in (
    ("2024-02-15T00:00:00", 1), ("2024-02-29T12:00:00", 2), ("2024-03-05T00:00:00", 3),
    ("2024-03-30T00:00:00", 4), ("2024-04-10T00:00:00", 5), ("2024-05-01T00:00:00", 6))]


def write_csv(folder):
    path = os.path.join(folder, "cal_m.csv")
    write_fixture(path, "$timestamp,v:int64,e:int64", m_rows())
    print(M, path)
    path = os.path.join(folder, "cal_filed.csv")
    write_fixture(path, "$timestamp,v:int64", FILED_ROWS)
    print(FILED, path)


# ---- expected rows ---------------------------------------------------------

checked = []  # (origin, step months, [grid starts]) for the DuckDB check


def starts_of(o, step, end):
    """The grid starts from the origin (the range's begin) to the end."""
    out, k = [], 0
    while o.point(step, k) < end:
        out.append(o.point(step, k))
        k += 1
    checked.append((o, step, out))
    return out


def cell(v):
    return "NULL" if v is None else str(v)


def grouped(rows, o, step, end, aggregate):
    """One line per bucket of [origin, end): its start, then `aggregate`
    of its rows (empty ones too)."""
    starts = starts_of(o, step, end)
    members = {s: [] for s in starts}
    lo = o.point(step, 0)
    for r in rows:
        if lo <= r[0] < end:
            members[o.point(step, o.bucket_of(r[0], step))].append(r)
    return [[iso(s)] + aggregate(members[s]) for s in starts]


def m_aggregate(rows):
    v = [r[1] for r in rows if r[1] is not None]
    e = [r[2] for r in rows if r[2] is not None]
    return [str(len(v)), cell(sum(v) if v else None), cell(min(e) if e else None), cell(max(e) if e else None)]


def case(title, types, statement, lines):
    print("# " + title)
    print("query " + types)
    print(statement)
    print("----")
    for line in lines:
        print("|".join(line))
    print("====")
    print()


def step_text(step, unit):
    return "%d%s" % (step // 12 if unit == "year" else step, unit)


def m_case(o, end_text, step, unit="month", items="count(v), sum(v), min(e), max(e)", tail=""):
    end = ns_of(datetime.datetime.fromisoformat(end_text))
    statement = "SELECT $timestamp, %s FROM \"%s\" IN RANGE(%s, %s) GROUP BY WITH_START(AS RANGE, %s)%s" % (
        items, M, o.text(), end_text, step_text(step, unit), tail)
    return statement, grouped(m_rows(), o, step, end, m_aggregate)


def time_weighted(rows, o, step, end):
    """The time-weighted average of v per bucket of [origin, end), in time
    order: each value (nulls left out) held until the next one's time; a
    bucket's first stretch holds the last value of the bucket with rows
    before it, and its last value is held to the bucket's end (the next grid
    start); the sum is divided by the bucket's length. A bucket without rows,
    or without a value held for any stretch, has none."""
    starts = starts_of(o, step, end)
    out, carried = [], None
    for k, s in enumerate(starts):
        stop = o.point(step, k + 1)
        members = [(t, v) for t, v in rows if s <= t < stop and t < end]
        if not members:
            out.append([iso(s), "NULL"])
            continue
        last = carried
        for _, v in members:
            if v is not None:
                last = v
        held, since, total, weighted = carried, s, 0.0, False
        for t, v in members + [(stop, last)]:
            if v is None:
                continue
            if held is not None:
                total += held * ((t - since) / NS)
                weighted = True
            held, since = v, t
        out.append([iso(s), repr(total / ((stop - s) / NS)) if weighted else "NULL"])
        carried = last
    return out


def duckdb_check():
    """Every grid start of the cases, as DuckDB moves the origin by k x step
    months (microseconds; the nanoseconds of an origin are added after)."""
    parts = []
    for i, (o, step, starts) in enumerate(checked):
        parts.append("SELECT %d AS c, k, epoch_us(TIMESTAMP '%s' + to_months(k * %d)) AS us FROM range(0, %d) r(k)" % (
            i, o.moment.strftime("%Y-%m-%d %H:%M:%S.%f"), step, len(starts)))
    rows = duckdb(" UNION ALL ".join(parts) + " ORDER BY c, k;")
    got = {}
    for c, k, us in rows:
        got.setdefault(int(c), []).append(int(us) * 1000)
    for i, (o, step, starts) in enumerate(checked):
        want = [s - o.nanoseconds for s in starts]
        if got.get(i, []) != want:
            sys.exit("grid of case %d (%s, %d months) differs from DuckDB's" % (i, o.text(), step))


def golden():
    print("# Generated by calendar_buckets.py (run: /usr/bin/python3 calendar_buckets.py golden >")
    print("# calendar_buckets.test); edit calendar_buckets.py, not this file. Month and year buckets")
    print("# from an origin on every day of the month lie on one grid: the origin moved by k months,")
    print("# its day clamped to each month's length, counted from the origin every time, for the")
    print("# buckets that hold rows and the empty ones filled in alike.")
    print()
    for table, columns in ((M, "v INT64, e INT64"), (FILED, "v INT64")):
        print("statement ok")
        print("CREATE TABLE \"%s\" ($timestamp TIMESTAMP, %s) SHARD_SIZE = 1d" % (table, columns))
        print("====")
        print()
    print("fixture generated calendar_buckets.py")
    print()

    # The fault as filed, on the nodes' statement and on the client's.
    o = origin("2024-01-31T00:00:00")
    end = ns_of(datetime.datetime(2024, 6, 1))

    def filed(rows):
        v = [r[1] for r in rows]
        return [str(len(v)), cell(sum(v) if v else None)]
    lines = grouped(FILED_ROWS, o, 1, end, filed)
    for road, operand in (("", "v"), (", the client's expression", "v * 1")):
        case("Months from January 31st, 2024: February 29th holds the leap day's row and March's first ones%s" % road,
             "PCI", "SELECT $timestamp, count(v), sum(%s) FROM \"%s\" IN RANGE(2024-01-31, 2024-06-01) "
             "GROUP BY WITH_START(AS RANGE, 1month)" % (operand, FILED), lines)
    case("The time-weighted average holds each bucket's last value to the next start of the grid",
         "PF", "SELECT $timestamp, avg(time_weighted(v, $timestamp)) FROM \"%s\" IN RANGE(2024-01-31, 2024-06-01) "
         "GROUP BY WITH_START(AS RANGE, 1month)" % FILED, time_weighted(FILED_ROWS, o, 1, end))

    # Every origin day, in a leap year and in a common one: the buckets of
    # fourteen months from January.
    for year in (2024, 2023):
        for day in range(1, 32):
            statement, lines = m_case(origin("%d-01-%02dT00:00:00" % (year, day)),
                                      "%d-03-05T00:00:00" % (year + 1), 1)
            case("Months from %d-01-%02d" % (year, day), "PCIII", statement, lines)
    # 2100 is not a leap year.
    for day in (1, 28, 29, 30, 31):
        statement, lines = m_case(origin("2100-01-%02dT00:00:00" % day), "2100-06-01T00:00:00", 1)
        case("Months from 2100-01-%02d: February 2100 has 28 days" % day, "PCIII", statement, lines)

    # The origin's time of day (and its nanoseconds) on every start.
    for text, ns in (("2024-01-31T10:30:00", 0), ("2023-12-30T10:29:59", 999_999_999), ("2024-03-31T23:59:59", 0)):
        o = origin(text, ns)
        statement, lines = m_case(o, "2024-12-01T00:00:00", 1)
        case("Months from %s" % o.text(), "PCIII", statement, lines)

    # Steps of several months.
    for text, step, end_text in (("2024-01-31", 3, "2025-06-01"), ("2023-11-30", 3, "2025-03-01"),
                                 ("2023-12-31", 2, "2025-03-01"), ("2024-09-30", 5, "2026-03-01"),
                                 ("2024-02-29", 12 + 1, "2026-03-05")):
        o = origin(text + "T00:00:00")
        statement, lines = m_case(o, end_text + "T00:00:00", step)
        case("%d months from %s" % (step, text), "PCIII", statement, lines)

    # Years: from February 29th, February 28th in common years.
    for text, step, end_text in (("2024-02-29", 12, "2033-03-01"), ("2024-02-29", 24, "2034-01-01"),
                                 ("2024-02-28", 12, "2030-01-01"), ("2100-02-28", 12, "2101-03-01")):
        o = origin(text + "T00:00:00")
        statement, lines = m_case(o, end_text + "T00:00:00", step, unit="year")
        case("Every %s from %s" % ("year" if step == 12 else "%d years" % (step // 12), text), "PCIII", statement,
             lines)
    for day in range(1, 32):
        o = origin("2024-01-%02dT00:00:00" % day)
        statement, lines = m_case(o, "2026-02-15T00:00:00", 12, unit="year")
        case("Years from 2024-01-%02d" % day, "PCIII", statement, lines)

    # LIMIT keeps the first or last buckets and reads only their span; the
    # buckets at the window's edge keep every row.
    o = origin("2024-01-31T00:00:00")
    statement, lines = m_case(o, "2024-12-01T00:00:00", 1, tail=" LIMIT 3")
    case("The first three buckets from January 31st", "PCIII", statement, lines[:3])
    statement, lines = m_case(o, "2024-06-15T00:00:00", 1, tail=" ORDER BY $timestamp DESC LIMIT 2")
    case("The last two buckets from January 31st, the window's first on April 30th", "PCIII", statement,
         list(reversed(lines))[:2])
    statement, lines = m_case(o, "2024-12-01T00:00:00", 1, tail=" LIMIT 2 OFFSET 3")
    case("Two buckets after three from January 31st", "PCIII", statement, lines[3:5])
    window = (o.point(1, 0), o.point(1, 3))
    print("# The first three buckets read the shards of [January 31st, April 30th) only")
    print("shards read " + M)
    print(statement.replace(" LIMIT 2 OFFSET 3", " LIMIT 3"))
    print("----")
    days = sorted({t - t % (86400 * NS) for t, _, _ in m_rows() if window[0] <= t < window[1]})
    for d in days:
        print(iso(d))
    print("====")
    duckdb_check()


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "csv":
        write_csv(sys.argv[2])
    elif len(sys.argv) == 2 and sys.argv[1] == "golden":
        golden()
    else:
        sys.exit(__doc__)
