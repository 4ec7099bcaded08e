/*
 * The image editor's view and painting: C.imageEditorView. Pure view rules (the fit scale, the
 * scale of a view mode clamped to 0.1..16, where the image sits in the viewport, zooming about
 * a point, zooming to a rectangle, the zoom read-out) and `paint`, which draws one frame of an
 * open editor record onto its display canvas: checkerboard, the cached composite, floating
 * pixels, the crop or selection overlay with marching ants and handles, and gesture previews.
 * The tools only change the record; every frame is painted from it. Handles use the CAD handle
 * painter (C.cad2dHandles) when that is loaded, else plain squares. Needs
 * image-editor-layers.js.
 *
 * Record fields painted besides the image and view: `tool` ("crop" shows `cropRect`), `selection`
 * and `selectionMask`, `antsOffset`, `drag` ({mode, op, previewRect, points, liveDeg}: a
 * "rotate-crop" drag turns the picture about the crop centre, an add or subtract `previewRect`
 * and a "lasso" path are drawn dashed), `moveFloat` {canvas, x, y, w, h} and `rotateFloat`
 * {canvas, w, h, cx, cy, deg} (drawn turned about its centre cx, cy).
 */
(function (C, global) {
  'use strict';

  const SCALE_MIN = 0.1;
  const SCALE_MAX = 16;
  const MARGIN = 16;
  const CHECKER = 12;
  const HANDLE_SIZE = 16;
  const HANDLE_HIT = 22;
  const GRIP_HIT = 16;
  const GRIP_OFFSET = 36;
  const HANDLES = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];
  const TINT = 'rgba(45, 95, 164, 0.25)';

  const clampScale = (s) => Math.min(SCALE_MAX, Math.max(SCALE_MIN, s));

  function fitScale(vw, vh, iw, ih) {
    const fw = Math.max(1, vw - 2 * MARGIN) / Math.max(1, iw);
    const fh = Math.max(1, vh - 2 * MARGIN) / Math.max(1, ih);
    return Math.min(fw, fh);
  }

  // {scale, fit, ox, oy}: the image's top-left corner on the display canvas.
  function layout(view, vw, vh, iw, ih) {
    const fit = fitScale(vw, vh, iw, ih);
    const scale = clampScale(view.viewMode === '100' ? 1 : fit * (Number(view.viewZoom) || 1));
    return {
      scale,
      fit,
      ox: (vw - iw * scale) / 2 + (Number(view.viewPanX) || 0),
      oy: (vh - ih * scale) / 2 + (Number(view.viewPanY) || 0),
    };
  }

  // The view after zooming by `factor` about the viewport point (px, py): the image point
  // under it stays under it.
  function zoomAbout(view, vw, vh, iw, ih, factor, px, py) {
    const at = layout(view, vw, vh, iw, ih);
    const scale = clampScale(at.scale * factor);
    const ix = (px - at.ox) / at.scale;
    const iy = (py - at.oy) / at.scale;
    const ox = px - ix * scale;
    const oy = py - iy * scale;
    return {
      viewMode: 'custom',
      viewZoom: scale / at.fit,
      viewPanX: ox - (vw - iw * scale) / 2,
      viewPanY: oy - (vh - ih * scale) / 2,
    };
  }

  // The view showing a rectangle of the image at 80 % of the padded viewport, centred.
  function zoomToRect(vw, vh, iw, ih, rect) {
    const fit = fitScale(vw, vh, iw, ih);
    const pw = Math.max(1, vw - 2 * MARGIN);
    const ph = Math.max(1, vh - 2 * MARGIN);
    const scale = clampScale(0.8 * Math.min(pw / Math.max(1e-6, rect.w), ph / Math.max(1e-6, rect.h)));
    const cx = rect.x + rect.w / 2;
    const cy = rect.y + rect.h / 2;
    return {
      viewMode: 'custom',
      viewZoom: scale / fit,
      viewPanX: vw / 2 - cx * scale - (vw - iw * scale) / 2,
      viewPanY: vh / 2 - cy * scale - (vh - ih * scale) / 2,
    };
  }

  const readout = (scale, fit) => `${Math.round((scale / fit) * 100)}%`;

  // Handle centres of a rectangle on screen, and its rotate grip.
  function handlePoints(r) {
    const painter = C.cad2dHandles;
    const lift = painter && Number.isFinite(painter.ROTATE_OFFSET_PX) ? painter.ROTATE_OFFSET_PX : GRIP_OFFSET;
    const mx = r.x + r.w / 2;
    const my = r.y + r.h / 2;
    const at = {
      nw: [r.x, r.y], n: [mx, r.y], ne: [r.x + r.w, r.y], e: [r.x + r.w, my],
      se: [r.x + r.w, r.y + r.h], s: [mx, r.y + r.h], sw: [r.x, r.y + r.h], w: [r.x, my],
    };
    return { handles: HANDLES.map((name) => ({ name, x: at[name][0], y: at[name][1] })), grip: { x: mx, y: r.y - lift } };
  }

  // "rotate", a handle name or null for a screen point near a screen rectangle.
  function handleAt(r, sx, sy) {
    const painter = C.cad2dHandles;
    const { handles, grip } = handlePoints(r);
    const near = (x, y, cx, cy, rad) => (painter && typeof painter.within === 'function'
      ? painter.within(x, y, cx, cy, rad) : Math.hypot(x - cx, y - cy) <= rad);
    const hit = painter && painter.HIT ? painter.HIT : null;
    if (near(sx, sy, grip.x, grip.y, hit ? hit.rotate : GRIP_HIT)) return 'rotate';
    for (const h of handles) {
      const rad = hit ? (h.name.length === 2 ? hit.scaleCorner : hit.scaleMid) : HANDLE_HIT;
      if (near(sx, sy, h.x, h.y, rad)) return h.name;
    }
    return null;
  }

  function paintHandles(ctx, r) {
    const painter = C.cad2dHandles;
    const { handles, grip } = handlePoints(r);
    const top = { x: r.x + r.w / 2, y: r.y };
    ctx.save();
    ctx.setLineDash([]);
    if (painter && typeof painter.paintScale === 'function') {
      if (typeof painter.paintRotateLeader === 'function') painter.paintRotateLeader(ctx, top, grip);
      if (typeof painter.paintRotate === 'function') painter.paintRotate(ctx, grip.x, grip.y);
      handles.forEach((h) => painter.paintScale(ctx, h.x, h.y, { mid: h.name.length === 1 }));
    } else {
      ctx.strokeStyle = '#2d5fa4';
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      ctx.moveTo(top.x, top.y);
      ctx.lineTo(grip.x, grip.y);
      ctx.stroke();
      ctx.fillStyle = '#ffffff';
      ctx.beginPath();
      ctx.arc(grip.x, grip.y, HANDLE_SIZE / 2, 0, Math.PI * 2);
      ctx.fill();
      ctx.stroke();
      const half = HANDLE_SIZE / 2;
      handles.forEach((h) => {
        ctx.fillRect(h.x - half, h.y - half, HANDLE_SIZE, HANDLE_SIZE);
        ctx.strokeRect(h.x - half, h.y - half, HANDLE_SIZE, HANDLE_SIZE);
      });
    }
    ctx.restore();
  }

  let checkerTile = null;
  function checkerPattern(ctx) {
    if (!checkerTile) {
      checkerTile = global.document.createElement('canvas');
      checkerTile.width = CHECKER * 2;
      checkerTile.height = CHECKER * 2;
      const t = checkerTile.getContext('2d');
      t.fillStyle = '#2a2a2a';
      t.fillRect(0, 0, CHECKER * 2, CHECKER * 2);
      t.fillStyle = '#1f1f1f';
      t.fillRect(CHECKER, 0, CHECKER, CHECKER);
      t.fillRect(0, CHECKER, CHECKER, CHECKER);
    }
    return ctx.createPattern(checkerTile, 'repeat');
  }

  // The selection's tint as a canvas of the mask's size, kept until the mask changes.
  function tintOf(ed, sel) {
    const mask = ed.selectionMask;
    const cache = ed.tintCache;
    if (cache && cache.mask === mask) return cache.canvas;
    const w = Math.max(1, Math.round(sel.w));
    const h = Math.max(1, Math.round(sel.h));
    const canvas = C.imageEditorLayers.makeCanvas(w, h);
    const t = canvas.getContext('2d');
    const img = t.createImageData(w, h);
    const d = img.data;
    for (let i = 0; i < w * h; i += 1) {
      if (!mask[i]) continue;
      d[i * 4] = 45;
      d[i * 4 + 1] = 95;
      d[i * 4 + 2] = 164;
      d[i * 4 + 3] = 64;
    }
    t.putImageData(img, 0, 0);
    ed.tintCache = { mask, canvas };
    return canvas;
  }

  function dashedRect(ctx, r, offset) {
    ctx.save();
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 4]);
    ctx.strokeStyle = '#ffffff';
    ctx.lineDashOffset = -offset;
    ctx.strokeRect(r.x + 0.5, r.y + 0.5, r.w, r.h);
    ctx.strokeStyle = '#000000';
    ctx.lineDashOffset = -(offset + 4);
    ctx.strokeRect(r.x + 0.5, r.y + 0.5, r.w, r.h);
    ctx.restore();
  }

  function previewPath(ctx, op, draw) {
    ctx.save();
    ctx.lineWidth = 1;
    ctx.setLineDash([3, 3]);
    ctx.strokeStyle = op === 'subtract' ? '#ff7373' : '#73c5ff';
    ctx.beginPath();
    draw();
    ctx.stroke();
    ctx.restore();
  }

  // Paints one frame in viewport pixels (dpr: backing pixels per viewport pixel); answers the
  // size read-out's text and the layout.
  function paint(ed, ctx, vw, vh, dpr) {
    const at = layout(ed, vw, vh, ed.width, ed.height);
    const s = at.scale;
    const toScreen = (r) => ({ x: at.ox + r.x * s, y: at.oy + r.y * s, w: r.w * s, h: r.h * s });
    const density = dpr > 0 ? dpr : 1;
    ctx.setTransform(density, 0, 0, density, 0, 0);
    ctx.clearRect(0, 0, vw, vh);
    const img = { x: at.ox, y: at.oy, w: ed.width * s, h: ed.height * s };
    ctx.save();
    ctx.translate(at.ox, at.oy);
    ctx.fillStyle = checkerPattern(ctx);
    ctx.fillRect(0, 0, img.w, img.h);
    ctx.restore();

    // 1-2. The composite (turned live while the crop's rotate grip is dragged), floating pixels.
    ctx.imageSmoothingEnabled = true;
    const composite = C.imageEditorLayers.composite(ed);
    const drag = ed.drag || null;
    ctx.save();
    if (drag && drag.mode === 'rotate-crop' && ed.cropRect && drag.liveDeg) {
      const c = ed.cropRect;
      const cx = at.ox + (c.x + c.w / 2) * s;
      const cy = at.oy + (c.y + c.h / 2) * s;
      ctx.translate(cx, cy);
      ctx.rotate((drag.liveDeg * Math.PI) / 180);
      ctx.translate(-cx, -cy);
    }
    ctx.drawImage(composite, img.x, img.y, img.w, img.h);
    ctx.restore();
    const rf = ed.rotateFloat;
    if (rf && rf.canvas) {
      const cx = at.ox + rf.cx * s;
      const cy = at.oy + rf.cy * s;
      ctx.save();
      ctx.translate(cx, cy);
      ctx.rotate(((Number(rf.deg) || 0) * Math.PI) / 180);
      ctx.drawImage(rf.canvas, -(rf.w * s) / 2, -(rf.h * s) / 2, rf.w * s, rf.h * s);
      ctx.restore();
    }
    const mf = ed.moveFloat;
    if (mf && mf.canvas) ctx.drawImage(mf.canvas, at.ox + mf.x * s, at.oy + mf.y * s, mf.w * s, mf.h * s);

    let text = `${ed.width} \u00d7 ${ed.height} px`;
    if (ed.tool === 'crop' && ed.cropRect) {
      // 3. Crop: the outside darkened, a light border, the handles.
      const r = toScreen(ed.cropRect);
      ctx.save();
      ctx.fillStyle = 'rgba(0, 0, 0, 0.55)';
      ctx.beginPath();
      ctx.rect(0, 0, vw, vh);
      ctx.rect(r.x, r.y + r.h, r.w, -r.h);
      ctx.fill('evenodd');
      ctx.strokeStyle = '#f2f2f2';
      ctx.lineWidth = 1;
      ctx.strokeRect(r.x + 0.5, r.y + 0.5, r.w, r.h);
      ctx.restore();
      paintHandles(ctx, r);
      text = `${Math.round(Math.abs(ed.cropRect.w))} \u00d7 ${Math.round(Math.abs(ed.cropRect.h))} px crop`;
    } else if (ed.selection) {
      // 4. The selection: tint, marching ants, handles.
      const sel = ed.selection;
      const r = toScreen(sel);
      ctx.save();
      if (ed.selectionMask) {
        ctx.imageSmoothingEnabled = false;
        ctx.drawImage(tintOf(ed, sel), at.ox + Math.round(sel.x) * s, at.oy + Math.round(sel.y) * s,
          Math.round(sel.w) * s, Math.round(sel.h) * s);
      } else {
        ctx.fillStyle = TINT;
        ctx.fillRect(r.x, r.y, r.w, r.h);
      }
      ctx.restore();
      dashedRect(ctx, r, ed.antsOffset || 0);
      paintHandles(ctx, r);
      text = `${Math.round(Math.abs(sel.w))} \u00d7 ${Math.round(Math.abs(sel.h))} px selection`;
    }

    // 5. Previews of an add or subtract rectangle and of a lasso path.
    if (drag && drag.previewRect) {
      const r = toScreen(drag.previewRect);
      previewPath(ctx, drag.op, () => ctx.rect(r.x + 0.5, r.y + 0.5, r.w, r.h));
    }
    if (drag && drag.mode === 'lasso' && Array.isArray(drag.points) && drag.points.length > 1) {
      previewPath(ctx, drag.op, () => drag.points.forEach((p, i) => {
        const x = at.ox + p.x * s;
        const y = at.oy + p.y * s;
        if (i === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      }));
    }
    ed.antsOffset = ((ed.antsOffset || 0) + 1) % 8;
    return { text, layout: at };
  }

  C.imageEditorView = {
    SCALE_MIN, SCALE_MAX, MARGIN, CHECKER, HANDLE_SIZE, HANDLE_HIT, GRIP_HIT, GRIP_OFFSET, HANDLES,
    clampScale, fitScale, layout, zoomAbout, zoomToRect, readout, handlePoints, handleAt, paint,
  };
})(window.Vantrel, window);
