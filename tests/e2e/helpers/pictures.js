'use strict';
// Pictures for the tests and benches, made here rather than kept as files.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const sum = Buffer.alloc(4);
  sum.writeUInt32BE(crc(body));
  return Buffer.concat([len, body, sum]);
}

// A PNG of w by h from filtered rows (`raw`), colour type 2 (RGB) or 6 (RGBA).
function encodePng(w, h, raw, colourType) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = colourType;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 1 })), chunk('IEND', Buffer.alloc(0))]);
}

// A PNG of w by h: RGB rows of a gradient, so no encoder can cheat on it.
function makePng(w, h) {
  const row = Buffer.alloc(1 + w * 3);
  for (let x = 0; x < w; x += 1) row[1 + x * 3] = (x * 255) / w;
  const raw = Buffer.alloc(row.length * h);
  for (let y = 0; y < h; y += 1) {
    row.copy(raw, y * row.length);
    raw[y * row.length + 2] = (y * 255) / h;
  }
  return encodePng(w, h, raw, 2);
}

// A PNG of w by h painted pixel by pixel: paint(x, y) -> [r, g, b, a].
function paintPng(w, h, paint) {
  const stride = 1 + w * 4;
  const raw = Buffer.alloc(stride * h);
  for (let y = 0; y < h; y += 1) {
    for (let x = 0; x < w; x += 1) Buffer.from(paint(x, y)).copy(raw, y * stride + 1 + x * 4);
  }
  return encodePng(w, h, raw, 6);
}

// Only the signature and header of a PNG claiming w by h pixels: enough for a size sniff,
// whatever the size, without making the pixels.
function pngHeader(w, h) {
  const b = Buffer.alloc(33);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]).copy(b, 0);
  b.writeUInt32BE(w, 16);
  b.writeUInt32BE(h, 20);
  b[24] = 8;
  b[25] = 6;
  return b;
}

// In the page (pass to evaluate with the picture's URL and [x, y] points): the RGBA of each
// point of the decoded picture, and its size.
async function readPixelsInPage(url, points) {
  const img = new Image();
  img.src = url;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const ctx = c.getContext('2d');
  ctx.drawImage(img, 0, 0);
  return { w: c.width, h: c.height, rgba: points.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data)) };
}

// A PNG data URL of one colour drawn by the page's own canvas.
const solidPicture = (app, colour, w = 100, h = 50) => app.evaluate((fill, cw, ch) => {
  const canvas = document.createElement('canvas');
  canvas.width = cw;
  canvas.height = ch;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = fill;
  ctx.fillRect(0, 0, cw, ch);
  return canvas.toDataURL('image/png');
}, colour, w, h);

// The RGB at each point of a picture (a data URL), with the picture's natural size.
async function picturePixels(app, dataUrl, points) {
  const r = await app.evaluate(readPixelsInPage, dataUrl, points);
  return { w: r.w, h: r.h, rgb: r.rgba.map((p) => p.slice(0, 3)) };
}


// A PNG of black DejaVu Sans text on white, drawn by ffmpeg: `lines` one below the other.
function textPng(lines, { width = 360, height = 100, fontSize = 48, margin = 20 } = {}) {
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'vantrel-text-'));
  try {
    const textFile = path.join(dir, 'text.txt');
    const out = path.join(dir, 'text.png');
    fs.writeFileSync(textFile, [].concat(lines).join('\n'));
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=white:s=${width}x${height}`,
      '-vf', `drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:textfile=${textFile}:` +
        `fontsize=${fontSize}:fontcolor=black:x=${margin}:y=${margin}:line_spacing=${Math.round(fontSize / 3)}`,
      '-frames:v', '1', out], { stdio: ['ignore', 'ignore', 'pipe'] });
    return fs.readFileSync(out);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { textPng, makePng, paintPng, pngHeader, readPixelsInPage, solidPicture, picturePixels };
