'use strict';
// Music files for the media tests, made here: WAV files with RIFF INFO tags written byte by
// byte, and an MP3 with an ID3 cover picture made by ffmpeg.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { makePng } = require('./pictures');

function riffChunk(id, body) {
  const head = Buffer.alloc(8);
  head.write(id, 0, 'latin1');
  head.writeUInt32LE(body.length, 4);
  return Buffer.concat([head, body, body.length % 2 ? Buffer.alloc(1) : Buffer.alloc(0)]);
}

// A mono 8 kHz 8-bit WAV of `seconds` holding a quiet tone, with INFO tags
// {title, artist, album, track} (each optional).
function makeWav({ title, artist, album, track, seconds = 2 } = {}) {
  const rate = 8000;
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(1, 0); // PCM
  fmt.writeUInt16LE(1, 2);
  fmt.writeUInt32LE(rate, 4);
  fmt.writeUInt32LE(rate, 8);
  fmt.writeUInt16LE(1, 12);
  fmt.writeUInt16LE(8, 14);
  const samples = Buffer.alloc(Math.round(rate * seconds));
  for (let i = 0; i < samples.length; i += 1) samples[i] = 128 + Math.round(20 * Math.sin(i / 4));
  const info = [['INAM', title], ['IART', artist], ['IPRD', album], ['ITRK', track == null ? null : String(track)]]
    .filter(([, v]) => v != null)
    .map(([id, v]) => riffChunk(id, Buffer.concat([Buffer.from(v, 'utf8'), Buffer.alloc(1)])));
  const chunks = [riffChunk('fmt ', fmt), riffChunk('data', samples)];
  if (info.length) chunks.push(riffChunk('LIST', Buffer.concat([Buffer.from('INFO', 'latin1'), ...info])));
  const body = Buffer.concat([Buffer.from('WAVE', 'latin1'), ...chunks]);
  return riffChunk('RIFF', body);
}

// Writes an MP3 of a tone with ID3 tags and `cover` (PNG bytes) as its front cover.
function writeMp3(file, { title, artist, album, track, seconds = 8 }, cover) {
  const coverFile = `${file}.cover.png`;
  fs.writeFileSync(coverFile, cover);
  try {
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
      '-i', coverFile, '-map', '0:a', '-map', '1:v', '-c:a', 'libmp3lame', '-b:a', '64k', '-c:v', 'copy',
      '-id3v2_version', '3', '-metadata', `title=${title}`, '-metadata', `artist=${artist}`,
      '-metadata', `album=${album}`, '-metadata', `track=${track}`,
      '-metadata:s:v', 'title=Album cover', '-metadata:s:v', 'comment=Cover (front)', '-disposition:v', 'attached_pic',
      file], { stdio: ['ignore', 'ignore', 'pipe'] });
  } finally {
    fs.rmSync(coverFile, { force: true });
  }
}

// The library most media tests use, written into `dir`: two artists, three albums, one cover.
// Returns the files and the cover's bytes.
function writeLibrary(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const cover = makePng(24, 24);
  const files = {
    beatbox: path.join(dir, 'beatbox.mp3'),
    offshore: path.join(dir, 'offshore.wav'),
    heartbreak: path.join(dir, 'heartbreak.wav'),
  };
  writeMp3(files.beatbox, { title: 'Beatbox', artist: 'The Beat', album: 'Drums', track: 1 }, cover);
  fs.writeFileSync(files.offshore, makeWav({ title: 'Offshore', artist: 'The Beat', album: 'Tides', track: 2 }));
  fs.writeFileSync(files.heartbreak, makeWav({ title: 'Heartbreak', artist: 'Kay Lune', album: 'Nights', track: 1 }));
  return { files, cover };
}

module.exports = { makeWav, writeMp3, writeLibrary };
