'use strict';
// Readable boxes in the real window. One item of every item type the page has, made from its
// trigger word typed in a text box and Ctrl+Enter (or from its factory where no word makes
// one), each alone on the page; every visible button, label, input and icon in it is read on
// screen: the background is the colour a screenshot shows behind its text, the text colour
// the computed one (with its opacity), and the two must reach a contrast of 4.5:1. The main
// window's bars and its windows (Control Panel, Info, palettes, Text window ...) are read the
// same way. Putting the CAD box's old white buttons back in a scratch stylesheet makes its
// "Line" button an offender. Each toolbar button draws an icon, and no button label is a
// symbol character; a picture of the toolbar is left in /tmp/toolbar.png. No visible control of
// a box computes to a serif face (or the engine's default one) unless its box is allowed one.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { useCanvasApp, chord } = require('./helpers/canvas');
const { waitFor, sleep } = require('./helpers/app');
const { makePng } = require('./helpers/pictures');

const MIN_RATIO = 4.5;
const AT = { x: 140, y: 150 };

// How each item type is made: a trigger word, or a factory call (run in the page by makeItem).
const KINDS = {
  cad2d: { word: 'cad 2d' },
  fluidsim: { word: 'fluid' },
  windtunnel: { word: 'tunnel' },
  stock: { word: 'stock' },
  'comfy-workflow': { word: 'comfy' },
  wrapmenu: { word: 'menu' },
  vantrelcard: { word: 'stack' },
  signal: { word: 'sig' },
  scope: { word: 'scope' },
  dcpower: { word: 'dcpower' },
  guitar: { word: 'guitar' },
  goniometer: { word: 'goniometer' },
  wizard: { word: 'wizard' },
  vantrelperfect: { word: 'wp' },
  pdfdoc: { word: 'document' },
  charts: { word: 'chart' },
  schematic: { word: 'schematic' },
  capture: { word: 'capture' },
  decisionmatrix: { word: 'matrix' },
  stats: { word: '1, 2, 3, 4' },
  spreadsheet: { word: 's' },
  'vedaved-graph': { word: 'vedaved' },
  panel: { word: 'panel' },
  text: { make: true },
  snippet: { make: true },
  file: { make: true },
  swatch: { make: true },
  palette: { make: true },
  shape: { make: true },
  group: { make: true },
  folder: { make: true },
  disk: { make: true },
  url: { make: true },
  app: { make: true },
  image: { make: true },
  stack: { make: true },
  audio: { make: true },
  'python-ide': { word: 'python' },
  causalloop: { make: true },
  button: { make: true },
  ridudav: { make: true },
  forge: { word: 'forge' },
  lesson: { word: 'lesson' },
  webbrowser: { make: true },
  youtube: { make: true },
  termcmd: { make: true },
  arcade: { word: 'arcade' },
  googleworkspace: { word: 'gdocs' },
  centipede: { make: true },
  cpoop: { make: true },
};

// A short silent WAV, for the audio note.
function silentWav() {
  const rate = 8000;
  const samples = rate / 4;
  const b = Buffer.alloc(44 + samples * 2);
  b.write('RIFF', 0, 'latin1');
  b.writeUInt32LE(36 + samples * 2, 4);
  b.write('WAVEfmt ', 8, 'latin1');
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36, 'latin1');
  b.writeUInt32LE(samples * 2, 40);
  return `data:audio/wav;base64,${b.toString('base64')}`;
}

