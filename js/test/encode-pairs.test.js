// SPDX-License-Identifier: MIT
// encode(pairs, body): a host's own pairs, of any iterable kind, and a body of any view give the
// bytes of a message built from them; what no reader would take back is refused with the code and
// the pair at fault; and random pairs, faulty or not, against the message path and a reference.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { Message, DuplicateFieldError, encode } from '../index.js';

const enc = new TextEncoder();
const dec = new TextDecoder();
const hex = (b) => Buffer.from(b.buffer, b.byteOffset, b.byteLength).toString('hex');
const caught = (f) => {
  try {
    f();
  } catch (e) {
    return e;
  }
  assert.fail('no throw');
};

/** The block of a message built from the pairs, with the body set. */
function viaMessage(pairs, body) {
  const m = new Message(pairs);
  m.body = body;
  return encode(m);
}

const fields = [['a', '1 2'], ['b_c', 'x&y'], [Uint8Array.of(0xe9), Uint8Array.of(0xff, 0x41)], ['é€😀', '\uD800 \uDC00 \uD83D'], ['€', '€'.repeat(400)]];

test('every kind of iterable of pairs gives the message\'s bytes', () => {
  const kinds = [
    ['array', () => fields],
    ['frozen array of frozen pairs', () => Object.freeze(fields.map((p) => Object.freeze([...p])))],
    ['Map', () => new Map(fields)],
    ['generator', () => (function* pairs() { yield* fields; })()],
    ['iterator of an array', () => fields.values()],
    ['Set', () => new Set(fields)],
    ['URLSearchParams', () => new URLSearchParams(fields.filter(([n, v]) => typeof n === 'string' && typeof v === 'string'))],
    ['generator that encodes other pairs between its own', () => (function* pairs() {
      for (const [i, pair] of fields.entries()) {
        assert.equal(dec.decode(encode([[`inner${i}`, 'x'.repeat(i * 300)]])).length, 9 + (i > 9) + i * 300);
        yield pair;
      }
    })()],
    ['many pairs from a generator (the block grows)', () => (function* pairs() { for (let i = 0; i < 3000; i++) yield [`k${i}`, 'v€ '.repeat(i % 40)]; })()],
    ['empty array', () => []],
    ['empty generator', () => (function* pairs() {})()],
  ];
  for (const [kind, make] of kinds) {
    const want = hex(viaMessage([...make()], null));
    assert.equal(hex(encode(make())), want, kind);
    assert.equal(hex(encode(make(), null)), want, kind);
  }
  assert.equal(dec.decode(encode([['a', '1 2'], ['b_c', 'x&y']])), 'a=1%202&b_c=x%26y\r\n');
  // Lone surrogates are written as U+FFFD, as UTF-8 encoders (and the message) write them.
  assert.equal(dec.decode(encode([['\uDC00', '\uD800x\uD83D']])), '%EF%BF%BD=%EF%BF%BDx%EF%BF%BD\r\n');
});

test('every kind of body is written after CR LF, and the caller\'s bytes are only read', () => {
  const bytes = enc.encode('\r\nBO&DY\0');
  const padded = new Uint8Array(bytes.length + 4);
  padded.set(bytes, 2);
  const kinds = [
    ['null', null, ''],
    ['undefined', undefined, ''],
    ['empty', new Uint8Array(0), ''],
    ['Uint8Array', bytes, hex(bytes)],
    ['Buffer', Buffer.from(bytes), hex(bytes)],
    ['subarray', padded.subarray(2, 2 + bytes.length), hex(bytes)],
    ['ArrayBuffer', bytes.slice().buffer, hex(bytes)],
    ['DataView', new DataView(padded.buffer, 2, bytes.length), hex(bytes)],
    ['Uint16Array', new Uint16Array(bytes.slice(0, 8).buffer), hex(bytes.slice(0, 8))],
  ];
  const pairs = [['a', '1']];
  for (const [kind, body, tail] of kinds) {
    const block = encode(pairs, body);
    assert.equal(hex(block), hex(enc.encode('a=1\r\n')) + tail, kind);
    assert.equal(hex(block), hex(viaMessage(pairs, body)), kind);
    // The block is the caller's own: changing it changes nothing of the body given.
    block.fill(0x58);
    assert.equal(hex(encode(pairs, body)), hex(enc.encode('a=1\r\n')) + tail, kind);
  }
  assert.equal(encode(pairs, bytes).buffer.byteLength, 5 + bytes.length, 'a block of its own, of its length');
});

