/*
 * KiCad 6 schematic files: C.schematicKicadSch with formatKicadSch (itemData, opts), the
 * writer of one `.kicad_sch` S-expression file, and parseKicadSch (text), its reader, plus
 * mapKicadLibId, sceneToMm, mmToScene, uuidFromKey, the tables KICAD_SYMBOL_BODIES,
 * DIRECTION_TO_KICAD, and splitWiresAtLabels (scene), which the LTspice reader shares.
 *
 * The writer is pure and deterministic: every UUID is a hash of a stable scene key, so the same
 * scene gives the same bytes. Connectivity is geometric only: the file defines its own symbols
 * (library "vantrel", one per part kind) whose pin tips sit exactly where the scene's pins are,
 * and wire ends land on them. Library symbols are y-up (KiCad's symbol editor), the sheet is
 * y-down, so library points are written with y negated, and KiCad turns symbols the other way
 * round from the scene, so instance angles are mirrored; wires, junctions and labels keep the
 * scene's y-down. The ground symbol is a power symbol named "GND", so every ground is one net as
 * it is in the netlist. Labels stand at the point that connects them (their pin, their place on
 * the wire), as KiCad joins a label by its anchor. Text from the scene never adds a line or a
 * list: control characters become blanks and quotes are escaped.
 *
 * The reader never throws on content: a bounded (256 levels) tokenising reader, then symbols,
 * wires and labels; the file's own symbols map exactly, stock ones by name; hierarchical sheets
 * are skipped with one warning. Needs C.schematicTools at the moment of use; under node the
 * members are exported.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const SCENE_TO_MM = 0.254;
  const FILE_VERSION = '20211123';
  const GENERATOR = 'vantrel-schematic';
  const PROJECT = 'vantrel';
  const MAX_DEPTH = 256;

  const STROKE = '(stroke (width 0) (type default))';
  const NOFILL = '(fill (type none))';
  const OUTLINE = '(fill (type outline))';
  const EFFECTS = '(effects (font (size 1.27 1.27)))';
  const LEFT = '(effects (font (size 1.27 1.27)) (justify left))';
  const HIDDEN = '(effects (font (size 1.27 1.27)) hide)';

  const DIRECTION_TO_KICAD = {
    passive: 'passive', in: 'input', out: 'output', inout: 'bidirectional',
    'power-in': 'power_in', 'power-out': 'power_out', 'open-collector': 'open_collector',
  };

  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const oneLine = (v) => String(v == null ? '' : v).replace(/[\u0000-\u001f\u007f\u2028\u2029]/g, ' ');
  const quote = (v) => `"${oneLine(v).replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;

  // ---------------------------------------------------------------------------------------
  // Units

  function sceneToMm(v) {
    const n = Number(v);
    return Number.isFinite(n) ? n * SCENE_TO_MM : 0;
  }
  function mmToScene(v) {
    const n = Number(v);
    return Number.isFinite(n) ? n / SCENE_TO_MM : 0;
  }
  // Millimetres to 0.01, at most two decimals, no trailing zero, no "-0".
  function fmtMm(mm) {
    const r = Math.round(Number(mm) * 100);
    if (!Number.isFinite(r) || r === 0) return '0';
    return (r / 100).toFixed(2).replace(/0$/, '').replace(/\.0?$/, '');
  }
  const fmt = (scene) => fmtMm(sceneToMm(scene));

  // ---------------------------------------------------------------------------------------
  // Symbols (millimetres, y down as the scene; negated when written)

  const rect = (x1, y1, x2, y2) => ({ t: 'R', pts: [[x1, y1], [x2, y2]] });
  const poly = (...pts) => ({ t: 'P', pts });
  const filled = (...pts) => ({ t: 'F', pts });
  const pin = (name, number, x, y, angle, direction) => ({ name, number, x, y, angle, direction: direction || 'passive' });
  const PASSIVE_PINS = [pin('1', '1', -5.08, 0, 180), pin('2', '2', 5.08, 0, 0)];
  const THREE = (a, b, c) => [pin(a, '1', 2.54, -5.08, 90), pin(b, '2', -5.08, 0, 180, 'in'), pin(c, '3', 2.54, 5.08, 270)];
  const sym = (ref, value, pins, body, extra) => Object.assign({
    reference: ref, value, pinNumbersHidden: true, pinNamesHidden: true, nameOffset: 0, pins, body,
  }, extra || {});
  const named = { pinNumbersHidden: false, pinNamesHidden: false, nameOffset: 0.508 };

  const RES_BODY = [rect(-2.54, -1.02, 2.54, 1.02)];
  const inductorBody = () => {
    const pts = [[-4.07, 0]];
    [-3.05, -1.02, 1.02, 3.05].forEach((c) => pts.push([c - 0.51, -0.76], [c + 0.51, -0.76], [c + 1.02, 0]));
    return [poly(...pts)];
  };
  const plate = (x, h) => poly([x, -h], [x, h]);
  const BJT_LINES = [poly([-1.52, -2.03], [-1.52, 2.03]), poly([-3.81, 0], [-1.52, 0]),
    poly([-1.52, -1.02], [2.54, -3.81]), poly([-1.52, 1.02], [2.54, 3.81])];
  const DS_LINES = [poly([2.54, -5.08], [2.54, -2.54]), poly([2.54, -2.54], [-1.52, -2.54]),
    poly([2.54, 5.08], [2.54, 2.54]), poly([2.54, 2.54], [-1.52, 2.54])];
  const MOS_LINES = [poly([-3.81, 0], [-2.54, 0]), poly([-2.54, -2.03], [-2.54, 2.03]),
    poly([-1.52, -2.54], [-1.52, -1.02]), poly([-1.52, -0.51], [-1.52, 0.51]), poly([-1.52, 1.02], [-1.52, 2.54])]
    .concat(DS_LINES);
  const JFET_LINES = [poly([-3.81, 0], [-1.52, 0]), poly([-1.52, -2.54], [-1.52, 2.54])].concat(DS_LINES);
  const REG_PINS = [pin('VIN', '1', -5.08, 0, 180, 'in'), pin('GND', '2', 0, 4.572, 270), pin('VOUT', '3', 5.08, 0, 0, 'out')];
  const REG_RECT = rect(-3.81, -2.54, 3.81, 2.54);

  const KICAD_SYMBOL_BODIES = {
    resistor: sym('R', 'R', PASSIVE_PINS, RES_BODY),
    potentiometer: sym('RV', '10k', PASSIVE_PINS.concat([pin('W', '3', 0, 5.08, 270)]),
      RES_BODY.concat([poly([0, 0], [0, 5.08]), poly([-1.02, 3.56], [0, 5.08], [1.02, 3.56])])),
    capacitor: sym('C', 'C', PASSIVE_PINS, [poly([-0.76, -2.03], [-0.76, 2.03]), poly([0.76, -2.03], [0.76, 2.03])]),
    inductor: sym('L', 'L', PASSIVE_PINS, inductorBody()),
    battery: sym('BT', 'BT', PASSIVE_PINS, [poly([-2.54, 0], [-1.524, 0]), poly([1.524, 0], [2.54, 0]),
      plate(-1.524, 2.286), plate(-0.508, 1.27), plate(0.508, 2.286), plate(1.524, 1.27)]),
    diode: sym('D', 'D', [pin('A', '1', -5.08, 0, 180), pin('K', '2', 5.08, 0, 0)],
      [filled([-2.03, -1.52], [-2.03, 1.52], [2.03, 0], [-2.03, -1.52]), poly([2.03, -1.52], [2.03, 1.52])]),
    // A power symbol: KiCad joins every "GND" into one net, as the netlist joins every ground.
    ground: sym('#PWR', 'GND', [pin('1', '1', 0, 0, 90, 'power-in')], [poly([0, 0.51], [0, 2.03]),
      poly([-2.29, 2.03], [2.29, 2.03]), poly([-1.52, 3.05], [1.52, 3.05]), poly([-0.76, 4.06], [0.76, 4.06])],
    { power: true, pinLabel: 'GND', fixedValue: 'GND' }),
    vcc: sym('#PWR', '+5V', [pin('1', '1', 0, 0, 270, 'power-out')], [poly([-2.03, -2.54], [2.03, -2.54])]),
    npn: sym('Q', 'NPN', THREE('C', 'B', 'E'), BJT_LINES.concat([filled([1.05, 2.18], [0.04, 2.74], [0.81, 3.55], [1.05, 2.18])])),
    pnp: sym('Q', 'PNP', THREE('C', 'B', 'E'), BJT_LINES.concat([filled([-0.03, 2.65], [0.98, 2.09], [0.21, 1.28], [-0.03, 2.65])])),
    nmos: sym('M', 'NMOS', THREE('D', 'G', 'S'), MOS_LINES.concat([filled([-1.52, 2.54], [-0.51, 2.03], [-0.51, 3.05], [-1.52, 2.54])])),
    pmos: sym('M', 'PMOS', THREE('D', 'G', 'S'), MOS_LINES.concat([filled([-0.51, 2.54], [-1.52, 2.03], [-1.52, 3.05], [-0.51, 2.54])])),
    njfet: sym('J', 'NJF', THREE('D', 'G', 'S'), JFET_LINES.concat([filled([-1.52, 0], [-2.79, -0.51], [-2.79, 0.51], [-1.52, 0])])),
    pjfet: sym('J', 'PJF', THREE('D', 'G', 'S'), JFET_LINES.concat([filled([-2.79, 0], [-1.52, -0.51], [-1.52, 0.51], [-2.79, 0])])),
    vregpos: sym('U', 'LM7805', REG_PINS, [REG_RECT, poly([2.54, -1.27], [3.05, -1.27]), poly([2.79, -1.52], [2.79, -1.02])], named),
    vregneg: sym('U', 'LM7905', REG_PINS, [REG_RECT, poly([2.54, -1.27], [3.05, -1.27])], named),
    opamp: sym('U', 'OPAMP', [pin('in+', '1', -6.35, -2.54, 180, 'in'), pin('in-', '2', -6.35, 2.54, 180, 'in'),
      pin('out', '3', 6.35, 0, 0, 'out'), pin('V+', '4', 0, -5.59, 90, 'power-in'), pin('V-', '5', 0, 5.59, 270, 'power-in')],
    [poly([-3.81, -3.81], [-3.81, 3.81], [3.81, 0], [-3.81, -3.81])], { pinNamesHidden: false, nameOffset: 0.508 }),
    555: sym('U', 'NE555', [pin('GND', '1', -8.89, -3.81, 180, 'power-in'), pin('TRIG', '2', -8.89, -1.27, 180, 'in'),
      pin('OUT', '3', -8.89, 1.27, 180, 'out'), pin('RST', '4', -8.89, 3.81, 180, 'in'), pin('CTRL', '5', 8.89, 3.81, 0, 'in'),
      pin('THR', '6', 8.89, 1.27, 0, 'in'), pin('DIS', '7', 8.89, -1.27, 0, 'open-collector'),
      pin('VCC', '8', 8.89, -3.81, 0, 'power-in')], [rect(-6.35, -5.08, 6.35, 5.08)], named),
  };

  // ---------------------------------------------------------------------------------------
  // UUIDs: four FNV-1a hashes of the key's UTF-16 code units

  function fnv1a(key, basis) {
    let h = basis >>> 0;
    for (let i = 0; i < key.length; i += 1) {
      h ^= key.charCodeAt(i);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return h.toString(16).padStart(8, '0');
  }

  function uuidFromKey(key) {
    const k = String(key);
    const hex = [0x811c9dc5, 0x12345678, 0xdeadbeef, 0xa1b2c3d4].map((b) => fnv1a(k, b)).join('').split('');
    hex[12] = '4';
    hex[16] = ((parseInt(hex[16], 16) & 3) | 8).toString(16);
    const s = hex.join('');
    return `${s.slice(0, 8)}-${s.slice(8, 12)}-${s.slice(12, 16)}-${s.slice(16, 20)}-${s.slice(20)}`;
  }

  // ---------------------------------------------------------------------------------------
  // Writing

  // The scene's quarter turns run the other way round from KiCad's symbol angles.
  const kicadAngle = (rotation) => {
    const tools = C.schematicTools;
    const r = tools ? tools.normalizeRotation(rotation) : 0;
    return (360 - r) % 360;
  };
  const sceneRotation = (angle) => (360 - ((Math.round(angle / 90) * 90 % 360) + 360) % 360) % 360;

  const xy = (p) => `(xy ${fmtMm(p[0])} ${fmtMm(-p[1])})`;

  function bodyLine(b) {
    if (b.t === 'R') {
      return `(rectangle (start ${fmtMm(b.pts[0][0])} ${fmtMm(-b.pts[0][1])}) (end ${fmtMm(b.pts[1][0])} ${fmtMm(-b.pts[1][1])}) ${STROKE} ${NOFILL})`;
    }
    return `(polyline (pts ${b.pts.map(xy).join(' ')}) ${STROKE} ${b.t === 'F' ? OUTLINE : NOFILL})`;
  }

  function librarySymbol(kind, s) {
    const out = [`    (symbol "vantrel:${kind}"`];
    if (s.power) out.push('      (power)');
    if (s.pinNumbersHidden) out.push('      (pin_numbers hide)');
    out.push(`      (pin_names (offset ${fmtMm(s.nameOffset)})${s.pinNamesHidden ? ' hide' : ''})`);
    out.push('      (in_bom yes)', '      (on_board yes)');
    out.push(`      (property "Reference" ${quote(s.reference)} (at 0 -2.54 0) ${EFFECTS})`);
    out.push(`      (property "Value" ${quote(s.value)} (at 0 2.54 0) ${EFFECTS})`);
    out.push(`      (property "Footprint" "" (at 0 0 0) ${HIDDEN})`);
    out.push(`      (property "Datasheet" "~" (at 0 0 0) ${HIDDEN})`);
    out.push(`      (symbol "${kind}_0_1"`);
    s.body.forEach((b) => out.push(`        ${bodyLine(b)}`));
    out.push('      )', `      (symbol "${kind}_1_1"`);
    s.pins.forEach((p) => {
      const type = DIRECTION_TO_KICAD[p.direction] || 'passive';
      // KiCad's pin angle points from the tip into the body, in its y-up frame.
      out.push(`        (pin ${type} line (at ${fmtMm(p.x)} ${fmtMm(-p.y)} ${(p.angle + 180) % 360}) (length 2.54)`,
        `          (name ${quote(s.pinLabel || p.name)} ${EFFECTS})`,
        `          (number ${quote(p.number)} ${EFFECTS})`, '        )');
    });
    out.push('      )', '    )');
    return out;
  }

  // Where a label joins its net: its pin, its point along the wire, else its own place.
  function labelPoint(label, scene, tools) {
    const a = label.anchor;
    if (label.kind === 'pin' && a) {
      const c = (scene.components || []).find((x) => isPlain(x) && x.id === a.componentId);
      const p = c ? tools.componentPinsWorld(c).find((q) => q.name === a.pinName) : null;
      if (p) return { x: p.x, y: p.y };
    } else if (label.kind === 'wire' && a) {
      const w = (scene.wires || []).find((x) => isPlain(x) && x.id === a.wireId);
      const p = w ? tools.pointOnWireAtT01(w, a.t01) : null;
      if (p) return p;
    }
    return { x: Number(label.x) || 0, y: Number(label.y) || 0 };
  }

  function formatKicadSch(itemData, opts) {
    const o = isPlain(opts) ? opts : {};
    const data = isPlain(itemData) ? itemData : {};
    const scene = isPlain(data.scene) ? data.scene : {};
    const tools = C.schematicTools;
    const comps = (Array.isArray(scene.components) ? scene.components : [])
      .filter((c) => isPlain(c) && c.id && has(KICAD_SYMBOL_BODIES, c.kind));
    const wires = (Array.isArray(scene.wires) ? scene.wires : []).filter((w) => isPlain(w) && Array.isArray(w.vertices));
    const labels = (Array.isArray(scene.labels) ? scene.labels : []).filter((l) => isPlain(l) && l.id && oneLine(l.text).trim());
    const sheetUuid = uuidFromKey(`sch:${data.id ? String(data.id) : 'vantrel-schematic'}`);
    const paper = typeof o.paperSize === 'string' && o.paperSize.trim() ? o.paperSize.trim() : 'A4';
    const out = [`(kicad_sch (version ${FILE_VERSION}) (generator "${GENERATOR}")`, '', `  (uuid "${sheetUuid}")`, '',
      `  (paper ${quote(paper)})`, ''];

    const tb = isPlain(o.titleBlock) ? o.titleBlock : null;
    if (tb && tb.enabled) {
      out.push('  (title_block');
      [['title', 'title'], ['date', 'date'], ['rev', 'rev'], ['company', 'company'],
        ['number', 'comment 1'], ['scale', 'comment 2'], ['sheet', 'comment 3']].forEach(([k, tag]) => {
        const v = tb[k] == null ? '' : oneLine(tb[k]);
        if (v.trim()) out.push(`    (${tag} ${quote(v)})`);
      });
      out.push('  )', '');
    }

    out.push('  (lib_symbols');
    Array.from(new Set(comps.map((c) => c.kind))).sort().forEach((kind) => {
      out.push(...librarySymbol(kind, KICAD_SYMBOL_BODIES[kind]));
    });
    out.push('  )', '');

    const junctions = tools && typeof tools.computeJunctionPoints === 'function' ? tools.computeJunctionPoints(wires) : [];
    junctions.forEach((p) => {
      const x = fmt(p.x);
      const y = fmt(p.y);
      out.push(`  (junction (at ${x} ${y}) (diameter 0) (color 0 0 0 0) (uuid "${uuidFromKey(`junc:${x},${y}`)}"))`);
    });
    out.push('');

    wires.forEach((w) => {
      const vs = w.vertices.filter((v) => isPlain(v) && Number.isFinite(Number(v.x)) && Number.isFinite(Number(v.y)));
      for (let i = 1; i < vs.length; i += 1) {
        const a = [fmt(vs[i - 1].x), fmt(vs[i - 1].y)];
        const b = [fmt(vs[i].x), fmt(vs[i].y)];
        if (a[0] === b[0] && a[1] === b[1]) continue;
        out.push(`  (wire (pts (xy ${a[0]} ${a[1]}) (xy ${b[0]} ${b[1]})) ${STROKE} (uuid "${uuidFromKey(`wire:${w.id}:${i - 1}`)}"))`);
      }
    });
    out.push('');

    labels.forEach((l) => {
      const p = tools ? labelPoint(l, scene, tools) : { x: Number(l.x) || 0, y: Number(l.y) || 0 };
      out.push(`  (label ${quote(oneLine(l.text).trim())} (at ${fmt(p.x)} ${fmt(p.y)} 0) ${LEFT} (uuid "${uuidFromKey(`label:${l.id}`)}"))`);
    });
    out.push('');

    comps.forEach((c) => {
      const s = KICAD_SYMBOL_BODIES[c.kind];
      const refText = c.refdes == null ? '' : oneLine(c.refdes).trim();
      const ref = refText || `${s.reference}?`;
      const valText = c.value == null ? '' : oneLine(c.value).trim();
      const value = s.fixedValue || valText || s.value;
      const x = fmt(c.x);
      const y = fmt(c.y);
      const ymm = sceneToMm(c.y);
      out.push(`  (symbol (lib_id "vantrel:${c.kind}") (at ${x} ${y} ${kicadAngle(c.rotation)})${c.flip ? ' (mirror y)' : ''} (unit 1)`,
        '    (in_bom yes) (on_board yes) (dnp no)',
        `    (uuid "${uuidFromKey(`sym:${c.id}`)}")`,
        `    (property "Reference" ${quote(ref)} (at ${x} ${fmtMm(ymm - 5.08)} 0) ${EFFECTS})`,
        `    (property "Value" ${quote(value)} (at ${x} ${fmtMm(ymm + 5.08)} 0) ${EFFECTS})`,
        `    (property "Footprint" "" (at ${x} ${y} 0) ${HIDDEN})`,
        `    (property "Datasheet" "~" (at ${x} ${y} 0) ${HIDDEN})`);
      s.pins.forEach((p) => out.push(`    (pin ${quote(p.number)} (uuid "${uuidFromKey(`pin:${c.id}:${p.name}`)}"))`));
      out.push('    (instances', `      (project "${PROJECT}"`, `        (path "/${sheetUuid}"`,
        `          (reference ${quote(ref)}) (unit 1)`, '        )', '      )', '    )', '  )');
    });
    out.push('');

    out.push('  (sheet_instances', '    (path "/" (page "1"))', '  )', ')', '');
    return out.join('\n');
  }

  // ---------------------------------------------------------------------------------------
  // Reading

  // Tokens: '(' , ')', {s: string} for quoted strings, plain strings for atoms. Null when the
  // text cannot be tokenised (an unterminated string).
  function tokenize(text) {
    const tokens = [];
    const s = text;
    let i = 0;
    while (i < s.length) {
      const ch = s[i];
      if (ch === '(' || ch === ')') {
        tokens.push(ch);
        i += 1;
      } else if (ch === ';') {
        while (i < s.length && s[i] !== '\n' && s[i] !== '\r') i += 1;
      } else if (/\s/.test(ch)) {
        i += 1;
      } else if (ch === '"') {
        let v = '';
        i += 1;
        let closed = false;
        while (i < s.length) {
          const c = s[i];
          if (c === '\\' && i + 1 < s.length) {
            v += s[i + 1];
            i += 2;
          } else if (c === '"') {
            closed = true;
            i += 1;
            break;
          } else {
            v += c;
            i += 1;
          }
        }
        if (!closed) return null;
        tokens.push({ s: v });
      } else {
        let j = i;
        while (j < s.length && !/[\s()";]/.test(s[j])) j += 1;
        tokens.push(s.slice(i, j));
        i = j;
      }
    }
    return tokens;
  }

  // Nested lists from the tokens, without recursion; lists left open end at the end of input.
  // Null beyond MAX_DEPTH levels.
  function readLists(tokens) {
    const root = [];
    const stack = [root];
    for (const t of tokens) {
      if (t === '(') {
        if (stack.length > MAX_DEPTH) return null;
        const list = [];
        stack[stack.length - 1].push(list);
        stack.push(list);
      } else if (t === ')') {
        if (stack.length > 1) stack.pop();
      } else {
        stack[stack.length - 1].push(typeof t === 'string' ? t : t.s);
      }
    }
    return root;
  }

  const head = (list) => (Array.isArray(list) && typeof list[0] === 'string' ? list[0] : null);
  const child = (list, name) => (Array.isArray(list) ? list.find((x) => head(x) === name) : undefined);
  const children = (list, name) => (Array.isArray(list) ? list.filter((x) => head(x) === name) : []);
  const num = (v) => {
    const n = typeof v === 'string' && v.trim() ? Number(v) : NaN;
    return Number.isFinite(n) ? n : 0;
  };

  function mapKicadLibId(libId) {
    const id = typeof libId === 'string' ? libId : '';
    const tools = C.schematicTools;
    const kinds = tools && Array.isArray(tools.COMPONENT_KINDS) ? tools.COMPONENT_KINDS : Object.keys(KICAD_SYMBOL_BODIES);
    const colon = id.indexOf(':');
    const lib = (colon >= 0 ? id.slice(0, colon) : '').toLowerCase();
    const name = (colon >= 0 ? id.slice(colon + 1) : id).toLowerCase();
    if (lib === 'vantrel') return kinds.indexOf(name) >= 0 && id.slice(colon + 1) === name ? name : null;
    if (!name) return null;
    if (name.indexOf('555') >= 0) return '555';
    if (lib === 'amplifier_operational' || /op.?amp/.test(name)) return 'opamp';
    if (name === 'gnda' || name === 'vss' || name.startsWith('gnd')) return 'ground';
    if (name === 'vcc' || name === '+5v' || name === '+3v3') return 'vcc';
    if (lib === 'power') {
      if (name.startsWith('gnd') || name.startsWith('gnda') || name.startsWith('vss')) return 'ground';
      if (name.startsWith('vcc') || name.startsWith('+5') || name.startsWith('+3v3')) return 'vcc';
    }
    if (name.indexOf('q_pnp') >= 0 || name.indexOf('pnp') >= 0) return 'pnp';
    if (name.indexOf('npn') >= 0) return 'npn';
    if (name.indexOf('pmos') >= 0) return 'pmos';
    if (name.indexOf('nmos') >= 0) return 'nmos';
    if (name.indexOf('pjfet') >= 0 || name === 'pjf') return 'pjfet';
    if (name.indexOf('njfet') >= 0 || name === 'njf') return 'njfet';
    if (name.indexOf('battery') >= 0 || lib === 'battery') return 'battery';
    if (['r', 'r_small', 'r_us'].indexOf(name) >= 0) return 'resistor';
    if (['c', 'c_small', 'c_us'].indexOf(name) >= 0) return 'capacitor';
    if (['l', 'l_small'].indexOf(name) >= 0) return 'inductor';
    if (name === 'd' || name === 'led' || name.startsWith('led_')) return 'diode';
    return null;
  }

  const emptyResult = (warning) => ({ scene: { components: [], wires: [], labels: [] }, warnings: [warning], skipped: 0 });

  function propertyValue(symbol, name) {
    const p = children(symbol, 'property').find((x) => x[1] === name);
    return p && typeof p[2] === 'string' ? p[2] : null;
  }

  function parseKicadSch(text) {
    const tools = C.schematicTools;
    if (!tools || typeof tools.makeComponent !== 'function') return emptyResult('schematicTools unavailable');
    const src = String(text == null ? '' : text).replace(/^\uFEFF/, '');
    if (!src.trim()) return emptyResult('Empty file');
    const tokens = tokenize(src);
    const lists = tokens ? readLists(tokens) : null;
    if (!lists) return emptyResult('S-expression parse failed');
    const top = lists[0];
    if (head(top) !== 'kicad_sch') return emptyResult('Not a KiCad schematic');

    const scene = { components: [], wires: [], labels: [] };
    const warnings = [];
    let skipped = 0;
    let sawSheet = false;
    top.slice(1).forEach((node) => {
      const h = head(node);
      if (h === 'sheet') {
        sawSheet = true;
      } else if (h === 'symbol') {
        const libIdList = child(node, 'lib_id');
        const libId = libIdList && typeof libIdList[1] === 'string' ? libIdList[1] : null;
        const kind = mapKicadLibId(libId);
        if (!kind) {
          skipped += 1;
          warnings.push(`Skipped unknown symbol ${libId || '(no lib_id)'}`);
          return;
        }
        const at = child(node, 'at') || [];
        const mirror = child(node, 'mirror');
        let ref = propertyValue(node, 'Reference');
        if (ref !== null && (ref.trim() === '?' || ref.trim().endsWith('?'))) ref = null;
        const value = propertyValue(node, 'Value');
        // Mirrored about x is mirrored about y and half a turn.
        const mirrorX = Boolean(mirror && mirror[1] === 'x');
        const opts = { rotation: sceneRotation(num(at[3])) + (mirrorX ? 180 : 0), flip: Boolean(mirror && (mirror[1] === 'y' || mirrorX)) };
        if (ref !== null && ref.trim()) opts.refdes = ref.trim();
        if (value !== null) opts.value = value;
        const c = tools.makeComponent(kind, mmToScene(num(at[1])), mmToScene(num(at[2])), opts);
        if (!c) {
          skipped += 1;
          warnings.push(`Factory rejected ${kind}`);
          return;
        }
        scene.components.push(c);
      } else if (h === 'wire') {
        const pts = child(node, 'pts');
        const vs = children(pts, 'xy').map((p) => ({ x: Number(p[1]), y: Number(p[2]) }))
          .filter((p) => Number.isFinite(p.x) && Number.isFinite(p.y))
          .map((p) => ({ x: mmToScene(p.x), y: mmToScene(p.y) }));
        const w = vs.length >= 2 ? tools.makeWire(vs) : null;
        if (w) scene.wires.push(w);
      } else if (h === 'label') {
        const t = typeof node[1] === 'string' ? node[1] : '';
        const at = child(node, 'at') || [];
        const l = t.trim() ? tools.makeLabel('floating', t, null, { x: mmToScene(num(at[1])), y: mmToScene(num(at[2])) }) : null;
        if (l) scene.labels.push(l);
      }
    });
    if (sawSheet) warnings.push('Hierarchical sheets are skipped');
    if (typeof tools.snapSceneGeometry === 'function') tools.snapSceneGeometry(scene, 1);
    snapLabels(scene);
    return { scene, warnings, skipped };
  }

  // Floating labels join their net by their point, so they sit on the same grid as the rest; a
  // label standing inside a wire's segment (as both programs join a label there) gets a vertex
  // of that wire under it, so the scene joins it too.
  function snapLabels(scene) {
    scene.labels.forEach((l) => {
      l.x = Math.round(l.x);
      l.y = Math.round(l.y);
    });
    splitWiresAtLabels(scene);
  }

  function splitWiresAtLabels(scene) {
    const near = (a, b) => Math.abs(a.x - b.x) < 0.25 && Math.abs(a.y - b.y) < 0.25;
    (scene.labels || []).forEach((l) => {
      if (l.kind !== 'floating') return;
      const p = { x: l.x, y: l.y };
      for (const w of scene.wires || []) {
        const vs = w.vertices;
        if (vs.some((v) => near(v, p))) return;
        for (let i = 1; i < vs.length; i += 1) {
          const a = vs[i - 1];
          const b = vs[i];
          const len2 = (b.x - a.x) ** 2 + (b.y - a.y) ** 2;
          const t = len2 ? ((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / len2 : -1;
          if (t > 0 && t < 1 && near({ x: a.x + t * (b.x - a.x), y: a.y + t * (b.y - a.y) }, p)) {
            vs.splice(i, 0, { x: p.x, y: p.y, anchor: null });
            return;
          }
        }
      }
    });
    return scene;
  }

  const api = {
    formatKicadSch, parseKicadSch, mapKicadLibId, sceneToMm, mmToScene, uuidFromKey,
    KICAD_SYMBOL_BODIES, SCENE_TO_MM, DIRECTION_TO_KICAD, FILE_VERSION, GENERATOR,
    formatMm: fmtMm, tokenize, splitWiresAtLabels,
  };
  C.schematicKicadSch = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
