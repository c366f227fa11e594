#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns Google Benchmark JSON output of velkmsg-bench into the ratio tables of the README.

Usage: ratios.py [--median] [--smoke] RESULT.json [MORE.json ...] [--plain-list PLAIN.json ...] [--before BEFORE.json ...]
Rows are <operation>/<workload>/<subject>; floors are floor/<workload>/memcpy|memchr.
Each row's repetitions are gathered from all files (scripts/run-bench.sh writes a file per round); the
fastest of them is used, or their median with --median, or Google Benchmark's median where a file
holds only aggregates. The spread (coefficient of variation) is shown. Times are CPU time per
operation; page faults are the minor faults per operation of the same repetition (the median of them
with --median).
PLAIN.json holds velkmsg's rows from runs over a host's plain list (scripts/run-bench.sh makes them);
they get a table of their own beside the best peer of the main run.
BEFORE.json holds velkmsg's rows from runs over the library as it was before a change (scripts/run-bench.sh
makes them with BENCH_BEFORE); they get a table of velkmsg before and after, fastest and median of the rounds.
The goal: every row of the main table below 1.0x the best peer. The last line says which rows miss it, and
the exit status is 1 when any does, unless --smoke (a smoke or partial run, whose times prove nothing).
The "encode-pairs" rows (velkmsg's pairs encoder, no message built, when the bench has it) are set beside
the peers' encode rows, which start from the same pairs.
"""
import json
import statistics
import sys

OPS = ["encode", "encode-pairs", "decode", "decode+lookup"]
PEER_OP = {"encode-pairs": "encode"}  # the peers' row that a velkmsg row is set beside
GOAL = 1.0
PLAIN = "velkmsg (plain list)"


def load(paths, median):
    repetitions, aggregates, cvs, context, libraries = {}, {}, {}, None, set()
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context = context or data.get("context", {})
        libraries.add(data.get("context", {}).get("support_library"))
        for b in data["benchmarks"]:
            name = b.get("run_name", b["name"])
            kind = b.get("aggregate_name") if b.get("run_type") == "aggregate" else None
            ns = b["cpu_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            if kind == "median":
                aggregates[name] = (ns, b.get("page_faults"))
            elif kind == "cv":
                cvs[name] = b["cpu_time"]
            elif kind is None:
                repetitions.setdefault(name, []).append((ns, b.get("page_faults")))
    times, faults = {}, {}
    for name, (ns, count) in aggregates.items():
        times[name], faults[name] = ns, count
    for name, runs in repetitions.items():
        if median:
            counts = [c for _, c in runs if c is not None]
            times[name] = statistics.median(t for t, _ in runs)
            faults[name] = statistics.median(counts) if counts else None
        else:
            times[name], faults[name] = min(runs, key=lambda run: run[0])
        if len(runs) > 1 and name not in cvs:
            cvs[name] = statistics.stdev(t for t, _ in runs) / statistics.mean(t for t, _ in runs)
    most = max((len(runs) for runs in repetitions.values()), default=0)
    if most == 0:
        statistic = "median of the repetitions"
    elif most == 1:
        statistic = "one repetition"
    else:
        statistic = f"{'median' if median else 'fastest'} of {most} repetitions"
    # The run's context is the first file's; the support libraries are every file's.
    context = dict(context or {}, support_libraries=libraries - {None})
    return times, cvs, context, statistic, faults


def faultsFmt(count):
    if count is None:
        return "–"
    if count == 0:
        return "0"
    if count < 0.01:
        return "<0.01"
    return f"{count:.2f}" if count < 10 else f"{count:,.0f}"


def fmt(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def bestPeer(times, op, w):
    op = PEER_OP.get(op, op)
    peers = {n.split("/")[2]: t for n, t in times.items()
             if n.startswith(f"{op}/{w}/") and not n.endswith("/velkmsg")}
    return min(peers.items(), key=lambda kv: kv[1]) if peers else None


def beforeAfter(workloads, paths, beforePaths):
    """velkmsg's rows before and after a change, from runs in the same rounds."""
    fast, _, _, statistic, _ = load(paths, False)
    mid = load(paths, True)[0]
    before, _, beforeContext, _, _ = load(beforePaths, False)
    beforeMid = load(beforePaths, True)[0]
    print()
    print("velkmsg before and after: the before rows ran over the library as it was before the change "
          f"({', '.join(sorted(beforeContext['support_libraries']))}), after each round's main run; "
          f"fastest and median of the rounds ({statistic}).")
    print()
    print("| workload | operation | before (fastest) | after (fastest) | after / before | before (median) "
          "| after (median) | after / before |")
    print("|---|---|---|---|---|---|---|---|")
    for w in workloads:
        for op in OPS:
            row = f"{op}/{w}/velkmsg"
            if row not in fast or row not in before:
                continue
            print(f"| {w} | {op} | {fmt(before[row])} | {fmt(fast[row])} | **{fast[row] / before[row]:.3f}** | "
                  f"{fmt(beforeMid[row])} | {fmt(mid[row])} | {mid[row] / beforeMid[row]:.3f} |")


def main(args):
    median = "--median" in args
    smoke = "--smoke" in args
    args = [a for a in args if a not in ("--median", "--smoke")]
    groups, key = {"": [], "--plain-list": [], "--before": []}, ""
    for a in args:
        if a in groups:
            key = a
        else:
            groups[key].append(a)
    paths, plainPaths, beforePaths = groups[""], groups["--plain-list"], groups["--before"]
    times, cvs, context, statistic, faults = load(paths, median)
    plain, plainCvs, plainContext, plainStatistic, plainFaults = load(plainPaths, median)
    support = ", ".join(sorted(context["support_libraries"]))
    plainSupport = ", ".join(sorted(plainContext["support_libraries"]))
    shared = context["support_libraries"] & plainContext["support_libraries"]
    if shared:
        sys.exit(f"the plain-list runs loaded the main runs' support library: {', '.join(shared)}")
    workloads = []
    for name in times:
        parts = name.split("/")
        if len(parts) == 3 and parts[1] not in workloads:
            workloads.append(parts[1])
    # The workloads in their usual order, whatever order the rows ran in.
    usual = ["small", "form", "binary", "body"]
    workloads.sort(key=lambda w: (usual.index(w), 0) if w in usual
                   else (len(usual), int(w.split("-")[1]) if w.startswith("many-") else 0))
    print(f"CPU time per operation, {statistic}; machine: {context.get('host_name', '?')}, "
          f"{context.get('num_cpus', '?')} x {context.get('mhz_per_cpu', '?')} MHz; run {context.get('date', '?')}.")
    if support:
        print(f"velkmsg's support library: {support}.")
    print()
    print("| workload | operation | velkmsg | best peer | velkmsg / best peer | page faults / op (velkmsg, peer) "
          "| memcpy floor | velkmsg / memcpy | blocks floor | message floor | spread (cv) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    missed = []
    for w in workloads:
        memcpy = times.get(f"floor/{w}/memcpy")
        blocks = times.get(f"floor/{w}/blocks")
        message = times.get(f"floor/{w}/message")
        for op in OPS:
            mine = times.get(f"{op}/{w}/velkmsg")
            if mine is None:
                continue
            best = bestPeer(times, op, w)
            if best and mine / best[1] >= GOAL:
                missed.append(f"{w} {op} {mine / best[1]:.2f}")
            cv = cvs.get(f"{op}/{w}/velkmsg")
            print(f"| {w} | {op} | {fmt(mine)} | "
                  + (f"{best[0]} {fmt(best[1])} | **{mine / best[1]:.2f}** | " if best else "– | – | ")
                  + f"{faultsFmt(faults.get(f'{op}/{w}/velkmsg'))}, "
                  + (f"{faultsFmt(faults.get(f'{op}/{w}/{best[0]}'))} | " if best else "– | ")
                  + (f"{fmt(memcpy)} | {mine / memcpy:.2f} | " if memcpy else "– | – | ")
                  + (f"{fmt(blocks)} | " if blocks else "– | ")
                  + (f"{fmt(message)} | " if message else "– | ")
                  + (f"{cv * 100:.1f}% |" if cv is not None else "– |"))
    if plain:
        print()
        print(f"{PLAIN}: velkmsg's rows again, in runs of their own after each main run, over a host's plain list (one malloc "
              f"per node, O(1) append) instead of the stand-in's pooled nodes"
              + (f": {plainSupport}" if plainSupport else "") + f"; {plainStatistic}. The best peer is the main run's.")
        print()
        print(f"| workload | operation | {PLAIN} | best peer | plain list / best peer | plain list / stand-in "
              "| page faults / op | spread (cv) |")
        print("|---|---|---|---|---|---|---|---|")
        for w in workloads:
            for op in OPS:
                mine = plain.get(f"{op}/{w}/velkmsg")
                if mine is None:
                    continue
                best = bestPeer(times, op, w)
                standIn = times.get(f"{op}/{w}/velkmsg")
                cv = plainCvs.get(f"{op}/{w}/velkmsg")
                print(f"| {w} | {op} | {fmt(mine)} | "
                      + (f"{best[0]} {fmt(best[1])} | **{mine / best[1]:.2f}** | " if best else "– | – | ")
                      + (f"{mine / standIn:.2f} | " if standIn else "– | ")
                      + f"{faultsFmt(plainFaults.get(f'{op}/{w}/velkmsg'))} | "
                      + (f"{cv * 100:.1f}% |" if cv is not None else "– |"))
    if beforePaths:
        beforeAfter(workloads, paths, beforePaths)
    many = sorted((int(w.split("-")[1]), w) for w in workloads if w.startswith("many-"))
    if len(many) > 1:
        print()
        print("Time per field on many-N (velkmsg, the peer fastest at the largest N, and the floors), "
              "its growth from the smallest to the largest N, and page faults per operation at the largest N:")
        print()
        print("| operation | " + " | ".join(f"{w}" for _, w in many)
              + f" | growth {many[0][0]} → {many[-1][0]} | page faults / op at {many[-1][1]} |")
        print("|---|" + "---|" * (len(many) + 2))
        def growthRow(label, source, sourceFaults, name):
            """A line of the table for the rows `name` % workload, when every N has one."""
            per = [source.get(name % w) for _, w in many]
            if None in per:
                return
            per = [t / n for t, (n, _) in zip(per, many)]
            print(f"| {label} | " + " | ".join(fmt(t) for t in per) + f" | {per[-1] / per[0]:.2f}x | "
                  + f"{faultsFmt(sourceFaults.get(name % many[-1][1]))} |")

        for label, source, sourceFaults in (("", times, faults), (" (plain list)", plain, plainFaults)):
            for op in OPS:
                growthRow(f"{op}{label}", source, sourceFaults, f"{op}/%s/velkmsg")
        # What the same growth is for the peer that is fastest at the largest
        # N, and for the floors: what the caches do to any code of that size.
        for op in OPS:
            best = bestPeer(times, op, many[-1][1])
            if best and PEER_OP.get(op, op) == op:
                growthRow(f"{op}, {best[0]}", times, faults, f"{op}/%s/{best[0]}")
        for floor in ("memcpy", "blocks", "message"):
            growthRow(f"floor {floor}", times, faults, f"floor/%s/{floor}")
    print()
    print("Floors: memcpy = malloc of a block of the encoded block's size, one memcpy into it, free; "
          "memchr = one memchr over a block of that size that holds no match; "
          "blocks = per field one block for the field's copy and one 32-byte list node, all then released "
          "(what building and destroying any message takes through the host's list); "
          "message = velkmsg's own part of encode before any byte is written: velkMsgNew, "
          "velkMsgAddField for every field (and the body), velkMsgKill. "
          "Page faults: minor faults of the process over the timed loop (getrusage), per operation.")
    print()
    verdict = "met" if not missed else f"MISSED on {len(missed)} row(s): {'; '.join(missed)}"
    print(f"Goal, every row below {GOAL:.1f}x the best peer: {verdict}"
          + (" (smoke run: not judged)" if smoke else ""))
    return 1 if missed and not smoke else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