test('a refused pair throws with code and pair, the first faulty pair deciding', () => {
  const bad = Uint8Array.of(0x6e, 0);
  const cases = [
    // [pairs, class, code, pair, message]
    [[['a', '1'], ['b', '2'], ['a', '3']], DuplicateFieldError, 6, 3, 'velkmsg: pair 3 repeats the name "a" of an earlier pair'],
    [[['é', '1'], [Uint8Array.of(0xc3, 0xa9), '2']], DuplicateFieldError, 6, 2, 'velkmsg: pair 2 repeats the name "é" of an earlier pair'],
    [[['a\uD800', '1'], ['a\uFFFD', '2']], DuplicateFieldError, 6, 2, 'velkmsg: pair 2 repeats the name "a\uFFFD" of an earlier pair'],
    [[[Uint8Array.of(0xe9, 0x0d), '1'], [Uint8Array.of(0xe9, 0x0d), '2']], DuplicateFieldError, 6, 2, 'velkmsg: pair 2 repeats the name "\\xe9\\x0d" of an earlier pair'],
    [[['a', '1'], ['', '2']], TypeError, 7, 2, 'velkmsg: pair 2 has an empty name, which no reader takes back'],
    [[[new Uint8Array(0), 'x\0']], TypeError, 7, 1, 'velkmsg: pair 1 has an empty name, which no reader takes back'],
    [[['a', '1'], [bad, 'v\0']], TypeError, 4, 2, 'velkmsg: the name of pair 2, "n\\x00", holds a zero byte'],
    [[['x\r\n\0', 'v']], TypeError, 4, 1, 'velkmsg: the name of pair 1, "x\\x0d\\x0a\\x00", holds a zero byte'],
    [[['a', '1'], ['a', Uint8Array.of(1, 0)]], TypeError, 5, 2, 'velkmsg: the value of pair 2 (named "a") holds a zero byte'],
    [[['k\x1b', 'é\0']], TypeError, 5, 1, 'velkmsg: the value of pair 1 (named "k\\x1b") holds a zero byte'],
    [[['a', '1'], ['b', '\0'], ['a', '2']], TypeError, 5, 2, 'velkmsg: the value of pair 2 (named "b") holds a zero byte'],
  ];
  for (const [pairs, type, code, pair, message] of cases) {
    for (const body of [null, Uint8Array.of(1, 2)]) {
      const e = caught(() => encode(pairs, body));
      assert.ok(e instanceof type, `${message}: ${e}`);
      assert.deepEqual({ code: e.code, pair: e.pair, message: e.message }, { code, pair, message });
    }
    if (code === 6) assert.equal(caught(() => encode(pairs)).field, dec.decode(typeof pairs[0][0] === 'string' ? enc.encode(pairs[0][0]) : pairs[0][0]));
  }
});

