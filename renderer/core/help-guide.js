/*
 * The Guide: C.showHelpWindow opens one floating "Guide" window holding a short guide to the
 * page (set as text), reached from the Help menu, and after it every group of trigger words
 * with an example each, read from the trigger-word table (C.textTransformDetect) when the
 * window opens, so the list stays true. A second call brings the open window back to the front
 * instead of opening another. Needs core.js; uses C.wireFloatingToolWindow when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const KEY = 'help-window';
  const OLD_KEY = 'vx-float-help-guide';

  const GUIDE = [
    'Pages',
    'Each page is a free canvas. Use the arrows in the toolbar to move between pages and "+" to add one. Pages save on their own.',
    '',
    'Tools',
    'Select moves and resizes items; Pen and Eraser draw on the page; Text opens a text box where you click.',
    'Type a trigger word in a new text box and press Ctrl+Enter to turn it into a box: "d" or "decision matrix" makes a decision matrix; a list of numbers makes a statistics box.',
    '',
    'Colour',
    'The colour dot in the toolbar sets the pen colour, or recolours the selected swatch or text boxes.',
    'The palette button opens the palette picker: insert a palette, then click a cell to colour the selected text boxes, or the pen when nothing is selected.',
    'The eyedropper picks a colour from anywhere on the screen; "Save" or "Auto save" keep it as a swatch.',
    'Your own palettes are JSON files in the palettes folder of your art folder.',
    '',
    'Boxes',
    'Click a selected box again to work inside it; press Escape to leave it.',
    'Wires carry values between items: a wire\'s name picks what a palette, matrix or statistics box hands on.',
    '',
    'Undo',
    'Ctrl+Z undoes and Ctrl+Y redoes, page by page.',
  ].join('\n');

  let win = null;

  // One line per trigger-word group: its first phrase as the example, a few others after it.
  function triggerWordLines(groups) {
    const lines = ['', 'Trigger words (type one in a new text box, then Ctrl+Enter)'];
    (Array.isArray(groups) ? groups : []).forEach((g) => {
      const others = g.phrases.slice(1, 4).map((p) => `"${p}"`);
      const more = g.phrases.length > 4 ? ', ...' : '';
      lines.push(`"${g.phrases[0]}" makes ${g.kind}${others.length ? ` (also ${others.join(', ')}${more})` : ''}`);
    });
    return lines;
  }

  function guideText() {
    const detect = C.textTransformDetect;
    const groups = detect && typeof detect.triggerWordGroups === 'function' ? detect.triggerWordGroups() : [];
    return groups.length ? [GUIDE].concat(triggerWordLines(groups)).join('\n') : GUIDE;
  }

  function close() {
    if (!win) return;
    if (typeof win._floatToolDispose === 'function') win._floatToolDispose();
    if (win.parentNode) win.parentNode.removeChild(win);
    win = null;
  }

  // The window's place was once kept under another name: carried over once.
  function carryOldPlace() {
    try {
      const ls = global.localStorage;
      const old = ls && ls.getItem(`vx-win-geo:${OLD_KEY}`);
      if (old === null || old === undefined) return;
      if (ls.getItem(`vx-win-geo:${KEY}`) === null) ls.setItem(`vx-win-geo:${KEY}`, old);
      ls.removeItem(`vx-win-geo:${OLD_KEY}`);
    } catch (err) {
      /* no storage: nothing to carry */
    }
  }

  C.showHelpWindow = function showHelpWindow() {
    if (win) {
      C.state.topZIndex += 1;
      win.style.zIndex = String(9000 + (C.state.topZIndex % 1000));
      return win;
    }
    win = doc.createElement('div');
    win.className = 'help-guide-window';
    const bar = doc.createElement('div');
    bar.className = 'help-guide-titlebar';
    const title = doc.createElement('span');
    title.textContent = 'Guide';
    const x = doc.createElement('button');
    x.type = 'button';
    x.className = 'help-guide-close';
    x.title = 'Close';
    x.textContent = 'X';
    x.addEventListener('click', close);
    bar.append(title, x);
    const body = doc.createElement('div');
    body.className = 'help-guide-body';
    body.textContent = guideText();
    win.append(bar, body);
    ['pointerdown', 'click', 'dblclick'].forEach((type) => win.addEventListener(type, (e) => e.stopPropagation()));
    doc.body.appendChild(win);
    carryOldPlace();
    if (typeof C.wireFloatingToolWindow === 'function') {
      C.wireFloatingToolWindow(win, { persistKey: KEY, titlebar: '.help-guide-titlebar', defaultW: 460, defaultH: 420, minW: 280, minH: 200 });
    }
    return win;
  };

  C._helpGuide = { GUIDE, close, guideText, triggerWordLines };
})(window.Vantrel, window);
