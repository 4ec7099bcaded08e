'use strict';
// Draws the program's built-in art: item frames, fills, chassis plates and page backgrounds,
// as PNG files (with their JSON side files) below the folder given on the command line:
//
//   node tools/draw-art.js <out dir>
//
// Every picture is computed from a fixed seed, so each build writes the same bytes. Only node's
// own modules are used (zlib for the PNG's pixel stream).

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

// ---------------------------------------------------------------------------------------
// PNG

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (let i = 0; i < buf.length; i += 1) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An 8-bit RGBA picture of w x h whose pixel (x, y) is paint(x, y) -> [r, g, b, a].
function encodePng(w, h, paint) {
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y += 1) {
    const row = y * (w * 4 + 1);
    raw[row] = 0;
    for (let x = 0; x < w; x += 1) {
      const px = paint(x, y);
      for (let c = 0; c < 4; c += 1) raw[row + 1 + x * 4 + c] = clampByte(px[c] === undefined ? 255 : px[c]);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const clampByte = (v) => Math.max(0, Math.min(255, Math.round(v)));

// ---------------------------------------------------------------------------------------
// Texture helpers

// A repeatable value noise in 0..1 over a lattice of `cell` pixels that wraps at `period`.
function noise(seed, period) {
  const hash = (i, j) => {
    let h = (((i % period) + period) % period) * 374761393 + (((j % period) + period) % period) * 668265263 + seed * 982451653;
    h = (h ^ (h >>> 13)) * 1274126177;
    return ((h ^ (h >>> 16)) >>> 0) / 4294967295;
  };
  const smooth = (t) => t * t * (3 - 2 * t);
  return (x, y) => {
    const i = Math.floor(x);
    const j = Math.floor(y);
    const fx = smooth(x - i);
    const fy = smooth(y - j);
    const a = hash(i, j) + (hash(i + 1, j) - hash(i, j)) * fx;
    const b = hash(i, j + 1) + (hash(i + 1, j + 1) - hash(i, j + 1)) * fx;
    return a + (b - a) * fy;
  };
}

const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
const shade = (rgb, f) => rgb.map((v) => v * f);

// Wood grain across x, wrapping at w.
function woodTone(light, dark, seed, w) {
  const n = noise(seed, 8);
  return (x, y) => {
    const grain = 0.5 + 0.5 * Math.sin((y / 3.2) + 4 * n((x / w) * 8, y / 10));
    return mix(dark, light, 0.35 + 0.65 * grain);
  };
}

// ---------------------------------------------------------------------------------------
// Frames: a square picture whose outer `slice` pixels form the border; a bevel lights the
// upper left and darkens the lower right; the middle is see-through.

function framePicture(size, slice, tone, options = {}) {
  return encodePng(size, size, (x, y) => {
    const edge = Math.min(x, y, size - 1 - x, size - 1 - y);
    if (edge >= slice) return [0, 0, 0, 0];
    let rgb = tone(x, y);
    const depth = edge / slice;
    // The outer and inner rims catch the light on the upper left.
    const upperLeft = x + y < size - 1;
    if (edge < 2) rgb = shade(rgb, upperLeft ? 1.25 : 0.7);
    else if (edge >= slice - 2) rgb = shade(rgb, upperLeft ? 0.7 : 1.2);
    else rgb = shade(rgb, 0.92 + 0.16 * Math.sin(depth * Math.PI));
    if (options.line && edge === Math.floor(slice / 2)) rgb = shade(rgb, 0.75);
    return [...rgb, 255];
  });
}

const FRAMES = [
  { category: 'wood', name: 'oak', size: 48, slice: 12, tone: woodTone([196, 150, 96], [140, 96, 54], 3, 48), side: { slice: 12, outset: true } },
  { category: 'wood', name: 'walnut', size: 48, slice: 10, tone: woodTone([120, 80, 52], [70, 44, 28], 7, 48), side: { slice: 10 } },
  { category: 'metal', name: 'steel', size: 40, slice: 8, tone: (x, y) => shade([168, 174, 182], 0.9 + 0.1 * Math.sin((x + y) / 3)), side: { slice: 8 }, line: true },
  { category: 'metal', name: 'brass', size: 40, slice: 8, tone: (x, y) => shade([206, 168, 84], 0.9 + 0.1 * Math.sin((x - y) / 4)), side: { slice: 8, outset: true } },
  { category: 'simple', name: 'ink', size: 24, slice: 4, tone: () => [40, 44, 52], side: { slice: 4 } },
];

// ---------------------------------------------------------------------------------------
// Tiles: fills, chassis plates and backgrounds that repeat without a seam.

function paperTile(seed, base) {
  const n = noise(seed, 16);
  return (x, y) => [...shade(base, 0.94 + 0.08 * n(x / 4, y / 4)), 255];
}

function gridTile(size, base, line) {
  return (x, y) => [...(x % size === 0 || y % size === 0 ? line : base), 255];
}

function slateTile(seed) {
  const n = noise(seed, 8);
  return (x, y) => {
    const v = 0.6 * n(x / 8, y / 8) + 0.4 * n(x / 3, y / 3);
    return [...mix([52, 58, 66], [92, 100, 110], v), 255];
  };
}

function brushedTile(seed) {
  const n = noise(seed, 64);
  return (x, y) => [...shade([150, 156, 164], 0.86 + 0.2 * n(x / 32, y)), 255];
}

function perforatedTile() {
  return (x, y) => {
    const dx = (x % 16) - 7.5;
    const dy = (y % 16) - 7.5;
    const d = Math.sqrt(dx * dx + dy * dy);
    if (d < 3.2) return [28, 30, 34, 255];
    if (d < 4.2) return [96, 100, 108, 255];
    return [136, 140, 148, 255];
  };
}

function plankTile(seed) {
  const tone = woodTone([168, 120, 74], [112, 74, 42], seed, 64);
  return (x, y) => {
    if (y % 16 === 0) return [60, 40, 24, 255];
    return [...tone(x, y), 255];
  };
}

function checkerTile(a, b, size) {
  return (x, y) => [...((Math.floor(x / size) + Math.floor(y / size)) % 2 ? a : b), 255];
}

function dotsTile(base, dot) {
  return (x, y) => {
    const dx = (x % 24) - 11.5;
    const dy = (y % 24) - 11.5;
    return [...(dx * dx + dy * dy < 9 ? dot : base), 255];
  };
}

function duskPicture(w, h) {
  const n = noise(11, 1024);
  return (x, y) => {
    const t = y / (h - 1);
    const sky = t < 0.6 ? mix([34, 40, 84], [196, 104, 88], t / 0.6) : mix([196, 104, 88], [242, 180, 110], (t - 0.6) / 0.4);
    const hill = h * (0.78 + 0.06 * Math.sin(x / 40) + 0.04 * n(x / 30, 0));
    return [...(y > hill ? shade([30, 26, 44], 0.9 + 0.1 * t) : sky), 255];
  };
}

function mistPicture(w, h) {
  const n = noise(5, 1024);
  return (x, y) => {
    const v = 0.5 * n(x / 60, y / 60) + 0.5 * n(x / 20, y / 20);
    return [...mix([44, 56, 62], [120, 138, 144], 0.3 * v + 0.7 * (1 - y / h)), 255];
  };
}

const TILES = [
  { kind: 'fills', category: 'paper', name: 'linen', size: 64, paint: paperTile(2, [236, 228, 210]), side: { opacity: 1 } },
  { kind: 'fills', category: 'paper', name: 'grid', size: 32, paint: gridTile(16, [248, 248, 242], [190, 206, 226]), side: { scale: 1 } },
  { kind: 'fills', category: 'stone', name: 'slate', size: 64, paint: slateTile(4), side: { opacity: 0.9 } },
  { kind: 'chassis', category: 'metal', name: 'brushed', size: 128, paint: brushedTile(6) },
  { kind: 'chassis', category: 'metal', name: 'perforated', size: 64, paint: perforatedTile() },
  { kind: 'chassis', category: 'wood', name: 'plank', size: 64, paint: plankTile(9) },
  { kind: 'backgrounds', category: 'patterns', name: 'checker', size: 64, paint: checkerTile([46, 48, 54], [58, 60, 66], 32), side: { tile: true } },
  { kind: 'backgrounds', category: 'patterns', name: 'dots', size: 48, paint: dotsTile([36, 40, 48], [70, 78, 92]), side: { tile: true } },
  { kind: 'backgrounds', category: 'scenes', name: 'dusk', w: 640, h: 400, paint: duskPicture(640, 400) },
  { kind: 'backgrounds', category: 'scenes', name: 'mist', w: 640, h: 400, paint: mistPicture(640, 400) },
];

// ---------------------------------------------------------------------------------------

function write(outDir, kind, category, name, png, side) {
  const dir = path.join(outDir, kind, category);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${name}.png`), png);
  if (side) fs.writeFileSync(path.join(dir, `${name}.json`), `${JSON.stringify(side, null, 2)}\n`);
}

function main() {
  const outDir = process.argv[2];
  if (!outDir) {
    console.error('usage: node tools/draw-art.js <out dir>');
    process.exit(2);
  }
  for (const f of FRAMES) {
    write(outDir, 'frames', f.category, f.name, framePicture(f.size, f.slice, f.tone, { line: f.line }), f.side);
  }
  for (const t of TILES) {
    write(outDir, t.kind, t.category, t.name, encodePng(t.w || t.size, t.h || t.size, t.paint), t.side);
  }
}

if (require.main === module) main();

module.exports = { encodePng, crc32 };
