// SPDX-License-Identifier: MIT
// The package against the C library, through the `velkmsg` tool: the same random messages encode
// to the same bytes, and random and mutated blocks decode to the same fields and body, or fail
// with the same code, text, pair and offset.
//
//   VELKMSG_TOOL          the tool (default ../build/dev/tools/velkmsg from js/)
//   VELKMSG_DIFF_BLOCKS   how many blocks to decode (default 20000; 1000000 for the long run)
//   VELKMSG_DIFF_SEED     the first seed (default 1)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Message, encode, decode, VelkmsgError } from '../index.js';
import { rng, randomBlock, randomMessage } from './random-blocks.js';

const tool = process.env.VELKMSG_TOOL ?? fileURLToPath(new URL('../../build/dev/tools/velkmsg', import.meta.url));
const blocks = Number(process.env.VELKMSG_DIFF_BLOCKS ?? 20000);
const seed = Number(process.env.VELKMSG_DIFF_SEED ?? 1);
const env = { ...process.env, LC_ALL: 'C' };
const BATCH = 2000;

const hex = (b) => Buffer.from(b).toString('hex');
const jsonText = (b) => {
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(b);
  } catch {
    return { base64: Buffer.from(b).toString('base64') };
  }
};
const fromJson = (t) => (typeof t === 'string' ? Buffer.from(t, 'utf8') : Buffer.from(t.base64, 'base64'));

/** A failure text as the tool prints it on standard error. */
function shown(bytes) {
  let s = '';
  for (const b of bytes) s += b === 0x5c ? '\\\\' : b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '\\x' + b.toString(16).padStart(2, '0');
  return s;
}

function jsDecode(block) {
  try {
    const m = decode(block);
    return { fields: Array.from(m.entriesBytes(), ([n, v]) => [hex(n), hex(v)]), body: m.body === null ? null : hex(m.body) };
  } catch (e) {
    if (!(e instanceof VelkmsgError)) throw e;
    return { error: e.pair === null ? shown(e.textBytes) : `pair ${e.pair} at byte ${e.offset}: ${shown(e.textBytes)}`, code: e.code };
  }
}

function toolDecodeJson(path) {
  const out = execFileSync(tool, ['decode', '--json', path], { env, maxBuffer: 1 << 28 });
  const doc = JSON.parse(out);
  return {
    doc,
    fields: doc.fields.map(({ name, value }) => [hex(fromJson(name)), hex(fromJson(value))]),
    body: doc.body === null ? null : Buffer.from(doc.body, 'base64').toString('hex'),
  };
}

test('the velkmsg tool is there', () => {
  assert.ok(existsSync(tool), `no tool at ${tool}: build it (cmake --build --preset dev --target velkmsg_tool) or set VELKMSG_TOOL`);
});

