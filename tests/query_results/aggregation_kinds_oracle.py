#!/usr/bin/python3
"""Independent reading of what each aggregation kind is: lists of kind codes
per rule, one table per question, written out as the query language defines
them (not as the library's kind records group them).

Input: one question per line. Output: one answer per line, in input order.
  result <kind> <result type>     result type code of a result column
                                  (-1 none ... 10 string array)
  output <kind> <column type>     table column type code of a SELECT's output
                                  (0-5, 6 NULL, 255 not fixed)
  subselect <kind> <column type>  result type code of a sub-select column
                                  over a table column of that type
  supported <kind> <column type>  1 when the select list accepts the kind on
                                  a column of that type, else 0
  kernel <kind>                   kernel code, or "none"
  folds <kernel> <result type>    1 when a whole column of byte strings (1 blob,
                                  5 string) or timestamps (3) folds with the
                                  kernel, else 0
  empty <kind>                    final value of the empty state: "count 0",
                                  "nan", "nothing" (no value, no failure) or
                                  "not_supported"
  name <kind>                     printed name, "-" when empty
"""
import sys

KINDS = set(range(0, 23)) | set(range(29, 35)) | set(range(38, 53))
TIMESTAMP_KINDS = set(range(46, 52))  # first.$timestamp ... abs_max.$timestamp

# The value of a kind, by its operand's type.
SAME_AS_OPERAND = {0, 1, 2, 3, 4, 7, 9, 10, 11, 16, 17, 18, 21, 32, 33, 42, 43, 44, 45}
ALWAYS_DOUBLE = {5, 6, 12, 13, 14, 15, 19, 20, 30, 31, 34, 40, 41}
COUNTS = {8, 22, 29}  # count, distinct_count, adjacent_count
ROW_NUMBER = 39
ARRAY_ACCUM = 38
# 52 (unnamed) has no fixed type.

# Result type codes.
NONE, DOUBLE, BLOB, INT64, TIMESTAMP, COUNT, STRING = -1, 0, 1, 2, 3, 4, 5
ARRAY_OF = {DOUBLE: 6, BLOB: 8, INT64: 7, TIMESTAMP: 9, STRING: 10, 6: 6, 7: 7, 8: 8, 9: 9, 10: 10}

# Table column type codes.
C_DOUBLE, C_BLOB, C_INT64, C_TIMESTAMP, C_STRING, C_SYMBOL = 0, 1, 2, 3, 4, 5
UNFIXED = 255


def result(kind, t):
    if kind in SAME_AS_OPERAND:
        return t
    if kind in ALWAYS_DOUBLE:
        return DOUBLE
    if kind in COUNTS:
        return COUNT
    if kind == ROW_NUMBER:
        return INT64
    if kind in TIMESTAMP_KINDS:
        return TIMESTAMP
    if kind == ARRAY_ACCUM:
        return ARRAY_OF.get(t, NONE)
    return NONE


def output(kind, t):
    # Table columns have no count type: counts and row numbers are int64.
    if kind in SAME_AS_OPERAND:
        return t
    if kind in ALWAYS_DOUBLE:
        return C_DOUBLE
    if kind in COUNTS or kind == ROW_NUMBER:
        return C_INT64
    if kind in TIMESTAMP_KINDS:
        return C_TIMESTAMP
    return UNFIXED  # array_accum, unnamed, codes that name no kind


# A sub-select aggregates the column's values: a symbol column its codes.
VALUE_OF_COLUMN = {C_DOUBLE: DOUBLE, C_BLOB: BLOB, C_INT64: INT64, C_TIMESTAMP: TIMESTAMP, C_STRING: STRING,
                   C_SYMBOL: INT64}


def subselect(kind, column):
    return result(kind, VALUE_OF_COLUMN.get(column, NONE))


