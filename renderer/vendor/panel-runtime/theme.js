/*
 * Theme resolution for one mounted widget: the skin's tokens, the parts the widget declares,
 * and the CSS variables written on its element. A skin part the widget does not declare is
 * ignored with one warning per skin, declared part list and part for the life of the page.
 * Shares cssUrl and resolveTheme on the internal object.
 */
(function (PR, I) {
  'use strict';

  var warned = new Set();

  // The CSS url() form of a path or URL, quoted so that no character ends it early.
  I.cssUrl = function (src) {
    return 'url("' + String(src).replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\a ') + '")';
  };

  var PART_PROPS = [
    ['fill', '-fill', function (v) { return String(v); }],
    ['stroke', '-stroke', function (v) { return String(v); }],
    ['strokeWidth', '-stroke-width', function (v) { return String(v); }],
    ['color', '-color', function (v) { return String(v); }],
    ['fontFamily', '-font', function (v) { return String(v); }],
    ['fontSize', '-font-size', function (v) { return v + 'px'; }],
  ];

  // {theme: {scale, tokens, parts}, vars: [[name, value]...]} for a widget definition.
  I.resolveTheme = function (skin, def, scale, log, known) {
    var tokens = skin && skin.tokens && typeof skin.tokens === 'object' ? skin.tokens : {};
    var declared = def && def.meta && Array.isArray(def.meta.parts) ? def.meta.parts : [];
    var parts = {};
    var vars = [['--panel-scale', String(scale)]];
    Object.keys(tokens).forEach(function (key) {
      vars.push(['--panel-token-' + key, String(tokens[key])]);
    });
    var skinParts = skin && skin.parts && typeof skin.parts === 'object' ? skin.parts : {};
    var assets = skin && skin.assets && typeof skin.assets === 'object' ? skin.assets : {};
    Object.keys(skinParts).forEach(function (name) {
      if (declared.indexOf(name) < 0) {
        if (known && known.has(name)) return;
        var key = JSON.stringify([skin.id, known ? null : declared, name]);
        if (!warned.has(key)) {
          warned.add(key);
          if (log) {
            log.warn('Skin "' + skin.id + '" addresses part "' + name + '" which '
              + (known ? 'no widget of this panel declares' : 'this widget does not declare') + '; ignored.');
          }
        }
        return;
      }
      var part = Object.assign({}, skinParts[name]);
      var prefix = '--panel-part-' + name;
      PART_PROPS.forEach(function (prop) {
        if (part[prop[0]] !== undefined && part[prop[0]] !== null) vars.push([prefix + prop[1], prop[2](part[prop[0]])]);
      });
      var src = typeof part.asset === 'string' && Object.prototype.hasOwnProperty.call(assets, part.asset)
        ? assets[part.asset] : undefined;
      if (typeof src === 'string') {
        part.assetSrc = src;
        vars.push([prefix + '-asset', I.cssUrl(src)]);
      } else {
        vars.push([prefix + '-asset', 'none']);
      }
      parts[name] = part;
    });
    return { theme: { scale: scale, tokens: Object.assign({}, tokens), parts: parts }, vars: vars };
  };
})(PanelRuntime, internal);
