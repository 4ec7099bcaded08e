/*
 * Item attributes: a plain-object `attrs` record on any item, kept through the universal-field
 * pair (page save, undo snapshots, paste) as a deep copy. Wraps C.writeItemShadeFields and
 * C.readItemShadeFields (item-shade.js, and the stack modules when loaded before this one).
 */
(function (C) {
  'use strict';

  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v)
    && Object.prototype.toString.call(v) === '[object Object]';

  // A JSON-clean deep copy, or null when the value does not survive the trip.
  function copyAttrs(v) {
    if (!isPlain(v)) return null;
    try {
      const out = JSON.parse(JSON.stringify(v));
      return isPlain(out) ? out : null;
    } catch (err) {
      return null;
    }
  }

  C.wrap('writeItemShadeFields', (previous) => function writeItemShadeFields(item, dest) {
    const out = previous.call(this, item, dest);
    const attrs = item ? copyAttrs(item.attrs) : null;
    if (attrs && dest) dest.attrs = attrs;
    return out;
  });

  C.wrap('readItemShadeFields', (previous) => function readItemShadeFields(item, src) {
    const out = previous.call(this, item, src);
    if (!item) return out;
    const attrs = src && typeof src === 'object' ? copyAttrs(src.attrs) : null;
    const it = item;
    if (attrs) it.attrs = attrs;
    else delete it.attrs;
    return out;
  });

  C._itemAttributes = { copyAttrs };
})(window.Vantrel);
