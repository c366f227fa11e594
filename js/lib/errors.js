// SPDX-License-Identifier: MIT
// The failures: the exact texts of the codes, the errors thrown, and text for people (an error's
// message) with control bytes and bytes that are not UTF-8 shown escaped.
import { utf8, lossyUtf8, lossy, exactBytes } from './bytes.js';

/** The exact text of failure codes 1 to 7 (6 is followed by the name). */
const TEXTS = [
  null,
  'invalid message body',
  'out of memory',
  "missing '=' in name value pair",
  'Could not decode name',
  'Could not decode value',
  'Could not add field ',
  'empty name',
  'message over decode limit',
];

/** The length of the well-formed UTF-8 sequence at b[i], or 0 when none starts there (as isUtf8 reads). */
function sequenceAt(b, i) {
  const c = b[i];
  const n = b.length;
  const tail = (k) => i + k < n && (b[i + k] & 0xc0) === 0x80;
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) return tail(1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    const c1 = b[i + 1];
    if ((c === 0xe0 && c1 < 0xa0) || (c === 0xed && c1 > 0x9f)) return 0;
    return tail(1) && tail(2) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    const c1 = b[i + 1];
    if ((c === 0xf0 && c1 < 0x90) || (c === 0xf4 && c1 > 0x8f)) return 0;
    return tail(1) && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

const escapedByte = (b) => '\\x' + (b < 0x10 ? '0' : '') + b.toString(16);

/**
 * A name or text (string or bytes) as people may read it, in an error's message: C0 and C1
 * controls, DEL and bytes that are not well-formed UTF-8 as \xNN (each byte of a C1 control's
 * UTF-8 form), a backslash as \\, every other character as itself (as the velkmsg tool shows text
 * on a UTF-8 terminal). A string is read as its UTF-8 bytes, so a lone surrogate shows as U+FFFD.
 */
function printable(text) {
  const b = typeof text === 'string' ? utf8.encode(text) : text;
  let s = '';
  for (let i = 0; i < b.length;) {
    const c = b[i];
    const n = sequenceAt(b, i);
    if (n === 0 || c < 0x20 || c === 0x7f || (c === 0xc2 && b[i + 1] < 0xa0)) {
      // Not UTF-8, or a control: each byte of it escaped.
      for (const end = i + Math.max(n, 1); i < end; i++) s += escapedByte(b[i]);
    } else if (c === 0x5c) {
      s += '\\\\';
      i++;
    } else {
      s += lossyUtf8.decode(b.subarray(i, i + n));
      i += n;
    }
  }
  return s;
}

/**
 * A block that does not decode. `code` and `text` are those of docs/format.md ("Failures");
 * `pair` and `offset` point at the pair that decided, as `velkmsg check` reports them.
 */
export class VelkmsgError extends Error {
  /**
   * @param {number} code failure code, 1 to 7
   * @param {Uint8Array} textBytes the exact failure text
   * @param {number|null} pair 1-based number of the failing pair, null when the failure lies in no pair
   * @param {number|null} offset byte at which that pair starts, null when the failure lies in no pair
   */
  constructor(code, textBytes, pair, offset) {
    const text = lossyUtf8.decode(textBytes);
    const shown = printable(textBytes);
    super(pair === null ? shown : `pair ${pair} at byte ${offset}: ${shown}`);
    this.name = 'VelkmsgError';
    /** @type {number} */
    this.code = code;
    /** @type {string} */
    this.text = text;
    /** @type {Uint8Array} */
    this.textBytes = textBytes;
    /** @type {number|null} */
    this.pair = pair;
    /** @type {number|null} */
    this.offset = offset;
  }
}

/**
 * `add` of a name that the message already holds (the message is left as it was), or a pair given
 * to encode that repeats an earlier pair's name: then with `code` 6 and the 1-based `pair`.
 */
export class DuplicateFieldError extends Error {
  /**
   * @param {string|Uint8Array} name the name as held: a string, or bytes that are not UTF-8
   * @param {number} [pair] the pair of encode's pairs that repeats it
   */
  constructor(name, pair) {
    super(pair === undefined
      ? `velkmsg: the message already holds a field named "${printable(name)}"`
      : `velkmsg: pair ${pair} repeats the name "${printable(name)}" of an earlier pair`);
    this.name = 'DuplicateFieldError';
    /** The name as a string (lossy when its bytes are not UTF-8). @type {string} */
    this.field = lossy(name);
    if (pair !== undefined) {
      /** @type {6} */
      this.code = 6;
      /** @type {number} */
      this.pair = pair;
    }
  }
}

const zeroInName = (name) => new TypeError(`velkmsg: the name of field "${printable(name)}" holds a zero byte`);
const zeroInValue = (held) => new TypeError(`velkmsg: the value of field "${printable(held)}" holds a zero byte`);

/** The TypeError of a pair encode refuses: code 7 (an empty name), 4 (a zero byte in the name), 5 (in the value). */
function pairFault(code, pair, name) {
  const e = new TypeError(code === 7
    ? `velkmsg: pair ${pair} has an empty name, which no reader takes back`
    : code === 4
      ? `velkmsg: the name of pair ${pair}, "${printable(name)}", holds a zero byte`
      : `velkmsg: the value of pair ${pair} (named "${printable(name)}") holds a zero byte`);
  e.code = code;
  e.pair = pair;
  return e;
}

function failure(code, pair, offset, name) {
  let text = utf8.encode(TEXTS[code]);
  if (name !== undefined) {
    const n = exactBytes(name);
    const full = new Uint8Array(text.length + n.length);
    full.set(text);
    full.set(n, text.length);
    text = full;
  }
  return new VelkmsgError(code, text, pair, offset);
}

export { TEXTS, printable, failure, zeroInName, zeroInValue, pairFault };
