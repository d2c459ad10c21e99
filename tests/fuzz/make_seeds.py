#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets from the tests' own vectors.

  make_seeds.py OUTPUT_DIR [RECORDING]

OUTPUT_DIR/<target>/ gets one file per seed. The binary decoders' seeds are
the byte strings of their unit tests (each prefixed with the byte that picks
the decoder in the target); the exchange messages' seeds are recorded
messages of every kind and the malformed lines of inject_odd_lines.py (the 1
MB ones left out). Run by the fuzz tests before each run, so the corpus
follows the tests.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def hexbytes(text):
    return bytes.fromhex(text.replace(" ", ""))


# fuzz_replies: selector -> the decoder's test vectors
# 1 table descriptions (tests/client/requests/test_table_description.cpp)
LAYOUT0 = bytes([0x07, 0x08, 0x02, 0x01, 0x61, 0x00, 0x01, 0x01, 0x62, 0x02, 0x02])
MARKER = bytes([0x94, 0xF6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01])
COLUMNS = bytes([0x01, 0x03, 0x73, 0x79, 0x6D, 0x05, 0x04, 0x02, 0x73, 0x74])


def prefixed(layout, body):
    return MARKER + bytes([layout & 0xFF, layout >> 8]) + body


EXTENSION = bytes([0x80, 0x05, 0x06, 0x01, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0x00, 0x3C, 0x01, 0x01, 0x02, 0x03, 0x04,
                   0x05]) + COLUMNS + COLUMNS + bytes([0x09, 0x0A])
TABLE_DESCRIPTIONS = [
    LAYOUT0, prefixed(0, LAYOUT0), prefixed(1, bytes([0x01, 0x02]) + COLUMNS),
    prefixed(2, bytes([0x01, 0x02, 0x03]) + COLUMNS + bytes([0x04])),
    prefixed(2, bytes([0x01, 0x02, 0x03]) + COLUMNS + EXTENSION),
    prefixed(3, bytes([0x01, 0x02, 0x03]) + COLUMNS + EXTENSION + bytes([0x07])),
]
# 2 range replies, 3 value lists and entry counts (tests/client/tables/test_read_consumers.cpp)
RANGES = [hexbytes(t) for t in (
    "00 01 00 03 01 09 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF FF 01 01 02 61 62",
    "02 01 00 05 01 01 00 00 00 00 00 00 00 01 2A 00", "02 01 00 05 00 01 2A 00 00 00 00 00 00 00", "00 00")]
VALUE_LISTS = [hexbytes(t) for t in (
    "03 01 05 09", "04 05 07 07 0C", "00", "02 0A FF FF FF FF FF FF FF FF FF 01", "01 02", "02 01 61 00 01 62 00",
    "02 01 61 03 01 61 09", "01 01 61 04")]
# 4 string (symbol) column pieces and symbol code texts
SYMBOLS = [hexbytes("02 00 0A 00 14"), hexbytes("01 00 0A"), b"0000000000000007", b"-12", b"x"]
# 5 partial aggregation results (tests/aggregation/test_partial_result.cpp)
PARTIALS = [hexbytes(t) for t in (
    "01 05", "02", "00", "04 0A00000000000000 1400000000000000 0300000000000000 000000000000F83F",
    "07 0100000000000000 0200000000000000 0100000000000000 80 03 616263",
    "03 0100000000000000 0200000000000000 0100000000000000 04", "09 03 80", "09 03 04 00",
    "11 02 0500000000000000 0700000000000000 0A 00 01", "1F 0100000000000000 0200000000000000 6300000000000000")]
# 0 chord messages: index 11 (carrier replies) with empty and short bodies; 6 entry lists
CHORD = [bytes([11, 0]), bytes([11, 1]) + bytes(40), bytes([10]) + bytes(48), bytes([16, 0, 0])]
ENTRIES = [hexbytes("02 01 61 00 01 62 00"), hexbytes("01 02 2A"), hexbytes("00")]


def replies_seeds():
    for selector, vectors in ((0, CHORD), (1, TABLE_DESCRIPTIONS), (2, RANGES), (3, VALUE_LISTS), (4, SYMBOLS),
                              (5, PARTIALS), (6, ENTRIES)):
        for v in vectors:
            yield bytes([selector]) + v


