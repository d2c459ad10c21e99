"""Helpers the golden-file generators beside this file share: one case of
the golden runner's format and a value as the runner prints it.

The generators import it by name; Python finds it because a script's own
folder is the first entry of its module path.
"""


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
