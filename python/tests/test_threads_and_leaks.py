# SPDX-License-Identifier: MIT
"""Threads decoding and encoding at once, and memory that stays flat over many cycles.

VELKMSG_LEAK_CYCLES sets the number of encode/decode cycles (default 1,000,000)."""
import gc
import os
import sys
import threading
import time
from collections.abc import Mapping

import velkmsg


def test_threads_decode_at_once():
    blocks = []
    for t in range(4):
        m = velkmsg.Message([(f"k{i}", f"thread {t} value {i} %&=") for i in range(200)], body=bytes([t]) * 100)
        blocks.append((m.encode(), m))
    failures = []

    def work(block, expected):
        for _ in range(300):
            got = velkmsg.decode(block)
            if got != expected or got["k199"] != expected["k199"]:
                failures.append(block[:20])
                return

    threads = [threading.Thread(target=work, args=pair) for pair in blocks]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_one_message_encoded_by_threads_while_another_changes_it():
    m = velkmsg.Message([(f"k{i}", "v" * 50) for i in range(2000)])
    stop = threading.Event()
    seen = []

    def encode():
        while not stop.is_set():
            seen.append(velkmsg.decode(m.encode()))

    threads = [threading.Thread(target=encode) for _ in range(2)]
    for t in threads:
        t.start()
    for i in range(300):
        m[f"k{i}"] = "changed"
        m.body = b"%d" % i
    stop.set()
    for t in threads:
        t.join()
    assert seen and all(len(got) == 2000 for got in seen)
    assert velkmsg.decode(m.encode()) == m


def _rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def _use_everything(name, value, data, default):
    """One pass over every path of the binding that takes or returns objects."""
    m = velkmsg.Message([(name, value), (b"b", bytearray(b"2"))], body=data)
    m.add("c", memoryview(b"3"))
    m["c"] = value
    m[b"d"] = b"4"
    del m["d"]
    _ = (m[name], m[b"b"], m.get("zz", default), m.get(name), "c" in m, len(m), list(m), list(m.items()),
         list(m.values()), m.raw_items(), m.body, m == m.copy(), bytes(m))
    m.body = data
    back = velkmsg.decode(m.encode())
    velkmsg.decode(bytearray(b"q=1\r\n" + data))
    velkmsg.encode([(name, value), (b"b", bytearray(b"two")), ("c", memoryview(b"three")), ("s\udcff", "")],
                   body=bytearray(data))
    velkmsg.encode({name: value}, body=memoryview(data))
    for failing in (lambda: velkmsg.decode(data), lambda: m.add(name, "x"), lambda: m.add("z\0", "1"),
                    lambda: m[5], lambda: m["zz"], lambda: velkmsg.decode(memoryview(b"=1")),
                    lambda: velkmsg.encode([(name, value), (name, "x")]), lambda: velkmsg.encode([("z", "\0")]),
                    lambda: velkmsg.encode([(name, 5)], data)):
        try:
            failing()
        except (ValueError, KeyError, TypeError):
            pass
    return back


def test_no_reference_or_memory_leaks():
    name, value, data, default = "a", "value é", b"a=1&a=2", object()
    watched = (name, value, data, default, velkmsg.Message, velkmsg.DecodeError, velkmsg.DuplicateFieldError)
    for _ in range(2000):
        _use_everything(name, value, data, default)
    gc.collect()
    refs = [sys.getrefcount(obj) for obj in watched]
    blocks = sys.getallocatedblocks()
    rss = _rss_kib()
    for _ in range(20000):
        _use_everything(name, value, data, default)
    gc.collect()
    assert [sys.getrefcount(obj) for obj in watched] == refs
    assert sys.getallocatedblocks() - blocks < 200
    assert _rss_kib() - rss < 2048


def test_a_million_cycles_keep_memory_flat():
    cycles = int(os.environ.get("VELKMSG_LEAK_CYCLES", "1000000"))
    m = velkmsg.Message([("a", "1 2"), ("b_c", "x&y")], body=b"BIN")
    decode = velkmsg.decode
    for _ in range(10000):
        decode(m.encode())
    gc.collect()
    blocks = sys.getallocatedblocks()
    rss = _rss_kib()
    for _ in range(cycles):
        decode(m.encode())
    gc.collect()
    assert sys.getallocatedblocks() - blocks < 100
    assert _rss_kib() - rss < 1024


class _Fields(Mapping):
    """A mapping that is not a dict: the constructor reads it through keys() and []."""

    def __init__(self, pairs):
        self._pairs = dict(pairs)

    def __getitem__(self, name):
        return self._pairs[name]

    def __iter__(self):
        return iter(self._pairs)

    def __len__(self):
        return len(self._pairs)


