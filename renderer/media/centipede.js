/*
 * The centipede menu: a page item (type `centipede`) whose body is a chain of content tiles
 * laid along a path its head lays down. Dragging the head knob pulls the chain in horizontal
 * and vertical runs with square corners; tiles break into bands and joint squares at corners
 * and heal on straight runs. Squeezing the chain into a clump leaves a cpoop holding copies of
 * its contents. Resizing the item scales the whole chain. Registers the item type, the
 * `centipedeFold` and `centipedeIngest` history records and C.createCentipedeMenu. Needs
 * core.js, core-items.js, core-undo.js, centipede-engine.js, centipede-tiles.js and cpoop.js.
 *
 * Layout runs every animation frame: each tile's first piece (its label, badge and thumbnail)
 * is an element of its own, while the continuation bands and joint squares of the whole chain
 * are drawn on one canvas, redrawn only on frames where they changed (`inst.pieces` lists
 * them). Badges, content sync, adjacency and the graze scan run at most every 200 ms. The loop
 * stops once the item's element has left the document.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'centipede';
  const CHIP_DEPTH = 30;
  const CHIP_LENGTH = 150;
  const CONTENT_WIDTH = 280;
  const GAP = 8;
  const TURN = 42;
  const HANDLE_OFFSET = 16;
  const SQUEEZE_RATIO = 0.34;
  const SQUEEZE_FOLDS = 2;
  const PERIOD_MS = 200;
  const MARGIN = 30;
  const MIN_SIZE = { w: 80, h: 60 };
  const CLICK_PX = 6;
  const SCALE_MIN = 0.3;
  const SCALE_MAX = 4;
  const RAMP = ['#458588', '#689d6a', '#98971a', '#d79921', '#d65d0e', '#cc241d', '#b16286', '#83a598',
    '#8ec07c', '#b8bb26', '#fabd2f', '#fe8019'];
  const DEFAULT_TILES = [
    { kind: 'text', label: 'Alpha', text: '2' },
    { kind: 'text', label: 'Note', text: 'fold me' },
    { kind: 'text', label: 'Beta', text: '3' },
    { kind: 'text', label: 'Gamma', text: '5' },
  ];

  const E = () => C.centipedeEngine;
  const T = () => C.centipedeTiles;
  const fn = (name) => typeof C[name] === 'function';
  const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const instances = new Map(); // item id -> instance

  function markDirty() {
    if (fn('markDirty')) C.markDirty();
  }

  function pushUndo(record) {
    if (fn('pushUndo') && !C.state.isUndoRedoing) C.pushUndo(record);
  }

  function toast(text) {
    if (fn('showToast')) C.showToast(text, { type: 'info' });
  }

  // ---------------------------------------------------------------------------------------
  // Pure rules

  const hexRgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const rgbHex = (rgb) => `#${rgb.map((c) => Math.round(c).toString(16).padStart(2, '0')).join('')}`;

  // Tile i of n along the 12-colour ramp, head to tail.
  function rampColor(i, n) {
    const pos = n > 1 ? (i / (n - 1)) * (RAMP.length - 1) : 0;
    const lo = Math.floor(clamp(pos, 0, RAMP.length - 1));
    const hi = Math.min(RAMP.length - 1, lo + 1);
    const f = pos - lo;
    const a = hexRgb(RAMP[lo]);
    const b = hexRgb(RAMP[hi]);
    return rgbHex(a.map((c, k) => c + (b[k] - c) * f));
  }

  function tileColors(i, n) {
    const hex = rampColor(i, n);
    const rgb = hexRgb(hex);
    const edge = rgbHex(rgb.map((c) => c + (255 - c) * 0.4));
    // Black or white text, whichever reads better on the band.
    const lum = rgb.map((c) => {
      const s = c / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    const l = 0.2126 * lum[0] + 0.7152 * lum[1] + 0.0722 * lum[2];
    const ink = (1.05 / (l + 0.05)) >= ((l + 0.05) / 0.05) ? '#ffffff' : '#000000';
    return { hex, fill: `rgba(${rgb.join(', ')}, 0.95)`, edge, ink };
  }

  function turnsOf(path) {
    const axisOf = E().axisOf;
    let turns = 0;
    for (let i = 1; i + 1 < path.length; i += 1) if (axisOf(path[i - 1], path[i]) !== axisOf(path[i], path[i + 1])) turns += 1;
    return turns;
  }

  // Whether a chain of this length along this path is squeezed into a clump.
  function isSqueezed(path, chainLength) {
    if (!(chainLength > CHIP_LENGTH) || turnsOf(path) < SQUEEZE_FOLDS) return false;
    const box = E().pathBBox(path, 0);
    return Math.max(box.width, box.height) / chainLength < SQUEEZE_RATIO;
  }

  // The spans of the tiles along the path: [{start, length, expanded, axis}] and the chain
  // length. An expanded tile shows its panel only where it fits one straight run.
  function spansFor(path, tiles, depthOf) {
    const segs = [];
    let s = 0;
    for (let i = 0; i + 1 < path.length; i += 1) {
      const len = Math.abs(path[i + 1].x - path[i].x) + Math.abs(path[i + 1].y - path[i].y);
      segs.push({ start: s, end: s + len, dir: E().axisOf(path[i], path[i + 1]) });
      s += len;
    }
    const spans = [];
    let at = 0;
    tiles.forEach((tile, i) => {
      let span = { start: at, length: CHIP_LENGTH, expanded: false, axis: 'h' };
      if (tile.expanded) {
        let k = segs.findIndex((g) => g.end > at + 0.01);
        if (k < 0) k = segs.length - 1;
        const seg = segs[k];
        const axis = seg ? seg.dir : 'h';
        const room = !seg || k === segs.length - 1 ? Infinity : seg.end - at;
        const need = axis === 'h' ? CONTENT_WIDTH : depthOf(i);
        if (room >= need) span = { start: at, length: need, expanded: true, axis };
      }
      spans.push(span);
      at += span.length + GAP;
    });
    return { spans, length: Math.max(0, at - GAP) };
  }

  // ---------------------------------------------------------------------------------------
  // Instances

  function viewOf(inst, tile) {
    let v = inst.views.get(tile.id);
    if (!v) {
      v = { effExpanded: false, axis: 'h', depth: 120, panel: null, badge: '', rect: null, adjacent: false, head: null };
      inst.views.set(tile.id, v);
    }
    return v;
  }

  function dropPanel(inst, tile) {
    const v = inst.views.get(tile.id);
    if (v && !inst.tiles.includes(tile)) dropPieces(v);
    if (!v || !v.panel) return;
    T().stopMedia(v.panel.el);
    v.panel.el.remove();
    v.panel = null;
  }

  // Removes a tile's first piece (its bands and joint squares are drawn, not kept).
  function dropPieces(v) {
    if (v.head) v.head.remove();
    v.head = null;
  }

  function element(tag, cls, parent) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (parent) parent.appendChild(e);
    return e;
  }

  function setBox(node, r) {
    const key = `${r.left}|${r.top}|${r.width}|${r.height}`;
    if (node.__box === key) return;
    node.__box = key;
    node.style.left = `${r.left}px`;
    node.style.top = `${r.top}px`;
    node.style.width = `${r.width}px`;
    node.style.height = `${r.height}px`;
  }

  // A chain piece's box in whole pixels, as layout would snap its edges.
  function snapped(r) {
    const x = Math.round(r.left);
    const y = Math.round(r.top);
    return { x, y, w: Math.round(r.left + r.width) - x, h: Math.round(r.top + r.height) - y };
  }

  // A first piece's box: its place as a translation, which needs no layout, and its size
  // only when that changes.
  function placePiece(node, r) {
    const { x, y, w, h } = snapped(r);
    if (node.__x !== x || node.__y !== y) {
      node.__x = x;
      node.__y = y;
      node.style.transform = `translate(${x}px, ${y}px)`;
    }
    if (node.__w !== w) {
      node.__w = w;
      node.style.width = `${w}px`;
    }
    if (node.__h !== h) {
      node.__h = h;
      node.style.height = `${h}px`;
    }
  }

  function show(node, on) {
    if (node.__shown === on) return;
    node.__shown = on;
    node.style.display = on ? '' : 'none';
  }

  function setText(node, text) {
    if (node.__text === text) return;
    node.__text = text;
    node.textContent = text;
  }

  // The colours of tile i of n, kept while the count stays.
  function colorsOf(inst, i, n) {
    if (inst.colorCount !== n) {
      inst.colorCount = n;
      inst.colors = [];
    }
    if (!inst.colors[i]) inst.colors[i] = tileColors(i, n);
    return inst.colors[i];
  }

  // Style writes only when the colours changed.
  function paint(node, colors) {
    if (node.__paint === colors) return;
    node.__paint = colors;
    node.style.background = colors.fill;
    node.style.borderColor = colors.edge;
    node.style.color = colors.ink;
  }

  const classKeys = new Map(); // cls -> the node property caching it, made once

  function setClass(node, cls, on) {
    let key = classKeys.get(cls);
    if (!key) {
      key = `__${cls}`;
      classKeys.set(cls, key);
    }
    if (node[key] === on) return;
    node[key] = on;
    node.classList.toggle(cls, on);
  }

  // A tile's own first piece: chevron, thumbnail, label and badge on an inner block of the
  // collapsed tile's full size, so the text is not laid out again as the piece grows and
  // shrinks around corners.
  function headOf(inst, v) {
    if (v.head) return v.head;
    // Under the drawn bands and joints, which cover the ends of first pieces at corners.
    const c = element('div', 'cp-chip cp-chip-first');
    inst.layer.insertBefore(c, inst.canvas);
    const inner = element('div', 'cp-chip-inner', c);
    c.__chevron = element('span', 'cp-chevron', inner);
    c.__chevron.setAttribute('role', 'button');
    c.__chevron.setAttribute('aria-label', 'Expand or collapse');
    c.__thumb = element('img', 'cp-thumb', c);
    c.__thumb.alt = '';
    c.__label = element('span', 'cp-label', inner);
    c.__badge = element('span', 'cp-badge', inner);
    v.head = c;
    return c;
  }

  // -------------------------------------------------------------------------------------
  // The drawn pieces: continuation bands and joint squares of the whole chain on one canvas.
  // Each frame lists them flat (PIECE numbers a piece: tile index, kind, x, y, width, height,
  // vertical, adjacent); the canvas is redrawn only when the list, the colours or the
  // resolution changed.

  const BAND = 0;
  const JOINT = 1;
  const PIECE = 8;
  const BAND_RADIUS = 8;
  const JOINT_RADIUS = 4;
  const RING = 3; // the adjacency ring round a band
  const RING_COLOR = '#fabd2f';
  const CANVAS_PAD = 64; // room to slide before the canvas is placed again
  const CANVAS_MAX_SIDE = 8192;
  const CANVAS_MAX_AREA = 16777216;

  // Snaps as snapped() does, without the box object: this runs for every piece each frame.
  function addPiece(list, tile, kind, r, vertical, adjacent) {
    const x = Math.round(r.left);
    const y = Math.round(r.top);
    // A bordered box is never thinner than its two borders.
    const w = Math.max(2, Math.round(r.left + r.width) - x);
    const h = Math.max(2, Math.round(r.top + r.height) - y);
    list.push(tile, kind, x, y, w, h, vertical ? 1 : 0, adjacent ? 1 : 0);
  }

  // What the canvas shows, read-only: [{tile, kind: 'band'|'joint', left, top, width, height,
  // vertical, adjacent}] in the menu's own coordinates, bands first, as drawn.
  function piecesOf(inst) {
    if (inst.pieceList) return inst.pieceList;
    const s = inst.shown;
    const list = [];
    for (let i = 0; i < s.length; i += PIECE) {
      list.push(Object.freeze({
        tile: s[i], kind: s[i + 1] === JOINT ? 'joint' : 'band', left: s[i + 2], top: s[i + 3], width: s[i + 4], height: s[i + 5],
        vertical: s[i + 6] === 1, adjacent: s[i + 7] === 1,
      }));
    }
    list.sort((a, b) => (a.kind === b.kind ? 0 : a.kind === 'band' ? -1 : 1));
    inst.pieceList = Object.freeze(list);
    return inst.pieceList;
  }

  // The topmost drawn piece at a local point: 'joint', 'band' or null (joints lie over bands).
  function pieceAt(inst, x, y) {
    const s = inst.shown;
    let hit = null;
    for (let i = 0; i < s.length; i += PIECE) {
      if (x < s[i + 2] || y < s[i + 3] || x >= s[i + 2] + s[i + 4] || y >= s[i + 3] + s[i + 5]) continue;
      if (s[i + 1] === JOINT) return 'joint';
      hit = 'band';
    }
    return hit;
  }

  function contextOf(inst) {
    if (inst.ctx === undefined) {
      try {
        inst.ctx = inst.canvas.getContext('2d') || null;
        if (inst.ctx) inst.ctx.__round = typeof inst.ctx.roundRect === 'function';
      } catch (err) {
        inst.ctx = null;
      }
    }
    return inst.ctx;
  }

  // Canvas pixels per local pixel: the screen's, the page zoom's and the menu's scale.
  function resolution(inst) {
    const z = C.state && C.state.zoom > 0 ? C.state.zoom : 1;
    return (global.devicePixelRatio || 1) * z * inst.scale;
  }

  // Places and sizes the canvas round the pieces with room to spare; true when it changed
  // (which clears it).
  function fitCanvas(inst, list, res) {
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    for (let i = 0; i < list.length; i += PIECE) {
      x0 = Math.min(x0, list[i + 2]);
      y0 = Math.min(y0, list[i + 3]);
      x1 = Math.max(x1, list[i + 2] + list[i + 4]);
      y1 = Math.max(y1, list[i + 3] + list[i + 5]);
    }
    const grow = RING + 1;
    x0 -= grow;
    y0 -= grow;
    x1 += grow;
    y1 += grow;
    const b = inst.canvasBox;
    const roomy = (x1 - x0 + 2 * CANVAS_PAD) * (y1 - y0 + 2 * CANVAS_PAD);
    if (b && b.res === res && x0 >= b.left && y0 >= b.top && x1 <= b.left + b.w && y1 <= b.top + b.h && b.w * b.h <= 4 * roomy) return false;
    const left = Math.floor(x0 - CANVAS_PAD);
    const top = Math.floor(y0 - CANVAS_PAD);
    const w = Math.ceil(x1 + CANVAS_PAD) - left;
    const h = Math.ceil(y1 + CANVAS_PAD) - top;
    const k = Math.min(res, CANVAS_MAX_SIDE / w, CANVAS_MAX_SIDE / h, Math.sqrt(CANVAS_MAX_AREA / (w * h)));
    const cw = Math.max(1, Math.round(w * k));
    const ch = Math.max(1, Math.round(h * k));
    const c = inst.canvas;
    if (!b || b.cw !== cw || b.ch !== ch) {
      c.width = cw;
      c.height = ch;
    }
    if (!b || b.w !== w || b.h !== h) {
      c.style.width = `${w}px`;
      c.style.height = `${h}px`;
    }
    if (!b || b.left !== left || b.top !== top) c.style.transform = `translate(${left}px, ${top}px)`;
    inst.canvasBox = { left, top, w, h, res, cw, ch, sx: cw / w, sy: ch / h };
    return true;
  }

  // A rounded box as a canvas path; its corners shrink as CSS shrinks them on a small box.
  // Radii here are never negative (the smallest is JOINT_RADIUS - 0.5).
  function roundedBox(ctx, x, y, w, h, r) {
    if (ctx.__round) ctx.roundRect(x, y, w, h, r);
    else ctx.rect(x, y, w, h);
  }

  // Pieces from..to of the flat list as their elements looked: a 1-pixel border of the edge
  // colour round the fill and, for an adjacent band, a 3-pixel ring outside it. A tile's
  // bands (or joint squares) share one path for the fill and one for the border.
  function paintPieces(ctx, s, from, to, radius, colors) {
    if (s[from + 7]) {
      ctx.beginPath();
      roundedBox(ctx, s[from + 2] - RING, s[from + 3] - RING, s[from + 4] + 2 * RING, s[from + 5] + 2 * RING, radius + RING);
      roundedBox(ctx, s[from + 2], s[from + 3], s[from + 4], s[from + 5], radius);
      ctx.fillStyle = RING_COLOR;
      ctx.fill('evenodd');
    }
    ctx.beginPath();
    for (let i = from; i < to; i += PIECE) roundedBox(ctx, s[i + 2], s[i + 3], s[i + 4], s[i + 5], radius);
    ctx.fillStyle = colors.fill;
    ctx.fill();
    ctx.beginPath();
    for (let i = from; i < to; i += PIECE) roundedBox(ctx, s[i + 2] + 0.5, s[i + 3] + 0.5, s[i + 4] - 1, s[i + 5] - 1, radius - 0.5);
    ctx.strokeStyle = colors.edge;
    ctx.stroke();
  }

  function drawPieces(inst) {
    const next = inst.next;
    const shown = inst.shown;
    let same = next.length === shown.length && inst.shownColors === inst.colors;
    for (let i = 0; same && i < next.length; i += 1) same = next[i] === shown[i];
    if (!same) {
      inst.shown = next;
      inst.next = shown;
      inst.shownColors = inst.colors;
      inst.pieceList = null;
    }
    const s = inst.shown;
    show(inst.canvas, s.length > 0);
    if (!s.length) return;
    const moved = fitCanvas(inst, s, resolution(inst));
    if (same && !moved && !inst.redraw) return;
    inst.redraw = false;
    const ctx = contextOf(inst);
    if (!ctx) return;
    const b = inst.canvasBox;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, b.cw, b.ch);
    ctx.setTransform(b.sx, 0, 0, b.sy, -b.left * b.sx, -b.top * b.sy);
    ctx.lineWidth = 1;
    const n = inst.tiles.length;
    // Bands, then joint squares over them; one tile's pieces of a kind lie together in the
    // list. Ringed bands go one by one, each ring over the pieces before it.
    for (const kind of [BAND, JOINT]) {
      const radius = kind === JOINT ? JOINT_RADIUS : BAND_RADIUS;
      for (let i = 0; i < s.length;) {
        let j = i + PIECE;
        if (s[i + 1] === kind && !s[i + 7]) {
          while (j < s.length && s[j] === s[i] && s[j + 1] === kind && !s[j + 7]) j += PIECE;
        }
        if (s[i + 1] === kind) paintPieces(ctx, s, i, j, radius, colorsOf(inst, s[i], n));
        i = j;
      }
    }
  }

  function hideFrom(list, k) {
    for (let i = k; i < list.length; i += 1) show(list[i], false);
  }

  function fusionAt(inst, k) {
    while (inst.fusionEls.length <= k) {
      const f = element('div', 'cp-fusion', inst.layer);
      f.setAttribute('role', 'button');
      f.setAttribute('data-keeps-press', '');
      f.addEventListener('pointerdown', (e) => {
        e.stopPropagation();
        e.preventDefault();
        const fusion = f.__fusion;
        if (fusion) T().extractFusion(inst, fusion);
      });
      inst.fusionEls.push(f);
    }
    return inst.fusionEls[k];
  }

  function thumbOf(tile) {
    if (tile.kind === 'image' && tile.dataUrl) return tile.dataUrl;
    if (tile.kind === 'file' && tile.iconUrl) return tile.iconUrl;
    return '';
  }

  function layout(inst) {
    const eng = E();
    inst.frameNo = (inst.frameNo || 0) + 1;
    const n = inst.tiles.length;
    const drawn = inst.next;
    drawn.length = 0;
    const { spans } = spansFor(inst.path, inst.tiles, (i) => viewOf(inst, inst.tiles[i]).depth);
    const allSegs = eng.spanSegmentsFor(inst.path, spans);
    inst.tiles.forEach((tile, i) => {
      const v = viewOf(inst, tile);
      const span = spans[i];
      const colors = colorsOf(inst, i, n);
      v.effExpanded = span.expanded;
      v.axis = span.axis;
      v.shownAt = inst.frameNo;
      const segs = allSegs[i];
      if (span.expanded) {
        if (!v.panel) {
          v.panel = T().buildPanel(inst, tile);
          v.panel.el.__tileId = tile.id;
          inst.layer.appendChild(v.panel.el);
          v.depth = T().measure(v.panel);
        }
        const run = segs.runs[0] || { x0: 0, y0: 0, x1: CONTENT_WIDTH, y1: 0, dir: 'h' };
        const r = span.axis === 'h'
          ? { left: Math.min(run.x0, run.x1), top: run.y0 - v.depth / 2, width: CONTENT_WIDTH, height: v.depth }
          : { left: run.x0 - CONTENT_WIDTH / 2, top: Math.min(run.y0, run.y1), width: CONTENT_WIDTH, height: v.depth };
        setBox(v.panel.el, r);
        show(v.panel.el, true);
        if (v.panel.__paint !== colors) {
          v.panel.__paint = colors;
          v.panel.el.style.borderColor = colors.edge;
          v.panel.header.style.background = colors.fill;
          v.panel.header.style.color = colors.ink;
        }
        setClass(v.panel.el, 'cp-adjacent', v.adjacent);
        v.rect = r;
        if (v.head) show(v.head, false);
        return;
      }
      if (v.panel) show(v.panel.el, false);
      v.rect = null;
      segs.runs.forEach((run, k) => {
        const r = eng.subRectFree(run.x0, run.y0, run.x1, run.y1, run.dir, CHIP_DEPTH);
        if (k > 0) {
          addPiece(drawn, i, BAND, r, run.dir === 'v', v.adjacent);
          return;
        }
        const c = headOf(inst, v);
        placePiece(c, r);
        show(c, true);
        c.__tileIndex = i;
        paint(c, colors);
        setClass(c, 'cp-chip-v', run.dir === 'v');
        setClass(c, 'cp-adjacent', v.adjacent);
        v.rect = r;
        setText(c.__chevron, tile.expanded ? '\u25be' : '\u25b8');
        setText(c.__label, tile.label);
        setText(c.__badge, v.badge);
        const thumb = thumbOf(tile);
        if (c.__thumb.__src !== thumb) {
          c.__thumb.__src = thumb;
          if (thumb) c.__thumb.src = thumb;
          else c.__thumb.removeAttribute('src');
        }
        show(c.__thumb, Boolean(thumb));
        if (c.__title !== tile.label) {
          c.__title = tile.label;
          c.title = tile.label;
        }
      });
      if (!segs.runs.length && v.head) show(v.head, false);
      segs.vertices.forEach((p) => addPiece(drawn, i, JOINT, eng.jointRectFree(p.x, p.y, CHIP_DEPTH), false, false));
    });
    // Tiles gone from the chain show nothing.
    inst.views.forEach((v) => {
      if (v.shownAt === inst.frameNo) return;
      if (v.head) show(v.head, false);
    });
    drawPieces(inst);
    inst.fusions.forEach((f, k) => {
      const node = fusionAt(inst, k);
      node.__fusion = f;
      setText(node, f.chip);
      const tip = `Click to extract: ${f.text.replace(/\n/g, '  |  ')}`;
      if (node.__title !== tip) {
        node.__title = tip;
        node.title = tip;
      }
      setAt(node, f.x, f.y);
      show(node, true);
    });
    hideFrom(inst.fusionEls, inst.fusions.length);
    placeKnob(inst);
  }

  function setAt(node, x, y) {
    const key = `${x}|${y}`;
    if (node.__at === key) return;
    node.__at = key;
    node.style.left = `${x}px`;
    node.style.top = `${y}px`;
  }

  function placeKnob(inst) {
    const p = inst.path;
    const head = p[0];
    const next = p[1] || { x: head.x - 1, y: head.y };
    const dx = head.x - next.x;
    const dy = head.y - next.y;
    const len = Math.hypot(dx, dy) || 1;
    const k = { x: head.x + (dx / len) * HANDLE_OFFSET, y: head.y + (dy / len) * HANDLE_OFFSET };
    // The arrow points the way the head goes.
    const turn = `translate(${k.x - 11}px, ${k.y - 11}px) rotate(${Math.round((Math.atan2(dy, dx) * 180) / Math.PI)}deg)`;
    if (inst.knob.__t !== turn) {
      inst.knob.__t = turn;
      inst.knob.style.transform = turn;
    }
    const halo = `translate(${k.x - 20}px, ${k.y - 20}px)`;
    if (inst.halo.__t !== halo) {
      inst.halo.__t = halo;
      inst.halo.style.transform = halo;
    }
  }

  function chainLength(inst) {
    return spansFor(inst.path, inst.tiles, (i) => viewOf(inst, inst.tiles[i]).depth).length;
  }

  function boxOf(inst) {
    const b = E().pathBBox(inst.path, MARGIN);
    return { left: b.left, top: b.top, width: Math.max(MIN_SIZE.w, b.width), height: Math.max(MIN_SIZE.h, b.height) };
  }

  // The scale this frame and the item's size from it.
  function applyScale(inst) {
    const item = inst.item;
    const box = boxOf(inst);
    let scale;
    if (inst.folding) scale = inst.heldScale;
    else if (C.state.resizingItem === item) {
      const sw = item.w / box.width;
      const sh = item.h / box.height;
      scale = Math.abs(sw - inst.scale) >= Math.abs(sh - inst.scale) ? sw : sh;
    } else scale = item.w / box.width;
    inst.scale = clamp(Number.isFinite(scale) && scale > 0 ? scale : 1, SCALE_MIN, SCALE_MAX);
    sizeItem(inst, box);
  }

  function sizeItem(inst, box) {
    const item = inst.item;
    const w = Math.max(MIN_SIZE.w, Math.round(box.width * inst.scale));
    const h = Math.max(MIN_SIZE.h, Math.round(box.height * inst.scale));
    // While the knob is held the box waits for the release (its rebase sizes it): resizing
    // the wrapper every frame would lay the whole page out again.
    if (!inst.folding && (item.w !== w || item.h !== h)) {
      item.w = w;
      item.h = h;
      if (C.state.selectedItems.has(item) && fn('syncSelectionBbox')) C.syncSelectionBbox();
    }
    const t = `scale(${inst.scale})`;
    if (inst.layer.style.transform !== t) inst.layer.style.transform = t;
  }

  // Shifts the path so its grown box starts at 0,0 and moves the item to match.
  function rebase(inst, pinnedScale) {
    const item = inst.item;
    const b = E().pathBBox(inst.path, MARGIN);
    if (pinnedScale > 0) inst.scale = clamp(pinnedScale, SCALE_MIN, SCALE_MAX);
    if (b.left || b.top) {
      inst.path = inst.path.map((p) => ({ x: p.x - b.left, y: p.y - b.top }));
      item.x += b.left * inst.scale;
      item.y += b.top * inst.scale;
    }
    sizeItem(inst, boxOf(inst));
  }

  function frame(inst) {
    inst.raf = 0;
    if (!inst.item.el.isConnected) {
      teardown(inst);
      return;
    }
    const now = global.performance ? global.performance.now() : Date.now();
    if (now - inst.lastPeriodic >= PERIOD_MS) {
      inst.lastPeriodic = now;
      try { T().periodic(inst); } catch (err) { console.error('Vantrel: centipede periodic work failed', err); }
    }
    if (!inst.folding) {
      // The chain keeps its length as tiles come, go and open; the tail gives or takes.
      const want = chainLength(inst);
      if (Math.abs(E().pathLength(inst.path) - want) > 0.5) {
        E().trimPath(inst.path, want);
        rebase(inst, inst.scale);
      }
    }
    applyScale(inst);
    layout(inst);
    schedule(inst);
  }

  function schedule(inst) {
    if (inst.raf || inst.dead) return;
    inst.raf = global.requestAnimationFrame(() => frame(inst));
  }

  function teardown(inst) {
    if (inst.dead) return;
    inst.dead = true;
    if (inst.raf) global.cancelAnimationFrame(inst.raf);
    inst.raf = 0;
    if (inst.offFold) inst.offFold();
    inst.views.forEach((v) => { if (v.panel) T().stopMedia(v.panel.el); });
    if (instances.get(inst.item.id) === inst) instances.delete(inst.item.id);
  }

  // ---------------------------------------------------------------------------------------
  // The fold gesture and digestion

  const foldState = (inst) => ({
    path: inst.path.map((p) => ({ x: p.x, y: p.y })), headDir: inst.headDir,
    x: inst.item.x, y: inst.item.y, w: inst.item.w, h: inst.item.h,
  });

  function localPoint(inst, e) {
    const p = C.toContentCoords(e.clientX, e.clientY);
    return { x: (p.x - inst.item.x) / inst.scale, y: (p.y - inst.item.y) / inst.scale };
  }

  function startFold(inst, e) {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    inst.folding = true;
    inst.heldScale = inst.scale;
    const before = foldState(inst);
    const at = localPoint(inst, e);
    const grab = { x: at.x - inst.path[0].x, y: at.y - inst.path[0].y };
    const length = chainLength(inst);
    const move = (ev) => {
      ev.stopPropagation();
      const p = localPoint(inst, ev);
      inst.headDir = E().advanceHead(inst.path, inst.headDir, { x: p.x - grab.x, y: p.y - grab.y }, TURN);
      E().trimPath(inst.path, length);
    };
    const end = (ev) => {
      if (ev) ev.stopPropagation();
      off();
      inst.folding = false;
      rebase(inst, inst.heldScale);
      layout(inst);
      const after = foldState(inst);
      if (JSON.stringify(before) !== JSON.stringify(after)) {
        pushUndo({ type: 'centipedeFold', itemId: inst.item.id, before, after });
        markDirty();
      }
      digest(inst, length);
    };
    const off = () => {
      doc.removeEventListener('pointermove', move, true);
      doc.removeEventListener('pointerup', end, true);
      doc.removeEventListener('pointercancel', end, true);
      inst.offFold = null;
    };
    doc.addEventListener('pointermove', move, true);
    doc.addEventListener('pointerup', end, true);
    doc.addEventListener('pointercancel', end, true);
    inst.offFold = off;
  }

  function digest(inst, length) {
    if (!isSqueezed(inst.path, length)) {
      inst.armed = true;
      return null;
    }
    if (!inst.armed) return null;
    const full = inst.tiles.filter((t) => T().hasContent(t));
    if (!full.length || !fn('createCpoop')) return null;
    inst.armed = false;
    const tail = inst.path[inst.path.length - 1];
    const x = tail.x * inst.scale + inst.item.x - 28;
    const y = tail.y * inst.scale + inst.item.y + 28;
    const poop = C.createCpoop(x, y, { items: full.map((t) => T().digestCopy(t)) });
    // Its own droppings are not grazed back in.
    if (poop) inst.eaten.add(poop.id);
    toast(`The Centipede pooped! (${full.length} item${full.length > 1 ? 's' : ''})`);
    return poop;
  }

  // ---------------------------------------------------------------------------------------
  // Creation

  function uniqueTiles(list) {
    const used = new Set();
    instances.forEach((inst) => inst.tiles.forEach((t) => used.add(t.id)));
    return list.map((raw) => {
      const t = T().normalizeTile(raw);
      if (used.has(t.id)) {
        const fresh = T().normalizeTile(Object.assign({}, t, { id: '' }));
        if (t.mediaFile) fresh.mediaFile = fresh.id + t.mediaFile.slice(t.id.length);
        used.add(fresh.id);
        return fresh;
      }
      used.add(t.id);
      return t;
    });
  }

  function validPath(path) {
    if (!Array.isArray(path) || path.length < 2) return null;
    const pts = path.map((p) => ({ x: Number(p && p.x), y: Number(p && p.y) }));
    return pts.every((p) => Number.isFinite(p.x) && Number.isFinite(p.y)) ? pts : null;
  }

  function build(x, y, opts, id) {
    const o = opts && typeof opts === 'object' ? opts : {};
    const restored = validPath(o.path);
    const wrapper = C.createSelectableWrapper(x, y, Number(o.w) > 0 ? o.w : MIN_SIZE.w, Number(o.h) > 0 ? o.h : MIN_SIZE.h);
    wrapper.classList.add('centipede-item');
    const layer = element('div', 'cp-layer', wrapper);
    C.dom.fileLayer.appendChild(wrapper);
    const item = C.registerSelectable(wrapper, TYPE, {}, id);
    const inst = {
      item, layer,
      tiles: uniqueTiles(Array.isArray(o.tiles) ? o.tiles : DEFAULT_TILES),
      path: [], headDir: o.headDir === 'v' ? 'v' : 'h', scale: 1, heldScale: 1,
      demo: o.demo !== false, graze: o.graze !== false,
      eaten: new Set(Array.isArray(o.grazeEaten) ? o.grazeEaten.filter((s) => typeof s === 'string') : []),
      views: new Map(), pairs: new Set(), fusions: [], fusionEls: [],
      canvas: element('canvas', 'cp-canvas', layer), canvasBox: null, ctx: undefined, next: [], shown: [], shownColors: null,
      pieceList: null, redraw: false,
      lastPeriodic: -Infinity, raf: 0, folding: false, armed: true, adjacencyHook: null, reading: new Set(),
      offFold: null, dead: false,
    };
    inst.viewOf = (tile) => viewOf(inst, tile);
    inst.dropPanel = (tile) => dropPanel(inst, tile);
    inst.alive = () => !inst.dead;
    // The periodic work runs at the next frame; the inspector is left alone so typing in it
    // is never interrupted (what changes tiles from outside refreshes it).
    inst.changed = () => { inst.lastPeriodic = -Infinity; };
    Object.defineProperty(item, 'tiles', { get: () => inst.tiles, configurable: true });
    Object.defineProperty(item, 'demo', { get: () => inst.demo, configurable: true });
    Object.defineProperty(item, 'graze', { get: () => inst.graze, configurable: true });
    Object.defineProperty(item, 'grazeEaten', { get: () => Array.from(inst.eaten), configurable: true });
    Object.defineProperty(inst, 'pieces', { get: () => piecesOf(inst) });
    // A canvas whose pixels the browser dropped is drawn again.
    inst.canvas.addEventListener('contextrestored', () => { inst.redraw = true; });
    inst.halo = element('div', 'cp-knob-halo', layer);
    inst.knob = element('div', 'cp-knob', layer);
    inst.knob.title = 'Drag to fold the menu (Centipede)';
    inst.knob.setAttribute('data-keeps-press', '');
    inst.knob.addEventListener('pointerdown', (e) => startFold(inst, e));
    wireChipClicks(inst);
    wireBandCursor(inst);
    instances.set(item.id, inst);
    const length = chainLength(inst);
    if (restored) inst.path = restored;
    else inst.path = E().seedStraightPath(MARGIN, MARGIN + CHIP_DEPTH / 2, 'h', length);
    const box = E().pathBBox(inst.path, MARGIN);
    rebase(inst, restored && Number(o.w) > 0 ? Number(o.w) / Math.max(MIN_SIZE.w, box.width) : 1);
    layout(inst);
    schedule(inst);
    return item;
  }

  // A press on a chip or a panel header that ends within a few pixels toggles its tile; the
  // press still reaches the item, so a real drag moves the menu. The drawn bands and joint
  // squares let presses through to what lies under them: one on a first piece's end under a
  // joint square is a press on the joint, which toggles nothing.
  function wireChipClicks(inst) {
    inst.layer.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      const t = e.target;
      const chip = t.closest('.cp-chip');
      const header = t.closest('.cp-panel-header');
      let tile = null;
      if (chip && chip.classList.contains('cp-chip-first')) {
        const at = localPoint(inst, e);
        if (pieceAt(inst, at.x, at.y)) return;
        tile = inst.tiles[chip.__tileIndex];
      } else if (header) tile = inst.tiles.find((x) => x.id === header.parentNode.__tileId);
      if (!tile) return;
      if (t.classList.contains('cp-chevron')) {
        e.stopPropagation();
        e.preventDefault();
        toggleTile(inst, tile);
        return;
      }
      const start = { x: e.clientX, y: e.clientY };
      const up = (ev) => {
        doc.removeEventListener('pointerup', up, true);
        if (Math.hypot(ev.clientX - start.x, ev.clientY - start.y) < CLICK_PX) toggleTile(inst, tile);
      };
      doc.addEventListener('pointerup', up, true);
    });
  }

  // A band shows the pointing hand, as the chips do; the pointer over one is over the item's
  // own box, so the box takes the cursor while it is.
  function wireBandCursor(inst) {
    const box = inst.item.el;
    box.addEventListener('pointermove', (e) => {
      let on = false;
      if (e.target === box && !e.buttons && inst.shown.length) {
        const at = localPoint(inst, e);
        on = pieceAt(inst, at.x, at.y) === 'band';
      }
      setClass(box, 'cp-over-band', on);
    });
    box.addEventListener('pointerleave', () => setClass(box, 'cp-over-band', false));
  }

  function toggleTile(inst, tile) {
    tile.expanded = !tile.expanded;
    markDirty();
  }

  C.createCentipedeMenu = function createCentipedeMenu(x, y, opts, id) {
    const item = build(x, y, opts, id);
    markDirty();
    pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    return item;
  };

  function getInstance(item) {
    if (!item || item.type !== TYPE) return null;
    const inst = instances.get(item.id);
    return inst && inst.item === item && !inst.dead ? inst : null;
  }

  // ---------------------------------------------------------------------------------------
  // Saving, loading, undo

  function serialize(item, entry, assets) {
    const inst = getInstance(item);
    if (!inst) return;
    entry.tiles = inst.tiles.map((t) => T().serializeTile(t, assets));
    if (inst.path.length) {
      entry.path = inst.path.map((p) => ({ x: Math.round(p.x), y: Math.round(p.y) }));
      entry.headDir = inst.headDir;
    }
    entry.demo = inst.demo;
    entry.graze = inst.graze;
    entry.grazeEaten = Array.from(inst.eaten);
  }

  async function deserialize(entry, pageDir) {
    const tiles = await Promise.all((Array.isArray(entry.tiles) ? entry.tiles : []).map((t) => T().loadTile(t, pageDir)));
    return build(entry.x, entry.y, {
      tiles, path: entry.path, headDir: entry.headDir, demo: entry.demo, graze: entry.graze,
      grazeEaten: entry.grazeEaten, w: entry.w, h: entry.h,
    }, entry.id);
  }

  C.registerItemType(TYPE, {
    minSize: MIN_SIZE,
    freeResize: true,
    serialize,
    deserialize,
    cleanup(item) {
      const inst = getInstance(item);
      if (inst) teardown(inst);
    },
    onClearPage() {
      instances.forEach((inst) => teardown(inst));
      instances.clear();
    },
  });

  // Undo brings a deleted menu back with its pictures, sounds and files.
  C.wrap('snapshotItem', (previous) => function snapshotItem(item) {
    const snap = previous(item);
    const inst = snap && getInstance(item);
    if (inst && Array.isArray(snap.tiles)) {
      snap.tiles = C.centipedeMedia.withCopies(snap.tiles, inst.tiles, ['dataUrl', 'fileData', 'filePath', 'iconUrl']);
    }
    return snap;
  });

  function instanceById(id) {
    const item = fn('findItemById') ? C.findItemById(id) : null;
    return getInstance(item);
  }

  function applyFold(record, state) {
    const inst = instanceById(record.itemId);
    if (!inst || !state) return;
    inst.path = validPath(state.path) || inst.path;
    inst.headDir = state.headDir === 'v' ? 'v' : 'h';
    Object.assign(inst.item, { x: state.x, y: state.y, w: state.w, h: state.h });
    inst.scale = clamp(state.w / boxOf(inst).width, SCALE_MIN, SCALE_MAX);
    layout(inst);
  }

  function applyIngest(record, tiles, eaten) {
    const inst = instanceById(record.itemId);
    if (!inst || !Array.isArray(tiles)) return;
    inst.views.forEach((v) => {
      if (v.panel) {
        T().stopMedia(v.panel.el);
        v.panel.el.remove();
      }
      dropPieces(v);
    });
    inst.views.clear();
    inst.tiles = tiles.map((t) => T().normalizeTile(clone(t)));
    if (record.srcId) {
      if (eaten) inst.eaten.add(record.srcId);
      else inst.eaten.delete(record.srcId);
    }
    inst.pairs = new Set();
    inst.changed();
    layout(inst);
  }

  C.registerUndoType('centipedeFold', {
    undo: (r) => applyFold(r, r.before),
    redo: (r) => applyFold(r, r.after),
  });
  C.registerUndoType('centipedeIngest', {
    undo: (r) => applyIngest(r, r.before, false),
    redo: (r) => applyIngest(r, r.after, true),
  });

  // One frame's scale and layout at once (benchmarks and tests step the menu by it).
  function layoutNow(item) {
    const inst = getInstance(item);
    if (!inst) return;
    applyScale(inst);
    layout(inst);
  }

  C._centipede = { getInstance, rampColor, tileColors, isSqueezed, turnsOf, spansFor, digest, layoutNow, instances };
})(window.Vantrel, window);