def exchange_seeds(recording):
    sys.path.insert(0, os.path.join(HERE, "..", "apps", "crypto_feed"))
    import inject_odd_lines
    seen = set()
    lines = []
    with open(recording, encoding="utf-8") as f:
        recorded = [l.rstrip("\n") for l in f if l.strip()]
    for line in recorded:
        kind = line.split('"type":"', 1)[-1].split('"', 1)[0]
        if kind not in seen:
            seen.add(kind)
            lines.append(line)
    lines += [l for l in inject_odd_lines.injected(recorded) if len(l) < 4096]
    return [l.encode("utf-8") for l in lines]


# fuzz_query_parse: statements of the query language, one per seed.
QUERIES = [
    "SELECT price FROM t WHERE price > 1",
    "CREATE TABLE IF NOT EXISTS t ($timestamp TIMESTAMP, side SYMBOL(s), price DOUBLE) SHARD_SIZE = 4h",
    "SHOW TABLES LIMIT 10",
    "SHOW TABLE t1, t2",
    "SHOW GRANTS ON t AS x, FIND(TAG='a' AND TYPE=TS)",
    "SHOW DISK_USAGE ON t",
    "SHOW USER 'alice', 'bob'",
    "SHOW USERS",
    "SHOW USER_PROPERTY team",
    "DROP USER_PROPERTY team, level",
    "SET USER_PROPERTY team='core', level='3'",
    "DROP USER 'alice'",
    "RELOAD USER CONFIG FROM FILE 'users.conf'",
    "ATTACH TAGS 'a', 'b' TO t1, t2",
    "DETACH TAGS 'it\\'s' FROM t",
    "GET TAGS FROM FIND(TAG='p_'||$table, RECURSIVE=TRUE)",
    "GRANT SELECT, INSERT ON t1, t2 TO alice, bob",
    "REVOKE ALL ON t FROM \"Bob Smith\"",
    "CREATE USER 'alice' UID = 42 USER_SECURITY_FILE = 'a.key' PRIVILEGES = SELECT, INSERT SUPERUSER DISABLED",
    "ALTER USER 'alice', 'bob' ADD PRIVILEGES = ALL SUPERUSER = true DISABLED = FALSE",
    "ORDERBOOK((SELECT * FROM t), (2024-01-01, 2024-01-02, 1h), OFFSETS = (1h, -30min), ENGINE = coinbase, "
    "PRODUCT = 'AAA-BBB', MODE = collapsed_diff_only, MAX_LEVEL = 10, LEVEL_ABS_DELTA = 0.5, LEVEL_REL_DELTA = 0.01)",
    "SLIPPAGE((ORDERBOOK((SELECT * FROM t), 2024-01-01, ENGINE = NASDAQ, PRODUCT = 'X', MODE = FULL)), sell, 2500.75)",
]


def write(directory, seeds):
    os.makedirs(directory, exist_ok=True)
    for i, s in enumerate(seeds):
        with open(os.path.join(directory, f"seed-{i:03d}"), "wb") as f:
            f.write(s)


def file_seeds(suffixes):
    """The committed seed files (file_seeds/make.sh) whose names end so."""
    directory = os.path.join(HERE, "file_seeds")
    names = sorted(n for n in os.listdir(directory) if n.endswith(suffixes))
    for name in names:
        with open(os.path.join(directory, name), "rb") as f:
            yield f.read()


def main(out, recording=None):
    write(os.path.join(out, "fuzz_parquet_file"), list(file_seeds((".parquet",))))
    # The first byte of a CSV seed picks the dialect: comma or tab, double
    # quote, with a header, blocks of 1 to 32 bytes.
    write(os.path.join(out, "fuzz_csv_file"),
          [bytes([(1 if text.startswith(b"\xef") else 0) | 4 | (b << 3)]) + text
           for text in file_seeds((".csv", ".tsv")) for b in (0, 2, 7, 31)])
    write(os.path.join(out, "fuzz_replies"), list(replies_seeds()))
    # fuzz_wire: the selector bytes over short frames and payloads.
    write(os.path.join(out, "fuzz_wire"), [bytes([s]) + v for s in range(6) for v in (b"", bytes(16), PARTIALS[3])])
    write(os.path.join(out, "fuzz_query_parse"), [q.encode("utf-8") for q in QUERIES])
    if recording:
        write(os.path.join(out, "fuzz_exchange_messages"), exchange_seeds(recording))


if __name__ == "__main__":
    main(*sys.argv[1:])
