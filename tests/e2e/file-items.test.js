'use strict';
// Files dropped from outside become file items in the real window: the drop carries their
// paths, a text file shows the desktop's icon and opens with its default program on
// double-click (a recorder registered for text/plain), a PDF shows its red drawing and the
// "Open in page" button, which neither drags the item nor opens anything; one Ctrl+Z takes
// the whole drop back. Also the edge trimmer on the real canvas. The files come from a small
// Qt drag source (a file manager's drag over XDND) driven with xdotool's real mouse.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, makeHome } = require('./helpers/app');
const { dragFiles } = require('./helpers/drag-files');
const { chord } = require('./helpers/canvas');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function xdotool(...args) {
  const run = spawnSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 5000 });
  return (run.stdout || '').trim();
}

async function waitFor(fn, ms, what) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out: ${what}`);
    await sleep(100);
  }
}

// The recorder writes its arguments, one per line, to opened.log beside it.
function seedRecorder(dirs) {
  const bin = path.join(dirs.home, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const recorder = path.join(bin, 'recorder');
  fs.writeFileSync(recorder, [
    '#!/usr/bin/python3',
    'import os, sys',
    "with open(os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), 'opened.log'), 'a') as f:",
    "    f.write(''.join(a + '\\n' for a in sys.argv[1:]))",
    '',
  ].join('\n'), { mode: 0o755 });
  const apps = path.join(dirs.data, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'vantrel-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %f\nMimeType=text/plain;\n`);
  const env = { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data };
  for (const name of ['XDG_CURRENT_DESKTOP', 'DESKTOP_SESSION', 'KDE_FULL_SESSION', 'GNOME_DESKTOP_SESSION_ID']) delete env[name];
  const set = spawnSync('xdg-mime', ['default', 'vantrel-recorder.desktop', 'text/plain'], { env, encoding: 'utf8' });
  assert.equal(set.status, 0, set.stderr);
  return path.join(bin, 'opened.log');
}

describe('file items from a drop', { timeout: 180000 }, () => {
  let app;
  let log;
  let files;
  before(async () => {
    const home = await makeHome();
    app = await launchApp({
      home,
      env: { XDG_CURRENT_DESKTOP: '', DESKTOP_SESSION: '' },
      seed: async (dirs) => {
        log = seedRecorder(dirs);
        const dropped = path.join(dirs.home, 'Outside');
        fs.mkdirSync(dropped, { recursive: true });
        files = { txt: path.join(dropped, 'report.txt'), pdf: path.join(dropped, 'plan.pdf') };
        fs.writeFileSync(files.txt, 'quarterly words\n');
        fs.writeFileSync(files.pdf, '%PDF-1.4\n%%EOF\n');
      },
    });
    await app.evaluate(() => window.Vantrel.booting);
  });
  after(async () => {
    if (app) await app.close();
  });

  const fileItems = () => app.evaluate(() => window.Vantrel.state.selectableItems
    .filter((it) => it.type === 'file')
    .map((it) => {
      const svg = it.el.querySelector('.file-icon-image svg');
      const img = it.el.querySelector('.file-icon-image img');
      const button = it.el.querySelector('.file-preview-toggle');
      return {
        id: it.id, name: it.name, ext: it.ext, filePath: it.filePath, x: it.x, y: it.y,
        colour: svg ? svg.dataset.colour || '' : null,
        img: img ? img.getAttribute('src').slice(0, 22) : null,
        button: button ? button.title : null,
      };
    }));

  it('drops a text file and a PDF with their paths, icons and drawing', async () => {
    const undoBefore = await app.evaluate(() => window.Vantrel.state.undoStack.length);
    const win = xdotool('search', '--onlyvisible', '--name', '^Vantrel$').split('\n')[0];
    const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
    await dragFiles([files.txt, files.pdf], { x: 1790, y: 990 }, { x: Number(g.X) + 400, y: Number(g.Y) + 300 });
    const made = await waitFor(async () => {
      const list = await fileItems();
      return list.length === 2 && list.find((f) => f.ext === '.txt').img ? list : null;
    }, 20000, 'two file items, the text one with its icon');
    const txt = made.find((f) => f.ext === '.txt');
    const pdf = made.find((f) => f.ext === '.pdf');
    assert.deepEqual([txt.name, txt.filePath, txt.img], ['report.txt', files.txt, 'data:image/png;base64,']);
    assert.deepEqual([pdf.name, pdf.filePath, pdf.colour, pdf.button], ['plan.pdf', files.pdf, '#e74c3c', 'Open in page']);
    assert.equal(await app.evaluate(() => window.Vantrel.state.undoStack.length), undoBefore + 1, 'one step for the drop');
  });

  it('double-click opens the text file with its default program', async () => {
    const [txt] = (await fileItems()).filter((f) => f.ext === '.txt');
    const at = await app.evaluate((id) => {
      const r = window.Vantrel.findItemById(id).el.querySelector('.file-icon-image').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, txt.id);
    await app.evaluate(() => {
      const api = window.electronAPI;
      const open = api.openFile;
      window.__openAnswers = [];
      api.openFile = (...args) => open(...args).then((answer) => { window.__openAnswers.push([args[0], answer]); return answer; });
    });
    await app.page.mouse.click(at.x, at.y, { count: 2, delay: 40 });
    const opened = await waitFor(() => fs.existsSync(log) && fs.readFileSync(log, 'utf8'), 15000, 'the recorder ran')
      .catch(async (err) => {
        throw new Error(`${err.message}; open answers ${JSON.stringify(await app.evaluate(() => window.__openAnswers))}`);
      });
    assert.ok(opened.includes(files.txt), opened);
  });

  it('the PDF button neither drags the item nor opens anything', async () => {
    await app.evaluate(() => {
      const api = window.electronAPI;
      window.__opens = 0;
      const open = api.openFile;
      api.openFile = (...args) => { window.__opens += 1; return open(...args); };
    });
    const [pdf] = (await fileItems()).filter((f) => f.ext === '.pdf');
    const at = await app.evaluate((id) => {
      const r = window.Vantrel.findItemById(id).el.querySelector('.file-preview-toggle').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, pdf.id);
    const m = app.page.mouse;
    await m.move(at.x, at.y);
    await m.down();
    await m.move(at.x + 60, at.y + 40, { steps: 6 });
    await m.up();
    await m.click(at.x, at.y, { count: 2, delay: 40 });
    await sleep(500);
    const after = (await fileItems()).find((f) => f.id === pdf.id);
    assert.deepEqual([after.x, after.y], [pdf.x, pdf.y]);
    assert.equal(await app.evaluate(() => window.__opens), 0);
  });

  it('one Ctrl+Z removes the whole drop', async () => {
    await app.page.mouse.click(900, 650);
    await chord(app, 'z');
    await waitFor(async () => (await fileItems()).length === 0, 10000, 'both items gone');
  });

  it('trims a 256 canvas opaque in its 48 x 48 top-left to 48 x 48', async () => {
    const size = await app.evaluate(async () => {
      const c = document.createElement('canvas');
      c.width = 256;
      c.height = 256;
      const ctx = c.getContext('2d');
      ctx.fillStyle = 'rgba(200, 30, 30, 1)';
      ctx.fillRect(0, 0, 48, 48);
      const out = await window.Vantrel.trimTransparentEdges(c.toDataURL('image/png'));
      const img = new Image();
      await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = reject; img.src = out; });
      return [img.naturalWidth, img.naturalHeight];
    });
    assert.deepEqual(size, [48, 48]);
  });
});
