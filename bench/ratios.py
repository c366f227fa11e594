#!/usr/bin/env python3
"""Turns Google Benchmark JSON output of velkmsg-bench into the ratio tables of the README.

Usage: ratios.py RESULT.json [MORE.json ...] [--plain-list PLAIN.json]
Rows are <operation>/<workload>/<subject>; floors are floor/<workload>/memcpy|memchr.
With repetitions the fastest repetition is used when the file holds each one, else the median;
the spread (coefficient of variation) is shown. Times are CPU time per operation; page faults are
the minor faults per operation of the same repetition.
PLAIN.json holds velkmsg's rows from a run over a host's plain list (scripts/run-bench.sh makes it);
they get a table of their own beside the best peer of the main run.
"""
import json
import sys

OPS = ["encode", "decode", "decode+lookup"]
PLAIN = "velkmsg (plain list)"


def load(paths):
    medians, fastest, cvs, context = {}, {}, {}, None
    faults = {}  # name -> (time of the repetition it comes from, its page faults per operation)
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context = context or data.get("context", {})
        for b in data["benchmarks"]:
            name = b.get("run_name", b["name"])
            kind = b.get("aggregate_name") if b.get("run_type") == "aggregate" else None
            ns = b["cpu_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            if kind == "median":
                medians[name] = ns
                faults.setdefault(name, (None, b.get("page_faults")))
            elif kind == "cv":
                cvs[name] = b["cpu_time"]
            elif kind is None:
                fastest[name] = min(fastest.get(name, ns), ns)
                seen = faults.get(name, (None, None))[0]
                if seen is None or ns <= seen:
                    faults[name] = (ns, b.get("page_faults"))
    # The fastest repetition where every one is on record; the median where
    # only aggregates are.
    times = {**medians, **fastest}
    statistic = "fastest repetition" if all(n in fastest for n in medians) else "median of the repetitions"
    return times, cvs, context, statistic, {n: f for n, (_, f) in faults.items()}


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
    peers = {n.split("/")[2]: t for n, t in times.items()
             if n.startswith(f"{op}/{w}/") and not n.endswith("/velkmsg")}
    return min(peers.items(), key=lambda kv: kv[1]) if peers else None


def main(args):
    plainPaths = [args[i + 1] for i, a in enumerate(args[:-1]) if a == "--plain-list"]
    paths = [a for i, a in enumerate(args) if a != "--plain-list" and (i == 0 or args[i - 1] != "--plain-list")]
    times, cvs, context, statistic, faults = load(paths)
    plain, plainCvs, plainContext, _, plainFaults = load(plainPaths) if plainPaths else ({}, {}, {}, None, {})
    support = context.get("support_library")
    plainSupport = plainContext.get("support_library")
    if plain and support and support == plainSupport:
        sys.exit(f"the plain-list run loaded the same support library as the main run: {support}")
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
    for w in workloads:
        memcpy = times.get(f"floor/{w}/memcpy")
        blocks = times.get(f"floor/{w}/blocks")
        message = times.get(f"floor/{w}/message")
        for op in OPS:
            mine = times.get(f"{op}/{w}/velkmsg")
            if mine is None:
                continue
            best = bestPeer(times, op, w)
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
        print(f"{PLAIN}: velkmsg's rows again, in a run of their own, over a host's plain list (one malloc "
              f"per node, O(1) append) instead of the stand-in's pooled nodes"
              + (f": {plainSupport}" if plainSupport else "") + ". The best peer is the main run's.")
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
    many = sorted((int(w.split("-")[1]), w) for w in workloads if w.startswith("many-"))
    if len(many) > 1:
        print()
        print("Time per field on many-N (velkmsg), its growth from the smallest to the largest N, "
              "and page faults per operation at the largest N:")
        print()
        print("| operation | " + " | ".join(f"{w}" for _, w in many)
              + f" | growth {many[0][0]} → {many[-1][0]} | page faults / op at {many[-1][1]} |")
        print("|---|" + "---|" * (len(many) + 2))
        for label, source, sourceFaults in (("", times, faults), (" (plain list)", plain, plainFaults)):
            for op in OPS:
                per = [source.get(f"{op}/{w}/velkmsg") for _, w in many]
                if None in per:
                    continue
                per = [t / n for t, (n, _) in zip(per, many)]
                print(f"| {op}{label} | " + " | ".join(fmt(t) for t in per) + f" | {per[-1] / per[0]:.2f}x | "
                      + f"{faultsFmt(sourceFaults.get(f'{op}/{many[-1][1]}/velkmsg'))} |")
    print()
    print("Floors: memcpy = malloc of a block of the encoded block's size, one memcpy into it, free; "
          "memchr = one memchr over a block of that size that holds no match; "
          "blocks = per field one block for the field's copy and one 32-byte list node, all then released "
          "(what building and destroying any message takes through the host's list); "
          "message = velkmsg's own part of encode before any byte is written: velkMsgNew, "
          "velkMsgAddField for every field (and the body), velkMsgKill. "
          "Page faults: minor faults of the process over the timed loop (getrusage), per operation.")


if __name__ == "__main__":
    main(sys.argv[1:])
