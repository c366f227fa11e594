// SPDX-License-Identifier: MIT
// velkmsg beside URLSearchParams, node:querystring, fast-querystring, querystringify and picoquery,
// side by side in one process, on the workloads of bench/.
//
//   encode:           from the same ready [name, value] fields to bytes: velkmsg's encode(fields), and
//                     encode(new Message(fields)) beside it, outside the goal (a peer that takes an
//                     object builds it from the fields, then its string goes through a TextEncoder);
//   decode:           from the block's bytes to every [name, value] read once (a peer's header is
//                     found and turned into a string inside the timed call);
//   decode + look up: from the block's bytes to every field looked up by name (URLSearchParams'
//                     get() scans, so it is given a Map of its entries).
// What each peer does not do (unique names, "+" for a space, bytes that are not UTF-8) is in
// bench/README.md. A peer whose round trip does not hold on a workload sits that row out.
//
// Each row alternates the subjects in rounds and takes each one's best round, timed in CPU time of
// this process (process.cpuUsage), so other work on the machine counts less. The ratio is velkmsg's
// time over the fastest peer's; the goal is every row at or below 0.8, and the program exits 1 when
// a row misses it, except with --smoke, which runs every row briefly and judges nothing.
//
// --before=DIR adds the package in DIR (a copy of js/ from another commit, e.g. by `git archive`)
// as one more subject, outside the goal, so a change is measured before and after in one run (its
// encode is encode(fields) when it takes pairs, encode(new Message(fields)) when not).
//
//   node bench/bench.js [--smoke] [--many-max=N] [--round-ms=N] [--rounds=N] [--only=small,form,...] [--before=DIR]
import querystring from 'node:querystring';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import fastQuerystring from 'fast-querystring';
import querystringify from 'querystringify';
import * as picoquery from 'picoquery';
import { Message, encode, decode } from '../index.js';
import { makeWorkloads } from './workloads.js';

const GOAL = 0.8;
const smoke = process.argv.includes('--smoke');
const arg = (name, fallback) => {
  const a = process.argv.find((x) => x.startsWith(`--${name}=`));
  return a ? Number(a.split('=')[1]) : fallback;
};
const manyMax = smoke ? 1000 : arg('many-max', 10000);
const roundMs = smoke ? 1 : arg('round-ms', 30);
const rounds = smoke ? 1 : arg('rounds', 21);
const beforeDir = process.argv.find((x) => x.startsWith('--before='))?.slice(9);
const before = beforeDir ? await import(pathToFileURL(path.resolve(beforeDir, 'index.js')).href) : null;

let sink = 0;
const textEncoder = new TextEncoder();
const utf8 = new TextDecoder();
const latin1 = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('latin1');
const headerOf = (block) => {
  const end = block.indexOf(13);
  return block.subarray(0, end < 0 ? block.length : end);
};
const readAll = (object) => {
  for (const k in object) sink += k.length + object[k].length;
};
const lookUpAll = (object, names) => {
  for (const n of names) sink += object[n].length;
};
const noNesting = { nesting: false };
const bytesToLatin1 = (text) => querystring.unescapeBuffer(text).toString('latin1');

/**
 * Each peer: `encode(fields)` to a string, `parse(block, binary)` from the bytes to its result,
 * `each(parsed, f)` every [name, value], `table(parsed)` a lookup by name. A peer with
 * `readsBytes` gets the binary workload's values as Latin-1 strings, one char a byte.
 */
const peers = [
  {
    name: 'URLSearchParams',
    encode: (fields) => new URLSearchParams(fields).toString(),
    parse: (block) => new URLSearchParams(utf8.decode(headerOf(block))),
    readAll: (p) => {
      for (const [n, v] of p) sink += n.length + v.length;
    },
    table: (p) => new Map(p),
    get: (t, n) => t.get(n),
  },
  {
    name: 'node:querystring',
    encode: (fields) => querystring.stringify(Object.fromEntries(fields)),
    // Binary values through its decodeURIComponent option: the bytes as Latin-1.
    parse: (block, binary) =>
      querystring.parse(
        latin1(headerOf(block)),
        '&',
        '=',
        binary ? { maxKeys: 0, decodeURIComponent: bytesToLatin1 } : { maxKeys: 0 },
      ),
    readsBytes: true,
  },
  {
    name: 'fast-querystring',
    encode: (fields) => fastQuerystring.stringify(Object.fromEntries(fields)),
    parse: (block) => fastQuerystring.parse(utf8.decode(headerOf(block))),
  },
  {
    name: 'querystringify',
    encode: (fields) => querystringify.stringify(Object.fromEntries(fields)),
    parse: (block) => querystringify.parse(utf8.decode(headerOf(block))),
  },
  {
    name: 'picoquery',
    encode: (fields) => picoquery.stringify(Object.fromEntries(fields), noNesting),
    parse: (block) => picoquery.parse(utf8.decode(headerOf(block)), noNesting),
  },
];
for (const p of peers) {
  p.readAll ??= readAll;
  p.table ??= (parsed) => parsed;
  p.get ??= (t, n) => t[n];
}

