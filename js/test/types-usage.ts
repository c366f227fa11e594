// SPDX-License-Identifier: MIT
// Type-checked (never run) by `tsc -p test` in the test command: the uses index.d.ts promises.
import { Message, DuplicateFieldError, VelkmsgError, encode, decode } from '../index.js';
import type { DecodeOptions, MessageJSON, RefusedPairError, Text } from '../index.js';

const m = new Message([['a', '1'], [new Uint8Array([0xe9]), 'x']]);
m.add('b', new Uint8Array([1])).set('a', '2');
m.body = new TextEncoder().encode('BIN');
m.body = new ArrayBuffer(3);
m.body = new DataView(new ArrayBuffer(2));
m.body = null;
const body: Uint8Array<ArrayBuffer> | null = m.body;

const block: Uint8Array<ArrayBuffer> = encode(m);
const back: Message = decode(encode(m).buffer);
decode(block.subarray(1), { maxBytes: 100, maxFields: 4 });
decode(new DataView(block.buffer));
const fromPairs: Uint8Array<ArrayBuffer> = encode([['a', '1'], [new Uint8Array([0xe9]), new Uint8Array([1])]], block);
encode(new Map<string, Text>([['a', 'x']]), new ArrayBuffer(1));
encode((function* pairs(): Generator<[string, string]> { yield ['a', '1']; })(), null);
const readonlyPairs: readonly (readonly [string, string])[] = [['a', '1']];
encode(readonlyPairs, new DataView(new ArrayBuffer(1)));
const options: DecodeOptions = { maxFields: 10 };
decode(block, options);

const name: string | null = back.get('a');
const bytes: Uint8Array<ArrayBuffer> | null = back.getBytes(new Uint8Array([0xe9]));
const size: number = back.size;
const equal: boolean = back.equals(m);
for (const [n, v] of back) console.log(n.length + v.length);
for (const [n, v] of back.entriesBytes()) console.log(n.byteLength + v.byteLength);
const keys: string[] = [...back.keys()];
const fromObject = new Message({ k: 'v' });
const copy = new Message(fromObject);
const json: MessageJSON = copy.toJSON();
const first = json.fields[0]?.name;
const firstName: string = typeof first === 'string' ? first : first?.base64 ?? '';
const text: Text = 'x';

try {
  decode(block, { maxBytes: 1 });
} catch (e) {
  if (e instanceof VelkmsgError) {
    const where: number | null = e.pair ?? e.offset;
    console.log(e.code, e.text, e.textBytes.length, where, e.message);
  } else if (e instanceof DuplicateFieldError) {
    const pair: number | undefined = e.pair;
    console.log(e.field, e.code, pair);
  } else if (e instanceof TypeError && 'code' in e) {
    const refused = e as RefusedPairError;
    const code: 4 | 5 | 7 = refused.code;
    console.log(code, refused.pair);
  }
}

// Misuses the declarations refuse.
// @ts-expect-error: a field holds text or bytes, not numbers
m.add('n', 1);
// @ts-expect-error: no such option
decode(block, { maxbytes: 1 });
// @ts-expect-error: a limit is a number
decode(block, { maxFields: '3' });
// @ts-expect-error: size is read-only
m.size = 3;
// @ts-expect-error: a message holds its own body
encode(m, block);
// @ts-expect-error: an object goes in as Object.entries(o)
encode({ a: '1' });
// @ts-expect-error: a pair holds text or bytes
encode([['a', 1]]);
// @ts-expect-error: a body is bytes
encode([['a', '1']], 'body');

console.log(body, back, name, bytes, size, equal, keys, firstName, text, fromPairs);
