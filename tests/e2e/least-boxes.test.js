'use strict';
// The least boxes in the real window with the real mouse and keys: "sig" and "scope" with
// Ctrl+Enter make a 240 by 150 source and a 380 by 260 scope; an Alt-drag wires them and the
// trace moves; Ctrl+Z removes the wire, then the scope. "wp" takes "Hello", Ctrl+B, "world",
// Ctrl+B as tokens, Reveal Codes shows them and a reload keeps them. In the engine: a chart
// payload drawn as a pie and "weird" as a line, the 1-bit converter over a real ImageData,
// and a two-slide document exported as a PDF that pdf-lib reads as two pages.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const PDFLib = require('pdf-lib');
const { useCanvasApp, reload, chord, idle, centreOf } = require('./helpers/canvas');

async function waitFor(fn, what, ms = 10000) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const ofType = (app, type) => app.evaluate((t) => window.Vantrel.state.selectableItems
  .filter((it) => it.type === t).map((it) => ({ id: it.id, x: it.x, y: it.y, w: it.w, h: it.h })), type);

async function trigger(app, at, word) {
  await app.page.mouse.click(at.x, at.y);
  await app.page.keyboard.type(word);
  await chord(app, 'Enter');
}

describe('least boxes in the real window', { timeout: 180000 }, () => {
  const s = useCanvasApp();

  it('"sig" and "scope" make boxes; an Alt-drag wires them, the trace moves; Ctrl+Z twice undoes', async () => {
    const { app } = s;
    await trigger(app, { x: 200, y: 200 }, 'sig');
    const [sig] = await waitFor(async () => { const l = await ofType(app, 'signal'); return l.length ? l : null; }, 'the source');
    assert.deepEqual([sig.w, sig.h], [240, 150]);
    await app.page.mouse.click(900, 700);
    await trigger(app, { x: 700, y: 200 }, 'scope');
    const [scope] = await waitFor(async () => { const l = await ofType(app, 'scope'); return l.length ? l : null; }, 'the scope');
    assert.deepEqual([scope.w, scope.h], [380, 260]);
    await app.page.mouse.click(900, 700);

    const from = await centreOf(app, sig.id);
    const to = await centreOf(app, scope.id);
    const kb = app.page.keyboard;
    await kb.down('Alt');
    await app.page.mouse.move(from.x, from.y);
    await app.page.mouse.down();
    await app.page.mouse.move((from.x + to.x) / 2, from.y, { steps: 5 });
    await app.page.mouse.move(to.x, to.y, { steps: 5 });
    await app.page.mouse.up();
    await kb.up('Alt');
    const wires = () => app.evaluate(() => window.Vantrel.state.connections.map((c) => [c.fromId, c.toId]));
    assert.deepEqual(await wires(), [[sig.id, scope.id]]);

    const samples = () => app.evaluate((id) => Number(window.Vantrel.findItemById(id).el.querySelector('.scope-trace').dataset.samples || 0), scope.id);
    const first = await waitFor(samples, 'samples on the scope');
    await waitFor(async () => (await samples()) >= first + 2, 'the trace to move');

    await app.page.mouse.click(900, 700);
    await chord(app, 'z');
    await idle(app);
    assert.deepEqual(await wires(), []);
    await chord(app, 'z');
    await idle(app);
    assert.deepEqual(await ofType(app, 'scope'), []);
    assert.equal((await ofType(app, 'signal')).length, 1);
  });

  it('"wp": Hello, Ctrl+B, world, Ctrl+B are tokens; Reveal Codes shows them; a reload keeps them', async () => {
    const { app } = s;
    await trigger(app, { x: 200, y: 450 }, 'wp');
    const [wp] = await waitFor(async () => { const l = await ofType(app, 'vantrelperfect'); return l.length ? l : null; }, 'the document box');
    assert.deepEqual([wp.w, wp.h], [660, 480]);
    // A click selects it, a second engages it, a third puts the caret on the page.
    const pageAt = await app.evaluate((id) => {
      const r = window.Vantrel.findItemById(id).el.querySelector('.wp-page').getBoundingClientRect();
      return { x: r.left + 60, y: r.top + 60 };
    }, wp.id);
    await app.page.mouse.click(pageAt.x, pageAt.y);
    await app.page.mouse.click(pageAt.x, pageAt.y);
    await waitFor(() => app.evaluate((id) => window.Vantrel.isDuzurIzuEngaged(window.Vantrel.findItemById(id).el), wp.id), 'engagement');
    await app.page.mouse.click(pageAt.x, pageAt.y);
    assert.equal(await app.evaluate(() => document.activeElement && document.activeElement.className), 'wp-keys');
    await app.page.keyboard.type('Hello');
    await chord(app, 'b');
    await app.page.keyboard.type('world');
    await chord(app, 'b');
    const tokens = () => app.evaluate((id) => JSON.parse(JSON.stringify(window.Vantrel.findItemById(id).state.tokens)), wp.id);
    const want = [{ t: 'text', v: 'Hello' }, { t: 'code', c: 'bold', on: true }, { t: 'text', v: 'world' }, { t: 'code', c: 'bold', on: false }];
    assert.deepEqual(await tokens(), want);
    const bold = await app.evaluate((id) => getComputedStyle(window.Vantrel.findItemById(id).el.querySelector('.wp-b')).fontWeight, wp.id);
    assert.equal(bold, '700');

    const reveal = await app.evaluate((id) => {
      const r = window.Vantrel.findItemById(id).el.querySelector('.wp-reveal-toggle').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, wp.id);
    await app.page.mouse.click(reveal.x, reveal.y);
    assert.equal(await app.evaluate((id) => window.Vantrel.findItemById(id).el.querySelector('.wp-reveal').textContent, wp.id), 'Hello[Bold]world[/Bold]');

    await app.key('Escape');
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await reload(app);
    await waitFor(async () => (await ofType(app, 'vantrelperfect')).length === 1, 'the reloaded document');
    assert.deepEqual(await tokens(), want);
    assert.equal(await app.evaluate((id) => window.Vantrel.findItemById(id).el.querySelector('.wp-reveal').textContent, wp.id), 'Hello[Bold]world[/Bold]');
  });

  it('"stack": the card box takes a New field and a button script by mouse; "wizard" opens the pedal wizard', async () => {
    const { app } = s;
    const width = await app.evaluate(() => window.innerWidth);
    await app.page.mouse.click(width - 80, 1000);
    await trigger(app, { x: width - 640, y: 260 }, 'stack');
    const [card] = await waitFor(async () => { const l = await ofType(app, 'vantrelcard'); return l.length ? l : null; }, 'the card box');
    assert.ok(card.w >= 560 && card.h >= 430, `${card.w} x ${card.h}`);
    const at = (sel) => app.evaluate((id, q) => {
      const r = window.Vantrel.findItemById(id).el.querySelector(q).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, card.id, sel);
    const newField = await at('[data-action="newField"]');
    await app.page.mouse.click(newField.x, newField.y);
    await app.page.mouse.click(newField.x, newField.y);
    await waitFor(() => app.evaluate((id) => window.Vantrel.isDuzurIzuEngaged(window.Vantrel.findItemById(id).el), card.id), 'engagement');
    await app.page.mouse.click(newField.x, newField.y);
    const newButton = await at('[data-action="newButton"]');
    await app.page.mouse.click(newButton.x, newButton.y);
    const stack = () => app.evaluate((id) => JSON.parse(JSON.stringify(window.Vantrel.findItemById(id).state.stack)), card.id);
    assert.deepEqual((await stack()).fields.map((f) => f.name), ['Field 1']);

    await app.evaluate((id) => {
      const item = window.Vantrel.findItemById(id);
      const s2 = JSON.parse(JSON.stringify(item.state.stack));
      s2.buttons[0].script = 'on mouseUp\n  repeat with i = 1 to 3\n    put i after field "Field 1"\n  end repeat\nend mouseUp';
      window.Vantrel.duzurizuBox.edit(item, { stack: s2 });
    }, card.id);
    const button = await at('.vcard-button');
    await app.page.mouse.click(button.x, button.y);
    const status = await app.evaluate((id) => {
      const el = window.Vantrel.findItemById(id).el;
      const r = el.querySelector('.vcard-button').getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return `${el.querySelector('.vcard-status').textContent} | ${top && top.className} | engaged ${window.Vantrel.isDuzurIzuEngaged(el)}`;
    }, card.id);
    assert.equal((await stack()).cards[0].values['Field 1'], '123', status);
    assert.equal(await app.evaluate((id) => window.Vantrel.findItemById(id).el.querySelector('.vcard-field-text').value, card.id), '123');
    await app.key('Escape');

    await app.page.mouse.click(width - 80, 1000);
    await trigger(app, { x: width - 640, y: 780 }, 'wizard');
    const [chip] = await waitFor(async () => { const l = await ofType(app, 'wizard'); return l.length ? l : null; }, 'the wizard chip');
    const c = await centreOf(app, chip.id);
    await app.page.mouse.click(width - 80, 1000);
    await app.page.mouse.click(c.x, c.y);
    await waitFor(() => app.evaluate(() => { const w = document.getElementById('wizard-window'); return Boolean(w && !w.hidden); }), 'the wizard window');
    const create = await app.evaluate(() => {
      const r = document.querySelector('#wizard-window .wizard-create').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await app.page.mouse.click(create.x, create.y);
    if (await app.evaluate(() => typeof window.Vantrel.createSchematicBox !== 'function')) {
      assert.equal(await app.evaluate(() => document.querySelector('#wizard-window .wizard-status').textContent), 'Schematic module unavailable');
      assert.equal(await app.evaluate(() => document.getElementById('wizard-window').hidden), false);
    } else {
      await waitFor(async () => (await ofType(app, 'schematic')).length === 1, 'the pedal schematic');
    }
    const close = await app.evaluate(() => {
      const r = document.querySelector('#wizard-window .wizard-close').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await app.page.mouse.click(close.x, close.y);
    assert.equal(await app.evaluate(() => document.getElementById('wizard-window').hidden), true);
  });

  it('charts, the 1-bit converter and the PDF export run in the engine', async () => {
    const { app } = s;
    const types = await app.evaluate(async () => {
      const C = window.Vantrel;
      const box = C.createChartsBox(1000, 80, 0, 0, {});
      const live = C._charts.live.get(box);
      const drawn = async () => {
        for (let i = 0; i < 200 && !(live.chart && live.chart.config); i += 1) await new Promise((r) => setTimeout(r, 25));
        await new Promise((r) => setTimeout(r, 100));
        return live.chart ? live.chart.config.type : null;
      };
      box.setSessionPayload(JSON.stringify({ vantrelChart: 1, chartType: 'pie', series: [{ points: [[0, 1], [1, 2], [2, 3]] }] }));
      const pie = await drawn();
      box.setSessionPayload(JSON.stringify({ vantrelChart: 1, chartType: 'weird', series: [{ points: [[0, 1], [1, 2]] }] }));
      const line = await drawn();
      return [pie, line];
    });
    assert.deepEqual(types, ['pie', 'line']);

    const values = await app.evaluate(() => {
      const img = new ImageData(64, 48);
      for (let i = 0; i < img.data.length; i += 1) img.data[i] = (i * 37) % 256;
      const out = window.Vantrel.oneBit.convert(img);
      return [out instanceof ImageData, Array.from(new Set(out.data)).sort((a, b) => a - b)];
    });
    assert.deepEqual(values, [true, [0, 255]]);

    const target = await app.evaluate(async () => {
      const C = window.Vantrel;
      const file = C.joinPath(C.getPageDir(C.state.currentPageNumber), 'export-test.pdf');
      C.api.showSaveDialog = async () => ({ canceled: false, filePath: file });
      const deck = C.createPdfDoc(1000, 500, 0, 0, { title: 'Deck', slides: [{ kind: 'text', title: 'One ✓', body: 'first' }, { kind: 'text', title: 'Two', body: 'second' }] });
      const ok = await C._pdfdoc.exportPdf(deck);
      return ok ? file : null;
    });
    assert.ok(target, 'the export reported success');
    const bytes = fs.readFileSync(target);
    assert.equal(bytes.subarray(0, 5).toString('latin1'), '%PDF-');
    assert.equal((await PDFLib.PDFDocument.load(bytes)).getPageCount(), 2);
    assert.ok(path.isAbsolute(target));
  });
});
