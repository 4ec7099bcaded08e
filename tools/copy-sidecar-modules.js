'use strict';
// Copies the npm packages the sidecar loads at run time, and nothing else, into a folder that
// an installed sidecar finds as its node_modules:
//
//   node tools/copy-sidecar-modules.js <source tree> <out dir>
//
// The packages are the ones sidecar/ names in require(), require.resolve() or import(), with the
// packages they depend on according to package-lock.json. Packages that only serve a build
// (type declarations, C++ headers) and native bindings of other systems are left out.

const fs = require('node:fs');
const path = require('node:path');
const { builtinModules } = require('node:module');

const BUILD_ONLY = new Set(['node-addon-api']);
const REQUIRE = /(?<![\w.$])(?:require(?:\.resolve)?|import)\(\s*['"]([^'"]+)['"]\s*\)/g;

function packageName(specifier) {
  const parts = specifier.split('/');
  return specifier.startsWith('@') ? parts.slice(0, 2).join('/') : parts[0];
}

function isBuiltin(specifier) {
  return specifier.startsWith('node:') || builtinModules.includes(packageName(specifier));
}

function sourceFiles(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...sourceFiles(full));
    else if (entry.name.endsWith('.js')) found.push(full);
  }
  return found;
}

// The package names the sidecar's own files load.
function requiredPackages(sidecarDir) {
  const names = new Set();
  for (const file of sourceFiles(sidecarDir)) {
    for (const match of fs.readFileSync(file, 'utf8').matchAll(REQUIRE)) {
      const specifier = match[1];
      if (specifier.startsWith('.') || specifier.startsWith('/') || isBuiltin(specifier)) continue;
      names.add(packageName(specifier));
    }
  }
  return [...names].sort();
}

// Those packages and everything they depend on, as package-lock.json paths (node_modules/...).
function runtimeClosure(lock, roots) {
  const packages = lock.packages || {};
  const kept = new Set();
  const visit = (name, from) => {
    if (name.startsWith('@types/') || BUILD_ONLY.has(name)) return;
    // Node's own lookup: the nearest node_modules folder above the one that asks.
    let key = null;
    for (let dir = from; ; dir = dir.slice(0, Math.max(0, dir.lastIndexOf('/node_modules/')))) {
      const candidate = `${dir ? `${dir}/` : ''}node_modules/${name}`;
      if (packages[candidate]) {
        key = candidate;
        break;
      }
      if (!dir) break;
    }
    if (!key) throw new Error(`${name} (needed by ${from || 'the sidecar'}) is not in package-lock.json`);
    if (kept.has(key)) return;
    kept.add(key);
    const entry = packages[key];
    for (const dep of Object.keys({ ...entry.dependencies, ...entry.optionalDependencies })) visit(dep, key);
  };
  for (const name of roots) visit(name, '');
  return [...kept].sort();
}

// Prebuilt native bindings are kept for this system only (prebuilds/linux-x64, built for
// glibc).
function keepFile(relative) {
  const parts = relative.split(path.sep);
  const at = parts.indexOf('prebuilds');
  if (at === -1 || at + 1 >= parts.length) return true;
  return parts[at + 1] === `${process.platform}-${process.arch}` && !parts.at(-1).includes('.musl.');
}

function copyTree(from, to, relative = '') {
  for (const entry of fs.readdirSync(path.join(from, relative), { withFileTypes: true })) {
    const rel = path.join(relative, entry.name);
    if (!keepFile(rel)) continue;
    if (entry.isDirectory()) {
      copyTree(from, to, rel);
    } else if (entry.isFile()) {
      fs.mkdirSync(path.join(to, relative), { recursive: true });
      fs.copyFileSync(path.join(from, rel), path.join(to, rel));
    }
  }
}

function main() {
  const [source, outDir] = process.argv.slice(2);
  if (!source || !outDir) {
    console.error('usage: node tools/copy-sidecar-modules.js <source tree> <out dir>');
    process.exit(2);
  }
  const lock = JSON.parse(fs.readFileSync(path.join(source, 'package-lock.json'), 'utf8'));
  const keys = runtimeClosure(lock, requiredPackages(path.join(source, 'sidecar')));
  fs.rmSync(outDir, { recursive: true, force: true });
  for (const key of keys) copyTree(path.join(source, key), path.join(outDir, key));
}

if (require.main === module) main();

module.exports = { requiredPackages, runtimeClosure, keepFile };
