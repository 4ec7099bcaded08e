/*
 * window.floatAPI for floating windows: their content (the start-up global __FLOAT_BOOT__, then
 * every float-content event as a live update), their bounds, going to the source page, the live
 * flag and the interactive scene store. In a float page without window.electronAPI it also
 * builds a reduced electronAPI with the panel members, for a panel item running in the float.
 * Needs tauri-child-bridge.js and the window shell's script interface; a page that already has
 * a floatAPI keeps it.
 */
(function (global) {
  'use strict';

  const shell = global.__VANTREL_SHELL__;
  const frame = global.__vantrelChildBridge;
  if (!shell || typeof shell.invoke !== 'function' || !frame || global.floatAPI) return;

  const TAG = '[float-bridge]';
  const { command, listen, orNull } = frame;
  const objectOr = (v) => (v && typeof v === 'object' ? v : {});
  const subscriber = (event) => (callback) => {
    if (typeof callback !== 'function') return () => {};
    return listen(shell, TAG, event, (payload) => {
      try {
        callback(payload);
      } catch (err) {
        console.error(`${TAG} ${event} callback failed:`, err);
      }
    });
  };

  const getScene = command(shell, TAG, 'float_cad_get_scene', (id) => ({ id: orNull(id) }), null);
  const pushScene = command(shell, TAG, 'float_cad_push_scene', (payload) => {
    const p = objectOr(payload);
    return {
      id: orNull(p.id),
      origin: p.origin || 'float',
      body: p.body || {},
      simTransfer: orNull(p.simTransfer),
      baseGen: Number.isInteger(p.baseGen) && p.baseGen >= 0 ? p.baseGen : null,
    };
  });
  const onScene = subscriber('float-cad-scene');

  global.floatAPI = {
    onContent(callback) {
      if (typeof callback !== 'function') return () => {};
      // Every event is drawn, the first too even when it repeats the start-up payload: the
      // global and the page-load event race, and later events are live updates.
      return frame.deliverContent(shell, TAG, '__FLOAT_BOOT__', 'float-content', false,
        (p) => callback(p.dataUrl, p.meta));
    },
    closeWindow: command(shell, TAG, 'close_this_float'),
    getBounds: command(shell, TAG, 'float_get_bounds', undefined, null),
    setBounds: command(shell, TAG, 'float_set_bounds', (bounds) => ({ bounds: bounds || {} })),
    goToSource: command(shell, TAG, 'float_go_to_source'),
    setLive: command(shell, TAG, 'set_float_live', (live) => ({ live: Boolean(live) })),
    cadGetScene: getScene,
    getScene,
    cadPushScene: pushScene,
    pushScene,
    cadClaimSim: command(shell, TAG, 'float_cad_claim_sim', (payload) => {
      const p = objectOr(payload);
      return { id: orNull(p.id), origin: p.origin || 'float', kind: p.kind || 'fluid' };
    }),
    onCadScene: onScene,
    onScene,
    onCadSim: subscriber('float-cad-sim'),
  };

  if (global.electronAPI) return;

  // The panel members, as the main window's bridge has them; the failure text is the rejection
  // as a string.
  function panel(name, argsOf, failure) {
    return function () {
      let args;
      try {
        args = argsOf.apply(null, arguments);
      } catch (err) {
        return Promise.resolve(failure(String(err)));
      }
      return Promise.resolve()
        .then(() => shell.invoke(name, args))
        .catch((err) => failure(String(err)));
    };
  }
  const invokeFailed = (message) => ({ ok: false, code: 'invoke-failed', message });
  const scanFailed = (message) => ({
    dir: '', candidates: [], faults: [{ code: 'invoke-failed', message }],
  });
  const none = () => ({});
  global.electronAPI = {
    panelWidgetPluginList: panel('panel_widget_plugin_list', none, scanFailed),
    panelSkinList: panel('panel_skin_list', none, scanFailed),
    panelCatalog: panel('panel_catalog', none, (message) => ({
      ok: false, code: 'invoke-failed', message, channels: [], faults: [],
    })),
    panelSubscribe: panel('panel_subscribe', (channel, maxHz) => ({
      channel: frame.text(channel), maxHz: Number(maxHz),
    }), invokeFailed),
    panelUnsubscribe: panel('panel_unsubscribe', (subId) => ({ subId: frame.text(subId) }),
      invokeFailed),
    panelInject: panel('panel_inject', (channel, value) => ({ channel: frame.text(channel), value }),
      invokeFailed),
    onPanelEvent: subscriber('panel-event'),
  };
})(typeof window !== 'undefined' ? window : globalThis);
