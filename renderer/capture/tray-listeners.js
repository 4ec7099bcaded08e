/*
 * What the tray's windows send back to the main window: a new page, a recording (an audio
 * item at the centre of the visible page) and a quick note (a finished text box at the next
 * paste position; the note's text is escaped so it always stays text). Empty results are
 * ignored. Active only with the host bridge. Registers C.trayListeners (the pure noteToHtml
 * and visibleCentre for tests) and the child result takers "audio" and "note"
 * (child-results.js; a taker that throws leaves the result to its keeper), and the takers
 * "screenshot" and "screenshot-float", which load the screenshot tool's area and hand the
 * picture to it; looks up C.handleMenuAction, C.createAudioNote,
 * C.getNextPastePosition, C.createFinalizedTextBox, C.markDirty, C.dom.canvasScroll and
 * C.state.zoom when used.
 */
(function (C, global) {
  'use strict';

  function noteToHtml(text) {
    return String(text)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/\r\n|\r|\n/g, '<br>');
  }

  function visibleCentre(scroll, zoom) {
    const z = zoom || 1;
    return {
      x: Math.round((scroll.scrollLeft + scroll.clientWidth / 2) / z),
      y: Math.round((scroll.scrollTop + scroll.clientHeight / 2) / z),
    };
  }

  function markDirty() {
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  function onNewPage() {
    if (typeof C.handleMenuAction === 'function') C.handleMenuAction('newPage');
  }

  function placeAudio(audioDataUrl, durationSec) {
    if (typeof C.createAudioNote !== 'function') throw new Error('audio items are not available');
    const scroll = (C.dom && C.dom.canvasScroll) || global.document.getElementById('canvas-scroll');
    const at = scroll ? visibleCentre(scroll, C.state && C.state.zoom) : { x: 0, y: 0 };
    C.createAudioNote(audioDataUrl, durationSec, at.x, at.y);
    markDirty();
  }

  // Audio notes are an area of their own: the recording waits for it, and a throw (or a
  // rejection) hands it back to the child results' keeper (toast and log).
  function onAudio(audioDataUrl, durationSec) {
    if (!audioDataUrl) return undefined;
    const areas = C.areas;
    const area = areas && typeof areas.pendingForKind === 'function' ? areas.pendingForKind('audio') : null;
    if (!area) return placeAudio(audioDataUrl, durationSec);
    return areas.ensure(area).then(() => placeAudio(audioDataUrl, durationSec));
  }

  function onNote(text) {
    if (typeof text !== 'string' || !text.trim()) return;
    if (typeof C.createFinalizedTextBox !== 'function') throw new Error('text boxes are not available');
    const cell = C.getNextPastePosition();
    C.createFinalizedTextBox(cell.x, cell.y, cell.w, cell.h, noteToHtml(text));
    markDirty();
  }

  // Screenshots from the tray are placed by the screenshot tool, an area of its own.
  function toScreenshotTool(handler, dataUrl) {
    if (!dataUrl) return undefined;
    const areas = C.areas;
    const area = areas && typeof areas.forAction === 'function' ? areas.forAction('toggleScreenshotTool') : null;
    const ready = area ? areas.ensure(area) : Promise.resolve();
    return ready.then(() => {
      if (!C.screenshotTool) throw new Error('the screenshot tool is not available');
      return C.screenshotTool[handler](dataUrl);
    });
  }
  if (typeof C.registerChildResultTaker === 'function') {
    C.registerChildResultTaker('screenshot', (result) => toScreenshotTool('onTrayScreenshot', result.dataUrl));
    C.registerChildResultTaker('screenshot-float', (result) => toScreenshotTool('onTrayScreenshotFloat', result.dataUrl));
  }

  if (C.trayListeners) throw new Error('tray listeners registered twice');
  C.trayListeners = { noteToHtml, visibleCentre, onNewPage, onAudio, onNote };

  const api = C.api || global.electronAPI;
  if (!api) return;
  if (typeof api.onTrayNewPage === 'function') api.onTrayNewPage(onNewPage);
  if (typeof C.registerChildResultTaker === 'function') {
    C.registerChildResultTaker('audio', (result) => onAudio(result.audioDataUrl, result.durationSec));
    C.registerChildResultTaker('note', (result) => onNote(result.text));
  }
})(window.Vantrel, window);
