/*
 * The quick note window's page: Enter (or "Save to Vantrel") sends the trimmed note and
 * clears the box for the next one, Shift+Enter breaks the line, "Saved!" shows for two
 * seconds after each save; the window stays open until its close button. The title bar
 * drags the window when the bridge offers startDrag. Needs window.noteAPI
 * (tauri-note-bridge.js).
 */
(function (global) {
  'use strict';

  const SAVED_MS = 2000;
  const doc = global.document;
  const api = global.noteAPI;
  if (!api) return;
  const text = doc.getElementById('text');
  const saved = doc.getElementById('saved');
  let savedTimer = null;

  function save() {
    const note = text.value.trim();
    if (!note) return;
    api.sendResult(note);
    text.value = '';
    saved.classList.add('shown');
    if (savedTimer) global.clearTimeout(savedTimer);
    savedTimer = global.setTimeout(() => {
      saved.classList.remove('shown');
      savedTimer = null;
    }, SAVED_MS);
    text.focus();
  }

  doc.getElementById('save').addEventListener('click', save);
  doc.getElementById('close').addEventListener('click', () => api.closeWindow());
  doc.getElementById('titlebar').addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.target.closest('#close')) return;
    if (typeof api.startDrag === 'function') api.startDrag();
  });
  text.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    e.preventDefault();
    save();
  });
  global.addEventListener('focus', () => text.focus());
  text.focus();
})(window);
