// SPDX-License-Identifier: MIT
// Where the uniqueness check of decode, the constructor and encode(pairs) changes hands: from comparing the first
// names one by one to the hash table, from the table to a Set under a flood of colliding names,
// and between a name hashed from its raw bytes and one unescaped first. And a decoded message,
// whose arrays decode sizes by guess, taking more fields.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Message, DuplicateFieldError, VelkmsgError, decode, encode } from '../index.js';
import { hashOf, UniqueKeys, MAX_PROBES, SMALL } from '../lib/unique-keys.js';

const enc = new TextEncoder();
const dec = new TextDecoder();
const failureOf = (f) => {
  try {
    f();
  } catch (e) {
    return e;
  }
  return null;
};

/**
 * `count` names whose hashes, under this process's seed, agree in their low 14 bits: they fall
 * on one slot of any table of up to 16384 slots, so each probes past all the ones before it.
 */
function collidingNames(count) {
  const names = [];
  let want = null;
  for (let i = 0; names.length < count; i++) {
    const name = `f${i.toString(36)}`;
    const low = hashOf(name) & 0x3fff;
    want ??= low;
    if (low === want) names.push(name);
  }
  return names;
}

test('a flood of colliding names hands the table over to a Set, and a repeat is still refused', () => {
  const count = MAX_PROBES + 12;
  const names = collidingNames(count);
  const header = names.map((n) => `${n}=1`).join('&');
  // The hand-over is reached, with the table as decode and the constructor size it.
  for (const expected of [(header.length / 12) | 0, count]) {
    const keys = [];
    const unique = new UniqueKeys(keys, expected);
    names.forEach((n, i) => {
      keys.push(n);
      assert.ok(unique.add(n, i, i % 2 ? hashOf(n) : undefined));
    });
    assert.notEqual(unique.set, null, `no hand-over to a Set with ${expected} expected`);
  }
  // All the names decode once each; a repeat of an early, a middle or the last name is refused.
  const m = decode(enc.encode(header));
  assert.deepEqual([...m.keys()], names);
  assert.equal(m.get(names[count - 1]), '1');
  for (const again of [names[0], names[SMALL - 1], names[SMALL + 3], names[count - 1]]) {
    const e = failureOf(() => decode(enc.encode(`${header}&${again}=2&z=3`)));
    assert.ok(e instanceof VelkmsgError, again);
    assert.deepEqual([e.code, e.pair, e.offset, e.text], [6, count + 1, header.length + 1, `Could not add field ${again}`]);
    const fields = names.map((n) => [n, '1']);
    assert.throws(() => new Message([...fields, [again, '2']]), DuplicateFieldError, again);
    assert.throws(() => new Message([...fields, [enc.encode(again), '2']]), DuplicateFieldError, again);
    for (const repeat of [again, enc.encode(again)]) {
      assert.throws(() => encode([...fields, [repeat, '2'], ['z', '3']]), (e) => e instanceof DuplicateFieldError && e.code === 6 && e.pair === count + 1, again);
    }
  }
  assert.equal(new TextDecoder().decode(encode(names.map((n) => [n, '1']))), `${header}\r\n`);
  assert.equal(new Message(names.map((n) => [n, '1'])).size, count);
});

test('an escaped name repeating a raw one, or the other way round, is refused past the first names', () => {
  const escapeFirst = (name, lower) => {
    const b = enc.encode(name);
    const hex = b[0].toString(16).toUpperCase().padStart(2, '0');
    return `%${lower ? hex.toLowerCase() : hex}${name.slice(1)}`;
  };
  for (let length = 1; length <= 40; length++) {
    // 13 different names of `length` bytes, then at pair 14 another spelling of one of them.
    const names = Array.from({ length: 13 }, (_, i) => (String.fromCharCode(0x41 + i) + 'b'.repeat(length)).slice(0, length) || 'x');
    if (length > 1) names[12] = 'é' + 'c'.repeat(length - 2); // a name of raw bytes above 0x7F
    for (const target of [0, 5, 12]) {
      for (const lower of [false, true]) {
        const pairs = names.map((n) => `${n}=1`);
        const repeat = target === 12 && length > 1
          ? names[12].replace('é', lower ? '%c3%a9' : '%C3%A9')
          : escapeFirst(names[target], lower);
        const header = [...pairs, `${repeat}=2`, 'z=3'].join('&');
        const offset = enc.encode(pairs.join('&')).length + 1;
        const e = failureOf(() => decode(enc.encode(header)));
        const what = `${length} bytes, ${repeat} repeating ${names[target]}`;
        assert.ok(e instanceof VelkmsgError, what);
        assert.deepEqual([e.code, e.pair, e.offset, dec.decode(e.textBytes)], [6, 14, offset, `Could not add field ${names[target]}`], what);
        // The escaped spelling first, the raw one at pair 14.
        const swapped = [...pairs];
        swapped[target] = `${repeat}=1`;
        const e2 = failureOf(() => decode(enc.encode([...swapped, `${names[target]}=2`].join('&'))));
        assert.deepEqual([e2?.code, e2?.pair], [6, 14], `${what}, the other way round`);
      }
    }
  }
});

test('a decoded message of long pairs takes more fields and encodes them in order', () => {
  for (const block of ['first_name=a_long_value_here&second_name=another_long_value', 'n=1&long_value_name_over_eight_bytes=xxxxxxxxxxxxxxxxxxxxxxx\r\nB']) {
    const m = decode(enc.encode(block));
    const before = [...m];
    m.add('added', 'x').set('set', 'y').set(before[0][0], 'changed');
    assert.equal(m.size, before.length + 2, block);
    assert.deepEqual([...m.keys()], [...before.map(([n]) => n), 'added', 'set'], block);
    const header = dec.decode(encode(m)).split('\r\n')[0];
    assert.equal(header, [[before[0][0], 'changed'], ...before.slice(1), ['added', 'x'], ['set', 'y']].map(([n, v]) => `${n}=${v}`).join('&'), block);
    assert.ok(m.delete('added'));
    assert.deepEqual([...decode(encode(m)).keys()], [...before.map(([n]) => n), 'set'], block);
  }
});

test('lookups go through the table of decode or the constructor, and through a Map after a change', () => {
  // At most SMALL names (compared one by one), a table, a table whose runs are longer than a
  // lookup probes (the Map answers), a flood handed over to a Set (the Map answers).
  const absent = collidingNames(MAX_PROBES + 14).slice(MAX_PROBES + 12);
  for (const names of [['a', 'b\uD800', 'c'], Array.from({ length: 500 }, (_, i) => `n${i}`), collidingNames(MAX_PROBES + 1), collidingNames(MAX_PROBES + 12)]) {
    const fields = names.map((n, i) => [n, `${i}`]);
    for (const m of [decode(encode(new Message(fields))), new Message(fields), new Message(new Map(fields))]) {
      // The last change deletes over half the fields: the message's arrays are made anew.
      const gone = (names.length >> 1) + 1;
      for (const change of [null, (x) => x.add('added', 'x'), (x) => names.slice(0, gone).forEach((n) => x.delete(n))]) {
        change?.(m);
        const what = `${names.length} names, ${change ?? 'no change'}`;
        names.forEach((n, i) => {
          const want = m.size < names.length && i < gone ? null : `${i}`;
          assert.equal(m.get(n), want, what);
          assert.equal(m.get(enc.encode(n.isWellFormed() ? n : n.toWellFormed()))?.length, want?.length, what);
        });
        for (const n of [...absent, 'zz', 'b\uD800x', '']) assert.equal(m.has(n), false, `${what}: ${n}`);
      }
    }
  }
});
