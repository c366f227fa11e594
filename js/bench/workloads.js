// SPDX-License-Identifier: MIT
// The workloads of bench/workloads.cpp, generated the same way from the same seeds, so the
// JavaScript benchmark reads and writes the same fields and blocks as the C++ one.

const MASK = (1n << 64n) - 1n;

class Rng {
  constructor(seed) {
    this.state = BigInt(seed);
  }
  next() {
    this.state = (this.state + 0x9e3779b97f4a7c15n) & MASK;
    let z = this.state;
    z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & MASK;
    z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & MASK;
    return z ^ (z >> 31n);
  }
  below(n) {
    return Number(this.next() % BigInt(n));
  }
  between(lo, hi) {
    return lo + this.below(hi - lo + 1);
  }
  percent(p) {
    return this.below(100) < p;
  }
}

const lower = 'abcdefghijklmnopqrstuvwxyz_';
const alnum = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';

// Texts are built in arrays and joined, so each is one flat string, as a text read from a form or
// a file is (a string grown by += is a rope of one-char pieces).
const pick = (rng, from, n) => {
  const s = [];
  for (let i = 0; i < n; i++) s.push(from[rng.below(from.length)]);
  return s.join('');
};

function uniqueNames(rng, count, lo, hi) {
  const seen = new Set();
  const names = [];
  while (names.length < count) {
    const n = pick(rng, lower, rng.between(lo, hi));
    if (!seen.has(n)) {
      seen.add(n);
      names.push(n);
    }
  }
  return names;
}

function mixedValue(rng, n, pct, other) {
  const s = [];
  for (let i = 0; i < n; i++) s.push(rng.percent(pct) ? other[rng.below(other.length)] : alnum[rng.below(alnum.length)]);
  return s.join('');
}

function randomBytes(rng, n, nonZero) {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = nonZero ? 1 + rng.below(255) : rng.below(256);
  return out;
}

function withValues(rng, names, value) {
  return names.map((n) => [n, value(rng)]);
}

/** The escaped form, written apart from the package: the check of its encoder. */
function referenceEscape(bytes) {
  let out = '';
  for (const c of bytes) {
    const plain = (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a) || (c >= 0x30 && c <= 0x39) || c === 0x5f;
    out += plain ? String.fromCharCode(c) : '%' + c.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

const bytesOf = (x) => (typeof x === 'string' ? new TextEncoder().encode(x) : x);

/**
 * Each workload: `name`, `fields` ([name, value], strings, or Uint8Array values for "binary"),
 * `block` (the encoded bytes) and `header` (the header as a string: it is all ASCII).
 */
export function makeWorkloads(manyMax = 10000) {
  const all = [];
  {
    const rng = new Rng(1);
    all.push({ name: 'small', fields: withValues(rng, uniqueNames(rng, 8, 4, 12), (r) => mixedValue(r, r.between(8, 40), 15, ' -./:')) });
  }
  {
    const rng = new Rng(2);
    all.push({ name: 'form', fields: withValues(rng, uniqueNames(rng, 64, 6, 20), (r) => mixedValue(r, r.between(20, 200), 10, ' -./:,;&=+%?@!')) });
  }
  {
    const rng = new Rng(3);
    all.push({ name: 'binary', fields: withValues(rng, uniqueNames(rng, 16, 4, 12), (r) => randomBytes(r, 256, true)) });
  }
  for (let n = 1000; n <= manyMax; n *= 10) {
    const fields = [];
    for (let i = 0; i < n; i++) fields.push(['k' + i, 'v' + i]);
    all.push({ name: `many-${n}`, fields });
  }
  for (const w of all) {
    w.header = w.fields.map(([n, v]) => referenceEscape(bytesOf(n)) + '=' + referenceEscape(bytesOf(v))).join('&');
    w.block = new TextEncoder().encode(w.header + '\r\n');
  }
  return all;
}
