/*
 * User menus: C.wrapCommands, the catalogue of commands a menu may hold (register {id, label,
 * scope "item" or "page", run}, list, get; every action of the page's menu dispatcher is a
 * page entry too), and the menu editor box `wrapmenu` (C.createWrapMenuEditor) whose saved
 * `menus` [{id, name, appliesTo ("*" or an item type), entries: [command ids]}] each show as a
 * submenu in the context menu of the items they apply to. A command runs with the clicked item
 * selected. Needs core-menus.js, core-actions.js and duzurizu-box.js.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const own = Object.create(null);

  // ---------------------------------------------------------------------------------------
  // The catalogue

  function register(spec) {
    const s = isPlain(spec) ? spec : {};
    if (typeof s.id !== 'string' || !s.id) throw new Error('Vantrel: a wrap command needs an id');
    if (typeof s.run !== 'function') throw new Error(`Vantrel: wrap command "${s.id}" needs a run function`);
    if (own[s.id]) throw new Error(`Vantrel: wrap command "${s.id}" is already registered`);
    own[s.id] = { id: s.id, label: typeof s.label === 'string' ? s.label : s.id, scope: s.scope === 'page' ? 'page' : 'item', run: s.run };
    return own[s.id];
  }

  // A dispatcher action seen as a page command.
  function fromAction(id) {
    const a = C.actions && Object.prototype.hasOwnProperty.call(C.actions, id) ? C.actions[id] : null;
    if (!a) return null;
    const label = typeof a.label === 'function' ? a.label() : a.label;
    return { id, label: String(label), scope: 'page', run: (ctx) => C.runAction(id, Object.assign({ source: 'menu' }, ctx)) };
  }

  function get(id) {
    if (typeof id !== 'string') return null;
    return own[id] || fromAction(id);
  }

  function list() {
    const out = Object.keys(own).map((k) => own[k]);
    Object.keys(C.actions || {}).forEach((id) => {
      if (!own[id]) {
        const c = fromAction(id);
        if (c) out.push(c);
      }
    });
    return out;
  }

  function available(cmd) {
    if (own[cmd.id]) return true;
    return typeof C.actionEnabled === 'function' ? C.actionEnabled(cmd.id) : true;
  }

  C.wrapCommands = { register, get, list };

  // ---------------------------------------------------------------------------------------
  // Menus in the context menu

  function allMenus() {
    const out = [];
    (C.state.selectableItems || []).forEach((it) => {
      if (it.type === 'wrapmenu' && it.state && Array.isArray(it.state.menus)) {
        it.state.menus.forEach((m) => { if (isPlain(m)) out.push(m); });
      }
    });
    return out;
  }

  function menusFor(item) {
    return allMenus().filter((m) => m.appliesTo === '*' || m.appliesTo === item.type);
  }

  function contextEntries(context) {
    const wrapper = context && context.clickedWrapper;
    const item = wrapper && typeof C.findItemById === 'function' ? C.findItemById(wrapper.dataset.itemId) : null;
    if (!item) return [];
    return menusFor(item).map((m) => ({
      label: typeof m.name === 'string' && m.name ? m.name : 'Menu',
      items: (Array.isArray(m.entries) ? m.entries : []).map(get).filter(Boolean).map((cmd) => ({
        label: cmd.label,
        disabled: !available(cmd),
        action: () => {
          if (C.findItemById(item.id) && typeof C.selectItem === 'function') C.selectItem(item, false);
          cmd.run({ item, source: 'wrapmenu' });
        },
      })),
    }));
  }
  if (typeof C.registerContextMenuProvider === 'function') C.registerContextMenuProvider(contextEntries);

  // ---------------------------------------------------------------------------------------
  // The editor box

  const newId = () => `menu-${Date.now().toString(36)}${Math.floor(Math.random() * 1e6).toString(36)}`;

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function build(item, body, state) {
    body.classList.add('wrapmenu-body');
    const edit = (fn) => {
      const changed = C.duzurizuBox.edit(item, (st) => {
        fn(st);
        return st;
      });
      if (changed) {
        body.textContent = '';
        build(item, body, sanitize(item.state));
      }
    };
    const add = el('button', 'wrapmenu-add', 'New menu');
    add.type = 'button';
    add.addEventListener('click', () => edit((st) => {
      st.menus.push({ id: newId(), name: `Menu ${st.menus.length + 1}`, appliesTo: '*', entries: [] });
    }));
    body.appendChild(add);
    const commands = list();
    const types = Object.keys(C.itemTypes || {}).sort();
    (Array.isArray(state.menus) ? state.menus : []).forEach((m, index) => {
      const card = el('div', 'wrapmenu-menu');
      const name = el('input', 'wrapmenu-name');
      name.value = m.name || '';
      name.addEventListener('change', () => edit((st) => { st.menus[index].name = name.value; }));
      card.appendChild(name);
      const applies = el('select', 'wrapmenu-applies');
      ['*'].concat(types).forEach((t) => {
        const o = el('option', '', t === '*' ? 'Every item' : t);
        o.value = t;
        applies.appendChild(o);
      });
      applies.value = m.appliesTo;
      applies.addEventListener('change', () => edit((st) => { st.menus[index].appliesTo = applies.value; }));
      card.appendChild(applies);
      const entries = el('ul', 'wrapmenu-entries');
      (Array.isArray(m.entries) ? m.entries : []).forEach((cmdId, at) => {
        const li = el('li', 'wrapmenu-entry');
        const cmd = get(cmdId);
        li.appendChild(el('span', '', cmd ? cmd.label : `${cmdId} (missing)`));
        const rm = el('button', 'wrapmenu-remove', 'Remove');
        rm.type = 'button';
        rm.addEventListener('click', () => edit((st) => { st.menus[index].entries.splice(at, 1); }));
        li.appendChild(rm);
        entries.appendChild(li);
      });
      card.appendChild(entries);
      const pick = el('select', 'wrapmenu-pick');
      const none = el('option', '', 'Add command...');
      none.value = '';
      pick.appendChild(none);
      commands.forEach((c) => {
        const o = el('option', '', c.label);
        o.value = c.id;
        pick.appendChild(o);
      });
      pick.addEventListener('change', () => {
        if (pick.value) edit((st) => { st.menus[index].entries.push(pick.value); });
      });
      card.appendChild(pick);
      const del = el('button', 'wrapmenu-delete', 'Delete menu');
      del.type = 'button';
      del.addEventListener('click', () => edit((st) => { st.menus.splice(index, 1); }));
      card.appendChild(del);
      body.appendChild(card);
    });
  }

  function sanitize(state) {
    state.menus = (Array.isArray(state.menus) ? state.menus : []).filter(isPlain).map((m) => Object.assign({}, m, {
      id: typeof m.id === 'string' && m.id ? m.id : newId(),
      name: typeof m.name === 'string' ? m.name : '',
      appliesTo: typeof m.appliesTo === 'string' && m.appliesTo ? m.appliesTo : '*',
      entries: (Array.isArray(m.entries) ? m.entries : []).filter((e) => typeof e === 'string'),
    }));
    return state;
  }

  const api = C.duzurizuBox.defineType('wrapmenu', {
    fields: [{ key: 'menus', def: [] }],
    minSize: { w: 280, h: 200 },
    create(p) {
      return C.duzurizuBox.mount({
        type: 'wrapmenu', x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state: sanitize(p.state), restoring: p.restoring,
        interior: ['.wrapmenu-body'],
        build(item, body, state) { build(item, body, sanitize(state)); },
      });
    },
  });

  C.createWrapMenuEditor = (x, y, w, h, opts, id) => api.make(x, y, w, h, sanitize(Object.assign({}, isPlain(opts) ? opts : {})), id);
  C._wrapCommands = { menusFor, contextEntries };
})(window.Vantrel, window);
