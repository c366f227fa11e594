// SPDX-License-Identifier: MIT
// Model-based: random sequences of every operation that changes a message (add, set, delete, many
// deletes at once, body set and removed, decode(encode(m)), copy) run on a Message and on a model (a Map from the name's
// bytes to the value's bytes, in insertion order, and a body); after each step the message's
// fields, order, size, lookups and encoding (of the message, and of its fields as pairs) must be the
// model's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { Message, DuplicateFieldError, VelkmsgError, decode, encode } from '../index.js';

const enc = new TextEncoder();
const hex = (b) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
const bytesOf = (t) => (typeof t === 'string' ? enc.encode(t) : Uint8Array.from(t));
const PLAIN = /[A-Za-z0-9_]/;

/** The block the model encodes to, escaped byte by byte as docs/format.md writes it. */
function modelBlock(model) {
  const esc = (b) => Array.from(b, (x) => (PLAIN.test(String.fromCharCode(x)) ? String.fromCharCode(x) : `%${x.toString(16).toUpperCase().padStart(2, '0')}`)).join('');
  const header = [...model.fields.values()].map(({ name, value }) => `${esc(name)}=${esc(value)}`).join('&');
  return hex([...enc.encode(`${header}\r\n`), ...(model.body ?? [])]);
}

/** Checks the message against the model, field by field and as a block. */
function check(model, m) {
  const expected = [...model.fields.values()];
  assert.equal(m.size, expected.length);
  assert.deepEqual([...m.entriesBytes()].map(([n, v]) => [hex(n), hex(v)]), expected.map(({ name, value }) => [hex(name), hex(value)]));
  for (const { name, value } of expected) assert.equal(hex(m.getBytes(name)), hex(value));
  // A body of zero bytes set is one; decoded, it reads as none.
  assert.equal(m.body === null ? null : hex(m.body), model.body === null ? null : hex(model.body));
  assert.equal(hex(encode(m)), modelBlock(model));
  // The same fields as a host's own pairs: the same block, or refused at the empty name.
  const pairs = [...m.entriesBytes()];
  if (model.fields.has('')) {
    const at = [...model.fields.keys()].indexOf('') + 1;
    assert.throws(() => encode(pairs, m.body), (e) => e instanceof TypeError && e.code === 7 && e.pair === at);
  } else {
    assert.equal(hex(encode(pairs, m.body)), modelBlock(model));
  }
}

const hasZero = (b) => b.includes(0);

class Add {
  constructor(name, value) { Object.assign(this, { name, value }); }
  check() { return true; }
  run(model, real) {
    const [n, v] = [bytesOf(this.name), bytesOf(this.value)];
    const key = hex(n);
    if (hasZero(n) || hasZero(v)) {
      assert.throws(() => real.m.add(this.name, this.value), TypeError);
    } else if (model.fields.has(key)) {
      assert.throws(() => real.m.add(this.name, this.value), DuplicateFieldError);
    } else {
      assert.equal(real.m.add(this.name, this.value), real.m);
      model.fields.set(key, { name: n, value: v });
    }
    check(model, real.m);
  }
  toString() { return `add(${JSON.stringify(String(this.name))}, ${JSON.stringify(String(this.value))})`; }
}

class SetField extends Add {
  run(model, real) {
    const [n, v] = [bytesOf(this.name), bytesOf(this.value)];
    if (hasZero(n) || hasZero(v)) {
      assert.throws(() => real.m.set(this.name, this.value), TypeError);
    } else {
      real.m.set(this.name, this.value);
      const key = hex(n);
      // A present name keeps its place: Map.set does the same.
      model.fields.set(key, { name: n, value: v });
    }
    check(model, real.m);
  }
  toString() { return `set(${JSON.stringify(String(this.name))}, ${JSON.stringify(String(this.value))})`; }
}

