/*
 * The Vedaved graph editor: registers C.vedavedGraph ({create, SOCKETS, ERROR_PORT_NAME,
 * nextCategorySlot}). create(container, options) binds one editor to the element; options.
 * wrapperEl is the item wrapper whose engagement enables the pointer gestures.
 *
 * The graph model and the transform are a Rete NodeEditor and AreaPlugin from
 * window.VedavedRete; cards, wires, groups, marquee, align strip and minimap are our own DOM.
 * The editor is built by the modules of C.vedavedGraphModules, each with one job: setup (the
 * editor's shared record, node places, change notices), connections, nodes, spec (the graph
 * document and the clipboard), select, frames (groups), view and events (pointer and keys);
 * create makes the record, lets each module attach its members in that order, and returns the
 * editor's public members.
 *
 * Needs C.vedavedFormat, C.vedavedCategoryStyle, C.vedavedGraphCards, C.vedavedGraphWires,
 * C.vedavedGraphGroups, C.vedavedSelection, C.vedavedMinimap, C.vedavedSubgraph and the editor's
 * modules; uses C.isDuzurIzuEngaged, C.showToast and C.refreshInfoWindow when present, all
 * looked up at the moment of use.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel;
  const TAG = '[vedaved-graph]';
  const MISSING = `${TAG} window.Vantrel or window.VedavedRete missing - load order issue`;
  // The editor's modules, in the order they attach.
  const PARTS = ['setup', 'connections', 'nodes', 'spec', 'select', 'frames', 'view', 'events'];

  function nextCategorySlot(positions, category) {
    return C.vedavedCategoryStyle.nextCategorySlot(positions, category);
  }

  function publicMembers(ed) {
    return {
      addNodeFromManifest: ed.addNodeFromManifest, removeInstance: ed.removeInstance,
      removeSelectedNodes: ed.removeSelectedNodes,
      getInstance: (id) => ed.instances.get(id) || null,
      setConfigField: ed.setConfigField, instanceIdFromElement: ed.instanceIdFromElement,
      getSpec: ed.getSpec, setSpec: ed.setSpec, onSpecChange: ed.onSpecChange, getUnknownNodes: ed.getUnknownNodes,
      getSelectedInstanceIds: ed.getSelectedInstanceIds, selectIds: ed.selectIds,
      clearSelection: ed.clearSelection, selectAll: ed.selectAll,
      exportSelection: ed.exportSelection, importSubgraph: ed.importSubgraph,
      duplicateSelected: ed.duplicateSelected, applyAlign: ed.applyAlign, applyDistribute: ed.applyDistribute,
      groupSelected: ed.groupSelected, ungroupSelected: ed.ungroupSelected,
      toggleGroupCollapsed: ed.toggleGroupCollapsed, dissolveGroup: ed.dissolveGroup,
      groupIdFromElement: ed.groupIdFromElement,
      getSelectedGroupId: () => ed.selectedGroupId, selectGroup: ed.selectGroup,
      getViewport: ed.getViewport, setViewport: ed.setViewport, fitAll: ed.fitAll, fitSelected: ed.fitSelected,
      fitInstance: ed.fitInstance, revealInstance: ed.revealInstance, resizeArea: ed.resizeArea,
      setMinimapVisible: ed.setMinimapVisible, getMinimapVisible: () => ed.minimapWanted,
      syncMinimap: ed.syncMinimap,
      highlightStatus: ed.highlightStatus, highlightError: ed.highlightError, resetAllStatus: ed.resetAllStatus,
      pushData: ed.pushData,
      setTunableSink: (fn) => { ed.tunableSink = typeof fn === 'function' ? fn : null; },
      // An edit of a tunable field made outside the card takes the card's path to a running graph.
      forwardTunable: (id, name, value) => {
        if (typeof ed.tunableSink !== 'function') return false;
        try { ed.tunableSink(id, name, value); } catch (err) { console.error(`${TAG} tunable sink`, err); }
        return true;
      },
      flashConfigEvent: ed.flashConfigEvent,
      setEditSink: (fn) => { ed.editSink = typeof fn === 'function' ? fn : null; },
      runUserEdit: ed.runUserEdit, destroy: ed.destroy,
    };
  }

  function create(container, options) {
    const lib = global.VedavedRete;
    if (!C || !lib || !container) {
      console.error(MISSING);
      return null;
    }
    const modules = C.vedavedGraphModules;
    const ed = modules.setup.createEditor(lib, container, options || {});
    PARTS.forEach((name) => modules[name].attach(ed));
    return publicMembers(ed);
  }

  if (!C) {
    console.error(MISSING);
    return;
  }
  if (C.vedavedGraph) throw new Error('C.vedavedGraph is already registered');
  const nodes = C.vedavedGraphModules.nodes;
  C.vedavedGraph = { create, SOCKETS: nodes.SOCKETS, ERROR_PORT_NAME: nodes.ERROR_PORT_NAME, nextCategorySlot };
})(window);
