// SPDX-License-Identifier: MIT
/**
 * velkmsg for browsers and Node: build, encode and decode velkmsg messages.
 *
 * A message is an ordered set of uniquely named fields plus an optional body. On the wire it is
 * `name=value` pairs, percent-escaped, joined by "&", then CR LF, then the body's bytes.
 * Written from docs/format.md; the rules quoted in comments are that document's reading rules.
 *
 * A message holds its fields in two arrays, in order: each name's key and each value. A name or
 * value whose bytes are valid UTF-8 is held as a JS string (the exact decoding of those bytes);
 * any other as a Uint8Array. A name's key is the string itself, or for a name that is not valid
 * UTF-8 a lone low surrogate followed by one char per byte: no well-formed string starts with a
 * lone low surrogate, so the two kinds never collide. Lookup by name goes through a Map from key
 * to position, built at the first lookup; decode and the constructor, which only need to know that
 * names are unique, use a cheaper table of their own (UniqueKeys).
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

/** WIRE_LENGTH[b]: how many bytes byte b takes on the wire, 1 or 3. */
const WIRE_LENGTH = new Uint8Array(256);
/** UPPER_HEX[d]: the byte of the uppercase hex digit d. */
const UPPER_HEX = new Uint8Array(16);
/** KIND[b] while splitting a header: 0 an ordinary byte, 1 "&", 2 "=", 3 one the text reader looks at ("%", zero, 0x80-0xFF). */
const KIND = new Uint8Array(256);
/** HEX_VALUE[b]: the value of the hex digit b (either case), or -1. */
const HEX_VALUE = new Int8Array(256).fill(-1);
for (let b = 0; b < 256; b++) {
  const plain = (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a) || b === 0x5f;
  WIRE_LENGTH[b] = plain ? 1 : 3;
  KIND[b] = b === AMP ? 1 : b === EQ ? 2 : b === PCT || b === 0 || b >= 0x80 ? 3 : 0;
}
for (let d = 0; d < 16; d++) {
  UPPER_HEX[d] = HEX.charCodeAt(d);
  HEX_VALUE[HEX.charCodeAt(d)] = d;
  HEX_VALUE[HEX.toLowerCase().charCodeAt(d)] = d;
}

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

/** `add` of a name that the message already holds; the message is left as it was. */
export class DuplicateFieldError extends Error {
  /** @param {string|Uint8Array} name the name as held: a string, or bytes that are not UTF-8 */
  constructor(name) {
    super(`velkmsg: the message already holds a field named "${printable(name)}"`);
    this.name = 'DuplicateFieldError';
    /** The name as a string (lossy when its bytes are not UTF-8). @type {string} */
    this.field = lossy(name);
  }
}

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

/**
 * A name or value given by the caller, as held: a string made well-formed (lone surrogates become
 * U+FFFD, as UTF-8 writes them), or bytes (copied). Null for a zero byte or U+0000.
 */
function hold(x, what) {
  if (typeof x === 'string') {
    if (x.length > 12) return x.indexOf('\0') >= 0 ? null : wellFormed(x);
    // A short text: one look at each char, no call out.
    let surrogate = false;
    for (let i = 0; i < x.length; i++) {
      const c = x.charCodeAt(i);
      if (c === 0) return null;
      if (c >= 0xd800 && c <= 0xdfff) surrogate = true;
    }
    return surrogate ? wellFormed(x) : x;
  }
  if (x instanceof Uint8Array) {
    if (x.indexOf(0) >= 0) return null;
    return isUtf8(x, x.length) ? strictUtf8.decode(x) : copyBytes(x);
  }
  throw new TypeError(`velkmsg: a field ${what} must be a string or a Uint8Array, not ${x === null ? 'null' : typeof x}`);
}

/** The key for looking a name up (a name with a zero byte is simply never found). */
function lookupKey(name) {
  if (typeof name === 'string') return wellFormed(name);
  if (name instanceof Uint8Array) return keyOf(textOfBytes(name));
  throw new TypeError(`velkmsg: a field name must be a string or a Uint8Array, not ${name === null ? 'null' : typeof name}`);
}

const zeroInName = (name) => new TypeError(`velkmsg: the name of field "${printable(name)}" holds a zero byte`);
const zeroInValue = (held) => new TypeError(`velkmsg: the value of field "${printable(held)}" holds a zero byte`);

/** Iterates a message's fields, giving each in the form `kind` asks for, skipping deleted ones. */
class FieldIterator {
  #keys;
  #values;
  #kind;
  #at = 0;
  constructor(keys, values, kind) {
    this.#keys = keys;
    this.#values = values;
    this.#kind = kind;
  }

