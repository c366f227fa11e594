// SPDX-License-Identifier: MIT
// What a message shows: util.inspect (console.log) lists its fields and body, and toJSON gives the
// document `velkmsg decode --json` writes, exact for names, values and bodies that are not UTF-8.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { inspect } from 'node:util';
import { Message, decode } from '../index.js';

test('util.inspect shows the fields in order and the body', () => {
  const m = new Message([['a', '1 2'], ['b\r\n', 'x'], [Uint8Array.of(0xe9), Uint8Array.of(0xff)]]);
  m.body = Uint8Array.of(66, 73, 78);
  const shown = inspect(m);
  assert.match(shown, /^Message\(3\) \{/);
  assert.ok(shown.indexOf("'a'") < shown.indexOf("'1 2'") && shown.indexOf("'1 2'") < shown.indexOf("'b\\r\\n'"), shown);
  assert.match(shown, /Uint8Array\(1\) \[ 233 \]/);
  assert.match(shown, /body: Uint8Array\(3\) \[ 66, 73, 78 \]/);
  assert.equal(inspect(new Message()), 'Message(0) { fields: [], body: null }');
  assert.match(inspect({ deep: { deeper: { m } } }), /\[Message\]/);
});

test('toJSON gives the document of velkmsg decode --json', () => {
  const m = decode(new TextEncoder().encode('a=1%202&%E9=x&u=%C3%A9%FF\r\nBIN'));
  assert.deepEqual(JSON.parse(JSON.stringify(m)), {
    fields: [
      { name: 'a', value: '1 2' },
      { name: { base64: '6Q==' }, value: 'x' },
      { name: 'u', value: { base64: 'w6n/' } },
    ],
    body: 'QklO',
  });
  assert.deepEqual(new Message({ k: 'v' }).toJSON(), { fields: [{ name: 'k', value: 'v' }], body: null });
});