/** Every [name, value] a peer read, as strings. */
function entriesOf(peer, parsed) {
  if (parsed instanceof URLSearchParams) return [...parsed];
  return Object.keys(parsed).map((k) => [k, parsed[k]]);
}

/** Why `peer` sits out workload `w`, or null when its round trips hold. */
function whyNot(peer, w, binary) {
  if (binary && !peer.readsBytes) return 'no bytes values';
  const want = w.fields.map(([n, v]) => [n, typeof v === 'string' ? v : latin1(v)]);
  const same = (got) => JSON.stringify(got) === JSON.stringify(want);
  const parsed = peer.parse(w.block, binary);
  if (!same(entriesOf(peer, parsed))) return 'decoding the common block does not give the workload back';
  const table = peer.table(parsed);
  if (want.some(([n, v]) => peer.get(table, n) !== v)) return 'looking a name up gives a wrong value';
  if (binary) return null; // its encode writes text as UTF-8: no encode row on bytes values
  const own = textEncoder.encode(peer.encode(want) + '\r\n');
  if (!same(entriesOf(peer, peer.parse(own, binary)))) return 'its own encoding does not read back';
  return null;
}

/** Whether the package `pkg` encodes the workload's fields as they are (without a Message), to its block. */
function takesPairs(pkg, w) {
  try {
    return Buffer.compare(Buffer.from(pkg.encode(w.fields)), Buffer.from(w.block)) === 0;
  } catch {
    return false;
  }
}

/** CPU time of this process in nanoseconds: other processes on a shared machine count less. */
const cpuNow = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) * 1000;
};

/** Nanoseconds of CPU per call of fn: one round of about roundMs. */
function measure(fn, state) {
  if (!state.iterations) {
    let n = 1;
    for (;;) {
      const t0 = cpuNow();
      for (let i = 0; i < n; i++) fn();
      const ms = (cpuNow() - t0) / 1e6;
      if (ms > roundMs / 4) {
        state.iterations = Math.max(1, Math.round((n * roundMs) / ms));
        break;
      }
      n *= 2;
    }
  }
  const t0 = cpuNow();
  for (let i = 0; i < state.iterations; i++) fn();
  return (cpuNow() - t0) / state.iterations;
}

function compare(subjects) {
  const best = subjects.map(() => Infinity);
  const states = subjects.map(() => ({}));
  for (let r = 0; r < rounds; r++) {
    subjects.forEach((fn, i) => {
      if (fn) best[i] = Math.min(best[i], measure(fn, states[i]));
    });
  }
  return best;
}

