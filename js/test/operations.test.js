// SPDX-License-Identifier: MIT
// Every case of vectors/operations.json, the table of operations every front end walks: each step
// runs on the current message and must give what the table says.
//   VELKMSG_OPERATIONS   the table (default ../vectors/operations.json from js/)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { Message, DuplicateFieldError, VelkmsgError, encode, decode } from '../index.js';

const file = process.env.VELKMSG_OPERATIONS ?? fileURLToPath(new URL('../../vectors/operations.json', import.meta.url));
const { cases } = JSON.parse(readFileSync(file, 'utf8'));

const bytes = (h) => Uint8Array.from(h.match(/../g) ?? [], (x) => parseInt(x, 16));
const hex = (b) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
const fieldsOf = (m) => Array.from(m.entriesBytes(), ([n, v]) => [hex(n), hex(v)]);
const RESULTS = { duplicate: DuplicateFieldError, invalid: TypeError };

const strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
/** The bytes as a string when they are UTF-8 (a string and its UTF-8 bytes are one name), else the bytes. */
const asText = (b) => {
  try {
    return strict.decode(b);
  } catch {
    return b;
  }
};

/**
 * An encode_pairs step, with the names and values as bytes and again as strings where they are
 * UTF-8: the block, or the error's class, code and pair.
 */
function encodePairs(step) {
  const body = step.body === null ? null : bytes(step.body);
  for (const form of [bytes, (h) => asText(bytes(h))]) {
    const pairs = step.fields.map(([n, v]) => [form(n), form(v)]);
    if (step.error === null) {
      assert.equal(hex(encode(pairs, body)), step.block);
      continue;
    }
    assert.throws(() => encode(pairs, body), (e) => {
      assert.ok(e instanceof (step.error.code === 6 ? DuplicateFieldError : TypeError), `${e}`);
      assert.deepEqual({ code: e.code, pair: e.pair }, step.error);
      return true;
    });
  }
}

/** Runs one step on `state.m` (which a decode or a copy replaces). */
function run(step, state) {
  const { m } = state;
  switch (step.op) {
    case 'new':
      state.m = new Message();
      break;
    case 'add':
    case 'set': {
      const call = () => m[step.op](bytes(step.name), bytes(step.value));
      if (step.result === 'ok') assert.equal(call(), m);
      else assert.throws(call, (e) => e instanceof RESULTS[step.result] && !(step.result === 'invalid' && e instanceof DuplicateFieldError));
      break;
    }
    case 'delete':
      assert.equal(m.delete(bytes(step.name)), step.present);
      break;
    case 'get': {
      const got = m.getBytes(bytes(step.name));
      assert.equal(got === null ? null : hex(got), step.value);
      assert.equal(m.has(bytes(step.name)), step.value !== null);
      break;
    }
    case 'size':
      assert.equal(m.size, step.size);
      break;
    case 'fields':
      assert.deepEqual(fieldsOf(m), step.fields);
      break;
    case 'set_body':
      m.body = step.body === null ? null : bytes(step.body);
      break;
    case 'body':
      assert.equal(m.body === null ? null : hex(m.body), step.body);
      break;
    case 'encode':
      assert.equal(hex(encode(m)), step.block);
      break;
    case 'decode': {
      const call = () => decode(bytes(step.block), step.limits);
      if (step.error === null) {
        state.m = call();
        break;
      }
      assert.throws(call, (e) => {
        assert.ok(e instanceof VelkmsgError);
        assert.deepEqual(
          { code: e.code, text: hex(e.textBytes), pair: e.pair, offset: e.offset },
          // pair 0 in the table: the failure lies in no pair, null here.
          step.error.pair === 0
            ? { code: step.error.code, text: step.error.text, pair: null, offset: null }
            : { code: step.error.code, text: step.error.text, pair: step.error.pair, offset: step.error.offset },
        );
        return true;
      });
      break;
    }
    case 'copy': {
      const copy = new Message(m);
      assert.ok(copy.equals(m) && m.equals(copy));
      const block = hex(encode(copy));
      // Changing the original leaves the copy as it was.
      m.set('copy_check', 'x').body = Uint8Array.of(1);
      if (m.size > 1) m.delete(m.keys().next().value);
      assert.equal(hex(encode(copy)), block);
      state.m = copy;
      break;
    }
    case 'equals': {
      const other = new Message(step.fields.map(([n, v]) => [bytes(n), bytes(v)]));
      other.body = step.body === null ? null : bytes(step.body);
      assert.equal(m.equals(other), step.equal);
      assert.equal(other.equals(m), step.equal);
      break;
    }
    case 'encode_pairs':
      encodePairs(step);
      break;
    default:
      assert.fail(`unknown op ${step.op}`);
  }
}

test('every case of the operations table', () => {
  assert.ok(cases.length > 0);
  for (const { description, steps } of cases) {
    const state = { m: new Message() };
    steps.forEach((step, i) => {
      try {
        run(step, state);
      } catch (e) {
        e.message = `${description}, step ${i + 1} ${JSON.stringify(step)}: ${e.message}`;
        throw e;
      }
    });
  }
});
