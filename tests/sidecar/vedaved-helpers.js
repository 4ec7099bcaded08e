'use strict';
// Shared by the Vedaved tests: an in-process sidecar with the Vedaved module over the real
// protocol, graph builders and waiting for events.

const vedaved = require('../../sidecar/modules/vedaved');
const { startRunSidecar, until } = require('./python-helpers');

const STD = '@vedaved/nodes-stdlib/';

function node(id, key, config = {}) {
  return { id, type: `${STD}${key}`, config };
}

function edge(from, fromPort, to, toPort) {
  return { from: { node: from, port: fromPort }, to: { node: to, port: toPort } };
}

function graph(nodes, edges = []) {
  return { vedavedGraphVersion: 2, nodes, edges };
}

async function startVedaved(t, options = {}) {
  const side = await startRunSidecar(t, [vedaved], options);
  const vedavedEvents = () => side.parsed().filter((e) => e.type === 'vedaved-event').map((e) => e.event);
  const panelEvents = () => side.parsed().filter((e) => e.type === 'panel-event').map((e) => e.event);
  const waitFor = async (pick, what, timeoutMs = 5000) => {
    let found;
    await until(() => {
      found = pick();
      return found !== undefined && found !== false && !(Array.isArray(found) && found.length === 0);
    }, what, timeoutMs);
    return found;
  };
  return { ...side, vedavedEvents, panelEvents, waitFor };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

module.exports = { STD, node, edge, graph, startVedaved, sleep, until };
