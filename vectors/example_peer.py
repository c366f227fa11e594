#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A velkmsg writer and reader written from docs/format.md (and the file's "limits" rule), answering
`vectors/run_cli.py --batch vectors/example_peer.py`: one JSON request a line in, one answer a line out."""
import json
import re
import sys

PLAIN = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_")
TEXTS = {1: b"invalid message body", 3: b"missing '=' in name value pair", 4: b"Could not decode name",
         5: b"Could not decode value", 6: b"Could not add field ", 7: b"empty name", 8: b"message over decode limit"}


def escape(text):
    return b"".join(bytes([c]) if c in PLAIN else b"%%%02X" % c for c in text)


def unescape(text):  # None at a bad escape; a raw zero ends the text unread, "%00" ends what it gives
    parts = re.split(rb"(%[0-9A-Fa-f]{2})", text.split(b"\0")[0])
    if any(b"%" in p for p in parts[::2]):
        return None
    return b"".join(bytes([int(p[1:], 16)]) if i % 2 else p for i, p in enumerate(parts)).split(b"\0")[0]


def decode(block, limits):
    if not block:
        return {"error": {"code": 1, "text": TEXTS[1].hex(), "pair": None, "offset": None}}
    header, _, body = block.partition(b"\r\n")
    starts = ([0] if header else []) + [i + 1 for i, c in enumerate(header[:-1]) if c == 0x26]
    fail = None
    if len(block) > limits.get("maxBytes", len(block)):
        fail = (8, None, None)
    elif len(starts) > limits.get("maxFields", len(starts)):
        fail = (8, limits["maxFields"] + 1, starts[limits["maxFields"]])
    fields, names = [], set()
    for number, start in enumerate(starts if not fail else [], 1):
        raw_name, eq, raw_value = header[start:].split(b"&")[0].partition(b"=")
        name, value = unescape(raw_name), unescape(raw_value)
        code = 3 if not eq else 7 if not raw_name else 4 if name is None else 5 if value is None else \
            6 if name in names else 0
        if code:
            fail = (code, number, start)
            break
        names.add(name)
        fields.append([name.hex(), value.hex()])
    if fail:
        text = TEXTS[fail[0]] + (name if fail[0] == 6 else b"")
        return {"error": {"code": fail[0], "text": text.hex(), "pair": fail[1], "offset": fail[2]}}
    return {"fields": fields, "body": body.hex() or None}


for line in sys.stdin:
    r = json.loads(line)
    if r["op"] == "encode":
        header = b"&".join(escape(bytes.fromhex(n)) + b"=" + escape(bytes.fromhex(v)) for n, v in r["fields"])
        answer = {"block": (header + b"\r\n" + bytes.fromhex(r["body"] or "")).hex()}
    else:
        answer = decode(bytes.fromhex(r["block"]), r.get("limits") or {})
    print(json.dumps(answer), flush=True)