  next() {
    const keys = this.#keys;
    let at = this.#at;
    while (at < keys.length && keys[at] === null) at++;
    if (at >= keys.length) {
      this.#at = at;
      return { value: undefined, done: true };
    }
    this.#at = at + 1;
    const key = keys[at];
    const v = this.#values[at];
    const kind = this.#kind;
    let value;
    if (kind === KEYS) value = key.charCodeAt(0) === 0xdc00 ? lossy(nameOfKey(key)) : key;
    else if (kind === VALUES) value = typeof v === 'string' ? v : lossyUtf8.decode(v);
    else value = [exactBytes(nameOfKey(key)), exactBytes(v)];
    return { value, done: false };
  }

  [Symbol.iterator]() {
    return this;
  }
}

/** FieldIterator for entries(), the common case, without the choice of form on each step. */
class EntryIterator {
  #keys;
  #values;
  #at = 0;
  constructor(keys, values) {
    this.#keys = keys;
    this.#values = values;
  }

  next() {
    const keys = this.#keys;
    let at = this.#at;
    while (at < keys.length && keys[at] === null) at++;
    if (at >= keys.length) {
      this.#at = at;
      return { value: undefined, done: true };
    }
    this.#at = at + 1;
    const key = keys[at];
    const v = this.#values[at];
    return {
      value: [key.charCodeAt(0) === 0xdc00 ? lossy(nameOfKey(key)) : key, typeof v === 'string' ? v : lossyUtf8.decode(v)],
      done: false,
    };
  }

  [Symbol.iterator]() {
    return this;
  }
}

const KEYS = 0;
const VALUES = 1;
const ENTRIES_BYTES = 3;

/** A per-process seed, so that names cannot be chosen to collide in UniqueKeys. */
const SEED = (Math.random() * 0x100000000) | 0;
/** Past this many probes for one name, UniqueKeys hands over to a Set. */
const MAX_PROBES = 32;
/** Below this many names, a new name is compared with each. */
const SMALL = 12;

/** One step of hashOf: the hash so far, with the next char (or byte) c. */
const hashStep = (h, c) => Math.imul(h ^ c, 0x5bd1e995) ^ (h >>> 13);
/** The end of hashOf. */
const hashEnd = (h) => {
  h = Math.imul(h ^ (h >>> 15), 0x2c1b3c6d);
  return h ^ (h >>> 12);
};

/** The hash of a key, from a per-process seed. */
function hashOf(key) {
  let h = SEED;
  for (let i = 0; i < key.length; i++) h = hashStep(h, key.charCodeAt(i));
  return hashEnd(h);
}

/**
 * Tells whether each key added is new, for decode and the constructor: an open-addressing table
 * of positions in `keys`, cheaper than a Map for the one question asked. Should names collide
 * (MAX_PROBES probes for one), it hands over to a Set, so no input costs more than a Set would.
 *
 * Each slot is two Int32s side by side, the position + 1 (0: empty) and the key's hash, so a probe
 * reads one cache line and compares keys only when the hashes match: with thousands of names the
 * table outgrows the cache, and a probe that also read a separate array of hashes and the key
 * missed the cache two or three times.
 */
class UniqueKeys {
  /** @param {string[]} keys @param {number} expected how many keys will likely be added */
  constructor(keys, expected = 0) {
    this.keys = keys;
    /** [pos + 1, hash] per slot; null until SMALL keys were added. @type {Int32Array|null} */
    this.slots = null;
    /** How many keys the table takes before it grows (half its slots). */
    this.room = 0;
    this.set = null;
    this.expected = expected;
  }

  /**
   * Adds keys[pos] (pos: how many were added before); false when it is already present. `hash`,
   * when given, is hashOf(key), found while reading the key's bytes.
   */
  add(key, pos, hash) {
    // The common case, kept small so that callers inline it: a table with room, a known hash.
    const slots = this.slots;
    if (slots !== null && pos < this.room && hash !== undefined) {
      const mask = slots.length - 2;
      for (let i = (hash << 1) & mask, probes = 0; probes <= MAX_PROBES; i = (i + 2) & mask, probes++) {
        const s = slots[i];
        if (s === 0) {
          slots[i] = pos + 1;
          slots[i + 1] = hash;
          return true;
        }
        if (slots[i + 1] === hash && this.keys[s - 1] === key) return false;
      }
    }
    return this.addSlowly(key, pos, hash);
  }

