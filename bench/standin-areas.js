'use strict';
// Writes a copy of renderer/ with N empty stand-in areas added the way a new area is added
// (its folder and its entry in core/areas.js), so the start-up benchmark can show what the
// next areas will cost before they exist.
//
//   node bench/standin-areas.js OUT_DIR [N]     (N defaults to 40)

const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');

function main() {
  const out = process.argv[2];
  const count = Number(process.argv[3] || 40);
  if (!out || !Number.isInteger(count) || count < 0) {
    console.error('usage: node bench/standin-areas.js OUT_DIR [N]');
    process.exit(2);
  }
  const target = path.join(out, 'renderer');
  fs.rmSync(target, { recursive: true, force: true });
  fs.cpSync(path.join(ROOT, 'renderer'), target, { recursive: true });
  const entries = [];
  for (let i = 1; i <= count; i += 1) {
    const name = `standin-${i}`;
    fs.mkdirSync(path.join(target, name));
    fs.writeFileSync(path.join(target, name, 'module.js'), `(function (C) { 'use strict'; C.standin${i} = true; })(window.Vantrel);\n`);
    entries.push([
      `  C.areas.register({ name: '${name}', scripts: ['${name}/module.js'], kinds: ['${name}-item'],`,
      `    words: ['${name}'], actions: ['${name}Open'], tiles: [{ tab: 'data', label: 'Stand-in ${i}', kind: '${name}' }] });`,
    ].join('\n'));
  }
  const registry = path.join(target, 'core', 'areas.js');
  const source = fs.readFileSync(registry, 'utf8');
  const end = '})(window.Vantrel);';
  const at = source.lastIndexOf(end);
  if (at < 0) throw new Error('core/areas.js has no end');
  fs.writeFileSync(registry, `${source.slice(0, at)}\n${entries.join('\n')}\n${source.slice(at)}`);
}

main();
