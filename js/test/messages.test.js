// SPDX-License-Identifier: MIT
// Text for people never carries a raw control byte: the message of a VelkmsgError, a
// DuplicateFieldError and a TypeError naming a field shows C0 and C1 controls, DEL and bytes that
// are not UTF-8 as \xNN and a backslash as \\ (as the velkmsg tool shows text on a terminal),
// while `text`, `textBytes` and `field` stay exact.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Message, DuplicateFieldError, VelkmsgError, decode, encode } from '../index.js';

const enc = new TextEncoder();
const caught = (f) => {
  try {
    f();
  } catch (e) {
    return e;
  }
  assert.fail('no throw');
};

// [escaped name on the wire, how a message shows it, the exact bytes of the name]
const names = [
  ['x%0D%0AFAKE%20LOG%20LINE', 'x\\x0d\\x0aFAKE LOG LINE', [0x78, 0x0d, 0x0a, ...enc.encode('FAKE LOG LINE')]],
  ['t%09%1B%5B31m', 't\\x09\\x1b[31m', [0x74, 0x09, 0x1b, 0x5b, 0x33, 0x31, 0x6d]],
  ['del%7F', 'del\\x7f', [0x64, 0x65, 0x6c, 0x7f]],
  ['back%5Cslash', 'back\\\\slash', enc.encode('back\\slash')],
  ['latin%E9', 'latin\\xe9', [0x6c, 0x61, 0x74, 0x69, 0x6e, 0xe9]],
  ['cut%E2%82', 'cut\\xe2\\x82', [0x63, 0x75, 0x74, 0xe2, 0x82]],
  ['c1%C2%85', 'c1\\xc2\\x85', [0x63, 0x31, 0xc2, 0x85]],
  ['caf%C3%A9%E2%82%AC', 'café€', enc.encode('café€')],
];

test('a refused block shows its name escaped in e.message and exact in e.text and e.textBytes', () => {
  for (const [wire, shown, bytes] of names) {
    const e = caught(() => decode(enc.encode(`${wire}=1&${wire}=2`)));
    assert.ok(e instanceof VelkmsgError);
    assert.equal(e.code, 6);
    assert.equal(e.message, `pair 2 at byte ${wire.length + 3}: Could not add field ${shown}`, wire);
    assert.deepEqual([...e.textBytes], [...enc.encode('Could not add field '), ...bytes], wire);
    assert.equal(e.text, 'Could not add field ' + new TextDecoder().decode(Uint8Array.from(bytes)), wire);
    assert.doesNotMatch(e.message, /[\x00-\x1f\x7f-\x9f]/, wire);
  }
});

test('DuplicateFieldError and the TypeError naming a field or pair show the name escaped', () => {
  for (const [, shown, bytes] of names) {
    const name = Uint8Array.from(bytes);
    const m = new Message([[name, 'v']]);
    const dup = caught(() => m.add(name, 'again'));
    assert.ok(dup instanceof DuplicateFieldError);
    assert.equal(dup.message, `velkmsg: the message already holds a field named "${shown}"`);
    assert.equal(dup.field, new TextDecoder().decode(name));
    assert.throws(() => new Message([[name, '1'], [name, '2']]), { message: dup.message });
    const zeroValue = caught(() => m.set(name, 'a\0b'));
    assert.ok(zeroValue instanceof TypeError);
    assert.equal(zeroValue.message, `velkmsg: the value of field "${shown}" holds a zero byte`);
    const zeroName = caught(() => m.add(Uint8Array.from([...bytes, 0]), 'v'));
    assert.equal(zeroName.message, `velkmsg: the name of field "${shown}\\x00" holds a zero byte`);
    // And the errors of encode(pairs), which name the pair.
    assert.equal(caught(() => encode([[name, '1'], [name, '2']])).message, `velkmsg: pair 2 repeats the name "${shown}" of an earlier pair`);
    assert.equal(caught(() => encode([[name, 'a\0b']])).message, `velkmsg: the value of pair 1 (named "${shown}") holds a zero byte`);
    assert.equal(caught(() => encode([[Uint8Array.from([...bytes, 0]), 'v']])).message, `velkmsg: the name of pair 1, "${shown}\\x00", holds a zero byte`);
  }
  // A string name too, lone surrogates read as U+FFFD.
  const e = caught(() => new Message([['a\r\n\u0085\uD800', '1'], ['a\r\n\u0085\uD800', '2']]));
  assert.equal(e.message, 'velkmsg: the message already holds a field named "a\\x0d\\x0a\\xc2\\x85\uFFFD"');
});
