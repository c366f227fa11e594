// SPDX-License-Identifier: MIT
/**
 * velkmsg for browsers and Node: build, encode and decode velkmsg messages.
 *
 * A message is an ordered set of uniquely named fields plus an optional body. On the wire it is
 * `name=value` pairs, percent-escaped, joined by "&", then CR LF, then the body's bytes.
 * Written from docs/format.md; the rules quoted in comments are that document's reading rules.
 *
 * Inside a message every field lives in one Map, keyed by its name, in the order the fields were
 * added. A name or value whose bytes are valid UTF-8 is held as a JS string (the exact decoding
 * of those bytes); any other is held as a Uint8Array. A name's Map key is the string itself, or
 * for a name that is not valid UTF-8 a lone low surrogate followed by one char per byte: no
 * well-formed string starts with a lone low surrogate, so the two kinds never collide.
 *
 * @module velkmsg
 */

const BYTES_KEY = '\uDC00';
const HEX = '0123456789ABCDEF';
const CR = 0x0d;
const LF = 0x0a;
const AMP = 0x26;
const EQ = 0x3d;
const PCT = 0x25;
/** The most bytes a block may hold: its length is an unsigned 32-bit number. */
const MAX_BLOCK = 0xffffffff;

/** ESCAPED[b]: the wire form of byte b, itself when plain, else "%" and two uppercase hex digits. */
const ESCAPED = [];
/** HEX_VALUE[b]: the value of the hex digit b (either case), or -1. */
const HEX_VALUE = new Int8Array(256).fill(-1);
for (let b = 0; b < 256; b++) {
  const plain = (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a) || b === 0x5f;
  ESCAPED.push(plain ? String.fromCharCode(b) : '%' + HEX[b >> 4] + HEX[b & 15]);
}
for (let d = 0; d < 16; d++) {
  HEX_VALUE[HEX.charCodeAt(d)] = d;
  HEX_VALUE[HEX.toLowerCase().charCodeAt(d)] = d;
}

/** A text made only of plain bytes: written as it stands. */
const ALL_PLAIN = /^[A-Za-z0-9_]*$/;
/** What encodeURIComponent leaves raw but the wire escapes. */
const URI_EXTRA = /[-.!~*'()]/g;
const URI_EXTRA_ESCAPED = { '-': '%2D', '.': '%2E', '!': '%21', '~': '%7E', '*': '%2A', "'": '%27', '(': '%28', ')': '%29' };
const escapeUriExtra = (c) => URI_EXTRA_ESCAPED[c];
const NON_ASCII = /[^\x00-\x7F]/;

const utf8 = new TextEncoder();
const strictUtf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
const lossyUtf8 = new TextDecoder('utf-8', { ignoreBOM: true });

const wellFormed = typeof String.prototype.isWellFormed === 'function'
  ? (s) => (s.isWellFormed() ? s : s.toWellFormed())
  : (s) => lossyUtf8.decode(utf8.encode(s));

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
];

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
    super(pair === null ? text : `pair ${pair} at byte ${offset}: ${text}`);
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

/** `add` of a name that the message already holds; the message is left as it was. */
export class DuplicateFieldError extends Error {
  /** @param {string} field the name, as a (possibly lossy) string */
  constructor(field) {
    super(`velkmsg: the message already holds a field named ${JSON.stringify(field)}`);
    this.name = 'DuplicateFieldError';
    /** @type {string} */
    this.field = field;
  }
}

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

/** Bytes as held in a message: their string when they are valid UTF-8, else the bytes. */
function textOfBytes(bytes) {
  try {
    return strictUtf8.decode(bytes);
  } catch {
    return bytes;
  }
}

/** The Map key of a held name (string or bytes). */
function keyOf(held) {
  return typeof held === 'string' ? held : BYTES_KEY + bytesToBinary(held);
}

