/*
 * The areas the page loads when first used, one registration each (see core-areas.js): its
 * folder's scripts and styles in load order, and what it provides (item kinds, trigger words
 * and palette tiles, actions, dropped file types) so the core loads it the first time one of
 * those is used. They stand together in this one file because every script the page starts
 * with is one more request before it can show: adding an area is its folder and its entry
 * here. Needs core-areas.js.
 */
(function (C) {
  'use strict';

  // The sheets area: the spreadsheet box and its live float. Loaded the first time a page holds
  // a spreadsheet or a table typed in a box becomes one.
  C.areas.register({
    name: 'sheets',
    label: 'Spreadsheet',
    scripts: ['text/spreadsheet.js', 'text/sheet-float.js'],
    kinds: ['spreadsheet'],
    words: ['spreadsheet'],
  });

  // Two areas of boxes. "cad": the 2-D CAD box with physics, fluids and stock solids, and its
  // live float. "boxes": the least boxes (card stacks, instruments and the pedal wizard, the
  // word processor, the document builder, charts, the decision matrix and the statistics box).
  // Each loads the first time a page holds one of its kinds or its word or tile makes one. The
  // box base, the palette and the user menus (the wrap-menu editor and inspector, which serve
  // every box) stay in the page from the start.
  C.areas.register({
    name: 'cad',
    label: 'CAD 2D',
    scripts: [
      'boxes/fluid-solver.js',
      'boxes/cad2d-core.js',
      'boxes/cad2d-tools.js',
      'boxes/cad2d-physics.js',
      'boxes/cad2d-fluid.js',
      'boxes/cad2d-stock.js',
      'boxes/cad2d-float-sync.js',
    ],
    kinds: ['cad2d', 'stock', 'fluidsim', 'windtunnel'],
    words: ['cad2d', 'stock', 'fluidsim', 'windtunnel'],
  });

  C.areas.register({
    name: 'boxes',
    label: 'Boxes',
    scripts: [
      'boxes/card-script.js',
      'boxes/one-bit.js',
      'boxes/vantrelcard.js',
      'vendor/spice-mna.js',
      'boxes/instruments.js',
      'boxes/wizard.js',
      'boxes/vantrelperfect.js',
      'boxes/pdfdoc.js',
      'boxes/pdf-extract-editor.js',
      'boxes/charts.js',
      'boxes/decision-matrix.js',
      'boxes/stats-box.js',
    ],
    kinds: ['vantrelcard', 'signal', 'scope', 'dcpower', 'guitar', 'goniometer', 'wizard',
      'vantrelperfect', 'pdfdoc', 'charts', 'decisionmatrix', 'stats'],
    words: ['vantrelcard', 'signal', 'scope', 'dcpower', 'guitar', 'goniometer', 'wizard', 'efx',
      'vantrelperfect', 'pdfdoc', 'charts', 'decisionmatrix', 'stats'],
  });

  // The circuits area: the schematic box with its parts library, SPICE netlists and bill of
  // materials, schematic capture, and simulation in the page (the ngspice engine in a worker). Loaded the first time
  // a page holds a schematic or capture box, the word or tile makes one, or a SPICE library is
  // dropped.
  C.areas.register({
    name: 'circuits',
    label: 'Schematic',
    scripts: [
      'circuits/schematic-model.js',
      'circuits/spice-lib-parser.js',
      'circuits/spice-parts-builtin.js',
      'circuits/schematic-parts-library.js',
      'circuits/schematic-templates.js',
      'circuits/schematic-bom.js',
      'circuits/bom-layout-defaults.js',
      'circuits/schematic-box-rules.js',
      'circuits/schematic-box-edits.js',
      'circuits/schematic-box-draw.js',
      'circuits/schematic-box-pointer.js',
      'circuits/schematic-box-sim.js',
      'circuits/schematic-box-results.js',
      'circuits/schematic-box-cir.js',
      'circuits/schematic-box-inspector.js',
      'circuits/schematic-box-bom.js',
      'circuits/schematic-box-templates.js',
      'circuits/schematic-box-body.js',
      'circuits/schematic-box.js',
      'circuits/schematic-capture.js',
      'circuits/eecircuit-loader.js',
      'circuits/schematic-spice.js',
      'circuits/schematic-spice-import.js',
      'circuits/schematic-sim.js',
      'circuits/schematic-sim-results.js',
      'circuits/schematic-template-lessons.js',
      'circuits/schematic-kicad-search-modal.js',
    ],
    kinds: ['schematic', 'capture'],
    words: ['schematic', 'capture'],
    drops: ['.lib', '.mod', '.spi', '.cir', '.fam'],
    // A schematic's bill of materials is a spreadsheet, and its row styles are the sheet's.
    needs: ['sheets'],
  });

  // The Vedaved area: the graph format and runtime bridge, the node-graph editing pieces on the
  // Rete library, the graph editor and the graph item, its CAD link and its inspector. Loaded the first time a page holds a
  // graph, the word or tile makes one, or a graph file is dropped.
  C.areas.register({
    name: 'vedaved',
    label: 'Vedaved',
    scripts: [
      'vedaved/vedaved-stdlib-manifests.js',
      'vedaved/vedaved-format.js',
      'vedaved/vedaved-runtime-bridge.js',
      'vendor/rete/rete.min.js',
      'vendor/rete-area-plugin/rete-area-plugin.min.js',
      'vendor/rete-connection-plugin/rete-connection-plugin.min.js',
      'vendor/rete-render-utils/rete-render-utils.min.js',
      'vedaved/vedaved-lib.js',
      'vedaved/vedaved-plugin-manifests.js',
      'vedaved/vedaved-palette-find.js',
      'vedaved/vedaved-node-palette.js',
      'vedaved/vedaved-selection.js',
      'vedaved/vedaved-subgraph.js',
      'vedaved/vedaved-panel-spawn.js',
      'vedaved/vedaved-category-style.js',
      'vedaved/vedaved-graph-cards.js',
      'vedaved/vedaved-graph-wires.js',
      'vedaved/vedaved-graph-groups.js',
      'vedaved/vedaved-graph-setup.js',
      'vedaved/vedaved-graph-connections.js',
      'vedaved/vedaved-graph-nodes.js',
      'vedaved/vedaved-graph-spec.js',
      'vedaved/vedaved-graph-select.js',
      'vedaved/vedaved-graph-frames.js',
      'vedaved/vedaved-graph-view.js',
      'vedaved/vedaved-graph-events.js',
      'vedaved/vedaved-graph.js',
      'vedaved/vedaved-item.js',
      'vedaved/cad2d-vedaved.js',
      'inspectors/vedaved.js',
    ],
    kinds: ['vedaved-graph'],
    words: ['vedaved'],
    drops: ['.json', '.panel'],
  });

  // The panels area: the widget runtime with its skins and plug-ins, the panel item and its
  // edit mode, its providers (a graph on the page, Web Audio, tapes), float adapters and
  // inspector. Panels drive and read Vedaved graphs, so that area loads first. Loaded the first
  // time a page holds a panel, the word or tile makes one, or a panel or tape file is dropped.
  C.areas.register({
    name: 'panels',
    label: 'Panel',
    needs: ['vedaved'],
    styles: ['vendor/panel.bundle.css', 'panels/panel.css'],
    scripts: [
      'vendor/panel.bundle.js',
      'panels/panel-extensions.js',
      'panels/panel-item.js',
      'panels/panel-edit.js',
      'panels/panel-vedaved-provider.js',
      'panels/panel-tapes.js',
      'panels/panel-webaudio-provider.js',
      'panels/panel-float.js',
      'panels/panel-inspector.js',
    ],
    kinds: ['panel'],
    words: ['panel', 'stereo'],
    drops: ['.panel', '.json'],
  });

  // The Python area: the run back-ends (the system's python3 through the sidecar, Pyodide, a
  // CircuitPython board), the figure sentinel and shell quoting. Loaded the first time an area
  // that needs it (the Python editor, the terminal) loads.
  C.areas.register({
    name: 'python',
    label: 'Python',
    scripts: [
      'python/python-dom.js',
      'python/output-blocks.js',
      'python/shell-quote.js',
      'python/python-figure-sentinel.js',
      'python/python-backends.js',
      'python/python-backend-board.js',
      'python/python-backend-pyodide.js',
    ],
  });

  // The web area: embedded web views under their policy (placing, clipping, navigation,
  // downloads), folder and cloud sync, and the model providers' request and reply shapes. No
  // item of the page uses them yet; the items that do (browser, video, assistants) name their
  // kinds and words here, and code that starts a sync or a model exchange first calls
  // C.areas.ensure('web').
  C.areas.register({
    name: 'web',
    label: 'Web',
    styles: ['web/power-embed.css'],
    scripts: [
      'web/sync-payload.js',
      'web/cloud-sync.js',
      'web/folder-sync.js',
      'web/google-drive.js',
      'web/cloud-sync-dialog.js',
      'web/llm-providers.js',
      'web/power-embed.js',
    ],
  });

  // The Guide in the Help menu, loaded the first time it is opened.
  C.areas.register({
    name: 'help',
    label: 'Guide',
    scripts: ['core/help-guide.js'],
    actions: ['showGuide'],
  });

  // The image editor: layers, selection mathematics, the view and the editor window. Loaded
  // the first time "Edit Image" opens it (C.openImageEditor asks for it by name).
  C.areas.register({
    name: 'image-editor',
    label: 'Image editor',
    styles: ['image-editor/image-editor.css'],
    scripts: [
      'image-editor/image-editor-selection.js',
      'image-editor/image-editor-layers.js',
      'image-editor/image-editor-view.js',
      'image-editor/image-editor-rules.js',
      'image-editor/image-editor.js',
      'image-editor/image-editor-tools.js',
    ],
  });

  // The causal-loop box: a stock-and-flow model that runs in the page. Loaded the first time a
  // page holds one, or its word or tile makes one.
  C.areas.register({
    name: 'causal-loop',
    label: 'Causal Loop',
    styles: ['boxes/causal-loop.css'],
    scripts: ['boxes/causal-loop.js'],
    kinds: ['causalloop'],
    words: ['causalloop'],
  });

  // Page templates: the catalogue, the New from Template picker and the built-in setups.
  // The paper sizes of the blank sheets come from the CAD area. Loaded the first time one of
  // the two template actions runs.
  C.areas.register({
    name: 'templates',
    label: 'Page templates',
    needs: ['cad'],
    styles: ['pages/page-templates.css'],
    scripts: ['pages/page-templates.js', 'pages/page-template-picker.js', 'pages/page-template-seeds.js'],
    actions: ['newFromTemplate', 'savePageAsTemplate'],
  });

  // The AI assistants' own state: lore matching and world-info files, the usage ledger, the
  // page conversation's shape and the store of settings, keys and conversations. Loaded the
  // first time lore boxes are imported or exported, and by the assistants before they start.
  C.areas.register({
    name: 'llm',
    label: 'AI assistants',
    scripts: [
      'web/llm-writer.js',
      'web/llm-usage.js',
      'web/llm-chat-history.js',
      'web/llm-chat-store.js',
    ],
  });

  // The Python editor on top of the run back-ends: CodeMirror 5 with its Python mode and
  // add-ons, completion, the editor item, the button item and page sessions. Charts come
  // from the boxes area. Loaded the first time a page holds an editor or a button.
  C.areas.register({
    name: 'python-editor',
    label: 'Python editor',
    needs: ['python', 'boxes'],
    styles: [
      'vendor/codemirror/lib/codemirror.css',
      'vendor/codemirror/addon/hint/show-hint.css',
      'vendor/codemirror/theme/material-darker.css',
      'python/python-ide.css',
    ],
    scripts: [
      'vendor/codemirror/lib/codemirror.js',
      'vendor/codemirror/mode/python/python.js',
      'vendor/codemirror/addon/edit/matchbrackets.js',
      'vendor/codemirror/addon/edit/closebrackets.js',
      'vendor/codemirror/addon/comment/comment.js',
      'vendor/codemirror/addon/hint/show-hint.js',
      'python/python-completion.js',
      'python/circuitpython-pinmap.js',
      'python/python-completion-board.js',
      'python/python-output.js',
      'python/python-ide.js',
      'python/python-backend-picker.js',
      'python/button-item.js',
      'python/python-session.js',
    ],
    kinds: ['python-ide', 'button'],
    words: ['python', 'circuitpython'],
  });

  // Photo frames: photo slicing, the Ridudav item and its Photo panel, and the art installer
  // that saves generated art into the data folder. Loaded the first time a page holds a
  // Ridudav, or the Ridudav tool is picked.
  C.areas.register({
    name: 'ridudav',
    label: 'Ridudav',
    styles: ['media/ridudav.css'],
    scripts: ['skins/art-install.js', 'media/photo-slice.js', 'media/photo-slice-ui.js', 'media/ridudav.js'],
    kinds: ['ridudav'],
  });

  // The AI chat panels: two floating conversations over the canvas, with the page summary and
  // canvas actions, the links between the panels and the workspace folder. Loaded the first
  // time the toolbar's AI button or the View menu's "AI Assistant" opens one.
  C.areas.register({
    name: 'llm-chat',
    label: 'AI chat',
    needs: ['web', 'llm'],
    styles: ['web/llm-chat.css', 'web/llm-writer-desk.css'],
    scripts: ['web/llm-chat.js', 'web/llm-canvas.js', 'web/llm-links.js', 'web/llm-workspace.js', 'web/llm-dictation.js',
      'web/llm-fiction-presets.js', 'web/llm-writer-desk.js', 'web/llm-remote-desk.js',
      'web/llm-coder.js', 'web/llm-coder-desk.js'],
    actions: ['toggleAI'],
  });

  // Schematic exchange: KiCad 6 and LTspice schematics written from and read into a schematic
  // box. Loaded the first time a box's Export or Import menu is opened.
  C.areas.register({
    name: 'schematic-exchange',
    label: 'Schematic files',
    needs: ['circuits'],
    scripts: ['circuits/schematic-kicad-sch.js', 'circuits/schematic-ltspice.js', 'circuits/schematic-box-exchange.js'],
  });

  // The forge: a box that makes art for the skin pickers from frame and tile recipes or a
  // painted bitmap, and installs it with the art installer of the photo frames area. Loaded
  // the first time a page holds a forge or the word is typed.
  C.areas.register({
    name: 'forge',
    label: 'Forge',
    needs: ['ridudav'],
    styles: ['media/forge.css'],
    scripts: ['skins/art-recipes.js', 'media/forge-paint.js', 'media/forge.js'],
    kinds: ['forge'],
    words: ['forge'],
  });

  // Lessons: the lesson box that records the page's edits as captioned steps and plays them
  // back. Loaded the first time a page holds one, or its word or tile makes one.
  C.areas.register({
    name: 'lesson',
    label: 'Lesson',
    styles: ['media/lesson.css'],
    scripts: ['media/lesson.js'],
    kinds: ['lesson'],
    words: ['lesson'],
  });

  // Duet: the session model (the roster of shared items, shares, placing a shared snapshot),
  // the camera link and the Duet card. Loaded the first time the View menu's "Duet..." opens
  // the card; a session starts only from the card, so no Duet event comes before the area is
  // there.
  C.areas.register({
    name: 'duet',
    label: 'Duet',
    scripts: ['duet/duet.js', 'duet/duet-rtc.js', 'duet/duet-card.js'],
    actions: ['openDuet'],
  });

  // The web browser and YouTube boxes: live pages and videos over the embedded views, with the
  // browser's find, page zoom and bookmarks, and its inspector. Loaded the first time a page
  // holds one, or an address or a video link typed in a box becomes one.
  C.areas.register({
    name: 'web-boxes',
    label: 'Web browser',
    needs: ['web'],
    styles: ['web/web-browser.css'],
    scripts: [
      'web/web-browser.js',
      'web/web-browser-tools.js',
      'web/youtube-embed.js',
      'inspectors/inspector-webbrowser.js',
    ],
    kinds: ['webbrowser', 'youtube'],
    words: ['url', 'youtube'],
  });

  // The terminal: the floating panel where shell commands run in the sidecar, and the
  // terminal-command item. Loaded the first time the toolbar's Terminal button is used, a page
  // holds a terminal command, or the terminal word makes one.
  C.areas.register({
    name: 'terminal',
    label: 'Terminal',
    needs: ['python'],
    styles: ['python/terminal.css'],
    scripts: ['python/terminal-window.js', 'python/terminal-command.js'],
    kinds: ['termcmd'],
    words: ['terminal'],
    actions: ['toggleTerminal', 'generateTerminalCommand'],
  });

  // Join Images: several pictures drawn into one. Loaded the first time the Object menu's or
  // the context menu's "Join Images" is chosen.
  C.areas.register({
    name: 'join-images',
    label: 'Join Images',
    scripts: ['items/join-images.js'],
    actions: ['joinImages'],
  });

  // The Google Workspace box: Gmail, Docs, Sheets, Slides and Calendar in one Google view, Drive
  // in a window of its own. Loaded the first time a page holds one or a Google word makes one.
  C.areas.register({
    name: 'google-workspace',
    label: 'Google Workspace',
    needs: ['web'],
    styles: ['web/google-workspace.css'],
    scripts: ['web/google-workspace.js'],
    kinds: ['googleworkspace'],
    words: ['googleworkspace'],
  });

  // The arcade box: the user's own game images in the emulator installed with the program, in
  // a child view of its own. Loaded the first time a page holds one or an arcade word makes one.
  C.areas.register({
    name: 'arcade',
    label: 'Arcade',
    needs: ['web'],
    styles: ['media/arcade.css'],
    scripts: ['media/arcade.js'],
    kinds: ['arcade'],
    words: ['arcade'],
  });

  // The camera window: the live camera with snapshots, a sound trigger and background blur or
  // replacement. Loaded the first time the toolbar's Camera button is used or another module
  // runs "openCameraWindow" (then C.cameraPreview is there).
  C.areas.register({
    name: 'camera',
    label: 'Camera',
    styles: ['media/camera.css'],
    scripts: ['media/camera-background.js', 'media/camera-window.js'],
    actions: ['toggleCamera', 'openCameraWindow'],
  });

  // Demo pages: the door picker and the worked examples it lays onto a new page. Loaded the
  // first time File > Open Demo Page runs, or by the very first start (which builds page 1).
  C.areas.register({
    name: 'demo',
    label: 'Demo pages',
    styles: ['pages/demo-page.css'],
    scripts: ['pages/demo-page.js'],
    actions: ['openDemoPage'],
  });

  // Sharing the writer desk with a phone or tablet: the share card and the desk snapshots.
  // Loaded the first time the View menu's "Share Writer…" is chosen; the desk the phone drives
  // is the AI chat's.
  C.areas.register({
    name: 'writer-share',
    label: 'Share Writer',
    needs: ['llm-chat'],
    styles: ['web/writer-remote-share.css'],
    scripts: ['web/writer-remote-share.js'],
    actions: ['shareWriter'],
  });

  // Text recognition (C.ocrImage, C.ocrImageWords) over the shipped engine. Loaded the first
  // time an image item's text is read; the engine itself loads on the first recognition.
  C.areas.register({
    name: 'ocr',
    label: 'Text recognition',
    scripts: ['media/ocr.js'],
  });

  // The media deck: the floating library player over the sidecar's media index. Loaded the
  // first time the toolbar's media button is used.
  C.areas.register({
    name: 'media-deck',
    label: 'Media deck',
    styles: ['media/media-deck.css'],
    scripts: ['media/media-deck.js'],
    actions: ['toggleMediaDeck'],
  });

  // The centipede menu: a chain of content tiles folded by its head knob, and the cpoop it
  // leaves when squeezed. Loaded the first time a page holds either, or the centipede word or
  // tile makes one.
  C.areas.register({
    name: 'centipede',
    label: 'Centipede',
    styles: ['media/centipede.css'],
    scripts: [
      'media/centipede-engine.js',
      'media/centipede-media.js',
      'media/cpoop.js',
      'media/centipede-tiles.js',
      'media/centipede.js',
    ],
    kinds: ['centipede', 'cpoop'],
    words: ['centipede'],
  });

  // Audio notes: the audio item and the recorder window behind the toolbar's recorder button.
  // Loaded the first time a page holds an audio note, the button runs "toggleAudioRecorder",
  // or the tray's recorder sends a recording (capture/tray-listeners.js waits for it).
  C.areas.register({
    name: 'audio',
    label: 'Audio notes',
    scripts: ['media/audio-notes.js'],
    kinds: ['audio'],
    actions: ['toggleAudioRecorder'],
  });

  // The screenshot tool: the prompt behind the toolbar's screenshot button, its preview and
  // snipping. Loaded the first time the button runs "toggleScreenshotTool" or the tray sends
  // a screenshot (its result takers in capture/tray-listeners.js wait for it).
  C.areas.register({
    name: 'screenshot',
    label: 'Screenshot',
    scripts: ['capture/screenshot.js'],
    actions: ['toggleScreenshotTool'],
  });

  // Video mode, the video recorder and the video starters. Loaded the first time Alt+V or
  // View > Video Mode runs, or File > Open Video Starter.
  C.areas.register({
    name: 'video',
    label: 'Video',
    needs: ['camera'],
    styles: ['media/video.css'],
    scripts: ['media/video-mode.js', 'media/video-recorder.js', 'media/video-starters.js'],
    actions: ['toggleVideoMode', 'openVideoStarter'],
  });

  // The ComfyUI workflow box: the client of a ComfyUI server the user runs, the box with its
  // slot form and graph view, and its Info window body. Loaded the first time a page holds one,
  // the word or tile makes one, or a JSON file is dropped (a workflow file becomes a box).
  C.areas.register({
    name: 'comfy',
    label: 'ComfyUI',
    needs: ['web', 'llm'],
    styles: ['web/comfy-workflow.css'],
    scripts: ['web/comfy-client.js', 'web/comfy-workflow.js', 'inspectors/inspector-comfy.js'],
    kinds: ['comfy-workflow'],
    words: ['comfy'],
    drops: ['.json'],
  });

  // The Shape window: loaded the first time it is shown or placed (drawing a shape, the shapes
  // tool, a double-click on a shape; items/shape-window-entry.js stands in for it until then).
  C.areas.register({
    name: 'shape-window',
    label: 'Shape window',
    scripts: ['items/shape-settings.js'],
  });

  // The Info window: loaded the first time "Info" runs or it is shown (inspectors/info-entry.js
  // offers the entry). A shape's inspector comes with the Shape window.
  C.areas.register({
    name: 'info',
    label: 'Info',
    needs: ['shape-window'],
    scripts: ['inspectors/info-window.js'],
    actions: ['openInfo'],
  });

  // The font catalogue and the Fonts window: loaded the first time the window opens (the Text
  // window's "..." button) or a page whose text names a family loads (text/font-entry.js).
  C.areas.register({
    name: 'fonts',
    label: 'Fonts',
    scripts: ['text/font-catalog.js', 'text/font-browser.js'],
  });

})(window.Vantrel);
