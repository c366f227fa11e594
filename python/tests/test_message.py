# SPDX-License-Identifier: MIT
"""The Message API: the mapping protocol, str and bytes, the body, errors."""
import array
import copy
import importlib.metadata
import importlib.util
import inspect
import mmap
import pathlib
import pickle
import re
from collections.abc import Mapping, MutableMapping
from typing import Union

import pytest

import velkmsg

EVERY_BYTE = bytes(range(1, 256))


def fields_of(m):
    return m.raw_items()


# ---- The mapping protocol -------------------------------------------------------


def test_mapping_reads():
    m = velkmsg.Message([("a", "1 2"), (b"b_c", b"x&y"), ("", "empty name")])
    assert isinstance(m, MutableMapping)
    assert len(m) == 3
    assert list(m) == ["a", "b_c", ""]
    assert list(m.keys()) == ["a", "b_c", ""]
    assert list(m.values()) == ["1 2", "x&y", "empty name"]
    assert list(m.items()) == [("a", "1 2"), ("b_c", "x&y"), ("", "empty name")]
    assert ("a", "1 2") in m.items() and ("a", "x") not in m.items()
    assert "b_c" in m.keys() and "x&y" in m.values()
    assert m["a"] == "1 2" and m[b"a"] == b"1 2" and m[bytearray(b"a")] == b"1 2"
    assert m[memoryview(b"xb_cx")[1:4]] == b"x&y"
    assert m.get("a") == "1 2" and m.get(b"a", 0) == b"1 2"
    assert m.get("zz") is None and m.get("zz", 7) == 7 and m.get(b"zz", b"") == b""
    assert "a" in m and b"a" in m and "zz" not in m and "a\0" not in m
    with pytest.raises(KeyError) as caught:
        m["zz"]
    assert caught.value.args == ("zz",)


@pytest.mark.parametrize("count", [3, 100], ids=["a few fields", "past the name index's threshold"])
def test_a_look_up_finds_a_field_by_its_exact_bytes(count):
    """Every kind of name, in a short message (searched along its fields) and a long one
    (through its name index), after a delete and a replace: a name is found only by its
    exact bytes, and one with a zero byte never is."""
    fields = {b"k%d" % i: b"v%d" % i for i in range(count)}
    fields.update({b"\xc3\xa9": b"\xe2\x82\xac", b"\xff": b"x\xfe", b"": b"empty name"})
    m = velkmsg.Message(list(fields.items()))
    del m["k1"], fields[b"k1"]
    m["k2"] = fields[b"k2"] = b"new"
    for raw in list(fields) + [b"k1", b"k", b"k20", b"k2\0", b"\0k2", b"k2\0x", b"\xc3", b"\xc3\xa9\0", b"zz"]:
        want = fields.get(raw)
        for key in (raw.decode("utf-8", "surrogateescape"), raw, bytearray(raw), memoryview(raw)):
            value = want.decode("utf-8", "surrogateescape") if want is not None and isinstance(key, str) else want
            assert m.get(key) == value and (key in m) is (want is not None), (key, value)
            if want is None:
                with pytest.raises(KeyError):
                    m[key]
            else:
                assert m[key] == value


def test_mapping_changes():
    m = velkmsg.Message({"a": "1", "b": "2", "c": "3"})
    m["a"] = "new"  # a present name keeps its place, as in a dict
    assert list(m.items()) == [("a", "new"), ("b", "2"), ("c", "3")]
    m["d"] = b"4"  # a new name is added last
    del m["b"]
    assert list(m.items()) == [("a", "new"), ("c", "3"), ("d", "4")]
    assert len(m) == 3
    with pytest.raises(KeyError):
        del m["b"]
    m.update({"c": "x"}, e="5")
    assert m.raw_items() == [(b"a", b"new"), (b"c", b"x"), (b"d", b"4"), (b"e", b"5")]
    assert m.pop("a") == "new" and m.setdefault("f", "6") == "6" and m.setdefault("f", "7") == "6"
    assert m.popitem() == ("f", "6")  # the last field, as a dict's popitem
    assert m.popitem() == ("e", "5") and list(m) == ["c", "d"]
    m.body = b"B"
    m.clear()
    assert len(m) == 0 and m.body is None and m.encode() == b"\r\n"
    with pytest.raises(KeyError):
        m.popitem()