/** The held name (string or bytes) behind a Map key. */
function nameOfKey(key) {
  return key.charCodeAt(0) === 0xdc00 ? binaryToBytes(key, 1) : key;
}

const lossy = (held) => (typeof held === 'string' ? held : lossyUtf8.decode(held));
const exactBytes = (held) => (typeof held === 'string' ? utf8.encode(held) : held.slice());

/**
 * A name or value given by the caller, as held: a string made well-formed (lone surrogates become
 * U+FFFD, as UTF-8 writes them), or bytes (copied). Null for a zero byte or U+0000.
 */
function hold(x, what) {
  if (typeof x === 'string') {
    return x.indexOf('\0') >= 0 ? null : wellFormed(x);
  }
  if (x instanceof Uint8Array) {
    return x.indexOf(0) >= 0 ? null : textOfBytes(x.slice());
  }
  throw new TypeError(`velkmsg: a field ${what} must be a string or a Uint8Array, not ${x === null ? 'null' : typeof x}`);
}

/** The Map key for looking a name up; null when no field can have that name. */
function lookupKey(name) {
  if (typeof name === 'string') return wellFormed(name);
  if (name instanceof Uint8Array) return keyOf(textOfBytes(name));
  throw new TypeError(`velkmsg: a field name must be a string or a Uint8Array, not ${name === null ? 'null' : typeof name}`);
}

function toBody(body) {
  if (body === null || body === undefined) return null;
  if (body instanceof Uint8Array) return body;
  throw new TypeError('velkmsg: a body must be a Uint8Array or null');
}

/**
 * An ordered set of uniquely named fields plus an optional body. Names compare byte for byte
 * (case-sensitive). Lookup by name takes constant time.
 *
 * Names and values go in as strings (written as UTF-8) or Uint8Arrays (any bytes but zero).
 * They come out as strings from `get`, iteration, `keys`, `values`, `entries`; a name or value
 * whose bytes are not valid UTF-8 reads as a string with U+FFFD in place of each bad sequence
 * (lossy): `getBytes` and `entriesBytes` give the exact bytes.
 */
export class Message {
  /** @type {Map<string, string|Uint8Array>} */
  #fields = new Map();
  /** @type {Uint8Array|null} */
  #body = null;

  /**
   * @param {Message|Iterable<[string|Uint8Array, string|Uint8Array]>|Record<string, string|Uint8Array>} [init]
   *   fields to add in order: another Message (copied exactly, body included), an iterable of
   *   [name, value] pairs, or a plain object (its own enumerable keys in order).
   * @throws {DuplicateFieldError} when init names a field twice
   * @throws {TypeError} on a zero byte, or a name or value that is neither string nor Uint8Array
   */
  constructor(init) {
    if (init === undefined || init === null) return;
    if (init instanceof Message) {
      for (const [key, value] of init.#fields) this.#fields.set(key, value);
      this.#body = init.#body === null ? null : init.#body.slice();
      return;
    }
    if (typeof init === 'string') throw new TypeError('velkmsg: to read a block use decode(), not new Message(string)');
    if (typeof init[Symbol.iterator] === 'function') {
      for (const pair of init) {
        if (pair === null || typeof pair !== 'object' || pair.length !== 2) {
          throw new TypeError('velkmsg: each init entry must be a [name, value] pair');
        }
        this.add(pair[0], pair[1]);
      }
    } else if (typeof init === 'object') {
      for (const name of Object.keys(init)) this.add(name, init[name]);
    } else {
      throw new TypeError('velkmsg: init must be an iterable of [name, value] pairs or a plain object');
    }
  }

  /**
   * The body's bytes, or null for none. On the wire a body of zero bytes and no body look the
   * same: a decoded message reports none as null.
   * @type {Uint8Array|null}
   */
  get body() {
    return this.#body;
  }

  set body(value) {
    this.#body = toBody(value);
  }

  /** The number of fields. @type {number} */
  get size() {
    return this.#fields.size;
  }

  #checked(name, value) {
    const n = hold(name, 'name');
    if (n === null) throw new TypeError(`velkmsg: the name of field ${JSON.stringify(lossyString(name))} holds a zero byte`);
    const v = hold(value, 'value');
    if (v === null) throw new TypeError(`velkmsg: the value of field ${JSON.stringify(lossy(n))} holds a zero byte`);
    return [keyOf(n), v, n];
  }

