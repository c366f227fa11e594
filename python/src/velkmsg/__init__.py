# SPDX-License-Identifier: MIT
"""velkmsg: build, encode and decode velkmsg messages.

A message is an ordered set of uniquely named fields plus an optional body of
raw bytes. Its wire form is one block: the fields as escaped ``name=value``
pairs joined by ``&``, CR LF, then the body. This package is a binding of the
velkmsg C library: the same code makes and reads the same bytes.

    >>> import velkmsg
    >>> m = velkmsg.Message([("a", "1 2"), ("b_c", "x&y")], body=b"BIN")
    >>> m.encode()
    b'a=1%202&b_c=x%26y\\r\\nBIN'
    >>> velkmsg.decode(m.encode())["b_c"]
    'x&y'
"""
from __future__ import annotations

import sys
from collections.abc import ItemsView, Iterator, KeysView, MutableMapping, ValuesView
from typing import Any, Iterable, Mapping, Optional, Protocol, Tuple, Union

from . import _core

__all__ = ["Message", "encode", "decode", "DecodeError", "DuplicateFieldError"]

#: The library's version, as include/velkmsg.h names it in the build.
__version__: str = _core.__version__

if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    class Buffer(Protocol):
        """Any object that offers the buffer protocol (bytes, bytearray, memoryview,
        mmap, array): collections.abc.Buffer from Python 3.12 on."""

        def __buffer__(self, flags: int, /) -> memoryview: ...

#: What a name or value may be given as: str (UTF-8, surrogateescape) or bytes-like.
#: (Importable as a type alias, but not part of ``from velkmsg import *``.)
Text = Union[str, Buffer]

_SHOWN = {ord("\\"): "\\\\"}


def _shown(text: str) -> str:
    """`text` for a person: each control character (C0, DEL, C1) as the \\xNN of its
    UTF-8 bytes, each byte that was not UTF-8 (a surrogateescape) as \\xNN, a
    backslash as two, as the velkmsg tool shows text."""
    out = []
    for ch in text:
        o = ord(ch)
        if 0xDC80 <= o <= 0xDCFF:
            out.append(f"\\x{o - 0xDC00:02x}")
        elif o < 0x20 or 0x7F <= o < 0xA0:
            out.append("".join(f"\\x{b:02x}" for b in ch.encode()))
        else:
            out.append(_SHOWN.get(o, ch))
    return "".join(out)


class DecodeError(ValueError):
    """The library refused a block.

    ``code`` is the library's failure code (1 no input, 3 missing '=', 4 bad
    name, 5 bad value, 6 repeated name, 7 empty name, 8 over a decode limit),
    ``text`` its exact failure text (decoded as UTF-8 with surrogateescape),
    ``pair`` the 1-based number of the pair at fault and ``offset`` the byte of
    the block where that pair starts, both None for a failure that lies in no
    pair (no input, a block over max_bytes). ``args`` is ``(code, text)``.
    ``str()`` shows the text with control characters and bytes that are not
    UTF-8 escaped, fit for a log or a terminal; ``text`` stays exact.
    """

    code: int
    text: str
    pair: Optional[int]
    offset: Optional[int]

    def __init__(self, code: int, text: str, pair: Optional[int] = None, offset: Optional[int] = None) -> None:
        super().__init__(code, text)
        self.code = code
        self.text = text
        self.pair = pair
        self.offset = offset

    def __str__(self) -> str:
        where = "" if self.pair is None else f"pair {self.pair} at byte {self.offset}: "
        return f"{where}{_shown(self.text)} (code {self.code})"


class DuplicateFieldError(KeyError):
    """A name given twice: add() was given a name that the message already
    holds, or encode() a pair whose name an earlier pair has. ``name`` is it,
    as given; ``pair`` the 1-based number of that later pair in encode()
    (None from add()); ``code`` the library's code for it, 6."""

    code = 6

    def __init__(self, name: Any, pair: Optional[int] = None) -> None:
        super().__init__(name)
        self.name = name
        self.pair = pair

    def __str__(self) -> str:
        # repr escapes what is not printable
        if self.pair is None:
            return f"field {self.name!r} is already present"
        return f"pair {self.pair}: field {self.name!r} is already present (code {self.code})"


# The views: collections.abc's, with a compiled first base that gives them
# their __init__ and __iter__ (the message's own iterators) without a Python
# frame. keys(), values() and items() are the compiled base's: they make these
# without a Python frame too.
class _KeysView(_core.KeysViewBase, KeysView):  # type: ignore[misc,type-arg]
    __slots__ = ()


class _ValuesView(_core.ValuesViewBase, ValuesView):  # type: ignore[misc,type-arg]
    __slots__ = ()


class _ItemsView(_core.ItemsViewBase, ItemsView):  # type: ignore[misc,type-arg]
    __slots__ = ()


class Message(_core.Message, MutableMapping):  # type: ignore[type-arg,misc]
    """An ordered set of uniquely named fields plus an optional body.

    ``Message(fields=(), body=None)``: ``fields`` is a mapping or any iterable of
    (name, value) pairs, added in order (a repeated name raises
    DuplicateFieldError); ``body`` is a bytes-like object or None.

    Names and values are str or bytes-like; a str stands for its UTF-8 bytes,
    with surrogateescape, so every byte sequence round-trips. Looking up with a
    str name gives a str value, with a bytes name a bytes value. Iteration,
    ``keys()``, ``values()`` and ``items()`` give str, in field order;
    ``raw_items()`` gives (bytes, bytes) pairs. A zero byte in a name or value
    raises ValueError.

    ``m[name] = value`` sets the field: a present name keeps its place and
    takes the new value, a new name comes last (as in a dict). ``del m[name]``
    removes a field; the fields after it move up one place. ``popitem()``
    removes the last field. ``==`` is true when both messages encode to the
    same bytes: the same fields in the same order and the same body, where no
    body and an empty body are equal (the wire cannot tell them apart).

    Encoding escapes by the process's LC_CTYPE, as the C library does: in a
    single-byte locale such as ISO-8859-1 its letters are written plain.
    """

    __slots__ = ()

    def __init__(self, fields: Union[Mapping[Text, Text], Iterable[Tuple[Text, Text]]] = (),
                 body: Optional[Buffer] = None) -> None:
        super().__init__(fields, body)

    def copy(self) -> "Message":
        """A new message with the same fields and body."""
        return type(self)(self, self.body)

    def __repr__(self) -> str:
        body = "" if self.body is None else f", body={self.body!r}"
        return f"{type(self).__module__}.{type(self).__name__}({list(self.items())!r}{body})"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.raw_items(), self.body))



_core._init(Message, DecodeError, DuplicateFieldError, _KeysView, _ValuesView, _ItemsView)

#: decode(data, *, max_bytes=None, max_fields=None) -> Message: the compiled function
#: itself (see its docstring; _core.pyi gives its types).
decode = _core.decode

#: encode(pairs, body=None) -> bytes: what Message(pairs, body).encode() gives, made
#: without building the message (the compiled function; see its docstring).
encode = _core.encode
