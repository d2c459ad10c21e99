"""Helpers the golden-file generators beside this file share: one case of
the golden runner's format, a value as the runner prints it, the fixture
CSV of symbol rows and the scripts' two commands (csv DIR, golden).

The generators import it by name; Python finds it because a script's own
folder is the first entry of its module path.
"""
import os


def case(kind, text, lines=None):
    """One case: its kind line, its statement and, for a query, its rows."""
    out = [kind, text]
    if lines is not None:
        out.append("----")
        out.extend(lines)
    out.append("====")
    return "\n".join(out) + "\n"


def show(value):
    """A value as the runner prints it: NULL for a null."""
    return "NULL" if value is None else value



def write_symbol_rows(path, rows, base_seconds):
    """The fixture CSV of rows (n, side, tag), row n at base_seconds + n."""
    with open(path, "w", encoding="utf-8") as f:
        f.write("$timestamp,n:int64,side:string,tag:string\n")
        for n, side, tag in rows:
            f.write("%d,%d,%s,%s\n" % ((base_seconds + n) * 1_000_000_000, n, "\\N" if side is None else side, tag))


def generator_main(argv, table, csv_name, write_csv, golden):
    """`csv DIR` writes the fixture `csv_name` into DIR with write_csv(path)
    and prints "<table> <file>"; anything else prints the golden file."""
    if argv[1] == "csv":
        path = os.path.join(argv[2], csv_name)
        write_csv(path)
        print("%s %s" % (table, path))
    else:
        golden()
