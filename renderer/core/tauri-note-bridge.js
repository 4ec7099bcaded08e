/*
 * window.noteAPI for the quick-note window: saving the note to the main window, closing and
 * dragging the window.
 * Needs tauri-child-bridge.js and the window shell's script interface; a page that already has
 * a noteAPI keeps it.
 */
(function (global) {
  'use strict';

  const shell = global.__VANTREL_SHELL__;
  const frame = global.__vantrelChildBridge;
  if (!shell || typeof shell.invoke !== 'function' || !frame || global.noteAPI) return;

  const TAG = '[note-bridge]';
  global.noteAPI = {
    // The note window stays open after a save.
    sendResult: frame.command(shell, TAG, 'tray_note_save', (t) => ({ text: frame.text(t) })),
    closeWindow: frame.command(shell, TAG, 'tray_note_close'),
    // Moves this window while the title bar is held.
    startDrag: frame.command(shell, TAG, 'window_start_drag'),
  };
})(typeof window !== 'undefined' ? window : globalThis);