def test_a_refused_assignment_changes_nothing():
    m = velkmsg.Message([("a", "1"), ("b", "2")])
    for name, value, error in (("a", "x\0", ValueError), ("a\0", "x", ValueError), ("a", 5, TypeError),
                               (5, "x", TypeError), ("", "\0", ValueError)):
        with pytest.raises(error):
            m[name] = value
        assert m.raw_items() == [(b"a", b"1"), (b"b", b"2")]
    m[""] = "empty name"  # as add takes it
    assert m.raw_items()[-1] == (b"", b"empty name")


def test_len_follows_every_change_and_decode():
    m = velkmsg.decode(b"&".join(b"k%d=%d" % (i, i) for i in range(1000)) + b"\r\nB")
    assert len(m) == 1000
    del m["k500"]
    m["k1"] = "x"
    m["new"] = "y"
    assert len(m) == 1000 and len(velkmsg.decode(b"\r\n")) == 0


def test_add_refuses_a_present_name_and_changes_nothing():
    m = velkmsg.Message([("a", "1"), ("b", "2")])
    for name in ("a", b"a", bytearray(b"a")):
        with pytest.raises(velkmsg.DuplicateFieldError) as caught:
            m.add(name, "again")
        assert isinstance(caught.value, KeyError) and caught.value.name == name
        assert "already present" in str(caught.value)
    assert m.raw_items() == [(b"a", b"1"), (b"b", b"2")]
    with pytest.raises(velkmsg.DuplicateFieldError):
        velkmsg.Message([("a", "1"), ("a", "2")])


def test_equality_is_fields_in_order_and_body():
    a = velkmsg.Message([("x", "1"), ("y", "2")], body=b"")
    assert a == velkmsg.Message([("x", "1"), ("y", "2")], body=b"")
    # No body and an empty body encode alike, and an empty body decodes as none: equal.
    assert a == velkmsg.Message([("x", "1"), ("y", "2")]) == velkmsg.decode(a.encode())
    assert a.body == b"" and velkmsg.decode(a.encode()).body is None  # still told apart when read
    assert a != velkmsg.Message([("x", "1"), ("y", "2")], body=b"\0")
    assert a != velkmsg.Message([("y", "2"), ("x", "1")], body=b"")
    assert a != velkmsg.Message([("x", "1"), ("y", "3")], body=b"")
    assert a != velkmsg.Message([("x", "1")], body=b"")
    assert velkmsg.Message(body=b"A") != velkmsg.Message(body=b"B") != velkmsg.Message()
    assert a != {"x": "1", "y": "2"}
    with pytest.raises(TypeError):
        hash(a)


def test_construction_from_pairs_mappings_and_messages():
    pairs = [("a", "1"), (b"b", bytearray(b"2"))]
    m = velkmsg.Message(iter(pairs), body=bytearray(b"B"))
    assert velkmsg.Message(m, body=m.body) == m
    assert velkmsg.Message(dict(m.items()), b"B") == m
    assert copy.copy(m) == m and m.copy() == m and pickle.loads(pickle.dumps(m)) == m
    assert repr(m) == "velkmsg.Message([('a', '1'), ('b', '2')], body=b'B')"
    for bad, error in (([("a",)], ValueError), ([("a", "1", "2")], ValueError), ([1], TypeError),
                       ([("a", 1)], TypeError), ([(None, "1")], TypeError), (5, TypeError)):
        with pytest.raises(error):
            velkmsg.Message(bad)


# Every kind of change, each of which must stop an open iterator.
CHANGES = {
    "add": lambda m: m.add("z", "9"),
    "assign a new name": lambda m: m.__setitem__("z", "9"),
    "assign a present name": lambda m: m.__setitem__("b", "9"),
    "assign the same value": lambda m: m.__setitem__("b", "2"),
    "del": lambda m: m.__delitem__("b"),
    "pop": lambda m: m.pop("b"),
    "popitem": lambda m: m.popitem(),
    "clear": lambda m: m.clear(),
    "update": lambda m: m.update({"z": "9"}),
    "update with keywords": lambda m: m.update(z="9"),
    "setdefault of a new name": lambda m: m.setdefault("z", "9"),
    "set the body": lambda m: setattr(m, "body", b"new"),
    "set the body to None": lambda m: setattr(m, "body", None),
    "delete the body": lambda m: delattr(m, "body"),
    "__init__ again": lambda m: m.__init__([("a", "1")]),
}


