// SPDX-License-Identifier: MIT
// The package as shipped: its declarations type-check with a usage file (tsc, the locked dev
// dependency), its version is the library's (include/velkmsg.h), and `npm pack` takes every module
// index.js loads, the declarations, README and LICENSE, and nothing the README points to outside.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join, normalize, relative } from 'node:path';

const root = fileURLToPath(new URL('..', import.meta.url));
const read = (path) => readFileSync(join(root, path), 'utf8');

test('index.d.ts and test/types-usage.ts type-check', () => {
  const tsc = join(root, 'node_modules', 'typescript', 'bin', 'tsc');
  const run = spawnSync(process.execPath, [tsc, '-p', join(root, 'test')], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
});

test('the version in package.json is the library\'s VELKMSG_VERSION_MAJOR.MINOR.PATCH', () => {
  const header = read('../include/velkmsg.h');
  const part = (name) => header.match(new RegExp(`#define VELKMSG_VERSION_${name} (\\d+)`))?.[1];
  const version = ['MAJOR', 'MINOR', 'PATCH'].map(part);
  assert.ok(version.every((p) => p !== undefined), 'velkmsg.h defines the three parts');
  assert.equal(JSON.parse(read('package.json')).version, version.join('.'));
  assert.equal(JSON.parse(read('package-lock.json')).version, version.join('.'));
});

/** Every module index.js loads, following relative imports and re-exports. */
function modulesOf(entry) {
  const seen = new Set();
  const visit = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    for (const [, target] of read(file).matchAll(/^(?:import|export)\s[^'"]*?from\s+'(\.[^']+)'/gm)) {
      visit(relative(root, normalize(join(root, dirname(file), target))));
    }
  };
  visit(entry);
  return seen;
}

test('npm pack takes what the package needs', () => {
  const run = spawnSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'], { cwd: root, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const packed = new Set(JSON.parse(run.stdout)[0].files.map((f) => f.path));
  const needed = [...modulesOf('index.js'), 'index.d.ts', 'package.json', 'README.md', 'LICENSE'];
  assert.ok(needed.length > 6);
  for (const file of needed) assert.ok(packed.has(file), `${file} is not packed`);
  for (const file of packed) assert.ok(!file.startsWith('test/') && !file.startsWith('bench/') && !file.startsWith('node_modules/'), `${file} is packed`);
  assert.equal(read('LICENSE'), read('../LICENSE'), 'js/LICENSE is the repository\'s');
  // A link the packed README holds must lead somewhere in the package.
  for (const [, target] of read('README.md').matchAll(/\]\(([^)#]+)[^)]*\)/g)) {
    if (/^[a-z]+:/.test(target)) continue;
    assert.ok(packed.has(normalize(target)), `README links to ${target}, not in the package`);
  }
});
