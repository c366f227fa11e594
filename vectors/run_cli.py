#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs every case of vectors/velkmsg.json through a velkmsg command-line
front end, as a subprocess, and prints the cases that fail.

    vectors/run_cli.py [options] COMMAND [ARG...]

COMMAND [ARG...] starts the front end: build/dev/tools/velkmsg, or any other
implementation's program that answers these three commands like it:

    COMMAND encode --json -   reads {"fields": [{"name": N, "value": V}, ...],
                              "body": B} on standard input and writes the
                              block to standard output, exit status 0
    COMMAND decode --json -   reads a block on standard input and writes that
                              document, exit status 0; for a refused block
                              the failure code is the exit status
    COMMAND check -           reads a block on standard input; exit status 0
                              and nothing on standard error for a good
                              block; for a refused block the failure code
                              is the exit status and standard error holds
                              "PROGRAM: -: pair N at byte OFFSET: TEXT"
                              ("PROGRAM: -: TEXT" for code 1)

N and V are JSON strings when their bytes are valid UTF-8 and {"base64":
"..."} otherwise; B is the body in base64 or null. In TEXT, a byte outside
printable ASCII may be written \\xNN and a backslash \\\\; a hint the front
end adds after the library's text in parentheses is allowed.

Options:
    --vectors FILE         the vector file (default: velkmsg.json beside this script)
    --latin1-locale NAME   also run the rows that hold only in a Latin-1 locale,
                           with LC_ALL=NAME in the front end's environment (for a
                           front end that takes its character classes from it)
    --skip-empty-name      count an encode row with an empty name as skipped when
                           the front end refuses it (velkmsg refuses, exit 65: no
                           reader accepts such a block)
    -v, --verbose          print every case, not only the failing ones

