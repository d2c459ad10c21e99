"""Helpers the golden-file generators beside this file share: the seeded
row generator, the reference engine (DuckDB through
tests/support/duckdb/sql.js), UTC times as the golden runner prints them,
DuckDB's output turned into the runner's value texts, and the fixture CSV
files the runner pushes.

The generators import it by name; Python finds it because a script's own
folder is the first entry of its module path.
"""
import datetime
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SQL = os.path.join(HERE, "..", "..", "..", "support", "duckdb", "sql.js")
NS = 1_000_000_000


class lcg:
    """A 64-bit linear congruential generator: the same rows on every run."""

    def __init__(self, seed):
        self.state = seed

    def below(self, n):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % 2**64
        return (self.state >> 33) % n


def duckdb(sql):
    """The rows of the last statement of `sql`, each a list of its texts."""
    out = subprocess.run(["node", SQL], input=sql, capture_output=True, text=True, check=True).stdout
    return [line.split("\t") for line in out.splitlines() if line]


def iso(ns):
    """A UTC time in nanoseconds: nine fraction digits only where they are not 0."""
    s, f = divmod(ns, NS)
    text = datetime.datetime.fromtimestamp(s, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    return text + (".%09d" % f if f else "")


def value(kind, text):
    """One value of DuckDB's output as the runner prints a column of `kind`."""
    if text == "NULL":
        return "NULL"
    if kind == "P":
        return iso(int(text))
    if kind == "R":
        return repr(float(text))
    if kind == "A":
        items = [] if text in ("[]", "") else text.strip("[]").split(", ")
        return "[" + ",".join(items) + "]"
    return text


def duck_case(title, types, query, rows, extra="", pending=None):
    """One query case of a golden file whose expected rows are DuckDB's output `rows` (each a list of
    texts, one per column of `types`): the title, `pending` when given, the query line with `extra`,
    the statement, the rows and the closing line."""
    lines = ["# " + title]
    if pending:
        lines.append("pending " + pending)
    lines += ["query %s%s" % (types, (" " + extra) if extra else ""), query, "----"]
    lines += ["|".join(value(k, v) for k, v in zip(types, row)) for row in rows]
    lines.append("====")
    return "\n".join(lines) + "\n"


def field(v):
    """One CSV field of a fixture: \\N for null, repr() for a double."""
    return "\\N" if v is None else (repr(v) if isinstance(v, float) else str(v))


def write_fixture(path, header, rows):
    """A fixture file: the typed header line, then one line per row."""
    with open(path, "w") as f:
        f.write(header + "\n")
        for row in rows:
            f.write(",".join(field(v) for v in row) + "\n")