  /** add() for the other cases: few names so far, no table yet, a full table, a Set, a long probe. */
  addSlowly(key, pos, hash) {
    if (pos < SMALL) {
      // A few names: compared with each.
      const keys = this.keys;
      for (let i = 0; i < pos; i++) if (keys[i] === key) return false;
      return true;
    }
    if (this.set !== null) return this.set.size !== this.set.add(key).size;
    if (this.slots === null) {
      let size = 64;
      while (size < this.expected * 2) size *= 2;
      this.slots = new Int32Array(size * 2);
      this.room = size >> 1;
      for (let i = 0; i < pos; i++) this.insert(this.keys[i], i, hashOf(this.keys[i]));
    }
    return this.insert(key, pos, hash === undefined ? hashOf(key) : hash);
  }

  insert(key, pos, h) {
    if (pos >= this.room) this.grow();
    const slots = this.slots;
    const mask = slots.length - 2;
    for (let i = (h << 1) & mask, probes = 0; ; i = (i + 2) & mask) {
      const s = slots[i];
      if (s === 0) {
        slots[i] = pos + 1;
        slots[i + 1] = h;
        return true;
      }
      if (slots[i + 1] === h && this.keys[s - 1] === key) return false;
      if (++probes > MAX_PROBES) {
        this.slots = null;
        this.set = new Set(this.keys.slice(0, pos));
        return this.set.size !== this.set.add(key).size;
      }
    }
  }

  grow() {
    const old = this.slots;
    const slots = new Int32Array(old.length * 2);
    const mask = slots.length - 2;
    for (let j = 0; j < old.length; j += 2) {
      if (old[j] === 0) continue;
      let i = (old[j + 1] << 1) & mask;
      while (slots[i] !== 0) i = (i + 2) & mask;
      slots[i] = old[j];
      slots[i + 1] = old[j + 1];
    }
    this.slots = slots;
    this.room *= 2;
  }
}

