/*
 * The AI panels' workspace folder: C.llmWorkspace. While a folder is set ("Workspace folder:"
 * in the settings, Browse and Clear), the models are told they may list, read, write and make
 * folders inside it through a fenced `files` block. A reply's files blocks are taken out of the
 * shown text and wait in a "Sandbox" bubble listing the commands: nothing runs until the user
 * presses Run, and Skip drops them. Run carries them out one after another through the host's
 * workspace_op, which serves only a folder the user picked or dropped on this machine and opens
 * every path beneath it; the reports are kept as one "[Sandbox]" user message, so the model
 * reads them with the next turn. Registers into the C.llmChat hooks.
 */
(function (C) {
  'use strict';

  const U = () => C.llmUsage;
  const S = () => C.llmChatStore;
  const chat = () => C.llmChat;
  const api = () => C.api || {};

  const OPS = { list_dir: 'list', read_file: 'read', write_file: 'write', mkdir: 'mkdir' };
  // Host answers reported as a confinement error ("[Sandbox] kind: code").
  const CONFINEMENT = ['folder not granted', 'absolute path', 'parent path', 'outside sandbox'];

  const str = (v) => (v === undefined || v === null ? '' : String(v));
  const folder = () => str(S().settings().sandboxDir).trim();
  const toast = (text, type) => { if (typeof C.showToast === 'function') C.showToast(text, { type }); };

  function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function button(cls, text, onClick) {
    const b = el('button', cls, text);
    b.type = 'button';
    b.addEventListener('click', onClick);
    return b;
  }

  function kb(text) {
    const bytes = typeof TextEncoder === 'function' ? new TextEncoder().encode(text).length : text.length;
    return `${(bytes / 1024).toFixed(1)} KB`;
  }

  // One pending command as the Sandbox bubble lists it.
  function describe(cmd) {
    const action = str(cmd.action);
    const path = cmd.path === undefined || cmd.path === null ? (action === 'list_dir' ? '.' : '') : str(cmd.path);
    if (action === 'write_file') return `write_file ${path} (${kb(str(cmd.text))})`;
    return path ? `${action} ${path}` : action;
  }

  // ---------------------------------------------------------------------------------------
  // Running

  function failure(kind, answer) {
    const code = str(answer && answer.code);
    if (CONFINEMENT.includes(code)) return `[Sandbox] ${kind}: ${code}`;
    return `[Sandbox] ${kind} error: ${str(answer && (answer.message || answer.code)) || 'failed'}`;
  }

  // One command's report.
  async function runCommand(dir, cmd) {
    const action = str(cmd.action);
    const op = Object.prototype.hasOwnProperty.call(OPS, action) ? OPS[action] : null;
    if (!op) return `[Sandbox] unknown action: ${action}`;
    try {
      const where = U().confineSandboxPath(dir, op === 'list' && (cmd.path === undefined || cmd.path === null) ? '.' : cmd.path, '/');
      if (where.error) return `[Sandbox] ${action}: ${where.error}`;
      const rel = where.rel;
      const text = str(cmd.text);
      if (op === 'write' && text.length > U().TEXT_CAP) return `[Sandbox] write_file too large: ${rel}`;
      if (typeof api().workspaceOp !== 'function') {
        return op === 'list' ? '[Sandbox] list_dir: no readDir' : `[Sandbox] ${action} error: no workspace access`;
      }
      const answer = await api().workspaceOp(dir, op, rel === '.' ? '' : rel, op === 'write' ? text : '');
      if (!answer || !answer.ok) {
        if (answer && answer.code === 'missing' && op === 'read') return `[Sandbox] read_file missing: ${rel}`;
        if (answer && answer.code === 'too large') return `[Sandbox] ${action} too large: ${rel}`;
        return failure(action, answer);
      }
      if (op === 'list') {
        const entries = Array.isArray(answer.entries) ? answer.entries.slice(0, U().LIST_MAX) : [];
        const lines = entries.map((e) => `${str(e.name)}${e.dir ? '/' : ''}`);
        return `[Sandbox] list_dir ${rel}\n${lines.length ? lines.join('\n') : '(empty)'}`;
      }
      if (op === 'read') return `[Sandbox] read_file ${rel}\n${str(answer.text)}`;
      if (op === 'write') {
        toast(`Wrote ${rel}`, 'success');
        return `[Sandbox] wrote ${rel}`;
      }
      return `[Sandbox] mkdir ${rel}`;
    } catch (err) {
      return `[Sandbox error] ${err && err.message ? err.message : String(err)}`;
    }
  }

  // Runs the commands in order; answers the joined reports ('' when there are none).
  async function runCommands(dir, commands) {
    const reports = [];
    for (const cmd of commands) {
      const r = await runCommand(dir, cmd);
      if (r) reports.push(r);
    }
    return reports.join('\n');
  }

  // ---------------------------------------------------------------------------------------
  // The Sandbox bubble

  function settle(bubble) {
    bubble.querySelectorAll('.llm-sandbox-run, .llm-sandbox-skip').forEach((b) => b.remove());
  }

  async function run(panel, bubble, dir, commands) {
    settle(bubble);
    const body = bubble.querySelector('.llm-msg-text');
    body.textContent = 'Running…';
    const reports = await runCommands(dir, commands);
    if (!reports) {
      body.textContent = '(nothing to report)';
      return '';
    }
    const marker = chat().ui.SANDBOX;
    const content = reports.startsWith(marker) ? reports : marker + reports;
    chat().ui.messagesOf(panel).push({ role: 'user', content, display: '[Sandbox]' });
    body.textContent = reports;
    await S().savePageChat();
    return reports;
  }

  function showPending(panel, commands) {
    const dir = folder();
    const b = chat().ui.bubble(panel, 'user', commands.map(describe).join('\n'), { label: 'Sandbox' });
    b.classList.add('llm-sandbox');
    const row = el('div', 'llm-msg-buttons');
    row.append(
      button('llm-bubble-btn llm-sandbox-run', 'Run', () => run(panel, b, dir, commands)),
      button('llm-bubble-btn llm-sandbox-skip', 'Skip', () => {
        settle(b);
        b.classList.add('llm-sandbox-skipped');
        b.appendChild(el('div', 'llm-msg-note', 'Skipped'));
      }),
    );
    b.appendChild(row);
    panel.ui.messages.scrollTop = panel.ui.messages.scrollHeight;
    return b;
  }

  // Every reply loses its files blocks; with a folder set, their commands wait for Run.
  function finishReply(panel, reply) {
    const parsed = U().parseFilesBlock(reply.shown);
    reply.shown = parsed.shown;
    if (parsed.commands.length && folder()) reply.filesPending = parsed.commands;
  }

  function afterTurn(panel, reply) {
    if (reply && Array.isArray(reply.filesPending) && reply.filesPending.length) showPending(panel, reply.filesPending);
  }

  // ---------------------------------------------------------------------------------------
  // Settings

  async function browse(shown) {
    if (typeof api().showOpenDialog !== 'function') {
      toast('Cannot choose a folder in this environment', 'error');
      return null;
    }
    let answer;
    try {
      answer = await api().showOpenDialog({ title: 'Workspace folder', properties: ['openDirectory', 'createDirectory'] });
    } catch (err) {
      answer = { error: true };
    }
    if (!answer || answer.error) {
      toast('Could not open folder picker', 'error');
      return null;
    }
    if (answer.canceled || !Array.isArray(answer.filePaths) || !answer.filePaths.length) return null;
    const picked = str(answer.filePaths[0]);
    S().settings().sandboxDir = picked;
    await S().saveSettings();
    if (shown) shown.textContent = picked;
    toast('Workspace folder set', 'success');
    return picked;
  }

  function settingsRows(panel, box) {
    const row = el('div', 'llm-row llm-workspace-row');
    row.appendChild(el('span', 'llm-row-label', 'Workspace folder:'));
    const shown = el('span', 'llm-workspace-path', folder());
    row.append(
      shown,
      button('llm-workspace-browse', 'Browse', () => browse(shown)),
      button('llm-workspace-clear', 'Clear', () => {
        S().settings().sandboxDir = '';
        shown.textContent = '';
        S().saveSettings();
      }),
    );
    const hops = box.querySelector('.llm-hops');
    const after = hops ? hops.closest('.llm-row') : null;
    if (after && after.nextSibling) box.insertBefore(row, after.nextSibling);
    else box.appendChild(row);
  }

  const hooks = chat();
  hooks.systemPromptParts.push(() => (folder() ? U().FILE_INSTRUCTIONS : ''));
  hooks.replyFinishers.push(finishReply);
  hooks.afterTurn.push(afterTurn);
  hooks.settingsRows.push(settingsRows);

  C.llmWorkspace = { runCommand, runCommands, describe, browse };
})(window.Vantrel);
