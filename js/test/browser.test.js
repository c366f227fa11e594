// SPDX-License-Identifier: MIT
// The vector rows in headless Chromium: the page loads index.js as an ES module from a localhost
// server started here, fetches the vector file and runs every row with the same checker as Node.
//   VELKMSG_CHROMIUM   the browser (default /usr/bin/chromium, Debian's package)
//   VELKMSG_VECTORS    the vector file (default ../vectors/velkmsg.json from js/)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const root = fileURLToPath(new URL('..', import.meta.url));
const vectors = process.env.VELKMSG_VECTORS ?? fileURLToPath(new URL('../../vectors/velkmsg.json', import.meta.url));
const chromium = process.env.VELKMSG_CHROMIUM ?? '/usr/bin/chromium';
const types = { '.js': 'text/javascript', '.html': 'text/html', '.json': 'application/json' };

/** Serves js/ (only index.js, lib/ and test/) and the vector file on 127.0.0.1, on a free port. */
async function serve() {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://localhost').pathname;
    const file = path === '/vectors.json' ? vectors : normalize(join(root, path));
    const inside = (dir) => file.startsWith(join(root, dir)) && !path.includes('..');
    const allowed = path === '/vectors.json' || path === '/index.js' || inside('lib') || inside('test');
    try {
      if (!allowed) throw new Error('not served');
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': types[file.slice(file.lastIndexOf('.'))] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

test('every vector row passes in headless Chromium', async (t) => {
  const server = await serve();
  const profile = mkdtempSync(join(tmpdir(), 'velkmsg-chromium-'));
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      userDataDir: profile,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`],
    });
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(`http://127.0.0.1:${server.address().port}/test/browser.html`);
    await page.waitForFunction(() => window.velkmsgResults !== undefined, { timeout: 60000 });
    const results = await page.evaluate(() => window.velkmsgResults);
    assert.deepEqual(errors, []);
    assert.equal(typeof results, 'object', `the page failed: ${results}`);
    assert.ok(results.length > 0);
    const ran = results.filter((r) => r.problems !== null);
    const failed = ran.filter((r) => r.problems.length > 0);
    t.diagnostic(`${ran.length - failed.length} of ${ran.length} rows passed in ${await browser.version()}, ${results.length - ran.length} skipped (other locale)`);
    assert.deepEqual(failed, []);
  } finally {
    await browser?.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
  }
});
