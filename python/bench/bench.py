#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""velkmsg beside urllib.parse, falcon.uri, yarl's C quoter and werkzeug.urls on the workloads of
bench/ (bench/workloads.cpp), side by side in one process.

    encode             from the same ready (name, value) pairs to bytes (velkmsg.encode(pairs); the
                       encode of Message(pairs) on an extra row, not judged)
    decode             from the block's bytes to every field read once as (str, str)
    decode + look up   from the block's bytes to every field looked up by name

Every peer starts from the same bytes: the timed call finds the header, turns it into text (ASCII,
or Latin-1 where a peer reads binary values through it) and parses it; encode ends in bytes.
What each peer does not do, and how it is given the workloads, is in python/bench/README.md.

Each row is the fastest of --rounds rounds in CPU time, the subjects taking turns in every round; the ratio
is velkmsg's time over the fastest peer's. The goal is every row at or below 0.6: the program
exits 1 when a row misses it, except with --smoke, which runs every row briefly and judges nothing.
A last line decodes many-10000 in 1 and 2 threads at once: the GIL is released while the
library reads, so on two free cores two threads take about the time of one.
"""
import argparse
import os
import sys
import threading
import time
from urllib.parse import parse_qsl, quote, urlencode

import velkmsg

GOAL = 0.6
MASK = (1 << 64) - 1


class Rng:
    """bench/workloads.cpp's generator (splitmix64), so the bytes are the same."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def between(self, lo, hi):
        return lo + self.below(hi - lo + 1)

    def percent(self, p):
        return self.below(100) < p


LOWER = "abcdefghijklmnopqrstuvwxyz_"
ALNUM = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def pick(rng, chars, n):
    return "".join(chars[rng.below(len(chars))] for _ in range(n))


def unique_names(rng, count, lo, hi):
    seen, names = set(), []
    while len(names) < count:
        n = pick(rng, LOWER, rng.between(lo, hi))
        if n not in seen:
            seen.add(n)
            names.append(n)
    return names


def mixed_value(rng, n, pct, other):
    return "".join(other[rng.below(len(other))] if rng.percent(pct) else ALNUM[rng.below(len(ALNUM))]
                   for _ in range(n))


def small():
    rng = Rng(1)
    return [(n, mixed_value(rng, rng.between(8, 40), 15, " -./:")) for n in unique_names(rng, 8, 4, 12)]


def form():
    rng = Rng(2)
    return [(n, mixed_value(rng, rng.between(20, 200), 10, " -./:,;&=+%?@!")) for n in unique_names(rng, 64, 6, 20)]


def binary():
    rng = Rng(3)
    # Random bytes but zero, as bytes.
    return [(n, bytes(1 + rng.below(255) for _ in range(256))) for n in unique_names(rng, 16, 4, 12)]


def many(n):
    return [(f"k{i}", f"v{i}") for i in range(n)]


def workloads(many_max):
    yield "small", small()
    yield "form", form()
    yield "binary", binary()
    n = 1000
    while n <= many_max:
        yield f"many-{n}", many(n)
        n *= 10


def header_text(block, charset):
    return block[:block.index(b"\r\n")].decode(charset)


class Peer:
    """A peer: encode(pairs) -> bytes, parse(block, charset) -> its parsed fields, items(parsed) ->
    every (name, value), table(parsed) -> a mapping by name. `reads_bytes`: it decodes to a text
    that holds any byte (Latin-1) and encodes bytes values; else it sits out the binary workload."""

    def __init__(self, name, encode, parse, items, table, reads_bytes):
        self.name, self.encode, self.parse, self.items, self.table = name, encode, parse, items, table
        self.reads_bytes = reads_bytes


