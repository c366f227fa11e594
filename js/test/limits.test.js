// SPDX-License-Identifier: MIT
// decode(bytes, {maxBytes, maxFields}): a block over a limit fails with code 8 whatever else is
// wrong with it, at the place the contract gives; bad options are refused, never read as a default.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { VelkmsgError, decode } from '../index.js';

const enc = new TextEncoder();
const over = (pair, offset) => ({ code: 8, text: 'message over decode limit', pair, offset });

test('a block over maxBytes or maxFields fails with code 8 at its place', () => {
  // [block, limits, expected failure or the field count]
  const cases = [
    ['a=1&b=2', { maxBytes: 7 }, 2],
    ['a=1&b=2', { maxBytes: 6 }, over(null, null)],
    ['a=1&b=2\r\nBODY', { maxBytes: 12 }, over(null, null)],
    ['a=%zz', { maxBytes: 4 }, over(null, null)], // over the limit, whatever else is wrong
    ['a=1&b=2&c=3', { maxFields: 3 }, 3],
    ['a=1&b=2&c=3', { maxFields: 2 }, over(3, 8)],
    ['a=1&b=2&c=3', { maxFields: 1 }, over(2, 4)],
    ['a=1&b=2&', { maxFields: 2 }, 2], // a closing "&" starts no pair
    ['a=1&b=2&&', { maxFields: 2 }, over(3, 8)],
    ['a=1&&b=2', { maxFields: 1 }, over(2, 4)], // an empty pair counts
    ['a&b', { maxFields: 1 }, over(2, 2)],
    ['a=%zz&b=1', { maxFields: 1 }, over(2, 6)], // checked before pair 1 is read
    ['a=1&a=2', { maxFields: 1 }, over(2, 4)],
    ['a=1\r\nx&y&z', { maxFields: 1 }, 1], // "&" in the body counts for nothing
    ['\r\nx&y', { maxFields: 1 }, 0],
    ['a=1&b=2', { maxBytes: 7, maxFields: 2 }, 2],
    ['a=1&b=2', { maxBytes: 4294967295, maxFields: 4294967295 }, 2],
    ['a=1&b=2', {}, 2],
    ['a=1&b=2', { maxBytes: undefined, maxFields: undefined }, 2],
    ['', { maxFields: 1 }, { code: 1, pair: null, offset: null }],
    ['a=1&b=%zz', { maxFields: 2 }, { code: 5, pair: 2, offset: 4 }],
  ];
  for (const [block, limits, expected] of cases) {
    const what = `${JSON.stringify(block)} ${JSON.stringify(limits)}`;
    if (typeof expected === 'number') {
      assert.equal(decode(enc.encode(block), limits).size, expected, what);
    } else {
      assert.throws(() => decode(enc.encode(block), limits), (e) => {
        assert.ok(e instanceof VelkmsgError, what);
        assert.deepEqual({ code: e.code, pair: e.pair, offset: e.offset, ...('text' in expected ? { text: e.text } : {}) }, expected, what);
        return true;
      });
    }
  }
  const e = (() => { try { decode(enc.encode('a=1&b=2'), { maxFields: 1 }); } catch (x) { return x; } })();
  assert.equal(e.message, 'pair 2 at byte 4: message over decode limit');
  assert.deepEqual(e.textBytes, enc.encode('message over decode limit'));
});

test('maxFields finds the pair past the limit among many', () => {
  const header = Array.from({ length: 10000 }, (_, i) => `k${i}=${i}`).join('&');
  const offset = header.indexOf('&k5000=') + 1;
  assert.throws(() => decode(enc.encode(header), { maxFields: 5000 }), over(5001, offset));
  assert.equal(decode(enc.encode(header), { maxFields: 10000 }).size, 10000);
});

test('bad options are refused with a TypeError or RangeError', () => {
  const block = enc.encode('a=1');
  const cases = [
    [null, TypeError],
    ['maxBytes', TypeError],
    [5, TypeError],
    [{ maxbytes: 10 }, TypeError], // misspelt: not a message without limits
    [{ maxBytes: 10, other: 1 }, TypeError],
    [{ maxBytes: 0 }, RangeError],
    [{ maxFields: 0 }, RangeError],
    [{ maxBytes: -1 }, RangeError],
    [{ maxFields: -5 }, RangeError],
    [{ maxBytes: 4294967296 }, RangeError],
    [{ maxFields: Infinity }, RangeError],
    [{ maxBytes: 1.5 }, TypeError],
    [{ maxFields: NaN }, TypeError],
    [{ maxBytes: '10' }, TypeError],
    [{ maxFields: null }, TypeError],
    [{ maxBytes: 10n }, TypeError],
    [{ maxFields: true }, TypeError],
  ];
  for (const [options, kind] of cases) {
    assert.throws(() => decode(block, options), (e) => e instanceof kind && /velkmsg: /.test(e.message), `${String(options?.maxBytes ?? options?.maxFields ?? options)}`);
  }
});
