# SPDX-License-Identifier: MIT
"""Every case of vectors/operations.json, the table of operations that every front end
walks, step by step through the package ($VELKMSG_OPERATIONS names another copy)."""
import json
import os
import pathlib

import pytest

import velkmsg

from conftest import ROOT, _missing

PATH = pathlib.Path(os.environ.get("VELKMSG_OPERATIONS") or ROOT / "vectors" / "operations.json")


def _cases():
    if not PATH.exists():
        return [pytest.param(None, id="no operations table")]
    cases = json.loads(PATH.read_text(encoding="utf-8"))["cases"]
    return [pytest.param(case, id=f"{i}-{case['description'][:60]}") for i, case in enumerate(cases)]


def unhex(data):
    return None if data is None else bytes.fromhex(data)


def fields_of(pairs):
    return [(unhex(n), unhex(v)) for n, v in pairs]


def change(step, m, apply):
    """Runs add or set as the step expects: ok, duplicate or invalid; a refused step
    leaves the message as it was."""
    before = (m.raw_items(), m.body)
    name, value = unhex(step["name"]), unhex(step["value"])
    expected = {"ok": None, "duplicate": velkmsg.DuplicateFieldError, "invalid": ValueError}[step["result"]]
    if expected is None:
        apply(name, value)
        return
    with pytest.raises(expected):
        apply(name, value)
    assert (m.raw_items(), m.body) == before


def decode(step):
    """Runs a decode step; returns the message, or None for the failure it expects."""
    limits = {"max_bytes": step.get("limits", {}).get("maxBytes"),
              "max_fields": step.get("limits", {}).get("maxFields")}
    error = step["error"]
    if error is None:
        return velkmsg.decode(unhex(step["block"]), **limits)
    with pytest.raises(velkmsg.DecodeError) as caught:
        velkmsg.decode(unhex(step["block"]), **limits)
    got = caught.value
    # The text is the library's exact bytes; 0 in the table is "in no pair", None here.
    assert (got.code, got.text.encode("utf-8", "surrogateescape")) == (error["code"], unhex(error["text"]))
    assert (got.pair, got.offset) == ((error["pair"], error["offset"]) if error["pair"] else (None, None))
    return None


def encode_pairs(step, where):
    """Runs an encode_pairs step, with the pairs as bytes and again as str: the block, the same
    as a message of them encodes to, or the refusal's class, code and pair."""
    pairs, body, error = fields_of(step["fields"]), unhex(step["body"]), step["error"]
    as_str = [(n.decode("utf-8", "surrogateescape"), v.decode("utf-8", "surrogateescape")) for n, v in pairs]
    for given in (pairs, as_str):
        if error is None:
            block = unhex(step["block"])
            assert velkmsg.encode(given, body=body) == block == velkmsg.Message(given, body).encode(), where
            continue
        expected = velkmsg.DuplicateFieldError if error["code"] == 6 else ValueError
        with pytest.raises(expected) as caught:
            velkmsg.encode(given, body=body)
        assert (caught.value.code, caught.value.pair) == (error["code"], error["pair"]), where


@pytest.mark.parametrize("case", _cases())
def test_operations(case):
    if case is None:
        _missing(f"no operations table at {PATH}")
    m = None
    for number, step in enumerate(case["steps"]):
        op = step["op"]
        where = f"step {number}: {step}"
        if op == "new":
            m = velkmsg.Message()
        elif op == "add":
            change(step, m, m.add)
        elif op == "set":
            change(step, m, m.__setitem__)
        elif op == "delete":
            if step["present"]:
                del m[unhex(step["name"])]
            else:
                with pytest.raises(KeyError):
                    del m[unhex(step["name"])]
        elif op == "get":
            assert m.get(unhex(step["name"])) == unhex(step["value"]), where
        elif op == "size":
            assert len(m) == step["size"], where
        elif op == "fields":
            assert m.raw_items() == fields_of(step["fields"]), where
        elif op == "set_body":
            m.body = unhex(step["body"])
        elif op == "body":
            assert m.body == unhex(step["body"]), where
        elif op == "encode":
            assert m.encode() == unhex(step["block"]), where
        elif op == "decode":
            decoded = decode(step)
            m = m if decoded is None else decoded  # an empty message is falsy
        elif op == "copy":
            copied = m.copy()
            assert copied == m and copied.raw_items() == m.raw_items() and copied.body == m.body, where
            kept = (copied.raw_items(), copied.body)
            m.add(b"\x01only in the original", b"")
            m.body = b"only in the original"
            assert (copied.raw_items(), copied.body) == kept, where
            m = copied
        elif op == "equals":
            other = velkmsg.Message(fields_of(step["fields"]), unhex(step["body"]))
            assert (m == other) is step["equal"] and (m != other) is not step["equal"], where
            assert (other == m) is step["equal"], where
        elif op == "encode_pairs":
            encode_pairs(step, where)
        else:
            pytest.fail(f"unknown op {op!r} in {where}")
