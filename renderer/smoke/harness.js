/*
 * Developer smoke harness. Each smoke page loads this script; the page's file name names the
 * kind (ipc-harness.html runs "ipc"). A check exercises one road through the program (commands,
 * the sidecar, the file service) and the run ends with vedaved_smoke_finish(kind, result, ok),
 * which writes the result file and ends the program with 0 or 1.
 */
(function () {
  'use strict';

  var shell = window.__VANTREL_SHELL__;
  var kind = (location.pathname.split('/').pop() || '').replace(/-harness\.html$/, '');
  var log = document.getElementById('log');

  function note(line) {
    if (log) log.textContent += line + '\n';
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function syncOp(request) {
    var xhr = new XMLHttpRequest();
    xhr.open('POST', 'http://127.0.0.1:' + window.__VANTREL_SYNC_PORT__ + '/sync', false);
    xhr.setRequestHeader('X-Sync-Token', window.__VANTREL_SYNC_TOKEN__);
    xhr.send(JSON.stringify(request));
    return JSON.parse(xhr.responseText);
  }

  // Each check resolves { ok, details }.
  var checks = {
    ipc: function () {
      return Promise.all([
        shell.invoke('sidecar_ping'),
        shell.invoke('vedaved_status'),
        shell.invoke('panel_catalog'),
      ]).then(function (r) {
        return { ok: r[0] === true && isObject(r[1]) && isObject(r[2]),
          details: { ping: r[0], status: r[1], catalog: r[2] } };
      });
    },
    tunable: function () {
      return shell.invoke('vedaved_tunable_set', { instanceId: 'smoke', fieldName: 'gain', value: 1 })
        .then(function (reply) {
          // Without a running graph the sidecar must refuse with a reason, not crash.
          return { ok: isObject(reply) && reply.ok === false && typeof reply.code === 'string', details: reply };
        });
    },
    renderer: function () {
      var search = window.__VANTREL_SMOKE_SEARCH__ || '';
      return Promise.resolve({
        ok: window.__VANTREL_SIDECAR_PORT__ === 0 && typeof shell.invoke === 'function',
        details: { sidecarPort: window.__VANTREL_SIDECAR_PORT__, search: search },
      });
    },
    persistence: function () {
      var path = window.__VANTREL_BASE_PATH__ + '/.smoke-persistence.json';
      var text = JSON.stringify({ written: Date.now() });
      var wrote = syncOp({ op: 'write_file', path: path, data: text });
      var read = syncOp({ op: 'read_file', path: path });
      return Promise.resolve({ ok: wrote.ok === true && read.text === text, details: { wrote: wrote, read: read } });
    },
    'plugin-loader': function () {
      return Promise.all([shell.invoke('vedaved_plugin_list'), shell.invoke('vedaved_plugin_manifests')])
        .then(function (r) {
          return { ok: isObject(r[0]) && isObject(r[1]), details: { list: r[0], manifests: r[1] } };
        });
    },
    'phone-slice-ipc': function () {
      return shell.invoke('vedaved_status').then(function (status) {
        return { ok: isObject(status), details: status };
      });
    },
  };

  function finish(ok, details) {
    note((ok ? 'PASS ' : 'FAIL ') + kind);
    var result = JSON.stringify({ kind: kind, ok: ok, details: details }, null, 2) + '\n';
    return shell.invoke('vedaved_smoke_finish', { kind: kind, json: result, ok: ok });
  }

  if (!shell || !checks[kind]) {
    note('no check for kind ' + kind);
    return;
  }
  // VANTREL_SMOKE_QUERY=hold keeps the page open for a look by hand; the watchdog ends the run.
  if (/(^\?|&)hold(=|&|$)/.test(window.__VANTREL_SMOKE_SEARCH__ || '')) {
    note('holding ' + kind + ' open');
    return;
  }
  checks[kind]().then(function (outcome) {
    return finish(Boolean(outcome.ok), outcome.details);
  }, function (err) {
    return finish(false, { error: String(err && err.message ? err.message : err) });
  });
})();
