# SPDX-License-Identifier: MIT
"""Every row of the repository's vector file, vectors/velkmsg.json, through the package: fields
and body, or a refused block's code, exact text, pair and offset; the rows with decode limits
through decode(max_bytes=, max_fields=).

VELKMSG_VECTORS names another copy of the file."""
import json
import locale
import os

import pytest

import velkmsg
from conftest import ROOT, STRICT

VECTORS = os.environ.get("VELKMSG_VECTORS") or str(ROOT / "vectors" / "velkmsg.json")


def _load():
    try:
        with open(VECTORS, encoding="utf-8") as f:
            doc = json.load(f)
    except FileNotFoundError:
        return {}, []
    return doc["groups"], [pytest.param(case, id=f"{i}-{case['group']}-{case['description'][:60]}")
                           for i, case in enumerate(doc["cases"])]


GROUPS, CASES = _load()


def test_vector_file_is_there():
    if not CASES:
        if STRICT:
            pytest.fail(f"no vector file at {VECTORS}")
        pytest.skip(f"no vector file at {VECTORS}")
    assert len(CASES) > 100
    assert {param.values[0]["group"] for param in CASES} == set(GROUPS)


def _hex(text):
    return None if text is None else bytes.fromhex(text)


def _in_locale(case):
    if case.get("locale") is None:
        return None
    assert case["locale"] == "latin1", case["locale"]
    for name in ("fr_FR.ISO-8859-1", "fr_FR.iso88591", "en_US.ISO-8859-1"):
        try:
            return locale.setlocale(locale.LC_CTYPE, name)
        except locale.Error:
            continue
    if STRICT:
        pytest.fail("no ISO-8859-1 locale (scripts/install-deps.sh makes fr_FR.ISO-8859-1)")
    pytest.skip("no ISO-8859-1 locale")


def _limits(case):
    """The case's decode limits as decode's keyword arguments."""
    limits = case.get("limits") or {}
    return {"max_bytes": limits.get("maxBytes"), "max_fields": limits.get("maxFields")} if limits else {}


@pytest.mark.parametrize("case", CASES)
def test_vector(case):
    group = GROUPS[case["group"]]
    rule = f"{group['title']}: {group['rule']}"
    block = _hex(case["block"])
    fields = [(_hex(n), _hex(v)) for n, v in case.get("fields") or []]
    body = _hex(case.get("body"))
    error = case.get("error")
    saved = locale.setlocale(locale.LC_CTYPE)
    try:
        _in_locale(case)
        if case["use"] in ("both", "encode"):
            assert velkmsg.Message(fields, body).encode() == block, rule
        if case["use"] in ("both", "decode"):
            if error is None:
                got = velkmsg.decode(block, **_limits(case))
                assert got.raw_items() == fields, rule
                assert got.body == body, rule
            else:
                with pytest.raises(velkmsg.DecodeError) as caught:
                    velkmsg.decode(block, **_limits(case))
                e = caught.value
                assert (e.code, e.text.encode("utf-8", "surrogateescape"), e.pair, e.offset) == (
                    error["code"], _hex(error["text"]), error["pair"], error["offset"]), rule
    finally:
        locale.setlocale(locale.LC_CTYPE, saved)