@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES.keys())
@pytest.mark.parametrize("view", ["keys", "values", "items"])
def test_iteration_refuses_any_change_meanwhile(change, view):
    m = velkmsg.Message([("a", "1"), ("b", "2"), ("c", "3")], body=b"B")
    it = iter(getattr(m, view)())
    next(it)
    change(m)
    with pytest.raises(RuntimeError, match="changed during iteration"):
        next(it)
    with pytest.raises(RuntimeError):  # and stays refused
        next(it)


def test_reads_leave_an_iterator_going():
    m = velkmsg.Message([("a", "1"), ("b", "2")], body=b"B")
    it = iter(m)
    next(it)
    _ = (m["a"], m.get("b"), "a" in m, len(m), m.body, m.encode(), m.raw_items(), m.copy(), m == m)
    m.setdefault("a", "x")  # present: no change
    assert list(it) == ["b"]


# ---- str and bytes ----------------------------------------------------------------


@pytest.mark.parametrize("byte", range(1, 256))
def test_every_byte_round_trips_as_str_and_bytes(byte):
    raw = bytes([byte]) * 2 + b"x"
    text = raw.decode("utf-8", "surrogateescape")
    for name, value in ((raw, raw), (text, text), (raw, text), (text, raw)):
        m = velkmsg.Message([(name, value)])
        back = velkmsg.decode(m.encode())
        assert back.raw_items() == [(raw, raw)]
        assert back[text] == text and back[raw] == raw
        assert list(back.items()) == [(text, text)]


def test_all_bytes_in_one_field():
    text = EVERY_BYTE.decode("utf-8", "surrogateescape")
    m = velkmsg.Message([(EVERY_BYTE, text)], body=bytes(range(256)))
    wire = m.encode()
    assert re.fullmatch(rb"[A-Za-z0-9_%]+=[A-Za-z0-9_%]+\r\n", wire[:-256], re.S)
    back = velkmsg.decode(wire)
    assert back == m and back[text] == text and back[EVERY_BYTE] == EVERY_BYTE
    assert back.body == bytes(range(256))


def test_str_is_utf8():
    m = velkmsg.Message([("é", "€ 1")])
    assert m.encode() == b"%C3%A9=%E2%82%AC%201\r\n"
    assert velkmsg.decode(b"%C3%A9=%E2%82%AC%201\r\n")["é"] == "€ 1"


def test_lone_surrogates_outside_surrogateescape_are_refused():
    with pytest.raises(UnicodeEncodeError):
        velkmsg.Message([("a", "\ud800")])


# ---- The body -------------------------------------------------------------------


def test_body():
    m = velkmsg.Message([("a", "1")])
    assert m.body is None and m.encode() == b"a=1\r\n"
    m.body = b"\0\r\n"
    assert m.body == b"\0\r\n" and m.encode() == b"a=1\r\n\0\r\n"
    m.body = memoryview(b"xyz")[1:]
    assert m.body == b"yz"
    del m.body
    assert m.body is None
    m.body = b"q"
    m.body = None
    assert m.body is None
    for bad in ("text", 5):
        with pytest.raises(TypeError):
            m.body = bad
    assert velkmsg.decode(b"a=1\r\n").body is None
    assert velkmsg.decode(b"a=1\r\nB").body == b"B"


# ---- decode's inputs and errors ------------------------------------------------------


