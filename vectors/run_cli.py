#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the cases of vectors/velkmsg.json through a velkmsg implementation's
program and prints the cases that fail.

    vectors/run_cli.py [options] COMMAND [ARG...]

COMMAND [ARG...] starts the program: build/dev/tools/velkmsg, or any other
implementation's. By default it is started once a case and answers two
commands, as velkmsg does:

    COMMAND encode --json -   reads {"fields": [{"name": N, "value": V}, ...],
                              "body": B} on standard input, writes the block
                              to standard output, exit status 0
    COMMAND decode --json [--max-bytes N] [--max-fields N] -
                              reads a block on standard input; writes that
                              document, exit status 0; for a refused block
                              the exit status is the failure code (100 or 8
                              for code 8, a block over a limit) and standard
                              error holds "PROGRAM: -: pair N at byte OFFSET:
                              TEXT" ("PROGRAM: -: TEXT" for a failure in no
                              pair)

N and V are JSON strings when their bytes are valid UTF-8 and {"base64":
"..."} otherwise; B is the body in base64 or null. In TEXT, a byte outside
printable ASCII may be written \\xNN and a backslash \\\\; a reason the
program adds after the library's text in parentheses is allowed.

With --batch the program is started once (once per job) and exchanges one
JSON line per case on standard input and output; vectors/README.md states
the lines and vectors/example_peer.py answers them.

Options:
    --vectors FILE         the vector file (default: velkmsg.json beside this script)
    -j N, --jobs N         run N cases at a time (default: the number of CPUs)
    -k PATTERN             only the cases whose description or group name holds
                           PATTERN (a regular expression, case ignored)
    --group NAME           only the cases of this group (repeatable); the groups
                           are the keys of the file's "groups"
    --batch                start the program once and talk JSON lines (see above)
    --no-position          accept a refused block reported without its pair and
                           offset (by default they are required and checked)
    --latin1-locale NAME   also run the rows that hold only in a Latin-1 locale,
                           with LC_ALL=NAME in the program's environment
    --skip-empty-name      count an encode row with an empty name as skipped when
                           the program refuses it (velkmsg refuses: no reader
                           accepts such a block)
    -v, --verbose          print every case, not only the failing ones

