/*
 * window.snipAPI for the snip overlay: the screenshot to select from (once, from the start-up
 * global __SNIP_BOOT__ or the event snip-screenshot, whichever comes first), the cropped result
 * and the cancel. Needs tauri-child-bridge.js and the window shell's script interface; a page
 * that already has a snipAPI keeps it.
 */
(function (global) {
  'use strict';

  const shell = global.__VANTREL_SHELL__;
  const frame = global.__vantrelChildBridge;
  if (!shell || typeof shell.invoke !== 'function' || !frame || global.snipAPI) return;

  const TAG = '[snip-bridge]';
  let taken = false;
  global.snipAPI = {
    onScreenshot(callback) {
      if (typeof callback !== 'function' || taken) return;
      taken = true;
      frame.deliverContent(shell, TAG, '__SNIP_BOOT__', 'snip-screenshot', true,
        (p) => callback(p.dataUrl, p.scaleFactor));
    },
    sendResult: frame.command(shell, TAG, 'snip_overlay_result', (d) => ({ dataUrl: frame.text(d) })),
    cancel: frame.command(shell, TAG, 'snip_overlay_cancel'),
  };
})(typeof window !== 'undefined' ? window : globalThis);