def test_decode_takes_any_bytes_like(tmp_path: pathlib.Path):
    wire = velkmsg.Message([("a", "1 2")], body=b"BIN").encode()
    path = tmp_path / "block"
    path.write_bytes(wire)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        assert velkmsg.decode(mapped)["a"] == "1 2"
    import array
    for data in (wire, bytearray(wire), memoryview(wire), memoryview(bytearray(b"xx" + wire))[2:],
                 array.array("B", wire)):
        back = velkmsg.decode(data)
        assert back.raw_items() == [(b"a", b"1 2")] and back.body == b"BIN"
    for bad in ("a=1\r\n", 5, None, [1]):
        with pytest.raises(TypeError, match="bytes-like"):
            velkmsg.decode(bad)
    released = memoryview(wire)
    released.release()
    with pytest.raises(ValueError, match="released"):
        velkmsg.decode(released)


# Every code a block can cause, with the library's exact text and where it lies: the
# pair (1-based) and the byte where that pair starts, None for a failure in no pair.
DECODE_ERRORS = [
    (b"", 1, "invalid message body", None, None),
    (b"a=1&b\r\n", 3, "missing '=' in name value pair", 2, 4),
    (b"a=1&&b=2", 3, "missing '=' in name value pair", 2, 4),
    (b"a%2=1", 4, "Could not decode name", 1, 0),
    (b"a=%zz", 5, "Could not decode value", 1, 0),
    (b"x=1&a=100%", 5, "Could not decode value", 2, 4),
    (b"a=1&a=2", 6, "Could not add field a", 2, 4),
    (b"%C3%A9=1&%C3%A9=2", 6, "Could not add field é", 2, 9),
    (b"%FF=1&%ff=2", 6, "Could not add field \udcff", 2, 6),
    (b"a=1&=1", 7, "empty name", 2, 4),
]


@pytest.mark.parametrize("block,code,text,pair,offset", DECODE_ERRORS)
def test_decode_errors(block, code, text, pair, offset):
    with pytest.raises(velkmsg.DecodeError) as caught:
        velkmsg.decode(block)
    error = caught.value
    assert isinstance(error, ValueError)
    assert (error.code, error.text, error.pair, error.offset) == (code, text, pair, offset)
    assert error.args == (code, text)
    assert type(error.code) is int and type(error.text) is str
    shown = text.replace("\udcff", "\\xff")
    assert str(error) == (f"{shown} (code {code})" if pair is None else
                          f"pair {pair} at byte {offset}: {shown} (code {code})")


# (block, limits, code or None, pair, offset)
LIMITS = [
    (b"a=1&b=2\r\nBODY", {"max_bytes": 13}, None, None, None),  # exactly at the limit
    (b"a=1&b=2\r\nBODY", {"max_bytes": 12}, 8, None, None),
    (b"a=1&b=2&c=3", {"max_fields": 3}, None, None, None),
    (b"a=1&b=2&c=3", {"max_fields": 2}, 8, 3, 8),
    (b"a=1&b=2&", {"max_fields": 2}, None, None, None),  # a closing "&" starts no pair
    (b"a=1\r\n&&&&", {"max_fields": 1}, None, None, None),  # "&" in the body counts for nothing
    (b"a=1&a=2&c=%zz", {"max_fields": 2}, 8, 3, 8),  # over the limit, whatever else is wrong
    (b"=1" * 10, {"max_bytes": 4, "max_fields": 1}, 8, None, None),
    (b"a=1&a=2", {"max_bytes": 4294967295, "max_fields": 4294967295}, 6, 2, 4),
    (b"a=1&b=2", {"max_bytes": None, "max_fields": None}, None, None, None),
]


@pytest.mark.parametrize("block,limits,code,pair,offset", LIMITS)
def test_decode_limits(block, limits, code, pair, offset):
    if code is None:
        assert velkmsg.decode(block, **limits) == velkmsg.decode(block)
        return
    with pytest.raises(velkmsg.DecodeError) as caught:
        velkmsg.decode(block, **limits)
    error = caught.value
    assert (error.code, error.pair, error.offset) == (code, pair, offset)
    if code == 8:
        assert error.text == "message over decode limit"


@pytest.mark.parametrize("value,error", [
    (0, ValueError), (-1, ValueError), (4294967296, ValueError), (2**70, ValueError), (-(2**70), ValueError),
    (True, TypeError), (False, TypeError), (1.0, TypeError), ("10", TypeError), (b"1", TypeError),
])
def test_decode_refuses_a_limit_that_is_no_count(value, error):
    for name in ("max_bytes", "max_fields"):
        with pytest.raises(error, match=name):
            velkmsg.decode(b"a=1", **{name: value})


