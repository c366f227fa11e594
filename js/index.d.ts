// SPDX-License-Identifier: MIT
/**
 * velkmsg for browsers and Node: build, encode and decode velkmsg messages.
 *
 * A message is an ordered set of uniquely named fields plus an optional body. On the wire it is
 * `name=value` pairs, percent-escaped, joined by "&", then CR LF, then the body's bytes
 * (docs/format.md in the velkmsg repository).
 *
 * @module velkmsg
 */

/** A name or value: a string (written as UTF-8) or any bytes but zero. */
export type Text = string | Uint8Array;

/**
 * A block that does not decode. `code` and `text` are those of the wire format's failure table;
 * `pair` and `offset` point at the pair that decided, as `velkmsg check` reports them.
 */
export class VelkmsgError extends Error {
  /** Failure code: 1 empty block, 3 a pair without "=", 4 bad escape in a name, 5 bad escape in a value, 6 repeated name, 7 a pair starting with "=", 8 over a limit of decode's options. */
  readonly code: number;
  /** The exact failure text, e.g. "missing '=' in name value pair" or "Could not add field a" (as a string, lossy if the name is not UTF-8). */
  readonly text: string;
  /** The exact failure text's bytes. */
  readonly textBytes: Uint8Array<ArrayBuffer>;
  /**
   * For people: "pair 2 at byte 4: Could not decode value", with control bytes and bytes that are
   * not UTF-8 shown as \xNN and a backslash as \\; `text` and `textBytes` are exact.
   */
  readonly message: string;
  /**
   * 1-based number of the pair that failed; null when the failure lies in no pair (code 1, and
   * code 8 for a block over maxBytes). Over maxFields: maxFields + 1.
   */
  readonly pair: number | null;
  /** Byte offset at which that pair starts; null when the failure lies in no pair. */
  readonly offset: number | null;
}

/**
 * Thrown by `add` (and the constructor) for a name the message already holds, the message left as
 * it was; and by `encode(pairs, body)` for a pair that repeats an earlier pair's name, then with
 * `code` 6 and `pair`.
 */
export class DuplicateFieldError extends Error {
  /** The name, as a string (lossy if it is not UTF-8). */
  readonly field: string;
  /**
   * 'velkmsg: the message already holds a field named "…"', or from `encode(pairs)` 'velkmsg: pair
   * 3 repeats the name "…" of an earlier pair', the name's control bytes and bytes that are not
   * UTF-8 shown as \xNN.
   */
  readonly message: string;
  /** From `encode(pairs)`: 6, the failure code of a repeated name; absent from `add`. */
  readonly code?: 6;
  /** From `encode(pairs)`: the 1-based number of the pair that repeats the name (the later one); absent from `add`. */
  readonly pair?: number;
}

/**
 * The `TypeError` that `encode(pairs)` throws for a pair no reader would take back: `code` 7 (an
 * empty name), 4 (a zero byte in the name) or 5 (in the value), and the 1-based `pair`. A type
 * for narrowing a caught error; at run time it is a plain `TypeError` with these two properties.
 */
export interface RefusedPairError extends TypeError {
  readonly code: 4 | 5 | 7;
  readonly pair: number;
}

/**
 * An ordered set of uniquely named fields plus an optional body. Names compare byte for byte
 * (case-sensitive); lookup by name takes constant time.
 *
 * Names and values come out as strings from `get`, iteration, `keys`, `values` and `entries`; a
 * name or value whose bytes are not valid UTF-8 reads as a string with U+FFFD in place of each bad
 * sequence (lossy). `getBytes` and `entriesBytes` give the exact bytes.
 *
 * A message never shares bytes with its caller: bytes given to the constructor, `add`, `set`,
 * the `body` setter and `decode` are copied, and `body`, `getBytes` and `entriesBytes` give fresh
 * copies on every call.
 */
export class Message implements Iterable<[string, string]> {
  /**
   * @param init fields to add in order: another Message (copied exactly, body included), an
   *   iterable of [name, value] pairs, or a plain object (its own enumerable keys in order).
   * @throws {DuplicateFieldError} when init names a field twice
   * @throws {TypeError} on a zero byte (U+0000), or a name or value that is neither string nor Uint8Array
   */
  constructor(init?: Message | Iterable<readonly [Text, Text]> | Record<string, Text>);

  /**
   * The body's bytes, or null for none. A decoded message reports a body of zero bytes as null.
   * Each read gives a fresh copy (changing it does not change the message); setting it copies the
   * bytes given (any view or an ArrayBuffer), so the caller may reuse them.
   */
  get body(): Uint8Array<ArrayBuffer> | null;
  set body(value: Uint8Array | ArrayBuffer | ArrayBufferView | null | undefined);

  /** The number of fields. */
  readonly size: number;

  /**
   * Appends a field.
   * @throws {DuplicateFieldError} when the name is present (nothing changes)
   * @throws {TypeError} on a zero byte (U+0000) in name or value, naming the field
   */
  add(name: Text, value: Text): this;

  /**
   * Sets a field's value: a present field keeps its place in the order and takes the new value;
   * a new name is appended at the end.
   * @throws {TypeError} on a zero byte (U+0000) in name or value, naming the field
   */
  set(name: Text, value: Text): this;

