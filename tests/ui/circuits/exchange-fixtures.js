'use strict';
// Circuits and the ngspice batch run shared by the KiCad and LTspice exchange tests: a divider
// and a common-emitter stage drawn with anchored wires, one part turned and one mirrored, and
// the operating point of a netlist from the netlist writer read with Debian's `ngspice -b`.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { circuit, tools } = require('../spice-fixtures');

const S = globalThis.Vantrel.schematicSpice;
const FIXTURES = path.join(__dirname, '..', '..', 'fixtures', 'schematic-exchange');

const DIVIDER = () => circuit([
  { id: 'v', kind: 'vcc', value: '+5V' }, { id: 'r1', kind: 'resistor', refdes: 'R1', value: '10k' },
  { id: 'r2', kind: 'resistor', refdes: 'R2', value: '10k' }, { id: 'g', kind: 'ground' },
], [{ pins: ['v:1', 'r1:1'] }, { label: 'MID', pins: ['r1:2', 'r2:1'] }, { pins: ['r2:2', 'g:1'] }]);

// +9V, Rb1 100k (turned 90 degrees), Rb2 22k, Rc 1k, Re 220 (mirrored), QGENERIC; COL names
// the collector.
const NPN_STAGE = () => circuit([
  { id: 'v', kind: 'vcc', value: '+9V' }, { id: 'rb1', kind: 'resistor', refdes: 'Rb1', value: '100k', rotation: 90 },
  { id: 'rb2', kind: 'resistor', refdes: 'Rb2', value: '22k' }, { id: 'rc', kind: 'resistor', refdes: 'Rc', value: '1k' },
  { id: 're', kind: 'resistor', refdes: 'Re', value: '220', flip: true }, { id: 'q', kind: 'npn', refdes: 'Q1' },
  { id: 'g', kind: 'ground' },
], [{ pins: ['v:1', 'rb1:1', 'rc:1'] }, { label: 'BASE', pins: ['rb1:2', 'rb2:1', 'q:B'] },
  { label: 'COL', pins: ['rc:2', 'q:C'] }, { label: 'EMIT', pins: ['re:1', 'q:E'] }, { pins: ['rb2:2', 're:2', 'g:1'] }]);

// The netlist a schematic program makes of an LTspice .asc and its symbol files, built from the
// format alone: each symbol's pins (PIN lines, mirrored then turned as "M"/"R<angle>" say)
// join the wire ends and flags at the same point; a flag "0" is ground, other flags name their
// node; a part's line is its InstName, its nodes by SpiceOrder, its Value and SpiceLine; "!"
// texts are directives.
function ltspiceNetlist(asc, asyFiles) {
  const symbols = {};
  Object.entries(asyFiles).forEach(([name, text]) => {
    const sym = { pins: [], prefix: '' };
    text.split('\n').forEach((line) => {
      const f = line.split(' ');
      if (f[0] === 'PIN') sym.pins.push({ x: Number(f[1]), y: Number(f[2]) });
      if (f[0] === 'PINATTR' && f[1] === 'SpiceOrder') sym.pins[sym.pins.length - 1].order = Number(f[2]);
      if (f[0] === 'SYMATTR' && f[1] === 'Prefix') sym.prefix = f[2];
    });
    symbols[name.replace(/\.asy$/, '')] = sym;
  });
  const parent = new Map();
  const find = (k) => {
    if (!parent.has(k)) parent.set(k, k);
    while (parent.get(k) !== k) k = parent.get(k);
    return k;
  };
  const join = (a, b) => parent.set(find(a), find(b));
  const key = (x, y) => `${x},${y}`;
  const parts = [];
  const flags = [];
  const directives = [];
  asc.split('\n').forEach((line) => {
    const f = line.split(' ');
    if (f[0] === 'WIRE') join(key(f[1], f[2]), key(f[3], f[4]));
    else if (f[0] === 'FLAG') flags.push({ at: key(f[1], f[2]), name: f.slice(3).join(' ') });
    else if (f[0] === 'SYMBOL') parts.push({ name: f[1], x: Number(f[2]), y: Number(f[3]), orient: f[4], attrs: {} });
    else if (f[0] === 'SYMATTR') parts[parts.length - 1].attrs[f[1]] = f.slice(2).join(' ');
    else if (f[0] === 'TEXT' && f[5] && f[5].startsWith('!')) directives.push(f.slice(5).join(' ').slice(1));
  });
  const turn = (p, deg) => (deg === 90 ? { x: -p.y, y: p.x } : deg === 180 ? { x: -p.x, y: -p.y } : deg === 270 ? { x: p.y, y: -p.x } : p);
  parts.forEach((part) => {
    const sym = symbols[part.name];
    const m = /^([RM])(\d+)$/.exec(part.orient);
    part.pins = sym.pins.map((p) => {
      const q = turn({ x: m[1] === 'M' ? -p.x : p.x, y: p.y }, Number(m[2]));
      return { order: p.order, at: key(part.x + q.x, part.y + q.y) };
    });
    part.pins.forEach((p) => find(p.at));
  });
  const names = new Map();
  flags.forEach((fl) => names.set(find(fl.at), fl.name));
  let auto = 0;
  const node = (at) => {
    const root = find(at);
    if (!names.has(root)) names.set(root, `n${(auto += 1)}`);
    return names.get(root);
  };
  const out = ['* from the .asc'];
  parts.forEach((part) => {
    const nodes = part.pins.slice().sort((a, b) => a.order - b.order).map((p) => node(p.at));
    out.push([part.attrs.InstName, ...nodes, part.attrs.Value, part.attrs.SpiceLine || ''].join(' ').trim());
  });
  return `${out.concat(directives).join('\n')}\n.end\n`;
}

// The operating-point voltage of each named node, from ngspice in batch mode, of a schematic
// (through the netlist writer) or of a netlist text.
function ngspiceOp(itemData, nodes) {
  const text = typeof itemData === 'string' ? itemData : S.formatSpiceNetlist(itemData, { timestamp: '' });
  const netlist = text.replace(/\.end\n$/, '');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-exchange-'));
  try {
    const file = path.join(dir, 'deck.cir');
    fs.writeFileSync(file, `${netlist}.control\nop\n${nodes.map((n) => `print v(${n})`).join('\n')}\n.endc\n.end\n`);
    const run = spawnSync('ngspice', ['-b', file], { encoding: 'utf8' });
    if (run.error) throw run.error;
    const out = {};
    nodes.forEach((n) => {
      const m = new RegExp(`v\\(${n.toLowerCase()}\\) = (\\S+)`).exec(run.stdout);
      if (!m) throw new Error(`no v(${n}) in ngspice output:\n${run.stdout}\n${run.stderr}\n${netlist}`);
      out[n] = Number(m[1]);
    });
    return out;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const fixture = (name) => fs.readFileSync(path.join(FIXTURES, name));

module.exports = { DIVIDER, NPN_STAGE, ngspiceOp, ltspiceNetlist, fixture, FIXTURES, tools, circuit };
