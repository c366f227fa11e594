// SPDX-License-Identifier: MIT
// Runs one row of vectors/velkmsg.json against the package. Plain ES module with no Node imports,
// so the same code runs under `node --test` and in a browser page.

export const fromHex = (hex) => new Uint8Array(hex.match(/../g)?.map((h) => parseInt(h, 16)) ?? []);
export const toHex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

/**
 * The problems of one row, as strings (empty when the row passes), or null when the row cannot
 * run here (an encode row that holds only in another locale). A row's `limits` ({maxBytes,
 * maxFields}, either optional) go to decode as its options.
 */
export function checkRow(velkmsg, row) {
  const { Message, encode, decode, VelkmsgError } = velkmsg;
  const problems = [];
  const uses = row.use === 'both' ? ['encode', 'decode'] : [row.use];
  let ran = false;
  for (const use of uses) {
    if (use === 'encode') {
      if (row.locale) continue;
      ran = true;
      const m = new Message();
      for (const [name, value] of row.fields) m.add(fromHex(name), fromHex(value));
      if (row.body !== null && row.body !== undefined) m.body = fromHex(row.body);
      const got = toHex(encode(m));
      if (got !== row.block) problems.push(`encode gave ${got}, expected ${row.block}`);
      continue;
    }
    ran = true;
    let m;
    try {
      m = row.limits ? decode(fromHex(row.block), row.limits) : decode(fromHex(row.block));
    } catch (e) {
      if (!(e instanceof VelkmsgError)) {
        problems.push(`decode threw ${e}`);
      } else if (!row.error) {
        problems.push(`decode failed: code ${e.code}, ${e.message}`);
      } else {
        const got = { code: e.code, text: toHex(e.textBytes), pair: e.pair, offset: e.offset };
        for (const k of ['code', 'text', 'pair', 'offset']) {
          if (got[k] !== row.error[k]) problems.push(`${k}: got ${got[k]}, expected ${row.error[k]}`);
        }
        if (new TextDecoder().decode(e.textBytes) !== e.text) problems.push('text and textBytes differ');
      }
      continue;
    }
    if (row.error) {
      problems.push(`decode succeeded, expected code ${row.error.code}`);
      continue;
    }
    const fields = Array.from(m.entriesBytes(), ([n, v]) => [toHex(n), toHex(v)]);
    if (JSON.stringify(fields) !== JSON.stringify(row.fields)) {
      problems.push(`fields ${JSON.stringify(fields)}, expected ${JSON.stringify(row.fields)}`);
    }
    const body = m.body === null ? null : toHex(m.body);
    if (body !== (row.body ?? null)) problems.push(`body ${body}, expected ${row.body}`);
    if (m.size !== row.fields.length) problems.push(`size ${m.size}, expected ${row.fields.length}`);
    for (const [n, v] of m.entriesBytes()) {
      if (toHex(m.getBytes(n)) !== toHex(v)) problems.push(`getBytes(${toHex(n)}) disagrees with entriesBytes`);
    }
  }
  return ran ? problems : null;
}
