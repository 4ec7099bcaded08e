'use strict';
// The touch-writer page: a phone's remote for the writer desk of the main window. It follows
// the desk's snapshots over the event stream beside this page, lists the page's text boxes as
// scenes, edits the chosen scene and its lore, shows the two AI panels and posts every change
// back as an action. Plain ES2017 with relative addresses only; no library.
(function (root) {
  var PROMPT_CAP = 12000;
  var LABEL_CAP = 48;
  var MAX_DELAY = 8000;
  var UNUSABLE = ['', '...', 'Turn on Write and Writer.', 'Select a text box.'];

  // -----------------------------------------------------------------------------------------
  // Pure parts

  function findScene(scenes, id) {
    for (var i = 0; i < scenes.length; i += 1) if (scenes[i] && scenes[i].id === id) return scenes[i];
    return null;
  }

  // Which scene the editor shows: { id (or null), pendingId, stick }.
  function writerRemoteEditorTarget(scenes, state) {
    var list = Array.isArray(scenes) ? scenes : [];
    var s = state || {};
    var pending = s.pendingId === undefined ? null : s.pendingId;
    var stick = Boolean(s.stick);
    if (pending !== null) {
      var wanted = findScene(list, pending);
      if (wanted) return { id: wanted.id, pendingId: wanted.selected ? null : pending, stick: stick };
      pending = null;
    }
    var current = s.editorId === undefined || s.editorId === null ? null : findScene(list, s.editorId);
    if (current && (stick || current.selected)) return { id: current.id, pendingId: null, stick: stick };
    for (var i = 0; i < list.length; i += 1) {
      if (list[i] && list[i].selected) return { id: list[i].id, pendingId: null, stick: false };
    }
    return { id: current ? current.id : null, pendingId: null, stick: false };
  }

  function writerRemoteShouldFlush(scene, editorValue) {
    if (!scene || scene.clipped) return false;
    return String(editorValue === undefined || editorValue === null ? '' : editorValue) !== String(scene.text || '');
  }

  function sceneLabel(scene) {
    var title = scene && typeof scene.title === 'string' ? scene.title.trim() : '';
    if (title) return title;
    var body = scene && typeof scene.text === 'string' ? scene.text.trim() : '';
    if (body) {
      var line = body.split('\n')[0].trim();
      return line.length > LABEL_CAP ? line.slice(0, LABEL_CAP) + '…' : line;
    }
    return 'Untitled';
  }

  function usable(text) {
    var t = String(text || '').trim();
    return UNUSABLE.indexOf(t) < 0 && t.indexOf('[Error') !== 0 && t.indexOf('[HTTP') !== 0;
  }

  function hasUsableReply(messages) {
    for (var i = messages.length - 1; i >= 0; i -= 1) {
      if (messages[i].role === 'assistant' && usable(messages[i].text)) return true;
    }
    return false;
  }

  function hasSendableLine(messages) {
    for (var i = messages.length - 1; i >= 0; i -= 1) {
      var m = messages[i];
      if ((m.role === 'user' || m.role === 'assistant') && !m.handoff
        && String(m.text || '').trim().indexOf('[From other panel]') !== 0 && usable(m.text)) return true;
    }
    return false;
  }

  function flagsText(panel) {
    var p = panel || {};
    if (!p.open) return 'Closed on the desk';
    var parts = [p.write ? 'Write' : 'Not Write', p.coder ? 'Coder' : (p.writer ? 'Writer' : 'Writer off')];
    if (p.streaming) parts.push('Writing…');
    return parts.join(' · ');
  }

  // Enabled state and texts of the buttons for the open tab.
  function buttonStates(snapshot, slot, composerText) {
    var snap = snapshot || {};
    var panels = snap.panels || {};
    var p = panels[slot] || {};
    var other = panels[slot === 'a' ? 'b' : 'a'] || {};
    var beats = snap.beats || {};
    var messages = Array.isArray(p.messages) ? p.messages : [];
    var busy = !p.open || Boolean(p.streaming);
    var chainHere = Boolean(beats.running) && beats.slot === slot;
    var chainThere = Boolean(beats.running) && beats.slot !== slot;
    var text = String(composerText || '');
    return {
      coder: Boolean(p.coder),
      disabled: {
        continue: busy,
        alts: busy,
        critique: busy,
        implement: busy,
        coderAlts: busy,
        review: busy,
        beats: chainHere ? false : busy || chainThere,
        append: busy || !hasUsableReply(messages),
        send: busy || !hasSendableLine(messages),
        apply: busy || !p.hasCode,
        applyWorkspace: busy || !p.hasCode,
        sendCode: busy || !p.hasCode,
        composer: !p.open || Boolean(p.streaming) || Boolean(other.streaming) || text.trim() === '',
      },
      beatsLabel: chainHere ? 'Stop ' + ((Number(beats.index) || 0) + 1) + '/' + (Number(beats.total) || 0) : 'Beats',
      tooLong: text.length > PROMPT_CAP,
    };
  }

  function normalizeLoreNumber(field, raw) {
    var n = typeof raw === 'number' ? raw : parseFloat(String(raw));
    var isNumber = typeof n === 'number' && isFinite(n);
    if (field === 'order') return isNumber ? n : 100;
    if (field === 'probability') return isNumber ? Math.min(100, Math.max(0, n)) : 100;
    return isNumber && n > 0 ? Math.floor(n) : 0;
  }

  var pure = {
    writerRemoteEditorTarget: writerRemoteEditorTarget,
    writerRemoteShouldFlush: writerRemoteShouldFlush,
    sceneLabel: sceneLabel,
    flagsText: flagsText,
    buttonStates: buttonStates,
    normalizeLoreNumber: normalizeLoreNumber,
    PROMPT_CAP: PROMPT_CAP,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = pure;
  if (!root.document || !root.document.getElementById('pill')) return;

  // -----------------------------------------------------------------------------------------
  // The page

  var doc = root.document;
  var $ = function (id) { return doc.getElementById(id); };
  var testMode = /(?:^|[?&])vxTest=1(?:&|$)/.test(String(root.location && root.location.search || '').replace(/^\?/, ''));
  var source = null;
  var retryDelay = 1000;
  var retryTimer = 0;
  var slot = 'a';
  var latest = null;
  var scenesSig = null;
  var transcriptSig = null;
  var editorId = null;
  var pendingId = null;
  var stick = false;
  var unsent = { a: '', b: '' };
  var posts = [];

  var pill = $('pill');
  var title = $('page-title');
  var scenesEl = $('scenes');
  var editor = $('editor');
  var editorText = $('editor-text');
  var saveBtn = $('save');
  var clipNote = $('clip-note');
  var transcript = $('transcript');
  var flags = $('flags');
  var coderRow = $('coder-row');
  var writerTools = $('writer-tools');
  var composer = $('composer-text');
  var composerSend = $('composer-send');
  var tooLong = $('too-long');
  var statusEl = $('status');

  function el(tag, className, text) {
    var node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function setPill(text, on) {
    pill.textContent = text;
    pill.className = on ? 'pill on' : 'pill';
  }

  function showStatus(text) {
    statusEl.textContent = text;
    statusEl.hidden = false;
  }

  // Resolves true when the desk took the action.
  function post(action) {
    if (testMode) {
      posts.push(action);
      return Promise.resolve(true);
    }
    return fetch('action', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(action),
    }).then(function (reply) {
      if (!reply.ok) throw new Error('HTTP ' + reply.status);
      return true;
    }).catch(function () {
      showStatus('Could not reach the desk. Check Wi-Fi and that Share is still on.');
      return false;
    });
  }

  // ---- connection

  function scheduleRetry() {
    if (retryTimer) return;
    var wait = retryDelay;
    retryDelay = Math.min(retryDelay * 2, MAX_DELAY);
    retryTimer = setTimeout(function () {
      retryTimer = 0;
      connect();
    }, wait);
  }

  function connect() {
    if (source) source.close();
    source = null;
    setPill('Connecting', false);
    try {
      source = new EventSource('events');
    } catch (err) {
      setPill('Offline', false);
      scheduleRetry();
      return;
    }
    source.onmessage = function (event) {
      var message;
      try {
        message = JSON.parse(event.data);
      } catch (err) {
        return;
      }
      applyMessage(message);
    };
    source.onerror = function () {
      setPill('Reconnecting', false);
      if (source) source.close();
      source = null;
      scheduleRetry();
    };
  }

  function applyMessage(message) {
    if (!message || typeof message !== 'object' || Array.isArray(message)) return;
    if (message.type === 'hello' || message.type === 'state') {
      setPill('Live', true);
      retryDelay = 1000;
    }
    if (typeof message.pageTitle === 'string') title.textContent = message.pageTitle;
    if (message.type === 'state') render(message);
  }

  // ---- rendering

  function scenes() {
    return latest && Array.isArray(latest.scenes) ? latest.scenes : [];
  }

  function editorScene() {
    return editorId === null ? null : findScene(scenes(), editorId);
  }

  function render(snapshot) {
    latest = snapshot;
    if (typeof snapshot.pageTitle === 'string') title.textContent = snapshot.pageTitle;
    renderScenes();
    renderEditor();
    renderDock();
    statusEl.hidden = true;
  }

  function renderScenes() {
    var list = scenes();
    var sig = JSON.stringify([list, Boolean(latest && latest.scenesClipped)]);
    if (sig === scenesSig) return;
    scenesSig = sig;
    scenesEl.textContent = '';
    if (!list.length) {
      var empty = el('div', 'empty');
      empty.appendChild(el('span', '', 'No text boxes on this page.'));
      var add = el('button', '', 'Add scene');
      add.type = 'button';
      add.addEventListener('click', addScene);
      empty.appendChild(add);
      scenesEl.appendChild(empty);
      return;
    }
    list.forEach(function (scene) {
      var label = sceneLabel(scene);
      var row = el('div', scene.selected ? 'scene selected' : 'scene');
      row.setAttribute('data-id', scene.id);
      var check = el('button', 'scene-check', scene.selected ? '✓' : '');
      check.type = 'button';
      check.setAttribute('aria-pressed', scene.selected ? 'true' : 'false');
      check.setAttribute('aria-label', 'Include ' + label);
      check.addEventListener('click', function () {
        stick = true;
        post({ type: 'select', id: scene.id, mode: 'toggle' });
      });
      var name = el('button', 'scene-title', label);
      name.type = 'button';
      if (scene.lore) name.appendChild(el('span', 'chip', 'Lore'));
      name.addEventListener('click', function () {
        pendingId = scene.id;
        stick = false;
        post({ type: 'select', id: scene.id });
      });
      row.appendChild(check);
      row.appendChild(name);
      scenesEl.appendChild(row);
    });
    if (latest && latest.scenesClipped) scenesEl.appendChild(el('div', 'note', 'Showing the first 400 boxes.'));
  }

  var LORE_DEFAULTS = {
    keys: '', order: 100, regex: false, always: false, secondary: '', recursion: 'off',
    probability: 100, sticky: 0, cooldown: 0, position: 'before',
  };

  function loreOf(scene) {
    var out = {};
    var given = scene && scene.loreFields ? scene.loreFields : {};
    Object.keys(LORE_DEFAULTS).forEach(function (key) {
      out[key] = given[key] === undefined || given[key] === null ? LORE_DEFAULTS[key] : given[key];
    });
    out.lore = Boolean(scene && scene.lore);
    return out;
  }

  function renderEditor() {
    var target = writerRemoteEditorTarget(scenes(), { pendingId: pendingId, editorId: editorId, stick: stick });
    var changed = target.id !== editorId;
    editorId = target.id;
    pendingId = target.pendingId;
    stick = target.stick;
    var scene = editorScene();
    if (!scene) {
      editor.hidden = true;
      return;
    }
    editor.hidden = false;
    if (changed || doc.activeElement !== editorText) editorText.value = scene.text || '';
    clipNote.hidden = !scene.clipped;
    updateSave();
    var lore = loreOf(scene);
    Array.prototype.forEach.call(editor.querySelectorAll('.tile[data-field]'), function (tile) {
      var field = tile.getAttribute('data-field');
      var value = field === 'lore' ? (lore.lore ? 'on' : 'off') : lore[field];
      setTile(tile, tile.getAttribute('data-value') === value);
    });
    Array.prototype.forEach.call(editor.querySelectorAll('.tile[data-flag]'), function (tile) {
      setTile(tile, Boolean(lore[tile.getAttribute('data-flag')]));
    });
    Array.prototype.forEach.call(editor.querySelectorAll('input[data-text], input[data-number]'), function (input) {
      if (!changed && doc.activeElement === input) return;
      var key = input.getAttribute('data-text') || input.getAttribute('data-number');
      input.value = String(lore[key]);
      input.removeAttribute('data-dirty');
    });
  }

  function setTile(tile, on) {
    tile.classList.toggle('on', on);
    tile.setAttribute('aria-pressed', on ? 'true' : 'false');
  }

  function updateSave() {
    var scene = editorScene();
    saveBtn.disabled = !writerRemoteShouldFlush(scene, editorText.value);
  }

  function renderDock() {
    var panels = latest && latest.panels ? latest.panels : {};
    var p = panels[slot] || {};
    flags.textContent = flagsText(p);
    $('tab-a').classList.toggle('on', slot === 'a');
    $('tab-b').classList.toggle('on', slot === 'b');
    var messages = Array.isArray(p.messages) ? p.messages : [];
    var sig = JSON.stringify([slot, Boolean(p.open), messages, Boolean(p.streaming)]);
    if (sig !== transcriptSig) {
      transcriptSig = sig;
      var nearBottom = transcript.scrollHeight - transcript.scrollTop - transcript.clientHeight <= 48;
      transcript.textContent = '';
      if (!p.open) {
        transcript.appendChild(el('div', 'transcript-note', 'Panel ' + slot.toUpperCase() + ' is closed on the desk.'));
      } else if (!messages.length) {
        transcript.appendChild(el('div', 'transcript-note', 'No messages yet.'));
      } else {
        messages.forEach(function (m) {
          var bubble = el('div', 'bubble ' + (m.role === 'user' ? 'user' : 'assistant'));
          bubble.appendChild(el('span', 'bubble-who', m.role === 'user' ? 'You' : 'AI'));
          bubble.appendChild(doc.createTextNode(String(m.text || '')));
          transcript.appendChild(bubble);
        });
      }
      if (nearBottom) transcript.scrollTop = transcript.scrollHeight;
    }
    renderButtons();
  }

  function renderButtons() {
    var states = buttonStates(latest, slot, composer.value);
    Array.prototype.forEach.call(doc.querySelectorAll('[data-tool]'), function (button) {
      button.disabled = Boolean(states.disabled[button.getAttribute('data-tool')]);
    });
    $('beats').textContent = states.beatsLabel;
    coderRow.hidden = !states.coder;
    writerTools.hidden = states.coder;
    composerSend.disabled = states.disabled.composer;
    tooLong.hidden = !states.tooLong;
  }

  // ---- actions

  function addScene() {
    pendingId = null;
    editorId = null;
    stick = false;
    post({ type: 'addScene' });
  }

  function runTool(button) {
    if (button.disabled) return;
    var tool = button.getAttribute('data-tool');
    var action = { type: tool, slot: slot };
    var writerTool = ['continue', 'alts', 'critique', 'beats', 'append'].indexOf(tool) >= 0;
    var scene = editorScene();
    if (writerTool && writerRemoteShouldFlush(scene, editorText.value)) {
      post({ type: 'edit', id: scene.id, text: editorText.value }).then(function (ok) {
        if (ok) post(action);
      });
      return;
    }
    post(action);
  }

  function sendPrompt() {
    var text = composer.value;
    if (text.length > PROMPT_CAP) {
      tooLong.hidden = false;
      return;
    }
    if (!text.trim() || composerSend.disabled) return;
    var from = slot;
    post({ type: 'prompt', slot: from, text: text }).then(function (ok) {
      if (!ok) return;
      unsent[from] = '';
      if (slot === from) composer.value = '';
      renderButtons();
    });
  }

  function postLore(patch) {
    var scene = editorScene();
    if (!scene) return;
    post({ type: 'lore', id: scene.id, patch: patch });
  }

  $('add-scene').addEventListener('click', addScene);
  saveBtn.addEventListener('click', function () {
    var scene = editorScene();
    if (saveBtn.disabled || !scene) return;
    post({ type: 'edit', id: scene.id, text: editorText.value });
  });
  editorText.addEventListener('input', updateSave);
  Array.prototype.forEach.call(doc.querySelectorAll('[data-tool]'), function (button) {
    button.addEventListener('click', function () { runTool(button); });
  });
  Array.prototype.forEach.call(doc.querySelectorAll('.tab'), function (tab) {
    tab.addEventListener('click', function () {
      var next = tab.getAttribute('data-slot');
      if (next === slot) return;
      unsent[slot] = composer.value;
      slot = next;
      composer.value = unsent[slot];
      renderDock();
    });
  });
  composer.addEventListener('input', renderButtons);
  composer.addEventListener('keydown', function (e) {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      sendPrompt();
    }
  });
  composerSend.addEventListener('click', sendPrompt);
  Array.prototype.forEach.call(editor.querySelectorAll('.tile[data-field]'), function (tile) {
    tile.addEventListener('click', function () {
      if (!editorScene() || tile.classList.contains('on')) return;
      var field = tile.getAttribute('data-field');
      var value = tile.getAttribute('data-value');
      var patch = {};
      patch[field] = field === 'lore' ? value === 'on' : value;
      setTile(tile, true);
      Array.prototype.forEach.call(editor.querySelectorAll('.tile[data-field="' + field + '"]'), function (t) {
        if (t !== tile) setTile(t, false);
      });
      postLore(patch);
    });
  });
  Array.prototype.forEach.call(editor.querySelectorAll('.tile[data-flag]'), function (tile) {
    tile.addEventListener('click', function () {
      if (!editorScene()) return;
      var on = !tile.classList.contains('on');
      var patch = {};
      patch[tile.getAttribute('data-flag')] = on;
      setTile(tile, on);
      postLore(patch);
    });
  });
  Array.prototype.forEach.call(editor.querySelectorAll('input[data-text]'), function (input) {
    input.addEventListener('input', function () { input.setAttribute('data-dirty', '1'); });
    input.addEventListener('blur', function () {
      if (!input.hasAttribute('data-dirty')) return;
      input.removeAttribute('data-dirty');
      var patch = {};
      patch[input.getAttribute('data-text')] = input.value;
      postLore(patch);
    });
  });
  Array.prototype.forEach.call(editor.querySelectorAll('input[data-number]'), function (input) {
    input.addEventListener('change', function () {
      var field = input.getAttribute('data-number');
      var value = normalizeLoreNumber(field, input.value);
      input.value = String(value);
      var patch = {};
      patch[field] = value;
      postLore(patch);
    });
  });

  if (testMode) {
    root.__writerRemoteTest = {
      applyState: function (snapshot) { applyMessage(snapshot); },
      posts: posts,
      clearPosts: function () { posts.length = 0; },
      editorId: function () { return editorId; },
    };
    return;
  }
  connect();
})(typeof window !== 'undefined' ? window : globalThis);
