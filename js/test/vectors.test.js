// SPDX-License-Identifier: MIT
// Every row of the shared vector file, decoded and encoded by the package: fields, body, and for a
// refused block its code, exact text, pair and offset; the rows with decode limits through
// decode(bytes, {maxBytes, maxFields}). VELKMSG_VECTORS names another file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import * as velkmsg from '../index.js';
import { checkRow } from './vector-rows.js';

const path = process.env.VELKMSG_VECTORS ?? fileURLToPath(new URL('../../vectors/velkmsg.json', import.meta.url));
const { groups, cases } = JSON.parse(readFileSync(path, 'utf8'));

test('the vector file has rows of every use and every failure code a block can cause', () => {
  assert.ok(cases.length > 0);
  const uses = new Set(cases.map((c) => c.use));
  for (const use of ['both', 'decode', 'encode']) assert.ok(uses.has(use), use);
  const codes = new Set(cases.filter((c) => c.error).map((c) => c.error.code));
  for (const code of [1, 3, 4, 5, 6, 7, 8]) assert.ok(codes.has(code), `code ${code}`);
  assert.deepEqual(new Set(cases.map((c) => c.group)), new Set(Object.keys(groups)));
});

test('vector rows', async (t) => {
  for (const [i, row] of cases.entries()) {
    await t.test(`row ${i + 1} (${row.group}): ${row.description}`, (t2) => {
      const problems = checkRow(velkmsg, row);
      if (problems === null) return t2.skip(`holds only in the ${row.locale} locale`);
      const group = groups[row.group];
      assert.deepEqual(problems, [], `${group.title}: ${group.rule}`);
    });
  }
});