Prints each failing case with its group's rule, the case and what the program
gave, and ends with the line "N passed, N failed" (", N skipped" when some
were). On a terminal a progress line is kept up to date. The exit status is
0 when every case passed, 1 when one failed, 2 when the program could not
be started or failed the same way on each of the first cases (the run stops
at once, with one line saying why), 64 for a bad command line. Python 3
standard library only.
"""
import base64
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
# The run stops when this many cases in a row, from the first, fail the same way.
SAME_FAILURE_STOP = 8


class Fatal(Exception):
    """The program cannot be run at all: the run stops."""


class Problem:
    """Why a case failed. `kind` names the failure without the case's own
    bytes, so that a program failing the same way on every case is seen."""

    def __init__(self, kind, got):
        self.kind, self.got = kind, got


class Skip(Exception):
    pass


# ---------------------------------------------------------------------------
# Bytes shown to people.

def shown(b, limit=96):
    """Printable ASCII (and CR, LF, tab) as a quoted text, anything else as hex."""
    if b is None:
        return "none"
    if all(0x20 <= c < 0x7F or c in b"\r\n\t" for c in b):
        text = json.dumps(b.decode("ascii"))
        return text if len(text) <= limit else text[:limit] + '..." (%d bytes)' % len(b)
    text = "hex " + b.hex()
    return text if len(text) <= limit else text[:limit] + "... (%d bytes)" % len(b)


def shown_body(body):
    if body is None:
        return "no body"
    return "an empty body (0 bytes)" if body == b"" else "body " + shown(body)


def shown_message(fields, body):
    if not fields:
        return "no fields, " + shown_body(body)
    return "%d field%s %s, %s" % (len(fields), "" if len(fields) == 1 else "s",
                                 ", ".join("%s = %s" % (shown(n, 40), shown(v, 60)) for n, v in fields),
                                 shown_body(body))


def shown_failure(code, text, pair, offset):
    where = {None: "in no pair", "?": "no pair given"}.get(pair) or "pair %d at byte %d" % (pair, offset)
    return "refused: code %s, %s, %s" % (code, shown(text), where)


def unhex(h):
    return None if h is None else bytes.fromhex(h)


def expected(case):
    e = case["error"]
    if e is not None:
        return shown_failure(e["code"], unhex(e["text"]), e["pair"], e["offset"])
    return shown_message([(unhex(n), unhex(v)) for n, v in case["fields"]], unhex(case["body"]))


# ---------------------------------------------------------------------------
# The program's answers, whichever way they came, compared with the case.

def compare_encode(case, block):
    want = unhex(case["block"])
    if block != want:
        return Problem("encode wrote another block", "encode wrote %s, expected %s" % (shown(block), shown(want)))
    return None


def compare_decode(case, fields, body, failure, no_position, reason_allowed=False):
    """`failure`: None, or (code, text, pair, offset), pair and offset "?"
    when the program gave none (right for a failure in no pair). With
    `reason_allowed` the text may go on with " (" and a reason."""
    error = case["error"]
    if failure is None and error is None:
        want = ([(unhex(n), unhex(v)) for n, v in case["fields"]], unhex(case["body"]))
        if (fields, body) != want:
            return Problem("decode gave another message", "decode gave " + shown_message(fields, body))
        return None
    if failure is None:
        return Problem("decode accepted a block it must refuse", "decode gave " + shown_message(fields, body))
    code, text, pair, offset = failure
    if error is None:
        return Problem("decode refused a good block", "decode " + shown_failure(code, text, pair, offset))
    want_text = unhex(error["text"])
    same = code == error["code"] and (text == want_text or reason_allowed and text.startswith(want_text + b" ("))
    if pair == "?":
        same = same and (no_position or error["pair"] is None)
    else:
        same = same and (pair, offset) == (error["pair"], error["offset"])
    if not same:
        return Problem("decode refused it otherwise", "decode " + shown_failure(code, text, pair, offset))
    return None


# ---------------------------------------------------------------------------
# One process a command.

def text_json(b):
    try:
        return b.decode("utf-8")
    except UnicodeDecodeError:
        return {"base64": base64.b64encode(b).decode("ascii")}


def text_bytes(v):
    if isinstance(v, str):
        return v.encode("utf-8")
    if isinstance(v, dict) and set(v) == {"base64"}:
        return base64.b64decode(v["base64"], validate=True)
    raise ValueError("neither a string nor {\"base64\": ...}: %r" % (v,))


def unescape_message(raw):
    """The failure text as the program printed it, back to bytes."""
    out, i = bytearray(), 0
    while i < len(raw):
        if raw[i:i + 2] == b"\\\\":
            out.append(0x5C)
            i += 2
        elif raw[i:i + 2] == b"\\x" and re.fullmatch(rb"[0-9a-fA-F]{2}", raw[i + 2:i + 4]):
            out.append(int(raw[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(raw[i])
            i += 1
    return bytes(out)


def first_line(b):
    line = b.decode("utf-8", "replace").strip().split("\n")[0]
    return line[:160] or "nothing on standard error"


class Commands:
    """Starts the program for each command."""

    def __init__(self, command, env, latin1_env, no_position):
        self.command, self.env, self.latin1_env, self.no_position = command, env, latin1_env, no_position

    def run(self, args, stdin, env):
        try:
            return subprocess.run(self.command + args, input=stdin, capture_output=True, env=env, timeout=60)
        except OSError as e:
            raise Fatal("cannot start %s: %s" % (self.command[0], e.strerror or e)) from e

    def encode(self, case):
        doc = {"fields": [{"name": text_json(unhex(n)), "value": text_json(unhex(v))} for n, v in case["fields"]],
               "body": None if case["body"] is None else base64.b64encode(unhex(case["body"])).decode()}
        env = self.latin1_env if case.get("locale") == "latin1" else self.env
        got = self.run(["encode", "--json", "-"], json.dumps(doc).encode(), env)
        if got.returncode != 0:
            return Problem("encode --json: exit status %d: %s" % (got.returncode, first_line(got.stderr)),
                           "encode refused it: exit status %d: %s" % (got.returncode, first_line(got.stderr)))
        return compare_encode(case, got.stdout)

    def decode(self, case):
        limits = case.get("limits") or {}
        args = ["decode", "--json"]
        for member, option in (("maxBytes", "--max-bytes"), ("maxFields", "--max-fields")):
            if member in limits:
                args += [option, str(limits[member])]
        got = self.run(args + ["-"], unhex(case["block"]), self.env)
        if got.returncode == 0:
            try:
                doc = json.loads(got.stdout)
                fields = [(text_bytes(f["name"]), text_bytes(f["value"])) for f in doc["fields"]]
                body = None if doc["body"] is None else base64.b64decode(doc["body"], validate=True)
            except (ValueError, KeyError, TypeError) as e:
                return Problem("decode --json wrote no valid document",
                               "decode --json wrote no valid document (%s): %s" % (e, shown(got.stdout[:200])))
            return compare_decode(case, fields, body, None, self.no_position)
        code = 8 if got.returncode == 100 else got.returncode
        if not 1 <= code <= 8:
            return Problem("decode --json: exit status %d: %s" % (got.returncode, first_line(got.stderr)),
                           "decode: exit status %d: %s" % (got.returncode, first_line(got.stderr)))
        for line in got.stderr.splitlines():
            m = re.match(rb"^.*?: -: (?:pair (\d+) at byte (\d+): )?(.*)$", line)
            if m:
                pair = (int(m[1]), int(m[2])) if m[1] else ("?", "?")
                return compare_decode(case, None, None, (code, unescape_message(m[3])) + pair, self.no_position,
                                      reason_allowed=True)
        return Problem("decode: exit status %d and no failure line on standard error" % got.returncode,
                       "decode: exit status %d, no failure line on standard error: %s" % (
                           got.returncode, first_line(got.stderr)))

    def close(self):
        pass


# ---------------------------------------------------------------------------
# One process for all cases (a job's), one JSON line each way per case.

class Batch:
    def __init__(self, command, env, latin1_env, no_position):
        self.command, self.env, self.latin1_env, self.no_position = command, env, latin1_env, no_position
        self.programs = {}  # environment name -> process

    def program(self, latin1):
        p = self.programs.get(latin1)
        if p is None or p.poll() is not None:
            try:
                p = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=self.latin1_env if latin1 else self.env)
            except OSError as e:
                raise Fatal("cannot start %s: %s" % (self.command[0], e.strerror or e)) from e
            self.programs[latin1] = p
        return p

    def ask(self, case, request):
        p = self.program(case.get("locale") == "latin1")
        try:
            p.stdin.write(json.dumps(request).encode() + b"\n")
            p.stdin.flush()
            line = p.stdout.readline()
        except OSError:
            line = b""
        if not line:
            status = p.wait()
            return Problem("the program ended (exit status %d) instead of answering" % status,
                           "the program ended (exit status %d) instead of answering" % status)
        try:
            reply = json.loads(line)
            if not isinstance(reply, dict):
                raise ValueError("not an object")
            return reply
        except ValueError as e:
            return Problem("an answer that is no JSON object", "answered %s (%s)" % (shown(line), e))

    def encode(self, case):
        reply = self.ask(case, {"op": "encode", "fields": case["fields"], "body": case["body"]})
        if isinstance(reply, Problem):
            return reply
        if "block" in reply:
            try:
                return compare_encode(case, bytes.fromhex(reply["block"]))
            except (TypeError, ValueError):
                return Problem("an encode answer without a hex block",
                               "answered %s" % shown(json.dumps(reply).encode()))
        if "refused" not in reply:
            return Problem("an encode answer without block or refused", "answered " + shown(json.dumps(reply).encode()))
        return Problem("encode refused: %s" % reply["refused"], "encode refused it: %s" % reply["refused"])

    def decode(self, case):
        request = {"op": "decode", "block": case["block"]}
        if case.get("limits"):
            request["limits"] = case["limits"]
        reply = self.ask(case, request)
        if isinstance(reply, Problem):
            return reply
        try:
            if reply.get("error") is not None:
                e = reply["error"]
                pair, offset = (e["pair"], e["offset"]) if e.get("pair") is not None else ("?", "?")
                return compare_decode(case, None, None, (e["code"], bytes.fromhex(e["text"]), pair, offset),
                                      self.no_position)
            fields = [(bytes.fromhex(n), bytes.fromhex(v)) for n, v in reply["fields"]]
            body = None if reply["body"] is None else bytes.fromhex(reply["body"])
        except (KeyError, TypeError, ValueError, AttributeError) as e:
            return Problem("a decode answer of another shape",
                           "answered %s (%s: %s)" % (shown(json.dumps(reply).encode()), type(e).__name__, e))
        return compare_decode(case, fields, body, None, self.no_position)

    def close(self):
        for p in self.programs.values():
            try:
                p.stdin.close()
                p.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                p.kill()
                p.wait()


# ---------------------------------------------------------------------------

def run_case(front_end, case, skip_empty_name, latin1):
    """None when the case passes, else a Problem; raises Skip or Fatal."""
    if case.get("locale") == "latin1" and not latin1:
        raise Skip("holds only in a Latin-1 locale (--latin1-locale)")
    problems = []
    if case["use"] in ("both", "encode"):
        problem = front_end.encode(case)
        if problem and skip_empty_name and any(n == "" for n, _ in case["fields"]):
            raise Skip("the program refuses the empty name")
        problems.append(problem)
    if case["use"] in ("both", "decode"):
        problems.append(front_end.decode(case))
    problems = [p for p in problems if p]
    if not problems:
        return None
    return Problem("; ".join(p.kind for p in problems), "\n  ".join(p.got for p in problems))


def report(number, case, groups, problem, rule_shown):
    """The failing case for people; the group's rule in full at its first failure."""
    group = groups[case["group"]]
    rule = "as above" if rule_shown else group["rule"]
    lines = ["FAIL case %d (%s): %s" % (number, case["group"], case["description"]),
             "  rule: %s: %s" % (group["title"], rule),
             "  block: " + shown(unhex(case["block"]), 400)]
    if case["use"] in ("both", "encode"):
        lines.append("  writing: " + shown_message([(unhex(n), unhex(v)) for n, v in case["fields"]],
                                                   unhex(case["body"])))
    if case.get("limits"):
        lines.append("  limits: " + ", ".join("%s %d" % kv for kv in case["limits"].items()))
    if case["use"] in ("both", "decode"):
        lines.append("  expected: " + expected(case))
    lines.append("  " + problem.got)
    return "\n".join(lines)