def peers():
    found = [Peer("urllib.parse",
                  lambda pairs: urlencode(pairs, quote_via=quote, safe="").encode("ascii"),
                  lambda block, cs: parse_qsl(header_text(block, "ascii"), keep_blank_values=True, encoding=cs),
                  lambda parsed: parsed, dict, True)]
    try:
        from falcon.uri import encode_value, parse_query_string
    except ImportError:
        print("falcon.uri not found: python3-falcon (scripts/install-bench-deps.sh)", file=sys.stderr)
    else:
        # Values are str only; parse_query_string decodes UTF-8, replacing what is not.
        found.append(Peer(
            "falcon.uri",
            lambda pairs: "&".join([encode_value(n) + "=" + encode_value(v) for n, v in pairs]).encode("ascii"),
            lambda block, cs: parse_query_string(header_text(block, "ascii"), keep_blank=True, csv=False),
            dict.items, lambda parsed: parsed, False))
    try:
        from yarl._quoting import _Quoter, _Unquoter
    except ImportError:
        print("yarl not found: python3-yarl (scripts/install-bench-deps.sh)", file=sys.stderr)
    else:
        # yarl's own query-part quoter (space as "+", "&", "=", "+" escaped; an escape in the
        # input escaped again) and its unquoter on each part split off here: "+" stays "+",
        # and an escape that is not UTF-8 stays escaped.
        quote_part, unquote_part = _Quoter(safe="", qs=True, requote=False), _Unquoter()

        def yarl_parse(block, cs):
            fields = []
            for pair in header_text(block, "ascii").split("&"):
                name, _, value = pair.partition("=")
                fields.append((unquote_part(name), unquote_part(value)))
            return fields

        found.append(Peer("yarl",
                          lambda pairs: "&".join([quote_part(n) + "=" + quote_part(v) for n, v in pairs]).encode("ascii"),
                          yarl_parse, lambda parsed: parsed, dict, False))
    try:
        from werkzeug.urls import url_decode, url_encode
    except ImportError:
        print("werkzeug not found: python3-werkzeug (scripts/install-bench-deps.sh)", file=sys.stderr)
    else:
        found.append(Peer("werkzeug",
                          lambda pairs: url_encode(pairs).encode("ascii"),
                          lambda block, cs: url_decode(header_text(block, "ascii"), charset=cs),
                          lambda parsed: parsed.items(multi=True), lambda parsed: parsed, True))
    return found


def as_bytes(text, charset):
    return text if isinstance(text, bytes) else text.encode(charset, "surrogateescape")


def why_not(peer, pairs, block, charset):
    """Why `peer` sits out a workload, or None when its round trips hold."""
    if charset == "latin-1" and not peer.reads_bytes:
        return "no bytes values"
    want = [(n.encode(), as_bytes(v, "utf-8")) for n, v in pairs]
    parsed = peer.parse(block, charset)
    if [(as_bytes(n, charset), as_bytes(v, charset)) for n, v in peer.items(parsed)] != want:
        return "decoding the common block does not give the workload back"
    table = peer.table(parsed)
    if any(as_bytes(table[n], charset) != v for (n, _), (_, v) in zip(pairs, want)):
        return "looking a name up gives a wrong value"
    # Its own block, read by urllib.parse, which takes "+" for a space as most of them write it.
    own = peer.encode(pairs).decode("ascii")
    if [(as_bytes(n, charset), as_bytes(v, charset))
            for n, v in parse_qsl(own, keep_blank_values=True, encoding=charset)] != want:
        return "its own encoding does not read back"
    return None


def fastest(functions, rounds, min_time):
    """The fastest CPU time per call of each function, taking turns in every round. CPU time of
    this process, so that other work on a shared machine counts less."""
    loops = []
    for f in functions:
        start = time.process_time()
        f()
        once = max(time.process_time() - start, 1e-7)
        loops.append(max(1, int(min_time / once)))
    best = [float("inf")] * len(functions)
    for _ in range(rounds):
        for i, f in enumerate(functions):
            start = time.process_time()
            for _ in range(loops[i]):
                f()
            best[i] = min(best[i], (time.process_time() - start) / loops[i])
    return best


def show(seconds):
    for unit, scale in (("s", 1), ("ms", 1e3), ("µs", 1e6)):
        if seconds * scale >= 1:
            return f"{seconds * scale:.3g} {unit}"
    return f"{seconds * 1e9:.3g} ns"


def operations(peer, pairs, block, charset, names):
    """The three timed calls of a peer on one workload."""
    def decode():
        for n, v in peer.items(peer.parse(block, charset)):
            pass

    def lookup():
        table = peer.table(peer.parse(block, charset))
        for n in names:
            table[n]
    return lambda: peer.encode(pairs), decode, lookup


