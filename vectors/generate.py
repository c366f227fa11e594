#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes vectors/velkmsg.json from the table of cases below and the test
vector tables of docs/format.md.

The expected result of every row is computed by the small reader and writer
in this file, written from docs/format.md alone, and checked against what a
row of the table states by hand where it states one. The committed JSON is
what runners read; `generate.py --check` fails when generating again would
change it (a hand edit, or a table of docs/format.md that changed).

    vectors/generate.py            rewrite vectors/velkmsg.json
    vectors/generate.py --check    exit 1 if the file is not what this writes

Python 3 standard library only.
"""
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "velkmsg.json")
FORMAT_DOC = os.path.join(HERE, "..", "docs", "format.md")
# The file's version: the library's whose format and limits it pins.
VERSION = "1.1.0"
DOC_ROWS = "doc-rows"

# ---------------------------------------------------------------------------
# The format, as docs/format.md states it.

TEXTS = {
    1: b"invalid message body",
    3: b"missing '=' in name value pair",
    4: b"Could not decode name",
    5: b"Could not decode value",
    6: b"Could not add field ",
    7: b"empty name",
    8: b"message over decode limit",
}

PLAIN = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_")
# "Escaping (writing)": what glibc's ISO-8859-1 locales add to the plain set.
LATIN1_EXTRA = {0xAA, 0xB5, 0xBA} | set(range(0xC0, 0xD7)) | set(range(0xD8, 0xF7)) | set(range(0xF8, 0x100))
assert len(LATIN1_EXTRA) == 65


def escape(text, latin1=False):
    out = bytearray()
    for c in text:
        assert c != 0, "a name or value holds no zero byte"
        if c in PLAIN or (latin1 and c in LATIN1_EXTRA):
            out.append(c)
        else:
            out += b"%%%02X" % c
    return bytes(out)


def encode(fields, body, latin1=False):
    header = b"&".join(escape(n, latin1) + b"=" + escape(v, latin1) for n, v in fields)
    return header + b"\r\n" + (body or b"")


HEX = b"0123456789abcdefABCDEF"


def unescape(text):
    """Reading rules 4 and 5: the text's bytes, or None at a bad escape."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == 0:  # a raw zero ends the text; the rest is not looked at
            break
        if c == 0x25:
            if i + 2 >= len(text) or text[i + 1] not in HEX or text[i + 2] not in HEX:
                return None
            out.append(int(text[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(c)
            i += 1
    return bytes(out).split(b"\0")[0]  # "%00" ends it too


class Failure(Exception):
    def __init__(self, code, pair=None, offset=None, name=b""):
        super().__init__(code)
        self.code, self.pair, self.offset = code, pair, offset
        self.text = TEXTS[code] + (name if code == 6 else b"")


def pair_starts(header):
    """Where each pair of the header starts, as the reading rules split them."""
    starts, start = [], 0
    while start < len(header):
        starts.append(start)
        stop = header.find(b"&", start)
        start = len(header) + 1 if stop < 0 else stop + 1  # a "&" that ends the header starts no pair
    return starts


def decode(block, limits=None):
    """Reading rules 0-7: (fields, body), or raises Failure. `limits`
    ({"maxBytes": N, "maxFields": N}, either optional) is looked at before
    anything else in the block: over it is code 8, whatever else is wrong."""
    if not block:
        raise Failure(1)
    end = block.find(b"\r\n")
    if end < 0:
        header, body = block, None
    else:
        header, body = block[:end], block[end + 2:] or None
    limits = limits or {}
    if len(block) > limits.get("maxBytes", len(block)):
        raise Failure(8)
    starts = pair_starts(header)
    if len(starts) > limits.get("maxFields", len(starts)):
        raise Failure(8, limits["maxFields"] + 1, starts[limits["maxFields"]])
    fields, names = [], set()
    start, number = 0, 0
    while start < len(header):
        stop = header.find(b"&", start)
        stop = len(header) if stop < 0 else stop
        pair = header[start:stop]
        number += 1
        equals = pair.find(b"=")
        if equals < 0:
            raise Failure(3, number, start)
        if equals == 0:
            raise Failure(7, number, start)
        name, value = unescape(pair[:equals]), unescape(pair[equals + 1:])
        if name is None:
            raise Failure(4, number, start)
        if value is None:
            raise Failure(5, number, start)
        if name in names:
            raise Failure(6, number, start, name)
        names.add(name)
        fields.append((name, value))
        start = stop + 1  # a "&" that ends the header starts no pair
    return fields, body


# ---------------------------------------------------------------------------
# The table. Each group pins one rule, stated once in the file's "groups" under
# the group's name; each row is a block to read (D, with decode `limits=` if
# any), or fields and a body to write (W). A row states its expected outcome
# by hand where that helps a reader (`ok=` fields and body, `err=` code, pair,
# offset); the reader/writer above must agree with it. "use" follows from the
# row: "both" when writing and reading agree on it (and it has no limits),
# else "decode" or "encode".

GROUPS = []


def filler(n, seed=b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"):
    return (seed * (n // len(seed) + 1))[:n]


def group(name, title, rule):
    GROUPS.append({"name": name, "title": title, "rule": rule, "rows": []})


def D(block, description, ok=None, body=None, err=None, limits=None):
    GROUPS[-1]["rows"].append(("decode", block, description, ok, body, err, None, limits))


def W(fields, body, description, block=None, locale=None):
    GROUPS[-1]["rows"].append(("encode", fields, description, block, body, None, locale, None))


group("layout", "layout",
      "A block is the header (escaped name=value pairs joined by \"&\"), CR LF, then the body's bytes "
      "unchanged. Fields keep their order.")
W([(b"a", b"1 2"), (b"b_c", b"x&y")], b"BIN", "the worked example: two fields and a body",
  block=b"a=1%202&b_c=x%26y\r\nBIN")
W([], None, "the smallest message: no fields, no body", block=b"\r\n")
W([], b"B", "no fields, a body", block=b"\r\nB")
W([(b"b", b"1"), (b"a", b"2"), (b"c", b"3")], None, "fields keep the order they were added in, not sorted",
  block=b"b=1&a=2&c=3\r\n")
W([(b"a", b"1"), (b"A", b"2")], None, "names compare case-sensitively: a and A are two fields",
  block=b"a=1&A=2\r\n")
W([(b"a", b"")], None, "the empty value", block=b"a=\r\n")
W([(b"x", b"1")], b"\r\n\r\n", "a body holding CR LF is written unchanged", block=b"x=1\r\n\r\n\r\n")
W([(b"x", b"1")], b"\0\0\r\n\0", "a body holding zero bytes and CR LF", block=b"x=1\r\n\0\0\r\n\0")
W([(b"k", b"v")], bytes(range(256)), "a body holding every byte value 0x00-0xFF, written unchanged")
W([], b"", "a body of zero bytes is written as no body (and reads back as none)", block=b"\r\n")
W([(b"", b"v")], None, "the empty name is written as it stands; a reader refuses it (code 7)", block=b"=v\r\n")
W([(b"a", b"1"), (b"", b"")], None, "the empty name with the empty value after a field", block=b"a=1&=\r\n")

group("block", "reading rule 0: the block", "A block of zero bytes is not a message at all (code 1, in no pair).")
D(b"", "a block of zero bytes", err=(1, None, None))

group("header-end", "reading rule 1: the header end",
      "The header ends at the first CR immediately followed by LF; the body is everything after that LF and exists "
      "only when at least one byte follows. Without CR LF the whole block is header. A lone CR or LF is header "
      "data; CR LF inside the body is body data.")
D(b"a=1", "a header without CR LF: the CR LF is optional for a reader", ok=[(b"a", b"1")])
D(b"a=1\r\n", "a header with CR LF and nothing after it: no body", ok=[(b"a", b"1")])
D(b"a=1\r\nX", "one body byte", ok=[(b"a", b"1")], body=b"X")
D(b"\r\n\r\n", "an empty header and the body CR LF", ok=[], body=b"\r\n")
D(b"\r\na=1", "a body that looks like a header is body", ok=[], body=b"a=1")
D(b"a=1\r\n\r\nB\r\n", "only the first CR LF ends the header", ok=[(b"a", b"1")], body=b"\r\nB\r\n")
D(b"a=1\n\r\nB", "a lone LF before the CR LF is header data", ok=[(b"a", b"1\n")], body=b"B")
D(b"a=x\ry", "a lone CR is header data", ok=[(b"a", b"x\ry")])
D(b"a=1\r", "a CR at the block's end is header data", ok=[(b"a", b"1\r")])
D(b"a=1\n", "an LF at the block's end is header data", ok=[(b"a", b"1\n")])
D(b"a=\n\r", "LF CR is not a header end", ok=[(b"a", b"\n\r")])
D(b"a=1\r\r\nB", "CR CR LF: the second CR starts the header end", ok=[(b"a", b"1\r")], body=b"B")
D(b"a=1\r\n\0", "a body of one zero byte", ok=[(b"a", b"1")], body=b"\0")
D(b"a=1\r\n\0\r\n\0", "a body holding zero bytes and CR LF", ok=[(b"a", b"1")], body=b"\0\r\n\0")
D(b"\r", "a header of one CR: a pair without \"=\"", err=(3, 1, 0))
D(b"\n", "a header of one LF: a pair without \"=\"", err=(3, 1, 0))
D(b"\r\n&", "a body of one \"&\": the header is empty", ok=[], body=b"&")
D(b"a=%0D%0A\r\nB", "an escaped CR LF is no header end", ok=[(b"a", b"\r\n")], body=b"B")
D(b"a=1&b=2\r\n%zz", "the body is never unescaped", ok=[(b"a", b"1"), (b"b", b"2")], body=b"%zz")

group("pairs", "reading rule 2: pairs and \"&\"",
      "The header splits at every \"&\". A \"&\" that ends the header starts no pair; any other empty pair is "
      "code 3, reported at the pair's first byte.")
D(b"a=1&", "a closing \"&\" starts no pair", ok=[(b"a", b"1")])
D(b"a=1&\r\nB", "a closing \"&\" before the header end", ok=[(b"a", b"1")], body=b"B")
D(b"a=1&b=2&", "a closing \"&\" after two fields", ok=[(b"a", b"1"), (b"b", b"2")])
D(b"&a=1", "an empty first pair", err=(3, 1, 0))
D(b"&", "a header of one \"&\": its first pair is empty", err=(3, 1, 0))
D(b"&&", "a header of \"&&\"", err=(3, 1, 0))
D(b"&\r\nB", "one \"&\" and a body", err=(3, 1, 0))
D(b"a=1&&", "\"a=1&&\": the last \"&\" starts no pair, the one before leaves an empty pair", err=(3, 2, 4))
D(b"a=1&&b=2", "an empty pair in the middle", err=(3, 2, 4))
D(b"a=1&b=2&&c=3", "an empty third pair", err=(3, 3, 8))
D(b"a=1&b", "a pair without \"=\" after a good one: no partial result", err=(3, 2, 4))

group("first-equals", "reading rule 3: the first \"=\"",
      "Each pair splits at its first \"=\"; later \"=\" belong to the value. No \"=\" is code 3; a pair that begins "
      "with \"=\" is code 7.")
D(b"a=b=c", "a later \"=\" belongs to the value", ok=[(b"a", b"b=c")])
D(b"a==", "the value \"=\"", ok=[(b"a", b"=")])
D(b"a=", "the empty value", ok=[(b"a", b"")])
D(b"a", "a pair without \"=\"", err=(3, 1, 0))
D(b"a&=b", "the pair \"a\" has no \"=\"", err=(3, 1, 0))
D(b"=1", "a pair beginning with \"=\"", err=(7, 1, 0))
D(b"=", "a pair of one \"=\"", err=(7, 1, 0))
D(b"==1", "\"==1\" begins with \"=\"", err=(7, 1, 0))
D(b"a=1&=2", "an empty name in the second pair", err=(7, 2, 4))
D(b"=v\r\n", "what the writer makes of the empty name does not read back", err=(7, 1, 0))

group("check-order", "order of checks in a pair",
      "Each pair is checked in the order 3 (no \"=\"), 7 (empty name), 4 (name escape), 5 (value escape), "
      "6 (duplicate); the first failing pair decides.")
D(b"%zz", "no \"=\" comes before a bad escape", err=(3, 1, 0))
D(b"=%zz", "an empty name comes before a bad escape in the value", err=(7, 1, 0))
D(b"=1&&", "\"=1&&\": the first pair fails with 7 before the empty pair", err=(7, 1, 0))
D(b"a%zz=%zz", "a bad name comes before a bad value", err=(4, 1, 0))
D(b"a=1&a%zz=2", "a bad name comes before the duplicate check", err=(4, 2, 4))
D(b"a=1&a=%zz", "a bad value comes before the duplicate check", err=(5, 2, 4))
D(b"b&=1", "the first pair decides: 3 before a later 7", err=(3, 1, 0))
D(b"=1&b", "the first pair decides: 7 before a later 3", err=(7, 1, 0))
D(b"a=%zz&b", "the first pair decides: 5 before a later 3", err=(5, 1, 0))
D(b"a=1&a=2&b", "the first failing pair decides: 6 before a later 3", err=(6, 2, 4))
D(b"a=1&b=%zz&=3&c", "the first failing pair decides, among several bad ones", err=(5, 2, 4))

group("escapes", "reading rule 4: escapes",
      "\"%\" and two hex digits in either case stand for that byte; every other byte stands for itself, \"+\" "
      "and raw bytes outside the plain set included. A \"%\" without two hex digits after it in the same name or "
      "value is code 4 in a name, 5 in a value.")
D(b"a=%41%4a%4A", "escapes in either case", ok=[(b"a", b"AJJ")])
D(b"%61=1", "an escaped plain byte in a name", ok=[(b"a", b"1")])
D(b"%4e%4E=%6b%6B", "lowercase and uppercase escapes in name and value", ok=[(b"NN", b"kk")])
D(b"k=%ab%AB%cd%CD%ef%EF%Ab%aB", "every hex letter in either case",
  ok=[(b"k", b"\xab\xab\xcd\xcd\xef\xef\xab\xab")])
D(b"a%3Db=%26", "escaped \"=\" and \"&\" are data", ok=[(b"a=b", b"&")])
D(b"a=1+2", "\"+\" is not a space", ok=[(b"a", b"1+2")])
D(b"a=-.~ *!", "raw bytes the writer would escape", ok=[(b"a", b"-.~ *!")])
D(b"a=%25", "an escaped \"%\"", ok=[(b"a", b"%")])
D(b"a=%2541", "an escaped \"%\" is not read again", ok=[(b"a", b"%41")])
D(b"a%2=1", "an escape cut short in a name", err=(4, 1, 0))
D(b"a%=1", "\"%\" at the name's end", err=(4, 1, 0))
D(b"%=1", "a name of one \"%\"", err=(4, 1, 0))
D(b"%G0=1", "a non-hex first digit in a name", err=(4, 1, 0))
D(b"%0g=1", "a non-hex second digit in a name", err=(4, 1, 0))
D(b"a=%zz", "a bad escape in a value", err=(5, 1, 0))
D(b"a=100%", "\"%\" at the value's end", err=(5, 1, 0))
D(b"a=%", "a value of one \"%\"", err=(5, 1, 0))
D(b"a=%4", "one digit at the value's end", err=(5, 1, 0))
D(b"a=%G0", "G is no hex digit", err=(5, 1, 0))
D(b"a=%4G", "a non-hex second digit", err=(5, 1, 0))
D(b"a=%%41", "\"%%41\": the first \"%\" is followed by \"%4\"", err=(5, 1, 0))
D(b"a=%4&b=1", "an escape does not reach past \"&\"", err=(5, 1, 0))
D(b"a=%4\r\n1", "an escape does not reach past the header end", err=(5, 1, 0))
D(b"a=% 41", "a space is no hex digit", err=(5, 1, 0))
D(b"a=1&b=%x", "a bad escape in the second pair", err=(5, 2, 4))
D(b"a%4=%41", "the name's escape does not borrow the \"=\"", err=(4, 1, 0))
D(b"k=" + b"".join(b"%%%02x" % c for c in range(1, 256)), "every byte 0x01-0xFF as a lowercase escape in a value",
  ok=[(b"k", bytes(range(1, 256)))])
D(b"".join(b"%%%02x" % c for c in range(255, 0, -1)) + b"=v",
  "every byte 0x01-0xFF as a lowercase escape in a name", ok=[(bytes(range(255, 0, -1)), b"v")])
D(b"k=" + b"".join(b"%%%02X" % c for c in range(1, 256)) + b"&K=" + bytes(range(0x80, 0x100)),
  "uppercase escapes and raw bytes read alike", ok=[(b"k", bytes(range(1, 256))), (b"K", bytes(range(0x80, 0x100)))])

group("raw-bytes", "raw bytes 0x80-0xFF",
      "A reader accepts any raw byte (but zero) in a name or value and keeps it; a writer escapes bytes 0x80-0xFF "
      "in the \"C\" locale.")
D(b"k=" + bytes(range(0x80, 0x100)), "every byte 0x80-0xFF raw in a value",
  ok=[(b"k", bytes(range(0x80, 0x100)))])
D(bytes(range(0x80, 0x100)) + b"=v", "every byte 0x80-0xFF raw in a name", ok=[(bytes(range(0x80, 0x100)), b"v")])
D(b"caf\xc3\xa9=\xe9", "UTF-8 and Latin-1 bytes raw", ok=[(b"caf\xc3\xa9", b"\xe9")])
D(b"k=" + bytes(b for b in range(1, 0x80) if b not in b"&%\r\n"),
  "every ASCII byte but zero, \"&\", \"%\", CR and LF, raw in a value")
D(b"\xe9=1&%E9=2", "a raw byte and its escape name the same field", err=(6, 2, 4))

group("zero-bytes", "reading rule 5: zero bytes",
      "A raw zero byte ends the name or value it stands in and the rest of it is not looked at; \"%00\" ends it too, "
      "but the rest must still hold good escapes. A name empty after that is the empty name, without error.")
D(b"a=ab%00cd", "\"%00\" ends a value", ok=[(b"a", b"ab")])
D(b"a=ab\0cd", "a raw zero ends a value", ok=[(b"a", b"ab")])
D(b"a=ab\0%zz", "nothing after a raw zero is checked", ok=[(b"a", b"ab")])
D(b"a=ab%00%zz", "after \"%00\" the escapes are still checked", err=(5, 1, 0))
D(b"a%00%zz=1", "after \"%00\" in a name the escapes are still checked", err=(4, 1, 0))
D(b"a\0%zz=1", "nothing after a raw zero in a name is checked", ok=[(b"a", b"1")])
D(b"%00=1", "\"%00\" as the name: the empty name, read without error", ok=[(b"", b"1")])
D(b"\0=1", "a raw zero as the name: the empty name", ok=[(b"", b"1")])
D(b"\0=1&b=2", "the empty name, then another field", ok=[(b"", b"1"), (b"b", b"2")])
D(b"a\0x=1", "a raw zero ends a name", ok=[(b"a", b"1")])
D(b"a%00x=1", "\"%00\" ends a name", ok=[(b"a", b"1")])
D(b"a=\0", "a value of one raw zero is empty", ok=[(b"a", b"")])
D(b"a=%00", "a value of \"%00\" is empty", ok=[(b"a", b"")])
D(b"a=x\0y=z&b=2", "a zero does not hide \"&\": the header is split first", ok=[(b"a", b"x"), (b"b", b"2")])
D(b"a=1\0y\r\nB\0", "a zero does not hide the header end", ok=[(b"a", b"1")], body=b"B\0")
D(b"\0", "a pair of one zero byte has no \"=\"", err=(3, 1, 0))
D(b"a\0=", "\"=\" after a zero in the name still splits the pair", ok=[(b"a", b"")])
D(b"a%4\0F=1", "an escape cut short by a raw zero in a name", err=(4, 1, 0))
D(b"a%\0=1", "\"%\" then a raw zero in a name", err=(4, 1, 0))
D(b"a=%4\0F", "an escape cut short by a raw zero in a value", err=(5, 1, 0))
D(b"a=1%\0zz&b=2", "\"%\" then a raw zero in a value", err=(5, 1, 0))
D(b"a=%0\0", "\"%0\" then a raw zero", err=(5, 1, 0))

group("duplicates", "reading rule 6: duplicate names",
      "A name already present is code 6, text \"Could not add field \" and the unescaped name. Names compare as "
      "they stand after unescaping and the cut at their first zero.")
D(b"a=1&a=2", "a repeated name", err=(6, 2, 4))
D(b"a=1&a=1", "a repeated field, same value", err=(6, 2, 4))
D(b"a=1&b=2&a=3", "the repeat is reported at its own pair", err=(6, 3, 8))
D(b"a=1&%61=2", "names compare unescaped", err=(6, 2, 4))
D(b"a%00b=1&a=2", "the first name is \"a\" once cut at \"%00\"", err=(6, 2, 8))
D(b"a\0b=1&a=2", "the first name is \"a\" once cut at the raw zero", err=(6, 2, 6))
D(b"a=1&a%00zz=2", "the second name is \"a\" once cut", err=(6, 2, 4))
D(b"%00=1&%00=2", "two empty names are duplicates; the text ends in a space", err=(6, 2, 6))
D(b"%00=1&\0=2", "\"%00\" and a raw zero both give the empty name", err=(6, 2, 6))
D(b"%26%3D=1&%26%3D=2", "the text holds the name unescaped", err=(6, 2, 9))
D(b"%FF%5C=1&%ff%5c=2", "the text holds raw bytes of the name", err=(6, 2, 9))
D(b"A=1&a=2", "names are case-sensitive: no duplicate", ok=[(b"A", b"1"), (b"a", b"2")])
D(b"a=1&ab=2&a%20=3", "prefixes are other names", ok=[(b"a", b"1"), (b"ab", b"2"), (b"a ", b"3")])


group("many-fields", "many fields",
      "Any number of fields, in order; pairs and offsets count across all of them. Messages of 15-17, 23-25 and "
      "100 fields, and failures in their last pair.")


def many(n):
    return [(b"f%d" % i, b"v %d" % i) for i in range(n)]


for n in (15, 16, 17, 23, 24, 25, 100):
    W(many(n), b"B", "%d fields and a body" % n)
    good = encode(many(n), None)[:-2]
    D(good + b"&f0=again", "%d fields, then the first name again" % n)
    D(good + b"&f%d=again" % (n - 1), "%d fields, then the last name again" % n)
    D(good + b"&x=%%4", "%d fields, then a bad escape" % n)
    D(good + b"&&x=1", "%d fields, then an empty pair" % n)
    D(good + b"&=1", "%d fields, then an empty name" % n)
    D(good + b"&x", "%d fields, then a pair without \"=\"" % n)
long_name = filler(70) + b"\xff"
D(long_name + b"=1&" + long_name + b"=2", "a duplicate name of 71 bytes: the text holds it whole")


group("plain-set", "writing: the plain set",
      "The plain set is A-Z, a-z, 0-9 and \"_\"; every other byte of a name or value is written as \"%\" and two "
      "uppercase hex digits. One row per byte value 0x01-0xFF (a zero byte cannot be in a text; it travels in "
      "the body).")
for c in range(1, 256):
    W([(b"k", bytes([c]))], None, "the byte 0x%02X in a value" % c)
W([(bytes(range(1, 256)), bytes(range(255, 0, -1)))], None, "every byte 0x01-0xFF in a name and in a value")
W([(b"k", b"-.~+ %")], None, "URL-unreserved bytes are escaped; the space is %20, \"+\" is %2B",
  block=b"k=%2D%2E%7E%2B%20%25\r\n")
W([(b"Name_1", b"caf\xc3\xa9")], None, "UTF-8 is escaped byte by byte", block=b"Name_1=caf%C3%A9\r\n")
W([(b"&=%", b"\r\n")], None, "delimiters in a name and a value are escaped", block=b"%26%3D%25=%0D%0A\r\n")


group("latin1", "writing in a Latin-1 locale",
      "With LC_CTYPE set to a glibc ISO-8859-1 locale the plain set grows by 65 bytes (0xAA, 0xB5, 0xBA, 0xC0-0xD6, "
      "0xD8-0xF6, 0xF8-0xFF), which are written raw; every other byte is escaped as in the \"C\" locale. These "
      "rows hold only there; a reader reads them in any locale.")
W([(b"k", bytes(range(1, 256)))], None, "every byte 0x01-0xFF in a value", locale="latin1")
W([(bytes(range(255, 0, -1)), b"v")], None, "every byte 0x01-0xFF in a name", locale="latin1")
W([(b"k", b"\xe9")], None, "the field k = 0xE9 is written k= and the raw byte", block=b"k=\xe9\r\n", locale="latin1")
W([(b"k", b"\xd7\xf7")], None, "the multiplication and division signs stay escaped", block=b"k=%D7%F7\r\n",
  locale="latin1")


# Texts around the vector code's block edges: spans of 16, 32 and 64 bytes
# (and the 18 and 22 bytes from which the vector passes start), with an
# escape, a bad escape, a zero byte or "%00" starting on either side.
EDGES = (16, 18, 22, 32, 64)


group("long-plain", "long texts: plain runs across block edges",
      "Writing and reading texts of 15-17, 17-19, 21-23, 31-33, 63-65 and 127-129 bytes, plain, and with one "
      "escaped byte just before, on and after each edge.")
for length in (15, 16, 17, 18, 19, 21, 22, 23, 31, 32, 33, 63, 64, 65, 127, 128, 129):
    W([(b"k", filler(length))], None, "a plain value of %d bytes" % length)
    W([(filler(length), b"v")], None, "a plain name of %d bytes" % length)
for edge in EDGES:
    for at in (edge - 2, edge - 1, edge, edge + 1):
        text = filler(at) + b" " + filler(edge + 3 - at)
        W([(b"k", text)], None, "a value of %d bytes with a space at byte %d" % (len(text), at))
        W([(text, b"v")], None, "a name of %d bytes with a space at byte %d" % (len(text), at))
W([(b"k", bytes(range(0x80, 0x100)))], None, "128 bytes that are all escaped")

group("long-escapes", "long texts: escapes across block edges",
      "Reading names and values where an escape, a bad escape, \"%00\" or a raw zero starts just before, on or "
      "after a 16-, 18-, 22-, 32- or 64-byte edge of the text.")
for edge in EDGES:
    for at in (edge - 3, edge - 2, edge - 1, edge, edge + 1):
        tail = filler(edge + 4 - at)
        D(b"k=" + filler(at) + b"%4a" + tail, "a lowercase escape at byte %d of a value" % at)
        D(filler(at) + b"%C3%A9" + tail + b"=v", "two escapes from byte %d of a name" % at)
        D(b"k=" + filler(at) + b"%zz" + tail, "a bad escape at byte %d of a value" % at)
        D(filler(at) + b"%g1" + tail + b"=v", "a bad escape at byte %d of a name" % at)
        D(b"k=" + filler(at) + b"%4z" + tail, "a bad second digit in an escape at byte %d of a value" % at)
        D(filler(at) + b"%A " + tail + b"=v", "a bad second digit in an escape at byte %d of a name" % at)
        D(b"k=" + filler(at) + b"%01" + tail, "the escape \"%%01\" at byte %d of a value" % at)
        D(b"k=" + filler(at) + b"%10" + tail, "the escape \"%%10\" at byte %d of a value" % at)
        D(b"k=" + filler(at) + b"%00" + tail, "\"%%00\" at byte %d of a value" % at)
        D(b"k=" + filler(at) + b"%00" + tail + b"%0", "\"%%00\" at byte %d of a value, a bad escape after it" % at)
        D(b"k=" + filler(at) + b"\0" + tail + b"%z", "a raw zero at byte %d of a value, a bad escape after it" % at)
        D(filler(at) + b"\0" + tail + b"=v", "a raw zero at byte %d of a name" % at)
    for cut in (edge - 2, edge - 1, edge):
        D(b"k=" + filler(cut - 1) + b"%", "a value of %d bytes ending in \"%%\"" % cut)
        D(b"k=" + filler(cut - 2) + b"%4", "a value of %d bytes ending in \"%%4\"" % cut)
        D(b"k=" + filler(cut - 2) + b"%4&b=1", "a value of %d bytes ending in \"%%4\", then a pair" % cut)
        D(filler(cut - 2) + b"%4=v", "a name of %d bytes ending in \"%%4\"" % cut)
    D(b"k=" + b"%41" * (edge // 3 + 2), "a value of %d escapes only" % (edge // 3 + 2))
    D(b"k=" + b"%zz" * (edge // 3 + 2), "a value of bad escapes only")


group("limits", "decode limits",
      "A decode may be given limits: maxBytes (the whole block, body included) and maxFields (the header's pairs "
      "as the reading rules split them: \"&\" and CR LF in the body count for nothing, nor does a closing \"&\"; "
      "an empty pair counts). A block over a limit is code 8, \"message over decode limit\", whatever else is "
      "wrong with it: over maxBytes in no pair; over maxFields at pair maxFields + 1, where that pair starts. "
      "A block at a limit decodes as without it.")
D(b"a=1&b=2", "7 bytes with maxBytes 7", ok=[(b"a", b"1"), (b"b", b"2")], limits={"maxBytes": 7})
D(b"a=1&b=2", "7 bytes with maxBytes 6", err=(8, None, None), limits={"maxBytes": 6})
D(b"a=1\r\nBODY", "maxBytes counts the body: 9 bytes with maxBytes 9", ok=[(b"a", b"1")], body=b"BODY",
  limits={"maxBytes": 9})
D(b"a=1\r\nBODY", "maxBytes counts the body: 9 bytes with maxBytes 8", err=(8, None, None), limits={"maxBytes": 8})
D(b"a=1\r\n", "maxBytes counts the CR LF: 5 bytes with maxBytes 4", err=(8, None, None), limits={"maxBytes": 4})
D(b"a=%zz", "over maxBytes wins over a bad escape", err=(8, None, None), limits={"maxBytes": 4})
D(b"a=1&b=2", "two fields with maxFields 2", ok=[(b"a", b"1"), (b"b", b"2")], limits={"maxFields": 2})
D(b"a=1&b=2", "two fields with maxFields 1: pair 2 is over", err=(8, 2, 4), limits={"maxFields": 1})
D(b"a=1&b=2&", "a closing \"&\" starts no pair: two fields with maxFields 2", ok=[(b"a", b"1"), (b"b", b"2")],
  limits={"maxFields": 2})
D(b"a=1\r\nx&y&z", "\"&\" in the body counts for nothing", ok=[(b"a", b"1")], body=b"x&y&z",
  limits={"maxFields": 1})
D(b"a=1\r\nb=2\r\nc=3", "CR LF in the body counts for nothing", ok=[(b"a", b"1")], body=b"b=2\r\nc=3",
  limits={"maxFields": 1})
D(b"\r\na=1&b=2", "an empty header holds no pair", ok=[], body=b"a=1&b=2", limits={"maxFields": 1})
D(b"a=1&&", "an empty pair counts: \"a=1&&\" with maxFields 1", err=(8, 2, 4), limits={"maxFields": 1})
D(b"a=1&b=2&c=%zz", "over maxFields wins over a bad escape in the pair past it", err=(8, 3, 8),
  limits={"maxFields": 2})
D(b"a=1&b=2&c=%zz", "with maxFields 3 the bad escape is reported", err=(5, 3, 8), limits={"maxFields": 3})
D(b"a=1&a=2&b=3", "over maxFields wins over an earlier repeated name", err=(8, 3, 8), limits={"maxFields": 2})
D(b"a&b&c", "over maxFields wins over an earlier pair without \"=\"", err=(8, 3, 4), limits={"maxFields": 2})
D(b"a=1&b=2", "over both limits: maxBytes is reported, in no pair", err=(8, None, None),
  limits={"maxBytes": 6, "maxFields": 1})
D(b"a=1&b=2", "at both limits", ok=[(b"a", b"1"), (b"b", b"2")], limits={"maxBytes": 7, "maxFields": 2})
D(encode(many(100), None), "100 fields with maxFields 100", limits={"maxFields": 100})
D(encode(many(100), None), "100 fields with maxFields 99", limits={"maxFields": 99})


def parse_doc_tables(path):
    """The rows of docs/format.md's test vector tables, as cells."""
    tables, heading = {}, None
    with open(path, encoding="utf-8") as doc:
        for line in doc:
            line = line.rstrip("\n")
            if line.startswith("#"):
                heading = line
            elif heading and line.startswith("| `"):
                tables.setdefault(heading, []).append(line[1:].rstrip("|").split("|"))
    return tables


def c_literal(token):
    """A backticked token of the document: a C string literal, or plain text."""
    if len(token) < 2 or not (token.startswith('"') and token.endswith('"')):
        return token.encode("utf-8")
    out, i, body = bytearray(), 0, token[1:-1]
    while i < len(body):
        if body[i] != "\\":
            out += body[i].encode("utf-8")
            i += 1
            continue
        c = body[i + 1]
        if c == "x":
            out.append(int(body[i + 2:i + 4], 16))
            i += 4
        else:
            out += {"r": b"\r", "n": b"\n", "0": b"\0"}.get(c, c.encode("utf-8"))
            i += 2
    return bytes(out)


def backticked(cell):
    return [c_literal(t) for t in re.findall(r"`([^`]*)`", cell)]


def doc_pairs(cell):
    return [(c_literal(n), c_literal(v)) for n, v in re.findall(r"`([^`]*)` = `([^`]*)`", cell)]


def doc_rows():
    """docs/format.md's "Test vectors" rows, as rows of the table above."""
    tables = parse_doc_tables(FORMAT_DOC)
    rows = []
    for heading, locale in (("### Writing", None), ("### Writing in a Latin-1 locale", "latin1")):
        for fields, body, block in tables[heading]:
            body_bytes = b"" if "zero bytes" in body else (backticked(body) or [None])[0]
            rows.append(("encode", doc_pairs(fields), "docs/format.md, " + heading[4:] + ": " +
                         " ".join(fields.split()), backticked(block)[0], body_bytes, None, locale, None))
    for cells in tables["### Reading"]:
        blocks, result = cells
        code = re.match(r"^ code (\d)", result)
        for block in backticked(blocks):
            if code:
                text = re.match(r"^ code \d, `([^`]*)`", result)
                rows.append(("decode", block, "docs/format.md, Reading: " + " ".join(result.split()),
                             None, None, (int(code[1]), "?", "?", c_literal(text[1]) if text else None), None,
                             None))
            else:
                body = re.findall(r"body `([^`]*)`", result)
                rows.append(("decode", block, "docs/format.md, Reading: " + " ".join(result.split()),
                             doc_pairs(result), c_literal(body[0]) if body else None, None, None, None))
    return rows


# ---------------------------------------------------------------------------
# The file.

def hexs(b):
    return None if b is None else b.hex()


def case_of(row, group_name):
    kind, what, description, stated, body, err, locale, limits = row
    latin1 = locale == "latin1"
    case = {"description": description, "group": group_name}
    if kind == "decode":
        block = what
        try:
            fields, got_body = decode(block, limits)
            if err is not None:
                raise AssertionError("%r: the document's reader accepts it" % block)
            if stated is not None and (fields, got_body) != (stated, body):
                raise AssertionError("%r: read as %r %r, not as stated" % (block, fields, got_body))
            use = "both" if encode(fields, got_body) == block and not limits else "decode"
            case.update(use=use, block=hexs(block), fields=[[hexs(n), hexs(v)] for n, v in fields],
                        body=hexs(got_body), error=None)
        except Failure as failure:
            if err is None and stated is not None or err is not None and (
                    err[0] != failure.code or (err[1] != "?" and (err[1], err[2]) != (failure.pair, failure.offset))):
                raise AssertionError("%r: fails with %d at pair %r byte %r, not as stated %r" %
                                     (block, failure.code, failure.pair, failure.offset, err))
            if err is not None and len(err) > 3 and err[3] is not None and err[3] != failure.text:
                raise AssertionError("%r: fails with the text %r, not %r" % (block, failure.text, err[3]))
            case.update(use="decode", block=hexs(block), fields=None, body=None,
                        error={"code": failure.code, "text": hexs(failure.text), "pair": failure.pair,
                               "offset": failure.offset})
        if limits:
            case["limits"] = limits
    else:
        fields = what
        block = encode(fields, body, latin1)
        if stated is not None and block != stated:
            raise AssertionError("%r: written as %r, not as stated %r" % (fields, block, stated))
        try:
            back = decode(block)
        except Failure:
            back = None
        use = "both" if back == (fields, body) and not latin1 else "encode"
        case.update(use=use, block=hexs(block), fields=[[hexs(n), hexs(v)] for n, v in fields],
                    body=hexs(body), error=None)
        if locale:
            case["locale"] = locale
    return case


def build():
    cases, seen = [], {}

    def key(case):
        return (case["use"], case["block"], json.dumps(case["fields"]), case["body"], case.get("locale"),
                json.dumps(case.get("limits")))

    groups = {g["name"]: {"title": g["title"], "rule": g["rule"]} for g in GROUPS}
    groups[DOC_ROWS] = {"title": "docs/format.md, Test vectors",
                        "rule": "The document's own table rows that no group above holds, in its own words."}
    for g in GROUPS:
        for row in g["rows"]:
            case = case_of(row, g["name"])
            if key(case) in seen:
                # The edges' loops meet (18 - 2 = 16): one row is enough.
                if seen[key(case)] != case["description"]:
                    raise AssertionError("a row twice: " + case["description"])
                continue
            seen[key(case)] = case["description"]
            cases.append(case)
    # Every row of the document's tables is in the file: a row the table
    # above lacks is added under the document's own words.
    blocks = {(c["block"], c.get("locale")) for c in cases}
    encodings = {(json.dumps(c["fields"]), c["body"], c.get("locale")): c["block"] for c in cases
                 if c["use"] in ("both", "encode")}
    for row in doc_rows():
        case = case_of(row, DOC_ROWS)
        if row[0] == "decode" and (case["block"], None) in blocks:
            continue
        if row[0] == "encode" and encodings.get((json.dumps(case["fields"]), case["body"], case.get("locale"))) \
                == case["block"]:
            continue
        blocks.add((case["block"], case.get("locale")))
        encodings[(json.dumps(case["fields"]), case["body"], case.get("locale"))] = case["block"]
        cases.append(case)
    return groups, cases


def render(groups, cases):
    """One group and one case a line, so that a diff shows which changed."""
    lines = ["{\"version\": %s," % json.dumps(VERSION), "\"groups\": {"]
    for i, (name, g) in enumerate(groups.items()):
        lines.append("  %s: %s%s" % (json.dumps(name), json.dumps(g, ensure_ascii=True),
                                     "," if i + 1 < len(groups) else ""))
    lines.append("},")
    lines.append("\"cases\": [")
    for i, case in enumerate(cases):
        lines.append("  " + json.dumps(case, ensure_ascii=True) + ("," if i + 1 < len(cases) else ""))
    lines.append("]}")
    return "\n".join(lines) + "\n"


def main(argv):
    text = render(*build())
    if argv[1:] == ["--check"]:
        with open(OUT, encoding="utf-8") as f:
            if f.read() != text:
                print("vectors/velkmsg.json is not what vectors/generate.py writes: run it and commit the file",
                      file=sys.stderr)
                return 1
        print("vectors/velkmsg.json is current")
        return 0
    if argv[1:]:
        print(__doc__, file=sys.stderr)
        return 64
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
