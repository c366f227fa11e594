// SPDX-License-Identifier: MIT
// encode: a message, or a host's own [name, value] pairs and a body, to its block.
import { MAX_BLOCK, utf8, strictUtf8, isUtf8, keyOf, nameOfKey, wellFormed, asBytes } from './bytes.js';
import { DuplicateFieldError, pairFault } from './errors.js';
import { Message, fieldsOf } from './message.js';
import { SMALL, hashOf, UniqueKeys } from './unique-keys.js';

// The bytes and tables of the loops below are this module's own constants, as they were when the
// package was one file, not imports (an imported binding is read through its module cell).
const CR = 0x0d;
const LF = 0x0a;
const AMP = 0x26;
const EQ = 0x3d;
const PCT = 0x25;
const HEX = '0123456789ABCDEF';
/** WIRE_LENGTH[b]: how many bytes byte b takes on the wire, 1 or 3. */
const WIRE_LENGTH = new Uint8Array(256);
/** UPPER_HEX[d]: the byte of the uppercase hex digit d. */
const UPPER_HEX = new Uint8Array(16);
for (let b = 0; b < 256; b++) {
  const plain = (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a) || b === 0x5f;
  WIRE_LENGTH[b] = plain ? 1 : 3;
}
for (let d = 0; d < 16; d++) UPPER_HEX[d] = HEX.charCodeAt(d);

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

/**
 * writeString for a name or value of encode's pairs: -1 at a U+0000. (A held string has none, and
 * the test in writeString cost a message's encode 3% more instructions on the form workload.)
 */
function writePairText(out, pos, s) {
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0x80) return writeUtf8(out, pos, s, i);
    if (WIRE_LENGTH[c] === 1) {
      out[pos++] = c;
    } else {
      if (c === 0) return -1;
      out[pos] = PCT;
      out[pos + 1] = UPPER_HEX[c >> 4];
      out[pos + 2] = UPPER_HEX[c & 15];
      pos += 3;
    }
  }
  return pos;
}

/**
 * writeString from the char s[from] on; -1 at a U+0000 (which a held string never has). A lone
 * surrogate is written as U+FFFD, as UTF-8 encoders write it (a held string has none; a host's
 * own may).
 */
