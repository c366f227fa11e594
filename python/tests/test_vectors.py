# SPDX-License-Identifier: MIT
"""Every row of the repository's vector file, vectors/velkmsg.json, through the package.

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
            cases = json.load(f)["cases"]
    except FileNotFoundError:
        return []
    return [pytest.param(case, id=f"{i}-{case['description'][:60]}") for i, case in enumerate(cases)]


CASES = _load()


def test_vector_file_is_there():
    if not CASES:
        if STRICT:
            pytest.fail(f"no vector file at {VECTORS}")
        pytest.skip(f"no vector file at {VECTORS}")
    assert len(CASES) > 100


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


@pytest.mark.parametrize("case", CASES)
def test_vector(case):
    block = _hex(case["block"])
    fields = [(_hex(n), _hex(v)) for n, v in case.get("fields") or []]
    body = _hex(case.get("body"))
    error = case.get("error")
    saved = locale.setlocale(locale.LC_CTYPE)
    try:
        _in_locale(case)
        if case["use"] in ("both", "encode"):
            assert velkmsg.Message(fields, body).encode() == block
        if case["use"] in ("both", "decode"):
            if error is None:
                got = velkmsg.decode(block)
                assert got.raw_items() == fields
                assert got.body == body
            else:
                with pytest.raises(velkmsg.DecodeError) as caught:
                    velkmsg.decode(block)
                assert caught.value.code == error["code"]
                assert caught.value.text.encode("utf-8", "surrogateescape") == _hex(error["text"])
    finally:
        locale.setlocale(locale.LC_CTYPE, saved)
