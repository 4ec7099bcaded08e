/*
 * The web browser box's inspector: registers C.registerInspector('webbrowser'): the generic
 * rows, then a URL row that navigates the box on Enter or when it loses the focus (a changed
 * address only), the page zoom with a Reset button, and "Open in System Browser". Needs
 * inspector-registry.js and the generic inspector; uses the box's record
 * (`url`, `urlBarEl`, `pageZoom`, `_powerEmbed`, `_wbSetPageZoom`), C.markDirty and
 * C.api.openExternal, looked up at use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const textOf = (v) => (v === undefined || v === null ? '' : String(v));
  const parts = new WeakMap();

  // The address the URL row goes to, or '' for nothing: "https://" unless a scheme with "://"
  // or "about:" is there.
  function inspectorUrl(text) {
    const t = textOf(text).trim();
    if (t === '') return '';
    return /^[A-Za-z]+:\/\//.test(t) || /^about:/i.test(t) ? t : `https://${t}`;
  }

  const percent = (z) => `${Math.round((Number(z) || 1) * 100)}%`;

  function markDirty() {
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  function navigate(item, to) {
    item.url = to;
    const bar = item.urlBarEl;
    if (bar) {
      bar.value = to;
      bar.title = to;
    }
    const ctl = item._powerEmbed;
    if (ctl) {
      ctl.navigate(to).then((ok) => {
        if (!ok && !ctl.isDestroyed()) ctl.ensure(to);
      });
    }
    markDirty();
  }

  function actionButton(text) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = 'iw-action-btn';
    b.textContent = text;
    return b;
  }

  function row(label) {
    const r = doc.createElement('div');
    r.className = 'ts-row';
    const l = doc.createElement('span');
    l.className = 'ts-label';
    l.textContent = label;
    r.appendChild(l);
    return r;
  }

  const generic = () => (typeof C.getInspector === 'function' ? C.getInspector('generic') : null);

  function buildBody(ctx, body) {
    const base = generic();
    if (base) base.buildBody(ctx, body);
    const item = ctx.item;
    if (!item) return;
    const urlRow = row('URL');
    const input = doc.createElement('input');
    input.type = 'text';
    input.className = 'ts-title-input wb-insp-url';
    input.spellcheck = false;
    urlRow.appendChild(input);

    const zoomRow = row('Page zoom');
    const zoomText = doc.createElement('span');
    zoomText.className = 'wb-insp-zoom';
    const reset = actionButton('Reset');
    zoomRow.append(zoomText, reset);

    const actions = doc.createElement('div');
    actions.className = 'iw-action-row';
    const open = actionButton('Open in System Browser');
    actions.appendChild(open);
    body.append(urlRow, zoomRow, actions);

    const commit = () => {
      const to = inspectorUrl(input.value);
      if (to && to !== item.url) navigate(item, to);
    };
    input.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      commit();
    });
    input.addEventListener('blur', commit);
    reset.addEventListener('click', () => {
      if (typeof item._wbSetPageZoom === 'function') item._wbSetPageZoom(1);
      else item.pageZoom = 1;
      zoomText.textContent = '100%';
      markDirty();
    });
    open.addEventListener('click', () => {
      const api = C.api;
      if (item.url && api && typeof api.openExternal === 'function') {
        Promise.resolve().then(() => api.openExternal(item.url)).then(null, () => {});
      }
    });
    parts.set(body, { input, zoomText });
    syncOwn(ctx, body);
  }

  function syncOwn(ctx, body) {
    const p = parts.get(body);
    const item = ctx.item;
    if (!p || !item) return;
    if (doc.activeElement !== p.input) p.input.value = item.url || 'about:blank';
    p.zoomText.textContent = percent(item.pageZoom);
  }

  function syncBody(ctx, body) {
    const base = generic();
    if (base && typeof base.syncBody === 'function') base.syncBody(ctx, body);
    syncOwn(ctx, body);
  }

  function teardownBody(ctx, body) {
    const base = generic();
    if (base && typeof base.teardownBody === 'function') base.teardownBody(ctx, body);
    parts.delete(body);
  }

  C.registerInspector('webbrowser', { buildBody, syncBody, teardownBody });
  C.inspectorWebBrowser = { inspectorUrl };
})(window.Vantrel, window);