function writeUtf8(out, pos, s, from) {
  const n = s.length;
  for (let i = from; i < n; i++) {
    let c = s.charCodeAt(i);
    if (c < 0x80) {
      if (WIRE_LENGTH[c] === 1) {
        out[pos++] = c;
      } else {
        if (c === 0) return -1;
        out[pos] = PCT;
        out[pos + 1] = UPPER_HEX[c >> 4];
        out[pos + 2] = UPPER_HEX[c & 15];
        pos += 3;
      }
    } else if (c < 0x800) {
      pos = writeByte(out, pos, 0xc0 | (c >> 6));
      pos = writeByte(out, pos, 0x80 | (c & 63));
    } else if (c >= 0xd800 && c <= 0xdbff && i + 1 < n && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      c = 0x10000 + ((c - 0xd800) << 10) + (s.charCodeAt(++i) - 0xdc00);
      pos = writeByte(out, pos, 0xf0 | (c >> 18));
      pos = writeByte(out, pos, 0x80 | ((c >> 12) & 63));
      pos = writeByte(out, pos, 0x80 | ((c >> 6) & 63));
      pos = writeByte(out, pos, 0x80 | (c & 63));
    } else {
      if ((c & 0xf800) === 0xd800) c = 0xfffd;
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

/** writeBytes of b[from, end) for a name or value of encode's pairs: -1 at a zero byte. */
function writeBytesChecked(out, pos, b, from, end) {
  for (let i = from; i < end; i++) {
    const c = b[i];
    if (WIRE_LENGTH[c] === 1) {
      out[pos++] = c;
    } else {
      if (c === 0) return -1;
      out[pos] = PCT;
      out[pos + 1] = UPPER_HEX[c >> 4];
      out[pos + 2] = UPPER_HEX[c & 15];
      pos += 3;
    }
  }
  return pos;
}

/**
 * Encodes a message, or a host's own [name, value] pairs and a body without building a message:
 * every byte of a name or value other than A-Z, a-z, 0-9 and "_" is written as "%" and two
 * uppercase hex digits; pairs are joined by "&"; then CR LF and the body.
 *
 * A message with an empty name encodes (as "=value") but does not decode back. Pairs give the
 * bytes `new Message(pairs)` with that body would give, and are refused where no reader would
 * take them back: the first faulty pair decides, each pair checked for an empty name (code 7), a
 * zero byte in its name (4) or value (5), then a name an earlier pair had (6).
 * @param {Message|Iterable<[string|Uint8Array, string|Uint8Array]>} source a Message, or an
 *   iterable (an array, a Map, a generator) of [name, value] pairs, each a string or a Uint8Array
 * @param {Uint8Array|ArrayBuffer|ArrayBufferView|null} [body] with pairs: the body, or none
 * @returns {Uint8Array} the block
 * @throws {DuplicateFieldError} with `code` 6 and the 1-based `pair`, for a repeated name
 * @throws {TypeError} with `code` 7, 4 or 5 and `pair` for a refused pair; without them for a
 *   source, pair, name, value or body of another type, or a body given with a Message
 * @throws {RangeError} when the block would be longer than 4294967295 bytes
 */
export function encode(source, body) {
  if (source instanceof Message) {
    if (body !== undefined) throw new TypeError('velkmsg: encode(message) takes no body: the message holds its own');
    return encodeMessage(source);
  }
  return encodePairs(source, body);
}

function encodeMessage(message) {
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

/**
 * The blocks encode(pairs) writes in (OUT, the finished block copied out of it) and turns an array's
 * long string texts into UTF-8 in (IN). A call takes them for its own while `busy` is false; a call
 * made meanwhile, from a pair's getter or iterator, writes in a block of its own. They are this
 * module's constants because the engine reads and writes a block it knows as a constant faster
 * than one held in a variable (and a fresh block for every call, cut to its length at the end, had
 * been a tenth of the form workload's encode). What a call leaves in them is never handed out.
 */
const SCRATCH_MAX = 1 << 16;
const IN = new Uint8Array(SCRATCH_MAX);
const OUT = new Uint8Array(SCRATCH_MAX);
let busy = false;
/**
 * A string text of LONG chars or more is escaped from its bytes in IN, when such texts hold JOINED
 * chars or more; others char by char, which costs less than joining them and the TextEncoder's call.
 */
const LONG = 16;
const JOINED = 256;

/** The room a pair's name or value likely takes on the wire: a string as it stands and half again, bytes three each. */
const roomOf = (x) => (typeof x === 'string' ? x.length + (x.length >> 1) : x instanceof Uint8Array ? x.length * 3 : 0);

const typeName = (x) => (x === null ? 'null' : typeof x);

/** writeBytesChecked of IN[from, end), into OUT as the constant it is when out is OUT. */
const writeFromIn = (out, pos, from, end) =>
  out === OUT ? writeBytesChecked(OUT, pos, IN, from, end) : writeBytesChecked(out, pos, IN, from, end);

function encodePairs(pairs, body) {
  if (pairs === null || pairs === undefined || typeof pairs === 'string' || typeof pairs[Symbol.iterator] !== 'function') {
    throw new TypeError('velkmsg: encode takes a Message or an iterable of [name, value] pairs (Object.entries(o) for an object)');
  }
  let tail = null;
  if (body !== null && body !== undefined) {
    if (!(body instanceof ArrayBuffer || ArrayBuffer.isView(body))) {
      throw new TypeError('velkmsg: a body must be a Uint8Array, an ArrayBuffer, an ArrayBufferView or null');
    }
    tail = asBytes(body);
  }
  if (busy) return writePairs(pairs, tail, false);
  busy = true;
  try {
    return writePairs(pairs, tail, true);
  } finally {
    busy = false;
  }
}

/**
 * encode(pairs, body) for a checked body: checks and writes each pair in one pass, into a block
 * sized from the pairs' lengths (an array's; an iterable's grows), without a message; in IN and
 * OUT when `own`. A pair's name is the same name whether given as a string or as its UTF-8 bytes,
 * and repeats are found with the table of the constructor and decode (UniqueKeys), so a flood of
 * colliding names costs no more than a Set.
 *
 * An array's long string names and values are first joined and turned into UTF-8 in IN by one call
 * of the TextEncoder, which reads chars several times faster than a loop of charCodeAt; when each
 * of their chars is ASCII, each such text is escaped from its bytes there. A long text read again
 * in the pass that is not the one joined (a getter's, an iterator's) turns that off for the rest.
 */
function writePairs(pairs, tail, own) {
  const list = Array.isArray(pairs) ? pairs : null;
  const count = list === null ? 0 : list.length;
  let room = 64;
  let long = 0; // chars of long string texts
  for (let i = 0; i < count; i++) {
    const pair = list[i];
    if (pair !== null && typeof pair === 'object') {
      const name = pair[0];
      const value = pair[1];
      room += 2 + roomOf(name) + roomOf(value);
      if (typeof name === 'string' && name.length >= LONG) long += name.length;
      if (typeof value === 'string' && value.length >= LONG) long += value.length;
    }
  }
  const texts = []; // the long texts joined, in order, up to SCRATCH_MAX chars
  let joined = false; // while true, texts[t] has its bytes at IN[inPos]
  if (own && long >= JOINED) {
    let all = '';
    for (let i = 0; i < count; i++) {
      const pair = list[i];
      if (pair !== null && typeof pair === 'object') {
        const name = pair[0];
        const value = pair[1];
        if (typeof name === 'string' && name.length >= LONG && all.length + name.length <= SCRATCH_MAX) {
          texts.push(name);
          all += name;
        }
        if (typeof value === 'string' && value.length >= LONG && all.length + value.length <= SCRATCH_MAX) {
          texts.push(value);
          all += value;
        }
      }
    }
    const { read, written } = utf8.encodeInto(all, IN);
    joined = read === all.length && written === all.length;
  }
  let t = 0;
  let inPos = 0;
  let out = own && room <= SCRATCH_MAX ? OUT : new Uint8Array(Math.min(Math.max(room, 1024), MAX_BLOCK));
  const keys = list === null ? [] : new Array(count);
  const unique = new UniqueKeys(keys, count);
  let pos = 0;
  let k = 0;
  for (const pair of pairs) {
    if (pair === null || typeof pair !== 'object' || pair.length !== 2) {
      throw new TypeError(`velkmsg: pair ${k + 1} must be a [name, value] pair`);
    }
    const name = pair[0];
    const value = pair[1];
    const stringName = typeof name === 'string';
    if (!stringName && !(name instanceof Uint8Array)) {
      throw new TypeError(`velkmsg: the name of pair ${k + 1} must be a string or a Uint8Array, not ${typeName(name)}`);
    }
    if (name.length === 0) throw pairFault(7, k + 1);
    const stringValue = typeof value === 'string';
    // Where the name's and the value's bytes start in IN, or -1.
    let nameIn = -1;
    let valueIn = -1;
    if (joined && stringName && name.length >= LONG) {
      joined = name === texts[t++];
      nameIn = inPos;
      inPos += name.length;
    }
    if (joined && stringValue && value.length >= LONG) {
      joined = value === texts[t++];
      valueIn = inPos;
      inPos += value.length;
    }
    if (!joined) nameIn = valueIn = -1;
    const at = pos;
    let nameEnd;
    for (;;) {
      // Writes past the end are dropped by the typed array, and pos still counts them: the pair
      // is then written again into a block grown to hold it.
      if (k > 0) out[pos++] = AMP;
      const nameStart = pos;
      if (nameIn >= 0) pos = writeFromIn(out, pos, nameIn, nameIn + name.length);
      else pos = stringName ? writePairText(out, pos, name) : writeBytesChecked(out, pos, name, 0, name.length);
      if (pos < 0) throw pairFault(4, k + 1, name);
      nameEnd = pos - nameStart;
      if (!stringValue && !(value instanceof Uint8Array)) {
        throw new TypeError(`velkmsg: the value of pair ${k + 1} must be a string or a Uint8Array, not ${typeName(value)}`);
      }
      out[pos++] = EQ;
      if (valueIn >= 0) pos = writeFromIn(out, pos, valueIn, valueIn + value.length);
      else pos = stringValue ? writePairText(out, pos, value) : writeBytesChecked(out, pos, value, 0, value.length);
      if (pos < 0) throw pairFault(5, k + 1, name);
      if (pos <= out.length) break;
      if (pos > MAX_BLOCK) throw new RangeError(`velkmsg: the block would be more than ${MAX_BLOCK} bytes`);
      const grown = new Uint8Array(Math.min(MAX_BLOCK, Math.max(pos, out.length * 2)));
      grown.set(out.subarray(0, at));
      out = grown;
      pos = at;
    }
    // The name's key, as a message keys it: a name written as one byte a char is plain ASCII and
    // its own key; another string, made well-formed; bytes, their string when they are UTF-8.
    let key;
    if (stringName) key = nameEnd === name.length ? name : wellFormed(name);
    else key = isUtf8(name, name.length) ? strictUtf8.decode(name) : keyOf(name);
    // Hashed apart from writing it: hashing each name while writing it made the many-1000 pairs
    // a sixth faster but the form pairs a tenth slower, in the benchmark's order of workloads
    // (the engine compiled the loops worse), and form is the row nearest its goal.
    if (!unique.add(key, k, k < SMALL ? undefined : hashOf(key))) throw new DuplicateFieldError(nameOfKey(key), k + 1);
    keys[k++] = key;
  }
  const bodyLength = tail === null ? 0 : tail.length;
  const length = pos + 2 + bodyLength;
  if (length > MAX_BLOCK) throw new RangeError(`velkmsg: the block would be ${length} bytes, more than ${MAX_BLOCK}`);
  let block;
  if (bodyLength === 0 && pos + 2 <= out.length) {
    out[pos] = CR;
    out[pos + 1] = LF;
    block = out.slice(0, length);
  } else {
    block = new Uint8Array(length);
    block.set(out.subarray(0, pos));
    block[pos] = CR;
    block[pos + 1] = LF;
    if (bodyLength > 0) block.set(tail, pos + 2);
  }
  return block;
}
