'use strict';
// Rich text in the real window with the real mouse and keys: the in-box strip's bold, size and
// centre on a highlighted word (and what reaches the side file), hostile clipboard HTML put
// there by another X program and pasted with Ctrl+V, the Text window's Set Default that a new
// page's box follows after a restart, and the wrapper shadow that survives a restart.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { launchApp } = require('./helpers/app');
const { installProbe } = require('./helpers/probe');
const { useCanvasApp, chord, idle } = require('./helpers/canvas');

const PAGES = path.join('Documents', 'VantrelFiles');
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const session = (app) => app.evaluate(() => {
  const s = window.Vantrel.textEngine.getSession();
  return s ? { kind: s.kind, html: s.textEl.innerHTML, saved: s.savedRange ? s.savedRange.toString() : null } : null;
});

// The centre of a control of the strip mounted for the current session.
async function stripControl(app, selector) {
  return app.evaluate((sel) => {
    const s = window.Vantrel.textEngine.getSession();
    const host = s.wrapper || document;
    const strips = Array.from(host.querySelectorAll('.text-toolbar')).filter((st) => !st.classList.contains('text-toolbar-inactive'));
    const el = strips[strips.length - 1].querySelector(sel);
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, selector);
}

async function clickAt(app, p) {
  await app.page.mouse.click(p.x, p.y);
}

// Text items go, so each case types its box at the same free place.
const clearTexts = (app) => app.evaluate(() => {
  const C = window.Vantrel;
  C.state.selectableItems.filter((it) => it.type === 'text').forEach((it) => C.removeItemFromScene(it));
});

const toggle = (label) => `.text-toolbar-toggle:nth-child(${'BIULCR'.indexOf(label) + 1})`;

// Puts html on the X clipboard as text/html (xclip owns it until killed), runs fn, lets go.
async function withClipboardHtml(app, html, fn) {
  const owner = spawn('xclip', ['-selection', 'clipboard', '-t', 'text/html', '-quiet', '-i'], { env: app.env });
  owner.stdin.end(html);
  try {
    await pause(300);
    await fn();
  } finally {
    owner.kill();
  }
}

const HOSTILE = [
  '<p onclick="top.__hit=1" class="q" style="color:red;position:absolute">a</p>',
  '<img src=x onerror="top.__hit=1">hi',
  '<a href=" JaVaScRiPt:top.__hit=1">t</a>',
  '<a href="java&#9;script:top.__hit=1">t</a>',
  '<a href="data:text/html,x">t</a>',
  '<a href="https://e.org/?a=1&amp;b=2" target="_blank" onmouseover="top.__hit=1">t</a>',
  '<p style="background:url(https://x.test/a.png);color:blue;width:expression(1);font-family:\\75 rl(x)">x</p>',
  '<style>@import url(https://x.test/s.css); p{color:red;background-image:url(https://x.test/b.png)}</style><p>a</p>',
  '<noscript><p title="</noscript><img src=x onerror=top.__hit=1>"></p></noscript>',
  '<iframe src="https://x.test"></iframe><form><input><button>b</button></form>',
  '<svg><a href="javascript:top.__hit=1"><text>t</text></a></svg>',
  '<html><body>x<!--StartFragment--><b onclick="top.__hit=1">in</b><!--EndFragment-->y</body></html>',
  '<table><tr><td colspan="2">a</td><td colspan="10000">b</td></tr></table>',
];

describe('rich text in the real window', { timeout: 300000 }, () => {
  const s = useCanvasApp();

  it('"cd" of "abcdef" made bold with the strip\'s B', async () => {
    const { app } = s;
    const m = app.page.mouse;
    await m.click(900, 600);
    await m.move(300, 300);
    await app.page.keyboard.type('abcdef');
    for (let i = 0; i < 2; i += 1) await app.key('ArrowLeft');
    await app.page.keyboard.down('Shift');
    for (let i = 0; i < 2; i += 1) await app.key('ArrowLeft');
    await app.page.keyboard.up('Shift');
    await clickAt(app, await stripControl(app, toggle('B')));
    assert.equal((await session(app)).html, 'ab<b>cd</b>ef');
    await app.key('Escape');
  });

  it('"world" bold, 20 px and centred from the strip reaches the side file', async () => {
    const { app } = s;
    await clearTexts(app);
    const m = app.page.mouse;
    await m.click(900, 650);
    await m.move(300, 300);
    await app.page.keyboard.type('hello world');
    await app.page.keyboard.down('Shift');
    await chord(app, 'ArrowLeft');
    await app.page.keyboard.up('Shift');
    assert.equal((await session(app)).saved, 'world');
    await clickAt(app, await stripControl(app, toggle('B')));
    const size = await stripControl(app, '.text-toolbar-size');
    await m.click(size.x, size.y);
    await chord(app, 'a');
    await app.page.keyboard.type('20');
    await app.key('Enter');
    let now = await session(app);
    assert.match(now.html, /<span style="font-size: 20px;">world<\/span>/);
    assert.ok(!/<font/.test(now.html), now.html);
    assert.equal(now.saved, 'world', 'the word stays selected');
    await clickAt(app, await stripControl(app, toggle('C')));
    now = await session(app);
    await m.click(1000, 120);
    await idle(app);
    await app.evaluate(() => window.Vantrel.savePage(1));
    const dir = path.join(s.home, PAGES, 'page_1');
    const files = fs.readdirSync(dir).filter((f) => /^text_\d+\.html$/.test(f));
    const html = files.map((f) => fs.readFileSync(path.join(dir, f), 'utf8')).find((t) => t.indexOf('world') >= 0);
    assert.match(html, /^<div>hello <\/div><div style="text-align: center;"><b><span style="font-size: 20px;">world<\/span><\/b><\/div>$/);
  });

  it('a narrowed box keeps its strip whole and inside it', async () => {
    const { app } = s;
    await clearTexts(app);
    await app.page.mouse.click(700, 500);
    await app.page.keyboard.type('narrow');
    await app.key('Escape');
    for (const width of [400, 300, 240, 160]) {
      const fit = await app.evaluate((w) => {
        const C = window.Vantrel;
        const item = C.state.selectableItems.find((it) => it.type === 'text');
        item.el.style.width = `${w}px`;
        C.selectItem(item);
        C.textToolbar.refresh();
        const box = item.el.getBoundingClientRect();
        const strip = item.el.querySelector(':scope > .text-toolbar');
        const shown = Array.from(strip.children).filter((c) => c.offsetWidth > 0)
          .map((c) => c.getBoundingClientRect());
        return {
          shown: shown.length,
          inside: shown.every((r) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5),
          bold: strip.querySelector('[data-toggle="bold"]').offsetWidth > 0,
          fill: strip.querySelector('.text-toolbar-fill').offsetWidth > 0,
        };
      }, width);
      assert.ok(fit.inside && fit.bold && fit.fill, `${width} px: ${JSON.stringify(fit)}`);
    }
  });

  it('hostile clipboard HTML pasted with Ctrl+V runs nothing and loads nothing', async () => {
    const { app } = s;
    const port = await app.evaluate(() => window.__VANTREL_SYNC_PORT__);
    const requests = [];
    const onRequest = (r) => requests.push(r.url());
    app.page.on('request', onRequest);
    await clearTexts(app);
    const m = app.page.mouse;
    await m.click(900, 650);
    await m.move(300, 300);
    await app.page.keyboard.type('z');
    try {
      for (const html of HOSTILE) {
        await withClipboardHtml(app, html, async () => {
          await chord(app, 'v');
          await pause(100);
        });
      }
      await pause(500);
      const now = await session(app);
      assert.ok(!/<img|<iframe|<svg|<style|onclick|javascript|x\.test|<form|<input/i.test(now.html), now.html);
      assert.match(now.html, /<b>in<\/b>/);
      assert.match(now.html, /colspan="2"/);
      assert.ok(!/colspan="10000"/.test(now.html));
      assert.equal(await app.evaluate(() => window.top.__hit), undefined);
    } finally {
      app.page.off('request', onRequest);
    }
    const foreign = requests.filter((u) => !u.startsWith(`http://127.0.0.1:${port}/`));
    assert.deepEqual(foreign, []);
    await app.key('Escape');
  });

  it('Text window, nothing selected: Size 18, B, Set Default; a new page\'s box after a restart', async () => {
    let { app } = s;
    await app.page.mouse.click(900, 650);
    await app.evaluate(() => window.Vantrel.deselectAll());
    await app.click('#btn-text-settings');
    assert.equal(await app.evaluate(() => document.getElementById('text-settings-window').hidden), false);
    await app.page.click('#text-settings-window .ts-size-num');
    await chord(app, 'a');
    await app.page.keyboard.type('18');
    await app.key('Tab');
    await app.click('#text-settings-window .ts-bold');
    await app.click('#text-settings-window .ts-set-default');
    assert.equal(await app.evaluate(() => document.querySelector('.ts-set-default').textContent), 'Saved');
    await pause(300);
    const file = JSON.parse(fs.readFileSync(path.join(s.home, PAGES, 'text-defaults.json'), 'utf8'));
    assert.deepEqual([file.fontSize, file.bold], [18, true]);
    await app.close();
    app = await launchApp({ home: s.home });
    s.app = app;
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(installProbe);
    await app.click('#btn-new-page');
    await app.evaluate(() => window.Vantrel.booting);
    await pause(300);
    const m = app.page.mouse;
    await m.click(900, 650);
    await m.move(300, 300);
    await app.page.keyboard.type('new');
    const look = await app.evaluate(() => {
      const st = getComputedStyle(window.Vantrel.textEngine.getSession().textEl);
      return [st.fontSize, st.fontWeight];
    });
    assert.deepEqual(look, ['18px', '700']);
    await app.key('Escape');
  });

  it('"Shadow" ticked: the text wrapper has a shadow, a probe none, also after a restart', async () => {
    let { app } = s;
    const shadows = () => app.evaluate(() => {
      const C = window.Vantrel;
      const text = C.state.selectableItems.find((it) => it.type === 'text');
      const probe = C.findItemById(window.__addProbe(600, 500, 80, 60, 'p'));
      return [getComputedStyle(text.el).boxShadow, getComputedStyle(probe.el).boxShadow];
    });
    await app.evaluate(() => window.Vantrel.openControlPanel('text'));
    await app.click('.text-shadow-enabled');
    await pause(300);
    let [text, probe] = await shadows();
    assert.notEqual(text, 'none');
    assert.equal(probe, 'none');
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await app.close();
    app = await launchApp({ home: s.home });
    s.app = app;
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(installProbe);
    await pause(300);
    [text, probe] = await shadows();
    assert.notEqual(text, 'none');
    assert.equal(probe, 'none');
  });
});