def test_decode_arguments():
    assert velkmsg.decode(data=b"a=1")["a"] == "1"
    for call in (lambda: velkmsg.decode(b"a=1", 10), lambda: velkmsg.decode(b"a=1", max_byte=1),
                 lambda: velkmsg.decode(), lambda: velkmsg.decode(b"a=1", data=b"a=1")):
        with pytest.raises(TypeError):
            call()


@pytest.mark.parametrize("block,text,shown", [
    # A name that would forge a line in a log: the text keeps it; str() shows it escaped.
    (b"x%0D%0AFAKE%20LOG%20LINE=1&x%0D%0AFAKE%20LOG%20LINE=2", "Could not add field x\r\nFAKE LOG LINE",
     "Could not add field x\\x0d\\x0aFAKE LOG LINE"),
    (b"%1B%5B2J%7F=1&%1B%5B2J%7F=2", "Could not add field \x1b[2J\x7f", "Could not add field \\x1b[2J\\x7f"),
    (b"%C2%85%09=1&%C2%85%09=2", "Could not add field \x85\t", "Could not add field \\xc2\\x85\\x09"),
    (b"%FE%C3=1&%FE%C3=2", "Could not add field \udcfe\udcc3", "Could not add field \\xfe\\xc3"),
    (b"%5C%C3%A9=1&%5C%C3%A9=2", "Could not add field \\é", "Could not add field \\\\é"),
])
def test_decode_error_text_for_people_is_escaped(block, text, shown):
    with pytest.raises(velkmsg.DecodeError) as caught:
        velkmsg.decode(block)
    error = caught.value
    assert error.text == text  # exact, for programs
    assert str(error).split(": ", 1)[1] == f"{shown} (code 6)"
    assert str(error).isprintable()


@pytest.mark.parametrize("name,value,shown", [("a\0b", "1", "'a\\x00b'"), (b"a\0", "1", "b'a\\x00'"),
                                              ("a", "1\0", "'a'"), ("a", bytearray(b"\0"), "'a'")])
def test_zero_bytes_are_refused_naming_the_field(name, value, shown):
    m = velkmsg.Message([("z", "0")])
    for change in (lambda: m.add(name, value), lambda: m.__setitem__(name, value)):
        with pytest.raises(ValueError, match=re.escape(shown)):
            change()
    assert m.raw_items() == [(b"z", b"0")]


def test_wrong_types():
    m = velkmsg.Message()
    for bad in (None, 1, 1.5, ["a"]):
        with pytest.raises(TypeError):
            m.add(bad, "1")
        with pytest.raises(TypeError):
            m.add("a", bad)
        with pytest.raises(TypeError):
            m[bad]
    with pytest.raises(TypeError):
        m.add("a")
    assert len(m) == 0


# ---- Encoding pairs without a message ------------------------------------------------


class _Pairs(Mapping):
    """A mapping that is not a dict: encode reads it through items()."""

    def __init__(self, pairs):
        self._pairs = dict(pairs)

    def __getitem__(self, name):
        return self._pairs[name]

    def __iter__(self):
        return iter(self._pairs)

    def __len__(self):
        return len(self._pairs)


MIXED = [("a", "1 2"), (b"b", bytearray(b"x&y")), (bytearray(b"c"), memoryview(b"%")), ("d\udcff", "\udcfe"),
         (memoryview(b"e"), array.array("B", b"\xc3\xa9")), ("f", "")]

# What encode takes, each against Message(pairs, body).encode() of the same.
ENCODE_INPUTS = {
    "a list of pairs of every text type": (MIXED, None),
    "a tuple of lists": (tuple(list(p) for p in MIXED), None),
    "a generator": ((p for p in MIXED), None),
    "a dict": (dict(MIXED[:2] + MIXED[3:4]), None),
    "a mapping that is not a dict": (_Pairs(MIXED[:1] + MIXED[3:4]), None),
    "a message": (velkmsg.Message(MIXED), None),
    "no pairs": ([], None),
    "an empty body": (MIXED[:1], b""),
    "a bytes body": (MIXED[:1], EVERY_BYTE),
    "a bytearray body": (MIXED[:1], bytearray(b"B\r\n")),
    "a memoryview of bytes": (MIXED[:1], memoryview(b"xBODYx")[1:-1]),
    "a memoryview of a bytearray": (MIXED[:1], memoryview(bytearray(b"body"))),
    "an array": (MIXED[:1], array.array("H", [1, 2])),
    "4 KiB and more (the GIL given up)": ([(f"k{i}", "v" * 100) for i in range(50)], bytearray(b"B" * 5000)),
}