test('random messages encode to the bytes the library writes', { skip: !existsSync(tool) }, () => {
  const dir = mkdtempSync(join(tmpdir(), 'velkmsg-js-'));
  try {
    const r = rng(seed);
    const messages = Math.max(20, Math.min(2000, blocks / 1000));
    for (let i = 0; i < messages; i++) {
      // Many fields per message: each field's escape is checked, in one tool run.
      const m = randomMessage(r, 200);
      const doc = {
        fields: Array.from(m.entriesBytes(), ([n, v]) => ({ name: jsonText(n), value: jsonText(v) })),
        body: m.body === null || m.body.length === 0 ? null : Buffer.from(m.body).toString('base64'),
      };
      // Message.toJSON gives the same document.
      assert.deepEqual(JSON.parse(JSON.stringify(m)), { ...doc, body: m.body === null ? null : Buffer.from(m.body).toString('base64') });
      const path = join(dir, 'message.json');
      writeFileSync(path, JSON.stringify(doc));
      const theirs = execFileSync(tool, ['encode', '--json', path], { env, maxBuffer: 1 << 28 });
      assert.equal(hex(encode(m)), theirs.toString('hex'), `message ${i} of seed ${seed}`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test(`${blocks} random and mutated blocks decode alike`, { skip: !existsSync(tool) }, (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'velkmsg-js-'));
  const r = rng(seed + 1);
  let compared = 0;
  let decodedAlike = 0;
  let failedAlike = 0;
  let toolRuns = 0;
  try {
    while (compared < blocks) {
      const n = Math.min(BATCH, blocks - compared);
      const batch = Array.from({ length: n }, () => randomBlock(r));
      const ours = batch.map(jsDecode);
      const paths = batch.map((b, i) => {
        const path = join(dir, `b${i}`);
        writeFileSync(path, b);
        return path;
      });
      // One tool run checks the whole batch: a line for each block that fails.
      const run = spawnSync(tool, ['check', ...paths], { env, maxBuffer: 1 << 28 });
      const theirs = new Map();
      for (const line of run.stderr.toString('latin1').split('\n')) {
        if (!line) continue;
        const m = /^velkmsg: (.*?\/b(\d+)): (.*)$/.exec(line);
        assert.ok(m, `unexpected line from the tool: ${line}`);
        theirs.set(Number(m[2]), m[3]);
      }
      const firstFailure = ours.find((o) => o.error);
      assert.equal(run.status, firstFailure ? firstFailure.code : 0, 'exit status of check');
      for (let i = 0; i < n; i++) {
        // The tool may add, in parentheses, a reason it knows beyond the library's text
        // (for an empty input: "invalid message body (the input is empty)").
        const said = theirs.get(i) ?? null;
        const their = said !== null && ours[i].error && said.startsWith(ours[i].error + ' (') && said.endsWith(')') ? ours[i].error : said;
        const our = ours[i].error ?? null;
        assert.equal(our, their, `block ${hex(batch[i])}: ours ${our ?? 'decodes'}, the library's ${their ?? 'decodes'}`);
        if (our) failedAlike++;
      }
      // The blocks that decode: their headers joined into few blocks (pairs decode one by one, and
      // the names are kept unique within a group), each group decoded by the tool in one run.
      const groups = [];
      const flush = (group) => {
        const headers = group.blocks.map(({ block }) => {
          let end = 0;
          while (end < block.length && !(block[end] === 0x0d && block[end + 1] === 0x0a)) end++;
          return block.subarray(0, end > 0 && block[end - 1] === 0x26 ? end - 1 : end);
        }).filter((h) => h.length > 0);
        const lastBody = group.blocks[group.blocks.length - 1].result.body;
        const joined = Buffer.concat([...headers.flatMap((h, k) => (k ? [Buffer.from('&'), h] : [h])), Buffer.from('\r\n'), Buffer.from(lastBody ?? '', 'hex')]);
        const path = join(dir, 'group');
        writeFileSync(path, joined);
        const { doc, ...their } = toolDecodeJson(path);
        const expected = { fields: group.blocks.flatMap(({ result }) => result.fields), body: lastBody };
        // What decode --json writes is Message.toJSON of the same block.
        assert.deepEqual(JSON.parse(JSON.stringify(decode(joined))), doc, `toJSON of group ${hex(joined)}`);
        assert.deepEqual(their, expected, `group of blocks ${group.blocks.map(({ block }) => hex(block)).join(' ')}`);
        decodedAlike += group.blocks.length;
      };
      for (let i = 0; i < n; i++) {
        const result = ours[i];
        if (result.error) continue;
        let group = groups.find((g) => !result.fields.some(([name]) => g.names.has(name)));
        if (!group) groups.push((group = { names: new Set(), blocks: [] }));
        for (const [name] of result.fields) group.names.add(name);
        group.blocks.push({ block: batch[i], result });
      }
      for (const group of groups) flush(group);
      toolRuns += 1 + groups.length;
      compared += n;
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  t.diagnostic(`differential: ${compared} blocks, ${decodedAlike} decoded alike, ${failedAlike} failed alike, ${toolRuns} runs of the tool (seed ${seed})`);
  assert.equal(decodedAlike + failedAlike, compared);
});