/** A body given by the caller, as held: a copy of its bytes, or null. */
function toBody(body) {
  if (body === null || body === undefined) return null;
  if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return copyBytes(asBytes(body));
  throw new TypeError('velkmsg: a body must be a Uint8Array, an ArrayBuffer, an ArrayBufferView or null');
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
  /** The Map key of each field's name, in order; null where a field was deleted. @type {(string|null)[]} */
  #keys = [];
  /** Each field's held value; null where a field was deleted. @type {(string|Uint8Array|null)[]} */
  #values = [];
  /** How many deleted fields #keys still holds. */
  #holes = 0;
  /** Map key -> position, built at the first lookup by name. @type {Map<string, number>|null} */
  #index = null;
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
      init.#each((key, v) => {
        this.#keys.push(key);
        this.#values.push(v);
      });
      this.#body = init.#body === null ? null : copyBytes(init.#body);
      return;
    }
    if (typeof init === 'string') throw new TypeError('velkmsg: to read a block use decode(), not new Message(string)');
    if (Array.isArray(init)) {
      // Arrays of the final length: pushing onto growing ones cost an eighth of building a
      // message of many short fields. (A throw leaves them part filled, with the message.)
      const n = init.length;
      this.#keys = new Array(n);
      this.#values = new Array(n);
      const unique = new UniqueKeys(this.#keys, n);
      for (let i = 0; i < n; i++) this.#take(unique, init[i], i);
      return;
    }
    const unique = new UniqueKeys(this.#keys, 0);
    if (typeof init[Symbol.iterator] === 'function') {
      for (const pair of init) this.#take(unique, pair, this.#keys.length);
    } else if (typeof init === 'object') {
      for (const name of Object.keys(init)) this.#take(unique, [name, init[name]], this.#keys.length);
    } else {
      throw new TypeError('velkmsg: init must be an iterable of [name, value] pairs or a plain object');
    }
  }

  /** Puts the field of one [name, value] pair of the constructor's init at position pos, the next one. */
  #take(unique, pair, pos) {
    if (pair === null || typeof pair !== 'object' || pair.length !== 2) {
      throw new TypeError('velkmsg: each init entry must be a [name, value] pair');
    }
    const name = pair[0];
    let key;
    let hash;
    if (typeof name === 'string' && name.length <= 32) {
      // A short string name: checked and hashed in one look at each char.
      let h = SEED;
      let surrogate = false;
      for (let i = 0; i < name.length; i++) {
        const c = name.charCodeAt(i);
        if (c === 0) throw zeroInName(name);
        if (c >= 0xd800 && c <= 0xdfff) surrogate = true;
        h = hashStep(h, c);
      }
      key = surrogate ? wellFormed(name) : name;
      hash = surrogate ? undefined : hashEnd(h);
    } else {
      const n = hold(name, 'name');
      if (n === null) throw zeroInName(name);
      key = typeof n === 'string' ? n : keyOf(n);
    }
    const v = hold(pair[1], 'value');
    if (v === null) throw zeroInValue(nameOfKey(key));
    if (!unique.add(key, pos, hash)) throw new DuplicateFieldError(nameOfKey(key));
    this.#keys[pos] = key;
    this.#values[pos] = v;
  }

  /** Calls fn(key, heldValue) for each field in order. */
  #each(fn) {
    const keys = this.#keys;
    const values = this.#values;
    for (let i = 0; i < keys.length; i++) if (keys[i] !== null) fn(keys[i], values[i]);
  }

  /** The index from Map key to position, built on first use. */
  #indexed() {
    if (this.#index === null) {
      const index = new Map();
      const keys = this.#keys;
      for (let i = 0; i < keys.length; i++) if (keys[i] !== null) index.set(keys[i], i);
      this.#index = index;
    }
    return this.#index;
  }

  /**
   * The body's bytes, or null for none. On the wire a body of zero bytes and no body look the
   * same: a decoded message reports none as null. Each read gives a fresh copy, and setting it
   * copies what it is given: a message never shares bytes with its caller.
   * @type {Uint8Array|null}
   */
  get body() {
    return this.#body === null ? null : copyBytes(this.#body);
  }

  set body(value) {
    this.#body = toBody(value);
  }

  /** The number of fields. @type {number} */
  get size() {
    return this.#keys.length - this.#holes;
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
    const n = hold(name, 'name');
    if (n === null) throw zeroInName(name);
    const v = hold(value, 'value');
    if (v === null) throw zeroInValue(n);
    const key = typeof n === 'string' ? n : keyOf(n);
    const index = this.#indexed();
    if (index.has(key)) throw new DuplicateFieldError(n);
    index.set(key, this.#keys.length);
    this.#keys.push(key);
    this.#values.push(v);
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
    const n = hold(name, 'name');
    if (n === null) throw zeroInName(name);
    const v = hold(value, 'value');
    if (v === null) throw zeroInValue(n);
    const key = typeof n === 'string' ? n : keyOf(n);
    const index = this.#indexed();
    const at = index.get(key);
    if (at !== undefined) {
      this.#values[at] = v;
    } else {
      index.set(key, this.#keys.length);
      this.#keys.push(key);
      this.#values.push(v);
    }
    return this;
  }

  /**
   * The value as a string (lossy when its bytes are not valid UTF-8), or null when absent.
   * @param {string|Uint8Array} name
   * @returns {string|null}
   */
  get(name) {
    const at = this.#indexed().get(lookupKey(name));
    return at === undefined ? null : lossy(this.#values[at]);
  }

  /**
   * The value's exact bytes (a fresh copy), or null when absent.
   * @param {string|Uint8Array} name
   * @returns {Uint8Array|null}
   */
  getBytes(name) {
    const at = this.#indexed().get(lookupKey(name));
    return at === undefined ? null : exactBytes(this.#values[at]);
  }

  /**
   * Whether a field of that name is present.
   * @param {string|Uint8Array} name
   * @returns {boolean}
   */
  has(name) {
    return this.#indexed().has(lookupKey(name));
  }

  /**
   * Removes a field; the others keep their order.
   * @param {string|Uint8Array} name
   * @returns {boolean} whether it was present
   */
  delete(name) {
    const index = this.#indexed();
    const key = lookupKey(name);
    const at = index.get(key);
    if (at === undefined) return false;
    index.delete(key);
    this.#keys[at] = null;
    this.#values[at] = null;
    this.#holes++;
    if (this.#holes > 16 && this.#holes * 2 > this.#keys.length) {
      // Fresh arrays: an iterator already running keeps the ones it had.
      const keys = [];
      const values = [];
      this.#each((k, v) => {
        keys.push(k);
        values.push(v);
      });
      this.#keys = keys;
      this.#values = values;
      this.#holes = 0;
      this.#index = null;
    }
    return true;
  }

  /**
   * The names in order, as strings (lossy when not valid UTF-8).
   * @returns {IterableIterator<string>}
   */
  keys() {
    return new FieldIterator(this.#keys, this.#values, KEYS);
  }

  /**
   * The values in order, as strings (lossy when not valid UTF-8).
   * @returns {IterableIterator<string>}
   */
  values() {
    return new FieldIterator(this.#keys, this.#values, VALUES);
  }

  /**
   * [name, value] in order, as strings (lossy when not valid UTF-8).
   * @returns {IterableIterator<[string, string]>}
   */
  entries() {
    return new EntryIterator(this.#keys, this.#values);
  }

  /**
   * [name, value] in order, as their exact bytes (fresh copies).
   * @returns {IterableIterator<[Uint8Array, Uint8Array]>}
   */
  entriesBytes() {
    return new FieldIterator(this.#keys, this.#values, ENTRIES_BYTES);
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
    if (this.size !== other.size) return false;
    const a = [];
    this.#each((k, v) => a.push(k, v));
    let i = 0;
    let same = true;
    other.#each((k, v) => {
      same = same && k === a[i] && sameHeld(v, a[i + 1]);
      i += 2;
    });
    return same && sameBytes(this.#body ?? EMPTY, other.#body ?? EMPTY);
  }

  /**
   * The document `velkmsg decode --json` writes, which `velkmsg encode --json` reads back:
   * `{fields: [{name, value}, ...], body}`, a name or value as its string when it is UTF-8 and as
   * `{base64: "..."}` (its exact bytes) when not, the body in base64 or null.
   * @returns {{fields: {name: string|{base64: string}, value: string|{base64: string}}[], body: string|null}}
   */
  toJSON() {
    const json = (held) => (typeof held === 'string' ? held : { base64: base64Of(held) });
    const fields = [];
    this.#each((k, v) => fields.push({ name: json(nameOfKey(k)), value: json(v) }));
    return { fields, body: this.#body === null ? null : base64Of(this.#body) };
  }

  /**
   * What Node's util.inspect and console.log show: the fields in order, each name and value as its
   * string when it is UTF-8 and as its bytes when not, and the body. (Found by its registered
   * symbol, so browsers load the module without node:util.)
   */
  [Symbol.for('nodejs.util.inspect.custom')](depth, options, inspect) {
    if (depth < 0) return '[Message]';
    const shown = (held) => (typeof held === 'string' ? held : copyBytes(held));
    const fields = [];
    this.#each((k, v) => fields.push([shown(nameOfKey(k)), shown(v)]));
    const view = { fields, body: this.#body === null ? null : copyBytes(this.#body) };
    // Two levels (the list, each pair) stand for the message's one.
    const text = typeof inspect === 'function'
      ? inspect(view, { ...options, depth: options.depth === null ? null : depth + 1 })
      : JSON.stringify(this);
    return `Message(${this.size}) ${text}`;
  }

  /** @internal the keys and values arrays of a message (null keys: deleted fields) and its body, for encode. */
  static fieldsOf(message) {
    return [message.#keys, message.#values, message.#body];
  }

  /** @internal a message around fields and a body already checked. */
  static of(keys, values, body) {
    const m = new Message();
    m.#keys = keys;
    m.#values = values;
    m.#body = body;
    return m;
  }
}

const fieldsOf = Message.fieldsOf;
const messageOf = Message.of;
delete Message.fieldsOf;
delete Message.of;

const EMPTY = new Uint8Array(0);

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function sameHeld(a, b) {
  if (typeof a === 'string' || typeof b === 'string') return a === b;
  return sameBytes(a, b);
}

/** How many bytes the held string s takes on the wire (it is well-formed: no lone surrogates). */
function wireLengthOfString(s) {
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) n += WIRE_LENGTH[c];
    else if (c < 0x800) n += 6;
    else if (c >= 0xd800 && c <= 0xdbff) {
      n += 12; // with its low surrogate: four escaped bytes
      i++;
    } else n += 9;
  }
  return n;
}

/** How many bytes the chars [from, end) of a binary string (one char per byte) take on the wire. */
function wireLengthOfBinary(s, from) {
  let n = 0;
  for (let i = from; i < s.length; i++) n += WIRE_LENGTH[s.charCodeAt(i)];
  return n;
}

function wireLengthOfBytes(b) {
  let n = 0;
  for (let i = 0; i < b.length; i++) n += WIRE_LENGTH[b[i]];
  return n;
}

function writeByte(out, pos, b) {
  if (WIRE_LENGTH[b] === 1) {
    out[pos] = b;
    return pos + 1;
  }
  out[pos] = PCT;
  out[pos + 1] = UPPER_HEX[b >> 4];
  out[pos + 2] = UPPER_HEX[b & 15];
  return pos + 3;
}

/**
 * Writes the held string s as UTF-8, escaped, at out[pos]; returns the position after it. Kept
 * small for ASCII, so that encode inlines it (most names and values are a few ASCII chars, and the
 * call cost more than writing them); the first char above 0x7F hands over to writeUtf8.
 */
function writeString(out, pos, s) {
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0x80) return writeUtf8(out, pos, s, i);
    if (WIRE_LENGTH[c] === 1) {
      out[pos++] = c;
    } else {
      out[pos] = PCT;
      out[pos + 1] = UPPER_HEX[c >> 4];
      out[pos + 2] = UPPER_HEX[c & 15];
      pos += 3;
    }
  }
  return pos;
}

/** writeString from the char s[from] on. */
function writeUtf8(out, pos, s, from) {
  const n = s.length;
  for (let i = from; i < n; i++) {
    let c = s.charCodeAt(i);
    if (c < 0x80) {
      if (WIRE_LENGTH[c] === 1) {
        out[pos++] = c;
      } else {
        out[pos] = PCT;
        out[pos + 1] = UPPER_HEX[c >> 4];
        out[pos + 2] = UPPER_HEX[c & 15];
        pos += 3;
      }
    } else if (c < 0x800) {
      pos = writeByte(out, pos, 0xc0 | (c >> 6));
      pos = writeByte(out, pos, 0x80 | (c & 63));
    } else if (c >= 0xd800 && c <= 0xdbff) {
      c = 0x10000 + ((c - 0xd800) << 10) + (s.charCodeAt(++i) - 0xdc00);
      pos = writeByte(out, pos, 0xf0 | (c >> 18));
      pos = writeByte(out, pos, 0x80 | ((c >> 12) & 63));
      pos = writeByte(out, pos, 0x80 | ((c >> 6) & 63));
      pos = writeByte(out, pos, 0x80 | (c & 63));
    } else {
      pos = writeByte(out, pos, 0xe0 | (c >> 12));
      pos = writeByte(out, pos, 0x80 | ((c >> 6) & 63));
      pos = writeByte(out, pos, 0x80 | (c & 63));
    }
  }
  return pos;
}

function writeBinary(out, pos, s, from) {
  for (let i = from; i < s.length; i++) pos = writeByte(out, pos, s.charCodeAt(i));
  return pos;
}

function writeBytes(out, pos, b) {
  for (let i = 0; i < b.length; i++) pos = writeByte(out, pos, b[i]);
  return pos;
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
  const [keys, values, body] = fieldsOf(message);
  const bodyLength = body === null ? 0 : body.length;
  // One pass, into a block with room for every string as it stands with half as much again (a
  // string's escapes take two more bytes each), and for every byte text exactly. A field that
  // does not fit is written again into a grown block; the block is cut to its length at the end.
  // (Measuring every text first would read each char twice, which costs more than the cut.)
  let room = 2 + bodyLength + message.size * 2;
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    if (key === null) continue;
    const v = values[i];
    room += key.charCodeAt(0) === 0xdc00 ? wireLengthOfBinary(key, 1) : key.length + (key.length >> 1);
    room += typeof v === 'string' ? v.length + (v.length >> 1) : wireLengthOfBytes(v);
  }
  let out = new Uint8Array(room);
  let pos = 0;
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    if (key === null) continue;
    const v = values[i];
    const binaryKey = key.charCodeAt(0) === 0xdc00;
    const stringValue = typeof v === 'string';
    const at = pos;
    // Writes past the end are dropped by the typed array; then the field is written again into a
    // grown block.
    if (pos > 0) out[pos++] = AMP;
    pos = binaryKey ? writeBinary(out, pos, key, 1) : writeString(out, pos, key);
    out[pos++] = EQ;
    pos = stringValue ? writeString(out, pos, v) : writeBytes(out, pos, v);
    if (pos > out.length) {
      const need = at + 2 + (binaryKey ? wireLengthOfBinary(key, 1) : wireLengthOfString(key)) +
        (stringValue ? wireLengthOfString(v) : wireLengthOfBytes(v)) + 2 + bodyLength;
      if (need > MAX_BLOCK) throw new RangeError(`velkmsg: the block would be more than ${MAX_BLOCK} bytes`);
      const grown = new Uint8Array(Math.min(MAX_BLOCK, Math.max(need, out.length * 2)));
      grown.set(out.subarray(0, at));
      out = grown;
      pos = at;
      i--;
    }
  }
  const length = pos + 2 + bodyLength;
  if (length > MAX_BLOCK) throw new RangeError(`velkmsg: the block would be ${length} bytes, more than ${MAX_BLOCK}`);
  if (length > out.length) {
    const grown = new Uint8Array(length);
    grown.set(out.subarray(0, pos));
    out = grown;
  }
  out[pos] = CR;
  out[pos + 1] = LF;
  if (bodyLength > 0) out.set(body, pos + 2);
  return length === out.length ? out : out.slice(0, length);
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
  const text = out.subarray(0, n);
  return isUtf8(text, n) ? strictUtf8.decode(text) : text.slice();
}

/**
 * As unescapeBytes, for the common text that unescapes to ASCII: runs of raw bytes are sliced
 * from `header` (the header, one char per byte). Hands anything else to unescapeBytes.
 */
function unescapeText(header, block, from, to) {
  let s = '';
  let run = from;
  for (let i = from; i < to; i++) {
    const c = block[i];
    if (c === PCT) {
      if (i + 2 >= to) return null;
      const high = HEX_VALUE[block[i + 1]];
      const low = HEX_VALUE[block[i + 2]];
      if (high < 0 || low < 0) return null;
      const b = (high << 4) | low;
      if (b === 0 || b >= 0x80) return unescapeBytes(block, from, to);
      s += header.slice(run, i) + String.fromCharCode(b);
      i += 2;
      run = i + 1;
    } else if (c === 0) {
      return s + header.slice(run, i);
    } else if (c >= 0x80) {
      return unescapeBytes(block, from, to);
    }
  }
  return s + header.slice(run, to);
}

/** A Uint8Array over the bytes of any view or ArrayBuffer (not a copy). */
function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError('velkmsg: decode takes a Uint8Array, an ArrayBuffer or a DataView');
}

