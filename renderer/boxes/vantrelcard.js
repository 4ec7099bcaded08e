/*
 * Card stacks: the `vantrelcard` box (C.createVantrelCard, C.vantrelcard with DEFAULT_W and
 * DEFAULT_H) holding one saved `stack` {name, script, fields, buttons, cards, current} on a
 * 512 by 342 card, with Prev, Next, New card, Delete card, New field, New button and a Script
 * pane; a double-click on a field's name renames it on every card. Buttons send mouseUp along
 * button -> card -> stack; going to a card sends openCard.
 * A wire into the box (end `toCard` {field}, else a field named like the wire) sets that field
 * of the current card, sends receiveData (field, value) and tells the boxes downstream; its
 * output is port-aware (port = field name). Also C.vantrelCardDemo (receiveDataTour,
 * connectedBench). Needs core.js, duzurizu-box.js and card-script.js; uses C.dataFlow and
 * C.registerItemOutput, looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'vantrelcard';
  const CARD_W = 512;
  const CARD_H = 342;
  const DEFAULT_W = 560;
  const DEFAULT_H = 430;
  const MAX_NAME = 64;

  const clone = (v) => JSON.parse(JSON.stringify(v));
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const str = (v, d) => (typeof v === 'string' ? v : (d === undefined ? '' : d));
  const num = (v, d, lo, hi) => {
    const n = Number(v);
    return Math.min(hi, Math.max(lo, Number.isFinite(n) ? Math.round(n) : d));
  };

  // ---------------------------------------------------------------------------------------
  // Pure rules: the saved stack

  function rect(r, w, h) {
    return {
      x: num(r.x, 16, 0, CARD_W - 8), y: num(r.y, 16, 0, CARD_H - 8),
      w: num(r.w, w, 8, CARD_W), h: num(r.h, h, 8, CARD_H),
    };
  }

  function normalizeStack(raw) {
    const s = isPlain(raw) ? raw : {};
    const seen = new Set();
    const fields = (Array.isArray(s.fields) ? s.fields : []).filter(isPlain).map((f) => Object.assign({ name: str(f.name).slice(0, MAX_NAME) }, rect(f, 200, 28)))
      .filter((f) => f.name !== '' && !seen.has(f.name) && seen.add(f.name));
    const buttons = (Array.isArray(s.buttons) ? s.buttons : []).filter(isPlain).map((b) => Object.assign({ name: str(b.name, 'Button').slice(0, MAX_NAME) }, rect(b, 120, 28), { script: str(b.script) }));
    let cards = (Array.isArray(s.cards) ? s.cards : []).filter(isPlain).map((c, i) => {
      const values = {};
      if (isPlain(c.values)) Object.keys(c.values).forEach((k) => { if (typeof c.values[k] === 'string') values[k] = c.values[k]; });
      return { id: str(c.id) || `card_${i + 1}`, values, script: str(c.script) };
    });
    if (!cards.length) cards = [{ id: 'card_1', values: {}, script: '' }];
    return {
      name: str(s.name, 'Stack'), script: str(s.script), fields, buttons, cards,
      current: num(s.current, 0, 0, cards.length - 1),
    };
  }

  function fieldValue(stack, name) {
    if (!stack.fields.some((f) => f.name === name)) return null;
    const v = stack.cards[stack.current].values[name];
    return typeof v === 'string' ? v : '';
  }

  // The field a wire feeds: its `toCard` field, else the field named like the wire.
  function fieldForWire(stack, conn) {
    if (conn && isPlain(conn.toCard) && typeof conn.toCard.field === 'string') {
      return stack.fields.some((f) => f.name === conn.toCard.field) ? conn.toCard.field : null;
    }
    const name = conn && typeof conn.name === 'string' ? conn.name : '';
    if (!name) return null;
    const exact = stack.fields.find((f) => f.name === name);
    if (exact) return exact.name;
    const loose = stack.fields.find((f) => f.name.toLowerCase() === name.toLowerCase());
    return loose ? loose.name : null;
  }

  function uniqueName(list, stem) {
    let n = list.length + 1;
    while (list.some((x) => x.name === `${stem} ${n}`)) n += 1;
    return `${stem} ${n}`;
  }

  // Runs a message on a working copy of the stack; -> {stack, result, answers}.
  function runMessage(stack, message, args, buttonIndex) {
    const work = clone(stack);
    const answers = [];
    const host = {
      getField: (name) => fieldValue(work, name),
      setField: (name, text) => { work.cards[work.current].values[name] = text; },
      answer: (text) => answers.push(text),
      go(where) {
        const last = work.cards.length - 1;
        const to = { next: Math.min(last, work.current + 1), prev: Math.max(0, work.current - 1), first: 0, last }[where];
        if (to === undefined || to === work.current) return false;
        work.current = to;
        return true;
      },
      cardChain: () => [work.cards[work.current].script, work.script],
    };
    const chain = (buttonIndex >= 0 && work.buttons[buttonIndex] ? [work.buttons[buttonIndex].script] : []).concat(host.cardChain());
    const result = C.cardScript.send(host, chain, message, args);
    return { stack: work, result, answers };
  }

  // ---------------------------------------------------------------------------------------
  // The box

  const live = new WeakMap();

  function el(tag, cls, textContent) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (textContent !== undefined) e.textContent = textContent;
    return e;
  }

  function status(item, message, isError) {
    const v = live.get(item);
    if (!v) return;
    v.status.textContent = message || '';
    v.status.classList.toggle('error', Boolean(isError));
  }

  function notify(item) {
    if (C.dataFlow && typeof C.dataFlow.notifyChanged === 'function') C.dataFlow.notifyChanged(item);
  }

  // A stack change by the user: one inner edit, then the card redrawn.
  function commit(item, stack) {
    const changed = C.duzurizuBox.edit(item, (s) => Object.assign(s, { stack }));
    if (changed) render(item);
    return changed;
  }

  function report(item, out) {
    if (!out.result.ok) status(item, out.result.error, true);
    else if (out.answers.length) status(item, out.answers[out.answers.length - 1], false);
  }

  function valuesChanged(a, b) {
    return JSON.stringify(a.cards.map((c) => c.values)) !== JSON.stringify(b.cards.map((c) => c.values)) || a.current !== b.current;
  }

  // A message from the user (a button, a card change): its changes are one history step.
  function userMessage(item, stack, message, args, buttonIndex) {
    const out = runMessage(stack, message, args, buttonIndex);
    const before = item.state.stack;
    commit(item, out.stack);
    report(item, out);
    if (valuesChanged(before, out.stack)) notify(item);
    return out;
  }

  function goTo(item, index) {
    const s = clone(item.state.stack);
    if (index < 0 || index >= s.cards.length || index === s.current) return;
    s.current = index;
    userMessage(item, s, 'openCard', [], -1);
  }

  const actions = {
    prev: (item) => goTo(item, item.state.stack.current - 1),
    next: (item) => goTo(item, item.state.stack.current + 1),
    newCard(item) {
      const s = clone(item.state.stack);
      let n = s.cards.length + 1;
      while (s.cards.some((c) => c.id === `card_${n}`)) n += 1;
      s.cards.splice(s.current + 1, 0, { id: `card_${n}`, values: {}, script: '' });
      s.current += 1;
      userMessage(item, s, 'openCard', [], -1);
    },
    deleteCard(item) {
      const s = clone(item.state.stack);
      if (s.cards.length < 2) { status(item, 'A stack keeps at least one card', true); return; }
      s.cards.splice(s.current, 1);
      s.current = Math.min(s.current, s.cards.length - 1);
      commit(item, s);
      notify(item);
    },
    newField(item) {
      const s = clone(item.state.stack);
      const n = s.fields.length;
      s.fields.push({ name: uniqueName(s.fields, 'Field'), x: 16, y: 16 + (n % 8) * 40, w: 220, h: 28 });
      commit(item, s);
    },
    newButton(item) {
      const s = clone(item.state.stack);
      const n = s.buttons.length;
      s.buttons.push({ name: uniqueName(s.buttons, 'Button'), x: 372, y: 16 + (n % 8) * 40, w: 120, h: 28, script: '' });
      commit(item, s);
    },
    script(item) {
      const v = live.get(item);
      if (v) openScriptPane(item, v);
    },
  };

  const BAR = [['Prev', 'prev'], ['Next', 'next'], ['New card', 'newCard'], ['Delete card', 'deleteCard'],
    ['New field', 'newField'], ['New button', 'newButton'], ['Script', 'script']];

  function scriptTargets(stack) {
    const list = [{ key: 'stack', label: 'Stack', get: (s) => s.script, set: (s, t) => { s.script = t; } },
      { key: 'card', label: 'Card', get: (s) => s.cards[s.current].script, set: (s, t) => { s.cards[s.current].script = t; } }];
    stack.buttons.forEach((b, i) => list.push({ key: `button:${i}`, label: `Button "${b.name}"`, get: (s) => s.buttons[i].script, set: (s, t) => { s.buttons[i].script = t; } }));
    return list;
  }

  function openScriptPane(item, v) {
    const pane = v.pane;
    pane.textContent = '';
    pane.hidden = false;
    const targets = scriptTargets(item.state.stack);
    const pick = el('select', 'vcard-script-target');
    targets.forEach((t) => { const o = el('option', '', t.label); o.value = t.key; pick.appendChild(o); });
    const area = el('textarea', 'vcard-script-text');
    area.spellcheck = false;
    const show = () => { area.value = targets.find((t) => t.key === pick.value).get(item.state.stack); };
    pick.addEventListener('change', show);
    const save = el('button', 'vcard-script-save', 'Save');
    const close = el('button', 'vcard-script-close', 'Close');
    save.addEventListener('click', () => {
      const s = clone(item.state.stack);
      targets.find((t) => t.key === pick.value).set(s, area.value);
      const key = pick.value;
      commit(item, s);
      const problem = C.cardScript.check(area.value);
      const again = live.get(item);
      openScriptPane(item, again);
      again.pane.querySelector('.vcard-script-target').value = key;
      again.pane.querySelector('.vcard-script-text').value = area.value;
      status(item, problem || 'Script saved', Boolean(problem));
    });
    close.addEventListener('click', () => { pane.hidden = true; pane.textContent = ''; });
    const row = el('div', 'vcard-script-row');
    row.append(pick, save, close);
    pane.append(row, area);
    show();
  }

  // Wired values: the field texts only, leaving a field the user is typing in alone.
  function refreshValues(item) {
    const v = live.get(item);
    if (!v) return;
    const stack = item.state.stack;
    if (v.shownCard !== stack.current || v.card.querySelectorAll('.vcard-field').length !== stack.fields.length) {
      render(item);
      return;
    }
    v.card.querySelectorAll('.vcard-field').forEach((box) => {
      const input = box.querySelector('.vcard-field-text');
      if (input && input !== doc.activeElement) input.value = fieldValue(stack, box.dataset.field) || '';
    });
  }

  // Renames a field on every card; false when the name is empty or taken.
  function renameField(item, from, to) {
    const name = String(to).trim().slice(0, MAX_NAME);
    const s = clone(item.state.stack);
    if (!name || name === from || s.fields.some((f) => f.name === name)) return false;
    s.fields.forEach((f) => { if (f.name === from) f.name = name; });
    s.cards.forEach((c) => {
      if (Object.prototype.hasOwnProperty.call(c.values, from)) {
        c.values[name] = c.values[from];
        delete c.values[from];
      }
    });
    return commit(item, s);
  }

  function editLabel(item, label, from) {
    const input = el('input', 'vcard-field-rename');
    input.value = from;
    label.textContent = '';
    label.appendChild(input);
    input.focus();
    input.select();
    let done = false;
    const finish = (keep) => {
      if (done) return;
      done = true;
      if (!keep || !renameField(item, from, input.value)) render(item);
    };
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') finish(true);
      else if (e.key === 'Escape') finish(false);
    });
    input.addEventListener('blur', () => finish(true));
  }

  function render(item) {
    const v = live.get(item);
    if (!v) return;
    const stack = item.state.stack;
    const card = v.card;
    card.textContent = '';
    stack.fields.forEach((f) => {
      const box = el('div', 'vcard-field');
      box.dataset.field = f.name;
      Object.assign(box.style, { left: `${f.x}px`, top: `${f.y}px`, width: `${f.w}px`, height: `${f.h}px` });
      const label = el('span', 'vcard-field-name', f.name);
      label.title = 'Double-click to rename';
      label.addEventListener('dblclick', () => editLabel(item, label, f.name));
      const input = el('textarea', 'vcard-field-text');
      input.value = fieldValue(stack, f.name) || '';
      input.addEventListener('change', () => {
        const s = clone(item.state.stack);
        s.cards[s.current].values[f.name] = input.value;
        if (C.duzurizuBox.edit(item, (st) => Object.assign(st, { stack: s }))) notify(item);
      });
      box.append(label, input);
      card.appendChild(box);
    });
    stack.buttons.forEach((b, i) => {
      const btn = el('button', 'vcard-button', b.name);
      btn.dataset.button = String(i);
      Object.assign(btn.style, { left: `${b.x}px`, top: `${b.y}px`, width: `${b.w}px`, height: `${b.h}px` });
      btn.addEventListener('click', () => userMessage(item, item.state.stack, 'mouseUp', [], i));
      card.appendChild(btn);
    });
    v.pos.textContent = `${stack.current + 1} / ${stack.cards.length}`;
    v.shownCard = stack.current;
  }

  function build(item, body) {
    const bar = el('div', 'vcard-bar');
    BAR.forEach(([label, key]) => {
      const b = el('button', `vcard-${key}`, label);
      b.dataset.action = key;
      b.addEventListener('click', () => actions[key](item));
      bar.appendChild(b);
    });
    const pos = el('span', 'vcard-pos');
    bar.appendChild(pos);
    const stage = el('div', 'vcard-stage');
    const card = el('div', 'vcard-card');
    card.style.width = `${CARD_W}px`;
    card.style.height = `${CARD_H}px`;
    const pane = el('div', 'vcard-script-pane');
    pane.hidden = true;
    stage.append(card, pane);
    const st = el('div', 'vcard-status');
    body.append(bar, stage, st);
    live.set(item, { card, pane, pos, status: st });
    render(item);
  }

  const spec = C.duzurizuBox.defineType(TYPE, {
    fields: [{ key: 'stack', def: {} }],
    create(p) {
      const state = { stack: normalizeStack(p.state && p.state.stack) };
      return C.duzurizuBox.mount({
        type: TYPE, kind: TYPE, x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state, restoring: p.restoring,
        build: (item, body) => {
          item.state.stack = normalizeStack(item.state.stack);
          build(item, body);
        },
      });
    },
  });

  // Replays keep the stack whole.
  const baseNormalize = spec.normalize;
  spec.normalize = (s) => Object.assign(baseNormalize(s), { stack: normalizeStack(s && s.stack) });

  // Values arriving on a wire: not history.
  C.itemTypes[TYPE].onUpstreamChanged = function onUpstreamChanged(item, info) {
    const conn = info && info.conn;
    // A plain wire drawn from the card carries its output; only wires into it feed it.
    if (!conn || (conn.fromId === item.id && !conn.toCard)) return;
    const stack = item.state.stack;
    const field = fieldForWire(stack, conn);
    if (!field) return;
    const inbound = C.dataFlow.getInboundValues(item.id).find((x) => x.conn === conn);
    const value = inbound ? inbound.value : '';
    const start = clone(stack);
    start.cards[start.current].values[field] = value;
    const out = runMessage(start, 'receiveData', [field, value], -1);
    item.state.stack = out.stack;
    report(item, out);
    if (typeof C.markDirty === 'function') C.markDirty();
    refreshValues(item);
    notify(item);
  };

  C.registerItemOutput(TYPE, (item, port) => {
    const stack = item.state && item.state.stack;
    if (!stack) return '';
    if (port) {
      const v = fieldValue(stack, port);
      return v === null ? '' : v;
    }
    const values = {};
    stack.fields.forEach((f) => { values[f.name] = fieldValue(stack, f.name); });
    return values;
  }, { portAware: true });

  C.createVantrelCard = function createVantrelCard(x, y, w, h, opts, id) {
    const o = isPlain(opts) ? opts : {};
    return spec.make(x, y, Number(w) > 0 ? w : DEFAULT_W, Number(h) > 0 ? h : DEFAULT_H, { stack: normalizeStack(o.stack) }, id);
  };
  C.vantrelcard = { DEFAULT_W, DEFAULT_H, CARD_W, CARD_H };

  // ---------------------------------------------------------------------------------------
  // Demo stacks

  const field = (name, x, y, w) => ({ name, x, y, w: w || 220, h: 28 });

  C.vantrelCardDemo = {
    receiveDataTour: () => normalizeStack({
      name: 'Receive data tour',
      script: [
        'on receiveData port, value',
        '  put field "Gain" * field "Offset" into field "Product"',
        '  put port into field "Note"',
        'end receiveData',
      ].join('\n'),
      fields: [field('Gain', 16, 24), field('Offset', 16, 72), field('Product', 16, 120), field('Note', 16, 168, 480)],
      buttons: [],
      cards: [{ id: 'card_1', values: {}, script: '' }],
      current: 0,
    }),
    connectedBench: () => normalizeStack({
      name: 'Connected bench',
      script: [
        'on receiveData port, value',
        '  put value into field "Note"',
        '  put field "Wave" & " | " & field "Sine" into field "Mix"',
        'end receiveData',
      ].join('\n'),
      fields: [field('Wave', 16, 24), field('Sine', 16, 72), field('Note', 16, 120, 480), field('Mix', 16, 168, 480)],
      buttons: [],
      cards: [{ id: 'card_1', values: {}, script: '' }],
      current: 0,
    }),
  };

  C._vantrelcard = { normalizeStack, fieldForWire, runMessage, fieldValue, renameField };
})(window.Vantrel, window);
