'use strict';
// Find in a browser box against the same highlighter run directly in the page. A box shows a
// local page of 20,000 paragraphs that each hold the word (so the search stops at its 2000
// marks); one run is Enter in the find bar until the count shows "1/2000" (through the
// evaluation channel of the host), the other is the same script evaluated in the view over
// DevTools. Both are timed from here, marks cleared before each run, in alternated pairs;
// the ratio of the medians is reported beside its goal (2x).
//
//   scripts/with-display node bench/web-browser-find.js
//
// Reports, never judges.

const http = require('node:http');
const { launchApp, waitFor } = require('../tests/e2e/helpers/app');

const PAIRS = 15;
const GOAL = 2;

function startSite() {
  const paragraphs = [];
  for (let i = 0; i < 20000; i += 1) paragraphs.push(`<p>Paragraph ${i} with an apple in it.</p>`);
  const body = `<!doctype html><title>Find bench</title>${paragraphs.join('')}`;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/web-browser-find.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const site = await startSite();
  const url = `http://127.0.0.1:${site.address().port}/`;
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const id = await app.evaluate((u) => {
      const C = window.Vantrel;
      const item = C.createWebBrowser(40, 40, 900, 600, u, 'webbrowser_bench');
      return item.id;
    }, url);
    const target = await app.browser.waitForTarget((t) => t.url() === url, { timeout: 20000 });
    const view = await target.page();
    await waitFor(() => view.evaluate(() => document.readyState === 'complete').catch(() => false), 20000, 'the page');
    const scripts = await app.evaluate(() => ({
      search: window.Vantrel.webBrowserTools.findScript('search', 'apple'),
      clear: window.Vantrel.webBrowserTools.findScript('clear'),
    }));
    // The find bar open with the word typed, its delayed search not yet due.
    await app.evaluate((itemId) => {
      const el = window.Vantrel.findItemById(itemId).el;
      el.querySelector('.wb-find').click();
    }, id);

    const throughBox = () => app.evaluate((itemId) => new Promise((resolve) => {
      const el = window.Vantrel.findItemById(itemId).el;
      const input = el.querySelector('.wb-find-input');
      const count = el.querySelector('.wb-find-count');
      count.textContent = '';
      input.value = 'apple';
      input.dispatchEvent(new Event('input'));
      const obs = new MutationObserver(() => {
        if (count.textContent === '1/2000') {
          obs.disconnect();
          resolve(true);
        }
      });
      obs.observe(count, { childList: true, characterData: true, subtree: true });
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    }), id);
    const direct = () => view.evaluate(scripts.search);

    const timed = async (fn) => {
      await view.evaluate(scripts.clear);
      const t = process.hrtime.bigint();
      const answer = await fn();
      return { ms: Number(process.hrtime.bigint() - t) / 1e6, answer };
    };
    const box = [];
    const raw = [];
    await timed(throughBox);
    await timed(direct);
    for (let i = 0; i < PAIRS; i += 1) {
      const order = i % 2 ? [[box, throughBox], [raw, direct]] : [[raw, direct], [box, throughBox]];
      for (const [list, fn] of order) list.push((await timed(fn)).ms);
    }
    const marks = await view.evaluate(() => document.querySelectorAll('mark[data-vantrel-find]').length);
    const a = median(box);
    const b = median(raw);
    console.log(`find in a browser box, 20,000 paragraphs, ${marks} marks (medians of ${PAIRS} alternated pairs, ms)`);
    console.log(`  Enter to "1/2000" in the box   ${a.toFixed(1).padStart(8)}   spread ${Math.min(...box).toFixed(1)}-${Math.max(...box).toFixed(1)}`);
    console.log(`  highlighter over DevTools      ${b.toFixed(1).padStart(8)}   spread ${Math.min(...raw).toFixed(1)}-${Math.max(...raw).toFixed(1)}`);
    console.log(`  ratio ${(a / b).toFixed(2)}   goal <= ${GOAL}`);
  } finally {
    await app.close();
    site.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