/**
 * One limit of decode's options: undefined for none, else an integer from 1 to MAX_BLOCK.
 * Anything else is refused, never read as no limit.
 */
function limitOf(options, name) {
  const v = options[name];
  if (v === undefined) return MAX_BLOCK;
  if (typeof v !== 'number' || Number.isNaN(v) || (Number.isFinite(v) && !Number.isInteger(v))) {
    throw new TypeError(`velkmsg: decode's ${name} must be an integer, not ${v === null ? 'null' : typeof v === 'number' ? v : typeof v}`);
  }
  if (v < 1 || v > MAX_BLOCK) throw new RangeError(`velkmsg: decode's ${name} must be from 1 to ${MAX_BLOCK}, not ${v}`);
  return v;
}

/** Where the pair after the first `maxFields` of the header [0, headerEnd) starts, or -1 when there is none. */
function pastLimit(block, headerEnd, maxFields) {
  let at = -1;
  for (let n = 0; n < maxFields; n++) {
    at = indexOfByte(block, AMP, at + 1);
    if (at < 0 || at >= headerEnd) return -1;
  }
  // A "&" that ends the header starts no pair.
  return at + 1 < headerEnd ? at + 1 : -1;
}

/**
 * Decodes a block. The header runs to the first CR LF (the whole block when there is none); the
 * body is every byte after it, or null when none follows. The reader accepts more than the
 * encoder writes: lowercase hex digits, raw bytes outside the plain set, a closing "&".
 *
 * `options.maxBytes` bounds the whole block's length, `options.maxFields` the pairs in its header
 * (as the reading rules split them: a closing "&" starts none); each is an integer from 1 to
 * 4294967295, absent (or undefined) for no limit. A block over a limit fails with code 8 before
 * any field is read, whatever else is wrong with it.
 * @param {Uint8Array|ArrayBuffer|DataView|ArrayBufferView} bytes the block (not kept: the message holds copies)
 * @param {{maxBytes?: number, maxFields?: number}} [options]
 * @returns {Message}
 * @throws {VelkmsgError} for a refused block, with its code, exact text, pair and offset
 * @throws {TypeError} for options that are not an object, an unknown option, or a limit that is not an integer
 * @throws {RangeError} for a limit below 1 or above 4294967295
 */
