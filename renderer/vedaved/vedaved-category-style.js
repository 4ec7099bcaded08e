/*
 * Category placement and card style of the Vedaved graph editor: registers
 * C.vedavedCategoryStyle (the category order, normalizeCategory, nextCategorySlot, cardClass).
 * Needs nothing. Pure; under node the functions are exported.
 *
 * Each category owns one grid column; a new node takes the first row of its column with no
 * node already within the pile threshold of that slot.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const CATEGORY_ORDER = Object.freeze(
    ['source', 'phone-dsp', 'process', 'sink', 'channel', 'cad', 'llm', 'misc']);
  const GRID = Object.freeze({ x: 80, y: 60, colPitch: 240, rowPitch: 140, pile: 16, rowCap: 500 });

  function normalizeCategory(category) {
    return CATEGORY_ORDER.indexOf(category) >= 0 ? category : 'misc';
  }

  // positions: [{x, y}] of the nodes already placed.
  function nextCategorySlot(positions, category) {
    const column = CATEGORY_ORDER.indexOf(normalizeCategory(category));
    const x = GRID.x + GRID.colPitch * column;
    const taken = Array.isArray(positions) ? positions.filter(Boolean) : [];
    let y = GRID.y;
    for (let row = 0; row < GRID.rowCap; row += 1) {
      y = GRID.y + GRID.rowPitch * row;
      const piled = taken.some((p) => Math.abs(p.x - x) <= GRID.pile && Math.abs(p.y - y) <= GRID.pile);
      if (!piled) return { x, y };
    }
    return { x, y };
  }

  function cardClass(category) {
    return `cg-node-cat-${normalizeCategory(category)}`;
  }

  const api = { CATEGORY_ORDER, GRID, normalizeCategory, nextCategorySlot, cardClass };
  if (C.vedavedCategoryStyle) throw new Error('C.vedavedCategoryStyle is already registered');
  C.vedavedCategoryStyle = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
