// SPDX-License-Identifier: MIT
// decode: a block to its message, or the failure that refuses it. The rules quoted in comments are
// docs/format.md's reading rules.
import { BYTES_KEY, MAX_BLOCK, strictUtf8, indexOfByte, headerText, isUtf8, bytesToBinary, copyBytes, asBytes } from './bytes.js';
import { failure } from './errors.js';
import { SEED, hashStep, hashEnd, UniqueKeys } from './unique-keys.js';
import { messageOf } from './message.js';

// The bytes and tables of the loops below are this module's own constants, as they were when the
// package was one file, not imports (an imported binding is read through its module cell).
const CR = 0x0d;
const LF = 0x0a;
const AMP = 0x26;
const EQ = 0x3d;
const PCT = 0x25;
const HEX = '0123456789ABCDEF';
/** KIND[b] while splitting a header: 0 an ordinary byte, 1 "&", 2 "=", 3 one the text reader looks at ("%", zero, 0x80-0xFF). */
const KIND = new Uint8Array(256);
/** HEX_VALUE[b]: the value of the hex digit b (either case), or -1. */
const HEX_VALUE = new Int8Array(256).fill(-1);
for (let b = 0; b < 256; b++) KIND[b] = b === AMP ? 1 : b === EQ ? 2 : b === PCT || b === 0 || b >= 0x80 ? 3 : 0;
for (let d = 0; d < 16; d++) {
  HEX_VALUE[HEX.charCodeAt(d)] = d;
  HEX_VALUE[HEX.toLowerCase().charCodeAt(d)] = d;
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
  if (headerEnd === 0) return messageOf([], [], body, null);
  // Arrays for a pair per eight bytes, cut to length at the end: pushing onto growing ones cost a
  // tenth of decoding many short fields.
  const room = (headerEnd >> 3) + 1;
  const keys = new Array(room);
  const values = new Array(room);
  // Sized for a pair per twelve bytes: the table seldom grows (growing cost a tenth of decoding
  // ten thousand short fields), and is not so large that making it costs much (a table twice too
  // large cost a twentieth of decoding a thousand). The message keeps it for lookups.
  const unique = new UniqueKeys(keys, (headerEnd / 12) | 0);
  // The header as a string of one char per byte.
  const n = readPairs(block, headerText(block, headerEnd), keys, values, unique);
  keys.length = n;
  values.length = n;
  return messageOf(keys, values, body, unique);
}

/**
 * Reads the pairs of a header (not empty; `header` holds its bytes one char per byte) into keys
 * and values from position 0 on, checking the names' uniqueness with `unique` (over keys), or
 * throws the failure. Returns how many it read.
 */
function readPairs(block, header, keys, values, unique) {
  const headerEnd = header.length;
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
      // Letters, digits and "_" lie between "&" and 0x80, and so does "=": one test for most
      // bytes, no table to load (digits, below "=", went to the table and cost a sixth of the loop).
      if (b > AMP && b < 0x80) {
        if (b === EQ) {
          eq = i;
          break;
        }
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
