'use strict';
// The shared writer desk as the phone sees it: follows the event stream beside this page and
// shows the state of the share and the latest snapshot the desk sent.
(function () {
  var statusEl = document.getElementById('status');
  var countEl = document.getElementById('count');
  var snapshotEl = document.getElementById('snapshot');
  var received = 0;

  function setStatus(text, kind) {
    statusEl.textContent = text;
    statusEl.className = 'status' + (kind ? ' ' + kind : '');
  }

  function show(message) {
    if (message && message.type === 'hello') {
      setStatus(message.sharing ? 'Connected: the desk is shared' : 'The desk is not shared', 'live');
      return;
    }
    received += 1;
    countEl.textContent = received === 1 ? '1 snapshot received' : received + ' snapshots received';
    snapshotEl.textContent = JSON.stringify(message, null, 2);
  }

  var stream = new EventSource('events');
  stream.onmessage = function (event) {
    var message;
    try {
      message = JSON.parse(event.data);
    } catch (err) {
      return;
    }
    show(message);
  };
  stream.onerror = function () {
    setStatus(stream.readyState === EventSource.CLOSED ? 'The share has ended' : 'Reconnecting…', 'lost');
  };
})();