// Runs in the page: one item of a factory-made type at (x, y), its id.
function makeItem(kind, x, y, fx) {
  const C = window.Vantrel;
  const made = {
    text: () => C.createFinalizedTextBox(x, y, 260, 90, 'Readable text', null),
    snippet: () => C.createTextSnippet('print("snippet")', x, y, 300, 120),
    file: () => C.createFileIcon('notes.txt', '.txt', x, y, 90, 100, fx.file),
    swatch: () => C.createColorSwatch('#3366cc', x, y),
    palette: () => C.createPaletteItem(C.paletteCatalog.byId('builtin/nord'), x, y),
    shape: () => C.createFinalizedShape(x, y, 240, 140, 'rectangle', '#ffffff', '#3366cc'),
    group: () => C.createGroup(x, y + 30, 320, 200, undefined, 'Group', '#4d7fd1'),
    folder: () => C.createFolderIcon('fixture', x, y, 90, 100, fx.folder, null),
    disk: () => C.createDiskIcon('STICK', x, y, 90, 100, fx.folder, null),
    url: () => C.createUrlLink('https://example.org/readable', x, y, 90, 100),
    app: () => C.createAppIcon('tool.sh', '.sh', x, y, 90, 100, fx.app, null),
    image: () => C.createPastedImage(fx.png, 64, 32, x, y, 256, 128),
    stack: () => C.createStack(x, y, 120, 120),
    audio: () => C.createAudioNote(fx.wav, 0.25, x, y, 300, 64),
    causalloop: () => C.createCausalLoop(x, y, 480, 320, {}),
    button: () => C.createButtonItem(x, y, 160, 60, { label: 'Press' }),
    ridudav: () => C.createRidudav(x, y, 320, 220, {}),
    // Nothing resolves but this machine (see the launch), so the pages show their error views.
    webbrowser: () => C.createWebBrowser(x, y, 640, 420, 'http://127.0.0.1:9/'),
    youtube: () => C.createYouTubeEmbed(x, y, 480, 300, { videoId: 'abcDEF12345' }),
    termcmd: () => C.createTerminalCommand('echo readable', x, y, 280, 36),
    centipede: () => C.createCentipedeMenu(x, y, {}),
    cpoop: () => C.createCpoop(x, y, { items: [{ kind: 'text', label: 'Note', text: 'Readable' }, { kind: 'file', fileName: 'a.bin', fileExt: '.bin' }], open: true }),
  };
  return Promise.resolve(made[kind]()).then((item) => item.id);
}

