'use strict';
// Draws the program's icon, a white peak on a blue disc, from the one shape below: PNG files at
// the theme's sizes and the scalable SVG, in the hicolor layout below the folder given:
//
//   node tools/draw-icon.js <out dir>
//
// writes <out dir>/hicolor/<n>x<n>/apps/com.vantrel.app.png and
// <out dir>/hicolor/scalable/apps/com.vantrel.app.svg. The same bytes on every build.

const fs = require('node:fs');
const path = require('node:path');
const { encodePng } = require('./draw-art.js');

const NAME = 'com.vantrel.app';
const SIZES = [16, 32, 48, 64, 128, 256];

// On a unit square: the disc, and the peak as a stroked polyline with round ends.
const SHAPE = {
  disc: { cx: 0.5, cy: 0.5, r: 0.47, color: [52, 120, 220] },
  peak: { points: [[0.29, 0.7], [0.5, 0.27], [0.71, 0.7]], width: 0.12, color: [255, 255, 255] },
};

function segmentDistance(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

function onPeak(x, y) {
  const { points, width } = SHAPE.peak;
  for (let i = 1; i < points.length; i += 1) {
    if (segmentDistance(x, y, points[i - 1], points[i]) <= width / 2) return true;
  }
  return false;
}

// 4 x 4 samples a pixel, so the small sizes keep smooth edges.
function drawPng(size) {
  const grid = 4;
  const { disc, peak } = SHAPE;
  return encodePng(size, size, (px, py) => {
    let discHits = 0;
    let peakHits = 0;
    for (let sy = 0; sy < grid; sy += 1) {
      for (let sx = 0; sx < grid; sx += 1) {
        const x = (px + (sx + 0.5) / grid) / size;
        const y = (py + (sy + 0.5) / grid) / size;
        if (Math.hypot(x - disc.cx, y - disc.cy) > disc.r) continue;
        discHits += 1;
        if (onPeak(x, y)) peakHits += 1;
      }
    }
    if (discHits === 0) return [0, 0, 0, 0];
    const mix = peakHits / discHits;
    const color = disc.color.map((c, i) => c + (peak.color[i] - c) * mix);
    return [...color, (255 * discHits) / (grid * grid)];
  });
}

function drawSvg() {
  const { disc, peak } = SHAPE;
  const unit = 256;
  const hex = (rgb) => `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`;
  const points = peak.points.map(([x, y]) => `${x * unit},${y * unit}`).join(' ');
  return [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${unit}" height="${unit}" viewBox="0 0 ${unit} ${unit}">`,
    `  <circle cx="${disc.cx * unit}" cy="${disc.cy * unit}" r="${disc.r * unit}" fill="${hex(disc.color)}"/>`,
    `  <polyline points="${points}" fill="none" stroke="${hex(peak.color)}" stroke-width="${peak.width * unit}"`,
    '            stroke-linecap="round" stroke-linejoin="round"/>',
    '</svg>',
    '',
  ].join('\n');
}

function main() {
  const outDir = process.argv[2];
  if (!outDir) {
    console.error('usage: node tools/draw-icon.js <out dir>');
    process.exit(2);
  }
  for (const size of SIZES) {
    const dir = path.join(outDir, 'hicolor', `${size}x${size}`, 'apps');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `${NAME}.png`), drawPng(size));
  }
  const scalable = path.join(outDir, 'hicolor', 'scalable', 'apps');
  fs.mkdirSync(scalable, { recursive: true });
  fs.writeFileSync(path.join(scalable, `${NAME}.svg`), drawSvg());
}

if (require.main === module) main();

module.exports = { drawPng, drawSvg, SIZES };