export function decode(bytes, options) {
  const block = asBytes(bytes);
  let maxFields = MAX_BLOCK;
  if (options !== undefined) {
    if (options === null || typeof options !== 'object') throw new TypeError('velkmsg: decode\'s options must be an object');
    for (const key of Object.keys(options)) {
      if (key !== 'maxBytes' && key !== 'maxFields') throw new TypeError(`velkmsg: decode takes no option ${JSON.stringify(key)} (only maxBytes and maxFields)`);
    }
    const maxBytes = limitOf(options, 'maxBytes');
    maxFields = limitOf(options, 'maxFields');
    if (block.length > maxBytes) throw failure(8, null, null);
  }
  if (block.length === 0) throw failure(1, null, null);
  let headerEnd = indexOfByte(block, CR, 0);
  while (headerEnd >= 0 && block[headerEnd + 1] !== LF) headerEnd = indexOfByte(block, CR, headerEnd + 1);
  if (headerEnd < 0) headerEnd = block.length;
  if (maxFields < headerEnd) {
    // A header of n bytes holds at most n pairs: only a smaller limit can be passed.
    const at = pastLimit(block, headerEnd, maxFields);
    if (at >= 0) throw failure(8, maxFields + 1, at);
  }
  const body = headerEnd + 2 < block.length ? copyBytes(block, headerEnd + 2) : null;
  if (headerEnd === 0) return messageOf([], [], body);
  // Arrays for a pair per eight bytes, cut to length at the end: pushing onto growing ones cost a
  // tenth of decoding many short fields.
  const room = (headerEnd >> 3) + 1;
  const keys = new Array(room);
  const values = new Array(room);
  // The header as a string of one char per byte.
  const n = readPairs(block, headerText(block, headerEnd), keys, values);
  keys.length = n;
  values.length = n;
  return messageOf(keys, values, body);
}

