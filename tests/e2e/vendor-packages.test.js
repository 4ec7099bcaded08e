'use strict';
// Third-party UI packages in the real window, from an installed program: `cmake --install`
// puts the executable in <prefix>/bin and the vendored files in <prefix>/share/vantrel/vendor,
// where the host finds them. A page script loads a vendored package and runs it in the
// engine; files the manifest does not list, and paths out of the vendor folder, are refused.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchApp } = require('./helpers/app');

const ROOT = path.resolve(__dirname, '..', '..');
const BUILD = path.dirname(process.env.VANTREL_BIN || path.join(ROOT, 'build', 'vantrel'));

// Requests a URL from the page the way page scripts do (fetch, served through XHR where the
// engine cannot fetch the app's scheme); a refusal rejects.
function request(app, url) {
  return app.evaluate(async (target) => {
    try {
      const response = await fetch(target);
      return {
        ok: true,
        status: response.status,
        type: response.headers.get('content-type'),
        length: (await response.arrayBuffer()).byteLength,
      };
    } catch (err) {
      return { ok: false, error: String(err && err.name) };
    }
  }, url);
}

describe('third-party UI packages', { timeout: 120000 }, () => {
  let prefix;
  let app;

  before(async () => {
    prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-prefix-'));
    execFileSync('cmake', ['--install', BUILD, '--prefix', prefix], { stdio: 'pipe' });
    const vendor = path.join(prefix, 'share', 'vantrel', 'vendor');
    // On disk inside the folder, but not in the manifest; and a link out of the folder.
    fs.writeFileSync(path.join(vendor, 'zod', 'unlisted.js'), 'window.unlisted = true;');
    fs.writeFileSync(path.join(prefix, 'secret.txt'), 'secret');
    fs.symlinkSync(path.join(prefix, 'secret.txt'), path.join(vendor, 'zod', 'out.js'));
    app = await launchApp({ binary: path.join(prefix, 'bin', 'vantrel') });
  });

  after(async () => {
    if (app) await app.close();
    if (prefix) fs.rmSync(prefix, { recursive: true, force: true });
  });

  it('loads a vendored package with a script tag and runs it in the page', async () => {
    const result = await app.evaluate(() => new Promise((resolve) => {
      const script = document.createElement('script');
      script.src = 'vantrel://app/vendor/zod/zod.umd.js';
      script.onerror = () => resolve({ loaded: false });
      script.onload = () => {
        const z = window.Zod;
        const schema = z.object({ name: z.string().min(1), size: z.number().int().positive() });
        const good = schema.safeParse({ name: 'page', size: 3 });
        const bad = schema.safeParse({ name: '', size: 1.5 });
        delete window.Zod;
        script.remove();
        resolve({
          loaded: true,
          good: good.success && good.data,
          badPaths: bad.success ? [] : bad.error.issues.map((issue) => issue.path.join('.')),
        });
      };
      document.head.appendChild(script);
    }));
    assert.deepEqual(result, {
      loaded: true,
      good: { name: 'page', size: 3 },
      badPaths: ['name', 'size'],
    });

    const served = await request(app, 'vantrel://app/vendor/zod/zod.umd.js');
    assert.equal(served.ok, true);
    assert.match(served.type, /^text\/javascript; ?charset=utf-8$/);
    assert.equal(served.length,
      fs.statSync(path.join(prefix, 'share', 'vantrel', 'vendor', 'zod', 'zod.umd.js')).size);
  });

  it('refuses unlisted files, links out of the folder and paths that climb out', async () => {
    for (const url of [
      'vantrel://app/vendor/zod/unlisted.js',
      'vantrel://app/vendor/zod/out.js',
      'vantrel://app/vendor/zod/',
      'vantrel://app/vendor/zod/zod.umd.js/',
      'vantrel://app/vendor/../../secret.txt',
      'vantrel://app/vendor/%2e%2e/%2e%2e/secret.txt',
    ]) {
      assert.deepEqual(await request(app, url), { ok: false, error: 'TypeError' }, url);
    }
    // A script tag gets no more than fetch.
    const loaded = await app.evaluate(() => new Promise((resolve) => {
      const script = document.createElement('script');
      script.src = 'vantrel://app/vendor/zod/unlisted.js';
      script.onload = () => resolve(true);
      script.onerror = () => resolve(false);
      document.head.appendChild(script);
    }));
    assert.equal(loaded, false);
    assert.equal(await app.evaluate(() => window.unlisted), undefined);
  });
});