def test_building_keeps_reference_counts_flat():
    # Objects made here, so that no other code holds or drops references to them meanwhile.
    names = ["".join(("name", str(i))) for i in range(4)]
    values = ["".join(("value é ", str(i))) for i in range(2)] + [b"".join((b"v", b"2")), bytearray(b"v3")]
    pairs = [(n, v) for n, v in zip(names, values)]
    body = bytearray(b"body")
    mapping = _Fields(pairs)
    keywords = {"fields": pairs, "body": body}
    builds = {
        "pairs": lambda: velkmsg.Message(pairs, body),
        "an iterator of pairs": lambda: velkmsg.Message(iter(pairs)),
        "lists as pairs": lambda: velkmsg.Message([list(p) for p in pairs]),
        "a dict": lambda: velkmsg.Message(dict(pairs)),
        "a mapping": lambda: velkmsg.Message(mapping),
        "a message": lambda: velkmsg.Message(velkmsg.Message(pairs)),
        "keywords": lambda: velkmsg.Message(**keywords),
        "update with pairs": lambda: velkmsg.Message().update(pairs),
        "update with a mapping": lambda: velkmsg.Message().update(mapping),
        "update with keywords": lambda: velkmsg.Message().update(**{n: v for n, v in pairs}),
        "a repeated name": lambda: velkmsg.Message(pairs + pairs[:1]),
        "a zero byte": lambda: velkmsg.Message(pairs + [("z", "\0")]),
        "encode pairs": lambda: velkmsg.encode(pairs, body),
        "encode an iterator of pairs": lambda: velkmsg.encode(iter(pairs), body=body),
        "encode lists as pairs": lambda: velkmsg.encode([list(p) for p in pairs]),
        "encode a dict": lambda: velkmsg.encode(dict(pairs)),
        "encode a mapping": lambda: velkmsg.encode(mapping),
        "encode 4 KiB and more": lambda: velkmsg.encode(pairs + [("big", "x" * 5000)], body),
        "encode a repeated name": lambda: velkmsg.encode(pairs + pairs[:1], body),
        "encode a zero byte": lambda: velkmsg.encode(pairs + [("z", "\0")], body),
        "encode a wrong type": lambda: velkmsg.encode(pairs + [("z", 5)], body),
    }
    watched = names + values + [body, mapping] + pairs
    for what, build in builds.items():
        for _ in range(10):  # caches filled (a str's UTF-8 form, say)
            try:
                build()
            except (KeyError, ValueError, TypeError):
                pass
        before = [sys.getrefcount(obj) for obj in watched]
        for _ in range(100):
            try:
                build()
            except (KeyError, ValueError, TypeError):
                pass
        assert [sys.getrefcount(obj) for obj in watched] == before, what


def test_a_buffer_changed_by_another_thread_decodes_as_one_state_or_the_other():
    """decode copies a bytearray before reading it; a Python thread that writes the
    bytearray meanwhile never shows in the copy halfway. At most 400 rounds or about
    3 seconds, whichever comes first (the sanitizers slow each round)."""
    size = 1_000_000
    states = (b"k=AAA\r\n" + b"AAA" * size, b"k=%41\r\n" + b"%41" * size)
    valid = [velkmsg.decode(state) for state in states]
    data = bytearray(states[0])
    stop = threading.Event()

    def flip():
        i = 0
        while not stop.is_set():
            i += 1
            data[:] = states[i & 1]  # one write of the whole buffer, under the GIL

    flipper = threading.Thread(target=flip)
    flipper.start()
    torn = 0
    try:
        with memoryview(data) as view:
            end = time.monotonic() + 3
            for _ in range(400):
                got = velkmsg.decode(view)
                torn += got != valid[0] and got != valid[1]
                if time.monotonic() > end:
                    break
    finally:
        stop.set()
        flipper.join()
    assert torn == 0


def test_encode_of_a_buffer_changed_by_another_thread_gives_one_state_or_the_other():
    """encode copies a bytearray, with the GIL held, before the library reads it with the GIL
    given up; a thread that rewrites it meanwhile never shows halfway. At most 400 rounds or about
    3 seconds."""
    size = 300_000
    states = (b"A" * size, b"%" * size)
    valid = [velkmsg.encode([("k", state)]) for state in states]
    data = bytearray(states[0])
    stop = threading.Event()

    def flip():
        i = 0
        while not stop.is_set():
            i += 1
            data[:] = states[i & 1]  # one write of the whole buffer, under the GIL

    flipper = threading.Thread(target=flip)
    flipper.start()
    torn = 0
    try:
        end = time.monotonic() + 3
        for _ in range(400):
            torn += velkmsg.encode([("k", data)]) not in valid
            torn += velkmsg.encode([], body=data)[2:] not in states
            if time.monotonic() > end:
                break
    finally:
        stop.set()
        flipper.join()
    assert torn == 0