/**
 * Reads the pairs of a header (not empty; `header` holds its bytes one char per byte) into keys
 * and values from position 0 on, or throws the failure. Returns how many it read.
 */
function readPairs(block, header, keys, values) {
  const headerEnd = header.length;
  // Sized for a pair per twelve bytes: the table seldom grows (growing cost a tenth of decoding
  // ten thousand short fields), and is not so large that making it costs much (a table twice too
  // large cost a twentieth of decoding a thousand).
  const unique = new UniqueKeys(keys, (headerEnd / 12) | 0);
  // A "&" that ends the header starts no further pair; every other "&" starts one more.
  const last = header.charCodeAt(headerEnd - 1) === AMP ? headerEnd - 1 : headerEnd;
  let start = 0;
  let pair = 0;
  for (;;) {
    pair++;
    // The name, one byte at a time: where it ends, whether it holds a byte the text reader must
    // see, and its hash (right when it holds none).
    let eq = -1;
    let nameSpecial = false;
    let h = SEED;
    for (let i = start; i < last; i++) {
      const b = block[i];
      // Letters and "_" lie between "=" and 0x80: one test for most bytes, no table to load.
      if (b > EQ && b < 0x80) {
        h = hashStep(h, b);
        continue;
      }
      const kind = KIND[b];
      if (kind === 0) {
        h = hashStep(h, b);
      } else if (kind === 2) {
        eq = i;
        break;
      } else if (kind === 1) {
        break;
      } else {
        nameSpecial = true;
      }
    }
    // Checks in the order 3, 7, 4, 5, 6.
    if (eq < 0) throw failure(3, pair, start);
    if (eq === start) throw failure(7, pair, start);
    // The value ends at the next "&" (any later "=" is the value's). Its first bytes are looked at
    // one by one; past them its end is found by searching, and the text reader takes the value
    // (it slices a value with nothing to unescape): searching for the bytes it must look at too,
    // with a regular expression, cost more than its one look at each byte.
    let stop = eq + 1;
    let valueSpecial = false;
    const near = Math.min(last, eq + 17);
    for (; stop < near; stop++) {
      const b = block[stop];
      // Letters, digits, "=" lie between "&" and 0x80: one test for most bytes.
      if (b > AMP && b < 0x80) continue;
      if (b === AMP) break;
      if (KIND[b] === 3) valueSpecial = true;
    }
    if (stop === near && near < last) {
      stop = header.indexOf('&', near);
      if (stop < 0 || stop > last) stop = last;
      valueSpecial = true;
    }
    const name = nameSpecial ? unescapeText(header, block, start, eq) : header.slice(start, eq);
    if (name === null) throw failure(4, pair, start);
    const value = valueSpecial ? unescapeText(header, block, eq + 1, stop) : header.slice(eq + 1, stop);
    if (value === null) throw failure(5, pair, start);
    const key = typeof name === 'string' ? name : BYTES_KEY + bytesToBinary(name);
    if (!unique.add(key, pair - 1, nameSpecial ? undefined : hashEnd(h))) throw failure(6, pair, start, name);
    keys[pair - 1] = key;
    values[pair - 1] = value;
    if (stop >= last) return pair;
    start = stop + 1;
  }
}