// Runs in the page: every visible button, label, input, select, textarea, icon and other
// element holding text below the roots, each with its painted text colour and the colour the
// screenshot (clip, base64 PNG) shows behind its text, and their contrast.
async function readOnScreen(selectors, shot, clip) {
  const img = new Image();
  img.src = `data:image/png;base64,${shot}`;
  await img.decode();
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const g = canvas.getContext('2d');
  g.drawImage(img, 0, 0);
  const px = g.getImageData(0, 0, canvas.width, canvas.height).data;
  const scale = canvas.width / clip.width;

  const parse = (css) => {
    const m = /rgba?\(([^)]+)\)/.exec(css || '');
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const lum = (c) => {
    const f = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  const css = (c) => `rgb(${Math.round(c.r)}, ${Math.round(c.g)}, ${Math.round(c.b)})`;
  const meet = (a, b) => {
    const r = { left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) };
    return r.right > r.left && r.bottom > r.top ? r : null;
  };
  const area = (r) => (r ? (r.right - r.left) * (r.bottom - r.top) : 0);
  const TEXT_INPUTS = new Set(['', 'text', 'number', 'search', 'email', 'url', 'tel', 'password']);
  const isControl = (el) => el.tagName === 'SELECT' || el.tagName === 'TEXTAREA'
    || (el.tagName === 'INPUT' && TEXT_INPUTS.has((el.getAttribute('type') || '').toLowerCase()));
  const ownText = (el) => Array.from(el.childNodes).filter((n) => n.nodeType === 3 && n.textContent.trim());
  const nameOf = (el) => (el.value !== undefined && isControl(el) ? el.value || el.placeholder || el.title || el.getAttribute('aria-label') || el.tagName.toLowerCase()
    : (el.textContent.trim() || el.title || el.getAttribute('aria-label') || (el.parentElement && (el.parentElement.title || el.parentElement.getAttribute('aria-label'))) || el.className)).replace(/\s+/g, ' ').slice(0, 40);

  // The box the text sits in, in page pixels: a control's padding box, an icon's box, the
  // line boxes of an element's own text.
  function textBox(el, cs) {
    const r = el.getBoundingClientRect();
    if (isControl(el)) {
      const bw = (k) => parseFloat(cs[`border${k}Width`]) || 0;
      return { left: r.left + bw('Left'), top: r.top + bw('Top'), right: r.right - bw('Right'), bottom: r.bottom - bw('Bottom') };
    }
    if (el.classList.contains('icon')) return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    let box = null;
    for (const node of ownText(el)) {
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const q of range.getClientRects()) {
        if (!q.width || !q.height) continue;
        box = box ? { left: Math.min(box.left, q.left), top: Math.min(box.top, q.top), right: Math.max(box.right, q.right), bottom: Math.max(box.bottom, q.bottom) }
          : { left: q.left, top: q.top, right: q.right, bottom: q.bottom };
      }
    }
    // A little of what lies round the glyphs, within the element.
    return box && meet({ left: box.left - 2, top: box.top - 1, right: box.right + 2, bottom: box.bottom + 1 }, r);
  }

  // The part of a box not clipped by the window or by a scrolling or clipping ancestor.
  function visiblePart(el, box) {
    let r = meet(box, { left: clip.x, top: clip.y, right: clip.x + clip.width, bottom: clip.y + clip.height });
    for (let a = el.parentElement; a && r; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') r = meet(r, a.getBoundingClientRect());
    }
    return r;
  }

  function opacityOf(el) {
    let o = 1;
    for (let a = el; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.visibility === 'hidden') return 0;
      o *= Number(s.opacity);
    }
    return o;
  }

  // The colour covering most of the box, leaving out pixels of the text's own colour (unless
  // that leaves almost nothing: text in nearly the background's colour).
  function behind(box, text) {
    const x0 = Math.max(0, Math.floor((box.left - clip.x) * scale));
    const y0 = Math.max(0, Math.floor((box.top - clip.y) * scale));
    const x1 = Math.min(canvas.width, Math.ceil((box.right - clip.x) * scale));
    const y1 = Math.min(canvas.height, Math.ceil((box.bottom - clip.y) * scale));
    const tally = (skipText) => {
      const buckets = new Map();
      let n = 0;
      for (let y = y0; y < y1; y += 1) {
        for (let x = x0; x < x1; x += 1) {
          const i = (y * canvas.width + x) * 4;
          const c = { r: px[i], g: px[i + 1], b: px[i + 2] };
          if (skipText && Math.hypot(c.r - text.r, c.g - text.g, c.b - text.b) < 40) continue;
          const key = ((c.r >> 4) << 8) | ((c.g >> 4) << 4) | (c.b >> 4);
          const bucket = buckets.get(key) || { n: 0, r: 0, g: 0, b: 0 };
          bucket.n += 1;
          bucket.r += c.r;
          bucket.g += c.g;
          bucket.b += c.b;
          buckets.set(key, bucket);
          n += 1;
        }
      }
      let best = null;
      buckets.forEach((bucket) => { if (!best || bucket.n > best.n) best = bucket; });
      return { n, best };
    };
    const all = (x1 - x0) * (y1 - y0);
    let t = tally(true);
    if (t.n < all * 0.2) t = tally(false);
    return t.best && { r: t.best.r / t.best.n, g: t.best.g / t.best.n, b: t.best.b / t.best.n };
  }

  // Whether the element is on top at its text: a point of the box hits it or what it holds.
  // Within the roots everything takes the pointer for this, but the shields over boxes.
  const hits = document.createElement('style');
  hits.textContent = selectors.map((q) => `${q}, ${q} * { pointer-events: auto !important; } ${q} .duzurizu-shield { pointer-events: none !important; }`).join('\n');
  document.head.appendChild(hits);
  const onTop = (el, r) => {
    const y = (r.top + r.bottom) / 2;
    return [0.5, 0.25, 0.75].some((f) => {
      const hit = document.elementFromPoint(r.left + (r.right - r.left) * f, y);
      return hit && (hit === el || el.contains(hit));
    });
  };

  const results = [];
  const symbols = [];
  const SYMBOL = /[\u2190-\u21ff\u2300-\u23ff\u25a0-\u27bf\u2900-\u2bff\u{1f000}-\u{1faff}]/u;
  for (const sel of selectors) {
    for (const root of document.querySelectorAll(sel)) {
      for (const el of [root, ...root.querySelectorAll('*')]) {
        if (el.tagName === 'BUTTON' && SYMBOL.test(el.textContent)) symbols.push(el.textContent.trim());
        if (el.tagName === 'BUTTON' && !el.textContent.trim() && el.querySelector('.icon')
          && !(el.title && el.getAttribute('aria-label'))) symbols.push(`an icon button without its name (${el.className})`);
        if (el.closest('svg') || ['SCRIPT', 'STYLE', 'OPTION', 'CANVAS'].includes(el.tagName)) continue;
        const candidate = isControl(el) || el.classList.contains('icon') || ownText(el).length > 0;
        if (!candidate || !el.getClientRects().length) continue;
        if (el.disabled || el.closest('button:disabled, fieldset:disabled, [aria-disabled="true"]')) continue;
        const cs = getComputedStyle(el);
        const box = textBox(el, cs);
        if (!box || box.right - box.left < 3 || box.bottom - box.top < 3) continue;
        const seen = visiblePart(el, box);
        if (area(seen) < area(box) * 0.4 || !onTop(el, seen)) continue;
        const opacity = opacityOf(el);
        // An empty field shows its placeholder, in the placeholder's colour.
        const hint = isControl(el) && el.tagName !== 'SELECT' && !el.value && el.placeholder;
        const fg = parse(el.classList.contains('icon') ? cs.backgroundColor
          : hint ? getComputedStyle(el, '::placeholder').color : cs.color);
        if (!fg || fg.a * opacity < 0.05) continue;
        const bg = behind(seen, fg);
        if (!bg) continue;
        const a = fg.a * opacity;
        const painted = { r: bg.r + (fg.r - bg.r) * a, g: bg.g + (fg.g - bg.g) * a, b: bg.b + (fg.b - bg.b) * a };
        results.push({ name: nameOf(el), tag: el.tagName.toLowerCase(), cls: String(el.className).slice(0, 40), text: css(painted), behind: css(bg), ratio: Math.round(ratio(painted, bg) * 100) / 100 });
      }
    }
  }
  hits.remove();
  return { results, symbols };
}

