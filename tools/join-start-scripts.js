'use strict';
// Joins the scripts the main page starts with into one file, as the executable serves it:
// every request the page makes over the app's scheme before it can show costs a round trip
// through the engine, and the page starts with some eighty modules. Each run of consecutive
// app scripts in index.html (the program's own files, not vendor/ ones) becomes one
// core/start-N.js holding those files in order, and index.html names that one file instead.
// The source tree keeps one file a module; the tests load those.
//
//   node tools/join-start-scripts.js RENDERER_DIR OUT_DIR
//     writes OUT_DIR/renderer/index.html and OUT_DIR/renderer/core/start-N.js

const fs = require('node:fs');
const path = require('node:path');

const SCRIPT = /^(\s*)<script src="([^"]+)"><\/script>\s*$/;

// Characters past ASCII written as \u escapes: a script that is all one-byte text stays a
// one-byte string from decoding to parsing, which the engine reads faster and keeps in half the
// memory; a single character past Latin-1 anywhere would make the whole bundle two-byte. The
// program's own files hold such characters only in strings and comments, where the escape
// means the same (a pattern matches the same too, though its source text shows the escape); in
// a raw template (String.raw) or after a backslash it would not, so such a file is refused.
function asciiOnly(code, src) {
  if (!/[^\x00-\x7f]/.test(code)) return code;
  if (/\.raw\b/.test(code)) throw new Error(`${src}: characters past ASCII beside a raw template`);
  if (/\\[^\x00-\x7f]/.test(code)) throw new Error(`${src}: a backslash before a character past ASCII`);
  return code.replace(/[^\x00-\x7f]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

function isOwnScript(src, rendererDir) {
  if (src.startsWith('vendor/') || /^[a-z]+:/i.test(src) || src.includes('..')) return false;
  return fs.existsSync(path.join(rendererDir, src));
}

function join(rendererDir, outDir) {
  const html = fs.readFileSync(path.join(rendererDir, 'index.html'), 'utf8');
  const lines = html.split('\n');
  const out = [];
  const bundles = [];
  let run = null;
  for (const line of lines) {
    const m = SCRIPT.exec(line);
    if (m && isOwnScript(m[2], rendererDir)) {
      if (!run) {
        run = { name: `core/start-${bundles.length + 1}.js`, files: [] };
        bundles.push(run);
        out.push(`${m[1]}<script src="${run.name}"></script>`);
      }
      run.files.push(m[2]);
      continue;
    }
    // Blank lines and comments between scripts do not end a run; anything else does.
    if (!(run && (/^\s*$/.test(line) || /^\s*<!--.*-->\s*$/.test(line)))) run = null;
    out.push(line);
  }
  const target = path.join(outDir, 'renderer');
  fs.mkdirSync(path.join(target, 'core'), { recursive: true });
  for (const bundle of bundles) {
    const parts = bundle.files.map((src) => {
      const code = asciiOnly(fs.readFileSync(path.join(rendererDir, src), 'utf8'), src);
      // Each file ends its own last statement, whatever its last line holds.
      return `// ---- ${src}\n${code}${code.endsWith('\n') ? '' : '\n'};\n`;
    });
    fs.writeFileSync(path.join(target, bundle.name), parts.join(''));
  }
  fs.writeFileSync(path.join(target, 'index.html'), out.join('\n'));
  return bundles;
}

if (require.main === module) {
  const [rendererDir, outDir] = process.argv.slice(2);
  if (!rendererDir || !outDir) {
    console.error('usage: node tools/join-start-scripts.js RENDERER_DIR OUT_DIR');
    process.exit(2);
  }
  join(path.resolve(rendererDir), path.resolve(outDir));
}

module.exports = { join, asciiOnly };
