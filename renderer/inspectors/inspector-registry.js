/*
 * The inspector registry: C.registerInspector(key, provider) and C.getInspector(key). A key is
 * "page", "multi", "generic" or an item type; a provider is {buildBody(ctx, body), and
 * optionally syncBody(ctx, body) and teardownBody(ctx, body)}. A second provider for a key is
 * refused loudly. The Info window and the in-box dock pick a context's provider alike
 * (C._inspectorRegistry.providerFor): the item type's own, else "generic"; "multi" for several
 * items; "page" for none.
 * Stands on its own: a floating window's reduced core loads it without core.js, so without
 * C.makeRegistry it refuses duplicates itself.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  // The same contract as C.makeRegistry, for a page that has no core.
  function ownRegistry(what, table) {
    return {
      table,
      add(name, value) {
        if (typeof name !== 'string' || name === '') throw new Error(`Vantrel: ${what} needs a name`);
        if (has(table, name)) throw new Error(`Vantrel: ${what} "${name}" is already registered`);
        table[name] = value;
        return value;
      },
    };
  }

  const table = C.inspectors && typeof C.inspectors === 'object' ? C.inspectors : {};
  C.inspectors = table;
  const registry = typeof C.makeRegistry === 'function'
    ? C.makeRegistry('inspector', table)
    : ownRegistry('inspector', table);

  C.registerInspector = function registerInspector(key, provider) {
    if (!provider || typeof provider !== 'object' || typeof provider.buildBody !== 'function') {
      throw new Error(`Vantrel: inspector "${key}" needs a buildBody function`);
    }
    ['syncBody', 'teardownBody'].forEach((name) => {
      if (provider[name] !== undefined && typeof provider[name] !== 'function') {
        throw new Error(`Vantrel: ${name} of inspector "${key}" is not a function`);
      }
    });
    return registry.add(key, provider);
  };

  C.getInspector = function getInspector(key) {
    return typeof key === 'string' && has(table, key) ? table[key] : null;
  };

  // The keys tried for a context, in order.
  function inspectorKeys(ctx) {
    const mode = ctx && ctx.mode;
    if (mode === 'page') return ['page'];
    if (mode === 'multi') return ['multi'];
    const type = ctx && (ctx.type || (ctx.item && ctx.item.type));
    return type && type !== 'generic' && type !== 'page' && type !== 'multi'
      ? [type, 'generic'] : ['generic'];
  }

  function providerFor(ctx) {
    const keys = inspectorKeys(ctx);
    for (let i = 0; i < keys.length; i += 1) {
      const found = C.getInspector(keys[i]);
      if (found) return { key: keys[i], provider: found };
    }
    return null;
  }

  C._inspectorRegistry = { inspectorKeys, providerFor, ownRegistry };
  if (typeof module !== 'undefined' && module.exports) module.exports = C._inspectorRegistry;
})(typeof window !== 'undefined' ? window : globalThis);
