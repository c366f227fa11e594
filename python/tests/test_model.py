# SPDX-License-Identifier: MIT
"""A message driven through every change it offers, beside a model: a dict of
bytes in field order and the body. After each step the message holds what the
model says, in that order, and encodes to the bytes the model predicts."""
import string

import pytest
from hypothesis import settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule

import velkmsg

PLAIN = frozenset((string.ascii_letters + string.digits + "_").encode())

# Few names, so that repeats, replaces and misses come up often; values from a few bytes
# that the wire escapes or not.
names = st.sampled_from([b"a", b"b", b"c", b"d e", b"%", b"\xc3\xa9", b"\xff", b""])
values = st.lists(st.sampled_from(b"a1 %&=+\r\n\x80\xc3\xa9"), max_size=5).map(bytes)
bodies = st.one_of(st.none(), st.binary(max_size=8))


def given_as(data, as_str):
    """A name or value as the caller may give it: str (surrogateescape) or bytes."""
    return data.decode("utf-8", "surrogateescape") if as_str else data


def as_str(data):
    return data.decode("utf-8", "surrogateescape")


def escaped(data):
    return "".join(chr(b) if b in PLAIN else f"%{b:02X}" for b in data).encode("ascii")


class MessageModel(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.m = velkmsg.Message()
        self.fields = {}  # bytes -> bytes, in field order
        self.body = None

    # ---- changes ------------------------------------------------------------------

    @rule(name=names, value=values, str_name=st.booleans(), str_value=st.booleans())
    def add(self, name, value, str_name, str_value):
        if name in self.fields:
            with pytest.raises(velkmsg.DuplicateFieldError):
                self.m.add(given_as(name, str_name), given_as(value, str_value))
        else:
            self.m.add(given_as(name, str_name), given_as(value, str_value))
            self.fields[name] = value

    @rule(name=names, value=values, str_name=st.booleans())
    def assign(self, name, value, str_name):
        self.m[given_as(name, str_name)] = value
        self.fields[name] = value  # a present field keeps its place

    @rule(name=names, str_name=st.booleans())
    def delete(self, name, str_name):
        if name in self.fields:
            del self.m[given_as(name, str_name)]
            del self.fields[name]
        else:
            with pytest.raises(KeyError):
                del self.m[given_as(name, str_name)]

    @rule(name=names)
    def pop(self, name):
        assert self.m.pop(as_str(name), None) == (as_str(self.fields[name]) if name in self.fields else None)
        self.fields.pop(name, None)

    @rule()
    def popitem(self):
        if not self.fields:
            with pytest.raises(KeyError):
                self.m.popitem()
            return
        name, value = self.fields.popitem()  # the last field, as a dict's
        assert self.m.popitem() == (as_str(name), as_str(value))

    @rule()
    def clear(self):
        self.m.clear()
        self.fields.clear()
        self.body = None

    @rule(pairs=st.lists(st.tuples(names, values), max_size=4), as_mapping=st.booleans())
    def update(self, pairs, as_mapping):
        self.m.update(dict(pairs) if as_mapping else pairs)
        self.fields.update(dict(pairs) if as_mapping else pairs)

    @rule(name=names, value=values)
    def setdefault(self, name, value):
        got = self.m.setdefault(as_str(name), as_str(value))
        assert got == as_str(self.fields.setdefault(name, value))

    @rule(body=bodies)
    def set_body(self, body):
        self.m.body = body
        self.body = body

    @rule()
    def remove_body(self):
        del self.m.body
        self.body = None

    @rule()
    def copy(self):
        copied = self.m.copy()
        assert copied == self.m and copied is not self.m
        self.m.add(b"only in the original", b"")  # a deep copy: the copy does not follow
        assert b"only in the original" not in copied
        del self.m[b"only in the original"]
        self.m = copied

    @precondition(lambda self: b"" not in self.fields)  # a message holds an empty name; a block may not
    @rule()
    def decode_of_encode(self):
        self.m = velkmsg.decode(self.m.encode())
        if self.body == b"":  # no bytes of body are no body on the wire
            self.body = None

    # ---- checks after every step -------------------------------------------------------

    @invariant()
    def holds_what_the_model_holds(self):
        fields = list(self.fields.items())
        assert self.m.raw_items() == fields
        assert list(self.m.items()) == [(as_str(n), as_str(v)) for n, v in fields]
        assert len(self.m) == len(fields)
        assert self.m.body == self.body
        for name, value in fields:
            assert self.m[name] == value and name in self.m

    @invariant()
    def encodes_as_the_model_says(self):
        header = b"&".join(escaped(n) + b"=" + escaped(v) for n, v in self.fields.items())
        assert self.m.encode() == header + b"\r\n" + (self.body or b"")

    @invariant()
    def equals_a_message_built_from_the_model(self):
        fields = list(self.fields.items())
        assert self.m == velkmsg.Message(fields, self.body)
        # No body and an empty body are equal; a body of bytes is not.
        assert self.m == velkmsg.Message(fields, self.body or None) == velkmsg.Message(fields, self.body or b"")
        assert self.m != velkmsg.Message(fields, (self.body or b"") + b"+")


TestMessageModel = MessageModel.TestCase
TestMessageModel.settings = settings(max_examples=100, stateful_step_count=30, deadline=None)
