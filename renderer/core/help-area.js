/*
 * The Guide in the Help menu, loaded the first time it is opened. Needs core-areas.js.
 */
(function (C) {
  'use strict';

  C.areas.register({
    name: 'help',
    label: 'Guide',
    scripts: ['core/help-guide.js'],
    actions: ['showGuide'],
  });
})(window.Vantrel);
