'use strict';
// Schematic templates, their lessons and the model search in the real window with the real
// mouse and keys. Templates, "Voltage divider": four parts appear and the lesson panel beside
// them reads "2.5 V of 5 V"; R2's slider to the middle writes "15K" and the panel reads
// "3 V of 5 V"; Ctrl+Z restores 10k; "Got it"; a second drop opens nothing. Then, with the
// code host stood in for by a TLS server on 127.0.0.1 (kicad-fetch.json points the program at
// it and at its throw-away CA): an NPN, Search..., "Online (github)", 2n3904, Import: the file
// lands in kicad-imports, the toast names the part, the inspector shows the model and Save .cir
// writes its .model card.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { useCanvasApp, chord, idle } = require('./helpers/canvas');
const { waitFor: waitUntil } = require('./helpers/app');
const { clickSchematic, clickInItem, engageSchematic, makeSchematic, schematicPoint } = require('./helpers/boxes');
const { dialogKey, dialogType, waitForDialog } = require('./helpers/dialogs');
const { makeCertificates } = require('./helpers/tls-site');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const waitFor = (fn, what, ms = 30000) => waitUntil(fn, ms, what);

const MODEL = '* test library\n.model Q2N3904 NPN(IS=6.734f BF=416.4 VAF=74.03)\n';
const RAW = '/kicad-spice-library/KiCad-Spice-Library/master/';
const TREE = { tree: [
  { path: 'Models/Transistor/BJT/2N3904.lib', type: 'blob', size: MODEL.length },
  { path: 'Models/Manufacturer/Other/2n3904-alt.lib', type: 'blob', size: 4096 },
  { path: 'Models/Transistor/BJT', type: 'tree' },
] };

