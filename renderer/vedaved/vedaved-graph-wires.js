/*
 * Wire geometry and wiring rules of the Vedaved graph editor: registers C.vedavedGraphWires
 * (wirePath, orientEnds, connectRefusal, nearestSocket, DROP_TOLERANCE). Needs nothing.
 * Pure; under node the functions are exported.
 *
 * A socket end is {nodeId, side ('input' or 'output'), port, portType, phone}; a refusal is
 * the warning text the editor shows, or null when the wire may be made.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const DROP_TOLERANCE = 16;
  const ARROW = '\u2192';

  // Cubic curve from an output centre to an input centre, both handles pulled sideways.
  function wirePath(a, b) {
    const dx = Math.max(40, 0.4 * Math.abs(b.x - a.x));
    return `M ${a.x} ${a.y} C ${a.x + dx} ${a.y} ${b.x - dx} ${b.y} ${b.x} ${b.y}`;
  }

  // The two ends as {source, target}, or null when both are on the same side.
  function orientEnds(from, to) {
    if (!from || !to || from.side === to.side) return null;
    return from.side === 'output' ? { source: from, target: to } : { source: to, target: from };
  }

  function connectRefusal(source, target) {
    if (source.portType !== target.portType) {
      return `Port types incompatible: ${source.portType} vs ${target.portType}`;
    }
    if (!source.phone && target.phone) {
      return `Cannot connect desktop ${ARROW} phone. Data flows phone ${ARROW} desktop only.`;
    }
    return null;
  }

  // candidates: [{x, y, r, ...}] socket centres in screen pixels; the nearest whose centre is
  // within its radius plus the tolerance.
  function nearestSocket(candidates, x, y, tolerance) {
    const tol = typeof tolerance === 'number' ? tolerance : DROP_TOLERANCE;
    let best = null;
    let bestD = Infinity;
    for (const c of candidates || []) {
      const d = Math.hypot(c.x - x, c.y - y);
      if (d <= (c.r || 0) + tol && d < bestD) {
        best = c;
        bestD = d;
      }
    }
    return best;
  }

  const api = { DROP_TOLERANCE, wirePath, orientEnds, connectRefusal, nearestSocket };
  if (C.vedavedGraphWires) throw new Error('C.vedavedGraphWires is already registered');
  C.vedavedGraphWires = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
