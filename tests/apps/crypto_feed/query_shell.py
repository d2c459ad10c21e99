"""One statement through the query shell, as the feed checks run them.

    columns, rows = result(shell, uri, statement)

The shell prints the statement, then a header line of column names, one line
per row (cells joined by " | ") and "(N rows)"; "ok" for a statement without a
result table, "failed: CODE ..." for one that failed.
"""
import subprocess

NOT_YET_AVAILABLE = "0xf3000011"


class Failed(RuntimeError):
    """The statement failed, or the shell printed something else than a result."""


class Refused(Failed):
    """The library does not run the statement yet."""


def result(shell, uri, statement):
    """(column names, rows of cell texts); ([], []) when it gave no table."""
    out = subprocess.run([shell, uri, statement], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, timeout=120).stdout
    lines = out.splitlines()
    body = lines[1:] if lines and lines[0].startswith("> ") else lines
    if body and body[0].startswith("failed: "):
        if body[0].split()[1] == NOT_YET_AVAILABLE and "not supported yet" in body[0]:
            raise Refused(body[0])
        raise Failed("%s\n%s" % (statement, body[0]))
    if body == ["ok"]:
        return [], []
    if not body or not body[-1].startswith("(") or not body[-1].endswith(" rows)"):
        raise Failed("%s\nunexpected output:\n%s" % (statement, out))
    count = int(body[-1][1:].split()[0])
    rows = [r.split(" | ") for r in body[1:-1]]
    if len(rows) != count:
        raise Failed("%s\n%d rows printed, %d counted" % (statement, len(rows), count))
    return body[0].split(" | "), rows
