'use strict';
// Joins the spice-mna package's sources into the one classic script the page loads:
//
//   node tools/join-spice-mna.js <out dir>
//
// writes <out dir>/spice-mna.js. Each source registers into window.SpiceMNA (and exports under
// node, for tests); joined in this order, every file finds what it needs already registered.

const fs = require('node:fs');
const path = require('node:path');

const SOURCE_DIR = path.resolve(__dirname, '../renderer/vendor/spice-mna');
const ORDER = ['netlist', 'complex', 'linalg', 'devices', 'mna', 'rlinalg', 'mna_dc', 'tone/tone-rules', 'tone/tone-mapper',
  'audio/guitar', 'audio/filters', 'audio/shapers', 'audio/chain', 'index'];

function joinSources(dir = SOURCE_DIR) {
  const parts = ['/* spice-mna: joined by tools/join-spice-mna.js. Do not edit. */'];
  for (const name of ORDER) {
    parts.push(`/* ${name}.js */`);
    parts.push(fs.readFileSync(path.join(dir, `${name}.js`), 'utf8'));
  }
  return `${parts.join('\n')}\n`;
}

module.exports = { joinSources, ORDER, SOURCE_DIR };

if (require.main === module) {
  const [outDir] = process.argv.slice(2);
  if (!outDir) {
    console.error('usage: node tools/join-spice-mna.js <out dir>');
    process.exit(2);
  }
  fs.mkdirSync(outDir, { recursive: true });
  fs.writeFileSync(path.join(outDir, 'spice-mna.js'), joinSources());
}
