// SPDX-License-Identifier: MIT
// Message: an ordered set of uniquely named fields plus an optional body.
//
// A message holds its fields in two arrays, in order: each name's key and each value. A name or
// value whose bytes are valid UTF-8 is held as a JS string (the exact decoding of those bytes);
// any other as a Uint8Array. A name's key is the string itself, or for a name that is not valid
// UTF-8 a lone low surrogate followed by one char per byte: no well-formed string starts with a
// lone low surrogate, so the two kinds never collide. Lookup by name goes through a Map from key
// to position; decode and the constructor, which only need to know that names are unique, use a
// cheaper table of their own (UniqueKeys), and lookups use that table until the first change, when
// the Map is built.
import { strictUtf8, lossyUtf8, wellFormed, isUtf8, textOfBytes, keyOf, nameOfKey, copyBytes, lossy, exactBytes, asBytes, base64Of } from './bytes.js';
import { DuplicateFieldError, zeroInName, zeroInValue } from './errors.js';
import { SEED, hashStep, hashEnd, hashOf, UniqueKeys } from './unique-keys.js';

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

/** The message's arrays and body, for encode; set by Message's static block. */
let fieldsOf;
/** A message around fields and a body already checked, for decode; set by Message's static block. */
let messageOf;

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
  /** Map key -> position, built at the first change (or lookup without #table). @type {Map<string, number>|null} */
  #index = null;
  /**
   * The table decode or the constructor checked the names with, kept for lookups until the first
   * change: building a Map of a thousand names cost a third of decoding them and looking each up.
   * @type {UniqueKeys|null}
   */
  #table = null;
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
      if (unique.keepsForLookup(n)) this.#table = unique;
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
    if (unique.keepsForLookup(this.#keys.length)) this.#table = unique;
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

  /** The index from Map key to position, built on first use; from then on the only one. */
  #indexed() {
    if (this.#index === null) {
      this.#table = null;
      const index = new Map();
      const keys = this.#keys;
      for (let i = 0; i < keys.length; i++) if (keys[i] !== null) index.set(keys[i], i);
      this.#index = index;
    }
    return this.#index;
  }

  /** The position of the field named `name`, or -1. */
  #positionOf(name) {
    const table = this.#table;
    if (table !== null) {
      let at;
      if (typeof name === 'string') {
        // The hash of a name that is its own key (no lone surrogate), in one look at each char.
        let h = SEED;
        let surrogate = false;
        for (let i = 0; i < name.length; i++) {
          const c = name.charCodeAt(i);
          if (c >= 0xd800 && c <= 0xdfff) surrogate = true;
          h = hashStep(h, c);
        }
        at = surrogate ? -2 : table.find(name, hashEnd(h), this.#keys.length);
      }
      if (at === undefined || at === -2) {
        const key = lookupKey(name);
        at = table.find(key, hashOf(key), this.#keys.length);
      }
      if (at !== -2) return at;
    }
    const at = this.#indexed().get(lookupKey(name));
    return at === undefined ? -1 : at;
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
    const at = this.#positionOf(name);
    return at < 0 ? null : lossy(this.#values[at]);
  }

  /**
   * The value's exact bytes (a fresh copy), or null when absent.
   * @param {string|Uint8Array} name
   * @returns {Uint8Array|null}
   */
  getBytes(name) {
    const at = this.#positionOf(name);
    return at < 0 ? null : exactBytes(this.#values[at]);
  }

  /**
   * Whether a field of that name is present.
   * @param {string|Uint8Array} name
   * @returns {boolean}
   */
  has(name) {
    return this.#positionOf(name) >= 0;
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

  static {
    // For encode and decode, which the module exports these to; the package does not.
    fieldsOf = (message) => [message.#keys, message.#values, message.#body];
    messageOf = (keys, values, body, table) => {
      const m = new Message();
      m.#keys = keys;
      m.#values = values;
      m.#body = body;
      if (table !== null && table.keepsForLookup(keys.length)) m.#table = table;
      return m;
    };
  }
}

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

export { fieldsOf, messageOf };
