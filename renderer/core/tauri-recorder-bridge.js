/*
 * window.recorderAPI for the audio-recorder window: sending the recording, closing and dragging
 * the window.
 * Needs tauri-child-bridge.js and the window shell's script interface; a page that already has
 * a recorderAPI keeps it.
 */
(function (global) {
  'use strict';

  const shell = global.__VANTREL_SHELL__;
  const frame = global.__vantrelChildBridge;
  if (!shell || typeof shell.invoke !== 'function' || !frame || global.recorderAPI) return;

  const TAG = '[recorder-bridge]';
  global.recorderAPI = {
    sendResult: frame.command(shell, TAG, 'tray_recorder_result', (audioDataUrl, durationSec) => ({
      audioDataUrl: frame.text(audioDataUrl),
      durationSec: typeof durationSec === 'number' && Number.isFinite(durationSec) ? durationSec : 0,
    })),
    closeWindow: frame.command(shell, TAG, 'tray_recorder_close'),
    // Moves this window while the title bar is held.
    startDrag: frame.command(shell, TAG, 'window_start_drag'),
  };
})(typeof window !== 'undefined' ? window : globalThis);