  /**
   * Appends a field.
   * @param {string|Uint8Array} name
   * @param {string|Uint8Array} value
   * @returns {this}
   * @throws {DuplicateFieldError} when the name is present (nothing changes)
   * @throws {TypeError} on a zero byte (U+0000) in name or value, naming the field
   */
  add(name, value) {
    const [key, v, n] = this.#checked(name, value);
    if (this.#fields.has(key)) throw new DuplicateFieldError(lossy(n));
    this.#fields.set(key, v);
    return this;
  }

  /**
   * Sets a field's value: a present field keeps its place in the order and takes the new value;
   * a new name is appended at the end.
   * @param {string|Uint8Array} name
   * @param {string|Uint8Array} value
   * @returns {this}
   * @throws {TypeError} on a zero byte (U+0000) in name or value, naming the field
   */
  set(name, value) {
    const [key, v] = this.#checked(name, value);
    this.#fields.set(key, v);
    return this;
  }

  /**
   * The value as a string (lossy when its bytes are not valid UTF-8), or null when absent.
   * @param {string|Uint8Array} name
   * @returns {string|null}
   */
  get(name) {
    const v = this.#fields.get(lookupKey(name));
    return v === undefined ? null : lossy(v);
  }

  /**
   * The value's exact bytes (a fresh copy), or null when absent.
   * @param {string|Uint8Array} name
   * @returns {Uint8Array|null}
   */
  getBytes(name) {
    const v = this.#fields.get(lookupKey(name));
    return v === undefined ? null : exactBytes(v);
  }

  /**
   * Whether a field of that name is present.
   * @param {string|Uint8Array} name
   * @returns {boolean}
   */
  has(name) {
    return this.#fields.has(lookupKey(name));
  }

  /**
   * Removes a field; the others keep their order.
   * @param {string|Uint8Array} name
   * @returns {boolean} whether it was present
   */
  delete(name) {
    return this.#fields.delete(lookupKey(name));
  }

  /**
   * The names in order, as strings (lossy when not valid UTF-8).
   * @returns {IterableIterator<string>}
   */
  *keys() {
    for (const key of this.#fields.keys()) yield key.charCodeAt(0) === 0xdc00 ? lossy(nameOfKey(key)) : key;
  }

  /**
   * The values in order, as strings (lossy when not valid UTF-8).
   * @returns {IterableIterator<string>}
   */
  *values() {
    for (const v of this.#fields.values()) yield typeof v === 'string' ? v : lossyUtf8.decode(v);
  }

  /**
   * [name, value] in order, as strings (lossy when not valid UTF-8).
   * @returns {IterableIterator<[string, string]>}
   */
  *entries() {
    for (const [key, v] of this.#fields) {
      yield [
        key.charCodeAt(0) === 0xdc00 ? lossy(nameOfKey(key)) : key,
        typeof v === 'string' ? v : lossyUtf8.decode(v),
      ];
    }
  }

  /**
   * [name, value] in order, as their exact bytes (fresh copies).
   * @returns {IterableIterator<[Uint8Array, Uint8Array]>}
   */
  *entriesBytes() {
    for (const [key, v] of this.#fields) yield [exactBytes(nameOfKey(key)), exactBytes(v)];
  }

  /**
   * Same as entries().
   * @returns {IterableIterator<[string, string]>}
   */
  [Symbol.iterator]() {
    return this.entries();
  }

  /**
   * Whether both messages carry the same bytes on the wire: the same fields, byte for byte, in the
   * same order, and the same body (no body and a body of zero bytes are equal).
   * @param {Message} other
   * @returns {boolean}
   */
  equals(other) {
    if (!(other instanceof Message)) return false;
    const a = this.#fields;
    const b = other.#fields;
    if (a.size !== b.size) return false;
    const ib = b.entries();
    for (const [key, v] of a) {
      const [keyB, vB] = ib.next().value;
      if (key !== keyB || !sameHeld(v, vB)) return false;
    }
    return sameBytes(this.#body ?? EMPTY, other.#body ?? EMPTY);
  }

  /** @internal the field Map, for encode and decode. */
  static fieldsOf(message) {
    return message.#fields;
  }

  /** @internal a message around fields and a body already checked. */
  static of(fields, body) {
    const m = new Message();
    m.#fields = fields;
    m.#body = body;
    return m;
  }
}

const fieldsOf = Message.fieldsOf;
const messageOf = Message.of;
delete Message.fieldsOf;
delete Message.of;

const EMPTY = new Uint8Array(0);

function lossyString(x) {
  return typeof x === 'string' ? x : x instanceof Uint8Array ? lossyUtf8.decode(x) : String(x);
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function sameHeld(a, b) {
  if (typeof a === 'string' || typeof b === 'string') return a === b;
  return sameBytes(a, b);
}

/** The escaped form of a held string. */
function escapeString(s) {
  if (ALL_PLAIN.test(s)) return s;
  return encodeURIComponent(s).replace(URI_EXTRA, escapeUriExtra);
}

/** The escaped form of bytes, or of a binary string's chars from `from` on. */
function escapeBytes(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i++) out += ESCAPED[bytes[i]];
  return out;
}

function escapeKey(key) {
  if (key.charCodeAt(0) !== 0xdc00) return escapeString(key);
  let out = '';
  for (let i = 1; i < key.length; i++) out += ESCAPED[key.charCodeAt(i)];
  return out;
}

/**
 * Encodes a message: every byte of a name or value other than A-Z, a-z, 0-9 and "_" is written
 * as "%" and two uppercase hex digits; pairs are joined by "&"; then CR LF and the body.
 * A message with an empty name encodes (as "=value") but does not decode back.
 * @param {Message} message
 * @returns {Uint8Array} the block
 * @throws {RangeError} when the block would be longer than 4294967295 bytes
 */
export function encode(message) {
  if (!(message instanceof Message)) throw new TypeError('velkmsg: encode takes a Message');
  let header = '';
  let first = true;
  for (const [key, v] of fieldsOf(message)) {
    const pair = escapeKey(key) + '=' + (typeof v === 'string' ? escapeString(v) : escapeBytes(v));
    if (first) {
      header = pair;
      first = false;
    } else {
      header += '&' + pair;
    }
  }
  const body = message.body;
  const bodyLength = body === null ? 0 : body.length;
  const length = header.length + 2 + bodyLength;
  if (length > MAX_BLOCK) throw new RangeError(`velkmsg: the block would be ${length} bytes, more than ${MAX_BLOCK}`);
  const out = new Uint8Array(length);
  // The header is ASCII: one byte per char.
  if (header.length > 0) utf8.encodeInto(header, out);
  out[header.length] = CR;
  out[header.length + 1] = LF;
  if (bodyLength > 0) out.set(body, header.length + 2);
  return out;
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

/**
 * Unescapes the bytes [from, to) of the block: the held text (string or bytes), or null for a
 * bad escape. A raw zero ends the text and nothing after it is looked at; "%00" ends it too, but
 * the escapes after it must still be good.
 */
function unescapeBytes(block, from, to) {
  const out = new Uint8Array(to - from);
  let n = 0;
  let cut = false;
  for (let i = from; i < to; i++) {
    const c = block[i];
    if (c === 0) break;
    if (c === PCT) {
      if (i + 2 >= to) return null;
      const high = HEX_VALUE[block[i + 1]];
      const low = HEX_VALUE[block[i + 2]];
      if (high < 0 || low < 0) return null;
      i += 2;
      const b = (high << 4) | low;
      if (b === 0) cut = true;
      else if (!cut) out[n++] = b;
    } else if (!cut) {
      out[n++] = c;
    }
  }
  return textOfBytes(out.subarray(0, n));
}

/**
 * Unescapes the chars [from, to) of an all-ASCII header (so chars are bytes): as unescapeBytes.
 */
function unescapeAscii(header, block, from, to) {
  let s = header.slice(from, to);
  const zero = s.indexOf('\0');
  if (zero >= 0) s = s.slice(0, zero);
  if (s.indexOf('%') < 0) return s;
  let text;
  try {
    text = decodeURIComponent(s);
  } catch {
    // A bad escape, or escaped bytes that are not UTF-8: the byte loop tells which.
    return unescapeBytes(block, from, zero >= 0 ? from + zero : to);
  }
  const escapedZero = text.indexOf('\0');
  return escapedZero >= 0 ? text.slice(0, escapedZero) : text;
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError('velkmsg: decode takes a Uint8Array, an ArrayBuffer or a DataView');
}

/**
 * Decodes a block. The header runs to the first CR LF (the whole block when there is none); the
 * body is every byte after it, or null when none follows. The reader accepts more than the
 * encoder writes: lowercase hex digits, raw bytes outside the plain set, a closing "&".
 * @param {Uint8Array|ArrayBuffer|DataView|ArrayBufferView} bytes the block (not kept: the message holds copies)
 * @returns {Message}
 * @throws {VelkmsgError} for a refused block, with its code, exact text, pair and offset
 */
export function decode(bytes) {
  const block = asBytes(bytes);
  if (block.length === 0) throw failure(1, null, null);
  let end = block.indexOf(CR);
  while (end >= 0 && block[end + 1] !== LF) end = block.indexOf(CR, end + 1);
  const headerEnd = end < 0 ? block.length : end;
  const body = end >= 0 && end + 2 < block.length ? block.slice(end + 2) : null;
  const header = headerEnd === 0 ? '' : lossyUtf8.decode(block.subarray(0, headerEnd));
  const fields = NON_ASCII.test(header) ? readPairs(block, headerEnd, null) : readPairs(block, headerEnd, header);
  return messageOf(fields, body);
}

/**
 * Reads the pairs of the header block[0, headerEnd). `header` is the header as a string when it
 * is all ASCII (then chars and bytes line up), else null and every text goes through the bytes.
 */
function readPairs(block, headerEnd, header) {
  const fields = new Map();
  // A "&" that ends the header starts no further pair.
  const last = headerEnd > 0 && block[headerEnd - 1] === AMP ? headerEnd - 1 : headerEnd;
  let start = 0;
  let pair = 0;
  // An empty header holds no pairs; otherwise every "&" before `last` starts one more.
  while (headerEnd > 0) {
    pair++;
    let stop = header === null ? block.indexOf(AMP, start) : header.indexOf('&', start);
    if (stop < 0 || stop > last) stop = last;
    // Checks in the order 3, 7, 4, 5, 6.
    let eq = header === null ? block.indexOf(EQ, start) : header.indexOf('=', start);
    if (eq < 0 || eq >= stop) throw failure(3, pair, start);
    if (eq === start) throw failure(7, pair, start);
    const name = header === null ? unescapeBytes(block, start, eq) : unescapeAscii(header, block, start, eq);
    if (name === null) throw failure(4, pair, start);
    const value = header === null ? unescapeBytes(block, eq + 1, stop) : unescapeAscii(header, block, eq + 1, stop);
    if (value === null) throw failure(5, pair, start);
    const key = keyOf(name);
    if (fields.has(key)) throw failure(6, pair, start, name);
    fields.set(key, value);
    start = stop + 1;
    if (stop === last) break;
  }
  return fields;
}
