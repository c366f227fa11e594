// SPDX-License-Identifier: MIT
// Bytes and texts: UTF-8 and one-char-per-byte strings, copies, and the
// forms in which a message holds names and values (see message.js).

const BYTES_KEY = '\uDC00';
const CR = 0x0d;
const LF = 0x0a;
const EQ = 0x3d;
/** The most bytes a block may hold: its length is an unsigned 32-bit number. */
const MAX_BLOCK = 0xffffffff;

const utf8 = new TextEncoder();
const strictUtf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
const lossyUtf8 = new TextDecoder('utf-8', { ignoreBOM: true });
/** One char per byte (windows-1252 as browsers name it "latin1"): exact for ASCII, and its indexes are byte offsets. */
const singleByte = new TextDecoder('latin1');

/**
 * bytes.indexOf(b, from) for a Uint8Array. In Node, Buffer's indexOf (memchr) takes any Uint8Array
 * and finds a byte some thirty times faster than Uint8Array's, whose search for the end of the
 * header cost a twentieth of decoding a message; elsewhere, Uint8Array's.
 */
const indexOfByte = (() => {
  const bufferIndexOf = globalThis.Buffer?.prototype?.indexOf;
  if (typeof bufferIndexOf === 'function') {
    try {
      if (bufferIndexOf.call(Uint8Array.of(1, CR, LF, CR), CR, 2) === 3) return (bytes, b, from) => bufferIndexOf.call(bytes, b, from);
    } catch {
      // not Node's Buffer: Uint8Array's search below
    }
  }
  return (bytes, b, from) => bytes.indexOf(b, from);
})();

/**
 * The bytes [0, end) as a string of one char per byte (exact for ASCII; the decoder never reads the
 * chars of other bytes). In Node, Buffer's latin1Slice takes any Uint8Array and builds the string
 * two to three times faster than a TextDecoder (and outside the heap when it is large); elsewhere,
 * the TextDecoder.
 */
const headerText = (() => {
  const latin1Slice = globalThis.Buffer?.prototype?.latin1Slice;
  if (typeof latin1Slice === 'function') {
    try {
      if (latin1Slice.call(Uint8Array.of(0x61, EQ, 0x62), 0, 2) === 'a=') return (bytes, end) => latin1Slice.call(bytes, 0, end);
    } catch {
      // not Node's Buffer: the TextDecoder below
    }
  }
  return (bytes, end) => singleByte.decode(bytes.subarray(0, end));
})();

const wellFormed = typeof String.prototype.isWellFormed === 'function'
  ? (s) => (s.isWellFormed() ? s : s.toWellFormed())
  : (s) => lossyUtf8.decode(utf8.encode(s));

const base64Of = (bytes) => btoa(bytesToBinary(bytes));

function bytesToBinary(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x2000) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x2000));
  }
  return s;
}

function binaryToBytes(s, from) {
  const out = new Uint8Array(s.length - from);
  for (let i = from; i < s.length; i++) out[i - from] = s.charCodeAt(i);
  return out;
}

/**
 * Whether bytes[0, n) are well-formed UTF-8: no overlong forms, no surrogates, nothing past
 * U+10FFFF, no sequence cut short (exactly what a fatal TextDecoder accepts).
 */
function isUtf8(b, n) {
  let i = 0;
  while (i < n) {
    const c = b[i];
    if (c < 0x80) {
      i++;
    } else if (c >= 0xc2 && c <= 0xdf) {
      if (i + 1 >= n || (b[i + 1] & 0xc0) !== 0x80) return false;
      i += 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      const c1 = b[i + 1];
      if (i + 2 >= n || (c1 & 0xc0) !== 0x80 || (b[i + 2] & 0xc0) !== 0x80) return false;
      if ((c === 0xe0 && c1 < 0xa0) || (c === 0xed && c1 > 0x9f)) return false;
      i += 3;
    } else if (c >= 0xf0 && c <= 0xf4) {
      const c1 = b[i + 1];
      if (i + 3 >= n || (c1 & 0xc0) !== 0x80 || (b[i + 2] & 0xc0) !== 0x80 || (b[i + 3] & 0xc0) !== 0x80) return false;
      if ((c === 0xf0 && c1 < 0x90) || (c === 0xf4 && c1 > 0x8f)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

/** Bytes as held in a message: their string when they are valid UTF-8, else the bytes themselves. */
function textOfBytes(bytes) {
  return isUtf8(bytes, bytes.length) ? strictUtf8.decode(bytes) : bytes;
}

/** The Map key of a held name (string or bytes). */
function keyOf(held) {
  return typeof held === 'string' ? held : BYTES_KEY + bytesToBinary(held);
}

/** The held name (string or bytes) behind a Map key. */
function nameOfKey(key) {
  return key.charCodeAt(0) === 0xdc00 ? binaryToBytes(key, 1) : key;
}

/**
 * A copy of bytes[from, to) in a Uint8Array of its own. Not `slice`: a Buffer's slice is a view
 * of the same memory (and of Node's shared pool for a small Buffer).
 */
function copyBytes(bytes, from = 0, to = bytes.length) {
  const out = new Uint8Array(to - from);
  out.set(new Uint8Array(bytes.buffer, bytes.byteOffset + from, to - from));
  return out;
}

const lossy = (held) => (typeof held === 'string' ? held : lossyUtf8.decode(held));
const exactBytes = (held) => (typeof held === 'string' ? utf8.encode(held) : copyBytes(held));

/** A Uint8Array over the bytes of any view or ArrayBuffer (not a copy). */
function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError('velkmsg: decode takes a Uint8Array, an ArrayBuffer or a DataView');
}

export {
  BYTES_KEY, MAX_BLOCK,
  utf8, strictUtf8, lossyUtf8, indexOfByte, headerText, wellFormed,
  base64Of, bytesToBinary, binaryToBytes, isUtf8, textOfBytes, keyOf, nameOfKey, copyBytes, lossy, exactBytes, asBytes,
};
