'use strict';
// Work per frame from the engine's own trace (the DevTools Tracing domain): how much of each
// frame a gesture costs the page's main thread (script, style, layout, hit tests, paint), its
// compositor, the display compositor and the raster workers. Frames per second stop at the
// display's rate; these times show the headroom left below it.

// Little enough to keep tracing from slowing the gesture down much ("cc" and "gpu" do).
const CATEGORIES = ['-*', 'devtools.timeline', 'disabled-by-default-devtools.timeline.frame',
  'toplevel', 'v8.execute', 'blink.console'];

// Rows of the report, in order. Main-thread rows get the self time of the events named here;
// "commit" is what the main thread's frame task spends outside them (animation and layer
// updates, handing the frame to the compositor); the rest of its time is "other".
const MAIN_ROWS = [
  ['script', /^(FunctionCall|EventDispatch|EvaluateScript|TimerFire|FireAnimationFrame|FireIdleCallback|RunMicrotasks|MinorGC|MajorGC|BlinkGC\.|v8\.|V8\.)/],
  ['style', /^(UpdateLayoutTree|RecalculateStyles|ParseAuthorStyleSheet)$/],
  ['layout', /^(Layout|UpdateLayout)$/],
  ['hit test', /^HitTest$/],
  ['paint', /^(PrePaint|Paint|PaintImage|UpdateLayer|UpdateLayerTree|Layerize|CompositeLayers)$/],
];
const FRAME_TASK = 'cc/trees/proxy_impl.cc';
const ROWS = [...MAIN_ROWS.map(([name]) => name), 'commit', 'other', 'main thread', 'composite',
  'display', 'raster'];

function mainRow(event) {
  const row = MAIN_ROWS.find(([, pattern]) => pattern.test(event.name));
  if (row) return row[0];
  return event.args && event.args.src_file === FRAME_TASK ? 'commit' : 'other';
}

const START = 'frame-work-start';
const END = 'frame-work-end';

// Runs gesture() (async) with the trace on; the page marks the traced span itself so set-up
// and tear-down of the trace stay out of it.
async function traceGesture(page, gesture) {
  await page.tracing.start({ categories: CATEGORIES });
  let events;
  try {
    await page.evaluate((mark) => console.timeStamp(mark), START);
    await gesture();
    await page.evaluate((mark) => console.timeStamp(mark), END);
  } finally {
    const raw = await page.tracing.stop();
    const parsed = JSON.parse(Buffer.from(raw).toString('utf8'));
    events = Array.isArray(parsed) ? parsed : parsed.traceEvents;
  }
  return workPerFrame(events);
}

// Self times of one thread's complete events that start inside [from, to], summed per row
// (rowOf(event)), and the time of its outermost events, in microseconds.
function threadTimes(events, pid, tid, from, to, rowOf = () => 'all') {
  const list = events.filter((e) => e.ph === 'X' && e.pid === pid && e.tid === tid && e.dur > 0
    && e.ts >= from && e.ts <= to).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const nodes = [];
  const stack = [];
  let top = 0;
  for (const e of list) {
    while (stack.length && stack[stack.length - 1].end <= e.ts) stack.pop();
    const node = { row: rowOf(e), dur: e.dur, end: e.ts + e.dur, children: 0 };
    if (stack.length) stack[stack.length - 1].children += e.dur;
    else top += e.dur;
    stack.push(node);
    nodes.push(node);
  }
  const self = new Map();
  for (const n of nodes) self.set(n.row, (self.get(n.row) || 0) + Math.max(0, n.dur - n.children));
  return { self, top };
}

// Milliseconds per drawn frame for each row, from a trace holding the two marks.
function workPerFrame(events) {
  const marks = events.filter((e) => e.name === 'TimeStamp' && e.args && e.args.data);
  const start = marks.find((e) => e.args.data.message === START);
  const end = marks.find((e) => e.args.data.message === END);
  if (!start || !end) throw new Error('the trace lacks the marks around the gesture');
  const threadName = new Map();
  for (const e of events) {
    if (e.ph === 'M' && e.name === 'thread_name') threadName.set(`${e.pid}:${e.tid}`, e.args.name);
  }
  const threadsNamed = (test, pid) => [...threadName].filter(([key, name]) => test(name)
    && (pid === undefined || key.startsWith(`${pid}:`))).map(([key]) => key.split(':').map(Number));
  const { pid } = start; // the page's renderer; its main thread wrote the marks
  const from = start.ts;
  const to = end.ts;
  const busy = (threads) => threads.reduce((sum, [p, t]) => sum + threadTimes(events, p, t, from, to).top, 0);

  const main = threadTimes(events, pid, start.tid, from, to, mainRow);
  const us = Object.fromEntries(ROWS.map((row) => [row, main.self.get(row) || 0]));
  us['main thread'] = main.top;
  us.composite = busy(threadsNamed((n) => n === 'Compositor', pid));
  us.display = busy(threadsNamed((n) => n === 'VizCompositorThread'));
  us.raster = busy(threadsNamed((n) => n.startsWith('CompositorTileWorker'), pid));

  const compositor = threadsNamed((n) => n === 'Compositor', pid)[0];
  const frames = events.filter((e) => e.name === 'DrawFrame' && compositor && e.pid === compositor[0]
    && e.tid === compositor[1] && e.ts >= from && e.ts <= to).length;
  const perFrame = Object.fromEntries(ROWS.map((row) => [row, frames ? us[row] / 1000 / frames : NaN]));
  // total: milliseconds of each row over the whole gesture, drawn frames or not.
  const total = Object.fromEntries(ROWS.map((row) => [row, us[row] / 1000]));
  return { frames, seconds: (to - from) / 1e6, perFrame, total };
}

// Two measurements side by side with their ratio (ours over the baseline).
function formatComparison(ours, base, names) {
  const num = (v) => (Number.isFinite(v) ? v.toFixed(2) : '-').padStart(9);
  const ratio = (a, b) => (b > 0.005 ? `x${(a / b).toFixed(1)}` : '-').padStart(9);
  const lines = [`    ${''.padEnd(14)}${names[0].padStart(9)}${names[1].padStart(9)}    ratio`];
  for (const row of ROWS) {
    lines.push(`    ${row.padEnd(14)}${num(ours.perFrame[row])}${num(base.perFrame[row])}${ratio(ours.perFrame[row], base.perFrame[row])}`);
  }
  lines.push(`    ${'frames drawn'.padEnd(14)}${String(ours.frames).padStart(9)}${String(base.frames).padStart(9)}`
    + `    (over ${ours.seconds.toFixed(2)} s and ${base.seconds.toFixed(2)} s)`);
  return lines;
}

module.exports = { traceGesture, workPerFrame, formatComparison, ROWS };
