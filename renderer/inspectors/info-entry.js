/*
 * The Info window's place in the page before its area loads: the context-menu entry "Info"
 * (action "openInfo") and C.showInfoWindow, C.hideInfoWindow, C.refreshInfoWindow and
 * C.positionLiveInfoNear. The window itself (info-window.js) is the "info" area: the entry
 * runs the action, which loads it first; showing it loads it too. Before that there is no
 * window to hide, refresh or move, so those answer false. info-window.js replaces all four.
 * Needs core-areas.js and core-menus.js.
 */
(function (C) {
  'use strict';

  const closed = () => false;
  C.hideInfoWindow = closed;
  C.refreshInfoWindow = closed;
  C.positionLiveInfoNear = closed;
  C.areas.forward('info', ['showInfoWindow']);

  C.registerContextMenuProvider(() => [{ action: 'openInfo', label: 'Info' }]);
})(window.Vantrel);
