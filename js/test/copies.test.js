// SPDX-License-Identifier: MIT
// A message never shares bytes with its caller: decode, the constructor and the body setter copy
// whatever view they are given, and the body getter hands out a fresh copy on every read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Message, decode } from '../index.js';

const enc = new TextEncoder();
const dec = new TextDecoder();

/** Each kind of view of the bytes of `text` the package takes, with a function that overwrites them. */
function views(text) {
  const bytes = enc.encode(text);
  const padded = (n) => {
    const buffer = new ArrayBuffer(bytes.length + 2 * n);
    new Uint8Array(buffer, n, bytes.length).set(bytes);
    return buffer;
  };
  const kinds = [];
  const add = (kind, view, raw) => kinds.push({ kind, view, spoil: () => raw.fill(0x51) });
  const u8 = bytes.slice();
  add('Uint8Array', u8, u8);
  const pooled = Buffer.from(text); // a small Buffer is a view of Node's shared pool
  add('Buffer', pooled, pooled);
  const sub = new Uint8Array(padded(3)).subarray(3, 3 + bytes.length);
  add('subarray', sub, sub);
  const dvBuffer = padded(5);
  add('DataView', new DataView(dvBuffer, 5, bytes.length), new Uint8Array(dvBuffer));
  const ab = padded(0);
  add('ArrayBuffer', ab, new Uint8Array(ab));
  if (bytes.length % 2 === 0) {
    const u16Buffer = padded(2);
    add('Uint16Array', new Uint16Array(u16Buffer, 2, bytes.length / 2), new Uint8Array(u16Buffer));
  }
  const clamped = padded(1);
  add('Uint8ClampedArray', new Uint8ClampedArray(clamped, 1, bytes.length), new Uint8Array(clamped));
  return kinds;
}

test('decode copies the body out of every kind of view', () => {
  for (const { kind, view, spoil } of views('a=1\r\nXYZ!')) {
    const m = decode(view);
    spoil();
    assert.equal(dec.decode(m.body), 'XYZ!', kind);
    assert.deepEqual([...m], [['a', '1']], kind);
  }
});

test('the body setter and the constructor copy a body, and a copy keeps its own', () => {
  for (const { kind, view, spoil } of views('BODY')) {
    if (!(view instanceof Uint8Array)) continue; // the setter takes Uint8Arrays (a Buffer is one)
    const m = new Message([['a', '1']]);
    m.body = view;
    const copy = new Message(m);
    spoil();
    assert.equal(dec.decode(m.body), 'BODY', kind);
    assert.equal(dec.decode(copy.body), 'BODY', kind);
  }
  // A decoded body handed to another message is not shared either.
  const b = Buffer.from('a=1\r\nXYZ');
  const m = decode(b);
  b[5] = 0x51;
  assert.equal(dec.decode(m.body), 'XYZ');
  const other = new Message();
  other.body = m.body;
  const copy = new Message(m);
  copy.body.fill(0x21);
  assert.equal(dec.decode(m.body), 'XYZ');
  assert.equal(dec.decode(other.body), 'XYZ');
});

test('a body from a pooled Buffer does not keep the pool', () => {
  const b = Buffer.from('a=1\r\nXYZ');
  assert.ok(b.buffer.byteLength > b.length, 'a small Buffer lies in a larger pool');
  const m = decode(b);
  assert.equal(m.body.buffer.byteLength, 3);
  m.body = b.subarray(5);
  assert.equal(m.body.buffer.byteLength, 3);
});

test('the body getter gives a fresh copy on every read', () => {
  const m = decode(enc.encode('a=1\r\nXYZ'));
  const first = m.body;
  first.fill(0x21);
  assert.equal(dec.decode(m.body), 'XYZ');
  assert.notEqual(m.body, m.body);
  assert.equal(new Message().body, null);
});

test('names and values given as bytes are copied', () => {
  const name = Buffer.from('name');
  const value = Buffer.from('\xff\xfe', 'latin1');
  const m = new Message([[name, value]]);
  m.add(Buffer.from('n2'), value).set('n3', value);
  name.fill(0x51);
  value.fill(0x51);
  assert.deepEqual([...m.entriesBytes()].map(([n, v]) => [dec.decode(n), [...v]]), [['name', [0xff, 0xfe]], ['n2', [0xff, 0xfe]], ['n3', [0xff, 0xfe]]]);
});
