/*
 * The page's keyboard: Delete and Backspace, Ctrl+Z / Ctrl+Y / Ctrl+Shift+Z, Ctrl+C / X / V
 * and Ctrl+A through C.handleEditCommand, Space held for panning, Alt+F for the focus layout
 * (C.toggleFocusLayout, when present) and arrow keys to scroll. Keys typed into fields and
 * editable text stay there; the handler returns at once while a DuzurIzu is engaged.
 * Needs core.js, core-undo.js and core-selection.js.
 */
(function (C, global) {
  'use strict';

  const ARROW_STEP = 40;
  const ARROW_STEP_FAST = 200;
  const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  const EDIT_KEYS = { z: 'undo', y: 'redo', c: 'copy', x: 'cut', v: 'paste', a: 'selectAll' };

  function isTyping(target) {
    if (!target || target.nodeType !== 1) return false;
    if (target.isContentEditable || target.closest('[contenteditable=""], [contenteditable="true"]')) return true;
    const tag = target.tagName;
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
  }

  // The action a key press asks of the page, or null (pure: tests read it as a table).
  function keyAction(e, isMac) {
    const mod = isMac ? e.metaKey : e.ctrlKey;
    const key = typeof e.key === 'string' ? e.key : '';
    if (mod && !e.altKey) {
      const lower = key.toLowerCase();
      if (lower === 'z') return e.shiftKey ? 'redo' : 'undo';
      if (Object.prototype.hasOwnProperty.call(EDIT_KEYS, lower) && !e.shiftKey) return EDIT_KEYS[lower];
      return null;
    }
    if (e.altKey && !mod && (key === 'f' || key === 'F' || e.code === 'KeyF')) return 'focusLayout';
    if (mod || e.altKey) return null;
    if (key === 'Delete' || key === 'Backspace') return 'delete';
    if (key === ' ' || e.code === 'Space') return 'space';
    if (Object.prototype.hasOwnProperty.call(ARROWS, key)) return 'scroll';
    return null;
  }

  function onKeyDown(e) {
    if (C.pageInputBlocked()) return;
    if (C.imageEditor && typeof C.imageEditor.ownsInput === 'function' && C.imageEditor.ownsInput(e)) return;
    if (isTyping(e.target)) return;
    const action = keyAction(e, C.isMac);
    if (!action) return;
    switch (action) {
      case 'delete':
        if (C.state.selectedItems.size) {
          e.preventDefault();
          C.deleteSelected();
        }
        return;
      case 'space':
        e.preventDefault();
        if (!C.state.spaceHeld) {
          C.state.spaceHeld = true;
          C.state.spaceDragged = false;
          if (C.dom.container) C.dom.container.classList.add('space-pan');
        }
        return;
      case 'focusLayout':
        if (typeof C.toggleFocusLayout === 'function') {
          e.preventDefault();
          C.toggleFocusLayout();
        }
        return;
      case 'scroll': {
        const s = C.dom.canvasScroll;
        if (!s) return;
        e.preventDefault();
        const step = e.shiftKey ? ARROW_STEP_FAST : ARROW_STEP;
        const [dx, dy] = ARROWS[e.key];
        C.updateContentBounds((s.scrollLeft + dx * step + s.clientWidth) / C.state.zoom,
          (s.scrollTop + dy * step + s.clientHeight) / C.state.zoom);
        s.scrollLeft = Math.max(0, s.scrollLeft + dx * step);
        s.scrollTop = Math.max(0, s.scrollTop + dy * step);
        return;
      }
      default:
        // Edit commands: a command nobody handles (paste without a clipboard module) keeps
        // the browser's own behaviour.
        if (C.handleEditCommand(action)) e.preventDefault();
    }
  }

  function onKeyUp(e) {
    if (e.key === ' ' || e.code === 'Space') {
      C.state.spaceHeld = false;
      if (C.dom.container) C.dom.container.classList.remove('space-pan');
    }
  }

  global.document.addEventListener('keydown', onKeyDown);
  global.document.addEventListener('keyup', onKeyUp);
  global.addEventListener('blur', () => {
    C.state.spaceHeld = false;
    if (C.dom.container) C.dom.container.classList.remove('space-pan');
  });

  C._keys = { keyAction, isTyping };
})(window.Vantrel, window);
