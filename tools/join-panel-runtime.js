'use strict';
// Joins the panel runtime's sources into the two files the page loads:
//
//   node tools/join-panel-runtime.js <zod umd file> <out dir>
//
// writes <out dir>/panel.bundle.js and <out dir>/panel.bundle.css. The sources are the classic
// scripts and style sheets of renderer/vendor/panel-runtime/, in the order its files.json
// lists them. The zod build is wrapped so that it sees a CommonJS `module` and never sets a
// `Zod` global; the runtime's scripts share one closure holding `PanelRuntime`, an internal
// object and `z`, and only `PanelRuntime` is published on the window.

const fs = require('node:fs');
const path = require('node:path');

const SOURCE_DIR = path.resolve(__dirname, '../renderer/vendor/panel-runtime');

function readList(dir = SOURCE_DIR) {
  const list = JSON.parse(fs.readFileSync(path.join(dir, 'files.json'), 'utf8'));
  const check = (names) => names.map((name) => {
    if (!/^[a-z0-9-]+\.(js|css)$/.test(name)) throw new Error(`files.json: bad name ${name}`);
    return path.join(dir, name);
  });
  return { scripts: check(list.scripts), styles: check(list.styles) };
}

function joinScripts(zodSource, dir = SOURCE_DIR) {
  const parts = [
    '/* Panel runtime: joined by tools/join-panel-runtime.js. Do not edit. */',
    '(function (global) {',
    '  var Zod = (function () {',
    '    var exports = {};',
    '    var module = { exports: exports };',
    '    var define;',
    zodSource,
    '    return module.exports;',
    '  })();',
    '  var z = Zod.z || Zod;',
    '  var PanelRuntime = { z: z };',
    '  var internal = {};',
  ];
  for (const file of readList(dir).scripts) {
    parts.push(`/* ${path.basename(file)} */`);
    parts.push(fs.readFileSync(file, 'utf8'));
  }
  parts.push('  global.PanelRuntime = PanelRuntime;');
  parts.push("})(typeof window !== 'undefined' ? window : globalThis);");
  return parts.join('\n');
}

function joinStyles(dir = SOURCE_DIR) {
  return readList(dir).styles
    .map((file) => `/* ${path.basename(file)} */\n${fs.readFileSync(file, 'utf8')}`)
    .join('\n');
}

module.exports = { readList, joinScripts, joinStyles, SOURCE_DIR };

if (require.main === module) {
  const [zodFile, outDir] = process.argv.slice(2);
  if (!zodFile || !outDir) {
    process.stderr.write('usage: node tools/join-panel-runtime.js <zod umd file> <out dir>\n');
    process.exit(2);
  }
  fs.mkdirSync(outDir, { recursive: true });
  fs.writeFileSync(path.join(outDir, 'panel.bundle.js'), joinScripts(fs.readFileSync(zodFile, 'utf8')));
  fs.writeFileSync(path.join(outDir, 'panel.bundle.css'), joinStyles());
}
