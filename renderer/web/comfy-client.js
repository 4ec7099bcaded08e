/*
 * The ComfyUI client: C.comfy, without any user interface. It recognises workflow files in
 * ComfyUI's two JSON forms (the executable "api" prompt and the editor "ui" graph), finds the
 * editable slots of a workflow (prompt texts, the sampler's seed, steps and guidance, image
 * inputs), writes edited values into a copy, converts the editor form into the executable one
 * with the server's node descriptions, uploads input images, queues the prompt, follows it to
 * the end and fetches the output images, all through the HTTP relay.
 *
 * Everything a ComfyUI server sends is outside input: JSON is parsed in a guard, and every
 * call answers { ok|success: false, error } instead of throwing.
 * Needs core.js; uses C.api.cloudHttpRequest (looked up at the moment of use).
 */
(function (C, global) {
  'use strict';

  const DEFAULT_ENDPOINT = 'http://127.0.0.1:8188';
  const TIMEOUT = Object.freeze({
    ping: 2000, upload: 30000, prompt: 30000, poll: 10000, pollGap: 1000, total: 600000, image: 60000,
  });
  const WIDGET_TYPES = new Set(['INT', 'FLOAT', 'STRING', 'BOOLEAN', 'IMAGEUPLOAD']);
  const PROMPT_FIELDS = ['text', 'text_g', 'text_l', 'clip_l', 'clip_g', 't5xxl'];
  const NEVER_CONVERTED = new Set(['Note', 'MarkdownNote', 'Reroute']);
  const NO_PROXY = 'HTTP proxy unavailable';

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const isText = (v) => typeof v === 'string';
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const numOrNull = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const errText = (err, fallback) => (err && err.message ? String(err.message) : (isText(err) && err ? err : fallback));

  function parseJson(text) {
    try {
      return JSON.parse(text);
    } catch (err) {
      return null;
    }
  }

  function normalizeEndpoint(value) {
    let s = isText(value) ? value.trim() : '';
    s = s.replace(/\/+$/, '');
    if (!s) return DEFAULT_ENDPOINT;
    if (!/^https?:\/\//i.test(s)) s = `http://${s}`;
    return s;
  }

  // ---------------------------------------------------------------------------------------
  // Recognising workflows

  const isOwnDocument = (o) => isObj(o) && ('vedavedGraphVersion' in o || 'panelVersion' in o);

  function isComfyApiPrompt(o) {
    if (!isObj(o) || isOwnDocument(o) || Array.isArray(o.nodes)) return false;
    const values = Object.values(o);
    if (!values.length) return false;
    return values.every((n) => isObj(n) && isText(n.class_type) && n.class_type !== '' && isObj(n.inputs));
  }

  function isComfyUiWorkflow(o) {
    if (!isObj(o) || isOwnDocument(o) || !Array.isArray(o.nodes) || !o.nodes.length) return false;
    const first = o.nodes[0];
    if (!isObj(first) || !isText(first.type) || typeof first.id !== 'number') return false;
    return Array.isArray(o.links) || 'last_node_id' in o;
  }

  function sniffComfy(o) {
    if (isComfyApiPrompt(o)) return 'api';
    if (isComfyUiWorkflow(o)) return 'ui';
    return '';
  }

  function summarize(o) {
    const format = sniffComfy(o);
    if (format === 'api') return { format, nodes: Object.keys(o).length };
    if (format === 'ui') return { format, nodes: o.nodes.length };
    return { format: '', nodes: 0 };
  }

  // ---------------------------------------------------------------------------------------
  // Slots

  const isPromptType = (t) => isText(t) && t.toLowerCase().includes('cliptextencode');
  const isSamplerType = (t) => isText(t) && t.startsWith('KSampler');
  const isImageType = (t) => t === 'LoadImage' || t === 'LoadImageMask';
  const uiActive = (n) => isObj(n) && n.mode !== 2 && n.mode !== 4;

  function promptTitle(base, field) {
    return field === 'text' ? base : `${base} (${field})`;
  }

  function extractSlots(workflow) {
    const out = { prompts: [], sampler: null, images: [] };
    const format = sniffComfy(workflow);
    if (format === 'api') {
      Object.keys(workflow).forEach((id) => {
        const n = workflow[id];
        const title = (isObj(n._meta) && isText(n._meta.title) && n._meta.title) || (isText(n.title) && n.title) || n.class_type;
        if (isPromptType(n.class_type)) {
          PROMPT_FIELDS.forEach((field) => {
            if (!isText(n.inputs[field])) return;
            out.prompts.push({ key: `${id}:${field}`, nodeId: id, field, title: promptTitle(title, field), text: n.inputs[field] });
          });
        } else if (isSamplerType(n.class_type) && !out.sampler) {
          out.sampler = { nodeId: id, seed: numOrNull(n.inputs.seed), steps: numOrNull(n.inputs.steps), cfg: numOrNull(n.inputs.cfg) };
        } else if (isImageType(n.class_type) && isText(n.inputs.image)) {
          out.images.push({ nodeId: id, title, filename: n.inputs.image });
        }
      });
    } else if (format === 'ui') {
      workflow.nodes.filter(uiActive).forEach((n) => {
        const id = String(n.id);
        const title = (isText(n.title) && n.title) || n.type;
        const w = Array.isArray(n.widgets_values) ? n.widgets_values : [];
        if (isPromptType(n.type)) {
          if (isText(w[0])) out.prompts.push({ key: `${id}:text`, nodeId: id, field: 'text', title, text: w[0] });
        } else if (isSamplerType(n.type) && !out.sampler) {
          const at = isText(w[1]) ? 2 : 1;
          out.sampler = { nodeId: id, seed: numOrNull(w[0]), steps: numOrNull(w[at]), cfg: numOrNull(w[at + 1]) };
        } else if (isImageType(n.type) && isText(w[0])) {
          out.images.push({ nodeId: id, title, filename: w[0] });
        }
      });
    }
    return out;
  }

  const numeric = (v) => (typeof v === 'number' && Number.isFinite(v) ? v
    : (isText(v) && v.trim() !== '' && Number.isFinite(Number(v)) ? Number(v) : null));

  function applySlots(prompt, edits) {
    const out = copy(prompt);
    if (!isComfyApiPrompt(out)) return out;
    const e = isObj(edits) ? edits : {};
    if (isObj(e.prompts)) {
      Object.keys(e.prompts).forEach((key) => {
        const at = key.lastIndexOf(':');
        if (at <= 0 || !isText(e.prompts[key])) return;
        const node = out[key.slice(0, at)];
        const field = key.slice(at + 1);
        if (!node || !isObj(node.inputs)) return;
        const cur = node.inputs[field];
        if (cur === undefined || isText(cur)) node.inputs[field] = e.prompts[key];
      });
    }
    if (isObj(e.sampler) && e.sampler.nodeId !== undefined && out[String(e.sampler.nodeId)]) {
      const inputs = out[String(e.sampler.nodeId)].inputs;
      ['seed', 'steps', 'cfg'].forEach((k) => {
        const v = numeric(e.sampler[k]);
        if (v === null) return;
        if (inputs[k] === undefined || typeof inputs[k] === 'number') inputs[k] = v;
      });
    }
    if (isObj(e.images)) {
      Object.keys(e.images).forEach((id) => {
        const name = e.images[id];
        if (!isText(name) || !name || !out[id]) return;
        out[id].inputs.image = name;
      });
    }
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // Editor form to executable form

  function inputOrder(desc) {
    const order = isObj(desc.input_order) ? desc.input_order : null;
    const input = isObj(desc.input) ? desc.input : {};
    const list = [];
    ['required', 'optional'].forEach((group) => {
      const names = order && Array.isArray(order[group]) ? order[group] : Object.keys(isObj(input[group]) ? input[group] : {});
      names.forEach((name) => {
        const spec = isObj(input[group]) ? input[group][name] : undefined;
        list.push({ name: String(name), spec });
      });
    });
    return list;
  }

  function specType(spec) {
    if (!Array.isArray(spec)) return '';
    if (Array.isArray(spec[0])) return 'COMBO';
    return isText(spec[0]) ? spec[0] : '';
  }

  const isLinkType = (t) => t !== 'COMBO' && t !== '' && !WIDGET_TYPES.has(t);

  function uiToApi(workflow, objectInfo) {
    const info = isObj(objectInfo) ? objectInfo : {};
    const prompt = {};
    const missing = [];
    if (!isComfyUiWorkflow(workflow)) return { prompt, missing };
    const links = new Map();
    (Array.isArray(workflow.links) ? workflow.links : []).forEach((l) => {
      if (Array.isArray(l) && l.length >= 3) links.set(l[0], { from: l[1], slot: l[2] });
      else if (isObj(l) && l.id !== undefined) links.set(l.id, { from: l.origin_id, slot: l.origin_slot });
    });
    const nodes = new Map();
    workflow.nodes.forEach((n) => { if (isObj(n)) nodes.set(n.id, n); });

    // The real source of a link, through Reroute nodes; null for a cycle or a dangling link.
    function source(linkId) {
      const seen = new Set();
      let link = links.get(linkId);
      while (link) {
        const from = nodes.get(link.from);
        if (!from) return null;
        if (from.type !== 'Reroute') return [String(from.id), link.slot];
        if (seen.has(from.id)) return null;
        seen.add(from.id);
        const ins = Array.isArray(from.inputs) ? from.inputs : [];
        const next = ins.find((i) => isObj(i) && i.link !== null && i.link !== undefined);
        if (!next) return null;
        link = links.get(next.link);
      }
      return null;
    }

    workflow.nodes.forEach((n) => {
      if (!uiActive(n) || !isText(n.type) || NEVER_CONVERTED.has(n.type)) return;
      const inputs = {};
      const linked = new Set();
      (Array.isArray(n.inputs) ? n.inputs : []).forEach((i) => {
        if (!isObj(i) || !isText(i.name) || i.link === null || i.link === undefined) return;
        linked.add(i.name);
        const src = source(i.link);
        if (src) inputs[i.name] = src;
      });
      const desc = info[n.type];
      const w = n.widgets_values;
      if (Array.isArray(w) && w.length) {
        if (!isObj(desc)) {
          if (!missing.includes(n.type)) missing.push(n.type);
        } else {
          let at = 0;
          for (const { name, spec } of inputOrder(desc)) {
            if (at >= w.length) break;
            const type = specType(spec);
            if (isLinkType(type) || linked.has(name)) continue;
            const value = w[at];
            at += 1;
            if (type === 'IMAGEUPLOAD') continue;
            inputs[name] = value;
            if (Array.isArray(spec) && isObj(spec[1]) && spec[1].control_after_generate) at += 1;
          }
        }
      } else if (isObj(w)) {
        Object.keys(w).forEach((k) => { if (!linked.has(k)) inputs[k] = w[k]; });
      }
      prompt[String(n.id)] = {
        class_type: n.type,
        inputs,
        _meta: { title: (isText(n.title) && n.title) || n.type },
      };
    });
    return { prompt, missing };
  }

  // ---------------------------------------------------------------------------------------
  // Bytes

  function utf8(text) {
    return new global.TextEncoder().encode(text);
  }

  function concatBytes(parts) {
    const total = parts.reduce((s, p) => s + p.length, 0);
    const out = new Uint8Array(total);
    let at = 0;
    parts.forEach((p) => { out.set(p, at); at += p.length; });
    return out;
  }

  function bytesToBase64(bytes) {
    const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes || []);
    let bin = '';
    for (let i = 0; i < b.length; i += 32768) bin += String.fromCharCode.apply(null, b.subarray(i, i + 32768));
    return global.btoa(bin);
  }

  function base64ToBytes(b64) {
    const bin = global.atob(String(b64 || ''));
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i += 1) out[i] = bin.charCodeAt(i);
    return out;
  }

  const cleanName = (s) => String(s).replace(/[\r\n"]/g, '');

  function buildMultipart(file) {
    const f = isObj(file) ? file : {};
    const boundary = `----VantrelComfy${Math.floor(Math.random() * 0xffffffff).toString(16)}${Date.now().toString(16)}`;
    const name = cleanName(isText(f.filename) && f.filename ? f.filename : 'image.png') || 'image.png';
    const mime = cleanName(isText(f.mime) && f.mime ? f.mime : 'image/png');
    const bytes = f.bytes instanceof Uint8Array ? f.bytes : new Uint8Array(f.bytes || []);
    const body = concatBytes([
      utf8(`--${boundary}\r\nContent-Disposition: form-data; name="image"; filename="${name}"\r\nContent-Type: ${mime}\r\n\r\n`),
      bytes,
      utf8(`\r\n--${boundary}\r\nContent-Disposition: form-data; name="overwrite"\r\n\r\ntrue\r\n--${boundary}--\r\n`),
    ]);
    return { body, boundary, contentType: `multipart/form-data; boundary=${boundary}` };
  }

  function dataUrlToUpload(dataUrl, name) {
    const m = /^data:([^;,]*)((?:;[^;,]*)*);base64,(.*)$/s.exec(isText(dataUrl) ? dataUrl : '');
    if (!m) return null;
    const mime = (m[1] || 'image/png').toLowerCase();
    let bytes;
    try {
      bytes = base64ToBytes(m[3].replace(/\s+/g, ''));
    } catch (err) {
      return null;
    }
    const ext = /jpe?g/.test(mime) ? 'jpg' : (mime.includes('webp') ? 'webp' : 'png');
    let filename = (isText(name) && name.trim()) ? name.trim() : `vantrel.${ext}`;
    filename = filename.replace(/[\\/]/g, '_');
    const dot = filename.lastIndexOf('.');
    const stem = dot > 0 ? filename.slice(0, dot) : filename;
    filename = `${stem}.${ext}`;
    return { filename, mime, bytes };
  }

  // ---------------------------------------------------------------------------------------
  // History and status

  function entryOf(history, id) {
    if (!isObj(history)) return null;
    if (id !== undefined && id !== null && isObj(history[id])) return history[id];
    if ('outputs' in history || 'status' in history) return history;
    const keys = Object.keys(history);
    if (keys.length === 1 && isObj(history[keys[0]]) && 'outputs' in history[keys[0]]) return history[keys[0]];
    return null;
  }

  function historyImageFiles(entry) {
    const out = [];
    const outputs = isObj(entry) && isObj(entry.outputs) ? entry.outputs : {};
    Object.keys(outputs).forEach((nodeId) => {
      const node = outputs[nodeId];
      if (!isObj(node)) return;
      Object.keys(node).forEach((k) => {
        if (!Array.isArray(node[k])) return;
        node[k].forEach((f) => {
          if (!isObj(f) || !isText(f.filename) || !f.filename) return;
          const type = isText(f.type) && f.type ? f.type : 'output';
          if (type !== 'output' && type !== 'temp') return;
          out.push({ nodeId, filename: f.filename, subfolder: isText(f.subfolder) ? f.subfolder : '', type });
        });
      });
    });
    return out;
  }

  function workflowFromHistoryEntry(entry) {
    const p = isObj(entry) && Array.isArray(entry.prompt) ? entry.prompt : [];
    const extra = isObj(p[3]) && isObj(p[3].extra_pnginfo) ? p[3].extra_pnginfo.workflow : null;
    if (sniffComfy(extra)) return copy(extra);
    if (isComfyApiPrompt(p[2])) return copy(p[2]);
    return null;
  }

  function inQueue(rows, id) {
    return (Array.isArray(rows) ? rows : []).some((r) => (Array.isArray(r) ? r[1] === id : isObj(r) && r.prompt_id === id));
  }

  function promptStatus(history, queue, id) {
    const entry = entryOf(history, id);
    const images = entry ? historyImageFiles(entry) : [];
    if (entry && isObj(entry.status)) {
      const st = entry.status;
      if (st.status_str === 'error') {
        let message = '';
        const msgs = Array.isArray(st.messages) ? st.messages : [];
        const ex = msgs.find((m) => Array.isArray(m) && m[0] === 'execution_error');
        if (ex && isObj(ex[1])) message = (isText(ex[1].exception_message) && ex[1].exception_message) || (isText(ex[1].exception_type) && ex[1].exception_type) || '';
        return { state: 'error', error: message || st.status_str || 'ComfyUI reported an error', images, entry };
      }
      if (st.completed || st.status_str === 'success') return { state: 'success', images, entry };
    } else if (entry && images.length) {
      return { state: 'success', images, entry };
    }
    const q = isObj(queue) ? queue : {};
    if (inQueue(q.queue_running, id)) return { state: 'running', images, entry };
    if (inQueue(q.queue_pending, id)) return { state: 'queued', images, entry };
    return { state: 'missing', images, entry };
  }

  // ---------------------------------------------------------------------------------------
  // Server calls

  function requester(request) {
    if (typeof request === 'function') return request;
    const api = C.api;
    return api && typeof api.cloudHttpRequest === 'function' ? api.cloudHttpRequest.bind(api) : null;
  }

  async function relay(request, opts) {
    const send = requester(request);
    if (!send) return { success: false, error: NO_PROXY };
    try {
      const r = await send(opts);
      return isObj(r) ? r : { success: false, error: 'HTTP request failed' };
    } catch (err) {
      return { success: false, error: errText(err, 'HTTP request failed') };
    }
  }

  async function jsonCall(request, opts) {
    const r = await relay(request, opts);
    if (!r.success) {
      const out = { ok: false, error: errText(r.error, 'HTTP request failed') };
      if (r.networkError) out.networkError = true;
      return out;
    }
    const status = Number(r.status) || 0;
    const json = parseJson(isText(r.body) ? r.body : '');
    if (status >= 400) {
      const e = isObj(json) ? json.error : null;
      const message = (isObj(e) && isText(e.message) && e.message) || (isText(e) && e)
        || (isObj(json) && isText(json.message) && json.message) || `HTTP ${status}`;
      return { ok: false, status, error: message, json };
    }
    return { ok: true, status, json, body: r.body };
  }

  const JSON_HEADERS = { 'Content-Type': 'application/json' };

  async function ping(endpoint, request) {
    const r = await relay(request, { url: `${normalizeEndpoint(endpoint)}/system_stats`, method: 'GET', timeout: TIMEOUT.ping });
    return Boolean(r.success && Number(r.status) >= 200 && Number(r.status) < 400);
  }

  const objectInfo = (endpoint, request) => jsonCall(request, { url: `${normalizeEndpoint(endpoint)}/object_info`, method: 'GET', timeout: TIMEOUT.prompt });

  async function uploadImage(endpoint, file, request) {
    const mp = buildMultipart(file);
    const r = await jsonCall(request, {
      url: `${normalizeEndpoint(endpoint)}/upload/image`,
      method: 'POST',
      headers: { 'Content-Type': mp.contentType },
      body: bytesToBase64(mp.body),
      bodyEncoding: 'base64',
      timeout: TIMEOUT.upload,
    });
    if (!r.ok) return { ok: false, error: r.error || 'Image upload failed' };
    const j = isObj(r.json) ? r.json : {};
    if (!isText(j.name) || !j.name) return { ok: false, error: 'Image upload failed' };
    return { ok: true, name: isText(j.subfolder) && j.subfolder ? `${j.subfolder}/${j.name}` : j.name };
  }

  function postPrompt(endpoint, prompt, clientId, request) {
    return jsonCall(request, {
      url: `${normalizeEndpoint(endpoint)}/prompt`,
      method: 'POST',
      headers: JSON_HEADERS,
      body: JSON.stringify({ prompt, client_id: clientId }),
      timeout: TIMEOUT.prompt,
    });
  }

  async function interrupt(endpoint, promptId, request) {
    const base = normalizeEndpoint(endpoint);
    const calls = [jsonCall(request, { url: `${base}/interrupt`, method: 'POST', headers: JSON_HEADERS, body: '{}', timeout: TIMEOUT.prompt })];
    if (promptId) {
      calls.push(jsonCall(request, {
        url: `${base}/queue`, method: 'POST', headers: JSON_HEADERS, body: JSON.stringify({ delete: [promptId] }), timeout: TIMEOUT.prompt,
      }));
    }
    await Promise.all(calls);
  }

  async function readStatus(endpoint, promptId, request) {
    const base = normalizeEndpoint(endpoint);
    const [h, q] = await Promise.all([
      jsonCall(request, { url: `${base}/history/${encodeURIComponent(promptId)}`, method: 'GET', timeout: TIMEOUT.poll }),
      jsonCall(request, { url: `${base}/queue`, method: 'GET', timeout: TIMEOUT.poll }),
    ]);
    if (!h.ok) return { ok: false, error: h.error, networkError: h.networkError };
    return { ok: true, status: promptStatus(h.json, q.ok ? q.json : null, promptId) };
  }

  async function fetchHistory(endpoint, request) {
    const r = await jsonCall(request, { url: `${normalizeEndpoint(endpoint)}/history?max_items=8`, method: 'GET', timeout: TIMEOUT.poll });
    if (!r.ok) return { ok: false, error: r.error };
    return { ok: true, entries: isObj(r.json) ? r.json : {} };
  }

  function mimeOfName(name) {
    const n = String(name).toLowerCase();
    if (n.endsWith('.jpg') || n.endsWith('.jpeg')) return 'image/jpeg';
    if (n.endsWith('.webp')) return 'image/webp';
    return 'image/png';
  }

  async function viewImage(endpoint, file, request) {
    const f = isObj(file) ? file : {};
    const q = `filename=${encodeURIComponent(f.filename || '')}&subfolder=${encodeURIComponent(f.subfolder || '')}&type=${encodeURIComponent(f.type || 'output')}`;
    const r = await relay(request, { url: `${normalizeEndpoint(endpoint)}/view?${q}`, method: 'GET', responseType: 'binary', timeout: TIMEOUT.image });
    if (!r.success) return { ok: false, error: errText(r.error, 'view failed') };
    if (Number(r.status) >= 400) return { ok: false, error: `HTTP ${r.status}` };
    if (!isText(r.body) || !r.body) return { ok: false, error: 'Empty image' };
    return { ok: true, base64: r.body, mime: mimeOfName(f.filename || ''), dataUrl: `data:${mimeOfName(f.filename || '')};base64,${r.body}` };
  }

  // ---------------------------------------------------------------------------------------
  // A whole run

  const wait = (ms) => new Promise((resolve) => global.setTimeout(resolve, ms));

  function randomId() {
    let s = '';
    while (s.length < 8) s += Math.random().toString(36).slice(2);
    return s.slice(0, 8);
  }

  function rejection(json) {
    if (!isObj(json)) return '';
    if (json.error) {
      const e = json.error;
      return (isObj(e) && isText(e.message) && e.message) || (isText(e) && e) || 'ComfyUI rejected the prompt';
    }
    const ne = isObj(json.node_errors) ? json.node_errors : null;
    if (ne && Object.keys(ne).length) {
      const id = Object.keys(ne)[0];
      const errs = isObj(ne[id]) && Array.isArray(ne[id].errors) ? ne[id].errors : [];
      const first = isObj(errs[0]) ? errs[0] : null;
      return (first && ((isText(first.message) && first.message) || (isText(first.details) && first.details))) || `Node ${id} rejected the prompt`;
    }
    return '';
  }

  async function runWorkflow(options) {
    const o = isObj(options) ? options : {};
    const request = o.request;
    const endpoint = normalizeEndpoint(o.endpoint);
    const status = (s) => { if (typeof o.onStatus === 'function') o.onStatus(s); };
    const stop = () => typeof o.shouldStop === 'function' && Boolean(o.shouldStop());
    const interrupted = { ok: false, interrupted: true, error: 'Interrupted' };
    const fail = (error, extra) => Object.assign({ ok: false, error }, extra || {});
    let promptId = '';
    const stopNow = async () => {
      await interrupt(endpoint, promptId || null, request);
      return interrupted;
    };

    if (stop()) return interrupted;
    if (!(await ping(endpoint, request))) return fail(`ComfyUI is not running at ${endpoint}`);
    status('live');

    if (stop()) return interrupted;
    let prompt;
    const format = sniffComfy(o.workflow);
    if (format === 'api') {
      prompt = copy(o.workflow);
    } else if (format === 'ui') {
      const info = await objectInfo(endpoint, request);
      if (!info.ok || !isObj(info.json)) return fail('Could not read ComfyUI node info');
      const conv = uiToApi(o.workflow, info.json);
      if (conv.missing.length) return fail(`ComfyUI did not describe ${conv.missing[0]}. Save (API Format) and drop that file.`);
      prompt = conv.prompt;
    } else {
      return fail('Not a ComfyUI workflow');
    }
    prompt = applySlots(prompt, { prompts: o.prompts, sampler: o.sampler });

    const names = {};
    for (const up of Array.isArray(o.uploads) ? o.uploads : []) {
      if (stop()) return stopNow();
      status('uploading');
      const r = await uploadImage(endpoint, up, request);
      if (!r.ok) return fail(r.error || 'Image upload failed');
      names[String(up.nodeId)] = r.name;
    }
    prompt = applySlots(prompt, { images: names });

    if (stop()) return stopNow();
    status('queued');
    const clientId = isText(o.clientId) && o.clientId ? o.clientId : `vantrel-${randomId()}`;
    const q = await postPrompt(endpoint, prompt, clientId, request);
    if (!q.ok) return fail(q.error || 'Queue failed');
    const rejected = rejection(q.json);
    if (rejected) return fail(rejected);
    promptId = isObj(q.json) && (isText(q.json.prompt_id) || typeof q.json.prompt_id === 'number') ? String(q.json.prompt_id) : '';
    if (!promptId) return fail('ComfyUI did not return a prompt id');
    if (typeof o.onPromptId === 'function') o.onPromptId(promptId);

    const started = Date.now();
    const total = Number(o.totalMs) > 0 ? Number(o.totalMs) : TIMEOUT.total;
    const gap = Number(o.pollGapMs) >= 0 && o.pollGapMs !== undefined ? Number(o.pollGapMs) : TIMEOUT.pollGap;
    let last = null;
    while (Date.now() - started < total) {
      if (stop()) return stopNow();
      const r = await readStatus(endpoint, promptId, request);
      if (stop()) return stopNow();
      if (!r.ok) return fail(r.error || 'Lost ComfyUI', { promptId });
      last = r.status;
      if (last.state === 'success' || last.state === 'error') break;
      status(last.state === 'running' ? 'running' : 'queued');
      await wait(gap);
    }
    if (last && last.state === 'error') return fail(last.error || 'ComfyUI error', { promptId });
    if (!last || last.state !== 'success') return fail('Timed out after 10 minutes', { promptId });

    status('viewing');
    const images = [];
    for (const f of last.images) {
      if (stop()) return Object.assign({}, interrupted, { images, promptId });
      const v = await viewImage(endpoint, f, request);
      if (!v.ok) return fail(v.error || 'Could not fetch output', { images, promptId });
      images.push({ dataUrl: v.dataUrl, filename: f.filename });
    }
    return { ok: true, images, promptId };
  }

  C.comfy = {
    normalizeEndpoint, isComfyApiPrompt, isComfyUiWorkflow, sniffComfy, extractSlots, applySlots, uiToApi,
    buildMultipart, bytesToBase64, base64ToBytes, dataUrlToUpload, historyImageFiles, workflowFromHistoryEntry,
    fetchHistory, promptStatus, ping, objectInfo, uploadImage, postPrompt, interrupt, viewImage, runWorkflow,
    summarize, parseJson, DEFAULT_ENDPOINT, TIMEOUT,
  };
})(window.Vantrel, window);
