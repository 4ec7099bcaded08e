/*
 * The panels area: the widget runtime with its skins and plug-ins, the panel item and its
 * edit mode, its providers (a graph on the page, Web Audio, tapes), float adapters and
 * inspector. Panels drive and read Vedaved graphs, so that area loads first. Loaded the first
 * time a page holds a panel, the word or tile makes one, or a panel or tape file is dropped.
 * Needs core-areas.js.
 */
(function (C) {
  'use strict';

  C.areas.register({
    name: 'panels',
    label: 'Panel',
    needs: ['vedaved'],
    styles: ['vendor/panel.bundle.css', 'panels/panel.css'],
    scripts: [
      'vendor/panel.bundle.js',
      'panels/panel-extensions.js',
      'panels/panel-item.js',
      'panels/panel-edit.js',
      'panels/panel-vedaved-provider.js',
      'panels/panel-tapes.js',
      'panels/panel-webaudio-provider.js',
      'panels/panel-float.js',
      'panels/panel-inspector.js',
    ],
    kinds: ['panel'],
    words: ['panel', 'stereo'],
    drops: ['.panel', '.json'],
  });
})(window.Vantrel);
