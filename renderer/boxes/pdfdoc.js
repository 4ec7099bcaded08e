/*
 * The document builder box `pdfdoc` (C.createPdfDoc): its title (the box's own) and `slides` ({kind "text",
 * title, body} or {kind "image", file, caption}); pictures live in side files
 * "pdfdoc_<id>_<n>.png" beside the page, added from a drop, a paste or "Capture area"
 * (C.api.capturePageArea), size-checked (4096 px a side) before decoding. Present shows the
 * slides full-window; Export PDF writes one 960 by 540 pt page a slide with pdf-lib (loaded
 * from vendor/pdf-lib on first use) to the path showSaveDialog gives. Text the PDF font cannot
 * draw becomes "?". Pure rules in C._pdfdoc. Needs core.js, duzurizu-box.js and one-bit.js
 * (C.oneBit.imageSize); uses C.api, C.showToast and C.getPageDir at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'pdfdoc';
  const PDF_SRC = 'vendor/pdf-lib/pdf-lib.min.js';
  const PAGE_W = 960;
  const PAGE_H = 540;
  const FILE_RE = /^pdfdoc_[A-Za-z0-9_-]+_\d+\.png$/;
  const MAX_SLIDES = 500;

  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const str = (v) => (typeof v === 'string' ? v : '');
  const toast = (m, kind) => { if (typeof C.showToast === 'function') C.showToast(m, kind || 'info'); };

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function normalizeSlides(list) {
    return (Array.isArray(list) ? list : []).filter(isPlain).slice(0, MAX_SLIDES).map((s) => {
      if (s.kind === 'image') return { kind: 'image', file: FILE_RE.test(str(s.file)) ? s.file : '', caption: str(s.caption) };
      return { kind: 'text', title: str(s.title), body: str(s.body) };
    }).filter((s) => s.kind === 'text' || s.file !== '');
  }

  // Text the standard PDF font (WinAnsi) draws; anything else becomes "?".
  function pdfSafe(text) {
    return Array.from(String(text)).map((ch) => {
      const c = ch.codePointAt(0);
      return (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff) ? ch : '?';
    }).join('');
  }

  // Lines of at most `width` at the font size, words broken when one alone is too wide.
  function wrap(text, width, measure) {
    const out = [];
    String(text).split(/\r?\n/).forEach((para) => {
      let line = '';
      para.split(/\s+/).filter(Boolean).forEach((word) => {
        const next = line ? `${line} ${word}` : word;
        if (measure(next) <= width || !line) line = next;
        else { out.push(line); line = word; }
        while (measure(line) > width && line.length > 1) {
          let cut = line.length - 1;
          while (cut > 1 && measure(line.slice(0, cut)) > width) cut -= 1;
          out.push(line.slice(0, cut));
          line = line.slice(cut);
        }
      });
      out.push(line);
    });
    return out;
  }

  // The PDF bytes of a document: one page a slide; `pictures` maps a file to PNG bytes.
  async function buildPdf(lib, state, pictures) {
    const pdf = await lib.PDFDocument.create();
    pdf.setTitle(pdfSafe(state.title || 'Document'));
    const font = await pdf.embedFont(lib.StandardFonts.Helvetica);
    const bold = await pdf.embedFont(lib.StandardFonts.HelveticaBold);
    const black = lib.rgb(0.1, 0.1, 0.12);
    const slides = state.slides.length ? state.slides : [{ kind: 'text', title: state.title || '', body: '' }];
    for (const s of slides) {
      const page = pdf.addPage([PAGE_W, PAGE_H]);
      if (s.kind === 'image') {
        const bytes = pictures ? pictures[s.file] : null;
        let img = null;
        try { img = bytes ? await pdf.embedPng(bytes) : null; } catch (err) { img = null; }
        const room = { w: PAGE_W - 80, h: PAGE_H - (s.caption ? 110 : 80) };
        if (img) {
          const k = Math.min(room.w / img.width, room.h / img.height, 1);
          const w = img.width * k;
          const h = img.height * k;
          page.drawImage(img, { x: (PAGE_W - w) / 2, y: PAGE_H - 40 - h, width: w, height: h });
        } else {
          page.drawText('(picture missing)', { x: 40, y: PAGE_H / 2, size: 20, font, color: black });
        }
        if (s.caption) {
          const cap = pdfSafe(s.caption);
          const w = font.widthOfTextAtSize(cap, 18);
          page.drawText(cap, { x: Math.max(40, (PAGE_W - w) / 2), y: 34, size: 18, font, color: black });
        }
        continue;
      }
      const title = pdfSafe(s.title);
      let y = PAGE_H - 80;
      wrap(title, PAGE_W - 120, (t) => bold.widthOfTextAtSize(t, 36)).forEach((line) => {
        page.drawText(line, { x: 60, y, size: 36, font: bold, color: black });
        y -= 44;
      });
      y -= 12;
      wrap(pdfSafe(s.body.replace(/\r?\n/g, '\u0000')).split('\u0000').join('\n'), PAGE_W - 120, (t) => font.widthOfTextAtSize(t, 20)).forEach((line) => {
        if (y < 30) return;
        page.drawText(line, { x: 60, y, size: 20, font, color: black });
        y -= 26;
      });
    }
    return pdf.save();
  }

  function base64ToBytes(b64) {
    const bin = global.atob(String(b64));
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i += 1) out[i] = bin.charCodeAt(i);
    return out;
  }
  function bytesToBase64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return global.btoa(s);
  }

  // ---------------------------------------------------------------------------------------
  // Loading pdf-lib

  let loading = null;
  function loadPdfLib() {
    if (global.PDFLib) return Promise.resolve(global.PDFLib);
    if (loading) return loading;
    loading = new Promise((resolve, reject) => {
      const script = doc.createElement('script');
      script.src = PDF_SRC;
      script.onload = () => (global.PDFLib ? resolve(global.PDFLib) : reject(new Error('pdf-lib did not load')));
      script.onerror = () => reject(new Error('could not load pdf-lib'));
      (doc.head || doc.documentElement).appendChild(script);
    }).catch((err) => { loading = null; throw err; });
    return loading;
  }

  // ---------------------------------------------------------------------------------------
  // Pictures: base64 PNG per side file, kept while the box lives

  const pictures = new WeakMap();
  const picturesOf = (item) => {
    if (!pictures.has(item)) pictures.set(item, {});
    return pictures.get(item);
  };

  function nextFile(item) {
    const used = new Set(item.state.slides.map((s) => s.file).concat(Object.keys(picturesOf(item))));
    const safeId = String(item.id).replace(/[^A-Za-z0-9_-]/g, '_');
    let n = 1;
    while (used.has(`pdfdoc_${safeId}_${n}.png`)) n += 1;
    return `pdfdoc_${safeId}_${n}.png`;
  }

  // Bytes of any picture -> base64 PNG, or null (too large, unknown, undecodable).
  async function pngOf(bytes) {
    const size = C.oneBit.imageSize(bytes);
    if (!C.oneBit.fitsLimit(size)) return null;
    if (size.kind === 'png') return bytesToBase64(bytes);
    try {
      const blob = new global.Blob([bytes]);
      const bmp = typeof global.createImageBitmap === 'function' ? await global.createImageBitmap(blob) : null;
      if (!bmp) return null;
      const canvas = doc.createElement('canvas');
      canvas.width = size.w;
      canvas.height = size.h;
      canvas.getContext('2d').drawImage(bmp, 0, 0);
      return canvas.toDataURL('image/png').split(',')[1] || null;
    } catch (err) {
      return null;
    }
  }

  async function addPicture(item, bytes, caption) {
    const b64 = await pngOf(bytes);
    if (!b64) {
      toast('That picture cannot be used (too large or not a picture)', 'error');
      return false;
    }
    const file = nextFile(item);
    picturesOf(item)[file] = b64;
    const slides = item.state.slides.concat([{ kind: 'image', file, caption: caption || '' }]);
    C.duzurizuBox.edit(item, { slides });
    draw(item);
    return true;
  }

  async function captureArea(item) {
    const api = C.api;
    const container = C.dom && C.dom.container;
    let data = null;
    if (api && typeof api.capturePageArea === 'function' && container) {
      const r = container.getBoundingClientRect();
      try { data = await api.capturePageArea({ x: r.left, y: r.top, width: r.width, height: r.height }); } catch (err) { data = null; }
    }
    if (typeof data !== 'string' || data === '') {
      toast('Page capture is not available', 'error');
      return false;
    }
    return addPicture(item, base64ToBytes(data.replace(/^data:image\/png;base64,/, '')), 'Capture');
  }

  // ---------------------------------------------------------------------------------------
  // The box

  const live = new WeakMap();
  // The document's title is the box's own title.
  const docTitle = (item) => (typeof item.title === 'string' && item.title ? item.title : 'Document');

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function setSlides(item, slides) {
    C.duzurizuBox.edit(item, { slides });
    draw(item);
  }

  function draw(item) {
    const v = live.get(item);
    if (!v) return;
    v.title.value = docTitle(item);
    v.list.textContent = '';
    item.state.slides.forEach((s, i) => {
      const row = el('div', `pdfdoc-slide pdfdoc-${s.kind}`);
      row.dataset.index = String(i);
      const head = el('div', 'pdfdoc-slide-head', `${i + 1}.`);
      const remove = el('button', 'pdfdoc-remove icon-btn');
      remove.appendChild(C.icon('x'));
      remove.title = 'Remove slide';
      remove.setAttribute('aria-label', remove.title);
      remove.addEventListener('click', () => setSlides(item, item.state.slides.filter((x, k) => k !== i)));
      head.appendChild(remove);
      row.appendChild(head);
      if (s.kind === 'image') {
        const b64 = picturesOf(item)[s.file];
        if (b64) {
          const img = el('img', 'pdfdoc-thumb');
          img.src = `data:image/png;base64,${b64}`;
          row.appendChild(img);
        }
        const cap = el('input', 'pdfdoc-caption');
        cap.value = s.caption;
        cap.placeholder = 'Caption';
        cap.addEventListener('change', () => setSlides(item, item.state.slides.map((x, k) => (k === i ? Object.assign({}, x, { caption: cap.value }) : x))));
        row.appendChild(cap);
      } else {
        const t = el('input', 'pdfdoc-slide-title');
        t.value = s.title;
        t.placeholder = 'Slide title';
        const b = el('textarea', 'pdfdoc-slide-body');
        b.value = s.body;
        const save = () => setSlides(item, item.state.slides.map((x, k) => (k === i ? { kind: 'text', title: t.value, body: b.value } : x)));
        t.addEventListener('change', save);
        b.addEventListener('change', save);
        row.append(t, b);
      }
      v.list.appendChild(row);
    });
  }

  function present(item) {
    const slides = item.state.slides;
    if (!slides.length) { toast('Add a slide first', 'info'); return null; }
    const overlay = el('div', 'pdfdoc-present');
    overlay.tabIndex = -1;
    let at = 0;
    const show = () => {
      overlay.textContent = '';
      const s = slides[at];
      const frame = el('div', 'pdfdoc-present-slide');
      if (s.kind === 'image') {
        const b64 = picturesOf(item)[s.file];
        if (b64) { const img = el('img'); img.src = `data:image/png;base64,${b64}`; frame.appendChild(img); }
        frame.appendChild(el('div', 'pdfdoc-present-caption', s.caption));
      } else {
        frame.append(el('h1', '', s.title), el('div', 'pdfdoc-present-body', s.body));
      }
      overlay.append(frame, el('div', 'pdfdoc-present-count', `${at + 1} / ${slides.length}`));
    };
    overlay.addEventListener('keydown', (e) => {
      e.stopPropagation();
      e.preventDefault();
      if (e.key === 'Escape') overlay.remove();
      else if (['ArrowRight', 'PageDown', ' ', 'Enter'].indexOf(e.key) >= 0) { at = Math.min(slides.length - 1, at + 1); show(); }
      else if (['ArrowLeft', 'PageUp', 'Backspace'].indexOf(e.key) >= 0) { at = Math.max(0, at - 1); show(); }
    });
    overlay.addEventListener('click', () => { if (at === slides.length - 1) overlay.remove(); else { at += 1; show(); } });
    doc.body.appendChild(overlay);
    show();
    overlay.focus();
    return overlay;
  }

  // Export: the PDF to the path the save dialog gives; a message either way.
  async function exportPdf(item) {
    const api = C.api;
    if (!api || typeof api.showSaveDialog !== 'function' || typeof api.writeFile !== 'function') { toast('Saving files is not available', 'error'); return false; }
    const reply = await api.showSaveDialog({ title: 'Export PDF', defaultPath: `${docTitle(item).replace(/[\\/:*?"<>|]/g, '_')}.pdf`, filters: [{ name: 'PDF', extensions: ['pdf'] }] });
    const path = typeof reply === 'string' ? reply : (reply && !reply.canceled && typeof reply.filePath === 'string' ? reply.filePath : '');
    if (!path) return false;
    try {
      const lib = await loadPdfLib();
      const bytesByFile = {};
      Object.keys(picturesOf(item)).forEach((f) => { bytesByFile[f] = base64ToBytes(picturesOf(item)[f]); });
      const bytes = await buildPdf(lib, { title: docTitle(item), slides: item.state.slides }, bytesByFile);
      await api.writeFile(path, bytesToBase64(bytes), 'base64');
      toast('PDF exported', 'success');
      return true;
    } catch (err) {
      console.error('Vantrel: PDF export failed', err);
      toast(`PDF export failed: ${err && err.message ? err.message : err}`, 'error');
      return false;
    }
  }

  function build(item, body) {
    const bar = el('div', 'pdfdoc-bar');
    const title = el('input', 'pdfdoc-title');
    title.placeholder = 'Document title';
    title.addEventListener('change', () => {
      if (typeof C.setItemTitle === 'function') C.setItemTitle(item, title.value);
      else item.title = title.value;
      if (typeof C.markDirty === 'function') C.markDirty();
    });
    const buttons = [
      ['Add slide', 'pdfdoc-add', () => setSlides(item, item.state.slides.concat([{ kind: 'text', title: 'New slide', body: '' }]))],
      ['Capture area', 'pdfdoc-capture', () => captureArea(item)],
      ['Present', 'pdfdoc-present-btn', () => present(item)],
      ['Export PDF', 'pdfdoc-export', () => exportPdf(item)],
    ];
    bar.appendChild(title);
    buttons.forEach(([label, cls, fn]) => {
      const b = el('button', cls, label);
      b.addEventListener('click', fn);
      bar.appendChild(b);
    });
    const list = el('div', 'pdfdoc-list');
    body.append(bar, list);
    // Drops and pastes land on the wrapper, whose shield covers the body while not engaged.
    const host = body.parentNode || body;
    host.addEventListener('dragover', (e) => e.preventDefault());
    host.addEventListener('drop', (e) => {
      const files = e.dataTransfer ? Array.from(e.dataTransfer.files || []) : [];
      if (!files.length) return;
      e.preventDefault();
      e.stopPropagation();
      files.forEach((f) => f.arrayBuffer().then((buf) => addPicture(item, new Uint8Array(buf), f.name || '')));
    });
    host.addEventListener('paste', (e) => {
      const items = e.clipboardData ? Array.from(e.clipboardData.items || []) : [];
      const pic = items.find((x) => x.kind === 'file' && /^image\//.test(x.type));
      if (!pic) return;
      e.preventDefault();
      e.stopPropagation();
      const f = pic.getAsFile();
      if (f) f.arrayBuffer().then((buf) => addPicture(item, new Uint8Array(buf), ''));
    });
    live.set(item, { title, list });
    draw(item);
  }

  // Side files of a loaded box, read back from the page folder.
  function readPictures(item) {
    const api = C.api;
    const dir = typeof C.getPageDir === 'function' ? C.getPageDir(C.state.currentPageNumber) : null;
    if (!api || !dir || typeof api.readFileBase64 !== 'function') return;
    item.state.slides.forEach((s) => {
      if (s.kind !== 'image') return;
      Promise.resolve().then(() => api.readFileBase64(C.joinPath(dir, s.file))).then((b64) => {
        if (typeof b64 !== 'string' || !b64) return;
        picturesOf(item)[s.file] = b64;
        draw(item);
      }).catch(() => console.warn(`Vantrel: picture ${s.file} is missing`));
    });
  }

  const spec = C.duzurizuBox.defineType(TYPE, {
    fields: [{ key: 'slides', def: [] }],
    create(p) {
      const state = Object.assign({}, p.state, { slides: normalizeSlides(p.state && p.state.slides) });
      const item = C.duzurizuBox.mount({
        type: TYPE, x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state, restoring: p.restoring,
        build: (it, body) => {
          const fresh = p.restoring && !pictures.has(it);
          build(it, body);
          if (fresh) readPictures(it);
        },
        apply: (it) => draw(it),
      });
      return item;
    },
  });

  // The pictures go out as side files with the page.
  const handler = C.itemTypes[TYPE];
  const baseSerialize = handler.serialize;
  handler.serialize = function serialize(item, entry, assets) {
    baseSerialize(item, entry, assets);
    entry.slides = normalizeSlides(entry.slides);
    const pics = picturesOf(item);
    if (Array.isArray(assets)) {
      entry.slides.forEach((s) => {
        if (s.kind === 'image' && pics[s.file]) assets.push({ filename: s.file, data: pics[s.file], encoding: 'base64' });
      });
    }
  };

  C.createPdfDoc = (x, y, w, h, opts, id) => {
    const o = isPlain(opts) ? opts : {};
    const item = spec.make(x, y, Number(w) > 0 ? w : 460, Number(h) > 0 ? h : 560, { slides: normalizeSlides(o.slides) }, id);
    if (item && str(o.title)) {
      item.title = str(o.title);
      draw(item);
    }
    return item;
  };
  C._pdfdoc = { normalizeSlides, pdfSafe, wrap, buildPdf, addPicture, captureArea, exportPdf, present, picturesOf, loadPdfLib, bytesToBase64, base64ToBytes, PAGE_W, PAGE_H };
})(window.Vantrel, window);
