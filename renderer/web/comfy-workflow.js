/*
 * The ComfyUI workflow box: item type `comfy-workflow`, made by C.createComfyWorkflow. It holds
 * one workflow of a ComfyUI server the user runs; its form edits the prompts, the sampler's
 * seed, steps and guidance and binds image inputs to pictures on the page; Queue runs it
 * through C.comfy and places the output images beside the box; Graph swaps the form for the
 * server's own page in an embedded browser view, places what the user generates there and
 * stores the graph edited there when the user leaves it (one `comfyState` undo record).
 * Registers C.createComfyWorkflow, C.mountComfySlotForm, C.tryImportComfyWorkflowDrop (in a
 * wrap of C.importDroppedPaths), C.comfyWorkflow and C.COMFY_DEFAULT_SIZE.
 *
 * Safety: workflow files over 16 MiB are refused unread and parsed in a guard; a graph read
 * from the embedded page over 16 MiB is ignored and adopted only when it is a workflow; output
 * images are placed only when their bytes are a picture within the image limits.
 * Needs comfy-client.js and power-embed.js; uses C.images, C.imageSniff, C.getComfyEndpoint,
 * C.setComfyEndpoint and the bridge's dialogs and files, looked up at use.
 */
(function (C, global) {
  'use strict';

  const TYPE = 'comfy-workflow';
  const DEFAULT_SIZE = Object.freeze({ w: 420, h: 480 });
  const MIN_SIZE = { w: 280, h: 220 };
  const PING_MS = 20000;
  const WATCH_MS = 2000;
  const MAX_FILE_BYTES = 16 * 1024 * 1024;
  const FILTERS = [{ name: 'ComfyUI workflow', extensions: ['json'] }];
  const GRAPH_SCRIPT = '(function(){try{var a=window.app;if(!a||!a.graph||typeof a.graph.serialize!=="function")return null;'
    + 'return JSON.stringify(a.graph.serialize());}catch(e){return null;}})()';
  const STATUS_TEXT = { live: 'Queuing\u2026', uploading: 'Uploading image\u2026', queued: 'Queued', running: 'Running', viewing: 'Fetching image\u2026' };

  const doc = global.document;
  const K = () => C.comfy;
  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const textOf = (v) => (v === undefined || v === null ? '' : String(v));
  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);
  const copy = (v) => (v === undefined || v === null ? null : JSON.parse(JSON.stringify(v)));
  const baseName = (p) => textOf(p).split(/[\\/]/).pop();
  const errText = (err) => (err && err.message ? err.message : textOf(err));

  function toast(message, type) {
    if (fn('showToast')) C.showToast(message, type ? { type } : undefined);
  }
  function markDirty() {
    if (fn('markDirty')) C.markDirty();
  }
  function refreshInfo() {
    if (fn('refreshInfoWindow')) C.refreshInfoWindow();
  }

  const el = (tag, cls, text) => Object.assign(doc.createElement(tag), cls ? { className: cls } : {},
    text === undefined ? {} : { textContent: text });

  // A button of the box: pressing it neither moves the box nor reaches the page.
  function button(cls, label, title, onClick) {
    const b = Object.assign(el('button', cls, label), { type: 'button', title: title || '' });
    b.addEventListener('pointerdown', (e) => e.stopPropagation());
    b.addEventListener('click', (e) => { e.stopPropagation(); onClick(e); });
    return b;
  }

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function signature(workflow) {
    if (!workflow) return 'empty';
    const s = JSON.stringify(workflow);
    let h = 0;
    for (let i = 0; i < s.length; i += 1) h = (Math.imul(h, 31) + s.charCodeAt(i)) | 0;
    return `${s.length}:${h >>> 0}`;
  }

  function emptySlots() {
    return { prompts: {}, sampler: {}, images: {} };
  }

  function cleanSlots(raw) {
    const s = emptySlots();
    if (!isObj(raw)) return s;
    if (isObj(raw.prompts)) Object.keys(raw.prompts).forEach((k) => { if (typeof raw.prompts[k] === 'string') s.prompts[k] = raw.prompts[k]; });
    if (isObj(raw.sampler)) ['seed', 'steps', 'cfg'].forEach((k) => { if (raw.sampler[k] !== undefined && raw.sampler[k] !== null && raw.sampler[k] !== '') s.sampler[k] = raw.sampler[k]; });
    if (isObj(raw.images)) {
      Object.keys(raw.images).forEach((k) => {
        const b = raw.images[k];
        if (isObj(b) && b.itemId) s.images[k] = { itemId: String(b.itemId), label: textOf(b.label) };
      });
    }
    return s;
  }

  function asWorkflow(value) {
    let v = value;
    if (typeof v === 'string') v = K().parseJson(v);
    return K().sniffComfy(v) ? v : null;
  }

  // The overrides that still fit a workflow: prompt keys, image node ids and the sampler.
  function keptSlots(slots, workflow) {
    const found = K().extractSlots(workflow);
    const s = emptySlots();
    const keys = new Set(found.prompts.map((p) => p.key));
    Object.keys(slots.prompts).forEach((k) => { if (keys.has(k)) s.prompts[k] = slots.prompts[k]; });
    const ids = new Set(found.images.map((i) => i.nodeId));
    Object.keys(slots.images).forEach((k) => { if (ids.has(k)) s.images[k] = slots.images[k]; });
    if (found.sampler) s.sampler = Object.assign({}, slots.sampler);
    return s;
  }

  // ---------------------------------------------------------------------------------------
  // State records

  function stateOf(item) {
    return { workflow: copy(item.workflow), slots: copy(item.slots), endpoint: item.endpoint, name: item.name, lastRun: item.lastRun };
  }

  function applyState(item, s) {
    if (!s) return;
    item.workflow = copy(s.workflow);
    item.slots = cleanSlots(s.slots);
    item.endpoint = K().normalizeEndpoint(s.endpoint);
    item.name = textOf(s.name) || 'ComfyUI';
    item.lastRun = textOf(s.lastRun);
    item._comfy.render();
  }

  function pushState(item, before) {
    const after = stateOf(item);
    if (JSON.stringify(before) === JSON.stringify(after)) return false;
    if (fn('pushUndo') && !C.state.isUndoRedoing) C.pushUndo({ type: 'comfyState', itemId: item.id, before, after });
    markDirty();
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // Image binding

  let lastImage = null;
  const isImage = (it) => Boolean(it && it.type === 'image');
  function selectedImage() {
    const sel = C.state && C.state.selectedItems ? Array.from(C.state.selectedItems) : [];
    return sel.filter(isImage).pop() || null;
  }
  doc.addEventListener('pointerdown', () => {
    const img = selectedImage();
    if (img) lastImage = img;
  }, true);

  function labelOf(it) {
    return textOf(it.name) || baseName(it.filePath || it.fileName) || 'image';
  }

  function bindImage(item, nodeId) {
    let img = selectedImage();
    if (!img && lastImage && C.state.selectableItems.includes(lastImage)) img = lastImage;
    if (!img) {
      toast('Select an image on the page, then click Use selected image', 'warn');
      return false;
    }
    const before = stateOf(item);
    item.slots.images[String(nodeId)] = { itemId: img.id, label: labelOf(img) };
    pushState(item, before);
    item._comfy.render();
    return true;
  }

  function clearImage(item, nodeId) {
    const before = stateOf(item);
    delete item.slots.images[String(nodeId)];
    pushState(item, before);
    item._comfy.render();
  }

  // ---------------------------------------------------------------------------------------
  // The slot form (box and Info window)

  function hintFor(item) {
    const sum = K().summarize(item.workflow);
    if (!sum.format) return 'Drop a ComfyUI workflow JSON, or use Load. Enable Dev mode in ComfyUI, then Save (API Format).';
    if (sum.format === 'ui') return `UI format, ${sum.nodes} nodes. Queue converts it once ComfyUI is running. Save (API Format) is the reliable file.`;
    return `API format, ${sum.nodes} nodes. Queue sends this graph to ${item.endpoint}.`;
  }

  function imageText(item, slot) {
    const b = item.slots.images[slot.nodeId];
    if (b) return `Page: ${b.label}`;
    return slot.filename || 'image';
  }

  function mountComfySlotForm(parent, item, variant) {
    const inspector = variant === 'inspector';
    const form = el('div', `comfy-form comfy-form-${inspector ? 'inspector' : 'box'}`);
    const fields = []; // [element, () => value]
    const slots = K().extractSlots(item.workflow);
    const row = (label, control) => {
      const r = el('label', 'comfy-row');
      r.append(el('span', 'comfy-label', label), control);
      form.appendChild(r);
    };
    if (inspector) {
      form.appendChild(el('div', 'comfy-hint', hintFor(item)));
      const ep = el('input', 'comfy-input comfy-endpoint');
      ep.value = item.endpoint;
      ep.addEventListener('change', () => item._comfy.setEndpoint(ep.value));
      fields.push([ep, () => item.endpoint]);
      row('Endpoint', ep);
    }
    if (!item.workflow) {
      if (!inspector) form.appendChild(el('div', 'comfy-hint', 'Drop a ComfyUI workflow JSON here, or Load one. In ComfyUI: Settings, Enable Dev mode, then Save (API Format).'));
    } else {
      slots.prompts.forEach((p) => {
        const ta = el('textarea', 'comfy-input comfy-prompt');
        ta.dataset.key = p.key;
        const value = () => (typeof item.slots.prompts[p.key] === 'string' ? item.slots.prompts[p.key] : p.text);
        ta.value = value();
        ta.rows = 3;
        ta.addEventListener('input', () => {
          item.slots.prompts[p.key] = ta.value;
          markDirty();
        });
        fields.push([ta, value]);
        row(p.title || 'Prompt', ta);
      });
      if (slots.sampler) {
        ['seed', 'steps', 'cfg'].forEach((k) => {
          const has = item.slots.sampler[k] !== undefined;
          if (slots.sampler[k] === null && !has) return;
          const input = el('input', `comfy-input comfy-${k}`);
          input.dataset.field = k;
          const value = () => textOf(item.slots.sampler[k] !== undefined ? item.slots.sampler[k] : slots.sampler[k]);
          input.value = value();
          input.addEventListener('change', () => {
            const before = stateOf(item);
            if (input.value.trim() === '') delete item.slots.sampler[k];
            else item.slots.sampler[k] = input.value;
            pushState(item, before);
          });
          fields.push([input, value]);
          row(k, input);
        });
      }
      slots.images.forEach((s) => {
        const box = el('div', 'comfy-image');
        box.dataset.node = s.nodeId;
        const file = el('span', 'comfy-image-file', imageText(item, s));
        box.append(el('span', 'comfy-label', s.title || 'Load Image'), file,
          button('comfy-btn comfy-use', 'Use selected image', '', () => bindImage(item, s.nodeId)));
        if (item.slots.images[s.nodeId]) box.appendChild(button('comfy-btn comfy-clear', 'Clear', '', () => clearImage(item, s.nodeId)));
        fields.push([file, () => imageText(item, s)]);
        form.appendChild(box);
      });
    }
    const last = el('div', 'comfy-last', item.lastRun);
    fields.push([last, () => item.lastRun]);
    form.appendChild(last);
    parent.appendChild(form);
    const handle = {
      form,
      refresh() {
        const focused = doc.activeElement;
        fields.forEach(([node, value]) => {
          if (node === focused) return;
          const v = value();
          if ('value' in node && node.tagName !== 'SPAN' && node.tagName !== 'DIV') {
            if (node.value !== v) node.value = v;
          } else if (node.textContent !== v) {
            node.textContent = v;
          }
        });
      },
    };
    parent.comfyForm = handle;
    return handle;
  }

  // The shape the form depends on: a form is rebuilt when it changes, else refreshed.
  function formShape(item) {
    return `${signature(item.workflow)}|${Object.keys(item.slots.images).sort().join(',')}|${JSON.stringify(Object.keys(item.slots.sampler).sort())}`;
  }

  // ---------------------------------------------------------------------------------------
  // Workflow files

  async function readWorkflowFile(path) {
    const a = C.api || {};
    try {
      if (typeof a.getFileSize === 'function') {
        const size = Number(await a.getFileSize(path));
        if (size > MAX_FILE_BYTES) return { error: 'That workflow file is larger than 16 MiB' };
      }
      const text = String(await a.readFile(path, 'utf8'));
      if (text.length > MAX_FILE_BYTES) return { error: 'That workflow file is larger than 16 MiB' };
      return { text };
    } catch (err) {
      return { error: `Load failed: ${errText(err)}` };
    }
  }

  function replaceWorkflow(item, workflow, fileName) {
    if (item._comfy.running) {
      toast('Interrupt the queue first', 'warn');
      return false;
    }
    if (!K().sniffComfy(workflow)) {
      toast('Not a ComfyUI workflow', 'error');
      return false;
    }
    const before = stateOf(item);
    item.workflow = copy(workflow);
    item.slots = emptySlots();
    item.name = baseName(fileName).replace(/\.json$/i, '') || 'ComfyUI';
    item.lastRun = '';
    pushState(item, before);
    item._comfy.render();
    toast(`Loaded ${baseName(fileName)}`);
    return true;
  }

  async function loadFromFile(item) {
    if (item._comfy.running) {
      toast('Interrupt the queue first', 'warn');
      return false;
    }
    const a = C.api || {};
    if (typeof a.showOpenDialog !== 'function') return false;
    let path;
    try {
      const answer = await a.showOpenDialog({ title: 'Load ComfyUI workflow', filters: FILTERS, properties: ['openFile'] });
      path = answer && !answer.canceled && Array.isArray(answer.filePaths) ? answer.filePaths[0] : null;
    } catch (err) {
      toast(`Load failed: ${errText(err)}`, 'error');
      return false;
    }
    if (!path) return false;
    const read = await readWorkflowFile(path);
    if (read.error) {
      toast(read.error, 'error');
      return false;
    }
    const parsed = K().parseJson(read.text);
    if (parsed === null) {
      toast('Not valid JSON', 'error');
      return false;
    }
    return replaceWorkflow(item, parsed, path);
  }

  async function exportToFile(item) {
    if (!item.workflow) {
      toast('Nothing to export', 'warn');
      return false;
    }
    const a = C.api || {};
    if (typeof a.showSaveDialog !== 'function') return false;
    try {
      const answer = await a.showSaveDialog({ title: 'Export ComfyUI workflow', defaultPath: `${item.name || 'workflow'}.json`, filters: FILTERS });
      const path = answer && !answer.canceled ? answer.filePath : null;
      if (!path) return false;
      await a.writeFile(path, JSON.stringify(item.workflow, null, 2), 'utf8');
      toast(`Exported ${baseName(path)}`);
      return true;
    } catch (err) {
      toast(`Export failed: ${errText(err)}`, 'error');
      return false;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Placing outputs

  function loadImage(src) {
    return new Promise((resolve) => {
      const img = new global.Image();
      img.onload = () => resolve(img);
      img.onerror = () => resolve(null);
      img.src = src;
    });
  }

  // Sniffing reads only a picture's head, and decoding all of a large picture's Base64 in the
  // page took most of a second for 20 MB; so the head is decoded first, and the whole only when
  // the head does not tell what the picture is and how large.
  const SNIFF_HEAD_CHARS = 1 << 18; // a multiple of 4: 192 KiB of bytes

  // {sniffed, byteLength} of a picture's Base64; throws where it is not Base64.
  function sniffBase64(b64) {
    if (b64.length > SNIFF_HEAD_CHARS && b64.length % 4 === 0) {
      const sniffed = C.imageSniff.sniff(K().base64ToBytes(b64.slice(0, SNIFF_HEAD_CHARS)));
      if (sniffed && sniffed.w > 0 && sniffed.h > 0) {
        const padding = b64.endsWith('==') ? 2 : b64.endsWith('=') ? 1 : 0;
        return { sniffed, byteLength: (b64.length / 4) * 3 - padding };
      }
    }
    const bytes = K().base64ToBytes(b64);
    return { sniffed: C.imageSniff.sniff(bytes), byteLength: bytes.length };
  }

  // A picture as {dataUrl, w, h} within the image limits, or null.
  async function checkedPicture(dataUrl) {
    const m = /^data:[^,]*;base64,(.*)$/s.exec(dataUrl);
    if (!m || !C.imageSniff) return null;
    let sniffed;
    let byteLength;
    try {
      ({ sniffed, byteLength } = sniffBase64(m[1]));
    } catch (err) {
      return null;
    }
    const plan = C.imageSniff.plan(sniffed, byteLength);
    if (plan.action === 'refuse' || sniffed.mime === 'image/svg+xml') return null;
    const url = `data:${sniffed.mime};base64,${m[1]}`;
    const img = await loadImage(url);
    if (!img || !(img.naturalWidth > 0)) return null;
    if (plan.action !== 'scale') return { dataUrl: url, w: img.naturalWidth, h: img.naturalHeight };
    const canvas = doc.createElement('canvas');
    canvas.width = plan.w;
    canvas.height = plan.h;
    canvas.getContext('2d').drawImage(img, 0, 0, plan.w, plan.h);
    return { dataUrl: canvas.toDataURL('image/png'), w: plan.w, h: plan.h };
  }

  async function placeOutputs(item, images) {
    let prev = item;
    let placed = 0;
    for (const out of images) {
      const pic = await checkedPicture(out.dataUrl);
      if (!pic || !C.images || typeof C.images.placeEditedImageBeside !== 'function') continue;
      const made = C.images.placeEditedImageBeside(prev, pic.dataUrl, pic.w, pic.h);
      if (!made) continue;
      if (out.filename && !made.name) made.name = out.filename;
      prev = made;
      placed += 1;
    }
    return placed;
  }

  // ---------------------------------------------------------------------------------------
  // The box

  function build(x, y, w, h) {
    const wrapper = C.createSelectableWrapper(x, y, w, h);
    wrapper.classList.add('comfy-wrapper');
    const grip = el('div', 'comfy-grip');
    const toolbar = el('div', 'comfy-toolbar');
    const body = el('div', 'comfy-body');
    const formHost = el('div', 'comfy-form-host');
    const host = el('div', 'pe-embed-host comfy-embed-host');
    host.appendChild(el('div', 'pe-engage-hint', 'Click to open ComfyUI'));
    body.append(formHost, host);
    wrapper.append(grip, toolbar, body);
    return { wrapper, grip, toolbar, body, formHost, host };
  }

  function createComfyWorkflow(x, y, w, h, options, id) {
    const o = isObj(options) ? options : {};
    const restoring = Boolean(id);
    let bw = Number(w);
    let bh = Number(h);
    if (!(bw >= 200) || !(bh >= 180)) {
      bw = DEFAULT_SIZE.w;
      bh = DEFAULT_SIZE.h;
    }
    const ui = build(Number(x) || 0, Number(y) || 0, bw, bh);
    if (C.dom && C.dom.fileLayer) C.dom.fileLayer.appendChild(ui.wrapper);
    const remembered = fn('getComfyEndpoint') ? C.getComfyEndpoint() : '';
    const item = C.registerSelectable(ui.wrapper, TYPE, {}, id);
    item.workflow = asWorkflow(o.workflow);
    item.endpoint = K().normalizeEndpoint(textOf(o.endpoint) || remembered);
    item.slots = cleanSlots(o.slots);
    item.name = textOf(o.name) || 'ComfyUI';
    item.lastRun = textOf(o.lastRun);
    item.view = 'slots';
    const rt = {
      live: false, running: false, stop: false, promptId: '', status: '', ctl: null, pingTimer: 0,
      watch: null, form: null, shape: '',
    };
    item._comfy = rt;

    const queueBtn = button('comfy-btn comfy-queue', 'Queue', 'Send this workflow to ComfyUI', () => queue(item));
    const stopBtn = button('comfy-btn comfy-interrupt', 'Interrupt', 'Stop the running prompt', () => interruptRun(item));
    const loadBtn = button('comfy-btn comfy-load', 'Load\u2026', 'Load a ComfyUI workflow', () => loadFromFile(item));
    const exportBtn = button('comfy-btn comfy-export', 'Export\u2026', 'Export this workflow', () => exportToFile(item));
    const graphBtn = button('comfy-btn comfy-graph', 'Graph', 'Show the ComfyUI page at this box\u2019s endpoint', () => toggleGraph(item));
    const dot = el('span', 'comfy-dot down');
    const status = el('span', 'comfy-status');
    ui.toolbar.append(queueBtn, stopBtn, loadBtn, exportBtn, graphBtn, dot, status);

    rt.paint = () => {
      ui.grip.textContent = item.name || 'ComfyUI';
      stopBtn.disabled = !rt.running;
      queueBtn.disabled = rt.running;
      dot.classList.toggle('live', rt.live);
      dot.classList.toggle('down', !rt.live);
      status.textContent = rt.running ? rt.status : (rt.live ? 'live' : 'down');
      graphBtn.classList.toggle('active', item.view === 'graph');
      ui.formHost.hidden = item.view === 'graph';
      ui.host.hidden = item.view !== 'graph';
    };
    rt.render = () => {
      const shape = formShape(item);
      if (!rt.form || rt.shape !== shape) {
        ui.formHost.textContent = '';
        rt.form = mountComfySlotForm(ui.formHost, item, 'box');
        rt.shape = shape;
      } else {
        rt.form.refresh();
      }
      rt.paint();
      refreshInfo();
    };
    rt.setEndpoint = (value) => {
      const before = stateOf(item);
      item.endpoint = K().normalizeEndpoint(value);
      if (fn('setComfyEndpoint')) C.setComfyEndpoint(item.endpoint);
      pushState(item, before);
      if (rt.ctl && item.view === 'graph') rt.ctl.navigate(item.endpoint);
      rt.live = false;
      pingNow(item);
      rt.render();
    };
    rt.embed = () => {
      if (rt.ctl || !C.powerEmbed || typeof C.powerEmbed.create !== 'function') return rt.ctl;
      rt.ctl = C.powerEmbed.create({
        kind: 'browser', wrapper: ui.wrapper, host: ui.host, item, initialUrl: item.endpoint, revealOnCreate: true,
        shouldShow: () => item.view === 'graph',
      });
      item._powerEmbed = rt.ctl;
      if (rt.ctl) rt.ctl.onPageLoad(() => { rt.pageLoaded = true; });
      return rt.ctl;
    };

    const unregister = fn('registerDuzurIzu')
      ? C.registerDuzurIzu(ui.wrapper, { kind: TYPE, item, interior: ['.comfy-toolbar', '.comfy-body', '.pe-embed-host'] })
      : null;
    item._unregisterDuzurIzu = typeof unregister === 'function' ? unregister : null;

    rt.pingTimer = global.setInterval(() => { if (!rt.running) pingNow(item); }, PING_MS);
    rt.render();
    if (!textOf(o.endpoint) && !remembered && !restoring) adoptRememberedEndpoint(item);
    else pingNow(item);
    if (!restoring && !C.state.isUndoRedoing && fn('pushUndo') && fn('snapshotItem')) {
      C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    }
    markDirty();
    if (o.view === 'graph') openGraph(item, true);
    return item;
  }

  // A new box before the assistants' settings were read: the workspace's endpoint once they are.
  function adoptRememberedEndpoint(item) {
    const store = C.llmChatStore;
    const read = store && typeof store.loadSettings === 'function' ? Promise.resolve().then(() => store.loadSettings()) : Promise.resolve();
    read.catch(() => {}).then(() => {
      const ep = fn('getComfyEndpoint') ? C.getComfyEndpoint() : '';
      if (ep && item.endpoint === K().DEFAULT_ENDPOINT) {
        item.endpoint = K().normalizeEndpoint(ep);
        item._comfy.render();
      }
      pingNow(item);
    });
  }

  async function pingNow(item) {
    const rt = item._comfy;
    const live = await K().ping(item.endpoint);
    if (rt.running || !C.state.selectableItems.includes(item)) return live;
    rt.live = live;
    rt.paint();
    return live;
  }

  // ---------------------------------------------------------------------------------------
  // Queue

  async function prepareUploads(item) {
    const uploads = [];
    for (const s of K().extractSlots(item.workflow).images) {
      const b = item.slots.images[s.nodeId];
      if (!b) continue;
      const img = fn('findItemById') ? C.findItemById(b.itemId) : null;
      if (!isImage(img)) return { error: `The bound image is gone (${b.label || s.title})` };
      if (!/^data:/.test(textOf(img.dataUrl))) return { error: 'That image has no pixel data to upload' };
      const up = K().dataUrlToUpload(img.dataUrl, `vantrel-${s.nodeId}.png`);
      if (!up) return { error: 'Could not read the selected image' };
      uploads.push(Object.assign({ nodeId: s.nodeId }, up));
    }
    return { uploads };
  }

  async function queue(item) {
    const rt = item._comfy;
    if (rt.running) return false;
    if (!item.workflow) {
      toast('Load a ComfyUI workflow first', 'warn');
      return false;
    }
    const prep = await prepareUploads(item);
    if (prep.error) {
      toast(prep.error, 'error');
      return false;
    }
    rt.running = true;
    rt.stop = false;
    rt.promptId = '';
    rt.status = 'Checking ComfyUI\u2026';
    rt.paint();
    const slots = K().extractSlots(item.workflow);
    let sampler = null;
    if (slots.sampler) {
      sampler = { nodeId: slots.sampler.nodeId };
      ['seed', 'steps', 'cfg'].forEach((k) => { if (item.slots.sampler[k] !== undefined) sampler[k] = item.slots.sampler[k]; });
    }
    const result = await K().runWorkflow({
      endpoint: item.endpoint,
      workflow: item.workflow,
      prompts: Object.assign({}, item.slots.prompts),
      sampler,
      uploads: prep.uploads,
      onStatus: (s) => { rt.status = STATUS_TEXT[s] || s; rt.live = true; rt.paint(); },
      onPromptId: (pid) => { rt.promptId = pid; },
      shouldStop: () => rt.stop,
    });
    if (result.interrupted) {
      item.lastRun = 'Interrupted';
    } else if (!result.ok) {
      item.lastRun = result.error;
      toast(result.error, 'error');
      if (/not running/i.test(result.error)) rt.live = false;
    } else if (!result.images.length) {
      item.lastRun = 'Finished with no images';
      toast('Finished with no images', 'warn');
    } else {
      rt.ownPrompts = (rt.ownPrompts || new Set()).add(result.promptId);
      const placed = await placeOutputs(item, result.images);
      item.lastRun = placed === 1 ? 'Placed 1 image' : `Placed ${placed} images`;
      if (!placed) toast('Could not place the output image', 'error');
    }
    if (result.promptId) (rt.ownPrompts = rt.ownPrompts || new Set()).add(result.promptId);
    rt.running = false;
    rt.status = '';
    rt.render();
    markDirty();
    return result.ok;
  }

  function interruptRun(item) {
    const rt = item._comfy;
    if (!rt.running) return;
    rt.stop = true;
    rt.status = 'Interrupting\u2026';
    rt.paint();
    K().interrupt(item.endpoint, rt.promptId || null);
  }

  // ---------------------------------------------------------------------------------------
  // Graph view

  function adopt(item, workflow) {
    if (!K().sniffComfy(workflow) || signature(workflow) === signature(item.workflow)) return false;
    item.slots = keptSlots(item.slots, workflow);
    item.workflow = copy(workflow);
    item._comfy.render();
    markDirty();
    return true;
  }

  async function readPageGraph(item) {
    const rt = item._comfy;
    if (!rt.ctl) return null;
    const answer = await rt.ctl.evalResult(GRAPH_SCRIPT);
    if (typeof answer !== 'string' || answer.length > MAX_FILE_BYTES) return null;
    const wf = K().parseJson(answer);
    return K().sniffComfy(wf) ? wf : null;
  }

  function noGraph(item, watch) {
    if (!item._comfy.pageLoaded) return;
    watch.misses += 1;
    if (watch.misses >= 2 && !watch.warned) {
      watch.warned = true;
      toast('This ComfyUI page has no graph to store', 'warn');
    }
  }

  async function watchRound(item, watch) {
    const rt = item._comfy;
    const h = await K().fetchHistory(item.endpoint);
    if (rt.watch !== watch) return;
    if (h.ok) {
      for (const pid of Object.keys(h.entries)) {
        if (watch.seen.has(pid)) continue;
        const entry = h.entries[pid];
        if (rt.ownPrompts && rt.ownPrompts.has(pid)) {
          watch.seen.add(pid);
          continue;
        }
        const st = K().promptStatus(h.entries, null, pid);
        if (st.state !== 'success') continue;
        watch.seen.add(pid);
        const images = [];
        for (const f of st.images) {
          const v = await K().viewImage(item.endpoint, f);
          if (v.ok) images.push({ dataUrl: v.dataUrl, filename: f.filename });
        }
        if (rt.watch !== watch) return;
        await placeOutputs(item, images);
        const wf = K().workflowFromHistoryEntry(entry);
        if (wf) adopt(item, wf);
      }
    }
    const graph = await readPageGraph(item);
    if (rt.watch !== watch) return;
    if (graph) adopt(item, graph);
    else noGraph(item, watch);
  }

  async function startWatch(item) {
    const rt = item._comfy;
    const watch = { seen: new Set(), timer: 0, busy: false, misses: 0, warned: false };
    rt.watch = watch;
    const h = await K().fetchHistory(item.endpoint);
    if (rt.watch !== watch) return;
    if (h.ok) Object.keys(h.entries).forEach((pid) => watch.seen.add(pid));
    const graph = await readPageGraph(item);
    if (rt.watch !== watch) return;
    if (graph) adopt(item, graph);
    watch.timer = global.setInterval(() => {
      if (watch.busy || rt.watch !== watch) return;
      watch.busy = true;
      watchRound(item, watch).catch((err) => console.error('[comfy] watch failed', err)).then(() => { watch.busy = false; });
    }, WATCH_MS);
  }

  function stopWatch(item) {
    const rt = item._comfy;
    if (rt.watch) global.clearInterval(rt.watch.timer);
    const watch = rt.watch;
    rt.watch = null;
    return watch;
  }

  async function openGraph(item, restoring) {
    const rt = item._comfy;
    if (!restoring && !rt.live) {
      rt.live = await pingNow(item);
      if (!rt.live) {
        toast('ComfyUI is not running', 'warn');
        return false;
      }
    }
    rt.graphBefore = stateOf(item);
    item.view = 'graph';
    const ctl = rt.embed();
    if (ctl) {
      ctl.setSuspended(false);
      ctl.ensure(item.endpoint).then((r) => { if (r && r.opened) ctl.forceShow(); });
    }
    rt.paint();
    markDirty();
    startWatch(item);
    return true;
  }

  async function closeGraph(item) {
    const rt = item._comfy;
    item.view = 'slots';
    const watch = stopWatch(item);
    rt.paint();
    markDirty();
    const graph = await readPageGraph(item);
    if (rt.ctl) rt.ctl.setSuspended(true);
    if (graph) adopt(item, graph);
    else if (watch && !watch.warned) toast('This ComfyUI page has no graph to store', 'warn');
    if (rt.graphBefore) pushState(item, rt.graphBefore);
    rt.graphBefore = null;
    rt.render();
  }

  function toggleGraph(item) {
    return item.view === 'graph' ? closeGraph(item) : openGraph(item, false);
  }

  // ---------------------------------------------------------------------------------------
  // Dropping a workflow file

  async function tryImportComfyWorkflowDrop(path, ext, name, x, y) {
    if (textOf(ext).toLowerCase() !== '.json') return false;
    const read = await readWorkflowFile(path);
    if (read.error) return false;
    const wf = K().parseJson(read.text);
    if (!K().sniffComfy(wf)) return false;
    const px = Number(x) + 45;
    const py = Number(y) + 45;
    const boxes = C.state.selectableItems.filter((it) => it.type === TYPE
      && px >= it.x && py >= it.y && px <= it.x + it.w && py <= it.y + it.h);
    let target = boxes.pop() || null;
    if (!target) {
      const active = C.activeDuzurIzu;
      const rec = active && active.item ? active.item : null;
      if (rec && rec.type === TYPE) target = rec;
    }
    const fileName = textOf(name) || baseName(path);
    if (target) {
      replaceWorkflow(target, wf, fileName);
      return true;
    }
    createComfyWorkflow(Number(x) || 0, Number(y) || 0, DEFAULT_SIZE.w, DEFAULT_SIZE.h,
      { workflow: wf, name: fileName.replace(/\.json$/i, '') });
    toast(`Loaded ${fileName}`);
    return true;
  }

  if (fn('importDroppedPaths') && fn('wrap')) {
    C.wrap('importDroppedPaths', (previous) => async function importDroppedPaths(paths, unused, x, y) {
      const rest = [];
      for (const path of Array.isArray(paths) ? paths : []) {
        let taken = false;
        if (typeof path === 'string' && /\.json$/i.test(path)) {
          try {
            taken = await tryImportComfyWorkflowDrop(path, '.json', baseName(path), x, y);
          } catch (err) {
            console.error('[comfy] drop failed', err);
          }
        }
        if (!taken) rest.push(path);
      }
      if (!rest.length) return [];
      const args = Array.prototype.slice.call(arguments);
      args[0] = rest;
      return previous.apply(this, args);
    });
  }

  // ---------------------------------------------------------------------------------------
  // Registrations


  C.registerItemType(TYPE, {
    freeResize: true,
    minSize: { w: MIN_SIZE.w, h: MIN_SIZE.h },
    serialize(item, base) {
      base.workflow = copy(item.workflow);
      base.endpoint = item.endpoint;
      base.slots = copy(item.slots);
      base.name = item.name === 'ComfyUI' ? '' : textOf(item.name);
      base.lastRun = textOf(item.lastRun);
      base.view = item.view === 'graph' ? 'graph' : 'slots';
    },
    deserialize(entry) {
      return createComfyWorkflow(entry.x, entry.y, entry.w, entry.h, {
        workflow: entry.workflow, endpoint: entry.endpoint, slots: entry.slots, name: entry.name,
        lastRun: entry.lastRun, view: entry.view,
      }, entry.id);
    },
    cleanup(item) {
      const rt = item._comfy;
      if (!rt) return;
      stopWatch(item);
      global.clearInterval(rt.pingTimer);
      if (rt.ctl) rt.ctl.destroy();
      rt.ctl = null;
      if (typeof item._unregisterDuzurIzu === 'function') item._unregisterDuzurIzu();
      item._unregisterDuzurIzu = null;
    },
  });

  function replay(which) {
    return (r) => {
      const item = r && fn('findItemById') ? C.findItemById(r.itemId) : null;
      if (!item || item.type !== TYPE || !r[which]) return;
      applyState(item, r[which]);
      markDirty();
    };
  }
  C.registerUndoType('comfyState', { undo: replay('before'), redo: replay('after') });

  C.COMFY_DEFAULT_SIZE = DEFAULT_SIZE;
  C.createComfyWorkflow = createComfyWorkflow;
  C.mountComfySlotForm = mountComfySlotForm;
  C.tryImportComfyWorkflowDrop = tryImportComfyWorkflowDrop;
  C.comfyWorkflow = {
    signature, formShape, hintFor, stateOf, queue, interrupt: interruptRun, toggleGraph, replaceWorkflow,
    bindImage, loadFromFile, exportToFile, placeOutputs, adopt, sniffBase64,
  };
})(window.Vantrel, window);
