#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes vectors/operations.json: the same operations, step by step, for every front end.

Each case is a list of steps on one message (docs/bindings.md says what each operation means in C,
C++, Python, JavaScript and the tool). Bytes are lowercase hex, as in velkmsg.json, so that names and
values that are not text travel exactly. Run it after changing a case; the test command checks that
the file is what this script writes (--check).
"""
import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent


def h(s):
    """Bytes (or a str, as UTF-8) as lowercase hex."""
    return (s.encode() if isinstance(s, str) else bytes(s)).hex()


def add(name, value, result="ok"):
    return {"op": "add", "name": h(name), "value": h(value), "result": result}


def set_(name, value, result="ok"):
    return {"op": "set", "name": h(name), "value": h(value), "result": result}


def delete(name, present):
    return {"op": "delete", "name": h(name), "present": present}


def get(name, value):
    return {"op": "get", "name": h(name), "value": None if value is None else h(value)}


def size(n):
    return {"op": "size", "size": n}


def fields(*pairs):
    return {"op": "fields", "fields": [[h(n), h(v)] for n, v in pairs]}


def set_body(body):
    return {"op": "set_body", "body": None if body is None else h(body)}


def body(b):
    return {"op": "body", "body": None if b is None else h(b)}


def encode(block):
    return {"op": "encode", "block": h(block)}


def decode(block, error=None, limits=None):
    step = {"op": "decode", "block": h(block)}
    if limits:
        step["limits"] = limits
    if error:
        code, text, pair, offset = error
        step["error"] = {"code": code, "text": h(text), "pair": pair, "offset": offset}
    else:
        step["error"] = None
    return step


def equals(pairs, b, equal):
    return {"op": "equals", "fields": [[h(n), h(v)] for n, v in pairs],
            "body": None if b is None else h(b), "equal": equal}


def encode_pairs(pairs, b, block=None, error=None):
    """Encoding a host's own pairs without a message: the block, or the fault's code and 1-based pair."""
    return {"op": "encode_pairs", "fields": [[h(n), h(v)] for n, v in pairs],
            "body": None if b is None else h(b), "block": None if block is None else h(block),
            "error": None if error is None else {"code": error[0], "pair": error[1]}}


def case(description, *steps):
    return {"description": description, "steps": [{"op": "new"}, *steps]}


CASES = [
    case("add appends in order; encode joins the escaped pairs",
         add("a", "1 2"), add("b_c", "x&y"), size(2),
         fields(("a", "1 2"), ("b_c", "x&y")),
         encode("a=1%202&b_c=x%26y\r\n")),
    case("add refuses a repeated name and leaves the message as it was",
         add("a", "1"), add("b", "2"), add("a", "3", "duplicate"),
         fields(("a", "1"), ("b", "2")), size(2), get("a", "1")),
    case("names are case-sensitive",
         add("a", "1"), add("A", "2"), size(2), get("A", "2")),
    case("the empty string is a valid value; an absent name reads as none",
         add("e", ""), get("e", ""), get("x", None), encode("e=\r\n")),
    case("set keeps the place of a present name and appends a new one",
         add("a", "1"), add("b", "2"), set_("a", "3"), fields(("a", "3"), ("b", "2")),
         set_("c", "4"), fields(("a", "3"), ("b", "2"), ("c", "4")), size(3),
         encode("a=3&b=2&c=4\r\n")),
    case("set to a longer and then a shorter value",
         add("a", "1"), add("b", "2"), set_("a", "a much longer value than before" * 4),
         set_("a", ""), fields(("a", ""), ("b", "2")), encode("a=&b=2\r\n")),
    case("a zero byte is refused by add and by set, the message unchanged",
         add("a", "1"), add(b"n\x00", "1", "invalid"), add("n", b"v\x00w", "invalid"),
         set_("a", b"\x00", "invalid"), set_(b"\x00", "1", "invalid"),
         fields(("a", "1")), size(1)),
    case("delete removes; later fields move up; a removed name added again comes last",
         add("a", "1"), add("b", "2"), add("c", "3"), delete("b", True), delete("b", False),
         fields(("a", "1"), ("c", "3")), add("b", "4"),
         fields(("a", "1"), ("c", "3"), ("b", "4")), size(3)),
    case("bytes that are not UTF-8 travel exactly",
         add(b"\xff\xfe", b"\x80\x01"), get(b"\xff\xfe", b"\x80\x01"),
         encode("%FF%FE=%80%01\r\n")),
    case("the body: none, then bytes, then removed",
         body(None), set_body("BIN"), body("BIN"), add("a", "1"),
         encode("a=1\r\nBIN"), set_body(None), body(None), encode("a=1\r\n")),
    case("a body may hold CR LF, & and = and zero bytes",
         set_body(b"x\r\ny&z=\x00"), encode(b"\r\nx\r\ny&z=\x00")),
    case("a body of zero bytes encodes like no body, and decodes as none",
         set_body(""), body(""), encode("\r\n"), decode("\r\n"), body(None)),
    case("equality: same fields in the same order and the same body; no body equals an empty body",
         add("a", "1"), add("b", "2"),
         equals([("a", "1"), ("b", "2")], None, True),
         equals([("b", "2"), ("a", "1")], None, False),
         equals([("a", "1"), ("b", "2")], "", True),
         equals([("a", "1"), ("b", "2")], "x", False),
         equals([("a", "1")], None, False)),
    case("copy is deep: changing the original leaves the copy as it was",
         add("a", "1"), set_body("B"), {"op": "copy"}),
    case("decode: lowercase hex, raw bytes and a closing & are accepted",
         decode(b"a=%4a+b&c=\xe9&\r\nZ"), fields(("a", "J+b"), ("c", b"\xe9")),
         body("Z"), encode("a=J%2Bb&c=%E9\r\nZ")),
    case("decode then change: add, set and delete on a decoded message",
         decode("name_one=value_one&name_two=value_two&name_three=value_three\r\n"),
         add("four", "4"), set_("name_one", "1"), delete("name_two", True),
         encode("name_one=1&name_three=value_three&four=4\r\n")),
    case("decode refuses: the code, the exact text, the pair and its offset",
         decode("a=1&b\r\n", (3, "missing '=' in name value pair", 2, 4)),
         decode("a=1&=2\r\n", (7, "empty name", 2, 4)),
         decode("a=1&b%G=2\r\n", (4, "Could not decode name", 2, 4)),
         decode("a=1&b=%4\r\n", (5, "Could not decode value", 2, 4)),
         decode("a=1&b=2&a=3\r\n", (6, "Could not add field a", 3, 8)),
         decode("Ab=1&%41b=2\r\n", (6, "Could not add field Ab", 2, 5)),
         decode("", (1, "invalid message body", 0, 0))),
    case("a refused decode leaves the message it would have replaced alone",
         add("k", "v"), decode("x\r\n", (3, "missing '=' in name value pair", 1, 0)),
         fields(("k", "v"))),
    case("decode limits: at the limit decodes, one past it is refused with code 8",
         decode("a=1&b=2\r\nbody", limits={"maxBytes": 13}),
         decode("a=1&b=2\r\nbody", (8, "message over decode limit", 0, 0), {"maxBytes": 12}),
         decode("a=1&b=2\r\n", limits={"maxFields": 2}),
         decode("a=1&b=2\r\n", (8, "message over decode limit", 2, 4), {"maxFields": 1})),
    case("decode limits: a closing &, and & and CR LF in the body, count for nothing",
         decode("a=1&\r\nx&y=z\r\nw&v", limits={"maxFields": 1}), fields(("a", "1")),
         body("x&y=z\r\nw&v")),
    case("decode limits: a block over a limit is refused whatever else is wrong with it",
         decode("&&&&\r\n", (8, "message over decode limit", 2, 1), {"maxFields": 1}),
         decode("a=1&a=2&=3\r\n", (8, "message over decode limit", 3, 8), {"maxFields": 2})),
    case("encode pairs: the same bytes as a message made of them, without one",
         encode_pairs([("a", "1 2"), ("b_c", "x&y")], None, "a=1%202&b_c=x%26y\r\n"),
         encode_pairs([("a", "1")], b"x\r\ny&\x00", b"a=1\r\nx\r\ny&\x00"),
         encode_pairs([], None, "\r\n"),
         encode_pairs([], "", "\r\n"),
         encode_pairs([(b"\xff\xfe", b"\x80"), ("e", "")], None, "%FF%FE=%80&e=\r\n"),
         encode_pairs([("a", "1"), ("A", "2")], None, "a=1&A=2\r\n"),
         encode_pairs([(f"n{i}", str(i)) for i in range(40)], None,
                      "&".join(f"n{i}={i}" for i in range(40)) + "\r\n")),
    case("encode pairs refuses a repeated name, an empty name and a zero byte, naming the pair",
         encode_pairs([("a", "1"), ("b", "2"), ("a", "3")], None, error=(6, 3)),
         encode_pairs([("a", "1"), ("", "2")], None, error=(7, 2)),
         encode_pairs([("a", "1"), (b"n\x00", "2")], None, error=(4, 2)),
         encode_pairs([("a", b"v\x00")], None, error=(5, 1)),
         encode_pairs([("", b"\x00")], None, error=(7, 1)),
         encode_pairs([("a", "1"), ("a", b"\x00")], None, error=(5, 2)),
         encode_pairs([(f"n{i}", "v") for i in range(30)] + [("n4", "again")], "body", error=(6, 31))),
]


def render():
    """One case per block and one step per line, so that a diff shows the step that changed."""
    cases = []
    for c in CASES:
        steps = ",\n    ".join(json.dumps(s) for s in c["steps"])
        cases.append(f'  {{"description": {json.dumps(c["description"])}, "steps": [\n    {steps}]}}')
    return '{"version": "1.1.0", "cases": [\n' + ",\n".join(cases) + "\n]}\n"


def main():
    out = HERE / "operations.json"
    text = render()
    if sys.argv[1:] == ["--check"]:
        if out.read_text() != text:
            sys.exit("vectors/operations.json is not what generate_operations.py writes: run it")
        return
    out.write_text(text)


if __name__ == "__main__":
    main()
