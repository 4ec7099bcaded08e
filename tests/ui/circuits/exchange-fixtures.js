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

// The operating-point voltage of each named node, from ngspice in batch mode.
function ngspiceOp(itemData, nodes) {
  const netlist = S.formatSpiceNetlist(itemData, { timestamp: '' }).replace(/\.end\n$/, '');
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

module.exports = { DIVIDER, NPN_STAGE, ngspiceOp, fixture, FIXTURES, tools, circuit };
