/*
 * The page's keyboard: a key press runs the action registered for its chord (C.actionForKey,
 * C.runAction), so the keys, the menu bar and the context menu meet in one dispatcher. Keys
 * typed into fields and editable text stay there; the handler stands back while a DuzurIzu is
 * engaged (C.pageInputBlocked) or the image editor owns the key. Space held pans the page;
 * the arrow keys scroll it (registered here as the scroll actions, Shift for a long step).
 * A chord whose action is unavailable keeps the browser's own behaviour. A printable key
 * bound to nothing starts a text box there (C.createTextBox, at the pointer or the view's middle).
 * Needs core.js and core-actions.js; uses C.imageEditor when present.
 */
(function (C, global) {
  'use strict';

  const ARROW_STEP = 40;
  const ARROW_STEP_FAST = 200;
  const SCROLLS = [
    ['scrollLeft', 'Scroll Left', 'ArrowLeft', -1, 0],
    ['scrollRight', 'Scroll Right', 'ArrowRight', 1, 0],
    ['scrollUp', 'Scroll Up', 'ArrowUp', 0, -1],
    ['scrollDown', 'Scroll Down', 'ArrowDown', 0, 1],
  ];
  // Controls that act on Space and Enter themselves (a focused title-bar button, a menu row).
  const OWN_SPACE = 'button, a[href], summary, [role="button"], [role="menuitem"], [role="menuitemcheckbox"]';

  function isTyping(target) {
    if (!target || target.nodeType !== 1) return false;
    if (target.isContentEditable || target.closest('[contenteditable=""], [contenteditable="true"]')) return true;
    const tag = target.tagName;
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
  }

  function isSpace(e) {
    return e.key === ' ' || e.code === 'Space';
  }

  function scrollBy(dx, dy, e) {
    const s = C.dom.canvasScroll;
    if (!s) return false;
    const step = e && e.shiftKey ? ARROW_STEP_FAST : ARROW_STEP;
    C.updateContentBounds((s.scrollLeft + dx * step + s.clientWidth) / C.state.zoom,
      (s.scrollTop + dy * step + s.clientHeight) / C.state.zoom);
    s.scrollLeft = Math.max(0, s.scrollLeft + dx * step);
    s.scrollTop = Math.max(0, s.scrollTop + dy * step);
    return true;
  }

  SCROLLS.forEach(([id, label, key, dx, dy]) => {
    C.registerAction(id, {
      label,
      shortcut: [key, `Shift+${key}`],
      enabled: () => Boolean(C.dom.canvasScroll),
      run: (ctx) => scrollBy(dx, dy, ctx && ctx.event),
    });
  });

  function startSpacePan() {
    if (C.state.spaceHeld) return;
    C.state.spaceHeld = true;
    C.state.spaceDragged = false;
    if (C.dom.container) C.dom.container.classList.add('space-pan');
  }

  function endSpacePan() {
    C.state.spaceHeld = false;
    if (C.dom.container) C.dom.container.classList.remove('space-pan');
  }

  function onKeyDown(e) {
    if (e.defaultPrevented || C.pageInputBlocked()) return;
    if (C.imageEditor && typeof C.imageEditor.ownsInput === 'function' && C.imageEditor.ownsInput(e)) return;
    if (isTyping(e.target)) return;
    if (isSpace(e) && !e.ctrlKey && !e.metaKey && !e.altKey) {
      const t = e.target;
      if (t && t.nodeType === 1 && t.closest(OWN_SPACE)) return;
      e.preventDefault();
      startSpacePan();
      return;
    }
    const id = C.actionForKey(e);
    if (id) {
      if (C.runAction(id, { source: 'key', event: e })) e.preventDefault();
      return;
    }
    if (keyAction(e) === 'type' && typeAnywhere(e.key)) e.preventDefault();
  }

  // What an unbound key does on the page: a printable character without Ctrl, Alt or Meta
  // types; anything else is left alone.
  function keyAction(e) {
    if (!e || e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return null;
    const k = typeof e.key === 'string' ? e.key : '';
    return k !== '' && Array.from(k).length === 1 && k.trim() !== '' ? 'type' : null;
  }

  // The last pointer position over the page, in client coordinates (null when it left).
  let pointerAt = null;
  global.document.addEventListener('pointermove', (e) => {
    const box = C.dom.canvasScroll || C.dom.container;
    if (!box) return;
    const r = box.getBoundingClientRect();
    const inside = e.clientX >= r.left && e.clientX < r.right && e.clientY >= r.top && e.clientY < r.bottom;
    pointerAt = inside ? { x: e.clientX, y: e.clientY } : null;
  }, true);
  global.document.documentElement.addEventListener('pointerleave', () => { pointerAt = null; });

  // A new text box at the pointer (else the middle of the view) holding the typed character.
  function typeAnywhere(ch) {
    if (typeof C.createTextBox !== 'function') return false;
    const at = pointerAt && typeof C.toContentCoords === 'function'
      ? C.toContentCoords(pointerAt.x, pointerAt.y) : C.getVisibleCenter();
    try {
      C.createTextBox(at.x, at.y, ch);
    } catch (err) {
      console.error('Vantrel: a text box could not be started', err);
      return false;
    }
    return true;
  }

  function onKeyUp(e) {
    if (isSpace(e)) endSpacePan();
  }

  global.document.addEventListener('keydown', onKeyDown);
  global.document.addEventListener('keyup', onKeyUp);
  global.addEventListener('blur', endSpacePan);

  C._keys = { isTyping, scrollBy, keyAction, ARROW_STEP, ARROW_STEP_FAST };
})(window.Vantrel, window);
