/*
 * The user's panel extensions: registers C.panelExtensions, the widget plug-in scan and the
 * skin scan (each run once per page unless forced), the merged widget and skin maps handed to
 * panels, the appliers list (live panels that take new maps) and the rescan with its toasts.
 * Needs window.PanelRuntime (vendor/panel.bundle.js), and at the moment of use C.api
 * (panelWidgetPluginList, panelSkinList, readFile), the shell's assetUrl and C.showToast.
 *
 * Plug-in modules are the user's own code and run in the page. The host lists only packages
 * whose files stay inside their folder and serves nothing else; here every module is checked
 * again, a bad one becomes a fault and never stops the others. Skins stay data: they reach
 * images only through the asset keys the host resolved.
 */
(function (C) {
  'use strict';

  const TAG = '[panel]';
  const EMPTY = () => ({ dir: '', candidates: [], faults: [] });

  function runtime() {
    return window.PanelRuntime || null;
  }

  function messageOf(err) {
    return err && err.message ? String(err.message) : String(err);
  }

  function hostResult(value) {
    if (!value || typeof value !== 'object') return EMPTY();
    return {
      dir: typeof value.dir === 'string' ? value.dir : '',
      candidates: Array.isArray(value.candidates) ? value.candidates : [],
      faults: Array.isArray(value.faults) ? value.faults.slice() : [],
    };
  }

  function shellAssetUrl() {
    const shell = window.__VANTREL_SHELL__;
    return shell && typeof shell.assetUrl === 'function' ? shell.assetUrl : null;
  }

  // "Widget plugins: 1 loaded from 2 package(s) (<dir>); 1 fault(s)"
  function toastText(title, unit, loaded, result) {
    let text = `${title}: ${loaded} loaded from ${result.candidates.length} ${unit}`;
    if (result.dir) text += ` (${result.dir})`;
    if (result.faults.length > 0) text += `; ${result.faults.length} fault(s)`;
    return text;
  }

  // The skin with its assets replaced by the host-resolved URLs; parts naming any other key
  // lose their asset.
  function withResolvedAssets(skin, assets, toUrl, stamp) {
    const resolved = {};
    Object.keys(assets && typeof assets === 'object' ? assets : {}).forEach((key) => {
      const path = assets[key];
      if (typeof path !== 'string' || path === '') return;
      resolved[key] = toUrl ? toUrl(path) + (stamp ? `?t=${stamp}` : '') : path;
    });
    const parts = {};
    Object.keys(skin.parts || {}).forEach((name) => {
      const part = Object.assign({}, skin.parts[name]);
      if (part.asset !== undefined && !Object.prototype.hasOwnProperty.call(resolved, part.asset)) delete part.asset;
      parts[name] = part;
    });
    return Object.assign({}, skin, { parts, assets: resolved });
  }

  function createExtensions(deps) {
    const d = deps || {};
    const api = () => (d.api ? d.api() : C.api) || {};
    const toUrl = () => (d.assetUrl ? d.assetUrl() : shellAssetUrl());
    const importer = d.importer || ((url) => import(url));
    const now = d.now || (() => Date.now());
    const log = d.log || console;
    const state = {
      widgetScan: null,
      skinScan: null,
      widgetResult: null,
      skinResult: null,
      plugins: [],
      skins: [],
      appliers: new Set(),
    };

    async function importPlugin(path) {
      const convert = toUrl();
      if (convert) {
        try {
          return await importer(`${convert(path)}?t=${now()}`);
        } catch (err) {
          log.warn(`${TAG} import of ${path} failed; trying its text`, err);
        }
      }
      const bridge = api();
      if (typeof bridge.readFile !== 'function') throw new Error(`cannot read ${path}`);
      const text = await bridge.readFile(path);
      const url = URL.createObjectURL(new Blob([String(text)], { type: 'text/javascript' }));
      try {
        return await importer(url);
      } finally {
        URL.revokeObjectURL(url);
      }
    }

    async function runWidgetScan() {
      const bridge = api();
      const result = hostResult(typeof bridge.panelWidgetPluginList === 'function'
        ? await bridge.panelWidgetPluginList() : null);
      const definitions = [];
      for (const candidate of result.candidates) {
        const where = {
          packageDir: candidate && typeof candidate.packageDir === 'string' ? candidate.packageDir : '',
          packageName: candidate && typeof candidate.name === 'string' ? candidate.name : '',
        };
        const fault = (code, message) => result.faults.push(Object.assign({ code, message }, where));
        const path = candidate && (candidate.widgetsPath || candidate.fileUrl);
        if (!path) {
          fault('widgets-entry-missing', 'candidate missing widgetsPath');
          continue;
        }
        let mod;
        try {
          mod = await importPlugin(String(path));
        } catch (err) {
          fault('widgets-entry-import-failed', messageOf(err));
          continue;
        }
        const PR = runtime();
        if (!PR || typeof PR.normalizeWidgetPluginModule !== 'function') {
          fault('widgets-entry-import-failed', 'PanelRuntime.normalizeWidgetPluginModule missing');
          continue;
        }
        const out = PR.normalizeWidgetPluginModule(mod);
        if (Array.isArray(out)) definitions.push(...out);
        else fault((out && out.code) || 'widgets-entry-bad-export', (out && out.message) || 'bad export');
      }
      state.plugins = definitions;
      state.widgetResult = result;
      return result;
    }

    async function runSkinScan(forced) {
      const bridge = api();
      const result = hostResult(typeof bridge.panelSkinList === 'function' ? await bridge.panelSkinList() : null);
      const skins = [];
      const stamp = forced ? now() : 0;
      for (const candidate of result.candidates) {
        const where = { packageDir: candidate && typeof candidate.packageDir === 'string' ? candidate.packageDir : '' };
        const fault = (code, message) => result.faults.push(Object.assign({ code, message }, where));
        if (!candidate || typeof candidate.skinJson !== 'string') {
          fault('skin-json-missing', 'candidate missing skinJson');
          continue;
        }
        const PR = runtime();
        if (!PR || typeof PR.parseSkin !== 'function') {
          fault('skin-parse', 'PanelRuntime.parseSkin missing');
          continue;
        }
        try {
          const skin = PR.parseSkin(JSON.parse(candidate.skinJson));
          skins.push(withResolvedAssets(skin, candidate.assets, toUrl(), stamp));
        } catch (err) {
          fault('skin-parse', messageOf(err));
        }
      }
      state.skins = skins;
      state.skinResult = result;
      return result;
    }

    function scanWidgets(force) {
      if (!force && state.widgetScan) return state.widgetScan;
      state.widgetScan = runWidgetScan().catch((err) => {
        log.error(`${TAG} widget plugin scan failed`, err);
        state.widgetResult = EMPTY();
        state.widgetResult.faults.push({ code: 'widgets-entry-import-failed', message: messageOf(err), packageDir: '' });
        return state.widgetResult;
      });
      return state.widgetScan;
    }

    function scanSkins(force) {
      if (!force && state.skinScan) return state.skinScan;
      state.skinScan = runSkinScan(!!force).catch((err) => {
        log.error(`${TAG} skin scan failed`, err);
        state.skinResult = EMPTY();
        state.skinResult.faults.push({ code: 'skin-parse', message: messageOf(err), packageDir: '' });
        return state.skinResult;
      });
      return state.skinScan;
    }

    function widgetMap() {
      const PR = runtime();
      return PR ? PR.mergeWidgetMaps(PR.makeStdlibWidgetMap(), state.plugins, log) : new Map();
    }

    function skinMap() {
      const PR = runtime();
      return PR ? PR.mergeSkinMaps(PR.builtinSkins(), state.skins, log) : new Map();
    }

    // Both scans (reused when done or running), then the merged maps.
    async function ready() {
      await Promise.all([scanWidgets(false), scanSkins(false)]);
      return { widgets: widgetMap(), skins: skinMap() };
    }

    function addApplier(fn) {
      if (typeof fn !== 'function') throw new Error('panelExtensions.addApplier needs a function');
      state.appliers.add(fn);
      return () => state.appliers.delete(fn);
    }

    async function rescan() {
      const [widgets, skins] = await Promise.all([scanWidgets(true), scanSkins(true)]);
      const maps = { widgets: widgetMap(), skins: skinMap() };
      Array.from(state.appliers).forEach((apply) => {
        try {
          apply(maps);
        } catch (err) {
          log.error(`${TAG} panel failed to apply new maps`, err);
        }
      });
      const toast = C.showToast;
      const report = [
        ['Widget plugins', 'package(s)', state.plugins.length, widgets, `${TAG} widget plugin faults`],
        ['Skins', 'folder(s)', state.skins.length, skins, `${TAG} skin faults`],
      ];
      report.forEach(([title, unit, loaded, result, consoleLine]) => {
        const warn = result.faults.length > 0;
        if (warn) log.warn(consoleLine, result.faults);
        if (typeof toast === 'function') toast(toastText(title, unit, loaded, result), { type: warn ? 'warn' : 'info' });
      });
      return { widgets, skins, maps };
    }

    return {
      scanWidgets,
      scanSkins,
      ready,
      rescan,
      addApplier,
      widgetMap,
      skinMap,
      get widgetResult() { return state.widgetResult; },
      get skinResult() { return state.skinResult; },
      get plugins() { return state.plugins.slice(); },
      get skins() { return state.skins.slice(); },
    };
  }

  if (C.panelExtensions) throw new Error('C.panelExtensions is already registered');
  C.panelExtensions = Object.assign(createExtensions(), { createExtensions, toastText, withResolvedAssets });
})(window.Vantrel);
