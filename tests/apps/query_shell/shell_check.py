"""zdr_query_shell against three node doubles: statements from the command
line and from standard input (split at the ';' outside quotes), the code and
message of every failure, the stop at the first failure and --keep-going,
the exit statuses, and the statement examples of the README, which must all
run.

    shell_check.py SHELL NODE README

Every expected text below is written by hand from the statements of its
case.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

SHELL, NODE, README = sys.argv[1:4]


class Ring:
    """Three node doubles in a ring; uri is what zdr_connect takes."""

    def __enter__(self):
        self.log = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen([NODE, "--count", "3"], stdout=self.log, stderr=subprocess.STDOUT)
        for _ in range(100):
            self.log.seek(0)
            text = self.log.read()
            if "node 2 listening" in text:
                break
            time.sleep(0.1)
        else:
            self.process.kill()
            sys.exit("the node doubles did not start:\n" + text)
        self.uri = "zdr://" + ",".join(re.findall(r"listening on ([0-9.:]+)", text))
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait()
        self.log.close()


def shell(uri, args, stdin="", cwd=None):
    done = subprocess.run([SHELL] + ([uri] if uri else []) + args, input=stdin, capture_output=True, text=True,
                          timeout=120, cwd=cwd)
    return done.returncode, done.stdout, done.stderr


failures = []


def check(name, got, expected):
    if got != expected:
        failures.append(f"{name}:\n--- expected\n{expected}\n--- got\n{got}")


# Text with ';' and quotes inside quoted texts and names, a backslash before a
# quote, a statement over two lines, empty statements, and a last statement
# without its ';'. The int64 extremes: the largest, and the smallest but one
# (the smallest is the null).
SCRIPT = """CREATE TABLE "odd;name" ($timestamp TIMESTAMP, s STRING, n INT64) SHARD_SIZE = 1h;
INSERT INTO "odd;name" ($timestamp, s, n) VALUES
  (2024-01-01T00:00:00, 'a;b', -9223372036854775807), (2024-01-01T00:00:01, 'it\\'s; "x"', 9223372036854775807);
;  ;
SELECT $timestamp, s, n FROM "odd;name" ORDER BY $timestamp"""
SCRIPT_OUT = """> CREATE TABLE "odd;name" ($timestamp TIMESTAMP, s STRING, n INT64) SHARD_SIZE = 1h
ok
> INSERT INTO "odd;name" ($timestamp, s, n) VALUES
  (2024-01-01T00:00:00, 'a;b', -9223372036854775807), (2024-01-01T00:00:01, 'it\\'s; "x"', 9223372036854775807)
ok
> SELECT $timestamp, s, n FROM "odd;name" ORDER BY $timestamp
$timestamp | s | n
2024-01-01T00:00:00.000000000Z | a;b | -9223372036854775807
2024-01-01T00:00:01.000000000Z | it's; "x" | 9223372036854775807
(2 rows)
"""

CREATE = "CREATE TABLE t ($timestamp TIMESTAMP, price DOUBLE, qty INT64, symbol STRING) SHARD_SIZE = 1h"
MISSING = "SELECT nope FROM t"
MISSING_OUT = "> SELECT nope FROM t\nfailed: 0xb1000039 Could not find column 'nope'.\n"
# A SELECT the library refuses as not available: its code and message, a failure.
PIVOT = "SELECT $timestamp, last(price), qty, symbol FROM t GROUP BY 1min, qty PIVOT ON symbol"
PIVOT_OUT = ("> " + PIVOT + "\nfailed: 0xf3000011 PIVOT with GROUP BY of a column or of $table is not supported: PIVOT"
             " spreads the columns, so only a time bucket or $timestamp groups its rows.\n")

# (name, arguments after the URI, standard input, exit status, standard output)
CASES = [
    ("script from standard input", [], SCRIPT, 0, SCRIPT_OUT),
    ("empty input", [], " \n;\n", 0, ""),
    ("--rows-only before a script", ["--rows-only"], CREATE + "; SELECT price FROM t; SHOW TABLES",
     0, "> " + CREATE + "\nok\n> SELECT price FROM t\n(0 rows)\n> SHOW TABLES\n(1 rows)\n"),
    ("the first failure ends the arguments", [CREATE, MISSING, "SHOW TABLES"], "", 1,
     "> " + CREATE + "\nok\n" + MISSING_OUT),
    ("--keep-going", ["--keep-going", CREATE, MISSING, "SHOW TABLES"], "", 1,
     "> " + CREATE + "\nok\n" + MISSING_OUT + "> SHOW TABLES\n$table\nt\n(1 rows)\n"),
    ("the first failure ends the script", [], CREATE + ";\n" + MISSING + ";\nSHOW TABLES;\n", 1,
     "> " + CREATE + "\nok\n" + MISSING_OUT),
    ("a refused SELECT fails with its code and message", [CREATE, PIVOT], "", 1, "> " + CREATE + "\nok\n" + PIVOT_OUT),
    ("an open quote at the end of the script", [], "SELECT 'abc", 1,
     "> SELECT 'abc\nfailed: 0xc2000042 At line 1: expected '*', column_name or function(column_name), ....\n"
     "SELECT 'abc\n           ^\n"),
]

for name, args, stdin, status, out in CASES:
    with tempfile.TemporaryDirectory() as scratch:
        with Ring() as fresh:
            code, got, err = shell(fresh.uri, args, stdin, cwd=scratch)
    check(name + " (output)", got, out)
    check(name + " (exit status)", code, status)

# Usage and connection errors: status 2, nothing run.
code, got, err = shell(None, ["--help"])
check("--help (exit status)", code, 0)
for word in ("--keep-going", "--rows-only", "standard input", "Exit status"):
    if word not in got:
        failures.append(f"--help does not mention {word}:\n{got}")
for name, uri, args in [("no URI", None, []), ("an unknown option", "zdr://127.0.0.1:1", ["--bogus", "SHOW TABLES"])]:
    code, got, err = shell(uri, args)
    check(name + " (exit status)", code, 2)
    check(name + " (output)", got, "")
    if not err.startswith("zdr_query_shell: ") or "usage: zdr_query_shell URI" not in err:
        failures.append(f"{name}: the usage is not on standard error:\n{err}")
code, got, err = shell("zdr://127.0.0.1:1", ["SHOW TABLES"])
check("a refused connection (exit status)", code, 2)
if not err.startswith("zdr_query_shell: cannot connect to zdr://127.0.0.1:1: 0xd300000e "):
    failures.append(f"a refused connection: no code on standard error:\n{err}")

# The README's table of statement kinds, run in its order as one script
# on a fresh ring holding the two tables the README says it needs: every
# example runs.
PRELUDE = [
    "CREATE TABLE orders ($timestamp TIMESTAMP, order_id INT64, price DOUBLE, amount DOUBLE, event STRING, side STRING)"
    " SHARD_SIZE = 1h",
    "INSERT INTO orders ($timestamp, order_id, price, amount, event, side) VALUES"
    " (2024-03-12T09:30:00, 1, 101.0, 5, 'NEW', 'BUY'), (2024-03-12T09:30:01, 2, 101.5, 4, 'NEW', 'SELL'),"
    " (2024-03-12T09:30:02, 3, 102.0, 10, 'NEW', 'SELL')",
    "CREATE TABLE trades_archive ($timestamp TIMESTAMP, side SYMBOL(sides), price DOUBLE, qty INT64) SHARD_SIZE = 1h",
]
lines = open(README, encoding="utf-8").read().splitlines()
start = lines.index("| Statement | Example |")
examples = []
for line in lines[start + 2:]:
    if not line.startswith("|"):
        break
    example = line.split("|")[2].strip()
    if not (example.startswith("`") and example.endswith("`")):
        failures.append(f"README: the example of a row is not one code span: {line}")
        continue
    examples.append(example[1:-1])
with tempfile.TemporaryDirectory() as scratch:
    with Ring() as fresh:
        code, got, err = shell(fresh.uri, [], ";\n".join(PRELUDE + examples), cwd=scratch)
run = [line[2:] for line in got.splitlines() if line.startswith("> ")]
if code != 0 or run != PRELUDE + examples:
    failures.append(f"README statement examples: exit status {code}\n{got}{err}")
if len(examples) < 30:
    failures.append(f"README: {len(examples)} statement examples found")

if failures:
    sys.exit("\n\n".join(failures))
print(f"shell_check: {len(CASES)} scripted cases, the usage errors and {len(examples)} README examples pass")
