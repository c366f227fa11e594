// SPDX-License-Identifier: MIT
// decode(encode(m)) gives m back for any message with non-empty names, and the Message API keeps
// its promises: order, uniqueness, exact bytes, zero bytes refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { Message, DuplicateFieldError, VelkmsgError, encode, decode } from '../index.js';

const noZero = (s) => !s.includes('\0');
const text = fc.oneof(
  fc.string({ unit: 'binary' }).filter(noZero),
  fc.string({ unit: 'grapheme' }).filter(noZero),
  fc.constantFrom('', '&', '=', '%', '%41', '\r\n', '+', ' ', '-.~', 'é', '\uFEFF', '\uD800'),
  fc.uint8Array({ min: 1, max: 255 }).map((b) => Uint8Array.from(b, (x) => x || 1)),
  fc.uint8Array({ maxLength: 16 }).map((b) => b.filter((x) => x !== 0)),
);
const message = fc
  .record({
    fields: fc.array(fc.tuple(text, text), { maxLength: 12 }),
    body: fc.option(fc.uint8Array({ maxLength: 40 })),
  })
  .map(({ fields, body }) => {
    const m = new Message();
    for (const [name, value] of fields) if ((name.length ?? 0) > 0 && !m.has(name)) m.add(name, value);
    m.body = body;
    return m;
  });

test('decode(encode(m)) equals m, and encoding again, or its fields as pairs, gives the same bytes', () => {
  fc.assert(
    fc.property(message, (m) => {
      const block = encode(m);
      const back = decode(block);
      assert.ok(back.equals(m));
      assert.deepEqual([...back.entriesBytes()], [...m.entriesBytes()]);
      assert.deepEqual(encode(back), block);
      // Its fields as a host's own pairs (an iterator of them) and its body: the same block.
      assert.deepEqual(encode(m.entriesBytes(), m.body), block);
    }),
    { numRuns: 2000 },
  );
});

test('equals tells messages apart by fields, order and body, but not by an empty body', () => {
  const m = new Message([['a', '1'], ['b', '2']]);
  assert.ok(m.equals(new Message({ a: '1', b: '2' })));
  assert.ok(!m.equals(new Message([['b', '2'], ['a', '1']])));
  assert.ok(!m.equals(new Message([['a', '1'], ['b', '3']])));
  assert.ok(!m.equals(new Message([['a', '1']])));
  const withBody = new Message(m);
  withBody.body = new Uint8Array([1]);
  assert.ok(!m.equals(withBody));
  withBody.body = new Uint8Array(0);
  assert.ok(m.equals(withBody));
});

test('add refuses a present name and changes nothing; set keeps the place; delete keeps the order', () => {
  const m = new Message([['a', '1'], ['b', '2'], ['c', '3']]);
  assert.throws(() => m.add('b', 'x'), DuplicateFieldError);
  assert.throws(() => m.add(new TextEncoder().encode('b'), 'x'), DuplicateFieldError);
  assert.deepEqual([...m], [['a', '1'], ['b', '2'], ['c', '3']]);
  m.set('b', 'two').set('d', '4');
  assert.deepEqual([...m.keys()], ['a', 'b', 'c', 'd']);
  assert.equal(m.get('b'), 'two');
  assert.ok(m.delete('a'));
  assert.ok(!m.delete('a'));
  assert.deepEqual([...m.values()], ['two', '3', '4']);
  assert.equal(m.size, 3);
  assert.equal(m.get('A'), null, 'names are case-sensitive');
  assert.equal(m.getBytes('zz'), null);
});

test('a zero byte or U+0000 in a name or value is a TypeError naming the field', () => {
  const cases = [
    ['a\0b', 'v', /"a\\x00b"/],
    ['k', 'x\0', /value of field "k"/],
    [Uint8Array.of(0x6e, 0), 'v', /"n\\x00"/],
    ['k2', Uint8Array.of(1, 0, 2), /value of field "k2"/],
  ];
  for (const [name, value, pattern] of cases) {
    const m = new Message();
    assert.throws(() => m.add(name, value), (e) => e instanceof TypeError && pattern.test(e.message));
    assert.throws(() => m.set(name, value), TypeError);
    assert.equal(m.size, 0);
  }
});

