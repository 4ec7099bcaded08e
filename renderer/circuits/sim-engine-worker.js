/*
 * The circuit engine's worker: holds the one ngspice `Simulation` of the window so a long run
 * never freezes the page. Loaded as a module worker by eecircuit-loader.js (the host prepends
 * the fetch shim); the engine module is imported from the address the loader sends, and it
 * instantiates its own embedded WebAssembly from a data: URL (the shim leaves that alone).
 *
 * Messages in: {id, op: 'start', moduleUrl} and {id, op: 'run', netlist}. Replies:
 * {id, ok: true, result, info, initInfo, errors, timing} or {id, ok: false, message}; real
 * vectors come as Float64Arrays, or, for a run written as it went, as places in chunks of
 * points (packed: 'rows'), complex ones as one Float64Array of their parts side by side, whose
 * buffers move to the page; timing says where a run's time went (ms: runMs, copyMs
 * within it, packMs, and sentAt on the page's clock). Runs arrive one at a time (the loader queues
 * them). The engine's own reading of its raw output file builds number lists twice over, and
 * its in-memory file grows by small steps; where its file system can be reached, the worker
 * reads the file as the engine writes it, each value straight into a typed array
 * (createRawReader), and the file is never stored. A run with one .op, .tran, .ac or .dc card
 * writes that file during the run (the engine then keeps no vectors and makes no write pass
 * after it); the answer is put in the engine's own vector order, and where that order cannot
 * be told the run is made again the engine's usual way. Needs nothing else; under node the
 * pure parts are exported for tests.
 */
'use strict';

// The raw file the engine's reader is handed instead of the real one: a valid, empty plot.
const EMPTY_RAW = 'Title: -\nDate: -\nPlotname: -\nFlags: real\nNo. Variables: 1\nNo. Points: 0\n'
  + 'Variables:\n\t0\ttime\ttime\nBinary:\n';

const clock = () => (typeof performance !== 'undefined' && performance.now ? performance.now() : Date.now());
// Points are kept in chunks of about this many values (256 KB): allocations of this size are
// served again from memory the process already uses, where one block the size of a whole
// plot would be fresh pages every run.
const CHUNK_VALUES = 32 * 1024;

// ngspice's binary raw file: a text header up to "Binary:\n", then little-endian doubles,
// point by point (two per variable for complex plots). Read piece by piece as the engine
// writes it: the points are copied as they come, bytes as they are (whatever a write's size
// or alignment), into chunks of whole points, and split into one vector a variable only at
// the end, so the file itself is never held or copied twice. Same shape as the engine's own
// reader, with real vectors as Float64Arrays; variables of type "notype" are left out as it
// does.
// With options.packComplex, a complex vector comes as one Float64Array of real and imaginary
// parts side by side (`packed: 'complex'`, as packVectors sends it) instead of one object a
// point. With options.rows, real vectors are not split at all: each comes as
// {name, type, packed: 'rows', rows, per, offset, stride, points}, its value at point p in
// rows[floor(p / per)][(p % per) * stride + offset], all of them over the same chunks, which
// move to the page as they are; the page splits out only the vectors it reads (the loader's
// unpackVectors).
// The per-byte and per-point work lives in the plain functions below rather than in the
// reader's closures, so the optimised code carries over from one run's reader to the next.

