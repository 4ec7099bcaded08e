/*
 * LTspice schematics: C.schematicLtspice with formatLtspiceExport (itemData, opts), which
 * writes one `.asc` and the `.asy` symbol files it uses, and parseLtspiceAsc (text), which reads
 * an `.asc` back into a scene; plus decodeLtspiceBytes, mapLtspiceSymbol, LT_KIND_HANDLERS,
 * ASY_TEMPLATES, sceneToLtPx, ltPxToScene, SCENE_TO_LT and GENERATOR.
 *
 * Every part kind has a symbol of our own (VANTREL_<KIND>) whose pins sit on the scene's pin
 * geometry (1 scene unit = 3.2 px, 5 units one 16 px grid cell) and whose Prefix makes LTspice
 * simulate the right primitive; models and subcircuits go into the `.asc` as directives, the
 * netlist writer's placeholders or the library's models. Ground is LTspice's own flag "0".
 * Pins off the LTspice grid (the op-amp's supplies at ±22, the regulator's ground at 18) stand
 * on the grid in the symbol, and the wire ends on them move with them (back again on import).
 * The supply symbol has two pins, PLUS on the scene's pin and MINUS with its ground flag, since
 * a one-node source does not run. Values, designators and names never add a line: control
 * characters become blanks. Output is deterministic apart from the title's time stamp.
 *
 * The reader never throws on content: it decodes UTF-16LE (byte-order mark or NULs at odd
 * offsets), UTF-8 or Latin-1, skips unknown symbols with a warning and refuses a file that is no
 * schematic at all. Needs C.schematicTools and C.schematicSpice (the designator scheme, value
 * parser, potentiometer parameters, placeholder bodies, analysis cards, net-name sanitiser);
 * uses C.schematicPartsLibrary and C.schematicKicadSch (labels on wires); all looked up at the
 * moment of use. Under node the members are
 * exported.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const SCENE_TO_LT = 16 / 5;
  const GENERATOR = 'VantrelX v0.11.0';

  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const oneLine = (v) => String(v == null ? '' : v).replace(/[\u0000-\u001f\u007f\u2028\u2029]/g, ' ');
  const T = () => C.schematicTools;
  const S = () => C.schematicSpice || {};

  function sceneToLtPx(v) {
    const n = Math.round(Number(v) * SCENE_TO_LT);
    return Number.isFinite(n) && n !== 0 ? n : 0;
  }
  const ltPxToScene = (px) => {
    const n = Number(px);
    return Number.isFinite(n) ? n / SCENE_TO_LT : 0;
  };

  // ---------------------------------------------------------------------------------------
  // Kinds and symbols

  const K = (symbol, letter, token, value) => ({ symbol, letter, token, value });
  const LT_KIND_HANDLERS = {
    resistor: K('VANTREL_R', 'R', null, '1k'),
    potentiometer: K('VANTREL_POT', 'X', 'POT', 'POT'),
    capacitor: K('VANTREL_C', 'C', null, '1u'),
    inductor: K('VANTREL_L', 'L', null, '1m'),
    diode: K('VANTREL_D', 'D', 'DGENERIC', null),
    ground: K(null, null, null, null),
    vcc: K('VANTREL_V', 'V', null, '5'),
    battery: K('VANTREL_BAT', 'V', null, '9'),
    npn: K('VANTREL_NPN', 'Q', 'QGENERIC', null),
    pnp: K('VANTREL_PNP', 'Q', 'PGENERIC', null),
    nmos: K('VANTREL_NMOS', 'M', 'MNGENERIC', null),
    pmos: K('VANTREL_PMOS', 'M', 'MPGENERIC', null),
    njfet: K('VANTREL_NJFET', 'J', 'JNGENERIC', null),
    pjfet: K('VANTREL_PJFET', 'J', 'JPGENERIC', null),
    vregpos: K('VANTREL_VREGPOS', 'X', 'VREGP_STUB', null),
    vregneg: K('VANTREL_VREGNEG', 'X', 'VREGN_STUB', null),
    opamp: K('VANTREL_OPAMP', 'X', 'OPAMP_STUB', null),
    555: K('VANTREL_555', 'X', 'NE555_STUB', null),
  };
  // Kinds whose user value is kept beside the model token as Value2.
  const VALUE2_KINDS = ['diode', 'npn', 'pnp', 'nmos', 'pmos', 'njfet', 'pjfet', 'vregpos', 'vregneg'];

  const L = (...n) => `LINE Normal ${n.join(' ')}`;
  const P = (name, x, y, align, order, pinName) => ({ name, x, y, align, order, pinName: pinName || name });
  const W = (n, x, y, just) => `WINDOW ${n} ${x} ${y} ${just} 2`;
  const tpl = (description, prefix, value, pins, windows, lines, spiceModel) => ({
    description, prefix, value, pins, windows, lines, spiceModel: spiceModel || null,
  });
  const TWO = [P('1', -64, 0, 'LEFT', 1, '1'), P('2', 64, 0, 'RIGHT', 2, '2')];
  const CENTER24 = [W(0, 0, -24, 'Center'), W(3, 0, 24, 'Center')];
  const ZIGZAG = [L(-64, 0, -48, 0), L(64, 0, 48, 0), L(-48, 0, -36, -16), L(-36, -16, -12, 16), L(-12, 16, 12, -16),
    L(12, -16, 36, 16), L(36, 16, 48, 0)];
  const humps = () => {
    const out = [L(-64, 0, -48, 0), L(64, 0, 48, 0)];
    [-48, -24, 0, 24].forEach((a) => out.push(L(a, 0, a + 6, -12), L(a + 6, -12, a + 18, -12), L(a + 18, -12, a + 24, 0)));
    return out;
  };
  const BJT = (arrow) => [L(-16, -32, -16, 32), L(-64, 0, -16, 0), L(-16, -16, 32, -64), L(-16, 16, 32, 64)].concat(arrow);
  const DS = [L(32, -64, 32, -32), L(32, -32, -16, -32), L(32, 64, 32, 32), L(32, 32, -16, 32)];
  const MOS = (arrow) => [L(-64, 0, -32, 0), L(-32, -24, -32, 24), L(-16, -32, -16, -12), L(-16, -8, -16, 8),
    L(-16, 12, -16, 32)].concat(DS, arrow);
  const JFET = (arrow) => [L(-64, 0, -16, 0), L(-16, -32, -16, 32)].concat(DS, arrow);
  const THREE = (a, b, c) => [P(a, 32, -64, 'TOP', 1), P(b, -64, 0, 'LEFT', 2), P(c, 32, 64, 'BOTTOM', 3)];
  const TRANSISTOR_WINDOWS = [W(0, 40, -32, 'Left'), W(3, 40, -16, 'Left')];
  const REG_PINS = [P('VIN', -64, 0, 'LEFT', 1), P('GND', 0, 64, 'BOTTOM', 2), P('VOUT', 64, 0, 'RIGHT', 3)];
  const REG_LINES = ['RECTANGLE Normal -48 -32 48 32', L(-64, 0, -48, 0), L(48, 0, 64, 0), L(0, 32, 0, 64)];
  const REG_WINDOWS = [W(0, 0, -48, 'Center'), W(3, 0, 48, 'Center')];
  const stubs555 = () => {
    const out = ['RECTANGLE Normal -96 -64 96 64'];
    [-48, -16, 16, 48].forEach((y) => out.push(L(-112, y, -96, y), L(112, y, 96, y)));
    return out;
  };

  const ASY_TEMPLATES = {
    VANTREL_R: tpl('VantrelX horizontal resistor (Prefix R, primitive)', 'R', '1k', TWO, CENTER24, ZIGZAG),
    VANTREL_POT: tpl('VantrelX potentiometer (Prefix X, POT subckt)', 'X', 'POT',
      [P('1', -64, 0, 'LEFT', 1, '1'), P('W', 0, 64, 'BOTTOM', 2, 'W'), P('2', 64, 0, 'RIGHT', 3, '2')],
      [W(0, 0, -32, 'Center'), W(3, 48, 16, 'Left')], ZIGZAG.concat([L(0, 0, 0, 64), L(-12, 48, 0, 64), L(12, 48, 0, 64)]), 'POT'),
    VANTREL_C: tpl('VantrelX horizontal capacitor (Prefix C, primitive)', 'C', '1u', TWO, CENTER24,
      [L(-64, 0, -8, 0), L(64, 0, 8, 0), L(-8, -16, -8, 16), L(8, -16, 8, 16)]),
    VANTREL_L: tpl('VantrelX horizontal inductor (Prefix L, primitive)', 'L', '1m', TWO, CENTER24, humps()),
    VANTREL_D: tpl('VantrelX horizontal diode (Prefix D, DGENERIC model)', 'D', 'DGENERIC',
      [P('A', -64, 0, 'LEFT', 1), P('K', 64, 0, 'RIGHT', 2)], CENTER24,
      [L(-64, 0, -16, 0), L(64, 0, 16, 0), L(-16, -12, -16, 12), L(-16, -12, 16, 0), L(-16, 12, 16, 0), L(16, -12, 16, 12)]),
    // PLUS is the scene's supply pin; MINUS carries the supply's ground flag.
    VANTREL_V: tpl('VantrelX VCC rail (Prefix V, DC source)', 'V', '5',
      [P('1', 0, -48, 'TOP', 1, 'PLUS'), P('-', 0, 16, 'BOTTOM', 2, 'MINUS')], [W(0, 24, -24, 'Left'), W(3, 24, 0, 'Left')],
      ['CIRCLE Normal -16 -32 16 0', L(0, -32, 0, -48), L(0, 0, 0, 16), L(-6, -22, 6, -22), L(0, -28, 0, -16)]),
    VANTREL_BAT: tpl('VantrelX battery (Prefix V, 2-terminal DC source)', 'V', '9',
      [P('1', -64, 0, 'LEFT', 1, 'PLUS'), P('2', 64, 0, 'RIGHT', 2, 'MINUS')], [W(0, 0, -40, 'Center'), W(3, 0, 40, 'Center')],
      [L(-64, 0, -19, 0), L(64, 0, 19, 0), L(-19, -29, -19, 29), L(-6, -16, -6, 16), L(6, -29, 6, 29), L(19, -16, 19, 16)]),
    VANTREL_NPN: tpl('VantrelX generic NPN (QGENERIC model)', 'Q', 'QGENERIC', THREE('C', 'B', 'E'), TRANSISTOR_WINDOWS,
      BJT([L(14, 30, 6, 38), L(14, 30, 22, 38)])),
    VANTREL_PNP: tpl('VantrelX generic PNP (PGENERIC model)', 'Q', 'PGENERIC', THREE('C', 'B', 'E'), TRANSISTOR_WINDOWS,
      BJT([L(14, 38, 6, 30), L(14, 38, 22, 30)])),
    VANTREL_NMOS: tpl('VantrelX generic NMOS (MNGENERIC model)', 'M', 'MNGENERIC', THREE('D', 'G', 'S'), TRANSISTOR_WINDOWS,
      MOS([L(-16, 32, -4, 26), L(-16, 32, -4, 38)])),
    VANTREL_PMOS: tpl('VantrelX generic PMOS (MPGENERIC model)', 'M', 'MPGENERIC', THREE('D', 'G', 'S'), TRANSISTOR_WINDOWS,
      MOS([L(-4, 32, -16, 26), L(-4, 32, -16, 38)])),
    VANTREL_NJFET: tpl('VantrelX generic NJFET (JNGENERIC model)', 'J', 'JNGENERIC', THREE('D', 'G', 'S'), TRANSISTOR_WINDOWS,
      JFET([L(-16, 0, -32, -6), L(-16, 0, -32, 6)])),
    VANTREL_PJFET: tpl('VantrelX generic PJFET (JPGENERIC model)', 'J', 'JPGENERIC', THREE('D', 'G', 'S'), TRANSISTOR_WINDOWS,
      JFET([L(-32, 0, -16, -6), L(-32, 0, -16, 6)])),
    VANTREL_VREGPOS: tpl('VantrelX positive voltage regulator (VREGP_STUB subckt)', 'X', 'VREGP_STUB', REG_PINS, REG_WINDOWS,
      REG_LINES, 'VREGP_STUB'),
    VANTREL_VREGNEG: tpl('VantrelX negative voltage regulator (VREGN_STUB subckt)', 'X', 'VREGN_STUB', REG_PINS, REG_WINDOWS,
      REG_LINES, 'VREGN_STUB'),
    VANTREL_OPAMP: tpl('VantrelX generic opamp (OPAMP_STUB subckt)', 'X', 'OPAMP_STUB',
      [P('in+', -80, -32, 'LEFT', 1, 'IN_PLUS'), P('in-', -80, 32, 'LEFT', 2, 'IN_MINUS'), P('V+', 0, -64, 'TOP', 3, 'VPLUS'),
        P('V-', 0, 64, 'BOTTOM', 4, 'VMINUS'), P('out', 80, 0, 'RIGHT', 5, 'OUT')],
      [W(0, -24, -56, 'Center'), W(3, -24, 56, 'Center')],
      [L(-80, -64, -80, 64), L(-80, -64, 80, 0), L(-80, 64, 80, 0), L(0, -32, 0, -64), L(0, 32, 0, 64), L(-64, -32, -56, -32),
        L(-60, -36, -60, -28), L(-64, 32, -56, 32)], 'OPAMP_STUB'),
    VANTREL_555: tpl('VantrelX 555 timer (NE555_STUB subckt)', 'X', 'NE555_STUB',
      [P('GND', -112, -48, 'LEFT', 1), P('TRIG', -112, -16, 'LEFT', 2), P('OUT', -112, 16, 'LEFT', 3), P('RST', -112, 48, 'LEFT', 4),
        P('CTRL', 112, 48, 'RIGHT', 5), P('THR', 112, 16, 'RIGHT', 6), P('DIS', 112, -16, 'RIGHT', 7), P('VCC', 112, -48, 'RIGHT', 8)],
      [W(0, 0, -80, 'Center'), W(3, 0, 80, 'Center')], stubs555(), 'NE555_STUB'),
  };

  function formatAsy(name) {
    const t = ASY_TEMPLATES[name];
    const out = ['Version 4', 'SymbolType BLOCK'].concat(t.lines, t.windows,
      [`SYMATTR Prefix ${t.prefix}`, `SYMATTR Value ${t.value}`, `SYMATTR Description ${t.description}`]);
    if (t.spiceModel) out.push(`SYMATTR SpiceModel ${t.spiceModel}`);
    t.pins.forEach((p) => out.push(`PIN ${p.x} ${p.y} ${p.align} 8`, `PINATTR PinName ${p.pinName}`, `PINATTR SpiceOrder ${p.order}`));
    return `${out.join('\n')}\n`;
  }

  // ---------------------------------------------------------------------------------------
  // Geometry between the scene and the symbols

  // The supply symbol stands with its PLUS pin on the scene's pin.
  const SYMBOL_ORIGIN = { vcc: { x: 0, y: 48 } };

  const orientation = (c) => `${c.flip ? 'M' : 'R'}${T().normalizeRotation(c.rotation)}`;
  // A local point (px) of a component's symbol in sheet pixels: mirrored first, then turned.
  function localToSheet(c, p) {
    const r = T().rotatePoint({ x: c.flip ? -p.x : p.x, y: p.y }, c.rotation);
    return { x: sceneToLtPx(c.x) + Math.round(r.x), y: sceneToLtPx(c.y) + Math.round(r.y) };
  }
  function symbolPosition(c) {
    const o = SYMBOL_ORIGIN[c.kind];
    return o ? localToSheet(c, o) : { x: sceneToLtPx(c.x), y: sceneToLtPx(c.y) };
  }
  // Symbol pins of a component in sheet pixels, by scene pin name.
  function symbolPins(c) {
    const h = LT_KIND_HANDLERS[c.kind];
    const t = h && h.symbol ? ASY_TEMPLATES[h.symbol] : null;
    if (!t) return [];
    const o = SYMBOL_ORIGIN[c.kind] || { x: 0, y: 0 };
    return t.pins.map((p) => Object.assign({ name: p.name }, localToSheet(c, { x: p.x + o.x, y: p.y + o.y })));
  }
  // The pins whose symbol place differs from the scene's (scene units, local): kind -> names.
  function offGridPins(kind) {
    const def = T().getKindDef(kind);
    const h = LT_KIND_HANDLERS[kind];
    const t = def && h && h.symbol ? ASY_TEMPLATES[h.symbol] : null;
    if (!t) return [];
    const o = SYMBOL_ORIGIN[kind] || { x: 0, y: 0 };
    return def.pins.filter((p) => {
      const q = t.pins.find((x) => x.name === p.name);
      return q && (q.x + o.x !== Math.round(p.x * SCENE_TO_LT) || q.y + o.y !== Math.round(p.y * SCENE_TO_LT));
    }).map((p) => ({ name: p.name, y: p.y, symbolY: t.pins.find((x) => x.name === p.name).y + o.y }));
  }

  // ---------------------------------------------------------------------------------------
  // Export

  const pad2 = (n) => String(n).padStart(2, '0');
  function localStamp() {
    const d = new Date();
    return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
  }

  function trimmedModelLines(text) {
    const lines = String(text == null ? '' : text).split(/\r\n|\r|\n/).map((l) => oneLine(l).replace(/\s+$/, ''));
    while (lines.length && !lines[0].trim()) lines.shift();
    while (lines.length && !lines[lines.length - 1].trim()) lines.pop();
    return lines;
  }

  function resolveLibrary(lib, c) {
    if (!lib) return null;
    try {
      if (typeof lib.resolveForComponent === 'function') return lib.resolveForComponent({ kind: c.kind, modelToken: c.modelToken });
      if (typeof lib.byKindAndToken === 'function') return lib.byKindAndToken(c.kind, String(c.modelToken).trim());
    } catch (e) {
      return null;
    }
    return null;
  }

  // Flag names per net: "0" for ground, the first label's sanitised text (with the netlist
  // writer's renaming and collision rules), none for automatic nets.
  function flagNames(data, scene, netResult, spice) {
    const byNet = {};
    let warnings = [];
    if (typeof spice.formatSpiceNetlist !== 'function') return { byNet, warnings };
    const maps = spice.formatSpiceNetlist(Object.assign({}, data, { scene }), { nets: netResult, returnMaps: true, timestamp: '' });
    warnings = maps.sanitizeWarnings.slice();
    netResult.nets.forEach((n) => {
      const first = n.pins && n.pins[0];
      const name = first ? maps.netNameByPinKey[`${first.componentId}:${first.pinName}`] : null;
      if (name === '0') byNet[n.id] = '0';
      else if (name && n.labelTexts && n.labelTexts.length) byNet[n.id] = name;
    });
    return { byNet, warnings };
  }

  function formatLtspiceExport(itemData, opts) {
    const o = isPlain(opts) ? opts : {};
    const data = isPlain(itemData) ? itemData : {};
    const tools = T();
    const spice = S();
    const src = isPlain(data.scene) ? data.scene : {};
    // Work on a copy: wire ends move with the symbols' on-grid pins.
    const scene = JSON.parse(JSON.stringify({
      components: Array.isArray(src.components) ? src.components.filter(isPlain) : [],
      wires: Array.isArray(src.wires) ? src.wires.filter(isPlain) : [],
      labels: Array.isArray(src.labels) ? src.labels.filter(isPlain) : [],
      sheets: Array.isArray(src.sheets) ? src.sheets : [],
    }));
    const warnings = [];
    const comps = scene.components.filter((c) => c.id && has(LT_KIND_HANDLERS, c.kind));
    const compById = new Map(comps.map((c) => [c.id, c]));

    const netResult = o.nets || tools.computeNets(scene, { crossSheet: Boolean(data.netsCrossSheet) });
    const flags = flagNames(data, scene, netResult, spice);
    const refdes = typeof spice.assignDesignators === 'function'
      ? spice.assignDesignators(comps, (kind) => LT_KIND_HANDLERS[kind].letter) : {};

    // Wire ends on off-grid pins follow the symbol's pin.
    const warnedSnap = new Set();
    scene.wires.forEach((w) => {
      (Array.isArray(w.vertices) ? w.vertices : []).forEach((v) => {
        const a = v && v.anchor;
        const c = a ? compById.get(a.componentId) : null;
        if (!c) return;
        const moved = offGridPins(c.kind).find((p) => p.name === a.pinName);
        if (!moved) return;
        const r = tools.rotatePoint({ x: 0, y: moved.symbolY / SCENE_TO_LT }, c.rotation);
        v.x = c.x + r.x;
        v.y = c.y + r.y;
        if (c.kind === 'opamp' && !warnedSnap.has(a.pinName)) {
          warnedSnap.add(a.pinName);
          warnings.push(`opamp ${a.pinName} pin snapped from scene y +-22 to +-20 (4 grid cells) for on-grid alignment`);
        }
      });
    });
    comps.forEach((c) => {
      if (c.kind !== 'opamp') return;
      ['V+', 'V-'].forEach((pin) => {
        if (warnedSnap.has(pin)) return;
        warnedSnap.add(pin);
        warnings.push(`opamp ${pin} pin snapped from scene y +-22 to +-20 (4 grid cells) for on-grid alignment`);
      });
    });

    const lib = o.partsLibrary || C.schematicPartsLibrary;
    const symbolLines = [];
    const groundFlags = [];
    const usedSymbols = new Set();
    const tokens = [];
    const definitions = [];
    const remember = (token, lines) => {
      if (tokens.indexOf(token) >= 0) return;
      tokens.push(token);
      definitions.push(lines);
    };
    const fmtVolts = typeof spice.formatNumber === 'function' ? spice.formatNumber : String;
    comps.forEach((c) => {
      const h = LT_KIND_HANDLERS[c.kind];
      if (c.kind === 'ground') {
        const p = symbolPinsOrScene(c)[0];
        groundFlags.push(`FLAG ${p.x} ${p.y} 0`);
        return;
      }
      const ref = refdes[c.id];
      if (!h.symbol || !ref) return;
      usedSymbols.add(h.symbol);
      const at = symbolPosition(c);
      const raw = c.value == null ? '' : oneLine(c.value).trim();
      const lines = [`SYMBOL ${h.symbol} ${at.x} ${at.y} ${orientation(c)}`, `SYMATTR InstName ${ref}`];
      if (c.kind === 'vcc' || c.kind === 'battery') {
        const parse = spice.parseVoltageValue;
        let volts = typeof parse === 'function' ? parse(raw) : null;
        if (volts === null) {
          volts = c.kind === 'vcc' ? 5 : 9;
          if (raw) {
            warnings.push(c.kind === 'vcc' ? `VCC value '${raw}' unparseable; defaulting to 5 V`
              : `Battery value '${raw}' unparseable; defaulting to 9 V`);
          }
        }
        lines.push(`SYMATTR Value ${fmtVolts(volts)}`);
      } else if (!h.token) {
        lines.push(`SYMATTR Value ${raw || h.value}`);
      } else {
        let token = h.token;
        let body = null;
        if (c.modelToken && c.kind !== 'potentiometer') {
          const entry = resolveLibrary(lib, c);
          if (entry && entry.token) {
            token = oneLine(entry.token).trim();
            body = trimmedModelLines(entry.spiceModel);
          } else {
            warnings.push(`component ${ref} has unknown modelToken "${oneLine(c.modelToken).trim()}" for kind ${c.kind}; using placeholder`);
          }
        }
        const handler = spice.SPICE_KIND_HANDLERS ? spice.SPICE_KIND_HANDLERS[c.kind] : null;
        remember(token, body || (handler && handler.modelBody ? handler.modelBody.slice() : []));
        lines.push(`SYMATTR Value ${c.kind === 'potentiometer' ? 'POT' : token}`);
        if (c.kind === 'potentiometer' && typeof spice.formatPotParams === 'function') {
          lines.push(`SYMATTR SpiceLine ${spice.formatPotParams(c, (w) => warnings.push(w), ref)}`);
        }
        if (VALUE2_KINDS.indexOf(c.kind) >= 0 && raw && raw.toUpperCase() !== h.token.toUpperCase() && raw !== token) {
          lines.push(`SYMATTR Value2 ${raw}`);
        }
      }
      symbolLines.push(...lines);
      if (c.kind === 'vcc') {
        const minus = symbolPins(c).find((p) => p.name === '-');
        groundFlags.push(`FLAG ${minus.x} ${minus.y} 0`);
      }
    });

    // Wires, one per segment.
    const wireLines = [];
    scene.wires.forEach((w) => {
      const vs = (Array.isArray(w.vertices) ? w.vertices : []).filter((v) => isPlain(v) && Number.isFinite(Number(v.x)) && Number.isFinite(Number(v.y)));
      for (let i = 1; i < vs.length; i += 1) {
        const a = [sceneToLtPx(vs[i - 1].x), sceneToLtPx(vs[i - 1].y)];
        const b = [sceneToLtPx(vs[i].x), sceneToLtPx(vs[i].y)];
        if (a[0] !== b[0] || a[1] !== b[1]) wireLines.push(`WIRE ${a[0]} ${a[1]} ${b[0]} ${b[1]}`);
      }
    });

    // Label flags at their anchors.
    const labelFlags = [];
    const seenFlags = new Set();
    const sanitize = typeof spice.sanitizeNetName === 'function' ? spice.sanitizeNetName : (t) => oneLine(t).trim();
    scene.labels.forEach((l) => {
      if (!oneLine(l.text).trim()) return;
      const p = labelAnchor(l, scene, compById);
      if (!p) return;
      const netId = netResult.netByLabelId ? netResult.netByLabelId[l.id] : null;
      const name = (netId && flags.byNet[netId]) || sanitize(l.text);
      const line = `FLAG ${p.x} ${p.y} ${name}`;
      if (seenFlags.has(line)) return;
      seenFlags.add(line);
      labelFlags.push(line);
    });
    warnings.push(...flags.warnings);

    // Bounds of the drawing (px).
    let bounds = null;
    const grow = (x, y) => {
      if (!bounds) bounds = { l: x, t: y, r: x, b: y };
      else bounds = { l: Math.min(bounds.l, x), t: Math.min(bounds.t, y), r: Math.max(bounds.r, x), b: Math.max(bounds.b, y) };
    };
    comps.forEach((c) => {
      const def = tools.getKindDef(c.kind);
      const b = def && def.bounds;
      if (b) {
        grow(sceneToLtPx(c.x + b.x), sceneToLtPx(c.y + b.y));
        grow(sceneToLtPx(c.x + b.x + b.w), sceneToLtPx(c.y + b.y + b.h));
      } else {
        grow(sceneToLtPx(c.x) - 32, sceneToLtPx(c.y) - 32);
        grow(sceneToLtPx(c.x) + 32, sceneToLtPx(c.y) + 32);
      }
    });
    scene.wires.forEach((w) => (w.vertices || []).forEach((v) => {
      if (isPlain(v) && Number.isFinite(Number(v.x)) && Number.isFinite(Number(v.y))) grow(sceneToLtPx(v.x), sceneToLtPx(v.y));
    }));
    const box = bounds || { l: 0, t: 0, r: 0, b: 0 };

    // Directives below the drawing.
    const directives = [];
    let y = box.b + 128;
    const block = (lines) => {
      lines.forEach((line) => {
        const text = oneLine(line);
        if (!text.trim()) return;
        directives.push(`TEXT ${box.l} ${y} Left 2 !${text}`);
        y += 24;
      });
      y += 16;
    };
    definitions.forEach(block);
    if (o.includeAnalysis === true && typeof spice.analysisCardLines === 'function') block(spice.analysisCardLines(data, o));

    const drawn = comps.length > 0 || scene.wires.length > 0;
    const sheetW = drawn ? box.r + 256 : 880;
    const sheetH = drawn ? Math.max(box.b, y) + 256 : 680;

    const symbols = Array.from(usedSymbols).sort();
    const sheetIds = new Set();
    scene.components.concat(scene.wires, scene.labels).forEach((x) => { if (x.sheetId) sheetIds.add(x.sheetId); });
    const sheetCount = Math.max(scene.sheets.length, sheetIds.size);
    const stamp = has(o, 'timestamp') && o.timestamp !== undefined ? oneLine(o.timestamp) : localStamp();
    const header = [`; VantrelX LTspice schematic - ${data.id ? oneLine(data.id) : 'vantrel-schematic'}${stamp ? ` - ${stamp}` : ''}`,
      `; Generated by ${GENERATOR}`];
    if (tokens.length) {
      header.push(';', '; NOTE: parts below reference PLACEHOLDER .model / .subckt',
        ';       definitions emitted as TEXT directives at the bottom', ';       of this file:',
        `;         ${tokens.join(', ')}`, ';       Replace with real library models (e.g.',
        ';       .include TL072.lib) before .tran / .op simulation.');
    }
    if (symbols.length) {
      header.push(';', `; NOTE: this export ships ${symbols.length} custom .asy`, ';       companion file(s) sibling to this .asc:',
        `;         ${symbols.map((s) => `${s}.asy`).join(', ')}`,
        ';       Each carries SYMATTR Prefix so LTspice simulates the',
        ';       primitive directly - no .MODEL needed for R/C/L/V.');
    }
    if (sheetCount > 1) header.push(';', `; NOTE: ${sheetCount} VantrelX sheets flattened into one .asc.`);
    if (warnings.length) {
      header.push(';', '; Warnings:');
      warnings.forEach((w) => header.push(`;   - ${oneLine(w)}`));
    }
    const asc = header.concat(['Version 4', `SHEET 1 ${sheetW} ${sheetH}`], wireLines, groundFlags, labelFlags, symbolLines, directives);
    const asyFiles = {};
    symbols.forEach((s) => { asyFiles[`${s}.asy`] = formatAsy(s); });
    return { asc: `${asc.join('\n')}\n`, asyFiles, placeholders: tokens.slice(), warnings };
  }

  function symbolPinsOrScene(c) {
    const pins = symbolPins(c);
    if (pins.length) return pins;
    return T().componentPinsWorld(c).map((p) => ({ name: p.name, x: sceneToLtPx(p.x), y: sceneToLtPx(p.y) }));
  }

  function labelAnchor(l, scene, compById) {
    const a = l.anchor;
    if (l.kind === 'pin' && a) {
      const c = compById.get(a.componentId);
      const p = c ? symbolPinsOrScene(c).find((q) => q.name === a.pinName) : null;
      return p ? { x: p.x, y: p.y } : null;
    }
    if (l.kind === 'wire' && a) {
      const w = scene.wires.find((x) => x.id === a.wireId);
      if (!w || !Array.isArray(w.vertices) || !w.vertices.length) return null;
      const p = T().pointOnWireAtT01(w, a.t01) || w.vertices[0];
      return { x: sceneToLtPx(p.x), y: sceneToLtPx(p.y) };
    }
    return { x: sceneToLtPx(l.x), y: sceneToLtPx(l.y) };
  }

  // ---------------------------------------------------------------------------------------
  // Import

  // Bytes to text: UTF-16LE (byte-order mark, or NULs at odd offsets), else UTF-8, else Latin-1.
  function decodeLtspiceBytes(bytes) {
    const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes || []);
    const Decoder = global.TextDecoder;
    const latin1 = () => {
      let s = '';
      for (let i = 0; i < b.length; i += 1) s += String.fromCharCode(b[i]);
      return s;
    };
    const utf16 = (start) => {
      let s = '';
      for (let i = start; i + 1 < b.length; i += 2) s += String.fromCharCode(b[i] | (b[i + 1] << 8));
      return s;
    };
    if (b.length >= 2 && b[0] === 0xff && b[1] === 0xfe) return utf16(2);
    let oddNuls = 0;
    let evenNuls = 0;
    const n = Math.min(b.length, 4096);
    for (let i = 0; i < n; i += 1) if (b[i] === 0) { if (i % 2) oddNuls += 1; else evenNuls += 1; }
    if (oddNuls > 0 && oddNuls >= n / 8 && evenNuls === 0) return utf16(0);
    if (typeof Decoder === 'function') {
      try {
        return new Decoder('utf-8', { fatal: true }).decode(b).replace(/^\uFEFF/, '');
      } catch (e) {
        return latin1();
      }
    }
    return latin1();
  }

  function mapLtspiceSymbol(name) {
    const full = String(name == null ? '' : name);
    const last = full.split(/[\\/]/).pop();
    const upper = last.toUpperCase();
    const own = Object.keys(LT_KIND_HANDLERS).find((k) => LT_KIND_HANDLERS[k].symbol === upper);
    if (own) return own;
    const n = last.toLowerCase();
    if (n === 'res' || n === 'resistor') return 'resistor';
    if (n === 'cap' || n === 'polar' || n === 'capacitor') return 'capacitor';
    if (n === 'ind' || n === 'inductor') return 'inductor';
    if (n === 'diode' || n === 'led') return 'diode';
    if (n === 'npn') return 'npn';
    if (n === 'pnp') return 'pnp';
    if (n === 'nmos' || n === 'nmos4') return 'nmos';
    if (n === 'pmos' || n === 'pmos4') return 'pmos';
    if (n === 'njf' || n === 'njfet') return 'njfet';
    if (n === 'pjf' || n === 'pjfet') return 'pjfet';
    if (n.indexOf('opamp') >= 0) return 'opamp';
    if (n.indexOf('555') >= 0) return '555';
    if (n === 'voltage' || n === 'v') return 'vcc';
    if (n.indexOf('battery') >= 0 || n === 'cell') return 'battery';
    return null;
  }

  const isDirectiveText = (t) => {
    const s = String(t).replace(/^!/, '').trim();
    return !s || s[0] === '.';
  };
  const restAfter = (line, count) => {
    // The text after the first `count` blank-separated fields, as written.
    const re = new RegExp(`^\\s*(?:\\S+\\s+){${count}}`);
    const m = re.exec(line);
    return m ? line.slice(m[0].length) : '';
  };

  function parseLtspiceAsc(text) {
    const tools = T();
    const empty = (w) => ({ scene: { components: [], wires: [], labels: [] }, warnings: [w], skipped: 0 });
    if (!tools || typeof tools.makeComponent !== 'function') return empty('schematicTools unavailable');
    const lines = String(text == null ? '' : text).replace(/^\uFEFF/, '').split(/\r\n|\r|\n/);
    const scene = { components: [], wires: [], labels: [] };
    const warnings = [];
    let skipped = 0;
    let pending = null;
    let recognised = false;
    const num = (v) => {
      const n = Number(v);
      return Number.isFinite(n) ? n : 0;
    };
    const finish = () => {
      if (!pending) return;
      const p = pending;
      pending = null;
      if (!p.kind) {
        skipped += 1;
        warnings.push(`Skipped unknown symbol ${p.name || '(none)'}`);
        return;
      }
      const h = LT_KIND_HANDLERS[p.kind];
      const opts = { rotation: p.rotation, flip: p.flip };
      if (p.instName) opts.refdes = p.instName;
      const value = p.value2 !== null ? p.value2 : p.value;
      if (value !== null) opts.value = value;
      if (h.token && p.value && p.value.toUpperCase() !== h.token.toUpperCase()) opts.modelToken = p.value;
      if (p.kind === 'potentiometer' && p.spiceLine) {
        const m = (k) => new RegExp(`(?:^|\\s)${k}=(\\S+)`, 'i').exec(p.spiceLine);
        const r = m('R');
        const w = m('wiper');
        const a = m('audio');
        if (r && (value === null || value.toUpperCase() === 'POT')) opts.value = r[1];
        if (w && Number.isFinite(Number(w[1]))) opts.wiper = Number(w[1]);
        if (a) opts.taper = a[1] === '1' ? 'audio' : 'lin';
      }
      // Our own symbols put some pins elsewhere than the scene; place the part by its pins.
      let x = p.x;
      let y = p.y;
      if (p.own && SYMBOL_ORIGIN[p.kind]) {
        const o = SYMBOL_ORIGIN[p.kind];
        const r = tools.rotatePoint({ x: p.flip ? o.x : -o.x, y: -o.y }, p.rotation);
        x += Math.round(r.x);
        y += Math.round(r.y);
      }
      const c = tools.makeComponent(p.kind, ltPxToScene(x), ltPxToScene(y), opts);
      if (!c) {
        skipped += 1;
        warnings.push(`Factory rejected ${p.kind}`);
        return;
      }
      if (p.own) movedPins.push(c);
      scene.components.push(c);
    };
    const movedPins = [];
    lines.forEach((raw) => {
      const line = raw.replace(/\s+$/, '');
      const f = line.trim().split(/\s+/);
      const cmd = (f[0] || '').toUpperCase();
      if (!cmd) return;
      if (cmd === 'VERSION') recognised = true;
      if (cmd === 'SYMBOL') {
        finish();
        recognised = true;
        const o = f[4] || 'R0';
        const rot = /^[RM](-?\d+)/i.exec(o);
        const name = f[1] || '';
        const kind = mapLtspiceSymbol(name);
        pending = {
          name, kind, x: num(f[2]), y: num(f[3]), flip: /^M/i.test(o), rotation: rot ? Number(rot[1]) : 0,
          own: kind ? LT_KIND_HANDLERS[kind].symbol === name.split(/[\\/]/).pop().toUpperCase() : false,
          instName: null, value: null, value2: null, spiceLine: null,
        };
      } else if (cmd === 'SYMATTR') {
        if (!pending) return;
        const attr = (f[1] || '').toLowerCase();
        const rest = restAfter(line, 2);
        if (attr === 'instname') pending.instName = rest.trim() || null;
        else if (attr === 'value') pending.value = rest;
        else if (attr === 'value2') pending.value2 = rest;
        else if (attr === 'spiceline') pending.spiceLine = rest;
      } else if (cmd === 'WIRE') {
        finish();
        recognised = true;
        const w = tools.makeWire([{ x: ltPxToScene(num(f[1])), y: ltPxToScene(num(f[2])) },
          { x: ltPxToScene(num(f[3])), y: ltPxToScene(num(f[4])) }]);
        if (w) scene.wires.push(w);
      } else if (cmd === 'FLAG') {
        finish();
        recognised = true;
        const name = restAfter(line, 3).trim();
        const x = ltPxToScene(num(f[1]));
        const y = ltPxToScene(num(f[2]));
        if (name === '0') {
          const g = tools.makeComponent('ground', x, y, {});
          if (g) scene.components.push(g);
        } else if (name && !isDirectiveText(name)) {
          const l = tools.makeLabel('floating', name, null, { x, y });
          if (l) scene.labels.push(l);
        }
      } else if (cmd === 'TEXT') {
        finish();
        const t = restAfter(line, 5).replace(/^!/, '').trim();
        if (t && !isDirectiveText(t)) {
          const l = tools.makeLabel('floating', t, null, { x: ltPxToScene(num(f[1])), y: ltPxToScene(num(f[2])) });
          if (l) scene.labels.push(l);
        }
      }
    });
    finish();
    if (!recognised) return empty('Not an LTspice schematic');
    // Wire ends on our symbols' on-grid pins go back to the scene's pins.
    movedPins.forEach((c) => {
      offGridPins(c.kind).forEach((p) => {
        if (SYMBOL_ORIGIN[c.kind]) return;
        const from = tools.rotatePoint({ x: 0, y: p.symbolY / SCENE_TO_LT }, c.rotation);
        const to = tools.componentPinsWorld(c).find((q) => q.name === p.name);
        if (!to) return;
        scene.wires.forEach((w) => w.vertices.forEach((v) => {
          if (Math.abs(v.x - (c.x + from.x)) < 0.2 && Math.abs(v.y - (c.y + from.y)) < 0.2) {
            v.x = to.x;
            v.y = to.y;
          }
        }));
      });
    });
    tools.snapSceneGeometry(scene, 1);
    scene.labels.forEach((l) => {
      l.x = Math.round(l.x);
      l.y = Math.round(l.y);
    });
    // A flag on the inside of a wire joins that wire, as in LTspice.
    const kicad = C.schematicKicadSch;
    if (kicad && typeof kicad.splitWiresAtLabels === 'function') kicad.splitWiresAtLabels(scene);
    return { scene, warnings, skipped };
  }

  const api = {
    formatLtspiceExport, parseLtspiceAsc, decodeLtspiceBytes, mapLtspiceSymbol, LT_KIND_HANDLERS, ASY_TEMPLATES,
    sceneToLtPx, ltPxToScene, SCENE_TO_LT, GENERATOR, formatAsy,
  };
  C.schematicLtspice = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
