/*
 * The centipede engine: geometry of a head-first open polyline made of horizontal and vertical
 * segments, as the centipede menu lays its chain along it. Coordinates are local content
 * pixels; distances are measured from the head point path[0] along the path, a segment's
 * length being its Manhattan length. Registers C.centipedeEngine; pure, needs nothing.
 */
(function (C) {
  'use strict';

  const EPS = 0.01;

  const segLen = (p, q) => Math.abs(q.x - p.x) + Math.abs(q.y - p.y);
  const axisOf = (p, q) => (Math.abs(q.x - p.x) >= Math.abs(q.y - p.y) ? 'h' : 'v');

  // A band `depth` thick centred on a straight run.
  function subRectFree(x0, y0, x1, y1, dir, depth) {
    if (dir === 'v') return { left: x0 - depth / 2, top: Math.min(y0, y1), width: depth, height: Math.abs(y1 - y0) };
    return { left: Math.min(x0, x1), top: y0 - depth / 2, width: Math.abs(x1 - x0), height: depth };
  }

  function jointRectFree(x, y, depth) {
    return { left: x - depth / 2, top: y - depth / 2, width: depth, height: depth };
  }

  function pathLength(path) {
    let total = 0;
    for (let i = 0; i + 1 < (path || []).length; i += 1) total += segLen(path[i], path[i + 1]);
    return total;
  }

  // The point at distance t along the segment p -> q (of length len).
  function along(p, q, len, t) {
    if (!(len > 0)) return { x: p.x, y: p.y };
    const f = t / len;
    return { x: p.x + (q.x - p.x) * f, y: p.y + (q.y - p.y) * f };
  }

  // Interior points where the path changes axis.
  function isCorner(path, i) {
    return i > 0 && i + 1 < path.length && axisOf(path[i - 1], path[i]) !== axisOf(path[i], path[i + 1]);
  }

  // Adds to runs and vertices the straight pieces between distances a and b and the corners
  // strictly inside (a, b), walking from segment i, which starts at distance s.
  function walkSpan(pts, i, s, a, b, runs, vertices) {
    let t = s;
    for (let j = i; j + 1 < pts.length; j += 1) {
      const p = pts[j];
      const q = pts[j + 1];
      const len = segLen(p, q);
      const from = Math.max(a, t);
      const to = Math.min(b, t + len);
      if (to - from >= EPS) {
        const u = along(p, q, len, from - t);
        const v = along(p, q, len, to - t);
        runs.push({ x0: u.x, y0: u.y, x1: v.x, y1: v.y, dir: axisOf(p, q) });
      }
      t += len;
      if (t > a && t < b && isCorner(pts, j + 1)) vertices.push({ x: q.x, y: q.y });
      if (t >= b) break;
    }
  }

  // The straight pieces of the path between distances a and b, and the corners strictly
  // inside (a, b).
  function pathSegmentsFor(path, a, b) {
    const runs = [];
    const vertices = [];
    walkSpan(path || [], 0, 0, a, b, runs, vertices);
    return { runs, vertices };
  }

  // pathSegmentsFor for each of `spans` ({start, length}, in order along the path and not
  // overlapping) in one walk of the path: the same runs and corners per span.
  function spanSegmentsFor(path, spans) {
    const pts = path || [];
    const out = [];
    let i = 0;
    let s = 0;
    for (let k = 0; k < spans.length; k += 1) {
      const a = spans[k].start;
      const runs = [];
      const vertices = [];
      // Segments ending at or before a add nothing to this span or any later one.
      while (i + 2 < pts.length && s + segLen(pts[i], pts[i + 1]) <= a) {
        s += segLen(pts[i], pts[i + 1]);
        i += 1;
      }
      walkSpan(pts, i, s, a, a + spans[k].length, runs, vertices);
      out.push({ runs, vertices });
    }
    return out;
  }

  // Cuts the path in place so its length from the head is `total`, ending exactly there. A
  // path shorter than that grows its last segment on (the tail keeps its direction).
  function trimPath(path, total) {
    if (!Array.isArray(path) || path.length < 2) return path;
    const want = Math.max(0, Number(total) || 0);
    let s = 0;
    for (let i = 0; i + 1 < path.length; i += 1) {
      const len = segLen(path[i], path[i + 1]);
      if (s + len >= want) {
        path[i + 1] = along(path[i], path[i + 1], len, want - s);
        path.length = i + 2;
        return path;
      }
      s += len;
    }
    const n = path.length;
    const p = path[n - 2];
    const q = path[n - 1];
    const len = segLen(p, q);
    const extra = want - s;
    if (len > 0) {
      path[n - 1] = { x: q.x + ((q.x - p.x) / len) * extra, y: q.y + ((q.y - p.y) / len) * extra };
    } else {
      path[n - 1] = { x: q.x - extra, y: q.y };
    }
    return path;
  }

  // The head follows `loc` along its axis; past the threshold sideways, the old head becomes a
  // corner and a new head goes on along the other axis to `loc`. Answers the head direction.
  function advanceHead(path, headDir, loc, turnThreshold) {
    if (!Array.isArray(path) || !path.length || !loc) return headDir;
    const head = path[0];
    const dir = headDir === 'v' ? 'v' : 'h';
    if (dir === 'h') {
      path[0] = { x: loc.x, y: head.y };
      if (Math.abs(loc.y - head.y) > turnThreshold) {
        path.unshift({ x: loc.x, y: loc.y });
        return 'v';
      }
      return 'h';
    }
    path[0] = { x: head.x, y: loc.y };
    if (Math.abs(loc.x - head.x) > turnThreshold) {
      path.unshift({ x: loc.x, y: loc.y });
      return 'h';
    }
    return 'v';
  }

  function pathBBox(path, pad) {
    const pts = path || [];
    const g = Number(pad) || 0;
    if (!pts.length) return { left: -g, top: -g, width: 2 * g, height: 2 * g };
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    pts.forEach((p) => {
      x0 = Math.min(x0, p.x);
      y0 = Math.min(y0, p.y);
      x1 = Math.max(x1, p.x);
      y1 = Math.max(y1, p.y);
    });
    return { left: x0 - g, top: y0 - g, width: x1 - x0 + 2 * g, height: y1 - y0 + 2 * g };
  }

  function seedStraightPath(x, y, dir, length) {
    const head = dir === 'v' ? { x, y: y + length } : { x: x + length, y };
    return [head, { x, y }];
  }

  C.centipedeEngine = {
    subRectFree, jointRectFree, pathSegmentsFor, spanSegmentsFor, trimPath, advanceHead, pathLength, pathBBox,
    seedStraightPath, axisOf,
  };
})(window.Vantrel);