class Delete {
  constructor(name) { this.name = name; }
  check() { return true; }
  run(model, real) {
    const key = hex(bytesOf(this.name));
    assert.equal(real.m.delete(this.name), model.fields.has(key));
    model.fields.delete(key);
    check(model, real.m);
  }
  toString() { return `delete(${JSON.stringify(String(this.name))})`; }
}

class SetBody {
  constructor(body) { this.body = body; }
  check() { return true; }
  run(model, real) {
    real.m.body = this.body;
    model.body = this.body === null ? null : Uint8Array.from(this.body);
    check(model, real.m);
  }
  toString() { return `body = ${this.body === null ? 'null' : `[${this.body}]`}`; }
}

class RoundTrip {
  check() { return true; }
  run(model, real) {
    const block = encode(real.m);
    if (model.fields.has('')) {
      // A field with the empty name encodes, but no reader takes it back.
      assert.throws(() => decode(block), (e) => e instanceof VelkmsgError && e.code === 7);
    } else {
      real.m = decode(block);
      if (model.body !== null && model.body.length === 0) model.body = null;
    }
    check(model, real.m);
  }
  toString() { return 'm = decode(encode(m))'; }
}

class Copy {
  check() { return true; }
  run(model, real) {
    const original = real.m;
    const copy = new Message(original);
    assert.ok(copy.equals(original));
    // Changing the original leaves the copy as it was.
    original.set('copy_check', 'x').body = Uint8Array.of(9);
    if (original.size > 1) original.delete([...original.keys()][0]);
    real.m = copy;
    check(model, real.m);
  }
  toString() { return 'm = new Message(m)'; }
}

/** Sets k0 .. k(count-1), then deletes those whose number is not a multiple of `keep`: many deletions at once. */
class SetManyDeleteMost {
  constructor(count, keep) { Object.assign(this, { count, keep }); }
  check() { return true; }
  run(model, real) {
    for (let i = 0; i < this.count; i++) {
      real.m.set(`k${i}`, `${i}`);
      const n = enc.encode(`k${i}`);
      model.fields.set(hex(n), { name: n, value: enc.encode(`${i}`) });
    }
    for (let i = 0; i < this.count; i++) {
      if (i % this.keep === 0) continue;
      real.m.delete(`k${i}`);
      model.fields.delete(hex(enc.encode(`k${i}`)));
    }
    check(model, real.m);
  }
  toString() { return `set k0..k${this.count - 1}, keep every ${this.keep}th`; }
}

const name = fc.oneof(
  fc.constantFrom('a', 'b', 'A', 'ab', 'a b', '&', '=', '%41', 'é', '\uD800', '', 'x\0'),
  fc.constantFrom(Uint8Array.of(0x61), Uint8Array.of(0xe9), Uint8Array.of(0xc3, 0xa9), Uint8Array.of(0x25, 0x34, 0x31)),
  fc.string({ unit: 'binary', maxLength: 3 }),
);
const value = fc.oneof(
  fc.string({ unit: 'grapheme', maxLength: 6 }),
  fc.uint8Array({ maxLength: 6 }),
  fc.constantFrom('', '\r\n', '&=%', 'v\0'),
);
const commands = [
  fc.tuple(name, value).map(([n, v]) => new Add(n, v)),
  fc.tuple(name, value).map(([n, v]) => new SetField(n, v)),
  name.map((n) => new Delete(n)),
  fc.option(fc.uint8Array({ maxLength: 8 })).map((b) => new SetBody(b)),
  fc.constant(new RoundTrip()),
  fc.constant(new Copy()),
  fc.tuple(fc.integer({ min: 1, max: 60 }), fc.integer({ min: 1, max: 6 })).map(([c, k]) => new SetManyDeleteMost(c, k)),
];

test('every sequence of changes leaves the message as the model says', () => {
  fc.assert(
    fc.property(fc.commands(commands, { maxCommands: 60 }), (cmds) => {
      fc.modelRun(() => ({ model: { fields: new Map(), body: null }, real: { m: new Message() } }), cmds);
    }),
    { numRuns: 300 },
  );
});