// The stand-in code host: the two real host names, reached only through connect-to.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-kicad-'));
const requests = [];
let server = null;
async function startCodeHost() {
  const certs = makeCertificates(work, ['api.github.com', 'raw.githubusercontent.com']);
  server = https.createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
    requests.push(`${req.headers.host} ${req.url}`);
    if (req.url.startsWith('/repos/kicad-spice-library/KiCad-Spice-Library/git/trees/master')) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(TREE));
    } else if (req.url === `${RAW}Models/Transistor/BJT/2N3904.lib`) {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end(MODEL);
    } else {
      res.writeHead(404);
      res.end('404: Not Found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, caFile: certs.caFile };
}

describe('schematic templates, lessons and the model search', { timeout: 420000 }, () => {
  const s = useCanvasApp({
    async seed(dirs) {
      const host = await startCodeHost();
      fs.mkdirSync(dirs.appData, { recursive: true });
      fs.writeFileSync(path.join(dirs.appData, 'kicad-fetch.json'),
        JSON.stringify({ connectTo: `127.0.0.1:${host.port}`, caFile: host.caFile }));
    },
  });
  after(async () => {
    if (server) await new Promise((r) => server.close(r));
    fs.rmSync(work, { recursive: true, force: true });
  });
  let id;

  const panelReading = (app) => app.evaluate(() => {
    const p = document.querySelector('.sch-lesson-panel');
    return p ? p.dataset.reading || '' : null;
  });
  const partValue = (app, ref) => app.evaluate(([itemId, r]) => {
    const c = window.Vantrel.findItemById(itemId).scene.components.find((x) => x.templateRef === r);
    return c ? c.value : null;
  }, [id, ref]);
  const rectOf = (app, selector) => app.evaluate((sel) => {
    const e = document.querySelector(sel);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  }, selector);
  async function clickRect(app, selector) {
    const r = await rectOf(app, selector);
    assert.ok(r, `${selector} is shown`);
    await app.page.mouse.click(r.x + r.w / 2, r.y + r.h / 2);
  }
  async function dropDivider(app) {
    await clickInItem(app, id, '.sch-templates');
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.sch-templates-menu [data-template-id="builtin/voltage-divider"]'))), 'the menu');
    await clickInItem(app, id, '.sch-templates-menu [data-template-id="builtin/voltage-divider"]');
  }

  it('drops the voltage divider and its lesson panel reads 2.5 V; the slider and undo follow', async () => {
    const { app } = s;
    id = await makeSchematic(app);
    assert.ok(await engageSchematic(app, id), 'the box engages');
    await dropDivider(app);
    const parts = await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).scene.components
      .map((c) => `${c.templateRef}:${c.kind}:${c.value}`), id);
    assert.deepEqual(parts, ['V1:vcc:+5V', 'R1:resistor:10k', 'R2:resistor:10k', 'G1:ground:GND']);
    await waitFor(async () => (await panelReading(app)) === '2.5 V of 5 V', 'the lesson reading', 120000);
    const beside = await app.evaluate((itemId) => {
      const box = window.Vantrel.findItemById(itemId);
      const svg = box.el.querySelector('.sch-svg').getBoundingClientRect();
      const panel = document.querySelector('.sch-lesson-panel').getBoundingClientRect();
      return { panelLeft: panel.left, svgLeft: svg.left, visible: panel.width > 0 && getComputedStyle(document.querySelector('.sch-lesson-panel')).visibility !== 'hidden' };
    }, id);
    assert.ok(beside.visible && beside.panelLeft > beside.svgLeft, JSON.stringify(beside));

    // R2's slider to the middle
    const slider = await rectOf(app, '.sch-lesson-slider[data-ref="R2"] input');
    await app.page.mouse.click(slider.x + slider.w / 2, slider.y + slider.h / 2);
    let at = Number(await app.evaluate(() => document.querySelector('.sch-lesson-slider[data-ref="R2"] input').value));
    // a pixel off the middle is a few steps off: the arrow keys finish the move
    while (at !== 500) {
      await app.page.keyboard.press(at < 500 ? 'ArrowRight' : 'ArrowLeft');
      at = Number(await app.evaluate(() => document.querySelector('.sch-lesson-slider[data-ref="R2"] input').value));
    }
    await waitFor(async () => (await partValue(app, 'R2')) === '15K', 'R2 at 15K');
    const drawn = await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).el.querySelector('.sch-svg').textContent, id);
    assert.match(drawn, /15K/);
    await waitFor(async () => (await panelReading(app)) === '3 V of 5 V', 'the reading after the slider', 60000);

    // Ctrl+Z on the engaged box restores the value
    const empty = await schematicPoint(app, id, 400, 300);
    await app.page.mouse.click(empty.x, empty.y);
    for (let i = 0; i < 6 && (await partValue(app, 'R2')) !== '10k'; i += 1) {
      await chord(app, 'z');
      await idle(app);
    }
    assert.equal(await partValue(app, 'R2'), '10k');
    await waitFor(async () => (await panelReading(app)) === '2.5 V of 5 V', 'the reading after undo', 60000);

    await clickRect(app, '.sch-lesson-panel .sch-lesson-got');
    assert.equal(await rectOf(app, '.sch-lesson-panel'), null);
    assert.deepEqual(await app.evaluate(() => JSON.parse(localStorage.getItem('vx.schematicLessonSeen'))), ['builtin/voltage-divider']);

    await dropDivider(app);
    await waitFor(() => app.evaluate((itemId) => window.Vantrel.findItemById(itemId).scene.components.length === 8, id), 'the second copy');
    await sleep(1500);
    assert.equal(await rectOf(app, '.sch-lesson-panel'), null, 'no lesson on the second drop');
    assert.equal(await rectOf(app, '.sch-lesson-card'), null);
  });

  it('finds 2N3904 online, imports it, and the part and the netlist carry the model', async () => {
    const { app } = s;
    assert.ok(await engageSchematic(app, id));
    await app.evaluate(() => {
      window.__toasts = [];
      const show = window.Vantrel.showToast;
      window.Vantrel.showToast = (message, options) => {
        window.__toasts.push(message);
        return show(message, options);
      };
    });
    await clickInItem(app, id, 'button[data-tool="npn"]');
    await clickSchematic(app, id, 420, 120);
    await clickInItem(app, id, 'button[data-tool="select"]');
    await clickSchematic(app, id, 424, 120);
    const npnId = await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).scene.components.find((c) => c.kind === 'npn').id, id);
    // the inspector, from the context menu's Info once the box is released
    await app.page.keyboard.press('Escape');
    await waitFor(() => app.evaluate(() => !window.Vantrel.activeDuzurIzu), 'the box released');
    // a click on the empty page beside the box lets it go, so a right-click only selects it
    const free = await app.evaluate((itemId) => {
      const C = window.Vantrel;
      const s = C.dom.canvasScroll.getBoundingClientRect();
      const b = C.findItemById(itemId).el.getBoundingClientRect();
      return b.right + 30 < s.right ? { x: b.right + 15, y: b.top + 40 } : { x: b.left + 40, y: Math.min(s.bottom - 10, b.bottom + 15) };
    }, id);
    await app.page.mouse.click(free.x, free.y);
    await waitFor(() => app.evaluate(() => window.Vantrel.state.selectedItems.size === 0), 'the box deselected');
    const onPart = await schematicPoint(app, id, 424, 120);
    await app.page.mouse.click(onPart.x, onPart.y, { button: 'right' });
    await waitFor(() => app.evaluate(() => [...document.querySelectorAll('.context-menu.cm-root .cm-item .cm-label')]
      .some((l) => l.textContent === 'Info')), 'the context menu').catch(async (err) => {
      const why = await app.evaluate(() => JSON.stringify({ menus: document.querySelectorAll('.context-menu').length,
        labels: [...document.querySelectorAll('.context-menu .cm-label')].map((l) => l.textContent) }));
      throw new Error(`${err.message}: ${why}`);
    });
    const labels = await app.evaluate(() => [...document.querySelectorAll('.context-menu.cm-root .cm-item .cm-label')].map((l) => l.textContent));
    assert.ok(!labels.includes('Search part models...'), 'no search entry while a part is selected');
    const info = await app.evaluate(() => {
      const el = [...document.querySelectorAll('.context-menu.cm-root .cm-item')].find((r) => r.querySelector('.cm-label').textContent === 'Info');
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await app.page.mouse.click(info.x, info.y);
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.info-window .sch-model-search'))), 'the Search button')
      .catch(async (err) => {
        const why = await app.evaluate(() => (document.querySelector('.info-window') || document.body).innerText.slice(0, 500));
        throw new Error(`${err.message}: ${why}`);
      });
    await clickRect(app, '.info-window .sch-model-search');
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.sch-kicad-window'))), 'the search window');
    assert.equal(await app.evaluate(() => document.querySelector('.sch-kicad-title').textContent), 'Search KiCad SPICE Library - NPN BJT');
    await clickRect(app, '.sch-kicad-tab-online');
    await app.page.keyboard.type('2n3904');
    await waitFor(() => app.evaluate(() => document.querySelectorAll('.sch-kicad-online').length === 2), 'the online hits');
    const rows = await app.evaluate(() => Array.from(document.querySelectorAll('.sch-kicad-online'), (r) => r.dataset.path));
    assert.deepEqual(rows, ['Models/Transistor/BJT/2N3904.lib', 'Models/Manufacturer/Other/2n3904-alt.lib']);
    await clickRect(app, '.sch-kicad-online .sch-kicad-import');
    await waitFor(() => app.evaluate(() => !document.querySelector('.sch-kicad-window')), 'the window to close');

    const saved = await app.evaluate(() => {
      const api = window.Vantrel.api;
      const sep = api.getPathSep();
      return `${api.getVantrelPath()}${sep}spice-models${sep}kicad-imports${sep}2N3904.lib`;
    });
    assert.equal(fs.readFileSync(saved, 'utf8'), MODEL);
    assert.ok(await app.evaluate(() => window.__toasts.includes('Imported 1 part(s) from 2N3904.lib (picked Q2N3904).')),
      await app.evaluate(() => window.__toasts.join(' | ')));
    assert.equal(await app.evaluate(([itemId, c]) => window.Vantrel.findItemById(itemId).scene.components.find((x) => x.id === c).modelToken, [id, npnId]), 'Q2N3904');
    await waitFor(() => app.evaluate(() => {
      const sel = document.querySelector('.info-window .sch-model-select');
      return Boolean(sel && sel.value === 'Q2N3904');
    }), 'the inspector showing the model');
    assert.ok(requests.some((r) => r.startsWith('api.github.com /repos/kicad-spice-library/KiCad-Spice-Library/git/trees/master')), requests.join(','));

    await clickRect(app, '.info-window .iw-close');
    assert.ok(await engageSchematic(app, id), 'the box engages again');
    const target = path.join(work, 'with-model.cir');
    await clickInItem(app, id, '.sch-save-cir');
    const dlg = await waitForDialog('^Save SPICE netlist$');
    dialogKey(dlg, 'ctrl+a');
    dialogType(dlg, target);
    await sleep(300);
    dialogKey(dlg, 'Return');
    await waitFor(() => fs.existsSync(target), 'the .cir file');
    await waitFor(() => /\.model Q2N3904/.test(fs.readFileSync(target, 'utf8')), 'the model card');
  });
});
