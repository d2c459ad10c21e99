"""Which rows a time restriction with calendar filters selects, written as a
test of each row against the rule (not by cutting ranges into pieces), for
calendar_ranges.py and datepart.py.

The rule, on UTC days of the proleptic Gregorian calendar (no time zone):
a row at instant t lies in one of the IN ranges [begin, end), and
- without times of day, its own UTC day D is listed: D lies between the
  range's begin date and end date (the UTC dates of the two instants, so a
  range that ends at midnight reaches into the next day) and passes every
  filter: month in the month set, weekday in the weekday set, and the
  DATEPART filter (year, month, day of the month or weekday compared with
  its value; weekdays in ISO order, Monday 1 to Sunday 7, where a name
  written for Sunday is 7);
- with times of day, some listed day D (same conditions) has a time of day
  [b, e) with D 00:00:00 + b <= t < D 00:00:00 + e; offsets may pass
  midnight either way, and a piece whose end is not after its start is
  nothing.
Month and weekday windows wrap (November to February, Saturday to Sunday);
a missing list selects everything; weekday windows use Sunday 0.

Values print as the golden runner documents: UTC timestamps with nine
fraction digits when the nanoseconds are not 0.
"""
import datetime

NS = 1_000_000_000
DAY = 86400
EPOCH = datetime.date(1970, 1, 1)

MONTHS = {name: i + 1 for i, name in enumerate(
    ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"])}
# Sunday 0, as the WITH DAYS windows hold them.
WEEKDAYS = {name: i for i, name in enumerate(["sun", "mon", "tue", "wed", "thu", "fri", "sat"])}


def ns_of(moment):
    """Nanoseconds since 1970 of an aware datetime (whole microseconds)."""
    delta = moment - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    return (delta.days * DAY + delta.seconds) * NS + delta.microseconds * 1000


def utc(text):
    """Nanoseconds of a UTC text YYYY-MM-DD[THH:MM:SS]."""
    if "T" not in text:
        text += "T00:00:00"
    return ns_of(datetime.datetime.fromisoformat(text).replace(tzinfo=datetime.timezone.utc))


def show(ns):
    seconds, fraction = divmod(ns, NS)
    moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    text = moment.strftime("%Y-%m-%dT%H:%M:%S")
    return f"{text}.{fraction:09d}" if fraction else text


def window(first, last, period, start):
    """The values of a wrapping window, first to last included."""
    out = {first}
    value = first
    while value != last:
        value = (value - start + 1) % period + start
        out.add(value)
    return out


def compare(x, relation, v):
    return {"=": x == v, "!=": x != v, "<": x < v, "<=": x <= v, ">": x > v, ">=": x >= v}[relation]


class restriction:
    """ranges: [(begin text, end text)]; months, weekdays: [(name, name)];
    times: [(begin ns, end ns)] from a day's start; datepart: (part,
    relation, value) with part "year", "month", "day" or "weekday" and, for
    weekdays, value an ISO number or a weekday name."""

    def __init__(self, ranges, months=(), weekdays=(), times=(), datepart=None):
        self.ranges = [(utc(b), utc(e)) for b, e in ranges]
        self.months = set(range(1, 13))
        if months:
            self.months = set().union(*(window(MONTHS[a], MONTHS[b], 12, 1) for a, b in months))
        self.weekdays = set(range(7))
        if weekdays:
            self.weekdays = set().union(*(window(WEEKDAYS[a], WEEKDAYS[b], 7, 0) for a, b in weekdays))
        self.times = list(times)
        self.datepart = datepart

    def day_passes(self, day):
        date = EPOCH + datetime.timedelta(days=day)
        sunday0 = (date.weekday() + 1) % 7  # Python's Monday is 0
        if date.month not in self.months or sunday0 not in self.weekdays:
            return False
        if self.datepart is None:
            return True
        part, relation, v = self.datepart
        if part == "year":
            return compare(date.year, relation, v)
        if part == "month":
            return compare(date.month, relation, v)
        if part == "day":
            return compare(date.day, relation, v)
        if isinstance(v, str):
            v = date_iso_of_name(v)
        return compare(date.isoweekday(), relation, v)

    def selects(self, t):
        for begin, end in self.ranges:
            if not begin <= t < end:
                continue
            first, last = begin // NS // DAY, end // NS // DAY
            if not self.times:
                day = t // NS // DAY
                if first <= day <= last and self.day_passes(day):
                    return True
                continue
            for b, e in self.times:
                if e <= b:
                    continue
                # the days whose piece [day + b, day + e) can hold t
                for day in range((t - e) // (NS * DAY), (t - b) // (NS * DAY) + 1):
                    start = day * DAY * NS
                    if first <= day <= last and start + b <= t < start + e and self.day_passes(day):
                        return True
        return False


def date_iso_of_name(name):
    return (WEEKDAYS[name[:3].lower()] + 6) % 7 + 1


def hm(text):
    """Nanoseconds of HH:MM."""
    h, m = text.split(":")
    return (int(h) * 3600 + int(m) * 60) * NS


def case(comment, statement, rows):
    """A query case printing $timestamp and v of the selected rows."""
    if comment:
        for line in comment.split("\n"):
            print(f"# {line}")
    print("query PI rowsort")
    print(statement)
    print("----")
    for line in sorted(f"{show(t)}|{v}" for t, v in rows):
        print(line)
    print("====")
    print()
