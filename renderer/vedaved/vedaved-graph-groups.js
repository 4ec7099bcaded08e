/*
 * Group geometry of the Vedaved graph editor: registers C.vedavedGraphGroups (frameAround,
 * boundaryPorts, collapsedHeight, statusTint, nextGroupId). Needs nothing. Pure; under node
 * the functions are exported.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const PAD = 14;
  const TITLE_H = 26;
  const COLLAPSED_MIN_W = 200;
  const ROW_H = 18;

  // boxes: [{x, y, w, h}] of the members -> the group frame around them.
  function frameAround(boxes) {
    if (!boxes.length) return { x: 0, y: 0, w: COLLAPSED_MIN_W, h: TITLE_H + PAD };
    const minX = Math.min(...boxes.map((b) => b.x));
    const minY = Math.min(...boxes.map((b) => b.y));
    const maxX = Math.max(...boxes.map((b) => b.x + b.w));
    const maxY = Math.max(...boxes.map((b) => b.y + b.h));
    return { x: minX - PAD, y: minY - PAD - TITLE_H, w: maxX - minX + 2 * PAD, h: maxY - minY + 2 * PAD + TITLE_H };
  }

  // edges: [{from: {node, port}, to: {node, port}}] -> the distinct inputs fed from outside
  // and outputs feeding outside, as {node, port} in edge order.
  function boundaryPorts(memberIds, edges) {
    const inside = new Set(memberIds);
    const inputs = [];
    const outputs = [];
    const seen = new Set();
    for (const e of edges) {
      const fromIn = inside.has(e.from.node);
      const toIn = inside.has(e.to.node);
      if (toIn && !fromIn && !seen.has(`i|${e.to.node}|${e.to.port}`)) {
        seen.add(`i|${e.to.node}|${e.to.port}`);
        inputs.push({ node: e.to.node, port: e.to.port });
      }
      if (fromIn && !toIn && !seen.has(`o|${e.from.node}|${e.from.port}`)) {
        seen.add(`o|${e.from.node}|${e.from.port}`);
        outputs.push({ node: e.from.node, port: e.from.port });
      }
    }
    return { inputs, outputs };
  }

  function collapsedHeight(rows) {
    return TITLE_H + 8 + ROW_H * Math.max(1, rows);
  }

  function statusTint(states) {
    for (const s of ['error', 'warn', 'ok']) if (states.indexOf(s) >= 0) return s;
    return null;
  }

  function nextGroupId(taken) {
    const used = new Set(taken);
    let n = 1;
    while (used.has(`g-${n}`)) n += 1;
    return `g-${n}`;
  }

  const api = {
    PAD, TITLE_H, COLLAPSED_MIN_W, ROW_H,
    frameAround, boundaryPorts, collapsedHeight, statusTint, nextGroupId,
  };
  if (C.vedavedGraphGroups) throw new Error('C.vedavedGraphGroups is already registered');
  C.vedavedGraphGroups = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
