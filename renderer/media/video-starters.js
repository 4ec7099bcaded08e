/*
 * Video starters: File > "Open Video Starter..." builds one of six ready pages for recording a
 * short demonstration, then shows a teaching note telling the presenter what to do on camera.
 * Three make a new page here (a text box, a goniometer, a blank page); three reuse the demo
 * pages (C.demoPage.buildKind, else C.openDemoPage).
 * Registers C.openVideoStarter (optional id) and C.pickVideoStarter, and C._videoStarters for
 * tests. Uses C.openChoicePicker, C.createNewPage, C.createTextBox, C.createGoniometerBox, C.markDirty,
 * C.savePage, C.showTeachingNote, C.showToast and C.areas, looked up when used.
 */
(function (C, global) {
  'use strict';

  const TAG = '[video-starters]';

  const STARTERS = [
    { id: 'one_word_calc', title: 'One Word (calc)', line: 'Empty text box — type math, Ctrl+Enter',
      note: 'Type some math into the text box, for example:\n12 ft * 9 ft in inches\nThen press Ctrl+Enter. The box turns into a calculator with a live gutter. No keyword needed.' },
    { id: 'one_word_gonio', title: 'One Word (goniometer)', line: 'Goniometer centered — allow mic',
      note: 'Set the goniometer’s source button to Mic and allow microphone access. Whistle or clap and the Lissajous figure moves.' },
    { id: 'wire_causal', title: 'Wire It (causal)', line: 'Causal loop page from Thinking demo', demo: 'thinker',
      note: 'Find the causal-loop bathtub on this page. Run it, then change the inflow and watch the result change down the wire.' },
    { id: 'reverse_reveal', title: 'Reverse Reveal', line: 'Connected Bench — rehearse Operate', demo: 'connected',
      note: 'Rehearse before recording:\n1. Page > Operate. The Vedaved graph hides and keeps running.\n2. Type a new number in the sheet. The card changes.\n3. Leave Operate. The graph behind it comes back.\nRight-click any other item > Hide in Operate to hide it too.' },
    { id: 'retro_wire', title: '1987 Meets 2026', line: 'Retro demo (sheet ↔ card)', demo: 'retro',
      note: 'Type a new number into the spreadsheet. The VantrelCard fields change. Then open the card’s script to show on receiveData.' },
    { id: 'coffee_cuts', title: 'Put Down the Coffee', line: 'Blank page for fast DuzurIzu cuts',
      note: 'Blank page. Click to start a text box, type a trigger word (scope, sch, vf, hc, math), and press Ctrl+Enter. Record each transform as a separate cut.' },
  ];
  const byId = (id) => STARTERS.find((s) => s.id === id) || null;

  let picking = null;

  function pickVideoStarter() {
    const doc = global.document;
    if (!doc || !doc.body || picking) return Promise.resolve(null);
    picking = C.openChoicePicker({
      label: 'Open Video Starter',
      heading: 'Video starter',
      classes: {
        backdrop: 'video-starter-backdrop', popup: 'video-starter-dialog', heading: 'video-starter-heading',
        button: 'video-starter-option', title: 'video-starter-title', copy: 'video-starter-line',
      },
      dataName: 'starter',
      choices: STARTERS.map((s) => ({ value: s.id, title: s.title, copy: s.line })),
    });
    return picking.then((id) => {
      picking = null;
      return id;
    });
  }

  // Where a w x h box sits centred in the view, kept clear of the window's top and left.
  function centredAt(w, h) {
    const st = C.state || {};
    const vw = st.viewportWidth > 0 ? st.viewportWidth : global.innerWidth;
    const vh = st.viewportHeight > 0 ? st.viewportHeight : global.innerHeight;
    return { x: Math.max(40, Math.round((vw - w) / 2)), y: Math.max(100, Math.round((vh - h) / 2)) };
  }

  function teach(s) {
    if (typeof C.showTeachingNote === 'function') C.showTeachingNote(s.note, { title: s.title, key: 'video-starter' });
    else if (typeof C.showToast === 'function') C.showToast(s.note, { type: 'info', duration: 8000 });
  }

  async function loadAreaFor(kind, action) {
    if (!C.areas) return;
    const name = kind ? C.areas.forKind(kind) : C.areas.forAction(action);
    if (name && !C.areas.isLoaded(name)) await C.areas.ensure(name);
  }

  async function buildDemo(s) {
    if (!(C.demoPage && typeof C.demoPage.buildKind === 'function') && typeof C.openDemoPage !== 'function') {
      await loadAreaFor(null, 'openDemoPage');
    }
    let made;
    if (C.demoPage && typeof C.demoPage.buildKind === 'function') made = await C.demoPage.buildKind(s.demo, { quiet: true });
    else if (typeof C.openDemoPage === 'function') made = await C.openDemoPage(s.demo);
    else throw new Error('demo pages unavailable');
    if (made === false) return false;
    teach(s);
    return true;
  }

  async function buildHere(s) {
    if (typeof C.createNewPage !== 'function') {
      C.showToast('Cannot create page', { type: 'error' });
      return false;
    }
    if (s.id === 'one_word_gonio') await loadAreaFor('goniometer');
    if (s.id === 'one_word_gonio' && typeof C.createGoniometerBox !== 'function') {
      C.showToast('Goniometer module unavailable', { type: 'error' });
      return false;
    }
    if ((await C.createNewPage()) === false) return false;
    if (s.id === 'one_word_calc') {
      const at = centredAt(320, 120);
      C.createTextBox(at.x, at.y);
    } else if (s.id === 'one_word_gonio') {
      const at = centredAt(380, 380);
      C.createGoniometerBox(at.x, at.y, 380, 380, {});
    }
    if (typeof C.markDirty === 'function') C.markDirty();
    if (typeof C.savePage === 'function') await C.savePage(C.state.currentPageNumber);
    teach(s);
    return true;
  }

  async function openVideoStarter(presetId) {
    try {
      const id = presetId || (await pickVideoStarter());
      const s = byId(id);
      if (!s) return false;
      return s.demo ? await buildDemo(s) : await buildHere(s);
    } catch (err) {
      console.error(`${TAG} could not build the starter`, err);
      if (typeof C.showToast === 'function') C.showToast('Video starter failed', { type: 'error' });
      return false;
    }
  }

  C.openVideoStarter = openVideoStarter;
  C.pickVideoStarter = pickVideoStarter;
  C._videoStarters = { STARTERS, centredAt };
})(window.Vantrel, window);
