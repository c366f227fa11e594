// SPDX-License-Identifier: MIT
// Seeded random messages and blocks for the property and differential tests.
import { Message, encode } from '../index.js';

/** A small seeded generator (SplitMix32 style), so a failing seed can be replayed. */
export function rng(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x9e3779b9) >>> 0;
    let z = s;
    z = Math.imul(z ^ (z >>> 16), 0x85ebca6b);
    z = Math.imul(z ^ (z >>> 13), 0xc2b2ae35);
    return (z ^ (z >>> 16)) >>> 0;
  };
  const below = (n) => next() % n;
  return { next, below, pick: (list) => list[below(list.length)], chance: (p) => below(1000) < p * 1000 };
}

// Bytes that matter to a reader: delimiters, hex digits of both cases, zero, CR, LF, high bytes.
const INTERESTING = [...'abAZ09_=&%+ .-~\r\n\0fFgG2345cCdDeE'].map((c) => c.charCodeAt(0)).concat([0x80, 0xc3, 0xa9, 0xe9, 0xff, 0xed, 0xa0, 0xef, 0xbb, 0xbf, 0xf0, 0x9f]);

/** A text of random bytes (no zero unless `zero`), mixing plain, interesting and any bytes. */
export function randomText(r, maxLength, zero = false) {
  const n = r.below(maxLength + 1);
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) {
    const k = r.below(10);
    let b = k < 4 ? 0x61 + r.below(26) : k < 8 ? r.pick(INTERESTING) : r.below(256);
    if (b === 0 && !zero) b = 1 + r.below(255);
    out[i] = b;
  }
  return out;
}

const UNICODE = ['é', '€', '😀', 'ß', 'Ω', ' ', '&', '=', '%', '-', '.', '~', '!', '*', "'", '(', ')', '+', '\r\n', 'x', 'Z', '9', '_', '\uFEFF'];

/** A random message: unique non-empty names, values as strings or bytes, sometimes a body. */
export function randomMessage(r, maxFields = 8) {
  const m = new Message();
  const n = r.below(maxFields + 1);
  for (let i = 0; i < n; i++) {
    let name = r.chance(0.5) ? randomText(r, 6) : Array.from({ length: 1 + r.below(5) }, () => r.pick(UNICODE)).join('');
    if (name.length === 0) name = 'n' + i;
    const value = r.chance(0.5) ? randomText(r, 20) : Array.from({ length: r.below(6) }, () => r.pick(UNICODE)).join('');
    if (!m.has(name)) m.add(name, value);
  }
  if (r.chance(0.4)) m.body = randomText(r, 12, true);
  return m;
}

/** A block to decode: an encoded random message, mutated a few times, or bytes at random. */
export function randomBlock(r) {
  const kind = r.below(10);
  if (kind === 0) {
    return randomText(r, 30, true);
  }
  let bytes = Array.from(encode(randomMessage(r, 5)));
  const mutations = kind < 3 ? 0 : 1 + r.below(3);
  for (let k = 0; k < mutations; k++) {
    const at = r.below(bytes.length + 1);
    const b = r.chance(0.7) ? r.pick(INTERESTING) : r.below(256);
    switch (r.below(6)) {
      case 0: bytes[at] = b; break;
      case 1: bytes.splice(at, 0, b); break;
      case 2: bytes.splice(at, 1); break;
      case 3: bytes = bytes.slice(0, at); break;
      case 4: { // repeat a stretch, which repeats names
        const from = r.below(bytes.length + 1);
        bytes.splice(at, 0, ...bytes.slice(from, from + r.below(12)));
        break;
      }
      default: { // lowercase an escape's hex digits
        const pct = bytes.indexOf(0x25, at);
        if (pct >= 0) for (const i of [pct + 1, pct + 2]) if (bytes[i] >= 0x41 && bytes[i] <= 0x46) bytes[i] += 0x20;
      }
    }
  }
  return Uint8Array.from(bytes.filter((b) => b !== undefined));
}
