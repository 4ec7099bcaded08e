/*
 * Skins: the strict schema of a skin (tokens, part appearances, asset keys), the refusal of
 * executable keys, and the merging of user skins with the built-in ones. Skins stay data: a
 * token or part value that would make the style sheet load something (url(, image-set(,
 * @import) is dropped with a warning; images come only through asset keys the host resolved.
 * Registers parseSkin and mergeSkinMaps.
 */
(function (PR, I, z) {
  'use strict';

  var FORBIDDEN = ['script', 'module', 'setup', 'render', 'onInput', 'main'];
  var LOADS = /url\s*\(|image-set\s*\(|@import/i;

  var part = z.object({
    fill: z.string().optional(),
    stroke: z.string().optional(),
    color: z.string().optional(),
    fontFamily: z.string().optional(),
    asset: z.string().optional(),
    strokeWidth: z.number().optional(),
    fontSize: z.number().optional(),
  });

  var skinSchema = z.object({
    id: z.string().min(1),
    displayName: z.string().min(1),
    tokens: z.record(z.string()).default({}),
    parts: z.record(part).default({}),
    assets: z.record(z.string()).default({}),
  }).strict();

  I.forbiddenSkinKeys = FORBIDDEN;

  PR.parseSkin = function (value, log) {
    var out = log || I.consoleLog();
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      var keys = Object.keys(value).sort();
      for (var i = 0; i < keys.length; i++) {
        if (FORBIDDEN.indexOf(keys[i]) >= 0) {
          var error = new Error('Skin package at (inline) declares executable key "' + keys[i] +
            '". Skins are data only (manifest + parts + assets). ' +
            'Ship executable behavior as a widget plugin (vantrel-widget-*).');
          error.name = 'SkinLoadError';
          throw error;
        }
      }
    }
    var skin = skinSchema.parse(value);
    var tokens = {};
    Object.keys(skin.tokens).forEach(function (key) {
      if (LOADS.test(skin.tokens[key])) {
        out.warn('Skin "' + skin.id + '" token "' + key + '" loads a resource; dropped.');
        return;
      }
      tokens[key] = skin.tokens[key];
    });
    var parts = {};
    Object.keys(skin.parts).forEach(function (name) {
      var appearance = {};
      var given = skin.parts[name];
      Object.keys(given).forEach(function (key) {
        if (typeof given[key] === 'string' && LOADS.test(given[key])) {
          out.warn('Skin "' + skin.id + '" part "' + name + '" ' + key + ' loads a resource; dropped.');
          return;
        }
        appearance[key] = given[key];
      });
      parts[name] = appearance;
    });
    return {
      id: skin.id,
      displayName: skin.displayName,
      tokens: tokens,
      parts: parts,
      assets: Object.assign({}, skin.assets),
    };
  };

  function entries(map) {
    if (!map) return [];
    if (typeof map.forEach === 'function' && typeof map.get === 'function') {
      var list = [];
      map.forEach(function (value) { list.push(value); });
      return list;
    }
    if (Array.isArray(map)) return map;
    return Object.keys(map).map(function (key) { return map[key]; });
  }
  I.mapValues = entries;

  // Built-ins first, then each extra whose id is new; a collision warns once per id.
  I.mergeById = function (base, extras, log, warning) {
    var out = new Map();
    entries(base).forEach(function (item) {
      if (item && typeof item.id === 'string' && item.id) out.set(item.id, item);
    });
    var warned = new Set();
    entries(extras).forEach(function (item) {
      if (!item || typeof item.id !== 'string' || !item.id) return;
      if (out.has(item.id)) {
        if (!warned.has(item.id)) {
          warned.add(item.id);
          (log || console).warn(warning + item.id);
        }
        return;
      }
      out.set(item.id, item);
    });
    return out;
  };

  PR.mergeSkinMaps = function (builtins, extras, log) {
    return I.mergeById(builtins, extras, log, '[panel] skin id collides; builtin/first wins: ');
  };
})(PanelRuntime, internal, z);
