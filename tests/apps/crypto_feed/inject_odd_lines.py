#!/usr/bin/python3
"""The recorded exchange messages with 58 malformed and odd lines injected.

  inject_odd_lines.py RECORDING OUTPUT

Writes RECORDING's lines to OUTPUT with the lines below spread evenly
between them: invalid JSON, members of the wrong kind, huge numbers, 1 MB
texts, NUL characters, times out of range or in other forms, unknown
message types, missing members, and sequence gaps and duplicates. Some of
them are valid rows all the same (a 1 MB maker order id, a duplicated
message); feed_rows_oracle.py decides which, independently of this list.
"""
import json
import sys

MB = 1 << 20
UUID = "fb498858-661f-4496-b91b-e15993eacfe1"
TIME = "2016-03-12T05:09:00.000001Z"


def order(kind, **members):
    m = {"type": kind, "sequence": 760640000, "side": "sell", "price": "413.1", "order_id": UUID, "time": TIME}
    if kind in ("received", "activate"):
        m["size"] = "1.5"
    if kind == "received":
        m["order_type"] = "limit"
    if kind in ("open", "done"):
        m["remaining_size"] = "0.5"
    if kind == "done":
        m["reason"] = "filled"
    if kind == "activate":
        m.update(stop_type="entry", stop_price="420", funds="5")
    if kind == "match":
        del m["order_id"]
        m.update(trade_id=7260800, maker_order_id=UUID, taker_order_id=UUID, size="0.25")
    for k, v in members.items():
        if v is None:
            m.pop(k, None)
        else:
            m[k] = v
    return json.dumps(m)


def ticker(**members):
    m = {"type": "ticker", "sequence": 333938900, "price": "14.7", "best_bid": "14.6", "best_ask": "14.8",
         "side": "buy", "time": "2021-04-17T16:43:31.5Z", "trade_id": 881700, "last_size": "0.5"}
    for k, v in members.items():
        if v is None:
            m.pop(k, None)
        else:
            m[k] = v
    return json.dumps(m)


def injected(recording):
    lines = [
        # invalid JSON
        '{not json',
        '{"type":"open","sequence":1',
        '{"type":"received",}',
        '{"type":"open","price":NaN}',
        '[' * 40 + ']' * 40,
        '{"type":"open"}{"type":"open"}',
        # members of the wrong kind
        order("open", sequence="760640001"),
        order("open", sequence=1.5),
        order("open", side=2),
        order("open", time=1457759340),
        order("open", order_id=12345),
        order("open", type=5),
        order("match", trade_id="7260800"),
        order("done", reason=None) .replace('"time"', '"reason": null, "time"'),
        # huge numbers
        order("open", sequence=2 ** 63),
        order("open").replace('"sequence": 760640000', '"sequence": 1e400'),
        order("received", price="1e400"),
        order("open", sequence=-(2 ** 63)),
        order("received", size="123456789012345678901234567890"),
        # 1 MB texts
        order("open", order_id="a" * MB),
        order("open", time="2" * MB),
        order("open", type="x" * MB),
        order("match", taker_order_id="t" * MB),
        ticker(side="s" * MB + "y"),
        # NUL characters
        order("done", reason="canceled\0"),
        order("received", order_type="limit\0"),
        order("activate", stop_type="entry\0x"),
        order("open", order_id=UUID[:35] + "\0"),
        order("match", maker_order_id="maker\0id"),
        # times out of range, or not the exchange's form
        order("open", time="1969-12-31T23:59:59.999999Z"),
        order("received", time="2262-04-12T00:00:00Z"),
        order("match", time="9999-12-31T23:59:59Z"),
        order("open", time="1970-01-01T00:00:00Z"),
        ticker(time="1960-01-01T00:00:00Z"),
        ticker(time="now"),
        order("open", time="now"),
        order("open", time="yesterday"),
        order("open", time="2016"),
        order("open", time="2016-02-30T00:00:00Z"),
        # unknown message types
        json.dumps({"type": "heartbeat", "sequence": 1, "last_trade_id": 1, "product_id": "BTC-USD", "time": TIME}),
        json.dumps({"type": "status", "products": []}),
        order("match", type="last_match"),
        json.dumps({"type": "l2update", "product_id": "BTC-USD", "changes": [["buy", "1", "2"]], "time": TIME}),
        # missing members
        order("open", order_id=None),
        order("received", time=None),
        order("match", trade_id=None),
        order("done", reason=None),
        ticker(trade_id=None),
        '{}',
        '{"type":"error"}',
        # sequence gaps and duplicates: rows all the same
        recording[10],
        recording[10],
        recording[500],
        order("open", sequence=770000000),
        order("received", sequence=1),
        order("change", sequence=760636970, new_size="1", old_size="2"),
        recording[1200],
        recording[1200],
    ]
    assert len(lines) == 58, len(lines)
    return lines


def main(recording_path, output_path):
    with open(recording_path, encoding="utf-8") as f:
        recording = [l.rstrip("\n") for l in f if l.strip()]
    odd = injected(recording)
    step = len(recording) // (len(odd) + 1)
    out = []
    for i, line in enumerate(recording):
        out.append(line)
        if i % step == step - 1 and odd:
            out.append(odd.pop(0))
    out.extend(odd)
    with open(output_path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
