/*
 * spice-mna: plucked strings (Karplus-Strong), chords strummed from notes, single fretted
 * notes and the E5 power chord, as buffers of 32-bit floats. A seed makes a pluck repeat
 * exactly (the mulberry32 generator); without one the platform's random source is used.
 */
(function (root) {
  'use strict';

  const NS = root.SpiceMNA || (root.SpiceMNA = {});
  const audio = NS.audio || (NS.audio = {});

  const OPEN_STRINGS = { E2: 82.41, A2: 110, D3: 146.83, G3: 196, B3: 246.94, E4: 329.63 };
  const MAX_SECONDS = 60;

  function mulberry32(seed) {
    let a = seed >>> 0;
    return () => {
      a = (a + 0x6D2B79F5) | 0;
      let t = Math.imul(a ^ (a >>> 15), 1 | a);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  const num = (v, def) => (v === undefined || v === null ? def : Number(v));

  function pluckString(opts) {
    const o = opts || {};
    const freq = num(o.freq, 110);
    const sampleRate = num(o.sampleRate, 44100);
    const duration = num(o.duration, 1.5);
    if (!(Number.isFinite(freq) && freq > 0)) throw new Error(`A string needs a positive frequency, not ${o.freq}`);
    if (!(Number.isFinite(sampleRate) && sampleRate > 0)) throw new Error(`A pluck needs a positive sample rate, not ${o.sampleRate}`);
    if (!(Number.isFinite(duration) && duration >= 0 && duration <= MAX_SECONDS)) {
      throw new Error(`A pluck lasts at most ${MAX_SECONDS} s, not ${o.duration}`);
    }
    const decay = num(o.decay, 0.996);
    const damping = num(o.damping, 0.5);
    const level = num(o.level, 0.8);
    const random = o.seed === undefined || o.seed === null ? Math.random : mulberry32(Number(o.seed));
    const n = Math.max(2, Math.round(sampleRate / freq));
    const line = new Float32Array(n);
    for (let i = 0; i < n; i += 1) line[i] = 2 * random() - 1;
    const out = new Float32Array(Math.floor(sampleRate * duration));
    let previous = 0;
    let i = 0;
    for (let s = 0; s < out.length; s += 1) {
      out[s] = line[i] * level;
      const filtered = (1 - damping) * line[i] + damping * previous;
      line[i] = filtered * decay;
      previous = filtered;
      i = (i + 1) % n;
    }
    return out;
  }

  function strum(notes, opts) {
    const o = opts || {};
    const sampleRate = num(o.sampleRate, 44100);
    const duration = num(o.duration, 2);
    if (!(Number.isFinite(duration) && duration >= 0 && duration <= MAX_SECONDS)) {
      throw new Error(`A strum lasts at most ${MAX_SECONDS} s, not ${o.duration}`);
    }
    const level = num(o.level, 0.8);
    const mix = new Float32Array(Math.floor(sampleRate * duration));
    for (const note of Array.isArray(notes) ? notes : []) {
      const start = num(note.start, 0);
      if (!(start < duration)) continue;
      const left = duration - start;
      const buf = pluckString({
        freq: note.freq, sampleRate, duration: Math.min(num(note.duration, left), left), level: num(note.level, level),
        decay: note.decay, damping: note.damping, seed: note.seed,
      });
      const at = Math.floor(start * sampleRate);
      for (let k = 0; k < buf.length && at + k < mix.length; k += 1) mix[at + k] += buf[k];
    }
    let peak = 0;
    for (let k = 0; k < mix.length; k += 1) peak = Math.max(peak, Math.abs(mix[k]));
    if (peak > 1) for (let k = 0; k < mix.length; k += 1) mix[k] /= peak;
    return mix;
  }

  const frettedFreq = (openHz, fret) => openHz * 2 ** (fret / 12);

  function singleNote(string, fret, opts) {
    const name = string === undefined ? 'A2' : string;
    const open = Object.prototype.hasOwnProperty.call(OPEN_STRINGS, name) ? OPEN_STRINGS[name] : 110;
    return pluckString(Object.assign({}, opts, { freq: frettedFreq(open, fret === undefined ? 0 : fret) }));
  }

  function powerChordE5(opts) {
    const e2 = OPEN_STRINGS.E2;
    return strum([{ freq: e2, start: 0, seed: 1 }, { freq: 1.5 * e2, start: 0.004, seed: 2 }, { freq: 2 * e2, start: 0.008, seed: 3 }], opts);
  }

  Object.assign(audio, { pluckString, strum, singleNote, powerChordE5, frettedFreq, OPEN_STRINGS });
  if (typeof module !== 'undefined' && module.exports) module.exports = { pluckString, strum, singleNote, powerChordE5, frettedFreq, OPEN_STRINGS, mulberry32 };
})(typeof window !== 'undefined' ? window : globalThis);
