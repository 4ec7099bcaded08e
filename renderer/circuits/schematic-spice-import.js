/*
 * SPICE netlist import, the reading half of C.schematicSpice: parseSpiceNetlist (text),
 * layoutSpiceNetlist (parsed, opts) and spiceNetlistToScene (text, opts). Instance lines
 * (R C L D Q M J V X) become parts on a square lattice, every net is star-wired from its
 * first pin with wires tidied around part bodies, user net names become pin labels, and a
 * file that only defines models answers a hint to drop it on the parts library instead.
 * Needs schematic-spice.js (the handler table) and C.schematicTools at the moment of use;
 * under node the members are exported.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const LIBRARY_MESSAGE = 'Looks like a model library \u2014 drop it onto the schematic to import parts';
  const GROUND_NAMES = ['0', 'GND', 'GNDA', 'VSS'];
  const isGround = (n) => GROUND_NAMES.indexOf(String(n).toUpperCase()) >= 0;
  const isAutomatic = (n) => isGround(n) || /^N\d+$/i.test(String(n));
  const PIN_ORDER = {
    555: ['GND', 'TRIG', 'OUT', 'RST', 'CTRL', 'THR', 'DIS', 'VCC'],
    opamp: ['in+', 'in-', 'V+', 'V-', 'out'],
    vregpos: ['VIN', 'GND', 'VOUT'],
    vregneg: ['VIN', 'GND', 'VOUT'],
  };

  function pinOrder(kind) {
    const h = C.schematicSpice && C.schematicSpice.SPICE_KIND_HANDLERS ? C.schematicSpice.SPICE_KIND_HANDLERS[kind] : null;
    return h && Array.isArray(h.pinOrder) ? h.pinOrder : PIN_ORDER[kind] || [];
  }

  function prepareLines(text) {
    const out = [];
    String(text == null ? '' : text).replace(/^\uFEFF/, '').split(/\r\n|\r|\n/).forEach((raw) => {
      let line = raw.replace(/^\s+/, '');
      if (!line || line[0] === '*') return;
      const semi = line.indexOf(';');
      if (semi >= 0) line = line.slice(0, semi);
      line = line.replace(/\s+$/, '');
      if (line[0] === '+') {
        if (out.length) out[out.length - 1] += ` ${line.slice(1).trim()}`;
        return;
      }
      if (line) out.push(line);
    });
    return out;
  }

  function subcktKind(name) {
    const n = String(name).toUpperCase();
    if (n.indexOf('555') >= 0) return '555';
    if (n.indexOf('OPAMP') >= 0 || /TL0?72|LM358|LM324|LM741/.test(n)) return 'opamp';
    if (n.indexOf('VREGP') >= 0 || /^(LM|L)?78\d/.test(n) || n.indexOf('LM317') >= 0) return 'vregpos';
    if (n.indexOf('VREGN') >= 0 || /^(LM|L)?79\d/.test(n) || n.indexOf('LM337') >= 0) return 'vregneg';
    return null;
  }

  function parseSpiceNetlist(text) {
    const components = [];
    const warnings = [];
    const modelTypes = {};
    let depth = 0;
    let sawModels = false;
    let instances = 0;
    prepareLines(text).forEach((line) => {
      const tokens = line.split(/\s+/);
      const head = tokens[0].toUpperCase();
      if (head === '.SUBCKT') {
        depth += 1;
        sawModels = true;
        return;
      }
      if (head === '.ENDS') {
        depth = Math.max(0, depth - 1);
        return;
      }
      if (depth > 0) return;
      if (head === '.MODEL') {
        sawModels = true;
        if (tokens.length >= 3) modelTypes[tokens[1].toUpperCase()] = tokens[2].split('(')[0].toUpperCase();
        return;
      }
      if (head[0] === '.') return;
      const letter = head[0];
      if ('RCLDQMJVX'.indexOf(letter) < 0) return;
      instances += 1;
      const refdes = tokens[0];
      let kind = null;
      let pins = [];
      let value = null;
      let modelToken = null;
      let nodes = [];
      if (letter === 'R' || letter === 'C' || letter === 'L') {
        kind = { R: 'resistor', C: 'capacitor', L: 'inductor' }[letter];
        pins = ['1', '2'];
        // A short line keeps too few nodes and is refused below.
        nodes = tokens.length >= 4 ? tokens.slice(1, 3) : [];
        value = tokens[3];
      } else if (letter === 'D') {
        kind = 'diode';
        pins = ['A', 'K'];
        nodes = tokens.length >= 4 ? tokens.slice(1, 3) : [];
        modelToken = tokens[3];
        value = tokens[3];
      } else if (letter === 'Q' && tokens.length >= 5) {
        modelToken = tokens[4];
        const up = modelToken.toUpperCase();
        kind = up === 'PGENERIC' || modelTypes[up] === 'PNP' || modelTypes[up] === 'PGENERIC' ? 'pnp' : 'npn';
        pins = ['C', 'B', 'E'];
        nodes = tokens.slice(1, 4);
      } else if (letter === 'M' && tokens.length >= 5) {
        modelToken = tokens[tokens.length - 1];
        const up = modelToken.toUpperCase();
        kind = up === 'MPGENERIC' || /^PMOS/.test(modelTypes[up] || '') ? 'pmos' : 'nmos';
        pins = ['D', 'G', 'S'];
        nodes = tokens.slice(1, 4);
      } else if (letter === 'J' && tokens.length >= 5) {
        modelToken = tokens[4];
        const up = modelToken.toUpperCase();
        kind = up === 'JPGENERIC' || /^PJF/.test(modelTypes[up] || '') ? 'pjfet' : 'njfet';
        pins = ['D', 'G', 'S'];
        nodes = tokens.slice(1, 4);
      } else if (letter === 'V' && tokens.length >= 3) {
        const dc = tokens.findIndex((t, i) => i >= 3 && t.toUpperCase() === 'DC');
        value = dc >= 0 && tokens[dc + 1] !== undefined ? tokens[dc + 1] : (tokens[3] !== undefined ? tokens[3] : '5');
        const a = tokens[1];
        const b = tokens[2];
        if (isGround(a) || isGround(b)) {
          kind = 'vcc';
          pins = ['1'];
          nodes = [isGround(a) ? b : a];
        } else {
          kind = 'battery';
          pins = ['1', '2'];
          nodes = [a, b];
        }
      } else if (letter === 'X' && tokens.length >= 3) {
        const name = tokens[tokens.length - 1];
        kind = subcktKind(name);
        if (!kind) {
          warnings.push(`Skipped unknown subckt ${name}`);
          return;
        }
        pins = pinOrder(kind);
        modelToken = name;
        nodes = tokens.slice(1, tokens.length - 1).slice(0, pins.length);
      }
      if (!kind) return;
      if (nodes.length < pins.length) {
        warnings.push(`Skipped ${refdes} (not enough nodes)`);
        return;
      }
      components.push({
        kind, refdes, value: value === undefined ? null : value, modelToken: modelToken || null,
        pins: pins.map((name, i) => ({ name, node: nodes[i] })),
      });
    });
    if (sawModels && instances === 0) {
      return { components: [], nets: {}, warnings, skipped: 0, reason: 'library-only', message: LIBRARY_MESSAGE };
    }
    const nets = {};
    components.forEach((c, index) => {
      c.pins.forEach((p) => {
        if (!nets[p.node]) nets[p.node] = [];
        nets[p.node].push({ refdes: c.refdes, pinName: p.name, index });
      });
    });
    return { components, nets, warnings, skipped: 0 };
  }

  function layoutSpiceNetlist(parsed, opts) {
    const p = parsed && typeof parsed === 'object' ? parsed : { components: [], nets: {}, warnings: [] };
    const empty = () => ({ components: [], wires: [], labels: [] });
    const warnings = Array.isArray(p.warnings) ? p.warnings.slice() : [];
    if (p.reason === 'library-only') return { scene: empty(), warnings, skipped: 0, reason: p.reason, message: p.message };
    const tools = C.schematicTools;
    if (!tools || typeof tools.makeComponent !== 'function') {
      return { scene: empty(), warnings: warnings.concat(['schematicTools unavailable']), skipped: 0 };
    }
    const list = Array.isArray(p.components) ? p.components : [];
    if (!list.length) return { scene: empty(), warnings: warnings.concat(['No SPICE instances found']), skipped: 0 };
    const gridSize = opts && Number(opts.gridSize) > 0 ? Number(opts.gridSize) : 10;
    const n = list.length;
    const G = Math.max(1, Math.ceil(Math.sqrt(n + 1)));
    const taken = new Set();
    const cellKey = (c, r) => `${c},${r}`;
    function cellFor(i) {
      const c0 = i % G;
      const r0 = Math.floor(i / G);
      if (!taken.has(cellKey(c0, r0))) return [c0, r0];
      for (let rad = 1; rad <= n + 2; rad += 1) {
        for (let dc = -rad; dc <= rad; dc += 1) {
          for (let dr = -rad; dr <= rad; dr += 1) {
            if (Math.max(Math.abs(dc), Math.abs(dr)) !== rad) continue;
            const c = c0 + dc;
            const r = r0 + dr;
            if (c < 0 || r < 0 || taken.has(cellKey(c, r))) continue;
            return [c, r];
          }
        }
      }
      return [c0, r0];
    }
    const scene = empty();
    let skipped = 0;
    const placed = []; // {comp, pins: [{name, node}]}
    list.forEach((pc, i) => {
      const [c, r] = cellFor(i);
      taken.add(cellKey(c, r));
      const made = tools.makeComponent(pc.kind, 80 + 120 * c, 80 + 120 * r,
        { refdes: pc.refdes, value: pc.value, modelToken: pc.modelToken || undefined });
      if (!made) {
        skipped += 1;
        warnings.push(`Factory rejected ${pc.kind}`);
        return;
      }
      scene.components.push(made);
      placed.push({ comp: made, pins: pc.pins });
    });
    const groundUsed = placed.some((pl) => pl.pins.some((q) => isGround(q.node)));
    if (groundUsed) {
      const [c, r] = cellFor(list.length);
      taken.add(cellKey(c, r));
      const g = tools.makeComponent('ground', 80 + 120 * c, 80 + 120 * r, {});
      if (g) {
        scene.components.push(g);
        placed.push({ comp: g, pins: [{ name: '1', node: '0' }] });
      }
    }
    const byNode = new Map();
    placed.forEach((pl) => pl.pins.forEach((q) => {
      const node = isGround(q.node) ? '0' : q.node;
      if (!byNode.has(node)) byNode.set(node, []);
      byNode.get(node).push({ comp: pl.comp, pin: q.name });
    }));
    const pinAt = (ref) => {
      const w = tools.componentPinsWorld(ref.comp).find((x) => x.name === ref.pin);
      return w ? { x: w.x, y: w.y, anchor: { componentId: ref.comp.id, pinName: ref.pin } } : null;
    };
    byNode.forEach((refs, node) => {
      if (refs.length >= 2) {
        const a = pinAt(refs[0]);
        refs.slice(1).forEach((ref) => {
          const b = pinAt(ref);
          if (!a || !b) return;
          const wire = tools.makeWire([a, b]);
          if (!wire) return;
          const tidy = tools.tidyWire(wire, { components: scene.components, gridSize });
          if (tidy && tidy.wire && !tidy.degenerate) scene.wires.push(tidy.wire);
        });
      }
      if (!isAutomatic(node) && refs.length) {
        const at = pinAt(refs[0]);
        const label = at ? tools.makeLabel('pin', node, at.anchor, { x: at.x, y: at.y }) : null;
        if (label) scene.labels.push(label);
      }
    });
    if (typeof tools.snapSceneGeometry === 'function') tools.snapSceneGeometry(scene, 1);
    return { scene, warnings, skipped };
  }

  function spiceNetlistToScene(text, opts) {
    const parsed = parseSpiceNetlist(text);
    if (parsed.reason === 'library-only') {
      return { scene: { components: [], wires: [], labels: [] }, warnings: parsed.warnings, skipped: 0,
        reason: parsed.reason, message: parsed.message };
    }
    return layoutSpiceNetlist(parsed, opts);
  }

  C.schematicSpice = Object.assign(C.schematicSpice || {}, { parseSpiceNetlist, layoutSpiceNetlist, spiceNetlistToScene });
  if (typeof module !== 'undefined' && module.exports) module.exports = C.schematicSpice;
})(typeof window !== 'undefined' ? window : globalThis);
