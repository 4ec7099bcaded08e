/*
 * The art installer: C.artInstall writes generated art (a PNG and, where the kind reads one,
 * its JSON side file) into the user's art folder of the data folder and refreshes that kind's
 * pickers. Kinds: frames, backgrounds, chassis, fills.
 *
 * Nothing from outside becomes a path: the category is always one of `categories` (kind)
 * (anything else is "custom"), and the base name keeps only letters, digits, space, "-" and
 * "_", so it never holds a separator, "..", or a leading dot. Files are written through the
 * bridge, whose file service admits only the data folder.
 * Needs core.js, core-art.js, item-skins.js (C.frameSkins, C.fillSkins, C.backgroundPicker,
 * C.chassisSkins, C.artCatalogue).
 */
(function (C) {
  'use strict';

  const KINDS = ['frames', 'backgrounds', 'chassis', 'fills'];
  const CUSTOM = 'custom';
  const MAX_BASE = 64;
  const PNG_BASE64 = /^[A-Za-z0-9+/]+=*$/;
  const PNG_URL = /^data:image\/png;base64,/;

  function known(kind) {
    return typeof kind === 'string' && KINDS.indexOf(kind) >= 0;
  }

  function categories(kind) {
    if (!known(kind)) return [];
    if (kind === 'frames') return C.frameSkins.CATEGORIES.map((c) => ({ id: c.id, label: c.label }));
    const out = [{ id: CUSTOM, label: 'Custom' }];
    const found = C.artCatalogue ? C.artCatalogue.categories(kind) : [];
    found.forEach((id) => {
      if (id !== CUSTOM && !out.some((c) => c.id === id)) out.push({ id, label: C.artCatalogue.labelOf(id) });
    });
    return out;
  }

  function resolveCategory(kind, hint) {
    const id = typeof hint === 'string' ? hint.trim() : '';
    return categories(kind).some((c) => c.id === id) ? id : CUSTOM;
  }

  // Letters, digits, space, "-" and "_" stay; every other run becomes one "_".
  function baseName(name) {
    let base = String(name === null || name === undefined ? '' : name)
      .replace(/[^\p{L}\p{N} _-]+/gu, '_')
      .replace(/_+/g, '_')
      .replace(/^[\s_]+|[\s_]+$/g, '');
    base = Array.from(base).slice(0, MAX_BASE).join('').replace(/[\s_]+$/g, '');
    return base || 'art';
  }

  function imageData(opts) {
    let b64 = typeof opts.pngBase64 === 'string' ? opts.pngBase64 : '';
    if (!b64 && typeof opts.dataUrl === 'string' && PNG_URL.test(opts.dataUrl)) b64 = opts.dataUrl.replace(PNG_URL, '');
    b64 = b64.replace(/\s+/g, '');
    return b64 && PNG_BASE64.test(b64) ? b64 : '';
  }

  function num(v, fallback) {
    const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
    return Number.isFinite(n) ? n : fallback;
  }

  function plainSidecar(extra) {
    if (!extra || typeof extra !== 'object' || Array.isArray(extra)) return {};
    try {
      return JSON.parse(JSON.stringify(extra));
    } catch (err) {
      return {};
    }
  }

  function sidecarFor(kind, opts, label) {
    const side = plainSidecar(opts.sidecar);
    if (kind === 'frames') {
      Object.assign(side, {
        slice: Math.max(1, Math.round(num(opts.slice, 16))),
        fill: opts.fill === true,
        outset: opts.outset === true,
        scale: 1,
        bakeScale: Math.min(3, Math.max(1, Math.round(num(opts.bakeScale, 1)))),
        label,
      });
      if (opts.recipe && typeof opts.recipe === 'object') side.recipe = plainSidecar(opts.recipe);
    } else if (kind === 'backgrounds' || kind === 'chassis') {
      side.tile = opts.tile !== false;
    } else {
      side.scale = Math.max(0.125, Math.min(8, num(opts.scale, 1)));
      let opacity = num(opts.opacity, 1);
      if (opacity > 1) opacity /= 100;
      side.opacity = Math.min(1, Math.max(0, opacity));
    }
    return side;
  }

  async function refresh(kind) {
    if (kind === 'frames') await C.frameSkins.rescan();
    else if (kind === 'fills') await C.fillSkins.rescan();
    else if (kind === 'backgrounds') await C.backgroundPicker.scan(true);
    else await C.chassisSkins.scan(true);
  }

  async function save(options) {
    const opts = options && typeof options === 'object' ? options : {};
    const kind = opts.kind;
    if (!known(kind)) return { ok: false, error: `unknown art kind: ${kind}` };
    const api = C.api;
    if (!api || typeof api.writeFile !== 'function' || typeof api.ensureDir !== 'function') {
      return { ok: false, error: 'no file bridge' };
    }
    const b64 = imageData(opts);
    if (!b64) return { ok: false, error: 'no image data' };
    const root = C.state && C.state.vantrelPath ? C.joinPath(C.state.vantrelPath, 'art', kind) : '';
    if (!root) return { ok: false, error: `no Vodud Avarid art/${kind} folder` };
    const category = resolveCategory(kind, opts.category);
    const dir = category === CUSTOM ? root : C.joinPath(root, category);
    const wanted = baseName(opts.name);
    try {
      await api.ensureDir(dir);
      let base = wanted;
      if (opts.overwrite !== true && typeof api.fileExists === 'function') {
        for (let n = 2; await api.fileExists(C.joinPath(dir, `${base}.png`)); n += 1) base = `${wanted}-${n}`;
      }
      const fileName = `${base}.png`;
      const filePath = C.joinPath(dir, fileName);
      const sidecarPath = C.joinPath(dir, `${base}.json`);
      const label = typeof opts.label === 'string' && opts.label.trim() ? opts.label.trim() : base;
      await api.writeFile(filePath, b64, 'base64');
      await api.writeFile(sidecarPath, `${JSON.stringify(sidecarFor(kind, opts, label), null, 2)}\n`, 'utf8');
      try {
        await refresh(kind);
      } catch (err) {
        console.warn(`Vantrel: the ${kind} pickers could not be refreshed`, err);
      }
      return {
        ok: true,
        kind,
        category,
        id: `${category}/${base}`,
        name: base,
        fileName,
        filePath,
        sidecarPath,
        persistUrl: `data:image/png;base64,${b64}`,
      };
    } catch (err) {
      return { ok: false, error: String(err && err.message ? err.message : err) };
    }
  }

  C.artInstall = { KINDS: KINDS.slice(), categories, resolveCategory, baseName, save };
})(window.Vantrel);