def velkmsg_operations(pairs, block, names):
    def decode():
        for n, v in velkmsg.decode(block).items():
            pass

    def lookup():
        m = velkmsg.decode(block)
        for n in names:
            m[n]
    return lambda: velkmsg.encode(pairs), decode, lookup


def velkmsg_message_encode(pairs):
    """The encode of a message built from the pairs: the way before velkmsg.encode(pairs), timed
    beside it (an extra row, not judged)."""
    return lambda: velkmsg.Message(pairs).encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--min-time", type=float, default=0.05, help="seconds per subject per round")
    parser.add_argument("--many-max", type=int, default=10000)
    parser.add_argument("--smoke", action="store_true", help="every row briefly; never fails on timing")
    args = parser.parse_args()
    if args.smoke:
        args.rounds, args.min_time, args.many_max = 1, 0.001, min(args.many_max, 1000)
    subjects = peers()
    load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"Python {sys.version.split()[0]}, fastest of {args.rounds} rounds; load average {load}; "
          f"ratio = velkmsg / fastest peer (goal: at or below {GOAL})")
    print()
    print("| workload | operation | velkmsg | " + " | ".join(p.name for p in subjects) + " | fastest peer | ratio |")
    print("|---|---|---|" + "---|" * (len(subjects) + 2))
    missed, notes = [], []
    for name, pairs in workloads(args.many_max):
        block = velkmsg.Message(pairs).encode()
        names = [n for n, _ in pairs]
        assert [(n.encode(), as_bytes(v, "utf-8")) for n, v in pairs] == velkmsg.decode(block).raw_items()
        charset = "latin-1" if name == "binary" else "utf-8"
        # Binary values are looked up by bytes names, so that velkmsg gives bytes back.
        look_names = [n.encode() for n in names] if charset == "latin-1" else names
        taking = []
        for peer in subjects:
            why = why_not(peer, pairs, block, charset)
            if why:
                notes.append(f"{peer.name} on {name}: no row, {why}")
            else:
                taking.append(peer)
        calls = list(velkmsg_operations(pairs, block, look_names))
        for peer in taking:
            calls += operations(peer, pairs, block, charset, names)
        calls.append(velkmsg_message_encode(pairs))
        assert velkmsg.encode(pairs) == calls[-1]() == block
        times = fastest(calls, args.rounds, args.min_time)
        for op, label in ((0, "encode"), (-1, "encode, Message(pairs).encode()"), (1, "decode"),
                          (2, "decode + look up")):
            mine = times[op]
            theirs = {p.name: times[3 * (i + 1) + max(op, 0)] for i, p in enumerate(taking)}
            best = min(theirs, key=theirs.get)
            ratio = mine / theirs[best]
            if ratio > GOAL and op >= 0:
                missed.append(f"{name} {label} {ratio:.2f}")
            cells = " | ".join(show(theirs[p.name]) if p.name in theirs else "–" for p in subjects)
            print(f"| {name} ({len(pairs)} fields) | {label} | {show(mine)} | {cells} | {best} | **{ratio:.2f}** |")
    print()
    for note in notes:
        print(note)
    verdict = "met" if not missed else f"MISSED on {len(missed)} row(s): {'; '.join(missed)}"
    print(f"Goal, every row at or below {GOAL}x the fastest peer: {verdict}"
          + (" (smoke run: not judged)" if args.smoke else ""))

    block = velkmsg.Message(many(10000)).encode()

    def decode_in(threads, count=200 if not args.smoke else 2):
        def work():
            for _ in range(count):
                velkmsg.decode(block)
        pool = [threading.Thread(target=work) for _ in range(threads)]
        start, cpu = time.perf_counter(), time.process_time()
        for t in pool:
            t.start()
        for t in pool:
            t.join()
        return time.perf_counter() - start, time.process_time() - cpu

    print()
    one = min(decode_in(1) for _ in range(3))
    two = min(decode_in(2) for _ in range(3))
    print(f"many-10000 decodes in threads: 2 threads at once take {two[0] / one[0]:.2f}x the time of 1 "
          f"({show(one[0])}, {show(two[0])}), using {two[1] / max(two[0], 1e-9):.2f} CPUs on average")
    return 1 if missed and not args.smoke else 0


if __name__ == "__main__":
    sys.exit(main())
