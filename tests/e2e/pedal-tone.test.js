'use strict';
// A pedal shaped in words, in the real window with the real mouse and keys: "pedal" opens the
// pedal wizard; "darker and gainy" and Apply turn Gain to 75 and Tone to 1500 Hz and say what
// they aim at; Listen renders two seconds of an E5 chord through the pedal (read back over
// DevTools, no sound card needed); Create lays the booster with the new gain (R3 625). The
// guitar box's Strum renders through the same circuit package.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp, chord, centreOf } = require('./helpers/canvas');
const { waitFor } = require('./helpers/app');

// The centre of an element, scrolled into its pane's view first as a user would.
const centre = (app, selector) => app.evaluate((sel) => {
  const el = document.querySelector(sel);
  el.scrollIntoView({ block: 'nearest' });
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, selector);

async function click(app, selector) {
  const p = await centre(app, selector);
  await app.page.mouse.click(p.x, p.y);
}

async function trigger(app, at, word) {
  await app.page.mouse.click(at.x, at.y);
  await app.page.keyboard.type(word);
  await chord(app, 'Enter');
}

describe('a pedal shaped in words', { timeout: 180000 }, () => {
  const s = useCanvasApp();

  it('"darker and gainy", Apply, Listen and Create', async () => {
    const { app } = s;
    await trigger(app, { x: 300, y: 240 }, 'pedal');
    await waitFor(() => app.evaluate(() => { const w = document.getElementById('wizard-window'); return Boolean(w && !w.hidden); }), 10000, 'the pedal wizard');
    await click(app, '#wizard-window .efx-describe');
    await app.page.keyboard.type('darker and gainy');
    await click(app, '#wizard-window .efx-apply');
    const shown = await app.evaluate(() => ({
      gain: document.querySelector('#wizard-window .efx-gain').value,
      tone: document.querySelector('#wizard-window .efx-tone').value,
      toneText: document.querySelector('#wizard-window .efx-tone').parentElement.querySelector('.wizard-value').textContent,
      explain: document.querySelector('#wizard-window .efx-explain').textContent,
    }));
    assert.deepEqual(shown, {
      gain: '75', tone: '1500', toneText: '1500 Hz',
      explain: 'Targeting: less high-frequency content (tone control / post LP cutoff), more pre-clip gain / drive amount, '
        + 'slightly less upper-mid / lower-treble bite (1.5 – 4 kHz).',
    });

    await click(app, '#wizard-window .efx-listen');
    const heard = await waitFor(() => app.evaluate(() => {
      const last = window.Vantrel._wizard.lastListen;
      if (!last) return null;
      let peak = 0;
      for (const v of last.samples) peak = Math.max(peak, Math.abs(v));
      return { seconds: last.samples.length / last.sampleRate, peak };
    }), 10000, 'the rendered chord');
    assert.equal(heard.seconds, 2);
    assert.ok(heard.peak > 0.01 && heard.peak <= 1, String(heard.peak));

    await click(app, '#wizard-window .wizard-create');
    const r3 = await waitFor(() => app.evaluate(() => {
      const box = window.Vantrel.state.selectableItems.find((it) => it.type === 'schematic');
      const part = box && box.state.scene.components.find((c) => c.refdes === 'R3');
      return part ? part.value : null;
    }), 10000, 'the booster');
    assert.equal(r3, '625');
  });

  it('the guitar\'s Strum renders its chord through the circuit package', async () => {
    const { app } = s;
    const width = await app.evaluate(() => window.innerWidth);
    await trigger(app, { x: width - 500, y: 700 }, 'guitar');
    const id = await waitFor(() => app.evaluate(() => {
      const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'guitar');
      return it ? it.id : null;
    }), 10000, 'the guitar box');
    await app.evaluate(() => {
      const audio = window.SpiceMNA.audio;
      const strum = audio.strum;
      window.__strums = [];
      audio.strum = (notes, opts) => {
        const out = strum(notes, opts);
        window.__strums.push({ notes: notes.length, seeds: notes.map((n) => n.seed), length: out.length, rate: opts.sampleRate });
        return out;
      };
    });
    const c = await centreOf(app, id);
    await app.page.mouse.click(c.x, c.y);
    await app.page.mouse.click(c.x, c.y);
    await click(app, `[data-item-id="${id}"] .guitar-strum`);
    const strums = await waitFor(() => app.evaluate(() => (window.__strums.length ? window.__strums : null)), 10000, 'a strum');
    assert.deepEqual(strums[0].seeds, Array.from({ length: strums[0].notes }, (_, i) => i + 1));
    assert.equal(strums[0].length, strums[0].rate * 2);
  });
});
