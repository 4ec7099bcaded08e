/*
 * Widget plug-ins: the check of an imported plug-in module's exports and the merging of its
 * definitions with the standard widgets. Registers normalizeWidgetPluginModule and
 * mergeWidgetMaps; needs the skins part (mergeById).
 */
(function (PR, I) {
  'use strict';

  function nonEmpty(v) {
    return typeof v === 'string' && v.length > 0;
  }

  function isObject(v) {
    return v !== null && typeof v === 'object';
  }

  I.isWidgetDefinition = function (def) {
    return isObject(def) && nonEmpty(def.id) && nonEmpty(def.name) && nonEmpty(def.version) &&
      typeof def.render === 'function' && isObject(def.meta) && isObject(def.bindings) &&
      isObject(def.config) && typeof def.config.parse === 'function';
  };

  PR.normalizeWidgetPluginModule = function (mod) {
    if (!isObject(mod) && typeof mod !== 'function') {
      return { code: 'widgets-entry-bad-export', message: 'module is not an object' };
    }
    var list;
    if (Array.isArray(mod.widgets)) list = mod.widgets;
    else if (Array.isArray(mod.default)) list = mod.default;
    else if (I.isWidgetDefinition(mod.default)) list = [mod.default];
    else {
      return {
        code: 'widgets-entry-bad-export',
        message: 'must default-export defineWidget(...) or named-export `widgets` array',
      };
    }
    if (list.length === 0) return { code: 'widgets-entry-empty', message: 'widgets array is empty' };
    for (var i = 0; i < list.length; i++) {
      if (!I.isWidgetDefinition(list[i])) {
        return {
          code: 'widget-shape-invalid',
          message: 'widget[' + i + '] missing id/name/version/meta/bindings/config.parse/render',
        };
      }
    }
    return list.slice();
  };

  PR.mergeWidgetMaps = function (standard, extras, log) {
    return I.mergeById(standard, extras, log, '[panel] widget plugin id collides; stdlib wins: ');
  };
})(PanelRuntime, internal);