def parse_args(args):
    o = {"vectors": os.path.join(HERE, "velkmsg.json"), "jobs": os.cpu_count() or 1, "pattern": None,
         "groups": [], "batch": False, "no_position": False, "latin1": None, "skip_empty_name": False,
         "verbose": False}
    valued = {"--vectors": "vectors", "-j": "jobs", "--jobs": "jobs", "-k": "pattern", "--group": "groups",
              "--latin1-locale": "latin1"}
    flags = {"--batch": "batch", "--no-position": "no_position", "--skip-empty-name": "skip_empty_name",
             "-v": "verbose", "--verbose": "verbose"}
    while args and args[0].startswith("-"):
        option = args.pop(0)
        if option == "--":
            break
        if option in ("-h", "--help"):
            print(__doc__)
            sys.exit(0)
        if option.startswith("-j") and option[2:].isdigit():
            args.insert(0, option[2:])
            option = "-j"
        if option in flags:
            o[flags[option]] = True
        elif option in valued and args:
            value = args.pop(0)
            if option == "--group":
                o["groups"].append(value)
            elif valued[option] == "jobs":
                if not value.isdigit() or int(value) < 1:
                    raise ValueError("-j takes a whole number from 1 up, not %r" % value)
                o["jobs"] = int(value)
            else:
                o[valued[option]] = value
        else:
            raise ValueError("unknown option or missing value: " + option)
    if not args:
        raise ValueError("no program to run")
    o["command"] = args
    return o


