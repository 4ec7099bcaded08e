/*
 * The namespace object window.Vantrel (written C in every module): the bridge as C.api, the
 * platform facts, the shared state record, the element references of the page, the modifier
 * tests and the small helpers the other modules meet through (hook tables created by whoever
 * touches them first, the wrapping convention, registries that refuse duplicates).
 * Loaded right after the bridge script and before every other module; needs nothing else.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  // Read at each use: a test or a reload may put a new bridge object in place.
  Object.defineProperty(C, 'api', {
    configurable: true,
    enumerable: true,
    get() { return global.electronAPI || null; },
  });

  function pathSep() {
    const injected = global.__VANTREL_PATH_SEP__;
    if (typeof injected === 'string' && injected !== '') return injected;
    return '/';
  }

  C.SEP = pathSep();
  C.isMac = /Mac|iPhone|iPad|iPod/i.test((global.navigator && global.navigator.platform) || '')
    || (global.document && global.document.documentElement.classList.contains('platform-darwin'));

  C.ZOOM_MIN = 0.25;
  C.ZOOM_MAX = 5;

  // Every field the modules read or write lives here from the start, so nobody has to guess
  // whether a field exists yet.
  function freshState() {
    return {
      vantrelPath: '',
      selectableItems: [],
      selectedItems: new Set(),
      currentPageNumber: 1,
      totalPages: 1,
      pageContext: { kind: 'root' },
      pageSettings: {},
      isDirty: false,
      isLoading: false,
      isUndoRedoing: false,
      pageLoadFailed: false,
      zoom: 1,
      topZIndex: 10,
      activeTextBox: null,
      activeTextData: null,
      lastTypingTime: 0,
      lastSaveStarted: 0,
      currentTool: 'select',
      strokeColor: '#e8e8e8',
      textBoxForeColor: '#e8e8e8',
      textBoxForeColorPicked: false,
      // item gestures
      draggingItem: null,
      hasDragMoved: false,
      dragOffsetX: 0,
      dragOffsetY: 0,
      dragStartPositions: [],
      lastDragClientX: 0,
      lastDragClientY: 0,
      resizingItem: null,
      resizingSelection: false,
      resizeStartRect: null,
      resizeStartMembers: [],
      marqueeActive: false,
      // page pan
      spaceHeld: false,
      spaceDragged: false,
      isPanning: false,
      panStartX: 0,
      panStartY: 0,
      panScrollLeft: 0,
      panScrollTop: 0,
      // pointer and viewport
      mouseX: 0,
      mouseY: 0,
      viewportWidth: 0,
      viewportHeight: 0,
      // history of the current page (the per-page pairs live in undoHistories)
      undoStack: [],
      redoStack: [],
      undoHistories: new Map(),
      // entries of page.json that could not be loaded, written back untouched on save
      keptEntries: [],
      pasteGrid: { index: 0, anchor: '' },
    };
  }

  C.state = freshState();

  const DOM_IDS = {
    toolbar: 'toolbar',
    drawingPalette: 'drawing-palette',
    canvasScroll: 'canvas-scroll',
    zoomWrapper: 'zoom-wrapper',
    zoomSpacer: 'zoom-spacer',
    fileLayer: 'file-layer',
    canvas: 'drawing-canvas',
    container: 'canvas-container',
    pageIndicator: 'page-indicator',
    prevPageBtn: 'btn-prev-page',
    nextPageBtn: 'btn-next-page',
    newPageBtn: 'btn-new-page',
    selectionBox: 'selection-bbox',
    marquee: 'marquee',
    settingsPopup: 'settings-popup',
    colorPicker: 'color-picker',
    colorPreview: 'color-preview',
    dpColorDot: 'dp-color-dot',
    dpColorInput: 'dp-color-input',
  };

  // Scripts run at the end of the body, so the elements exist; refreshDom is there for a
  // page whose markup was rebuilt (tests).
  C.dom = {};
  C.refreshDom = function refreshDom() {
    const doc = global.document;
    Object.keys(DOM_IDS).forEach((key) => {
      C.dom[key] = doc ? doc.getElementById(DOM_IDS[key]) : null;
    });
    let ctx = null;
    try {
      ctx = C.dom.canvas && C.dom.canvas.getContext ? C.dom.canvas.getContext('2d') : null;
    } catch (err) {
      ctx = null; // no canvas support (jsdom without the canvas package)
    }
    C.dom.ctx = ctx;
    return C.dom;
  };
  C.refreshDom();

  C.modKey = function modKey(e) {
    if (!e) return false;
    return C.isMac ? Boolean(e.metaKey) : Boolean(e.ctrlKey);
  };

  // Touchpad pinches arrive as wheel events with only the Control state set, on every platform.
  C.modKeyForWheel = function modKeyForWheel(e) {
    if (!e) return false;
    if (C.modKey(e)) return true;
    if (e.ctrlKey) return true;
    return typeof e.getModifierState === 'function' && e.getModifierState('Control');
  };

  // A hook table that several modules share: created by whichever touches it first.
  C.hookTable = function hookTable(name, make) {
    if (C[name] === undefined || C[name] === null) C[name] = make();
    return C[name];
  };
  C.hookTable('undoExtensions', () => ({ undo: {}, redo: {} }));
  C.hookTable('itemResizeEndCallbacks', () => []);

  // The wrapping convention: replace C[name] with makeWrapper(previous); the wrapper calls the
  // function it replaced. Returns the new function.
  C.wrap = function wrap(name, makeWrapper) {
    const previous = typeof C[name] === 'function' ? C[name] : function () {};
    const next = makeWrapper(previous);
    if (typeof next !== 'function') throw new Error(`Vantrel: wrapper for ${name} is not a function`);
    C[name] = next;
    return next;
  };

  // A registry keyed by name that refuses a second entry of the same name loudly.
  C.makeRegistry = function makeRegistry(what, table) {
    const store = table || {};
    return {
      table: store,
      add(name, value) {
        if (typeof name !== 'string' || name === '') throw new Error(`Vantrel: ${what} needs a name`);
        if (Object.prototype.hasOwnProperty.call(store, name)) {
          throw new Error(`Vantrel: ${what} "${name}" is already registered`);
        }
        store[name] = value;
        return value;
      },
    };
  };

  // While a DuzurIzu is engaged the page leaves keys and gestures to it.
  C.pageInputBlocked = function pageInputBlocked() {
    return Boolean(C.activeDuzurIzu);
  };

  C.joinPath = function joinPath(...parts) {
    return parts.filter((p) => p !== '' && p !== null && p !== undefined).join(C.SEP);
  };

  C.dispatch = function dispatch(name, detail) {
    try {
      global.document.dispatchEvent(new global.CustomEvent(name, { detail }));
    } catch (err) {
      console.error(`Vantrel: a listener of ${name} failed`, err);
    }
  };

  C._core = { freshState, DOM_IDS };

  if (typeof module !== 'undefined' && module.exports) module.exports = C._core;
})(typeof window !== 'undefined' ? window : globalThis);