ON_NUMBERS = KINDS - {52}
ON_TIMESTAMPS = {0, 1, 2, 3, 8, 16, 17, 21, 22, 29, 38, 39, 43} | TIMESTAMP_KINDS
ON_BYTES = {0, 1, 8, 21, 22, 29, 38, 39, 43, 46, 47}


def supported(kind, column):
    if column in (C_DOUBLE, C_INT64):
        return kind in ON_NUMBERS
    if column == C_TIMESTAMP:
        return kind in ON_TIMESTAMPS
    if column in (C_BLOB, C_STRING, C_SYMBOL):
        return kind in ON_BYTES
    return False


KERNEL_KINDS = {
    0: [30, 31, 34, 39, 40, 52], 1: [16, 50], 2: [17, 51], 3: [29], 4: [38], 5: [8], 6: [0, 46], 7: [6],
    8: [5], 9: [22, 41, 43], 10: [20], 11: [1, 47], 12: [3, 49], 13: [2, 48], 14: [21], 15: [18],
    16: [42, 44], 17: [19], 18: [11], 19: [7, 10], 20: [4, 9], 21: [32], 22: [33], 23: [45],
    24: [12, 13, 14, 15],
}
KERNEL_OF = {kind: code for code, kinds in KERNEL_KINDS.items() for kind in kinds}

# Kernels with a fold over whole byte-string columns; timestamp columns fold
# with those and with abs_min (1), abs_max (2), max (12) and min (13).
BYTE_FOLDS = {0, 3, 4, 5, 6, 9, 11, 14}
TIMESTAMP_FOLDS = BYTE_FOLDS | {1, 2, 12, 13}


def folds(kernel, t):
    return kernel in (TIMESTAMP_FOLDS if t == TIMESTAMP else BYTE_FOLDS)


# Kinds with a final value; the empty state gives a count of 0 for count,
# NaN for covariance, correlation and slope, and no value for the others.
FINISHED = set(range(0, 23)) | set(range(29, 35)) | {38, 41, 42} | TIMESTAMP_KINDS


def empty(kind):
    if kind not in FINISHED:
        return "not_supported"
    if kind == 8:
        return "count 0"
    if kind in (30, 31, 34):
        return "nan"
    return "nothing"


NAMES = {
    0: "first", 1: "last", 2: "min", 3: "max", 4: "arithmetic_mean", 5: "harmonic_mean", 6: "geometric_mean",
    7: "quadratic_mean", 8: "count", 9: "sum", 10: "sum_of_squares", 11: "spread", 12: "sample_variance",
    13: "sample_stddev", 14: "population_variance", 15: "population_stddev", 16: "abs_min", 17: "abs_max",
    18: "product", 19: "skewness", 20: "kurtosis", 22: "distinct_count", 29: "adjacent_count", 30: "covariance",
    31: "correlation", 32: "sum_of_abs", 33: "sum_of_abs_changes", 34: "slope", 38: "array_accum",
    39: "row_number", 40: "time_weighted_avg", 41: "median", 42: "approximate_median", 43: "histogram",
    44: "qdigest", 45: "tdigest", 46: "first.$timestamp", 47: "last.$timestamp", 48: "min.$timestamp",
    49: "max.$timestamp", 50: "abs_min.$timestamp", 51: "abs_max.$timestamp",
}


def answer(words):
    what, args = words[0], [int(w) for w in words[1:]]
    if what == "result":
        return str(result(*args))
    if what == "output":
        return str(output(*args))
    if what == "subselect":
        return str(subselect(*args))
    if what == "supported":
        return str(int(supported(*args)))
    if what == "kernel":
        return str(KERNEL_OF[args[0]]) if args[0] in KERNEL_OF else "none"
    if what == "folds":
        return str(int(folds(*args)))
    if what == "empty":
        return empty(args[0])
    if what == "name":
        return NAMES.get(args[0], "-")
    raise SystemExit(f"unknown question {what}")


for line in sys.stdin:
    if line.strip():
        print(" ".join(line.split()), answer(line.split()))