const only = process.argv.find((x) => x.startsWith('--only='))?.slice(7).split(',');
const workloads = makeWorkloads(manyMax).filter((w) => !only || only.includes(w.name));
const rows = [];
const notes = [];
for (const w of workloads) {
  // The package must write exactly the reference block, from a message and from the fields, and read it back.
  const built = new Message(w.fields);
  if (Buffer.compare(Buffer.from(encode(built)), Buffer.from(w.block)) !== 0) throw new Error(`${w.name}: encode differs from the reference`);
  if (Buffer.compare(Buffer.from(encode(w.fields)), Buffer.from(w.block)) !== 0) throw new Error(`${w.name}: encode(fields) differs from the reference`);
  if (!decode(w.block).equals(built)) throw new Error(`${w.name}: decode differs from the fields`);
  const binary = w.name === 'binary';
  const names = w.fields.map(([n]) => n);
  const taking = peers.map((p) => {
    const why = whyNot(p, w, binary);
    if (why) notes.push(`${p.name} on ${w.name}: no row, ${why}`);
    return !why;
  });
  // velkmsg reads binary values as their exact bytes, as the peers that take part read them.
  const velkmsg = {
    encode: () => {
      sink += encode(w.fields).length;
    },
    decode: binary
      ? () => {
          for (const [n, v] of decode(w.block).entriesBytes()) sink += n.length + v.length;
        }
      : () => {
          for (const [n, v] of decode(w.block)) sink += n.length + v.length;
        },
    lookup: () => {
      const m = decode(w.block);
      for (const n of names) sink += (binary ? m.getBytes(n) : m.get(n)).length;
    },
  };
  // The encode of before this package took fields: a message built from them.
  const viaMessage = {
    encode: () => {
      sink += encode(new Message(w.fields)).length;
    },
  };
  // The package before: encode(fields) as velkmsg's row when it takes pairs; else a message built from them.
  const oldTakesPairs = before && takesPairs(before, w);
  const old = before && {
    encode: oldTakesPairs
      ? () => {
          sink += before.encode(w.fields).length;
        }
      : () => {
          sink += before.encode(new before.Message(w.fields)).length;
        },
    decode: binary
      ? () => {
          for (const [n, v] of before.decode(w.block).entriesBytes()) sink += n.length + v.length;
        }
      : () => {
          for (const [n, v] of before.decode(w.block)) sink += n.length + v.length;
        },
    lookup: () => {
      const m = before.decode(w.block);
      for (const n of names) sink += (binary ? m.getBytes(n) : m.get(n)).length;
    },
  };
  const operations = {
    encode: (p) => () => {
      sink += textEncoder.encode(p.encode(w.fields)).length;
    },
    decode: (p) => () => p.readAll(p.parse(w.block, binary)),
    lookup: (p) => () => {
      const t = p.table(p.parse(w.block, binary));
      for (const n of names) sink += p.get(t, n).length;
    },
  };
  for (const op of ['encode', 'decode', 'lookup']) {
    const rowPeers = peers.map((p, i) => (taking[i] && !(binary && op === 'encode') ? operations[op](p) : null));
    const times = compare([velkmsg[op], ...rowPeers, viaMessage[op], ...(old ? [old[op]] : [])]);
    const [mine, ...theirs] = times.slice(0, 1 + peers.length);
    rows.push({ w, op, mine, theirs, message: times[1 + peers.length], old: times[2 + peers.length] });
  }
}

const us = (ns) => (ns / 1000).toFixed(2);
const label = { encode: 'encode', decode: 'decode', lookup: 'decode + look up' };
const [load1, load5, load15] = os.loadavg().map((x) => x.toFixed(2));
console.log(
  `Node ${process.version}, best of ${rounds} rounds of ~${roundMs} ms of CPU time; load average ${load1}, ${load5}, ${load15}; ` +
    `times in microseconds per message; ratio = velkmsg / fastest peer (goal: at or below ${GOAL})`,
);
console.log('');
const oldHead = before ? ' velkmsg before | ratio before |' : '';
console.log(`| workload | operation | velkmsg | ${peers.map((p) => p.name).join(' | ')} | fastest peer | ratio | velkmsg, new Message | ratio, new Message |${oldHead}`);
console.log(`|---|---|--:|${peers.map(() => '--:|').join('')}---|--:|--:|--:|${before ? '--:|--:|' : ''}`);
const missed = [];
for (const { w, op, mine, theirs, message, old } of rows) {
  const best = theirs.reduce((b, t, i) => (t < theirs[b] ? i : b), 0);
  const has = Number.isFinite(theirs[best]);
  const ratio = has ? mine / theirs[best] : NaN;
  if (ratio > GOAL) missed.push(`${w.name} ${label[op]} ${ratio.toFixed(2)}`);
  const cells = theirs.map((t) => (Number.isFinite(t) ? us(t) : '–')).join(' | ');
  const other = (t) => (Number.isFinite(t) ? ` ${us(t)} | ${has ? (t / theirs[best]).toFixed(2) : '–'} |` : ' – | – |');
  const oldCells = before ? other(old) : '';
  console.log(`| ${w.name} | ${label[op]} | ${us(mine)} | ${cells} | ${has ? peers[best].name : '–'} | ${has ? `**${ratio.toFixed(2)}**` : '–'} |${other(message)}${oldCells}`);
}
console.log('');
for (const note of notes) console.log(note);
console.log('binary encode: no peer writes bytes values (their strings go out as UTF-8), so that row has velkmsg alone');
const verdict = missed.length === 0 ? 'met' : `MISSED on ${missed.length} row(s): ${missed.join('; ')}`;
console.log(`Goal, every row at or below ${GOAL}x the fastest peer: ${verdict}${smoke ? ' (smoke run: not judged)' : ''}`);
if (sink === 42) console.log('');
process.exitCode = missed.length && !smoke ? 1 : 0;