// Copies bytes into the current point's place, point by point. A file written during an
// interpolated run repeats output points (same scale value, same values): a point whose scale
// value equals the last kept one's is written over by the next, so only the first of a run of
// equal scale values stays. Nothing is taken past a known point count.
function appendPoints(plot, bytes) {
  const { pointBytes, per } = plot;
  let from = 0;
  while (from < bytes.length && plot.kept < plot.limit) {
    const chunk = Math.floor(plot.kept / per);
    if (chunk === plot.rows.length) {
      const rows = new Float64Array(per * plot.stride);
      plot.rows.push(rows);
      plot.views.push(new Uint8Array(rows.buffer));
    }
    const start = (plot.kept - chunk * per) * pointBytes;
    const n = Math.min(bytes.length - from, pointBytes - plot.pos);
    plot.views[chunk].set(bytes.subarray(from, from + n), start + plot.pos);
    from += n;
    const before = plot.pos;
    plot.pos += n;
    if (plot.dropRepeats && before < 8 && plot.pos >= 8 && plot.kept > 0) {
      const last = plot.kept - 1;
      const lastChunk = Math.floor(last / per);
      plot.dropping = plot.rows[chunk][start / 8] === plot.rows[lastChunk][(last - lastChunk * per) * plot.stride];
    }
    if (plot.pos === pointBytes) {
      if (!plot.dropping) plot.kept += 1;
      plot.pos = 0;
      plot.dropping = false;
    }
  }
}

// One variable's values out of the chunks: `width` values a point (1 real, 2 complex).
function columnOf(rows, per, stride, offset, width, points) {
  const out = new Float64Array(points * width);
  for (let c = 0, p = 0; p < points; c += 1) {
    const chunk = rows[c];
    const end = Math.min(points, p + per);
    if (width === 1) {
      for (let i = offset; p < end; p += 1, i += stride) out[p] = chunk[i];
    } else {
      for (let i = offset; p < end; p += 1, i += stride) {
        out[2 * p] = chunk[i];
        out[2 * p + 1] = chunk[i + 1];
      }
    }
  }
  return out;
}

function createRawReader(expectedPoints, options) {
  const packComplex = Boolean(options && options.packComplex);
  const keepRows = Boolean(options && options.rows);
  const MARKER = [66, 105, 110, 97, 114, 121, 58]; // "Binary:"
  let head = new Uint8Array(4096);
  let headLen = 0;
  let plot = null; // set once the header is read
  let skip = 0; // bytes of the line end after "Binary:" still to pass

  function findMarker(from) {
    for (let i = Math.max(0, from); i + MARKER.length <= headLen; i += 1) {
      let hit = true;
      for (let m = 0; m < MARKER.length && hit; m += 1) hit = head[i + m] === MARKER[m];
      if (hit) return i;
    }
    return -1;
  }

  function pointsOf(lines) {
    const line = lines.find((l) => l.startsWith('No. Points'));
    return line ? parseInt(line.slice(line.indexOf(':') + 1), 10) || 0 : 0;
  }

  function readHeader(at) {
    const header = `${new TextDecoder('utf-8').decode(head.subarray(0, at))}\n`;
    const lines = header.split('\n');
    const field = (name) => {
      const line = lines.find((l) => l.startsWith(name));
      return line ? line.slice(line.indexOf(':') + 1).trim() : '';
    };
    const nv = parseInt(field('No. Variables'), 10) || 0;
    const np = pointsOf(lines);
    const complex = field('Flags').indexOf('complex') >= 0;
    const first = lines.indexOf('Variables:') + 1;
    const width = complex ? 2 : 1;
    const stride = nv * width;
    // A file written during the run says "0" points until its end.
    const growing = np === 0;
    const vars = [];
    for (let v = 0; v < nv; v += 1) {
      const parts = (lines[first + v] || '').split(/\s+/).filter(Boolean);
      vars.push({ name: parts[1] || `v${v}`, type: parts[2] || 'notype' });
    }
    plot = { header, headerEnd: at, nv, np, complex, width, vars, growing, stride, pointBytes: stride * 8,
      per: Math.max(1, Math.floor(CHUNK_VALUES / Math.max(1, stride))), rows: [], views: [], kept: 0, pos: 0,
      dropping: false, limit: growing ? Infinity : np,
      dropRepeats: growing && !complex && stride > 0 && vars[0].type !== 'notype' };
  }

  function push(bytes) {
    if (plot) {
      const s = Math.min(skip, bytes.length);
      skip -= s;
      if (s < bytes.length && plot.stride > 0) appendPoints(plot, bytes.subarray(s));
      return;
    }
    if (headLen + bytes.length > head.length) {
      const grown = new Uint8Array(Math.max(head.length * 2, headLen + bytes.length));
      grown.set(head.subarray(0, headLen));
      head = grown;
    }
    const before = headLen;
    head.set(bytes, headLen);
    headLen += bytes.length;
    const at = findMarker(before - MARKER.length);
    if (at < 0) return;
    readHeader(at);
    const dataStart = at + MARKER.length + 1;
    if (dataStart < headLen) {
      if (plot.stride > 0) appendPoints(plot, head.subarray(dataStart, headLen));
    } else skip = dataStart - headLen;
  }

  // The writer goes back once, at the end, to fill in the header's point count. Answers false
  // for any other write behind the data already read.
  function patch(at, bytes) {
    if (!plot || at + bytes.length > plot.headerEnd) return false;
    head.set(bytes, at);
    plot.header = `${new TextDecoder('utf-8').decode(head.subarray(0, plot.headerEnd))}\n`;
    plot.np = pointsOf(plot.header.split('\n'));
    return true;
  }

  function finish() {
    if (!plot) throw new Error('raw output has no Binary section');
    const { vars, nv, width, complex, stride, rows, per } = plot;
    // A point cut short at the end of the file is left out.
    const points = nv ? plot.kept : 0;
    const used = rows.slice(0, Math.ceil(points / per));
    const data = [];
    vars.forEach((v, n) => {
      if (v.type === 'notype') return;
      if (keepRows && !complex) {
        data.push({ name: v.name, type: v.type, packed: 'rows', rows: used, per, offset: n, stride, points });
        return;
      }
      let values = columnOf(rows, per, stride, n * width, width, points);
      if (complex && !packComplex) {
        const parts = values;
        values = new Array(points);
        for (let p = 0; p < points; p += 1) values[p] = { real: parts[2 * p], img: parts[2 * p + 1] };
      }
      data.push(complex && packComplex ? { name: v.name, type: v.type, values, packed: 'complex' } : { name: v.name, type: v.type, values });
    });
    plot.rows = [];
    plot.views = [];
    return {
      header: plot.header, numVariables: data.length, variableNames: data.map((d) => d.name),
      numPoints: plot.growing && !plot.np ? points : plot.np, dataType: complex ? 'complex' : 'real', data,
    };
  }

  return { push, patch, finish, started: () => Boolean(plot) };
}