test('bytes that are not UTF-8 read lossily as strings and exactly as bytes', () => {
  const raw = Uint8Array.of(0x61, 0xe9, 0x62);
  const m = new Message([[raw, raw]]);
  assert.equal(m.get(raw), 'a\uFFFDb');
  assert.deepEqual(m.getBytes(raw), raw);
  assert.deepEqual([...m], [['a\uFFFDb', 'a\uFFFDb']]);
  assert.deepEqual([...m.entriesBytes()], [[raw, raw]]);
  assert.equal(m.has('a\uFFFDb'), false, 'the lossy string is another name');
  assert.equal(new TextDecoder().decode(encode(m)), 'a%E9b=a%E9b\r\n');
  // A UTF-8 string and its bytes are one name.
  const u = new Message([['é', '1']]);
  assert.equal(u.get(Uint8Array.of(0xc3, 0xa9)), '1');
  assert.throws(() => u.add(Uint8Array.of(0xc3, 0xa9), '2'), DuplicateFieldError);
});

test('decode takes a Uint8Array, an ArrayBuffer or a DataView, and keeps no view of it', () => {
  const block = new TextEncoder().encode('xx_a=1%202\r\nBIN').subarray(3);
  for (const input of [block, block.slice().buffer, new DataView(block.buffer, block.byteOffset, block.length)]) {
    const m = decode(input);
    assert.deepEqual([...m], [['a', '1 2']]);
    assert.equal(new TextDecoder().decode(m.body), 'BIN');
  }
  const m = decode(block);
  block.fill(0x21);
  assert.equal(new TextDecoder().decode(m.body), 'BIN');
});

test('a refused block throws a VelkmsgError with code, text, pair and offset', () => {
  const e = (() => { try { decode(new TextEncoder().encode('a=1&b=%zz')); } catch (x) { return x; } })();
  assert.ok(e instanceof VelkmsgError);
  assert.deepEqual([e.code, e.text, e.pair, e.offset, e.message], [5, 'Could not decode value', 2, 4, 'pair 2 at byte 4: Could not decode value']);
  assert.throws(() => decode(new Uint8Array(0)), { code: 1, text: 'invalid message body', pair: null, offset: null });
});

test('a repeated name among thousands is found at its pair, whatever kind of name repeats', () => {
  const enc = new TextEncoder();
  for (const repeated of ['k1234', 'k0', '%E9x', '%C3%A9']) {
    const pairs = Array.from({ length: 5000 }, (_, i) => `k${i}=v`);
    pairs.push('%E9x=1', '%C3%A9=2');
    const at = pairs.length;
    pairs.push(`${repeated}=again`, 'z=1');
    const header = pairs.join('&');
    const offset = header.length - `${repeated}=again&z=1`.length;
    assert.throws(() => decode(enc.encode(header)), (e) => e.code === 6 && e.pair === at + 1 && e.offset === offset, repeated);
  }
  // And the same names once each decode, and are all found.
  const unique = Array.from({ length: 5000 }, (_, i) => `k${i}=${i}`).join('&') + '&%E9=x';
  const m = decode(enc.encode(unique));
  assert.equal(m.size, 5001);
  assert.equal(m.get('k4999'), '4999');
  assert.deepEqual(m.getBytes(Uint8Array.of(0xe9)), enc.encode('x'));
  assert.throws(() => new Message([...Array.from({ length: 100 }, (_, i) => [`n${i}`, '']), ['n7', 'x']]), DuplicateFieldError);
});

test('deleting most fields keeps order, lookups and iteration right', () => {
  const m = new Message(Array.from({ length: 100 }, (_, i) => [`n${i}`, `${i}`]));
  for (let i = 0; i < 100; i++) if (i % 10 !== 3) assert.ok(m.delete(`n${i}`));
  assert.deepEqual([...m.keys()], ['n3', 'n13', 'n23', 'n33', 'n43', 'n53', 'n63', 'n73', 'n83', 'n93']);
  assert.equal(m.get('n53'), '53');
  assert.equal(m.has('n54'), false);
  m.set('n54', 'back').add('n0', 'again');
  assert.deepEqual([...m.keys()].slice(-2), ['n54', 'n0']);
  assert.equal(new TextDecoder().decode(encode(m)).split('&').length, 12);
});
