/*
 * Boot script, loaded last by index.html. Every other script has registered itself by the
 * time this runs, so it hands over to the core through window.Vantrel.init(). A failing
 * start-up (a throw, or a rejected promise from an async init) is logged instead of being
 * left uncaught.
 */
(function () {
  'use strict';

  var app = window.Vantrel;
  if (!app || typeof app.init !== 'function') return;

  function report(err) {
    console.error('Vantrel: start-up failed', err);
  }

  try {
    var result = app.init();
    if (result && typeof result.then === 'function') result.then(null, report);
  } catch (err) {
    report(err);
  }
})();
