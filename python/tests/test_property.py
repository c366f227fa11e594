# SPDX-License-Identifier: MIT
"""Properties over generated messages: decode(m.encode()) == m, and the package writes
the same bytes as the velkmsg tool for the same fields and body."""
import base64
import json
import subprocess

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import velkmsg

# Names and values: any bytes but zero, as bytes or as the str that stands for them.
raw = st.binary(max_size=40).map(lambda b: b.replace(b"\0", b""))
# Short texts from a few bytes, so that duplicates and escapes come up often.
dense = st.lists(st.sampled_from(b"a_Z9%&=+ \r\n\x80\xe9\xff"), max_size=6).map(bytes)
texts = st.one_of(raw, dense)


def as_given(data: bytes, as_str: bool):
    return data.decode("utf-8", "surrogateescape") if as_str else data


@st.composite
def messages(draw, allow_empty_name=False):
    fields = {}
    for name, value in draw(st.lists(st.tuples(texts, texts), max_size=30)):
        if (name or allow_empty_name) and name not in fields:
            fields[name] = value
    pairs = [(as_given(n, draw(st.booleans())), as_given(v, draw(st.booleans()))) for n, v in fields.items()]
    body = draw(st.one_of(st.none(), st.binary(max_size=64)))
    return velkmsg.Message(pairs, body), list(fields.items()), body


@given(messages())
@settings(max_examples=400, deadline=None)
def test_decode_of_encode_gives_the_message(case):
    m, fields, body = case
    if body == b"":  # a body of no bytes is not on the wire: it reads back as none
        m.body = body = None
    back = velkmsg.decode(m.encode())
    assert back == m
    assert back.raw_items() == fields and back.body == body
    assert len(back) == len(fields)


@given(messages(allow_empty_name=True), st.randoms(use_true_random=False))
@settings(max_examples=200, deadline=None)
def test_changes_keep_the_mapping_in_step_with_a_dict(case, rng):
    """A dict kept beside the message agrees after adds, replaces and deletes."""
    m, fields, _ = case
    model = dict(fields)
    for step in range(20):
        name = bytes([rng.choice(b"abc")]) * rng.randint(1, 2)
        action = rng.randrange(3)
        if action == 0 and name in model:
            del m[name]
            del model[name]
        elif action == 1:
            m[name] = b"%d" % step  # in place when present, as in the dict
            model[name] = b"%d" % step
        elif name not in model:
            m.add(name, b"v")
            model[name] = b"v"
        assert m.raw_items() == list(model.items())
        assert len(m) == len(model)


def tool_json(fields, body):
    b64 = lambda data: {"base64": base64.b64encode(data).decode("ascii")}  # noqa: E731
    return json.dumps({"fields": [{"name": b64(n), "value": b64(v)} for n, v in fields],
                       "body": None if body is None else base64.b64encode(body).decode("ascii")})


@given(st.lists(messages(), min_size=1, max_size=10))
@settings(max_examples=30, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
def test_the_tool_writes_the_same_bytes(tool_path, cases):
    for m, fields, body in cases:
        done = subprocess.run([str(tool_path), "encode", "--json", "-"], input=tool_json(fields, body).encode(),
                              capture_output=True, check=False)
        assert done.returncode == 0, done.stderr
        assert done.stdout == m.encode()
