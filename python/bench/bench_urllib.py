#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""velkmsg beside urllib.parse on the workloads of bench/ (bench/workloads.cpp),
side by side in one process.

    encode             velkmsg.Message(pairs).encode()  vs  urlencode(pairs, quote_via=quote, safe='')
    decode             velkmsg.decode(block)            vs  parse_qsl(header, keep_blank_values=True)
    decode + look up   the same, then every field read by name (from a dict for urllib.parse)

Each row is the fastest of --rounds rounds, the two subjects taking turns in every round;
the ratio is velkmsg's time over urllib.parse's (below 0.5: less than half its time). The
last column is velkmsg's decode + look-up time per field, which stays flat as messages grow.
A last line decodes many-10000 in 1 and 2 threads at once: the GIL is released while the
library reads, so on two free cores two threads take about the time of one, and the\nprocess uses close to 2 CPUs meanwhile.
"""
import argparse
import sys
import threading
import time
from urllib.parse import parse_qsl, quote, urlencode

import velkmsg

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
    # Random bytes but zero; as bytes for both subjects.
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


def fastest(functions, rounds, min_time):
    """The fastest time per call of each function, taking turns in every round."""
    loops = []
    for f in functions:
        n, start = 1, time.perf_counter()
        f()
        once = max(time.perf_counter() - start, 1e-7)
        loops.append(max(1, int(min_time / once)))
    best = [float("inf")] * len(functions)
    for _ in range(rounds):
        for i, f in enumerate(functions):
            start = time.perf_counter()
            for _ in range(loops[i]):
                f()
            best[i] = min(best[i], (time.perf_counter() - start) / loops[i])
    return best


def show(seconds):
    for unit, scale in (("s", 1), ("ms", 1e3), ("µs", 1e6), ("ns", 1e9)):
        if seconds * scale >= 1:
            return f"{seconds * scale:.3g} {unit}"
    return f"{seconds * 1e9:.3g} ns"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--min-time", type=float, default=0.05, help="seconds per subject per round")
    parser.add_argument("--many-max", type=int, default=10000)
    args = parser.parse_args()
    print(f"Python {sys.version.split()[0]}, fastest of {args.rounds} rounds; ratio = velkmsg / urllib.parse")
    print()
    print("| workload | encode | decode | decode + look up every field | per field |")
    print("|---|---|---|---|---|")
    worst = 0.0
    for name, pairs in workloads(args.many_max):
        block = velkmsg.Message(pairs).encode()
        header = block[:-2].decode("ascii")
        names = [n for n, _ in pairs]
        # urllib.parse leaves "-", ".", "~" plain, which velkmsg escapes: the blocks differ by those.
        assert [(n.encode(), v if isinstance(v, bytes) else v.encode()) for n, v in pairs] == \
            velkmsg.decode(block).raw_items()

        def v_lookup():
            m = velkmsg.decode(block)
            for n in names:
                m[n]

        def u_lookup():
            d = dict(parse_qsl(header, keep_blank_values=True))
            for n in names:
                d[n]

        v_enc, u_enc, v_dec, u_dec, v_look, u_look = fastest([
            lambda: velkmsg.Message(pairs).encode(), lambda: urlencode(pairs, quote_via=quote, safe=""),
            lambda: velkmsg.decode(block), lambda: parse_qsl(header, keep_blank_values=True),
            v_lookup, u_lookup], args.rounds, args.min_time)
        ratios = (v_enc / u_enc, v_dec / u_dec, v_look / u_look)
        worst = max(worst, *ratios)
        print(f"| {name} ({len(pairs)} fields) | {show(v_enc)} ({ratios[0]:.3f}) | {show(v_dec)} ({ratios[1]:.3f}) "
              f"| {show(v_look)} ({ratios[2]:.3f}) | {show(v_look / len(pairs))} |")
    print()
    print(f"worst ratio: {worst:.3f} ({'within' if worst <= 0.5 else 'ABOVE'} 0.5)")

    block = velkmsg.Message(many(10000)).encode()

    def decode_in(threads, count=200):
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
    print(f"many-10000, 200 decodes per thread: 1 thread {show(one[0])}; 2 threads at once {show(two[0])} "
          f"({two[0] / one[0]:.2f}x the time of one), using {two[1] / two[0]:.2f} CPUs on average")
    return 0 if worst <= 0.5 else 1


if __name__ == "__main__":
    sys.exit(main())
