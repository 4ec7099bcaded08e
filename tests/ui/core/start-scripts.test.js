'use strict';
// The main page's joined start scripts as the build writes them: all ASCII, so the page keeps
// them as one-byte text, with every escaped character meaning what it meant.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const vm = require('node:vm');
const { join, asciiOnly } = require('../../../tools/join-start-scripts.js');

const RENDERER = path.join(__dirname, '../../../renderer');

test('characters past ASCII are escaped where the escape means the same, and refused elsewhere', () => {
  const same = [
    "globalThis.out = '\u00d7 \u00b7';",
    'globalThis.out = `${1 + 1} \u2713 \u{1F600}`; // \u2026 in a comment',
    'globalThis.out = [/[\u00e9\u{1F600}]/u.test("\u{1F600}"), /caf\u00e9/.test("caf\u00e9")].join();',
    'globalThis.out = "plain";',
  ];
  for (const code of same) {
    const escaped = asciiOnly(code, 'case.js');
    assert.match(escaped, /^[\x00-\x7f]*$/, code);
    const run = (src) => { const box = {}; vm.runInNewContext(src, { globalThis: box }); return box.out; };
    assert.equal(run(escaped), run(code), code);
  }
  assert.equal(asciiOnly('const a = 1;\n', 'ascii.js'), 'const a = 1;\n');
  for (const code of ['String.raw`\u00d7`', "'\\\u00d7'"]) {
    assert.throws(() => asciiOnly(code, 'bad.js'), /bad\.js/, code);
  }
});

test('the joined start scripts of the page are all ASCII', () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-start-'));
  try {
    const bundles = join(RENDERER, out);
    assert.ok(bundles.length > 0);
    for (const bundle of bundles) {
      const bytes = fs.readFileSync(path.join(out, 'renderer', bundle.name));
      const at = bytes.findIndex((b) => b > 0x7f);
      assert.equal(at, -1, `${bundle.name}: byte ${at} is past ASCII`);
    }
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
});
