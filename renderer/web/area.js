/*
 * The web area: embedded web views under their policy (placing, clipping, navigation,
 * downloads), folder and cloud sync, and the model providers' request and reply shapes. No
 * item of the page uses them yet; the items that do (browser, video, assistants) name their
 * kinds and words here, and code that starts a sync or a model exchange first calls
 * C.areas.ensure('web'). Needs core-areas.js.
 */
(function (C) {
  'use strict';

  C.areas.register({
    name: 'web',
    label: 'Web',
    styles: ['web/power-embed.css'],
    scripts: [
      'web/sync-payload.js',
      'web/cloud-sync.js',
      'web/folder-sync.js',
      'web/llm-providers.js',
      'web/power-embed.js',
    ],
  });
})(window.Vantrel);