@pytest.mark.parametrize("fields,body", ENCODE_INPUTS.values(), ids=ENCODE_INPUTS.keys())
def test_encode_takes_what_message_takes(fields, body):
    again = list(fields.items()) if isinstance(fields, Mapping) else list(fields)
    expected = velkmsg.Message(again, body).encode()
    fields = (p for p in again) if inspect.isgenerator(fields) else fields
    assert velkmsg.encode(fields, body) == expected
    assert velkmsg.encode(pairs=again, body=body) == expected
    assert velkmsg.encode(again) == velkmsg.Message(again).encode()


def test_encode_reads_a_buffer_before_later_pairs_can_change_it():
    data = bytearray(b"first")

    def pairs():
        yield "a", data
        data[:] = b"x" * 100_000  # resized and moved: a pointer kept to the old bytes would dangle
        yield "b", data

    assert velkmsg.encode(pairs()) == b"a=first&b=" + b"x" * 100_000 + b"\r\n"


# fields, the error class, code, pair, name, and the message for people
ENCODE_REFUSALS = {
    "a repeated name": ([("a", "1"), ("b", "2"), ("a", "3")], velkmsg.DuplicateFieldError, 6, 3, "a",
                        "pair 3: field 'a' is already present (code 6)"),
    "a repeated name, bytes and str": ([(b"a\r\n", "1"), ("a\r\n", "2")], velkmsg.DuplicateFieldError, 6, 2,
                                       "a\r\n", "pair 2: field 'a\\r\\n' is already present (code 6)"),
    "an empty name": ([("a", "1"), (b"", "2")], ValueError, 7, 2, b"", "pair 2: empty field name (code 7)"),
    "a zero byte in a name": ([("a", "1"), (bytearray(b"\x1bn\0"), "2")], ValueError, 4, 2,
                              bytearray(b"\x1bn\0"),
                              "pair 2: field name bytearray(b'\\x1bn\\x00') holds a zero byte (code 4)"),
    "a zero byte in a value": ([("a\udcff", "\0")], ValueError, 5, 1, "a\udcff",
                               "pair 1: the value of field 'a\\udcff' holds a zero byte (code 5)"),
    "the first faulty pair decides": ([("a", "1"), ("a", "\0"), ("", "")], ValueError, 5, 2, "a",
                                      "pair 2: the value of field 'a' holds a zero byte (code 5)"),
}


@pytest.mark.parametrize("fields,error,code,pair,name,shown", ENCODE_REFUSALS.values(), ids=ENCODE_REFUSALS.keys())
def test_encode_refuses_a_faulty_pair_naming_it(fields, error, code, pair, name, shown):
    with pytest.raises(error) as caught:
        velkmsg.encode(fields, b"body")
    got = caught.value
    assert (got.code, got.pair, got.name, str(got)) == (code, pair, name, shown)
    assert str(got).isprintable()
    back = pickle.loads(pickle.dumps(got))
    assert (type(back), back.code, back.pair, back.name, str(back)) == (type(got), code, pair, name, shown)


def test_encode_wrong_arguments():
    for bad in (None, 1, 1.5, ["a"]):
        for fields in ([(bad, "1")], [("a", bad)]):
            with pytest.raises(TypeError, match="str or a bytes-like"):
                velkmsg.encode(fields)
    for bad, error in (([("a",)], ValueError), ([("a", "1", "2")], ValueError), ([1], TypeError), (5, TypeError),
                       (None, TypeError)):
        with pytest.raises(error):
            velkmsg.encode(bad)
    for body in ("text", 5, [1]):
        with pytest.raises(TypeError, match="body"):
            velkmsg.encode([], body)
    # The pairs are all read before the library checks any: a wrong type comes first.
    with pytest.raises(TypeError):
        velkmsg.encode([("a", "1"), ("a", "2"), ("b", 3)])
    for call in (lambda: velkmsg.encode(), lambda: velkmsg.encode([], None, None),
                 lambda: velkmsg.encode([], pairs=[]), lambda: velkmsg.encode([], other=1)):
        with pytest.raises(TypeError):
            call()


