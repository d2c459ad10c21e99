#!/usr/bin/python3
# The double nearest to each decimal text of the input (one a line), as
# repr prints it: Python's Decimal-to-float conversion rounds correctly.
import sys
from decimal import Decimal

for line in sys.stdin:
    text = line.strip()
    if text:
        print("NULL" if text == "NULL" else repr(float(Decimal(text))))
