#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Walks vectors/operations.json through the velkmsg tool, for the operations it has.

usage: run_operations_cli.py PATH/TO/velkmsg

The tool makes and reads whole blocks, so this walk keeps the message as its fields and body and hands
it to `velkmsg encode --json` whenever a step needs the tool: an add is checked by encoding the fields
with the new one (a repeated name or a zero byte is refused, exit 65), reads (`fields`, `get`, `size`,
`body`) go through `decode --json` and `get` of that block, `encode` compares the tool's block, and
`decode` runs `decode --json` and `check` with the step's limits. The tool has no set or delete of its
own; they change the kept fields, and the next encode shows the tool writes them in that order. The last
line is `N passed, N failed`.
"""
import base64
import json
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
LIMIT_STATUS = 100  # the tool's exit status for a block over --max-bytes or --max-fields


def b64(data):
    return {"base64": base64.b64encode(data).decode()}


def unjson(v):
    return base64.b64decode(v["base64"]) if isinstance(v, dict) else v.encode()


class Tool:
    def __init__(self, path, scratch):
        self.path = path
        self.scratch = Path(scratch)

    def run(self, *args, data=None):
        return subprocess.run([self.path, *args], input=data, capture_output=True, timeout=60)

    def encode(self, fields, body):
        doc = {"fields": [{"name": b64(n), "value": b64(v)} for n, v in fields],
               "body": None if body is None else base64.b64encode(body).decode()}
        src = self.scratch / "message.json"
        src.write_text(json.dumps(doc))
        return self.run("encode", "-f", "--json", str(src))

    def decode(self, block, limits=None):
        """(fields, body) of a block, or (exit status, stderr) when the tool refuses it."""
        args = []
        for key, option in (("maxBytes", "--max-bytes"), ("maxFields", "--max-fields")):
            if limits and key in limits:
                args += [option, str(limits[key])]
        got = self.run("decode", "--json", *args, "-", data=block)
        if got.returncode != 0:
            return None, (got.returncode, got.stderr)
        doc = json.loads(got.stdout)
        fields = [(unjson(f["name"]), unjson(f["value"])) for f in doc["fields"]]
        body = None if doc["body"] is None else base64.b64decode(doc["body"])
        return (fields, body), None


def failure_line(error):
    """What the tool writes on standard error for a refused block read from standard input."""
    text = bytes.fromhex(error["text"]).decode("latin-1")
    place = f"pair {error['pair']} at byte {error['offset']}: " if error["pair"] else ""
    return f"velkmsg: -: {place}{text}"


def walk(tool, case):
    """Runs one case; returns the first disagreement, or None."""
    fields, body = [], None
    for step in case["steps"]:
        op = step["op"]
        name = bytes.fromhex(step.get("name", ""))
        value = bytes.fromhex(step["value"]) if isinstance(step.get("value"), str) else None

        def view():
            got = tool.encode(fields, body)
            if got.returncode != 0:
                raise AssertionError(f"encode failed: {got.stderr!r}")
            return tool.decode(got.stdout)[0]

        if op == "new":
            fields, body = [], None
        elif op == "add":
            got = tool.encode(fields + [(name, value)], body)
            result = "ok" if got.returncode == 0 else "refused" if got.returncode == 65 else got.returncode
            want = "ok" if step["result"] == "ok" else "refused"
            if result != want:
                return f"{step}: the tool gave {result}"
            if result == "ok":
                fields.append((name, value))
        elif op == "set":
            if step["result"] == "ok":
                at = next((i for i, (n, _) in enumerate(fields) if n == name), None)
                if at is None:
                    fields.append((name, value))
                else:
                    fields[at] = (name, value)
        elif op == "delete":
            fields = [(n, v) for n, v in fields if n != name]
        elif op in ("fields", "size", "get", "body"):
            got_fields, got_body = view()
            if op == "fields":
                want = [(bytes.fromhex(n), bytes.fromhex(v)) for n, v in step["fields"]]
                if got_fields != want:
                    return f"{step}: the tool read {got_fields}"
            elif op == "size" and len(got_fields) != step["size"]:
                return f"{step}: the tool read {len(got_fields)} fields"
            elif op == "get":
                block = tool.encode(fields, body).stdout
                got = tool.run("get", name.decode("utf-8", "surrogateescape"), "-", data=block)
                want = step["value"]
                if (got.returncode == 0) != (want is not None) or want and got.stdout != bytes.fromhex(want):
                    return f"{step}: the tool's get gave {got.returncode} {got.stdout!r}"
            elif op == "body":
                # On the wire an empty body is no body.
                want = bytes.fromhex(step["body"]) if step["body"] else None
                if got_body != want:
                    return f"{step}: the tool read the body {got_body!r}"
        elif op == "set_body":
            body = None if step["body"] is None else bytes.fromhex(step["body"])
        elif op == "encode":
            got = tool.encode(fields, body)
            if got.stdout != bytes.fromhex(step["block"]):
                return f"{step}: the tool wrote {got.stdout!r}"
        elif op == "encode_pairs":
            # The tool refuses every fault of a pair with exit 65; which pair is in its stderr.
            pairs = [(bytes.fromhex(n), bytes.fromhex(v)) for n, v in step["fields"]]
            got = tool.encode(pairs, None if step["body"] is None else bytes.fromhex(step["body"]))
            if step["error"] is None and (got.returncode != 0 or got.stdout != bytes.fromhex(step["block"])):
                return f"{step}: the tool gave {got.returncode} {got.stdout!r} {got.stderr!r}"
            if step["error"] is not None and got.returncode != 65:
                return f"{step}: the tool gave {got.returncode}, not 65"
        elif op == "decode":
            block = bytes.fromhex(step["block"])
            limits = step.get("limits")
            message, refused = tool.decode(block, limits)
            error = step["error"]
            if error is None:
                if refused:
                    return f"{step}: the tool refused it: {refused}"
                fields, body = message
                continue
            if not refused:
                return f"{step}: the tool decoded it"
            status = LIMIT_STATUS if error["code"] == 8 else error["code"]
            line = refused[1].decode("latin-1").splitlines()[0] if refused[1] else ""
            if refused[0] != status or not line.startswith(failure_line(error)):
                return f"{step}: the tool gave {refused[0]} {line!r}"
        elif op == "copy":
            pass  # the tool holds no message to copy
        elif op == "equals":
            other = [(bytes.fromhex(n), bytes.fromhex(v)) for n, v in step["fields"]]
            other_body = None if step["body"] is None else bytes.fromhex(step["body"])
            equal = tool.encode(fields, body).stdout == tool.encode(other, other_body).stdout
            if equal != step["equal"]:
                return f"{step}: the tool's blocks are {'' if equal else 'not '}equal"
        else:
            return f"unknown operation {op}"
    return None


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2])
    cases = json.loads((HERE / "operations.json").read_text())["cases"]
    passed = failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        tool = Tool(sys.argv[1], scratch)
        for case in cases:
            problem = walk(tool, case)
            if problem:
                failed += 1
                print(f"FAIL {case['description']}: {problem}")
            else:
                passed += 1
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
