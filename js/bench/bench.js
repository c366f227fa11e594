// SPDX-License-Identifier: MIT
// velkmsg against URLSearchParams, side by side in one process, on the workloads of bench/.
//
//   decode: velkmsg: decode(block), then every [name, value] read as strings;
//           URLSearchParams: new URLSearchParams(header text), then every entry read.
//   encode: velkmsg: a Message built from the fields, encode() to bytes;
//           URLSearchParams: built from the fields, toString(), then TextEncoder to bytes.
//
// Each row alternates the two subjects in rounds and takes each one's best round, timed in CPU
// time of this process (process.cpuUsage), so other work on the machine counts little. The ratio is
// URLSearchParams' time over velkmsg's: above 1 means velkmsg is faster.
//
//   node bench/bench.js [--many-max=N] [--round-ms=N] [--rounds=N] [--only=small,form,...]
import { Message, encode, decode } from '../index.js';
import { makeWorkloads } from './workloads.js';

const arg = (name, fallback) => {
  const a = process.argv.find((x) => x.startsWith(`--${name}=`));
  return a ? Number(a.split('=')[1]) : fallback;
};
const manyMax = arg('many-max', 10000);
const roundMs = arg('round-ms', 30);
const rounds = arg('rounds', 21);

let sink = 0;
const latin1 = (bytes) => Array.from(bytes, (b) => String.fromCharCode(b)).join('');

/** CPU time of this process in nanoseconds: other processes on a shared machine do not count. */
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
      best[i] = Math.min(best[i], measure(fn, states[i]));
    });
  }
  return best;
}

const only = process.argv.find((x) => x.startsWith('--only='))?.slice(7).split(',');
const workloads = makeWorkloads(manyMax).filter((w) => !only || only.includes(w.name));
const rows = [];
for (const w of workloads) {
  // The package must write exactly the reference block, and read it back.
  const built = new Message(w.fields);
  const ours = encode(built);
  if (Buffer.compare(Buffer.from(ours), Buffer.from(w.block)) !== 0) throw new Error(`${w.name}: encode differs from the reference`);
  if (!decode(w.block).equals(built)) throw new Error(`${w.name}: decode differs from the fields`);
  const usFields = w.fields.map(([n, v]) => [n, typeof v === 'string' ? v : latin1(v)]);
  const text = w.header;
  const textEncoder = new TextEncoder();

  const [vDecode, uDecode] = compare([
    () => {
      for (const [n, v] of decode(w.block)) sink += n.length + v.length;
    },
    () => {
      for (const [n, v] of new URLSearchParams(text)) sink += n.length + v.length;
    },
  ]);
  const [vEncode, uEncode] = compare([
    () => {
      sink += encode(new Message(w.fields)).length;
    },
    () => {
      sink += textEncoder.encode(new URLSearchParams(usFields).toString()).length;
    },
  ]);
  rows.push({ name: w.name, fields: w.fields.length, bytes: w.block.length, vDecode, uDecode, vEncode, uEncode });
}

const us = (ns) => (ns / 1000).toFixed(2);
const pad = (s, n) => String(s).padStart(n);
console.log(`Node ${process.version}, best of ${rounds} rounds of ~${roundMs} ms of CPU time; times in microseconds per message; ratio = URLSearchParams / velkmsg`);
console.log('');
console.log('| workload | fields | bytes | decode velkmsg | decode URLSearchParams | ratio | encode velkmsg | encode URLSearchParams | ratio | velkmsg ns/field decode, encode |');
console.log('|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|');
let slower = 0;
for (const r of rows) {
  const dr = r.uDecode / r.vDecode;
  const er = r.uEncode / r.vEncode;
  if (dr <= 1 || er <= 1) slower++;
  console.log(`| ${r.name} | ${r.fields} | ${r.bytes} | ${us(r.vDecode)} | ${us(r.uDecode)} | ${dr.toFixed(2)}× | ${us(r.vEncode)} | ${us(r.uEncode)} | ${er.toFixed(2)}× | ${(r.vDecode / r.fields).toFixed(0)}, ${(r.vEncode / r.fields).toFixed(0)} |`);
}
console.log('');
console.log(slower === 0 ? 'velkmsg is faster on every row' : `velkmsg is NOT faster on ${slower} row(s)`);
if (sink === 42) console.log('');
process.exitCode = slower === 0 ? 0 : 1;