def main(argv):
    try:
        o = parse_args(argv[1:])
        pattern = re.compile(o["pattern"], re.IGNORECASE) if o["pattern"] else None
    except (ValueError, re.error) as e:
        print("run_cli.py: %s (run_cli.py --help says more)" % e, file=sys.stderr)
        return 64
    try:
        with open(o["vectors"], encoding="utf-8") as f:
            doc = json.load(f)
        groups = doc["groups"]
    except (OSError, ValueError, KeyError) as e:
        print("run_cli.py: cannot read the vectors %s: %s" % (o["vectors"], e), file=sys.stderr)
        return 2
    unknown = [g for g in o["groups"] if g not in groups]
    if unknown:
        print("run_cli.py: no group %s; the groups: %s" % (", ".join(unknown), ", ".join(groups)), file=sys.stderr)
        return 64
    cases = [(number, case) for number, case in enumerate(doc["cases"], 1)
             if (not o["groups"] or case["group"] in o["groups"])
             and (not pattern or pattern.search(case["description"]) or pattern.search(case["group"]))]

    env = dict(os.environ, LC_ALL="C")
    latin1_env = dict(os.environ, LC_ALL=o["latin1"]) if o["latin1"] else None
    kind = Batch if o["batch"] else Commands
    local = threading.local()
    front_ends, lock = [], threading.Lock()

    def job(item):
        if not hasattr(local, "front_end"):  # one per worker: a batch program each
            local.front_end = kind(o["command"], env, latin1_env, o["no_position"])
            with lock:
                front_ends.append(local.front_end)
        try:
            return run_case(local.front_end, item[1], o["skip_empty_name"], latin1_env is not None)
        except Skip as why:
            return why

    tty = sys.stdout.isatty()
    passed = failed = 0
    skipped, first_kinds, rules_shown, held = {}, [], set(), []
    status = None
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=o["jobs"])
    try:
        for done, ((number, case), result) in enumerate(zip(cases, pool.map(job, cases)), 1):
            if tty:
                sys.stdout.write("\r\033[K")
            if isinstance(result, Skip):
                skipped[str(result)] = skipped.get(str(result), 0) + 1
                if o["verbose"]:
                    print("skip case %d (%s): %s: %s" % (number, case["group"], case["description"], result))
            elif result is not None:
                failed += 1
                held.append(report(number, case, groups, result, case["group"] in rules_shown))
                rules_shown.add(case["group"])
            else:
                passed += 1
                if o["verbose"]:
                    print("ok   case %d (%s): %s" % (number, case["group"], case["description"]))
            if failed == done:  # every case so far failed: hold them back until one does not
                first_kinds.append(result.kind)
                if len(first_kinds) == SAME_FAILURE_STOP and len(set(first_kinds)) == 1:
                    status = "%s failed the same way on each of the first %d cases, so the run stops: %s" % (
                        " ".join(o["command"]), SAME_FAILURE_STOP, first_kinds[0])
                    break
            if held and (failed < done or len(first_kinds) >= SAME_FAILURE_STOP):
                print("\n".join(held), flush=True)
                held.clear()
            if tty:
                sys.stdout.write("[%d/%d] %d passed, %d failed" % (done, len(cases), passed, failed))
                sys.stdout.flush()
    except Fatal as e:
        status = str(e)
    except KeyboardInterrupt:
        status = "interrupted"
    finally:
        if tty:
            sys.stdout.write("\r\033[K")
            sys.stdout.flush()
        pool.shutdown(wait=status is None, cancel_futures=True)
        for front_end in front_ends:
            front_end.close()
    if status:
        print("run_cli.py: " + status, file=sys.stderr)
        return 2
    if held:
        print("\n".join(held))
    for why, count in skipped.items():
        print("%d skipped: %s" % (count, why))
    total_skipped = sum(skipped.values())
    print("%d passed, %d failed%s" % (passed, failed, ", %d skipped" % total_skipped if total_skipped else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except BrokenPipeError:  # under `| head`: stop quietly
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(1)
