'use strict';
// Plug-ins: folders whose package.json name starts with "vedaved-plugin-" and whose
// `vedaved.nodes` module exports ({ z }) => [definitions], first those bundled with the sidecar
// (bundled/), then the user's in <app data>/vedaved-plugins/. Code is only loaded from inside its
// own folder (canonical paths); a package with any fault, such as a node id an earlier package
// already took, is left out whole and reported.

const fs = require('node:fs');
const path = require('node:path');
const { z } = require('zod');

const NAME_PREFIX = 'vedaved-plugin-';
const BUNDLED_DIR = path.join(__dirname, 'bundled');

function fault(code, packageDir, message) {
  return { source: 'plugin', code, packageDir, message };
}

function inside(root, candidate) {
  const rel = path.relative(root, candidate);
  return rel !== '' && !rel.startsWith('..') && !path.isAbsolute(rel);
}

function checkDefinition(def, pkgName, known) {
  if (!def || typeof def !== 'object') return 'a node definition is not an object';
  if (typeof def.id !== 'string' || !def.id.startsWith(`${pkgName}/`)) {
    return `node id must start with "${pkgName}/": ${def && def.id}`;
  }
  if (known.has(def.id)) return `node id already taken: ${def.id}`;
  if (typeof def.setup !== 'function') return `${def.id}: setup is not a function`;
  if (!def.configSchema || typeof def.configSchema.safeParse !== 'function') {
    return `${def.id}: configSchema is not a zod schema`;
  }
  return null;
}

function loadPackage(root, entry, known) {
  const dirGiven = path.join(root, entry);
  let dir;
  try {
    dir = fs.realpathSync(dirGiven);
  } catch (err) {
    return { fault: fault('unreadable', dirGiven, err.message) };
  }
  if (!inside(root, dir)) return { fault: fault('outside-folder', dirGiven, `${dirGiven} leads outside the plug-in folder`) };
  if (!fs.statSync(dir).isDirectory()) return { skip: true };
  let pkg;
  try {
    const pkgFile = fs.realpathSync(path.join(dir, 'package.json'));
    if (!inside(dir, pkgFile)) return { fault: fault('outside-folder', dir, 'package.json leads outside the plug-in') };
    pkg = JSON.parse(fs.readFileSync(pkgFile, 'utf8'));
  } catch (err) {
    return { fault: fault('bad-package', dir, `package.json: ${err.message}`) };
  }
  if (!pkg || typeof pkg.name !== 'string' || !pkg.name.startsWith(NAME_PREFIX)) return { skip: true };
  const nodesRel = pkg.vedaved && pkg.vedaved.nodes;
  if (typeof nodesRel !== 'string' || nodesRel === '') {
    return { fault: fault('bad-package', dir, 'package.json names no vedaved.nodes module') };
  }
  let modulePath;
  try {
    modulePath = fs.realpathSync(path.resolve(dir, nodesRel));
  } catch (err) {
    return { fault: fault('bad-package', dir, `vedaved.nodes: ${err.message}`) };
  }
  if (!inside(dir, modulePath)) {
    return { fault: fault('outside-folder', dir, `vedaved.nodes leads outside the plug-in: ${nodesRel}`) };
  }
  let defs;
  try {
    delete require.cache[modulePath];
    const factory = require(modulePath);
    const make = typeof factory === 'function' ? factory : factory && factory.default;
    if (typeof make !== 'function') throw new Error('the module does not export a function');
    defs = make({ z });
    if (!Array.isArray(defs)) throw new Error('the module did not return a list of node definitions');
  } catch (err) {
    return { fault: fault('load-failed', dir, err && err.message ? err.message : String(err)) };
  }
  const ids = new Set();
  for (const def of defs) {
    const problem = checkDefinition(def, pkg.name, new Set([...known, ...ids]));
    if (problem) return { fault: fault('bad-node', dir, problem) };
    ids.add(def.id);
  }
  return {
    plugin: { name: pkg.name, version: typeof pkg.version === 'string' ? pkg.version : '0.0.0', packageDir: dir, nodeIds: [...ids] },
    defs,
  };
}

// Loads every package of one folder into `out`; `taken` grows with the ids loaded.
function scanRoot(given, taken, out) {
  let root;
  let entries;
  try {
    root = fs.realpathSync(given);
    entries = fs.readdirSync(root).sort();
  } catch {
    return;
  }
  for (const entry of entries) {
    const result = loadPackage(root, entry, taken);
    if (result.fault) out.faults.push(result.fault);
    if (!result.plugin) continue;
    out.plugins.push(result.plugin);
    for (const def of result.defs) {
      taken.add(def.id);
      out.definitions.push(def);
    }
  }
}

// Scans the bundled plug-ins, then the user's folder. `known` holds the ids already taken (the
// standard library).
function scanPlugins(appDataDir, known, bundledDir = BUNDLED_DIR) {
  const out = { plugins: [], faults: [], definitions: [] };
  const taken = new Set(known);
  if (bundledDir) scanRoot(bundledDir, taken, out);
  if (appDataDir) scanRoot(path.join(appDataDir, 'vedaved-plugins'), taken, out);
  return out;
}

module.exports = { scanPlugins, NAME_PREFIX, BUNDLED_DIR };