test('what is not pairs, a name, a value or a body is a TypeError without code', () => {
  const m = new Message([['a', '1']]);
  const cases = [
    [() => encode({ a: '1' }), /an iterable of \[name, value\] pairs \(Object.entries/],
    [() => encode('a=1'), /an iterable of \[name, value\] pairs/],
    [() => encode(null), /an iterable/],
    [() => encode(), /an iterable/],
    [() => encode(42), /an iterable/],
    [() => encode([['a', '1'], ['b']]), /pair 2 must be a \[name, value\] pair/],
    [() => encode([['a', '1'], 'bc']), /pair 2 must be a \[name, value\] pair/],
    [() => encode([null]), /pair 1 must be/],
    [() => encode([[1, 'v']]), /the name of pair 1 must be a string or a Uint8Array, not number/],
    [() => encode([['a', '1'], ['b', null]]), /the value of pair 2 must be a string or a Uint8Array, not null/],
    [() => encode([[new Uint16Array(1), 'v']]), /not object/],
    [() => encode([['a', '1']], 'body'), /a body must be/],
    [() => encode([['a', '1']], [1, 2]), /a body must be/],
    [() => encode(m, new Uint8Array(1)), /takes no body/],
    [() => encode(m, null), /takes no body/],
  ];
  for (const [call, pattern] of cases) {
    const e = caught(call);
    assert.ok(e instanceof TypeError, `${pattern}: ${e}`);
    assert.match(e.message, pattern);
    assert.equal(e.code, undefined, `${pattern}`);
  }
  // A Message with no body argument encodes as before.
  assert.equal(dec.decode(encode(m, undefined)), 'a=1\r\n');
});

test('long texts of an array, escaped from their bytes, give the message\'s bytes', () => {
  // Texts of 16 chars or more, 256 or more in all, are escaped from their UTF-8 bytes when every
  // char of them is ASCII; the rest, and every text of other pairs, char by char.
  const long = (i, n) => `v${i} -._~!*'()&=+%?@/:;,\x01\x7f`.repeat(n).slice(0, 16 + (i * 37) % n);
  const ascii = Array.from({ length: 40 }, (_, i) => [i % 3 ? `name_${i}` : `long name ${i}: a-b.c`.padEnd(20, '_'), long(i, 90)]);
  const mixed = [...ascii.slice(0, 10), ['bytes', Uint8Array.of(0xff, 0x41, 0x20)], [Uint8Array.of(0x62, 0x25), 'x'.repeat(40)], ...ascii.slice(10)];
  const cases = [
    ['ASCII texts, long and short', ascii],
    ['with bytes names and values between them', mixed],
    ['a long text with a char above 0x7F', [...ascii, ['last', 'x'.repeat(20) + '\u00e9']]],
    ['a long text with a lone surrogate', [['first', 'y'.repeat(30) + '\uD800'], ...ascii]],
    ['long texts under 256 chars in all', ascii.slice(0, 3)],
    // 65,536 chars, 65,538 bytes: as many bytes fit in the module's block as the text has chars.
    ['a long text whose UTF-8 outgrows the module\'s block', [['k', '\u00e9\u00e9' + 'a'.repeat(65534)]]],
    ['more long chars than the module\'s block holds', Array.from({ length: 300 }, (_, i) => [`k${i}`, long(i, 300) + 'z'.repeat(200)])],
    ['a block that outgrows the module\'s block', Array.from({ length: 30 }, (_, i) => [`k${i}`, ' '.repeat(1000)])],
  ];
  for (const [kind, pairs] of cases) {
    assert.equal(hex(encode(pairs)), hex(viaMessage(pairs, null)), kind);
    assert.equal(hex(encode(pairs, Uint8Array.of(7))), hex(viaMessage(pairs, Uint8Array.of(7))), kind);
  }
  // A zero in a long text is refused with the pair it is in.
  const zero = 'z'.repeat(100) + '\0';
  for (const [pairs, code, pair] of [
    [[...ascii.slice(0, 5), [zero, 'v']], 4, 6],
    [[...ascii.slice(0, 5), ['n', zero]], 5, 6],
    [[...ascii.slice(0, 5), [zero, zero]], 4, 6],
    [[['n', zero], ...ascii], 5, 1],
  ]) {
    const e = caught(() => encode(pairs));
    assert.deepEqual([e.code, e.pair], [code, pair]);
  }
});

test('a pair read again, or encode called while an array\'s pairs are read, changes nothing written', () => {
  const ascii = Array.from({ length: 20 }, (_, i) => [`n${i}`, `value ${i} `.repeat(10)]);
  // A pair whose name is another long string at each read: the block holds the last one read.
  let reads = 0;
  const names = ['first read of the name, long', 'second read of the name, long', 'third read of the name, long!'];
  const changing = { length: 2, get 0() { return names[reads++ % 3]; }, 1: 'v'.repeat(20) };
  const got = encode([...ascii, changing, ...ascii.map(([n, v]) => [`${n}b`, v])]);
  assert.equal(reads, 3, 'the name read three times');
  assert.equal(hex(got), hex(viaMessage([...ascii, [names[2], 'v'.repeat(20)], ...ascii.map(([n, v]) => [`${n}b`, v])], null)));
  // A getter that encodes other long pairs whenever it is read.
  const inner = Array.from({ length: 10 }, (_, i) => [`inner ${i}`.repeat(4), `in ${i} `.repeat(20)]);
  const nesting = { length: 2, get 0() { assert.equal(hex(encode(inner)), hex(viaMessage(inner, null))); return 'nest'; }, 1: 'w'.repeat(30) };
  const pairs = [...ascii.slice(0, 10), nesting, ...ascii.slice(10)];
  const plain = [...ascii.slice(0, 10), ['nest', 'w'.repeat(30)], ...ascii.slice(10)];
  assert.equal(hex(encode(pairs)), hex(viaMessage(plain, null)));
});

/** What a reader would refuse in the pairs, as [code, pair], or null: the checks of docs/bindings.md, on bytes. */
function reference(pairs) {
  const seen = new Set();
  for (let i = 0; i < pairs.length; i++) {
    const [n, v] = pairs[i].map((t) => (typeof t === 'string' ? enc.encode(t) : t));
    if (n.length === 0) return [7, i + 1];
    if (n.includes(0)) return [4, i + 1];
    if (v.includes(0)) return [5, i + 1];
    if (seen.has(hex(n))) return [6, i + 1];
    seen.add(hex(n));
  }
  return null;
}

test('random pairs give the message\'s bytes, or the fault a reader would find', () => {
  // Long ASCII texts, often enough and long enough to be escaped from their bytes (see above).
  const char = fc.oneof(
    { arbitrary: fc.constantFrom('a', 'Z', '_', '9'), weight: 80 },
    { arbitrary: fc.constantFrom(' ', '%', '-', '&', '=', '~', '\x7f'), weight: 16 },
    { arbitrary: fc.constant('\0'), weight: 1 },
  );
  const text = fc.oneof(
    fc.constantFrom('a', 'b', 'é', '\uD800', 'a\uFFFD', 'a\uD800', '', 'x\0', ' &=%'),
    { arbitrary: fc.string({ unit: char, minLength: 16, maxLength: 100 }), weight: 3 },
    fc.constantFrom(Uint8Array.of(0x61), Uint8Array.of(0xc3, 0xa9), Uint8Array.of(0xe9), Uint8Array.of(0), new Uint8Array(0)),
    fc.string({ unit: 'binary', maxLength: 4 }),
    fc.uint8Array({ maxLength: 4 }),
  );
  const pairs = fc.array(fc.tuple(text, text), { maxLength: 30 });
  fc.assert(
    fc.property(pairs, fc.option(fc.uint8Array({ maxLength: 6 })), fc.boolean(), (ps, body, lazily) => {
      const given = lazily ? (function* each() { yield* ps; })() : ps;
      const fault = reference(ps);
      if (fault === null) {
        assert.equal(hex(encode(given, body)), hex(viaMessage(ps, body)));
        return;
      }
      const e = caught(() => encode(given, body));
      assert.deepEqual([e.code, e.pair], fault);
      assert.ok(e instanceof (fault[0] === 6 ? DuplicateFieldError : TypeError));
    }),
    { numRuns: 3000 },
  );
});