// Boxes that set a serif face on purpose (the word processor's page).
const SERIF_ALLOWED = new Set(['vantrelperfect']);

// The visible controls under `sel` whose face is serif: a serif family named first, or the
// engine's own default for controls (the face a control shows when the page sets none).
function serifControls(sel) {
  const probe = document.createElement('button');
  probe.style.all = 'revert';
  document.body.appendChild(probe);
  const engineDefault = getComputedStyle(probe).fontFamily;
  probe.remove();
  const SERIF = /^(serif|georgia|times|times new roman|dejavu serif|liberation serif|noto serif|nimbus roman)$/i;
  const out = [];
  document.querySelectorAll(`${sel} button, ${sel} select, ${sel} input, ${sel} textarea`).forEach((el) => {
    if (!el.getClientRects().length || (el.type === 'hidden')) return;
    const cs = getComputedStyle(el);
    if (cs.visibility === 'hidden') return;
    const family = cs.fontFamily;
    const first = family.split(',')[0].trim().replace(/^["']|["']$/g, '');
    if (SERIF.test(first) || family === engineDefault) {
      out.push(`${el.tagName.toLowerCase()}.${String(el.className).split(' ')[0]} "${(el.textContent || el.value || '').trim().slice(0, 20)}" in ${family}`);
    }
  });
  return out;
}

describe('readable boxes, panels and windows', { timeout: 600000 }, () => {
  // The browser and video boxes are made too: no host name but this machine's resolves.
  const s = useCanvasApp({
    env: { QTWEBENGINE_CHROMIUM_FLAGS: '--host-resolver-rules="MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1"' },
  });
  const fixtures = {};

  before(async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-readable-'));
    fs.writeFileSync(path.join(dir, 'notes.txt'), 'notes\n');
    fs.writeFileSync(path.join(dir, 'tool.sh'), '#!/bin/sh\n', { mode: 0o755 });
    Object.assign(fixtures, {
      dir, folder: dir, file: path.join(dir, 'notes.txt'), app: path.join(dir, 'tool.sh'),
      png: `data:image/png;base64,${makePng(64, 32).toString('base64')}`, wav: silentWav(),
    });
    await s.app.evaluate(() => window.Vantrel.areas && window.Vantrel.areas.loadAll && window.Vantrel.areas.loadAll());
  });
  after(() => fs.rmSync(fixtures.dir, { recursive: true, force: true }));

  // A click on the empty page in the window's lower right corner, where no item reaches.
  async function clickAway() {
    const at = await s.app.evaluate(() => ({ x: window.innerWidth - 40, y: window.innerHeight - 40 }));
    await s.app.page.mouse.click(at.x, at.y);
  }

  // The readings of what the selectors hold, from a screenshot of the window's inner area.
  async function read(selectors) {
    const { app } = s;
    await app.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const clip = await app.evaluate(() => ({ x: 0, y: 0, width: window.innerWidth, height: window.innerHeight }));
    // Within the viewport: a picture beyond it would resize the page, and close its menus.
    const shot = await app.page.screenshot({ clip, encoding: 'base64', captureBeyondViewport: false });
    return app.evaluate(readOnScreen, selectors, shot, clip);
  }

  const offendersOf = (what, results) => results.filter((r) => r.ratio < MIN_RATIO)
    .map((r) => `${what}: ${r.tag} "${r.name}" ${r.text} on ${r.behind} = ${r.ratio}:1`);

  async function clearPage() {
    await s.app.evaluate(() => {
      const C = window.Vantrel;
      C.deselectAll();
      C.clearPage();
    });
    await clickAway();
    await s.app.key('Escape');
  }

  async function make(kind) {
    const { app } = s;
    const how = KINDS[kind];
    if (how.word) {
      await app.page.mouse.click(AT.x, AT.y);
      await app.page.keyboard.type(how.word);
      await chord(app, 'Enter');
    } else {
      await app.evaluate(makeItem, kind, AT.x + 40, AT.y + 20, fixtures);
    }
    const id = await waitFor(() => app.evaluate((t) => {
      const it = window.Vantrel.state.selectableItems.find((x) => x.type === t);
      return it ? it.id : null;
    }, kind), 15000, `a ${kind} item`);
    // Boxes finish building after their libraries load; give them a moment, then a click away.
    await sleep(600);
    await clickAway();
    return id;
  }

  it('every item type made on screen reads at 4.5:1 or better, with no symbol labels', async () => {
    const { app } = s;
    const types = await app.evaluate(() => Object.keys(window.Vantrel.itemTypes)
      // A book entry never stays on a page: loading one moves its cover to the shelf.
      .filter((t) => t !== 'probe' && t !== 'book'));
    assert.deepEqual(types.filter((t) => !KINDS[t]), [], 'every item type has a way to be made here');

    const offenders = [];
    const symbols = [];
    const serif = [];
    let checked = 0;
    for (const kind of types) {
      await clearPage();
      const id = await make(kind);
      const sel = await app.evaluate((itemId) => {
        const el = window.Vantrel.findItemById(itemId).el;
        el.setAttribute('data-readable-check', '');
        return '[data-readable-check]';
      }, id);
      const { results, symbols: sym } = await read([sel]);
      checked += results.length;
      offenders.push(...offendersOf(kind, results));
      symbols.push(...sym.map((t) => `${kind}: ${t}`));
      if (!SERIF_ALLOWED.has(kind)) serif.push(...(await app.evaluate(serifControls, sel)).map((t) => `${kind}: ${t}`));
    }
    await clearPage();
    assert.ok(checked > 100, `read ${checked} texts`);
    assert.deepEqual(offenders, []);
    assert.deepEqual(serif, [], 'every control outside the allowed boxes uses the app\'s sans-serif face');
    assert.deepEqual(symbols, [], 'no symbol labels; icon buttons keep their names');
  });

  it('the window\'s bars and its windows read at 4.5:1 or better', async () => {
    const { app } = s;
    const shapeId = await app.evaluate(() => {
      const C = window.Vantrel;
      const shape = C.createFinalizedShape(300, 300, 200, 120, 'rectangle', '#ffffff', '#3366cc');
      C.selectItem(shape, false);
      return shape.id;
    });
    assert.ok(shapeId);
    const WINDOWS = [
      ['main window', () => null, ['#custom-titlebar', '#toolbar']],
      ['context menu', () => window.Vantrel.showMenuAt([{ header: 'Edit' }, { action: 'copy' }, { action: 'paste' }, { separator: true }, { action: 'selectAll' }], 400, 300),
        ['.context-menu'], () => window.Vantrel.closeContextMenu()],
      ['Control Panel', () => window.Vantrel.openControlPanel(), ['.control-panel']],
      ['Info window', () => window.Vantrel.showInfoWindow(), ['.info-window']],
      ['Page settings', () => window.Vantrel.openPageSettings(), ['.page-settings-popup']],
      ['box palette', () => window.Vantrel.showDuzurIzuPalette(), ['.duzurizu-palette']],
      ['Text window', () => window.Vantrel.showTextSettings(), ['#text-settings-window']],
      ['Shape window', () => window.Vantrel.showShapeSettings(), ['#shape-settings-window']],
      ['Guide', () => window.Vantrel.runAction('showGuide'), ['.help-guide-window']],
      ['palette picker', () => window.Vantrel.palettePicker.open(), ['.pal-picker']],
      ['frame picker', () => { window.Vantrel.framePicker.open({ item: window.Vantrel.state.selectableItems[0] }); }, ['.skin-picker']],
      ['pedal wizard', () => window.Vantrel.openEfxPedalWizard(), ['.wizard-window']],
      ['screenshot window', () => window.Vantrel.screenshotTool.open(), ['.ss-window'], () => window.Vantrel.screenshotTool.closeAll()],
    ];
    const offenders = [];
    for (const [what, open, selectors, close] of WINDOWS) {
      await app.evaluate(open);
      await waitFor(() => app.evaluate((sels) => sels.every((q) => {
        const el = document.querySelector(q);
        return el && el.getClientRects().length > 0;
      }), selectors), 5000, what);
      await sleep(300);
      const { results } = await read(selectors);
      assert.ok(results.length > 0, `${what}: read some text`);
      offenders.push(...offendersOf(what, results));
      await app.key('Escape');
      if (close) await app.evaluate(close);
      await app.evaluate((sels) => sels.forEach((q) => {
        const el = document.querySelector(q);
        if (el && !['#custom-titlebar', '#toolbar'].includes(q)) el.hidden = true;
      }), selectors);
    }
    assert.deepEqual(offenders, []);
    await clearPage();
  });

  it('the CAD box\'s old white buttons, put back in a scratch stylesheet, name "Line" as an offender', async () => {
    const { app } = s;
    await clearPage();
    await app.evaluate(() => {
      const style = document.createElement('style');
      style.id = 'old-cad-buttons';
      style.textContent = '.cad2d-btn { font: 12px sans-serif; padding: 3px 7px; border: 1px solid #cbd5e1; border-radius: 4px; background: #fff; cursor: pointer; }';
      document.head.appendChild(style);
    });
    try {
      const id = await make('cad2d');
      await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).el.setAttribute('data-readable-check', ''), id);
      const { results } = await read(['[data-readable-check]']);
      const offenders = offendersOf('cad2d', results);
      assert.ok(offenders.some((o) => /^cad2d: button "Line" rgb\(\d+, \d+, \d+\) on rgb\(25[0-5], 25[0-5], 25[0-5]\)/.test(o)),
        `the Line button is named: ${offenders.join('\n')}`);
    } finally {
      await app.evaluate(() => document.getElementById('old-cad-buttons').remove());
      await clearPage();
    }
  });

  it('each toolbar button draws its icon', async () => {
    const { app } = s;
    const measure = () => app.evaluate(() => Array.from(document.querySelectorAll('#toolbar button'))
      // Buttons hidden for now (Leave book outside a book) draw nothing.
      .filter((b) => !b.closest('#menu-bar') && b.id !== 'page-indicator' && b.id !== 'btn-page-readout' && !b.hidden)
      .map((b) => {
        const r = b.getBoundingClientRect();
        return { id: b.id, label: b.getAttribute('aria-label'), title: b.title, icon: !!b.querySelector(':scope > .icon'), x: r.left, y: r.top, w: r.width, h: r.height };
      }));
    const bar = await app.evaluate(() => {
      const r = document.getElementById('toolbar').getBoundingClientRect();
      return { x: Math.floor(r.left), y: Math.floor(r.top), width: Math.ceil(r.width), height: Math.ceil(r.height) };
    });
    // The buttons must stand where they stood in the picture (the zoom read-out changes its
    // width now and then).
    const buttons = await waitFor(async () => {
      const first = await measure();
      await app.page.screenshot({ clip: bar, path: '/tmp/toolbar.png', captureBeyondViewport: false });
      return JSON.stringify(await measure()) === JSON.stringify(first) ? first : null;
    }, 10000, 'a still toolbar');
    assert.ok(buttons.length >= 14);
    const shot = fs.readFileSync('/tmp/toolbar.png').toString('base64');
    // Pixels inside each button's box that stand out from the bar's own colour.
    const drawn = await app.evaluate(async (b64, list, origin) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const k = c.width / origin.width;
      const back = g.getImageData(1, 1, 1, 1).data;
      return list.map((b) => {
        const d = g.getImageData(Math.round((b.x - origin.x) * k) + 2, Math.round((b.y - origin.y) * k) + 2,
          Math.max(1, Math.round(b.w * k) - 4), Math.max(1, Math.round(b.h * k) - 4)).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) {
          if (Math.abs(d[i] - back[0]) + Math.abs(d[i + 1] - back[1]) + Math.abs(d[i + 2] - back[2]) > 90) n += 1;
        }
        return [b.id, n];
      });
    }, shot, buttons, bar);
    for (const b of buttons) {
      assert.ok(b.icon, `${b.id} holds an icon`);
      assert.ok(b.title && b.label, `${b.id} keeps its title and accessible name`);
    }
    assert.deepEqual(drawn.filter(([, n]) => n < 12), [], 'every button shows drawn pixels');
  });
});