# ---- The documentation --------------------------------------------------------------


def test_readme_example_runs():
    """The five-line example in python/README.md, as written there."""
    readme = (pathlib.Path(__file__).resolve().parents[1] / "README.md").read_text(encoding="utf-8")
    example = re.search(r"```python\n(.*?)```", readme, re.S).group(1)
    assert len(example.strip().splitlines()) <= 6
    namespace = {}
    exec(compile(example, "README.md", "exec"), namespace)
    assert namespace["back"]["b_c"] == "x&y"


def test_docstrings_and_hints():
    for obj in (velkmsg.Message, velkmsg.Message.add, velkmsg.Message.get, velkmsg.Message.encode,
                velkmsg.Message.raw_items, velkmsg.Message.body, velkmsg.decode, velkmsg.encode, velkmsg.DecodeError,
                velkmsg.DuplicateFieldError):
        assert obj.__doc__ and len(obj.__doc__) > 30, obj
    package = pathlib.Path(velkmsg.__file__).parent
    assert (package / "py.typed").exists() and (package / "_core.pyi").exists()


def test_version_is_the_headers():
    header = (pathlib.Path(__file__).resolve().parents[2] / "include" / "velkmsg.h").read_text(encoding="utf-8")
    parts = [re.search(rf"#define VELKMSG_VERSION_{p} (\d+)", header).group(1) for p in ("MAJOR", "MINOR", "PATCH")]
    assert velkmsg.__version__ == ".".join(parts)
    assert importlib.metadata.version("velkmsg") == velkmsg.__version__


def test_public_names():
    assert sorted(velkmsg.__all__) == ["DecodeError", "DuplicateFieldError", "Message", "decode", "encode"]
    namespace = {}
    exec("from velkmsg import *", namespace)
    assert "Text" not in namespace and velkmsg.Text  # still importable by name


def test_the_module_is_built_as_cpython_builds_its_own():
    core = velkmsg._core
    assert core.Message.__flags__ & (1 << 9)  # a heap type (Py_TPFLAGS_HEAPTYPE)
    assert type(iter(velkmsg.Message())).__flags__ & (1 << 9)
    with pytest.raises(TypeError):  # immutable, as heap types of extension modules are
        core.Message.add = None
    # Multi-phase initialisation: a second instance of the module has types of its own.
    found = importlib.util.find_spec("velkmsg._core")
    other = importlib.util.module_from_spec(found)
    found.loader.exec_module(other)
    assert other is not core and other.Message is not core.Message
    m = other.Message([("a", "1")])
    assert other.decode(m.encode()).raw_items() == [(b"a", b"1")]
    with pytest.raises(ValueError):  # without the package's classes: a plain ValueError
        other.decode(b"=1")


def test_decode_is_typed():
    """The stub gives decode its types: a buffer and two optional counts, no Any."""
    import ast

    stub = ast.parse((pathlib.Path(velkmsg.__file__).parent / "_core.pyi").read_text(encoding="utf-8"))
    decode = next(n for n in stub.body if isinstance(n, ast.FunctionDef) and n.name == "decode")
    arguments = {a.arg: ast.unparse(a.annotation) for a in decode.args.args + decode.args.kwonlyargs}
    assert arguments == {"data": "Buffer", "max_bytes": "Optional[int]", "max_fields": "Optional[int]"}
    assert [a.arg for a in decode.args.kwonlyargs] == ["max_bytes", "max_fields"]
    assert ast.unparse(decode.returns) == "velkmsg.Message"
    assert str(inspect.signature(velkmsg.decode)) == "(data, *, max_bytes=None, max_fields=None)"
    assert velkmsg.Text == Union[str, velkmsg.Buffer]
