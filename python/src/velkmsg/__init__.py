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

from collections.abc import ItemsView, Iterator, KeysView, MutableMapping, ValuesView
from typing import Any, Iterable, Mapping, Optional, Tuple, Union

from . import _core

__all__ = ["Message", "decode", "DecodeError", "DuplicateFieldError"]

#: The library's version, as include/velkmsg.h names it in the build.
__version__: str = _core.__version__

#: What a name or value may be given as: str (UTF-8, surrogateescape) or bytes-like.
#: (Importable as a type alias, but not part of ``from velkmsg import *``.)
Text = Union[str, bytes, bytearray, memoryview]


class DecodeError(ValueError):
    """The library refused a block.

    ``code`` is the library's failure code (1 to 7: 1 no input, 3 missing '=',
    4 bad name, 5 bad value, 6 repeated name, 7 empty name) and ``text`` its
    exact failure text (decoded as UTF-8 with surrogateescape).
    """

    code: int
    text: str

    def __init__(self, code: int, text: str) -> None:
        super().__init__(code, text)
        self.code = code
        self.text = text

    def __str__(self) -> str:
        return f"{self.text} (code {self.code})"


class DuplicateFieldError(KeyError):
    """add() was given a name that the message already holds; ``name`` is it."""

    def __init__(self, name: Any) -> None:
        super().__init__(name)
        self.name = name

    def __str__(self) -> str:
        return f"field {self.name!r} is already present"


class _KeysView(KeysView):  # type: ignore[type-arg]
    __slots__ = ()

    def __iter__(self) -> Iterator[str]:
        return iter(self._mapping)  # type: ignore[no-any-return]


class _ValuesView(ValuesView):  # type: ignore[type-arg]
    __slots__ = ()

    def __iter__(self) -> Iterator[str]:
        return self._mapping._iter_values()  # type: ignore[attr-defined,no-any-return]


class _ItemsView(ItemsView):  # type: ignore[type-arg]
    __slots__ = ()

    def __iter__(self) -> Iterator[Tuple[str, str]]:
        return self._mapping._iter_items()  # type: ignore[attr-defined,no-any-return]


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

    ``m[name] = value`` replaces the field: the new value comes LAST, after
    every other field, as if the old field were deleted and the new one added
    (a name not present is simply added). ``del m[name]`` removes a field; the
    fields after it move up one place. ``==`` is true when both messages hold
    the same fields in the same order and the same body.

    Encoding escapes by the process's LC_CTYPE, as the C library does: in a
    single-byte locale such as ISO-8859-1 its letters are written plain.
    """

    __slots__ = ()

    def __init__(self, fields: Union[Mapping[Any, Any], Iterable[Tuple[Any, Any]]] = (),
                 body: Optional[Union[bytes, bytearray, memoryview]] = None) -> None:
        super().__init__(fields, body)

    def keys(self) -> _KeysView:
        """The names as str, in field order (a view)."""
        return _KeysView(self)

    def values(self) -> _ValuesView:
        """The values as str, in field order (a view)."""
        return _ValuesView(self)

    def items(self) -> _ItemsView:
        """The fields as (name, value) pairs of str, in field order (a view)."""
        return _ItemsView(self)

    def copy(self) -> "Message":
        """A new message with the same fields and body."""
        return type(self)(self, self.body)

    def __repr__(self) -> str:
        body = "" if self.body is None else f", body={self.body!r}"
        return f"{type(self).__module__}.{type(self).__name__}({list(self.items())!r}{body})"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.raw_items(), self.body))



_core._init(Message, DecodeError, DuplicateFieldError)
#: decode(data) -> Message: the compiled function itself (see its docstring).
decode = _core.decode
