/*
 * The bridge object window.electronAPI: the one door through which the user interface reaches
 * the host. Loaded first by index.html, before the core stores the object as C.api.
 *
 * Four kinds of member, all built from the tables below:
 *   - command members call one host command through the shell interface
 *     (window.__VANTREL_SHELL__.invoke) with one argument object of camelCase keys. Apart
 *     from the few that pass the host's rejection through, they never reject: a rejection
 *     becomes the member's fixed failure shape, so callers never need a catch. A command
 *     the host answered "not found" is not asked for again in the run;
 *   - synchronous members call one file-service operation over a blocking XHR and return
 *     its answer directly; reads and writes throw, existence checks and listings never do;
 *   - listener members ("on" + event) subscribe to one host event for the life of the page;
 *   - local members are computed here, without the host.
 * It also replaces window.confirm with a promise over the host's message box and puts the
 * platform class on the root element. Without the shell interface (a page the host did not
 * serve, or a test harness) it defines nothing, and the UI runs with its host features absent.
 */
(function (global) {
  'use strict';

  const shell = global.__VANTREL_SHELL__;
  if (!shell || typeof shell.invoke !== 'function') return;

  const TAG = '[tauri-bridge]';
  const APPLE_UA = /Mac|iPhone|iPad|iPod/i;
  const WINDOWS_UA = /Windows/i;
  const SYNC_ATTEMPTS = 3;
  const SYNC_RETRY_MS = 25;

  // ---------------------------------------------------------------------------------------
  // Small conversions shared by the tables

  function errorText(err) {
    return err && typeof err === 'object' && err.message ? String(err.message) : String(err);
  }

  function injectedString(name) {
    const value = global[name];
    return typeof value === 'string' && value !== '' ? value : null;
  }

  function userAgent() {
    return (global.navigator && global.navigator.userAgent) || '';
  }

  const toText = (v) => (v === undefined || v === null ? '' : String(v));
  const toTextOrNull = (v) => (v === undefined || v === null || v === '' ? null : String(v));
  const toObject = (v) => (v === undefined || v === null ? {} : v);
  const toNumber = (v) => Number(v);

  // A number with a fallback for missing, invalid or zero values (embedded-view geometry).
  function numberOr(value, fallback) {
    const n = Number(value);
    return Number.isFinite(n) && n !== 0 ? n : fallback;
  }

  // Zoom reaches the host only as a positive number; null leaves the view's zoom as it is,
  // so a default of 0 or 1 never resets a zoom the user chose.
  function embedZoomArg(zoom) {
    return typeof zoom === 'number' && Number.isFinite(zoom) && zoom > 0 ? zoom : null;
  }

  // Argument specs: "name" a required string, "name?" a string or null, "name{}" an object
  // ({} when missing), "name[]" a list of strings, "name#" a number,
  // "name=" the value unchanged.
  const CONVERT = {
    '': toText,
    '?': toTextOrNull,
    '{}': toObject,
    '[]': (v) => (Array.isArray(v) ? v.map(String) : []),
    '#': toNumber,
    '=': (v) => v,
  };

  function argBuilder(spec) {
    if (typeof spec === 'function') return spec;
    const keys = spec.split(/\s+/).filter(Boolean).map((item) => {
      const match = /^(\w+)(\?|\{\}|\[\]|#|!|=)?$/.exec(item);
      if (!match) throw new Error(`${TAG} bad argument spec: ${item}`);
      return { key: match[1], convert: CONVERT[match[2] || ''] };
    });
    return function () {
      const out = {};
      keys.forEach((k, i) => { out[k.key] = k.convert(arguments[i]); });
      return out;
    };
  }

  // getFileIconJumbo -> get_file_icon_jumbo
  function commandName(member) {
    return member.replace(/[A-Z]/g, (c) => '_' + c.toLowerCase());
  }

  // ---------------------------------------------------------------------------------------
  // Failure families of the command members. `ok` maps the command's answer, `fail` the
  // rejection's text; members of the never-reject families log the rejection first.

  const same = (r) => r;
  const family = (ok, fail) => ({ ok, fail });

  const CHROME = { kind: 'chrome' }; // returns nothing at all; a rejection is logged
  const VOID = { kind: 'void' }; // resolves nothing; a rejection is logged
  const PASS = { kind: 'pass' }; // the command's own promise, rejection included

  const BOOL = family((r) => r === true, () => false);
  const TRUTHY = family((r) => Boolean(r), () => false);
  const NULLABLE = family((r) => r || null, () => null);
  const OR_NULL = family(same, () => null);
  const ERROR_TEXT = family((r) => (r === null || r === undefined || r === '' ? '' : String(r)),
    (text) => text);
  const LIST = family((r) => (Array.isArray(r) ? r : []), () => []);
  const INVOKE_FAILED = family(same, (message) => ({ ok: false, code: 'invoke-failed', message }));
  const BOARD_FAILED = family(same, (error) => ({ ok: false, code: 'invoke-failed', error }));
  const OK_FALSE = family(same, (error) => ({ ok: false, error }));
  const SUCCESS_FALSE = family(same, (error) => ({ success: false, error }));
  const NETWORK_FAILED = family(same, (error) => ({ success: false, error, networkError: true }));
  const OPENED = family((r) => ({ opened: Boolean(r && r.opened) }), () => ({ opened: false }));
  const PLUGIN_SCAN_FAILED = family(same, (message) => ({
    dir: '', candidates: [], faults: [{ code: 'invoke-failed', message }],
  }));

  // Only these schemes reach the system's default handler; anything else (file:, javascript:,
  // custom handlers) could run or open local things a page link must not.
  const EXTERNAL_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

  function checkedExternalUrl(url) {
    let parsed;
    try {
      parsed = new global.URL(toText(url));
    } catch (err) {
      return { error: `not a valid link: ${toText(url)}` };
    }
    if (EXTERNAL_SCHEMES.indexOf(parsed.protocol) < 0) {
      return { error: `only http, https, mailto and tel links are opened, not ${parsed.protocol}` };
    }
    // The normalised form is what was checked, so that is what the host gets.
    return { url: parsed.href };
  }

  // ---------------------------------------------------------------------------------------
  // Command members: [member, arguments, family, command]. The command defaults to the
  // member's name in snake case.

  const COMMAND_MEMBERS = [
    // window chrome
    ['windowMinimize', '', CHROME],
    ['windowStartDrag', '', CHROME],
    ['windowMaximize', '', CHROME],
    ['windowClose', '', CHROME],
    ['windowBlur', '', CHROME],
    ['windowToggleDevTools', '', CHROME, 'window_toggle_devtools'],
    ['windowIsMaximized', '', TRUTHY],
    ['mainViewScreenRect', '', NULLABLE],

    // shell and capture
    ['openFile', 'path', ERROR_TEXT, 'shell_open'],
    ['trashItem', 'path', BOOL],
    ['launchApp', 'path args[]', ERROR_TEXT],
    ['getFileIcon', 'path', NULLABLE],
    ['getFileIconLarge', 'path', NULLABLE],
    ['getFileIconJumbo', 'path', NULLABLE],
    ['captureScreenshot', '', NULLABLE],
    ['snipCapture', '', NULLABLE],
    ['capturePageArea', 'bounds{}', NULLABLE],

    // host state
    ['sidecarPing', '', BOOL],
    ['takePendingOpenFiles', '', LIST],
    ['enterOverlayMode', '', BOOL],
    ['exitOverlayMode', '', BOOL],

    // cloud, sign-in and web requests
    ['cloudReadConfig', '', OR_NULL],
    ['cloudWriteConfig', 'data=', BOOL],
    // AI provider keys: the host seals them at rest; a failed read is null, a failed write false
    ['llmSecretsRead', '', OR_NULL],
    ['llmSecretsWrite', 'keys{}', BOOL],
    ['googleOauthClientConfig', '', family(same, (error) => ({ configured: false, error }))],
    ['cloudHttpRequest', toObject, NETWORK_FAILED],
    ['cloudOAuthAuthorize', toObject, SUCCESS_FALSE, 'cloud_oauth_authorize'],
    ['googleWorkspaceSignIn', '',
      family((r) => ({ signedIn: Boolean(r && r.signedIn) }), () => ({ signedIn: false })),
      'google_workspace_signin'],

    // Google and browser windows
    ['googleWorkspaceOpenDrive', '', OPENED],
    ['openGoogleAppWindow', 'appId url?', OPENED],
    ['openBrowserWindow', 'id url?', family(
      (r) => ({ opened: Boolean(r && r.opened), label: (r && r.label) || '' }),
      () => ({ opened: false, label: '' }))],
    ['focusAuxWindow', 'label', BOOL],
    ['closeAuxWindow', 'label', BOOL],

    // downloads
    ['downloadFinalize', 'from to',
      family((r) => ({ ok: true, path: toText(r) }), (error) => ({ ok: false, error }))],
    ['downloadDiscard', 'from', BOOL],

    // terminal and Python
    ['terminalExec', 'commandId command cwd?', SUCCESS_FALSE],
    ['terminalKill', 'commandId', TRUTHY],
    ['pythonDetect', 'backend?', family(same, (error) => ({
      found: false, interpreter: null, args: [], version: null, error,
    }))],
    ['pythonRun', (runId, code, cwd, inputs, backend, extra) => ({
      runId: toText(runId),
      code: toText(code),
      cwd: toTextOrNull(cwd),
      inputs: toObject(inputs),
      backend: toTextOrNull(backend),
      fullDisk: Boolean(extra && extra.fullDisk),
    }), SUCCESS_FALSE],
    ['pythonKill', 'runId', TRUTHY],
    ['pythonSessionWrite', 'runId line', family(same, () => ({ success: false }))],
    ['pythonReset', '', SUCCESS_FALSE],

    // media library
    ['mediaServerUrl', '', OK_FALSE],
    ['mediaBind', '', OK_FALSE],
    ['mediaScan', 'payload{}', OK_FALSE],
    ['mediaQuery', 'payload{}', OK_FALSE],
    ['mediaArt', 'payload{}', OK_FALSE],

    // folder sync: one listing of a tree, one batch copy (progress as folder-sync-progress)
    ['syncListTree', 'root exclude[]', PASS],
    ['syncCopyBatch', 'from to sources[] targets[] batchId', PASS],

    // the AI panels' workspace folder: list, read, write or mkdir beneath a granted folder
    ['workspaceOp', 'folder op path text', PASS],

    // boards
    ['boardList', '', OK_FALSE],
    ['boardOpen', 'devicePath opts{}', BOARD_FAILED],
    ['boardClose', 'sessionId', BOARD_FAILED],
    ['boardReplExec', 'sessionId code opts{}', BOARD_FAILED],
    ['boardReplExecStream', 'sessionId code opts{}', BOARD_FAILED],
    ['boardInterrupt', 'sessionId', BOARD_FAILED],
    ['boardSoftReboot', 'sessionId', BOARD_FAILED],
    ['boardReadFile', 'sessionId relPath', BOARD_FAILED],
    ['boardWriteFile', 'sessionId relPath data=', BOARD_FAILED],
    ['boardDeployFile', 'mountPath relPath data=', BOARD_FAILED],
    ['boardReadMount', 'mountPath relPath', BOARD_FAILED],
    ['boardListPy', 'mountPath', BOARD_FAILED],
    ['boardListLib', 'sessionId', BOARD_FAILED],
    ['boardCopyToLib', 'sessionId srcPath', BOARD_FAILED],

    // native dialogs
    ['showSaveDialog', 'options{}', PASS],
    ['showOpenDialog', 'options{}', PASS],

    // floating windows
    ['createFloatWindow', 'imageDataUrl= meta{}', OR_NULL],
    ['closeFloatWindow', 'id', VOID],
    ['updateFloatWindow', 'id imageDataUrl= meta{}', VOID],
    ['closeAllFloats', '', VOID, 'float_close_all'],
    ['floatCadPushScene', (p) => ({
      id: (p && p.id) || null,
      origin: (p && p.origin) || 'main',
      body: (p && p.body) || {},
      simTransfer: (p && p.simTransfer) || null,
      baseGen: p && Number.isInteger(p.baseGen) && p.baseGen >= 0 ? p.baseGen : null,
    }), OR_NULL],
    ['floatCadGetScene', (id) => ({ id: id || null }), OR_NULL],
    ['floatCadClaimSim', (p) => ({
      id: (p && p.id) || null,
      origin: (p && p.origin) || 'main',
      kind: (p && p.kind) || 'fluid',
    }), VOID],

    // embedded web views
    ['powerEmbedEnsure', (kind, itemId, url, x, y, w, h, zoom) => ({
      kind: toText(kind),
      itemId: toText(itemId),
      url: toText(url),
      x: numberOr(x, 0),
      y: numberOr(y, 0),
      w: numberOr(w, 1),
      h: numberOr(h, 1),
      zoom: embedZoomArg(zoom),
    }), OPENED, 'embed_ensure'],
    ['powerEmbedSetBounds', (kind, itemId, x, y, w, h, zoom) => ({
      kind: toText(kind),
      itemId: toText(itemId),
      x: numberOr(x, 0),
      y: numberOr(y, 0),
      w: numberOr(w, 1),
      h: numberOr(h, 1),
      zoom: embedZoomArg(zoom),
    }), BOOL, 'embed_set_bounds'],
    ['powerEmbedSetVisible', (kind, itemId, visible, zoom) => ({
      kind: toText(kind), itemId: toText(itemId), visible: Boolean(visible), zoom: embedZoomArg(zoom),
    }), BOOL, 'embed_set_visible'],
    ['powerEmbedNavigate', 'kind itemId url', BOOL, 'embed_navigate'],
    ['powerEmbedReload', 'kind itemId', BOOL, 'embed_reload'],
    ['powerEmbedDestroy', 'kind itemId', BOOL, 'embed_destroy'],
    ['powerEmbedDevtools', 'kind itemId', BOOL, 'embed_devtools'],
    ['powerEmbedBack', 'kind itemId', BOOL, 'embed_back'],
    ['powerEmbedForward', 'kind itemId', BOOL, 'embed_forward'],
    ['powerEmbedEval', 'kind itemId script', BOOL, 'embed_eval'],
    ['powerEmbedEvalResult', 'kind itemId script token', BOOL, 'embed_eval_result'],
    ['powerEmbedSetClipHoles', (kind, itemId, holes) => ({
      kind: toText(kind),
      itemId: toText(itemId),
      holes: (Array.isArray(holes) ? holes : []).map((hole) => {
        const h = hole || {};
        return { x: numberOr(h.x, 0), y: numberOr(h.y, 0), w: numberOr(h.w, 0), h: numberOr(h.h, 0) };
      }),
    }), BOOL, 'embed_set_clip_holes'],
    ['powerEmbedSetPolicy', (enabled, hosts) => ({
      enabled: Boolean(enabled),
      hosts: (Array.isArray(hosts) ? hosts : []).map((h) => toText(h).trim()).filter(Boolean),
    }), BOOL, 'embed_set_policy'],

    // part libraries
    ['fetchKicadUrl', 'url', family(same, (error) => ({ ok: false, text: '', status: 0, error })),
      'kicad_fetch'],
    ['fetchKicadSpiceLibrary', 'relPath',
      family(same, (error) => ({ ok: false, text: '', status: 0, error })), 'kicad_fetch'],

    // Vedaved graphs
    ['vedavedStart', 'graphSpec=', INVOKE_FAILED],
    ['vedavedStop', '', INVOKE_FAILED],
    ['vedavedTunableSet', 'instanceId fieldName value=', INVOKE_FAILED],
    ['vedavedStatus', '', family(same, () => ({
      state: 'idle', startedAt: null, graphId: null, nodeCount: 0, phoneState: null,
    }))],
    ['vedavedListPlugins', '',
      family(same, () => ({ plugins: [], faults: [], lastUpdatedAt: null })), 'vedaved_plugin_list'],
    ['vedavedListPluginManifests', '',
      family(same, () => ({ manifests: [], lastUpdatedAt: null })), 'vedaved_plugin_manifests'],
    ['vedavedRescanPlugins', '', INVOKE_FAILED, 'vedaved_plugin_rescan'],

    // panels
    ['panelCatalog', (graphSpec) => (graphSpec === undefined || graphSpec === null
      ? {} : { payload: { graphSpec } }),
    family(same, (message) => ({
      ok: false, code: 'invoke-failed', message, channels: [], faults: [],
    }))],
    ['panelSubscribe', 'channel maxHz#', INVOKE_FAILED],
    ['panelUnsubscribe', 'subId', INVOKE_FAILED],
    ['panelInject', 'channel value=', INVOKE_FAILED],
    ['panelWidgetPluginList', '', PLUGIN_SCAN_FAILED],
    ['panelSkinList', '', PLUGIN_SCAN_FAILED],

    // Duet
    ['duetGetInvite', '', PASS],
    ['duetConnect', 'invite displayName?', PASS],
    ['duetSetDisplayName', 'name', PASS],
    ['duetDisconnect', 'reason?', PASS],
    ['duetSendSignal', 'payload{}', PASS],
    ['duetPushItem', (itemId, payload, png) => ({
      itemId: toText(itemId),
      payload: toObject(payload),
      pngDataUrl: (png && png.dataUrl) || null,
      width: (png && png.width) || null,
      height: (png && png.height) || null,
    }), PASS],
    ['duetRemoveItem', 'itemId', PASS],
    ['duetClear', '', PASS],
    ['duetStatus', '', family(same, (error) => ({ connected: false, error }))],

    // touch-writer server
    ['writerRemoteStart', '', PASS],
    ['writerRemoteStop', '', PASS],
    ['writerRemoteStatus', '', family(same, (error) => ({ sharing: false, error }))],
    ['writerRemotePush', 'snapshot{}', VOID],
  ];

  // A throw anywhere on the way (argument conversion, the shell) becomes a rejection, so
  // the failure families below also cover it.
  function invoke(command, makeArgs) {
    return new Promise((resolve) => resolve(shell.invoke(command, makeArgs())));
  }

  // The host's command set is fixed for the run: a command it answered "not found" once is
  // not asked for again (a thumbnail at every save, say), and its members answer that same
  // rejection at once, logged only the first time.
  const missingCommands = new Map();

  function isNotFound(name, err) {
    return errorText(err) === `Command ${name} not found`;
  }

  function invokeKnown(name, makeArgs) {
    if (missingCommands.has(name)) return Promise.reject(missingCommands.get(name));
    return invoke(name, makeArgs).then(null, (err) => {
      if (isNotFound(name, err)) missingCommands.set(name, err);
      throw err;
    });
  }

  function commandMember(member, spec, fam, command) {
    const name = command || commandName(member);
    const build = argBuilder(spec);
    const warned = new Set();
    const warn = (err) => {
      if (isNotFound(name, err)) {
        if (warned.has(name)) return;
        warned.add(name);
      }
      console.warn(`${TAG} ${member} failed:`, err);
    };
    return function () {
      const params = arguments;
      const call = invokeKnown(name, () => build.apply(null, params));
      if (fam === PASS) return call;
      if (fam === CHROME) {
        call.then(null, warn);
        return undefined;
      }
      if (fam === VOID) return call.then(() => undefined, warn);
      return call.then(fam.ok, (err) => {
        warn(err);
        return fam.fail(errorText(err));
      });
    };
  }

  // openExternal: shell_open as openFile, but only for the link schemes above.
  const openLink = commandMember('openExternal', 'path', ERROR_TEXT, 'shell_open');

  function openExternal(url) {
    const checked = checkedExternalUrl(url);
    if (checked.error) {
      console.warn(`${TAG} openExternal refused:`, checked.error);
      return Promise.resolve(checked.error);
    }
    return openLink(checked.url);
  }

  // A streamed web request: the command relays the body as `cloud-http-stream` events
  // tagged with our request id, ending with one "end" event.
  function cloudHttpStream(opts) {
    const o = opts || {};
    const requestId = o.requestId ||
      `http_${Date.now()}_${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`;
    const unavailable = { success: false, error: 'stream listen unavailable', networkError: true };
    if (typeof shell.listen !== 'function') return Promise.resolve(unavailable);

    return new Promise((resolve) => {
      let settled = false;
      let unlisten = null;
      const stop = () => {
        if (typeof unlisten !== 'function') return;
        try { unlisten(); } catch (err) { /* already gone */ }
        unlisten = null;
      };
      const settle = (value) => {
        if (settled) return;
        settled = true;
        stop();
        resolve(value);
      };
      const onEvent = (event) => {
        const p = event && event.payload;
        if (settled || !p || p.requestId !== requestId) return;
        if (p.kind === 'data') {
          if (!p.chunk || typeof o.onChunk !== 'function') return;
          try {
            o.onChunk(p.chunk);
          } catch (err) {
            console.error(`${TAG} cloudHttpStream onChunk failed:`, err);
          }
        } else if (p.kind === 'end') {
          settle(p.error
            ? { success: false, error: String(p.error), status: p.status, networkError: true }
            : { success: true, status: p.status });
        }
      };

      let listening;
      try {
        listening = Promise.resolve(shell.listen('cloud-http-stream', onEvent));
      } catch (err) {
        listening = Promise.reject(err);
      }
      listening.then((fn) => {
        unlisten = fn;
        invoke('cloud_http_stream', () => ({
          requestId,
          url: o.url,
          method: o.method,
          headers: o.headers,
          body: o.body,
          timeout: o.timeout,
          bodyEncoding: o.bodyEncoding,
        })).then((reply) => {
          if (reply && reply.success === false) settle(reply);
        }, (err) => {
          console.warn(`${TAG} cloudHttpStream failed:`, err);
          settle({ success: false, error: errorText(err), networkError: true });
        });
      }, (err) => {
        console.warn(`${TAG} cloudHttpStream listen failed:`, err);
        settle(unavailable);
      });
    });
  }

  // ---------------------------------------------------------------------------------------
  // The file service: one blocking POST per operation. Only a send that throws (nothing
  // reached the service) is tried again; an answered request never is.

  function syncSpin(ms) {
    const until = Date.now() + ms;
    while (Date.now() < until) { /* a synchronous request cannot await */ }
  }

  function serviceRequest(op, payload, blocking) {
    const port = Number(global.__VANTREL_SYNC_PORT__);
    if (!port) throw new Error('sync port global __VANTREL_SYNC_PORT__ is not initialised');
    const request = new global.XMLHttpRequest();
    request.open('POST', `http://127.0.0.1:${port}/sync`, !blocking);
    request.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8');
    request.setRequestHeader('X-Sync-Token', toText(global.__VANTREL_SYNC_TOKEN__));
    return { request, body: JSON.stringify(Object.assign({ op }, payload)) };
  }

  function serviceReply(op, xhr) {
    if (xhr.status !== 200) {
      throw new Error(xhr.responseText || `sync FS HTTP ${xhr.status} for op=${op}`);
    }
    const reply = JSON.parse(xhr.responseText);
    if (reply && reply.error) throw new Error(String(reply.error));
    return reply;
  }

  const networkError = (op, err) =>
    new Error(`sync FS NetworkError for op=${op}: ${err && err.message ? err.message : err}`);

  function syncOp(op, payload) {
    let xhr = null;
    let lastError = null;
    for (let attempt = 0; attempt < SYNC_ATTEMPTS && !xhr; attempt += 1) {
      if (attempt > 0) syncSpin(SYNC_RETRY_MS);
      const { request, body } = serviceRequest(op, payload, true);
      try {
        request.send(body);
        xhr = request;
      } catch (err) {
        lastError = err;
      }
    }
    if (!xhr) throw networkError(op, lastError);
    return serviceReply(op, xhr);
  }

  // The same request without holding the page up while the service works (long listings).
  // As above, only a request that never reached the service is sent again.
  function asyncOp(op, payload) {
    return new Promise((resolve, reject) => {
      let attempt = 0;
      const send = () => {
        const { request, body } = serviceRequest(op, payload, false);
        request.onload = () => {
          try {
            resolve(serviceReply(op, request));
          } catch (err) {
            reject(err);
          }
        };
        request.onerror = () => {
          attempt += 1;
          if (attempt < SYNC_ATTEMPTS) global.setTimeout(send, SYNC_RETRY_MS);
          else reject(networkError(op, 'the request did not reach the service'));
        };
        request.send(body);
      };
      send();
    });
  }

  // read_files_base64 until every path has its answer: the paths go in one request as a list
  // ended by NULs, and those the answer had no room for ("later") in the next. A path holding
  // a NUL cannot be listed so and is asked alone.
  async function readFilesBase64(paths) {
    const out = new Array(paths.length);
    const listed = [];
    for (let i = 0; i < paths.length; i += 1) {
      if (!paths[i].includes('\0')) {
        listed.push(i);
        continue;
      }
      try {
        out[i] = { text: toText((await asyncOp('read_file_base64', { path: paths[i] })).text) };
      } catch (err) {
        out[i] = { error: errorText(err) };
      }
    }
    let left = listed;
    while (left.length) {
      const reply = await asyncOp('read_files_base64', { paths: left.map((i) => `${paths[i]}\0`).join('') });
      const files = reply && Array.isArray(reply.files) ? reply.files : [];
      const later = [];
      left.forEach((i, at) => {
        const f = files[at];
        if (f && f.later && at > 0) later.push(i);
        else if (f && typeof f.text === 'string') out[i] = { text: f.text };
        else out[i] = { error: f && f.error ? String(f.error) : 'no answer for this file' };
      });
      left = later;
    }
    return out;
  }

  // Answers of a never-throwing member when the service fails: the warning says which.
  function quietly(member, fallback, fn) {
    return function () {
      try {
        return fn.apply(null, arguments);
      } catch (err) {
        console.warn(`${TAG} ${member} failed:`, err);
        return typeof fallback === 'function' ? fallback() : fallback;
      }
    };
  }

  const dirEntries = (reply) => (reply.entries || []).map((e) => ({
    name: e.name, isDir: Boolean(e.is_dir), ext: e.ext, isLink: Boolean(e.is_link),
  }));
  const numberOrZero = (v) => (typeof v === 'number' ? v : 0);
  const stringOr = (v, fallback) => (typeof v === 'string' ? v : fallback);
  const clipboardRecord = (r) => ({
    text: stringOr(r.text, ''),
    html: stringOr(r.html, ''),
    vantrel: stringOr(r.vantrel, ''),
    hasImage: Boolean(r.hasImage),
    files: Array.isArray(r.files) ? r.files : [],
    seq: numberOrZero(r.seq),
  });
  const clipboardField = (v) => (v === undefined || v === null ? null : String(v));

  // The optional last argument {noLinks: true}: the service refuses a path that is, or passes
  // through, a symbolic link ("link refused: <path>").
  const linkRule = (opts) => (opts && opts.noLinks ? { links: 'refuse' } : {});

  const SYNC_MEMBERS = {
    getPlatform: () => {
      // Handed to the page at start, so the first script needs no round trip to the host.
      const text = injectedString('__VANTREL_PLATFORM__') || syncOp('get_platform').text;
      if (text === 'windows') return 'win32';
      if (text === 'macos') return 'darwin';
      return text;
    },
    setMagicFolderOverride: (dirPath) => {
      syncOp('set_magic_folder_override', { path: dirPath });
      return true;
    },
    clearMagicFolderOverride: () => {
      syncOp('clear_magic_folder_override');
      return true;
    },
    ensureDir: (dirPath, opts) => {
      syncOp('ensure_dir', Object.assign({ path: dirPath }, linkRule(opts)));
      return true;
    },
    listPages: () => syncOp('list_pages').items || [],
    listPagesIn: (dir) => syncOp('list_pages_in', { dir }).items || [],
    listSubdirs: (dir) => syncOp('list_subdirs', { dir }).items || [],
    writeFile: (filePath, data, encoding, opts) => {
      syncOp('write_file',
        Object.assign({ path: filePath, data, encoding: encoding || 'utf8' }, linkRule(opts)));
      return true;
    },
    readFile: (filePath) => syncOp('read_file', { path: filePath }).text,
    readFileBase64: (filePath) => syncOp('read_file_base64', { path: filePath }).text,
    readFileBytes: (filePath) =>
      new Uint8Array(syncOp('read_file_bytes', { path: filePath }).bytes || []),
    fileExists: quietly('fileExists', false,
      (filePath) => Boolean(syncOp('file_exists', { path: filePath }).value)),
    getFileModTime: (filePath) =>
      numberOrZero(syncOp('get_file_mod_time', { path: filePath }).value),
    // The size in bytes, so a viewer can refuse a file before reading it.
    getFileSize: (filePath) => numberOrZero(syncOp('get_file_size', { path: filePath }).value),
    copyFile: (src, dest, opts) => {
      syncOp('copy_file', Object.assign({ src, dest }, linkRule(opts)));
      return true;
    },
    rename: (oldPath, newPath) => {
      syncOp('rename', { old: oldPath, new: newPath });
      return true;
    },
    readDirSync: quietly('readDirSync', () => [], (dirPath) =>
      dirEntries(syncOp('read_dir', { path: dirPath }))),
    // Throws here, at the call, when the service fails; only the answer is a promise.
    isDirectory: (filePath) =>
      Promise.resolve(Boolean(syncOp('is_directory', { path: filePath }).value)),
    clipboardWrite: (payload) => {
      const p = payload || {};
      return numberOrZero(syncOp('clipboard_write', {
        text: clipboardField(p.text),
        html: clipboardField(p.html),
        png: clipboardField(p.png),
        vantrel: clipboardField(p.vantrel),
      }).value);
    },
    clipboardRead: quietly('clipboardRead', () => clipboardRecord({}),
      () => clipboardRecord(syncOp('clipboard_read'))),
    clipboardSeq: quietly('clipboardSeq', 0, () => numberOrZero(syncOp('clipboard_seq').value)),
    readClipboardImage: quietly('readClipboardImage', null,
      () => syncOp('clipboard_read_image').text || null),
    // Every clipboard write is one transaction, so a text write leaves no stale picture.
    copyToClipboard: quietly('copyToClipboard', undefined, (text) => {
      syncOp('clipboard_write', { text: toText(text) });
    }),
    readClipboardText: quietly('readClipboardText', '',
      () => stringOr(syncOp('clipboard_read').text, '')),
    readClipboardHTML: quietly('readClipboardHTML', '',
      () => stringOr(syncOp('clipboard_read').html, '')),
    writeClipboardImage: quietly('writeClipboardImage', false, (dataUrl) => {
      syncOp('clipboard_write', { png: toText(dataUrl) });
      return true;
    }),
    getClipboardSignature: quietly('getClipboardSignature', '',
      () => String(numberOrZero(syncOp('clipboard_seq').value))),
  };

  // ---------------------------------------------------------------------------------------
  // Listener members: [member, event, how the callback is called, options]

  const PAYLOAD = (cb, p) => cb(p);
  const NOTHING = (cb) => cb();
  const fields = (a, b) => (cb, p) => {
    const o = p || {};
    cb(o[a], o[b]);
  };

  const LISTENER_MEMBERS = [
    ['onVantrelxOpen', 'vantrelx-open', NOTHING],
    ['onTerminalStdout', 'terminal-stdout', fields('commandId', 'data')],
    ['onTerminalStderr', 'terminal-stderr', fields('commandId', 'data')],
    ['onTerminalExit', 'terminal-exit', fields('commandId', 'code')],
    ['onTerminalError', 'terminal-error', fields('commandId', 'msg')],
    ['onPythonStdout', 'python-stdout', fields('runId', 'data')],
    ['onPythonStderr', 'python-stderr', fields('runId', 'data')],
    ['onPythonExit', 'python-exit', fields('runId', 'code')],
    ['onPythonError', 'python-error', fields('runId', 'msg')],
    ['onPythonSession', 'python-session', fields('runId', 'line')],
    ['onPythonFigure', 'python-figure', (cb, p) => {
      const o = p || {};
      cb(o.runId, { kind: o.kind, data: o.data });
    }],
    ['onMediaEvent', 'media-event', PAYLOAD],
    ['onFolderSyncProgress', 'folder-sync-progress', PAYLOAD],
    ['onBoardData', 'board-data', fields('sessionId', 'chunk')],
    // The float listeners subscribe whatever they are given.
    ['onFloatWindowClosed', 'float-window-closed', PAYLOAD, { anyCallback: true }],
    ['onFloatNavigateToPage', 'float-navigate-to-page', PAYLOAD, { anyCallback: true }],
    ['onFloatLiveChanged', 'float-live-changed', PAYLOAD, { anyCallback: true }],
    ['onFloatCadScene', 'float-cad-scene', PAYLOAD, { anyCallback: true }],
    ['onFloatCadSim', 'float-cad-sim', PAYLOAD, { anyCallback: true }],
    ['onTrayScreenshotResult', 'tray-screenshot-result', PAYLOAD],
    ['onTrayScreenshotFloatResult', 'tray-screenshot-float-result', PAYLOAD],
    ['onTrayNoteResult', 'tray-note-result', PAYLOAD],
    ['onTrayNewPage', 'tray-new-page', NOTHING],
    ['onTrayAudioResult', 'tray-audio-result', fields('audioDataUrl', 'durationSec')],
    ['onVedavedEvent', 'vedaved-event', PAYLOAD, { unsubscribe: true }],
    ['onPanelEvent', 'panel-event', PAYLOAD, { unsubscribe: true }],
  ];

  const DUET_EVENTS = ['connected', 'reconnecting', 'disconnected', 'error', 'signal', 'item',
    'item-removed', 'clear', 'blob'];
  const WRITER_REMOTE_EVENTS = ['action'];
  const EMBED_EVENTS = ['url', 'title', 'load-error', 'blocked', 'popup', 'eval-result',
    'download-started', 'download-finished'];
  const noop = () => {};

  // Subscribes for the life of the page. Returns a function that ends the subscription once
  // the host's listen has answered, or null when nothing was subscribed.
  function subscribe(member, event, deliver, callback) {
    if (typeof shell.listen !== 'function') return null;
    let active = true;
    const handler = (record) => {
      if (!active) return;
      const payload = record && record.payload !== undefined ? record.payload : record;
      try {
        deliver(callback, payload);
      } catch (err) {
        console.error(`${TAG} ${member} callback failed:`, err);
      }
    };
    let listening;
    try {
      listening = Promise.resolve(shell.listen(event, handler));
    } catch (err) {
      console.warn(`${TAG} ${member} listen failed:`, err);
      return null;
    }
    listening.then(null, (err) => console.warn(`${TAG} ${member} listen failed:`, err));
    return function unsubscribe() {
      active = false;
      listening.then((unlisten) => {
        if (typeof unlisten === 'function') unlisten();
      }).then(null, noop);
    };
  }

  function listenerMember(member, event, deliver, options) {
    const opts = options || {};
    return function (callback) {
      if (!opts.anyCallback && typeof callback !== 'function') return opts.unsubscribe ? noop : undefined;
      const unsubscribe = subscribe(member, event, deliver, callback);
      return opts.unsubscribe ? unsubscribe || noop : undefined;
    };
  }

  function namedListener(member, prefix, names) {
    return function (name, callback) {
      if (names.indexOf(name) < 0) {
        console.error(`${TAG} ${member}: unknown event`, name);
        return noop;
      }
      if (typeof callback !== 'function') return noop;
      return subscribe(member, prefix + name, PAYLOAD, callback) || noop;
    };
  }

  // ---------------------------------------------------------------------------------------
  // Local members

  function getFileName(p) {
    const s = toText(p);
    const cut = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
    return cut < 0 ? s : s.slice(cut + 1);
  }

  function getDirname(p) {
    const s = toText(p);
    const cut = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
    return cut < 0 ? '' : s.slice(0, cut);
  }

  function getFileExt(p) {
    const name = getFileName(p);
    const dot = name.lastIndexOf('.');
    return dot < 0 ? '' : name.slice(dot).toLowerCase();
  }

  // The user agent's guess, for when neither the page globals nor the service can say.
  function guessedPlatform() {
    const ua = userAgent();
    if (APPLE_UA.test(ua)) return 'darwin';
    if (WINDOWS_UA.test(ua)) return 'win32';
    return 'linux';
  }

  function getPathSep() {
    const injected = injectedString('__VANTREL_PATH_SEP__');
    if (injected) return injected;
    try {
      const text = syncOp('get_path_sep').text;
      if (typeof text === 'string' && text !== '') return text;
    } catch (err) {
      console.warn(`${TAG} getPathSep failed:`, err);
    }
    return guessedPlatform() === 'win32' ? '\\' : '/';
  }

  function folderQuery(member, globalName, op) {
    return function () {
      const injected = injectedString(globalName);
      if (injected) return injected;
      try {
        const text = syncOp(op).text;
        if (typeof text === 'string' && text !== '') return text;
      } catch (err) {
        console.warn(`${TAG} ${member} failed:`, err);
      }
      return '';
    };
  }

  function joinPath() {
    const sep = getPathSep();
    return Array.prototype.join.call(arguments, sep).replace(/[\\/]+/g, sep);
  }

  const IMAGE_TYPES = {
    '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.gif': 'image/gif',
    '.webp': 'image/webp', '.bmp': 'image/bmp', '.svg': 'image/svg+xml', '.ico': 'image/x-icon',
    '.tiff': 'image/tiff', '.tif': 'image/tiff',
  };
  const AUDIO_TYPES = {
    '.webm': 'audio/webm', '.ogg': 'audio/ogg', '.mp3': 'audio/mpeg', '.wav': 'audio/wav',
    '.m4a': 'audio/mp4', '.flac': 'audio/flac', '.aac': 'audio/aac', '.opus': 'audio/ogg',
  };

  // The declared type matters: the engine picks its SVG decoder from it.
  function dataUrlReader(types, fallback) {
    return function (filePath) {
      const mime = Object.prototype.hasOwnProperty.call(types, getFileExt(filePath))
        ? types[getFileExt(filePath)] : fallback;
      return `data:${mime};base64,${api.readFileBase64(filePath)}`;
    };
  }

  // The web view's File has no path: the host keeps the local paths of the last drop on the
  // window (granted as it happened), and each File of the drop takes the first one with its
  // name that no earlier File of the same drop took. The claims end with the drop handler's
  // task, so the same file dropped again is found again.
  let dropClaims = null;

  function getPathForFile(file) {
    if (!file) return '';
    if (typeof file.path === 'string' && file.path !== '') return file.path;
    const name = typeof file.name === 'string' ? file.name : '';
    if (!name) return '';
    let paths;
    try {
      paths = syncOp('last_drop_paths').items;
    } catch (err) {
      console.warn(`${TAG} getPathForFile failed:`, err);
      return '';
    }
    if (!Array.isArray(paths)) return '';
    if (!dropClaims) {
      dropClaims = new Set();
      Promise.resolve().then(() => { dropClaims = null; });
    }
    for (let i = 0; i < paths.length; i += 1) {
      const p = paths[i];
      if (typeof p === 'string' && !dropClaims.has(i) && getFileName(p) === name) {
        dropClaims.add(i);
        return p;
      }
    }
    return '';
  }

  const LOCAL_MEMBERS = {
    getFileName,
    getFileExt,
    getDirname,
    joinPath,
    getVantrelPath: folderQuery('getVantrelPath', '__VANTREL_BASE_PATH__', 'get_vantrel_path'),
    getAppDataDir: folderQuery('getAppDataDir', '__VANTREL_APP_DATA_PATH__', 'get_app_data_dir'),
    getArtPath: folderQuery('getArtPath', '__VANTREL_ART_PATH__', 'get_art_path'),
    getPathSep,
    readFileAsDataUrl: dataUrlReader(IMAGE_TYPES, 'image/png'),
    readFileAsAudioDataUrl: dataUrlReader(AUDIO_TYPES, 'audio/webm'),
    getPathForFile,
    // Never rejects: a folder that cannot be listed lists nothing, with a warning.
    readDir: (dirPath) => new Promise((resolve) => resolve(asyncOp('read_dir', { path: dirPath })))
      .then(dirEntries, (err) => {
        console.warn(`${TAG} readDir failed:`, err);
        return [];
      }),
    // The size in bytes without holding the page up (scans that check many files first).
    getFileSizeAsync: (filePath) => new Promise((resolve) => resolve(asyncOp('get_file_size', { path: filePath })))
      .then((reply) => numberOrZero(reply.value)),
    // A file's text, or with 'base64' its bytes in Base64, without holding the page up while
    // the service reads; rejects when the read fails.
    readFileAsync: (filePath, encoding) => new Promise((resolve) => resolve(asyncOp(
      encoding === 'base64' ? 'read_file_base64' : 'read_file', { path: filePath })))
      .then((reply) => (typeof reply.text === 'string' ? reply.text : '')),
    // Many files' bytes in Base64 in few requests (a request is worth milliseconds, a file
    // read far less): one answer per path, in order, {text} or {error}, so a file that fails
    // fails alone; rejects only when the service cannot be reached.
    readFilesBase64Async: (filePaths) => readFilesBase64(Array.isArray(filePaths) ? filePaths.map(String) : []),
    // The main window has no native menu bar and no close prompt: nothing to hook.
    onSaveBeforeClose: noop,
    saveComplete: noop,
    onEditCommand: noop,
    onMenuCommand: noop,
  };

  // ---------------------------------------------------------------------------------------
  // Duet pushes with a large snapshot: its data URL goes to the host as binary uploads on the
  // loopback (a slot from duet_snapshot_upload, the per-run token in X-Upload-Token), and the
  // push names the upload; through the command channel tens of megabytes of text cost seconds.
  // The text goes in parts, a few at once, so the page turns the next part into bytes while the
  // engine sends the ones before. A snapshot that cannot be uploaded is pushed the plain way,
  // so the host's answer (its checks and messages included) is the same either way.

  const DUET_UPLOAD_FROM = 1 << 20;
  const DUET_UPLOAD_PART = 4 << 20;
  const DUET_UPLOADS_AT_ONCE = 4;
  const NOT_ASCII = /[^\x00-\x7f]/;

  // `bytes` is room for a part, used again for the next: the Blob keeps its own copy.
  function uploadPart(slot, at, text, bytes) {
    const part = bytes.subarray(0, text.length);
    new global.TextEncoder().encodeInto(text, part);
    return global.fetch(`${slot.url}/${at}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream', 'X-Upload-Token': slot.token },
      body: new global.Blob([part]),
      credentials: 'omit',
      cache: 'no-store',
    }).then((reply) => {
      if (!reply.ok) throw new Error(`snapshot upload HTTP ${reply.status}`);
    });
  }

  // The id of the uploaded text, or null when it is not plain ASCII (the host refuses it).
  async function uploadSnapshot(text) {
    if (NOT_ASCII.test(text)) return null;
    const slot = await invoke('duet_snapshot_upload', () => ({ length: text.length }));
    const bytes = new Uint8Array(Math.min(text.length, DUET_UPLOAD_PART));
    const sending = new Set();
    const all = [];
    let failure = null;
    for (let at = 0; at < text.length && !failure; at += DUET_UPLOAD_PART) {
      if (sending.size >= DUET_UPLOADS_AT_ONCE) await Promise.race(sending);
      if (failure) break;
      const part = uploadPart(slot, at, text.slice(at, at + DUET_UPLOAD_PART), bytes)
        .catch((err) => { failure = failure || err; })
        .then(() => { sending.delete(part); });
      sending.add(part);
      all.push(part);
    }
    await Promise.all(all);
    if (failure) throw failure;
    return slot.id;
  }

  function duetPushMember(plainPush) {
    return function duetPushItem(itemId, payload, png) {
      const text = png && png.dataUrl;
      if (typeof text !== 'string' || text.length < DUET_UPLOAD_FROM ||
          typeof global.fetch !== 'function') {
        return plainPush(itemId, payload, png);
      }
      return uploadSnapshot(text).then((id) => (id === null ? plainPush(itemId, payload, png)
        : invokeKnown('duet_push_item', () => ({
          itemId: toText(itemId),
          payload: toObject(payload),
          snapshotUpload: id,
          width: png.width || null,
          height: png.height || null,
        }))), (err) => {
        console.warn(`${TAG} duetPushItem upload failed, sending it inline:`, err);
        return plainPush(itemId, payload, png);
      });
    };
  }

  // ---------------------------------------------------------------------------------------
  // Building the object

  const api = {};
  COMMAND_MEMBERS.forEach((row) => {
    api[row[0]] = commandMember(row[0], row[1], row[2], row[3]);
  });
  api.openExternal = openExternal;
  api.duetPushItem = duetPushMember(api.duetPushItem);
  api.cloudHttpStream = cloudHttpStream;
  Object.keys(SYNC_MEMBERS).forEach((name) => { api[name] = SYNC_MEMBERS[name]; });
  LISTENER_MEMBERS.forEach((row) => {
    api[row[0]] = listenerMember(row[0], row[1], row[2], row[3]);
  });
  api.onDuetEvent = namedListener('onDuetEvent', 'duet:', DUET_EVENTS);
  api.onWriterRemoteEvent = namedListener('onWriterRemoteEvent', 'writer-remote-',
    WRITER_REMOTE_EVENTS);
  api.onEmbedEvent = namedListener('onEmbedEvent', 'embed-', EMBED_EVENTS);
  Object.keys(LOCAL_MEMBERS).forEach((name) => { api[name] = LOCAL_MEMBERS[name]; });

  global.electronAPI = api;

  // A promise instead of a blocking prompt; callers await it, which also works for a boolean.
  global.confirm = function confirm(message) {
    return invoke('plugin:dialog|message', () => ({
      message: toText(message),
      title: 'Vantrel',
      buttons: 'OkCancel',
    })).then((answer) => answer === 'Ok', (err) => {
      console.warn(`${TAG} confirm failed:`, err);
      return false;
    });
  };

  let platform;
  try {
    platform = api.getPlatform();
  } catch (err) {
    platform = guessedPlatform();
    console.warn(`${TAG} platform unknown, assuming ${platform}:`, err);
  }
  if (global.document && global.document.documentElement) {
    global.document.documentElement.classList.add(`platform-${platform}`);
  }

  console.log(`${TAG} ready: ${Object.keys(api).length} members`);
})(window);