Prints each failing case and ends with the line "N passed, N failed"; the exit
status is 1 when a case failed, else 0. Python 3 standard library only.
"""
import base64
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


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


def unescape_message(s):
    """The failure text as the front end printed it, back to bytes."""
    out, i = bytearray(), 0
    raw = s.encode("utf-8", "surrogateescape")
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


class Runner:
    def __init__(self, command, latin1_locale):
        self.command = command
        self.env = dict(os.environ, LC_ALL="C")
        self.latin1_env = dict(os.environ, LC_ALL=latin1_locale) if latin1_locale else None

    def run(self, args, stdin, env=None):
        return subprocess.run(self.command + args, input=stdin, capture_output=True, env=env or self.env,
                              timeout=60)

    def encode(self, case):
        doc = {"fields": [{"name": text_json(bytes.fromhex(n)), "value": text_json(bytes.fromhex(v))}
                          for n, v in case["fields"]],
               "body": None if case["body"] is None else base64.b64encode(bytes.fromhex(case["body"])).decode()}
        env = self.latin1_env if case.get("locale") == "latin1" else None
        got = self.run(["encode", "--json", "-"], json.dumps(doc).encode(), env)
        if got.returncode != 0:
            return "encode --json: exit status %d: %s" % (got.returncode, got.stderr.decode(errors="replace"))
        if got.stdout != bytes.fromhex(case["block"]):
            return "encode --json wrote %s, expected %s" % (got.stdout.hex(), case["block"])
        return None

    def decode(self, case):
        block = bytes.fromhex(case["block"])
        error = case["error"]
        got = self.run(["decode", "--json", "-"], block)
        if error is None:
            if got.returncode != 0:
                return "decode --json: exit status %d: %s" % (got.returncode, got.stderr.decode(errors="replace"))
            try:
                doc = json.loads(got.stdout)
                fields = [[text_bytes(f["name"]).hex(), text_bytes(f["value"]).hex()] for f in doc["fields"]]
                body = None if doc["body"] is None else base64.b64decode(doc["body"], validate=True).hex()
            except (ValueError, KeyError, TypeError) as e:
                return "decode --json wrote no valid document (%s): %r" % (e, got.stdout[:200])
            if fields != case["fields"] or body != case["body"]:
                return "decode --json gave fields %s body %s, expected fields %s body %s" % (
                    fields, body, case["fields"], case["body"])
        elif got.returncode != error["code"]:
            return "decode --json: exit status %d, expected %d" % (got.returncode, error["code"])
        got = self.run(["check", "-"], block)
        if error is None:
            if got.returncode != 0 or got.stderr:
                return "check: exit status %d: %s" % (got.returncode, got.stderr.decode(errors="replace"))
            return None
        if got.returncode != error["code"]:
            return "check: exit status %d, expected %d" % (got.returncode, error["code"])
        lines = got.stderr.decode("utf-8", "surrogateescape").splitlines()
        matches = [re.match(r"^.*?: -: (?:pair (\d+) at byte (\d+): )?(.*)$", line) for line in lines]
        m = next((m for m in matches if m), None)
        if not m:
            return "check: no failure line on standard error: %r" % got.stderr
        pair = int(m[1]) if m[1] else None
        offset = int(m[2]) if m[2] else None
        text = unescape_message(m[3])
        expected = bytes.fromhex(error["text"])
        if (pair, offset) != (error["pair"], error["offset"]):
            return "check: pair %r at byte %r, expected pair %r at byte %r" % (pair, offset, error["pair"],
                                                                               error["offset"])
        if text != expected and not text.startswith(expected + b" ("):
            return "check: text %r, expected %r" % (text, expected)
        return None

    def case(self, case, skip_empty_name):
        """None when the case passes, "skip: why" when skipped, else why it fails."""
        if case.get("locale") == "latin1" and not self.latin1_env:
            return "skip: holds only in a Latin-1 locale (--latin1-locale)"
        problems = []
        if case["use"] in ("both", "encode"):
            problem = self.encode(case)
            if problem and skip_empty_name and any(n == "" for n, _ in case["fields"]):
                return "skip: the front end refuses the empty name"
            problems.append(problem)
        if case["use"] in ("both", "decode"):
            problems.append(self.decode(case))
        problems = [p for p in problems if p]
        return "; ".join(problems) if problems else None


def main(argv):
    args = argv[1:]
    vectors = os.path.join(HERE, "velkmsg.json")
    latin1_locale, skip_empty_name, verbose = None, False, False
    while args and args[0].startswith("-"):
        option = args.pop(0)
        if option == "--vectors" and args:
            vectors = args.pop(0)
        elif option == "--latin1-locale" and args:
            latin1_locale = args.pop(0)
        elif option == "--skip-empty-name":
            skip_empty_name = True
        elif option in ("-v", "--verbose"):
            verbose = True
        elif option in ("-h", "--help"):
            print(__doc__)
            return 0
        elif option == "--":
            break
        else:
            print(__doc__, file=sys.stderr)
            return 64
    if not args:
        print(__doc__, file=sys.stderr)
        return 64
    with open(vectors, encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    runner = Runner(args, latin1_locale)
    passed = failed = 0
    skipped = {}
    for number, case in enumerate(cases, 1):
        try:
            problem = runner.case(case, skip_empty_name)
        except (OSError, subprocess.SubprocessError) as e:
            problem = "could not run %s: %s" % (" ".join(args), e)
        if problem and problem.startswith("skip: "):
            skipped[problem[6:]] = skipped.get(problem[6:], 0) + 1
            if verbose:
                print("SKIP case %d: %s (%s)" % (number, case["description"], problem[6:]))
        elif problem:
            failed += 1
            print("FAIL case %d: %s\n  block %s\n  %s" % (number, case["description"], case["block"], problem))
        else:
            passed += 1
            if verbose:
                print("ok   case %d: %s" % (number, case["description"]))
    for why, count in skipped.items():
        print("%d skipped: %s" % (count, why))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
