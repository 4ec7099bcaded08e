'use strict';
// Files dragged in from another program: our test drag source (build/vantrel-drag-source) offers
// the paths, and the real pointer presses on it and moves to the drop point as a person would.

const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

const DRAG_SOURCE = process.env.VANTREL_DRAG_SOURCE || path.resolve(__dirname, '../../../build/vantrel-drag-source');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function pointer(...args) {
  spawnSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 5000 });
}

async function until(check, ms, what) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await sleep(100);
  }
}

// Drags `paths` from the drag source (placed at `from`) to the screen point `to`.
async function dragFiles(paths, from, to) {
  const source = spawn(DRAG_SOURCE, [from.x - 40, from.y - 40, ...paths], { stdio: ['ignore', 'pipe', 'inherit'] });
  let said = '';
  source.stdout.on('data', (chunk) => { said += chunk; });
  try {
    await until(() => said.includes('ready'), 10000, 'the drag source');
    await sleep(300);
    pointer('mousemove', from.x, from.y);
    await sleep(150);
    pointer('mousedown', 1);
    await sleep(150);
    for (let i = 1; i <= 20; i += 1) {
      pointer('mousemove', Math.round(from.x + ((to.x - from.x) * i) / 20), Math.round(from.y + ((to.y - from.y) * i) / 20));
      await sleep(40);
    }
    await sleep(300);
    pointer('mouseup', 1);
    await until(() => said.includes('dropped'), 15000, 'the drag ended');
  } finally {
    source.kill();
  }
}

module.exports = { dragFiles };