  /** The value as a string (lossy when its bytes are not valid UTF-8), or null when absent. */
  get(name: Text): string | null;

  /** The value's exact bytes (a fresh copy), or null when absent. */
  getBytes(name: Text): Uint8Array<ArrayBuffer> | null;

  /** Whether a field of that name is present. */
  has(name: Text): boolean;

  /** Removes a field; the others keep their order. Returns whether it was present. */
  delete(name: Text): boolean;

  /** The names in order, as strings (lossy when not valid UTF-8). */
  keys(): IterableIterator<string>;

  /** The values in order, as strings (lossy when not valid UTF-8). */
  values(): IterableIterator<string>;

  /** [name, value] in order, as strings (lossy when not valid UTF-8). */
  entries(): IterableIterator<[string, string]>;

  /** [name, value] in order, as their exact bytes (fresh copies). */
  entriesBytes(): IterableIterator<[Uint8Array<ArrayBuffer>, Uint8Array<ArrayBuffer>]>;

  /** Same as entries(). */
  [Symbol.iterator](): IterableIterator<[string, string]>;

  /**
   * Whether both messages carry the same bytes on the wire: the same fields, byte for byte, in
   * the same order, and the same body (no body and a body of zero bytes are equal).
   */
  equals(other: Message): boolean;

  /**
   * The document `velkmsg decode --json` writes (and `velkmsg encode --json` reads): each name
   * and value as its string when it is UTF-8, as `{base64}` (its exact bytes) when not; the body
   * in base64, or null. `JSON.stringify(message)` gives it.
   */
  toJSON(): MessageJSON;
}

/** A name or value in `Message.toJSON()`: its string when it is UTF-8, else its bytes in base64. */
export type JSONText = string | { base64: string };

/** What `Message.toJSON()` gives. */
export interface MessageJSON {
  fields: { name: JSONText; value: JSONText }[];
  body: string | null;
}

/** Limits for `decode`; each absent (or undefined) for none. */
export interface DecodeOptions {
  /** The most bytes the whole block may hold, body included: an integer from 1 to 4294967295. */
  maxBytes?: number;
  /** The most pairs its header may hold (a closing "&" starts none): an integer from 1 to 4294967295. */
  maxFields?: number;
}

/**
 * Encodes a message: every byte of a name or value other than A-Z, a-z, 0-9 and "_" is written
 * as "%" and two uppercase hex digits; pairs are joined by "&"; then CR LF and the body.
 * A message with an empty name encodes (as "=value") but does not decode back.
 * @throws {TypeError} when a body is given too: the message holds its own
 * @throws {RangeError} when the block would be longer than 4294967295 bytes
 */
export function encode(message: Message): Uint8Array<ArrayBuffer>;

/**
 * Encodes a host's own [name, value] pairs and a body without building a message: the bytes that
 * a `Message` made of the pairs, with that body, encodes to. `pairs` is any iterable of pairs but
 * a `Message` (an array, a `Map`, a generator, `URLSearchParams`); a plain object goes in as
 * `Object.entries(o)`. Names and values are read as the constructor reads them: a string as
 * UTF-8 (a lone surrogate as U+FFFD), a `Uint8Array` as its bytes; a string and its UTF-8 bytes
 * are one name. The body is any view or `ArrayBuffer` (only read), or null or absent for none.
 *
 * Refuses what no reader would take back. The first faulty pair decides; each pair is checked
 * for an empty name (code 7), a zero byte in its name (4), in its value (5), then for a name an
 * earlier pair had (6).
 * @throws {DuplicateFieldError} with `code` 6 and `pair`, the later pair, for a repeated name
 * @throws {TypeError} a {@link RefusedPairError}, with `code` 7, 4 or 5 and `pair`; or, without
 *   them, when pairs, a pair, a name, a value or the body is of another type
 * @throws {RangeError} when the block would be longer than 4294967295 bytes
 */
export function encode(
  pairs: Iterable<readonly [Text, Text]> & { readonly entriesBytes?: never },
  body?: Uint8Array | ArrayBuffer | ArrayBufferView | null,
): Uint8Array<ArrayBuffer>;

/**
 * Decodes a block. The header runs to the first CR LF (the whole block when there is none); the
 * body is every byte after it, or null when none follows. Accepts lowercase hex digits, raw bytes
 * outside the plain set and a closing "&". The message holds copies: the block is not kept.
 *
 * A block longer than `options.maxBytes`, or whose header holds more pairs than
 * `options.maxFields`, fails with code 8 ("message over decode limit") before any field is read,
 * whatever else is wrong with it: over maxBytes with pair and offset null, over maxFields at
 * pair maxFields + 1 and the byte where it starts.
 * @throws {VelkmsgError} for a refused block, with its code, exact text, pair and offset
 * @throws {TypeError} when options is not an object, names another key, or a limit is not an integer number
 * @throws {RangeError} when a limit is below 1 or above 4294967295
 */
export function decode(bytes: Uint8Array | ArrayBuffer | DataView | ArrayBufferView, options?: DecodeOptions): Message;
