// SPDX-License-Identifier: MIT
/**
 * velkmsg for browsers and Node: build, encode and decode velkmsg messages.
 *
 * A message is an ordered set of uniquely named fields plus an optional body. On the wire it is
 * `name=value` pairs, percent-escaped, joined by "&", then CR LF, then the body's bytes.
 *
 * Written from docs/format.md alone. The modules of lib/: bytes.js (byte tables, UTF-8, copies),
 * errors.js (failures and their texts), unique-keys.js (the uniqueness check of decode, the
 * constructor and encode's pairs), message.js (Message), encode.js, decode.js.
 *
 * @module velkmsg
 */

export { Message } from './lib/message.js';
export { VelkmsgError, DuplicateFieldError } from './lib/errors.js';
export { encode } from './lib/encode.js';
export { decode } from './lib/decode.js';
