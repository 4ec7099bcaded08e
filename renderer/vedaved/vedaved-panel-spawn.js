/*
 * Panel widgets from the selected channels of a Vedaved graph: registers C.vedavedPanelSpawn
 * (which widget each selected Publish or Control channel gets, and where it lands on the
 * panel, in a grid of 4 columns of 160 by 120 cells inside a padding of 16), the face a new
 * panel needs for them (faceFor) and where it goes beside its graph (besidePlace). Needs nothing; the caller passes the graph's
 * channel catalog and the visible area.
 *
 * Pure: no document access; under node the functions are exported. Widgets bind by channel
 * name, never by node id, and come in catalog order.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const CHANNEL_PUBLISH = '@vedaved/nodes-stdlib/channel-publish';
  const CHANNEL_CONTROL = '@vedaved/nodes-stdlib/channel-control';
  const WIDGET_BY_KIND = Object.freeze({
    'control:Sample': 'panel/knob',
    'control:Trigger': 'panel/toggle',
    'control:Message': 'panel/rotary-selector',
    'publish:Sample': 'panel/needle-meter',
    'publish:Trigger': 'panel/led',
    'publish:Message': 'panel/segment-readout',
  });
  const LAYOUT = Object.freeze({ cols: 4, pad: 16, cellW: 160, cellH: 120 });

  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const positiveOr = (v, fallback) => (isNum(v) && v > 0 ? v : fallback);

  function widgetTypeForChannel(channel) {
    if (!channel || typeof channel.name !== 'string' || channel.name.trim() === '') return null;
    const kind = `${channel.direction}:${channel.portType}`;
    return Object.prototype.hasOwnProperty.call(WIDGET_BY_KIND, kind) ? WIDGET_BY_KIND[kind] : null;
  }

  // Trimmed names of the selected Publish and Control nodes; empty names are left out.
  function selectedChannelNames(spec, selectedIds) {
    const names = new Set();
    if (!spec || !Array.isArray(spec.nodes)) return names;
    const ids = Array.isArray(selectedIds) || selectedIds instanceof Set ? selectedIds : [];
    const wanted = new Set(ids);
    for (const node of spec.nodes) {
      if (!node || !wanted.has(node.id)) continue;
      if (node.type !== CHANNEL_PUBLISH && node.type !== CHANNEL_CONTROL) continue;
      const raw = node.config && node.config.name;
      const name = raw === null || raw === undefined ? '' : String(raw).trim();
      if (name !== '') names.add(name);
    }
    return names;
  }

  // Entry i goes to column i mod cols, row floor(i / cols).
  function layoutPlacements(entries, options) {
    const o = options || {};
    const cols = Math.max(1, Math.floor(positiveOr(o.cols, LAYOUT.cols)));
    const pad = isNum(o.pad) ? o.pad : LAYOUT.pad;
    const cellW = positiveOr(o.cellW, LAYOUT.cellW);
    const cellH = positiveOr(o.cellH, LAYOUT.cellH);
    return (Array.isArray(entries) ? entries : []).map((entry, i) => ({
      type: entry.type,
      channel: entry.channel,
      x: pad + (i % cols) * cellW,
      y: pad + Math.floor(i / cols) * cellH,
    }));
  }

  function placementsForSelection(catalog, spec, selectedIds, layout) {
    const names = selectedChannelNames(spec, selectedIds);
    const channels = catalog && Array.isArray(catalog.channels) ? catalog.channels : [];
    const entries = [];
    for (const channel of channels) {
      if (!channel || !names.has(channel.name)) continue;
      const type = widgetTypeForChannel(channel);
      if (type) entries.push({ type, channel: channel.name });
    }
    return layoutPlacements(entries, layout);
  }

  // Where a panel of `size` ({w, h}) goes beside its graph ({x, y, w, h}) in the visible
  // page area `view` ({left, top, right, bottom}): right of the graph, else left, below,
  // above, `gap` apart, level with the graph's top or left edge and slid along that edge to
  // stay in view; the first place wholly in view and clear of the graph wins. When none is,
  // the right-hand place, kept in view on its vertical axis.
  function besidePlace(graph, size, view, gap) {
    const g = isNum(gap) ? gap : 24;
    const inView = (r) => r.x >= view.left && r.y >= view.top && r.x + size.w <= view.right && r.y + size.h <= view.bottom;
    const slide = (v, lo, hi) => Math.max(lo, Math.min(v, hi));
    const alongY = (x) => ({ x, y: slide(graph.y, view.top, view.bottom - size.h) });
    const alongX = (y) => ({ x: slide(graph.x, view.left, view.right - size.w), y });
    const places = [
      alongY(graph.x + graph.w + g),
      alongY(graph.x - g - size.w),
      alongX(graph.y + graph.h + g),
      alongX(graph.y - g - size.h),
    ];
    const hit = places.find(inView);
    const at = hit || places[0];
    return { x: Math.round(at.x), y: Math.round(at.y) };
  }

  // The face a new panel needs for `count` spawned widgets: their grid and its padding.
  function faceFor(count, layout) {
    const o = layout || {};
    const cols0 = positiveOr(o.cols, LAYOUT.cols);
    const pad = isNum(o.pad) ? o.pad : LAYOUT.pad;
    const cellW = positiveOr(o.cellW, LAYOUT.cellW);
    const cellH = positiveOr(o.cellH, LAYOUT.cellH);
    const n = Math.max(1, Math.floor(Number(count) || 1));
    const cols = Math.min(n, cols0);
    return { w: 2 * pad + cols * cellW, h: 2 * pad + Math.ceil(n / cols) * cellH };
  }

  const api = {
    besidePlace,
    faceFor,
    CHANNEL_PUBLISH,
    CHANNEL_CONTROL,
    WIDGET_BY_KIND,
    LAYOUT,
    widgetTypeForChannel,
    selectedChannelNames,
    layoutPlacements,
    placementsForSelection,
  };

  if (C.vedavedPanelSpawn) throw new Error('C.vedavedPanelSpawn is already registered');
  C.vedavedPanelSpawn = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