function readRawOutput(bytes) {
  const reader = createRawReader();
  reader.push(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
  return reader.finish();
}

// Reads the engine's raw output file as the engine writes it (its writes never reach its
// in-memory file system), and hands the engine's own reader an empty plot instead. Returns
// {reset, take} (take () answers the last run's plot, or null when nothing was written), or
// null when the engine's file system cannot be reached. With options.rows, real plots come as
// the reader's chunks of points (see createRawReader). A write out of order (never done by
// ngspice's writer) makes take () throw rather than answer a garbled plot.
function captureRawOutput(sim, options) {
  const rows = Boolean(options && options.rows);
  let expected = 0; // the next run's expected point count, where known
  let mod = null;
  try {
    mod = typeof sim.__getSpiceModuleForTests === 'function' ? sim.__getSpiceModuleForTests() : null;
  } catch (e) {
    mod = null;
  }
  const fs = mod && mod.FS;
  if (!fs || typeof fs.readFile !== 'function' || typeof fs.write !== 'function') return null;
  const read = fs.readFile;
  const write = fs.write;
  const empty = new TextEncoder().encode(EMPTY_RAW);
  const isRaw = (stream) => {
    const cwd = typeof fs.cwd === 'function' ? fs.cwd() : '/';
    return Boolean(stream) && stream.path === `${cwd === '/' ? '' : cwd}/out.raw`;
  };
  let reader = null;
  let written = 0;
  let fault = null;
  let spent = 0; // ms spent copying the run's output out of the engine's memory
  fs.write = function writeStream(stream, buffer, offset, length, position) {
    if (!isRaw(stream)) return write.apply(this, arguments);
    const t0 = clock();
    const at = position === undefined ? stream.position : position;
    if (at === 0) {
      reader = createRawReader(expected, { packComplex: true, rows });
      written = 0;
      fault = null;
    }
    const bytes = buffer.subarray(offset, offset + length);
    if (reader && at < written) {
      if (!reader.patch(at, bytes)) fault = fault || new Error('raw output was written out of order');
    } else if (!reader || at !== written) fault = fault || new Error('raw output was written out of order');
    else if (length > 0) reader.push(bytes);
    written = Math.max(written, at + length);
    if (position === undefined) stream.position += length;
    spent += clock() - t0;
    return length;
  };
  fs.readFile = function readFile(path, opts) {
    if (path === 'out.raw' && !opts) return empty.slice();
    return read.apply(this, arguments);
  };
  return {
    reset(expectedPoints) { reader = null; written = 0; fault = null; spent = 0; expected = expectedPoints || 0; },
    take() {
      const r = reader;
      const f = fault;
      reader = null;
      fault = null;
      if (f) throw f;
      const t0 = clock();
      const plot = r && r.started() ? r.finish() : null;
      spent += clock() - t0;
      return plot;
    },
    copyMs: () => spent,
  };
}

// Real vectors travel as Float64Arrays whose buffers move to the page instead of being copied
// number by number; a plot still in its chunks of points (`packed: 'rows'`) moves as those
// chunks.
function packVectors(result) {
  const transfer = [];
  const moved = new Set();
  if (result && result.dataType === 'real' && Array.isArray(result.data)) {
    result.data.forEach((d) => {
      if (!d) return;
      if (d.packed === 'rows' && Array.isArray(d.rows)) {
        if (!moved.has(d.rows)) d.rows.forEach((rows) => transfer.push(rows.buffer));
        moved.add(d.rows);
        return;
      }
      if (Array.isArray(d.values)) d.values = Float64Array.from(d.values);
      if (d.values instanceof Float64Array && transfer.indexOf(d.values.buffer) < 0) transfer.push(d.values.buffer);
    });
  }
  // Complex vectors travel as real and imaginary parts side by side in one Float64Array each
  // (`packed: 'complex'`), not as one object a point to be cloned; the loader makes the
  // objects again on the page's side.
  if (result && result.dataType === 'complex' && Array.isArray(result.data)) {
    result.data.forEach((d) => {
      if (d && d.packed === 'complex' && d.values instanceof Float64Array) {
        if (transfer.indexOf(d.values.buffer) < 0) transfer.push(d.values.buffer);
        return;
      }
      if (!d || !Array.isArray(d.values)) return;
      const packed = new Float64Array(d.values.length * 2);
      d.values.forEach((v, i) => {
        packed[2 * i] = v && typeof v === 'object' ? Number(v.real) : Number(v);
        packed[2 * i + 1] = v && typeof v === 'object' ? Number(v.img) : 0;
      });
      d.values = packed;
      d.packed = 'complex';
      transfer.push(packed.buffer);
    });
  }
  return transfer;
}

function textOf(sim, name) {
  try {
    const v = sim[name]();
    return typeof v === 'string' ? v : '';
  } catch (e) {
    return '';
  }
}

function errorsOf(sim) {
  try {
    const v = sim.getError();
    return Array.isArray(v) ? v.map(String) : [];
  } catch (e) {
    return [];
  }
}

// The engine's own commands for a run, then the same run writing its output file as it goes:
// the engine keeps no vectors and has no separate write pass to make.
const ENGINE_COMMANDS = [' ', 'source test.cir', 'destroy all', 'run', 'write out.raw'];
const STREAMED_COMMANDS = [' ', 'source test.cir', 'destroy all', 'run out.raw'];
// Cards that need the run's vectors kept in the engine, or that make more or other plots.
const KEEPS_VECTORS = new RegExp('^(noise|tf|sens|pz|disto|pss|sp|meas|measure|four|fourier|control'
  + '|endc|print|plot|probe|options\\s.*\\bsave)\\b');

// Whether a netlist can be run writing as it goes: exactly one .op, .tran, .ac or .dc card and
// none of the cards above.
function canStream(netlist) {
  let analyses = 0;
  const cards = String(netlist).match(/^[ \t]*\.[a-z]\w*.*$/gim) || [];
  for (const card of cards) {
    const word = card.trim().slice(1).toLowerCase();
    if (KEEPS_VECTORS.test(word)) return false;
    if (/^(op|tran|ac|dc)\b/.test(word)) analyses += 1;
  }
  return analyses === 1;
}

// A SPICE number with its scale suffix ("5m", "1e-7", "2.5meg"); NaN when it is none.
function spiceNumber(text) {
  const m = /^([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)(meg|mil|[tgkmunpf])?/i.exec(String(text));
  if (!m) return NaN;
  const scale = { t: 1e12, g: 1e9, meg: 1e6, k: 1e3, mil: 25.4e-6, m: 1e-3, u: 1e-6, n: 1e-9, p: 1e-12, f: 1e-15 };
  return Number(m[1]) * (m[2] ? scale[m[2].toLowerCase()] : 1);
}

// The points a run is expected to make, so its vectors are made once at about their size: a
// transient run with interpolated output makes one a step from 0 to the stop time; without,
// at least as many (the engine's largest step is the output step), and a sixteenth more is
// left for the steps it adds at breakpoints; an AC sweep makes its lin count, or its count a
// decade or octave over the range, plus the end. 0 where not known.
function expectedPoints(netlist) {
  const text = String(netlist);
  const ok = (n) => (Number.isFinite(n) && n > 0 && n <= 1e8 ? Math.ceil(n) : 0);
  const tran = /^[ \t]*\.tran[ \t]+(\S+)[ \t]+(\S+)/im.exec(text);
  if (tran) {
    const n = Math.floor(spiceNumber(tran[2]) / spiceNumber(tran[1])) + 2;
    if (/^[ \t]*\.options\b.*\binterp\b/im.test(text)) return ok(n);
    return ok(n + n / 16);
  }
  const ac = /^[ \t]*\.ac[ \t]+(lin|dec|oct)[ \t]+(\S+)[ \t]+(\S+)[ \t]+(\S+)/im.exec(text);
  if (!ac) return 0;
  const count = spiceNumber(ac[2]);
  const ratio = spiceNumber(ac[4]) / spiceNumber(ac[3]);
  const type = ac[1].toLowerCase();
  if (type === 'lin') return ok(count);
  return ok(count * (type === 'dec' ? Math.log10(ratio) : Math.log2(ratio)) + 2);
}

// ngspice's name comparison: runs of digits compare as numbers, and a name that is a prefix of
// the other (after numbers) compares equal.
function namecmp(a, b) {
  const digit = (c) => c >= 48 && c <= 57;
  let i = 0;
  let j = 0;
  for (;;) {
    while (i < a.length && j < b.length && a.charCodeAt(i) === b.charCodeAt(j) && !digit(a.charCodeAt(i))) {
      i += 1;
      j += 1;
    }
    if (i >= a.length) return 0;
    const ca = a.charCodeAt(i);
    const cb = j < b.length ? b.charCodeAt(j) : 0;
    if (ca !== cb && (!digit(ca) || !digit(cb))) return ca - cb;
    let x = 0;
    let y = 0;
    for (; i < a.length && digit(a.charCodeAt(i)); i += 1) x = x * 10 + a.charCodeAt(i) - 48;
    for (; j < b.length && digit(b.charCodeAt(j)); j += 1) y = y * 10 + b.charCodeAt(j) - 48;
    if (x !== y) return x - y;
  }
}

// A plot written during the run lists its vectors as they were made; the engine, given the
// same run, answers them in its own name order (node voltages by node name, branch currents as
// "<device>#branch"), the scale first. Answers the plot in that order, or null where two names
// compare equal and the engine's order cannot be told.
function inEngineOrder(plot) {
  const key = (name) => {
    const m = /^([vi])\((.*)\)$/.exec(name);
    if (!m) return name;
    return m[1] === 'v' ? m[2] : `${m[2]}#branch`;
  };
  const [scale, ...rest] = plot.data;
  const keyed = rest.map((d) => ({ d, k: key(d.name) }));
  let tie = false;
  keyed.sort((x, y) => {
    const c = namecmp(x.k, y.k);
    if (x.k !== y.k && (c === 0 || namecmp(y.k, x.k) === 0)) tie = true;
    return c;
  });
  // A plot of its scale alone (no nodes) comes back from the engine's own run with an extra
  // vector: left to that run.
  if (tie || !rest.length) return null;
  return arranged(plot, [scale, ...keyed.map((e) => e.d)]);
}

// The plot with its vectors in the given order, the scale first.
function arranged(plot, data) {
  // The file carries the real scale of a complex plot with an unset imaginary part.
  const scale = data[0];
  if (plot.dataType === 'complex' && scale.packed === 'complex') {
    for (let i = 1; i < scale.values.length; i += 2) scale.values[i] = 0;
  } else if (plot.dataType === 'complex') scale.values.forEach((v) => { v.img = 0; });
  return Object.assign({}, plot, { data, variableNames: data.map((d) => d.name) });
}

// The plot in the order of the engine's own answer's names; null unless they name its
// vectors one for one, the scale first.
function inNamedOrder(plot, names) {
  const byName = new Map(plot.data.map((d) => [d.name, d]));
  if (byName.size !== plot.data.length || names.length !== plot.data.length || names[0] !== plot.data[0].name
    || !names.every((n) => byName.has(n))) return null;
  return arranged(plot, names.map((n) => byName.get(n)));
}

// The netlist with its AC sweep cut to two points: the engine makes the same vectors, in the
// same order, whatever the sweep's points. null where it has no AC card.
function twoPointSweep(netlist) {
  const card = /^([ \t]*\.ac[ \t]+)(lin|dec|oct)[ \t]+(\S+)[ \t]+(\S+)[ \t]+(\S+)/im;
  return card.test(netlist) ? netlist.replace(card, '$1lin 2 $4 $5') : null;
}

// With interpolated output, the engine writing as it goes repeats each output point once per
// step it took; the header keeps the true count. Keeps the first of each run of equal scale
// values; null where that does not give the header's count.
function withoutRepeats(plot) {
  const scale = plot.data[0];
  const valuesOf = (d) => (d.packed === 'rows' ? columnOf(d.rows, d.per, d.stride, d.offset, 1, d.points) : d.values);
  const pointsOf = (d) => {
    if (d.packed === 'rows') return d.points;
    return d.packed === 'complex' ? d.values.length / 2 : d.values.length;
  };
  if (!scale || pointsOf(scale) === plot.numPoints) return plot;
  if (plot.dataType !== 'real') return null;
  const t = valuesOf(scale);
  const keep = [];
  for (let p = 0; p < t.length; p += 1) if (p === 0 || t[p] !== t[p - 1]) keep.push(p);
  if (keep.length !== plot.numPoints) return null;
  const data = plot.data.map((d) => {
    const all = valuesOf(d);
    const values = new Float64Array(keep.length);
    for (let n = 0; n < keep.length; n += 1) values[n] = all[keep[n]];
    return { name: d.name, type: d.type, values };
  });
  return Object.assign({}, plot, { data });
}

// One engine: start (import, construct, start, capture its output file) and run.
function createEngine(importModule) {
  let sim = null;
  let raw = null;
  let starting = null;
  const sameList = (a, b) => Array.isArray(a) && a.length === b.length && a.every((c, i) => c === b[i]);

  // One run with the engine's own commands: the plot it writes when done.
  async function runWhole(netlist) {
    if (raw) raw.reset();
    sim.setNetList(netlist);
    const result = await sim.runSim();
    const plot = raw ? raw.take() : null;
    return plot || result;
  }

  // One run writing as it goes: {result, info, errors, copyMs}, or null when it wrote no plot
  // or its order cannot be told (the run is then made again the engine's own way). Where
  // names that compare equal leave an AC plot's order open, a two-point run the engine's own
  // way tells it.
  async function runStreamed(netlist) {
    raw.reset(expectedPoints(netlist));
    sim.setNetList(netlist);
    if (!sameList(sim.commandList, ENGINE_COMMANDS)) return null;
    sim.commandList = STREAMED_COMMANDS.slice();
    await sim.runSim();
    const plot = raw.take();
    const whole = plot && withoutRepeats(plot);
    if (!whole) return null;
    const done = { info: textOf(sim, 'getInfo'), errors: errorsOf(sim), copyMs: raw.copyMs() };
    let result = inEngineOrder(whole);
    const probe = result ? null : twoPointSweep(netlist);
    if (probe) {
      const own = await runWhole(probe);
      result = own && Array.isArray(own.data) ? inNamedOrder(whole, own.data.map((d) => d.name)) : null;
    }
    return result ? Object.assign(done, { result }) : null;
  }

  return {
    start(moduleUrl) {
      if (!starting) {
        starting = Promise.resolve(importModule(moduleUrl)).then((mod) => {
          if (!mod || typeof mod.Simulation !== 'function') {
            throw new Error('eecircuit-engine module loaded but Simulation class is missing');
          }
          const s = new mod.Simulation();
          return Promise.resolve(s.start()).then(() => {
            sim = s;
            raw = captureRawOutput(s, { rows: true });
            return textOf(sim, 'getInitInfo');
          });
        });
        starting.catch(() => { starting = null; });
      }
      return starting;
    },
    // timing: the run's wall time and, within it, the time spent copying its output out of
    // the engine's memory (both ms).
    async run(netlist) {
      if (!sim) throw new Error('engine not started');
      const t0 = clock();
      const text = String(netlist);
      const streamed = raw && canStream(text) ? await runStreamed(text) : null;
      if (streamed) {
        return { result: streamed.result, info: streamed.info, initInfo: textOf(sim, 'getInitInfo'), errors: streamed.errors,
          timing: { runMs: clock() - t0, copyMs: streamed.copyMs } };
      }
      const result = await runWhole(text);
      return { result, info: textOf(sim, 'getInfo'), initInfo: textOf(sim, 'getInitInfo'), errors: errorsOf(sim),
        timing: { runMs: clock() - t0, copyMs: raw ? raw.copyMs() : 0 } };
    },
  };
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {
    readRawOutput, createRawReader, captureRawOutput, packVectors, createEngine, canStream, namecmp, expectedPoints,
    EMPTY_RAW,
  };
} else {
  const engine = createEngine((url) => import(url));
  self.onmessage = (ev) => {
    const msg = ev.data || {};
    // A run's timing gains the packing time and the moment of sending (on the clock the page
    // shares: timeOrigin + now), so the page can tell how long the message took.
    const reply = (body) => {
      const t0 = clock();
      const transfer = packVectors(body.result);
      if (body.timing) Object.assign(body.timing, { packMs: clock() - t0, sentAt: performance.timeOrigin + performance.now() });
      self.postMessage(Object.assign({ id: msg.id }, body), transfer);
    };
    const fail = (err) => reply({ ok: false, message: String(err && err.message ? err.message : err) });
    if (msg.op === 'start') engine.start(String(msg.moduleUrl)).then((initInfo) => reply({ ok: true, initInfo }), fail);
    else if (msg.op === 'run') engine.run(msg.netlist).then((r) => reply(Object.assign({ ok: true }, r)), fail);
    else fail(new Error(`unknown op ${msg.op}`));
  };
}
