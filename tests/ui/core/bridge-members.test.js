'use strict';
// window.electronAPI's command and listener members against a fake shell interface: which
// command each member sends with which arguments, what it answers when the host rejects,
// how answers are mapped, and how events reach callbacks.

const test = require('node:test');
const assert = require('node:assert/strict');
const { plain, fakeShell, withBridge, settle } = require('../bridge-fakes.js');

// Failure shapes. '$' stands for the rejection's text.
const B = false;
const N = null;
const E = '$';
const V = Symbol('resolves nothing, logs');
const CHROME = Symbol('returns nothing at once, logs');
const P = Symbol('rejects with the host text');
const INVOKE_FAILED = { ok: false, code: 'invoke-failed', message: '$' };
const BOARD_FAILED = { ok: false, code: 'invoke-failed', error: '$' };
const OK_FALSE = { ok: false, error: '$' };
const SUCCESS_FALSE = { success: false, error: '$' };
const PLUGIN_SCAN_FAILED = { dir: '', candidates: [], faults: [{ code: 'invoke-failed', message: '$' }] };
const KICAD_FAILED = { ok: false, text: '', status: 0, error: '$' };

// [member, call arguments, command, arguments sent, failure shape]
const COMMAND_CASES = [
  ['windowMinimize', [], 'window_minimize', {}, CHROME],
  ['windowStartDrag', [], 'window_start_drag', {}, CHROME],
  ['windowMaximize', [], 'window_maximize', {}, CHROME],
  ['windowClose', [], 'window_close', {}, CHROME],
  ['windowBlur', [], 'window_blur', {}, CHROME],
  ['windowToggleDevTools', [], 'window_toggle_devtools', {}, CHROME],
  ['windowIsMaximized', [], 'window_is_maximized', {}, false],
  ['mainViewScreenRect', [], 'main_view_screen_rect', {}, N],

  ['openFile', ['/home/u/a b.txt'], 'shell_open', { path: '/home/u/a b.txt' }, E],
  ['openFile', [], 'shell_open', { path: '' }, E],
  ['trashItem', ['/d/x'], 'trash_item', { path: '/d/x' }, B],
  ['launchApp', ['/usr/bin/app', ['-n', 3, true]], 'launch_app', { path: '/usr/bin/app', args: ['-n', '3', 'true'] }, E],
  ['launchApp', ['/usr/bin/app', '-n'], 'launch_app', { path: '/usr/bin/app', args: [] }, E],
  ['getFileIcon', ['/d/a.pdf'], 'get_file_icon', { path: '/d/a.pdf' }, N],
  ['getFileIconLarge', ['/d/a.pdf'], 'get_file_icon_large', { path: '/d/a.pdf' }, N],
  ['getFileIconJumbo', [42], 'get_file_icon_jumbo', { path: '42' }, N],
  ['captureScreenshot', [], 'capture_screenshot', {}, N],
  ['snipCapture', [], 'snip_capture', {}, N],
  ['capturePageArea', [], 'capture_page_area', { bounds: {} }, N],
  ['capturePageArea', [{ x: 1, y: 2, w: 3, h: 4 }], 'capture_page_area', { bounds: { x: 1, y: 2, w: 3, h: 4 } }, N],

  ['sidecarPing', [], 'sidecar_ping', {}, B],
  ['takePendingOpenFiles', [], 'take_pending_open_files', {}, []],
  ['enterOverlayMode', [], 'enter_overlay_mode', {}, B],
  ['exitOverlayMode', [], 'exit_overlay_mode', {}, B],

  ['cloudReadConfig', [], 'cloud_read_config', {}, null],
  ['cloudWriteConfig', [{ provider: 'drive' }], 'cloud_write_config', { data: { provider: 'drive' } }, B],
  ['llmSecretsRead', [], 'llm_secrets_read', {}, null],
  ['llmSecretsWrite', [{ geminiKey: 'g' }], 'llm_secrets_write', { keys: { geminiKey: 'g' } }, B],
  ['llmSecretsWrite', [], 'llm_secrets_write', { keys: {} }, B],
  ['googleOauthClientConfig', [], 'google_oauth_client_config', {}, { configured: false, error: '$' }],
  ['cloudHttpRequest', [{ url: 'https://a.example/', method: 'POST', body: 'x' }], 'cloud_http_request',
    { url: 'https://a.example/', method: 'POST', body: 'x' }, { success: false, error: '$', networkError: true }],
  ['cloudHttpRequest', [], 'cloud_http_request', {}, { success: false, error: '$', networkError: true }],
  ['cloudOAuthAuthorize', [{ provider: 'dropbox' }], 'cloud_oauth_authorize', { provider: 'dropbox' }, SUCCESS_FALSE],
  ['cloudOAuthAuthorize', [], 'cloud_oauth_authorize', {}, SUCCESS_FALSE],
  ['googleWorkspaceSignIn', [], 'google_workspace_signin', {}, { signedIn: false }],

  ['googleWorkspaceOpenDrive', [], 'google_workspace_open_drive', {}, { opened: false }],
  ['openGoogleAppWindow', ['docs', 'https://docs.example/'], 'open_google_app_window', { appId: 'docs', url: 'https://docs.example/' }, { opened: false }],
  ['openGoogleAppWindow', ['docs'], 'open_google_app_window', { appId: 'docs', url: null }, { opened: false }],
  ['openBrowserWindow', ['b1', ''], 'open_browser_window', { id: 'b1', url: null }, { opened: false, label: '' }],
  ['focusAuxWindow', ['browser-b1'], 'focus_aux_window', { label: 'browser-b1' }, B],
  ['closeAuxWindow', ['browser-b1'], 'close_aux_window', { label: 'browser-b1' }, B],

  ['downloadFinalize', ['/s/a.part', '/d/a.zip'], 'download_finalize', { from: '/s/a.part', to: '/d/a.zip' }, { ok: false, error: '$' }],
  ['downloadDiscard', ['/s/a.part'], 'download_discard', { from: '/s/a.part' }, B],

  ['terminalExec', ['c1', 'ls -l', '/tmp'], 'terminal_exec', { commandId: 'c1', command: 'ls -l', cwd: '/tmp' }, SUCCESS_FALSE],
  ['terminalExec', ['c1', 'ls'], 'terminal_exec', { commandId: 'c1', command: 'ls', cwd: null }, SUCCESS_FALSE],
  ['terminalKill', ['c1'], 'terminal_kill', { commandId: 'c1' }, false],
  ['pythonDetect', [''], 'python_detect', { backend: null }, { found: false, interpreter: null, args: [], version: null, error: '$' }],
  ['pythonDetect', ['system'], 'python_detect', { backend: 'system' }, { found: false, interpreter: null, args: [], version: null, error: '$' }],
  ['pythonRun', ['r1'], 'python_run', { runId: 'r1', code: '', cwd: null, inputs: {}, backend: null, fullDisk: false }, SUCCESS_FALSE],
  ['pythonRun', ['r1', 'print(1)', '/w', { a: 1 }, 'system', { fullDisk: 1 }], 'python_run',
    { runId: 'r1', code: 'print(1)', cwd: '/w', inputs: { a: 1 }, backend: 'system', fullDisk: true }, SUCCESS_FALSE],
  ['pythonKill', ['r1'], 'python_kill', { runId: 'r1' }, false],
  ['pythonSessionWrite', ['r1'], 'python_session_write', { runId: 'r1', line: '' }, { success: false }],
  ['pythonReset', [], 'python_reset', {}, SUCCESS_FALSE],

  ['mediaServerUrl', [], 'media_server_url', {}, OK_FALSE],
  ['mediaBind', [], 'media_bind', {}, OK_FALSE],
  ['mediaScan', [], 'media_scan', { payload: {} }, OK_FALSE],
  ['mediaQuery', [{ q: 'x' }], 'media_query', { payload: { q: 'x' } }, OK_FALSE],
  ['mediaArt', [{ id: 7 }], 'media_art', { payload: { id: 7 } }, OK_FALSE],
  ['syncListTree', ['/d', ['dist']], 'sync_list_tree', { root: '/d', exclude: ['dist'] }, P],
  ['syncCopyBatch', ['/d', '/m', ['page_1/page.json'], ['page_1/page.json'], 'b1'], 'sync_copy_batch',
    { from: '/d', to: '/m', sources: ['page_1/page.json'], targets: ['page_1/page.json'], batchId: 'b1' }, P],
  ['workspaceOp', ['/w', 'write', 'a.txt', 'hi'], 'workspace_op', { folder: '/w', op: 'write', path: 'a.txt', text: 'hi' }, P],

  ['boardList', [], 'board_list', {}, OK_FALSE],
  ['boardOpen', ['/dev/ttyACM0'], 'board_open', { devicePath: '/dev/ttyACM0', opts: {} }, BOARD_FAILED],
  ['boardClose', ['s1'], 'board_close', { sessionId: 's1' }, BOARD_FAILED],
  ['boardReplExec', ['s1', 'x=1', { timeout: 5 }], 'board_repl_exec', { sessionId: 's1', code: 'x=1', opts: { timeout: 5 } }, BOARD_FAILED],
  ['boardReplExecStream', ['s1'], 'board_repl_exec_stream', { sessionId: 's1', code: '', opts: {} }, BOARD_FAILED],
  ['boardInterrupt', ['s1'], 'board_interrupt', { sessionId: 's1' }, BOARD_FAILED],
  ['boardSoftReboot', ['s1'], 'board_soft_reboot', { sessionId: 's1' }, BOARD_FAILED],
  ['boardReadFile', ['s1', 'main.py'], 'board_read_file', { sessionId: 's1', relPath: 'main.py' }, BOARD_FAILED],
  ['boardWriteFile', ['s1', 'main.py', [1, 2]], 'board_write_file', { sessionId: 's1', relPath: 'main.py', data: [1, 2] }, BOARD_FAILED],
  ['boardDeployFile', ['/m', 'lib/a.py', 'print()'], 'board_deploy_file', { mountPath: '/m', relPath: 'lib/a.py', data: 'print()' }, BOARD_FAILED],
  ['boardReadMount', ['/m', 'boot.py'], 'board_read_mount', { mountPath: '/m', relPath: 'boot.py' }, BOARD_FAILED],
  ['boardListPy', ['/m'], 'board_list_py', { mountPath: '/m' }, BOARD_FAILED],
  ['boardListLib', ['s1'], 'board_list_lib', { sessionId: 's1' }, BOARD_FAILED],
  ['boardCopyToLib', ['s1', '/x/y.py'], 'board_copy_to_lib', { sessionId: 's1', srcPath: '/x/y.py' }, BOARD_FAILED],

  ['showSaveDialog', [{ title: 'Save', defaultPath: '/d/a.txt' }], 'show_save_dialog', { options: { title: 'Save', defaultPath: '/d/a.txt' } }, P],
  ['showOpenDialog', [], 'show_open_dialog', { options: {} }, P],

  ['createFloatWindow', ['data:image/png;base64,AA=='], 'create_float_window', { imageDataUrl: 'data:image/png;base64,AA==', meta: {} }, null],
  ['closeFloatWindow', [3], 'close_float_window', { id: '3' }, V],
  ['updateFloatWindow', ['float-3', 'data:x', { live: true }], 'update_float_window', { id: 'float-3', imageDataUrl: 'data:x', meta: { live: true } }, V],
  ['closeAllFloats', [], 'float_close_all', {}, V],
  ['floatCadPushScene', [], 'float_cad_push_scene', { id: null, origin: 'main', body: {}, simTransfer: null, baseGen: null }, null],
  ['floatCadPushScene', [{ id: 'float-2', origin: 'float', body: { n: 1 }, simTransfer: { t: 1 }, baseGen: 4 }], 'float_cad_push_scene',
    { id: 'float-2', origin: 'float', body: { n: 1 }, simTransfer: { t: 1 }, baseGen: 4 }, null],
  ['floatCadPushScene', [{ id: 'float-2', body: {}, baseGen: -1 }], 'float_cad_push_scene',
    { id: 'float-2', origin: 'main', body: {}, simTransfer: null, baseGen: null }, null],
  ['floatCadGetScene', [], 'float_cad_get_scene', { id: null }, null],
  ['floatCadGetScene', ['float-2'], 'float_cad_get_scene', { id: 'float-2' }, null],
  ['floatCadClaimSim', [{ id: 'float-2' }], 'float_cad_claim_sim', { id: 'float-2', origin: 'main', kind: 'fluid' }, V],

  ['powerEmbedEnsure', ['web', 'i1', 'https://x.example/'], 'embed_ensure',
    { kind: 'web', itemId: 'i1', url: 'https://x.example/', x: 0, y: 0, w: 1, h: 1, zoom: null }, { opened: false }],
  ['powerEmbedEnsure', ['web', 'i1', 'https://x.example/', 5, 6, 300, 200, 1.25], 'embed_ensure',
    { kind: 'web', itemId: 'i1', url: 'https://x.example/', x: 5, y: 6, w: 300, h: 200, zoom: 1.25 }, { opened: false }],
  ['powerEmbedSetBounds', ['web', 'i1', 10, 20, 0, 5, 0], 'embed_set_bounds',
    { kind: 'web', itemId: 'i1', x: 10, y: 20, w: 1, h: 5, zoom: null }, B],
  ['powerEmbedSetBounds', ['web', 'i1', 'a', undefined, NaN, Infinity, -2], 'embed_set_bounds',
    { kind: 'web', itemId: 'i1', x: 0, y: 0, w: 1, h: 1, zoom: null }, B],
  ['powerEmbedSetBounds', ['web', 'i1', 1, 2, 3, 4, '2'], 'embed_set_bounds',
    { kind: 'web', itemId: 'i1', x: 1, y: 2, w: 3, h: 4, zoom: null }, B],
  ['powerEmbedSetVisible', ['web', 'i1', 1, 2], 'embed_set_visible', { kind: 'web', itemId: 'i1', visible: true, zoom: 2 }, B],
  ['powerEmbedSetVisible', ['web', 'i1', 0], 'embed_set_visible', { kind: 'web', itemId: 'i1', visible: false, zoom: null }, B],
  ['powerEmbedNavigate', ['web', 'i1', 'https://y.example/'], 'embed_navigate', { kind: 'web', itemId: 'i1', url: 'https://y.example/' }, B],
  ['powerEmbedReload', ['web', 'i1'], 'embed_reload', { kind: 'web', itemId: 'i1' }, B],
  ['powerEmbedDestroy', ['web', 'i1'], 'embed_destroy', { kind: 'web', itemId: 'i1' }, B],
  ['powerEmbedDevtools', ['web', 'i1'], 'embed_devtools', { kind: 'web', itemId: 'i1' }, B],
  ['powerEmbedBack', ['web', 'i1'], 'embed_back', { kind: 'web', itemId: 'i1' }, B],
  ['powerEmbedForward', ['web', 'i1'], 'embed_forward', { kind: 'web', itemId: 'i1' }, B],
  ['powerEmbedEval', ['web', 'i1', 'go()'], 'embed_eval', { kind: 'web', itemId: 'i1', script: 'go()' }, B],
  ['powerEmbedEvalResult', ['web', 'i1', '1+1', 't9'], 'embed_eval_result', { kind: 'web', itemId: 'i1', script: '1+1', token: 't9' }, B],
  ['powerEmbedSetClipHoles', ['web', 'i1', [{ x: 1, y: '2', w: 3, h: 4, extra: 1 }, { x: 'a' }, null]], 'embed_set_clip_holes',
    { kind: 'web', itemId: 'i1', holes: [{ x: 1, y: 2, w: 3, h: 4 }, { x: 0, y: 0, w: 0, h: 0 }, { x: 0, y: 0, w: 0, h: 0 }] }, B],
  ['powerEmbedSetClipHoles', ['web', 'i1', 'none'], 'embed_set_clip_holes', { kind: 'web', itemId: 'i1', holes: [] }, B],
  ['powerEmbedSetPolicy', [true, ['  ads.example  ', '', null]], 'embed_set_policy', { enabled: true, hosts: ['ads.example'] }, B],
  ['powerEmbedSetPolicy', [0, 'ads.example'], 'embed_set_policy', { enabled: false, hosts: [] }, B],

  ['fetchKicadUrl', ['https://k.example/lib'], 'kicad_fetch', { url: 'https://k.example/lib' }, KICAD_FAILED],
  ['fetchKicadSpiceLibrary', ['Simulation_SPICE/diode.lib'], 'kicad_fetch', { relPath: 'Simulation_SPICE/diode.lib' }, KICAD_FAILED],

  ['vedavedStart', [{ vedavedGraphVersion: 2, nodes: [] }], 'vedaved_start', { graphSpec: { vedavedGraphVersion: 2, nodes: [] } }, INVOKE_FAILED],
  ['vedavedStop', [], 'vedaved_stop', {}, INVOKE_FAILED],
  ['vedavedTunableSet', ['n1', 'gain', 0.5], 'vedaved_tunable_set', { instanceId: 'n1', fieldName: 'gain', value: 0.5 }, INVOKE_FAILED],
  ['vedavedStatus', [], 'vedaved_status', {}, { state: 'idle', startedAt: null, graphId: null, nodeCount: 0, phoneState: null }],
  ['vedavedListPlugins', [], 'vedaved_plugin_list', {}, { plugins: [], faults: [], lastUpdatedAt: null }],
  ['vedavedListPluginManifests', [], 'vedaved_plugin_manifests', {}, { manifests: [], lastUpdatedAt: null }],
  ['vedavedRescanPlugins', [], 'vedaved_plugin_rescan', {}, INVOKE_FAILED],

  ['panelCatalog', [], 'panel_catalog', {}, { ok: false, code: 'invoke-failed', message: '$', channels: [], faults: [] }],
  ['panelCatalog', [null], 'panel_catalog', {}, { ok: false, code: 'invoke-failed', message: '$', channels: [], faults: [] }],
  ['panelCatalog', [{ a: 1 }], 'panel_catalog', { payload: { graphSpec: { a: 1 } } }, { ok: false, code: 'invoke-failed', message: '$', channels: [], faults: [] }],
  ['panelSubscribe', ['gain', '30'], 'panel_subscribe', { channel: 'gain', maxHz: 30 }, INVOKE_FAILED],
  ['panelSubscribe', ['gain'], 'panel_subscribe', { channel: 'gain', maxHz: null }, INVOKE_FAILED],
  ['panelUnsubscribe', ['sub-1'], 'panel_unsubscribe', { subId: 'sub-1' }, INVOKE_FAILED],
  ['panelInject', ['gain', { v: 1 }], 'panel_inject', { channel: 'gain', value: { v: 1 } }, INVOKE_FAILED],
  ['panelWidgetPluginList', [], 'panel_widget_plugin_list', {}, PLUGIN_SCAN_FAILED],
  ['panelSkinList', [], 'panel_skin_list', {}, PLUGIN_SCAN_FAILED],

  ['duetGetInvite', [], 'duet_get_invite', {}, P],
  ['duetConnect', ['inv', ''], 'duet_connect', { invite: 'inv', displayName: null }, P],
  ['duetConnect', [undefined, 'Ann'], 'duet_connect', { invite: '', displayName: 'Ann' }, P],
  ['duetSetDisplayName', ['Ann'], 'duet_set_display_name', { name: 'Ann' }, P],
  ['duetDisconnect', [], 'duet_disconnect', { reason: null }, P],
  ['duetSendSignal', [], 'duet_send_signal', { payload: {} }, P],
  ['duetPushItem', ['it1', { t: 'text' }, { dataUrl: 'data:image/png;base64,AA==', width: 20, height: 10 }], 'duet_push_item',
    { itemId: 'it1', payload: { t: 'text' }, pngDataUrl: 'data:image/png;base64,AA==', width: 20, height: 10 }, P],
  ['duetPushItem', ['it1'], 'duet_push_item', { itemId: 'it1', payload: {}, pngDataUrl: null, width: null, height: null }, P],
  ['duetRemoveItem', ['it1'], 'duet_remove_item', { itemId: 'it1' }, P],
  ['duetClear', [], 'duet_clear', {}, P],
  ['duetStatus', [], 'duet_status', {}, { connected: false, error: '$' }],

  ['writerRemoteStart', [], 'writer_remote_start', {}, P],
  ['writerRemoteStop', [], 'writer_remote_stop', {}, P],
  ['writerRemoteStatus', [], 'writer_remote_status', {}, { sharing: false, error: '$' }],
  ['writerRemotePush', [], 'writer_remote_push', { snapshot: {} }, V],
];

// The rest of the object, by kind.
const OTHER_COMMAND_MEMBERS = ['openExternal', 'cloudHttpStream'];
const SYNC_MEMBERS = ['getPlatform', 'setMagicFolderOverride', 'clearMagicFolderOverride', 'ensureDir',
  'listPages', 'listPagesIn', 'listSubdirs', 'writeFile', 'readFile', 'readFileBase64', 'readFileBytes',
  'fileExists', 'getFileModTime', 'getFileSize', 'copyFile', 'rename', 'readDirSync', 'isDirectory', 'clipboardWrite',
  'clipboardRead', 'clipboardSeq', 'readClipboardImage', 'copyToClipboard', 'readClipboardText',
  'readClipboardHTML', 'writeClipboardImage', 'getClipboardSignature'];
const LOCAL_MEMBERS = ['getFileName', 'getFileExt', 'getDirname', 'joinPath', 'getVantrelPath', 'getAppDataDir',
  'getArtPath', 'getPathSep', 'readFileAsDataUrl', 'readFileAsAudioDataUrl', 'getPathForFile',
  'onSaveBeforeClose', 'saveComplete', 'onEditCommand', 'onMenuCommand', 'readDir', 'getFileSizeAsync', 'readFileAsync',
  'readFilesBase64Async'];

// [member, event, payload sent, arguments the callback receives, returns an unsubscribe]
const LISTENER_CASES = [
  ['onVantrelxOpen', 'vantrelx-open', true, []],
  ['onTerminalStdout', 'terminal-stdout', { commandId: 'c1', data: 'out' }, ['c1', 'out']],
  ['onTerminalStderr', 'terminal-stderr', { commandId: 'c1', data: 'err' }, ['c1', 'err']],
  ['onTerminalExit', 'terminal-exit', { commandId: 'c1', code: 2 }, ['c1', 2]],
  ['onTerminalError', 'terminal-error', { commandId: 'c1', msg: 'no shell' }, ['c1', 'no shell']],
  ['onPythonStdout', 'python-stdout', { runId: 'r1', data: 'x' }, ['r1', 'x']],
  ['onPythonStderr', 'python-stderr', { runId: 'r1', data: 'y' }, ['r1', 'y']],
  ['onPythonExit', 'python-exit', { runId: 'r1', code: 0 }, ['r1', 0]],
  ['onPythonError', 'python-error', { runId: 'r1', msg: 'boom' }, ['r1', 'boom']],
  ['onPythonSession', 'python-session', { runId: 'r1', line: '>>> ' }, ['r1', '>>> ']],
  ['onPythonFigure', 'python-figure', { runId: 'r1', kind: 'png', data: 'AA==', other: 1 }, ['r1', { kind: 'png', data: 'AA==' }]],
  ['onMediaEvent', 'media-event', { kind: 'scan', n: 3 }, [{ kind: 'scan', n: 3 }]],
  ['onBoardData', 'board-data', { sessionId: 's1', chunk: 'abc' }, ['s1', 'abc']],
  ['onFloatWindowClosed', 'float-window-closed', 'float-3', ['float-3']],
  ['onFloatNavigateToPage', 'float-navigate-to-page', 4, [4]],
  ['onFloatLiveChanged', 'float-live-changed', { id: 'float-3', live: true }, [{ id: 'float-3', live: true }]],
  ['onFloatCadScene', 'float-cad-scene', { id: 'float-3', gen: 2 }, [{ id: 'float-3', gen: 2 }]],
  ['onFloatCadSim', 'float-cad-sim', { id: 'float-3', kind: 'fluid' }, [{ id: 'float-3', kind: 'fluid' }]],
  ['onTrayScreenshotResult', 'tray-screenshot-result', 'data:image/png;base64,AA==', ['data:image/png;base64,AA==']],
  ['onTrayScreenshotFloatResult', 'tray-screenshot-float-result', 'data:image/png;base64,AB==', ['data:image/png;base64,AB==']],
  ['onTrayNoteResult', 'tray-note-result', 'a note', ['a note']],
  ['onTrayNewPage', 'tray-new-page', null, []],
  ['onTrayAudioResult', 'tray-audio-result', { audioDataUrl: 'data:audio/webm;base64,AA==', durationSec: 3 }, ['data:audio/webm;base64,AA==', 3]],
  ['onTrayAudioResult', 'tray-audio-result', null, [undefined, undefined]],
  ['onVedavedEvent', 'vedaved-event', { type: 'status', state: 'running' }, [{ type: 'status', state: 'running' }], true],
  ['onFolderSyncProgress', 'folder-sync-progress', { batchId: 'b1', done: 3, total: 9 }, [{ batchId: 'b1', done: 3, total: 9 }]],
  ['onPanelEvent', 'panel-event', { channel: 'gain', value: 1 }, [{ channel: 'gain', value: 1 }], true],
];
const FLOAT_LISTENERS = new Set(['onFloatWindowClosed', 'onFloatNavigateToPage', 'onFloatLiveChanged', 'onFloatCadScene', 'onFloatCadSim']);

function fill(shape, text) {
  if (shape === '$') return text;
  if (Array.isArray(shape)) return shape.map((s) => fill(s, text));
  if (shape && typeof shape === 'object') {
    return Object.fromEntries(Object.entries(shape).map(([k, v]) => [k, fill(v, text)]));
  }
  return shape;
}

test('the object has exactly the 192 members, of the four kinds', withBridge({}, ({ api }) => {
  const names = Object.keys(api);
  assert.equal(names.length, 192);
  const expected = new Set([...COMMAND_CASES.map((c) => c[0]), ...OTHER_COMMAND_MEMBERS, ...SYNC_MEMBERS,
    ...LISTENER_CASES.map((c) => c[0]), 'onDuetEvent', 'onWriterRemoteEvent', 'onEmbedEvent', ...LOCAL_MEMBERS]);
  assert.deepEqual([...names].sort(), [...expected].sort());
  for (const name of names) assert.equal(typeof api[name], 'function', name);
}));

// Every command of the table fails on the host with its own text (a command the host does not
// have at all is asked for once per run; see below).
const failingShell = () => fakeShell(Object.fromEntries(COMMAND_CASES.map(([, , command]) => [command, () => {
  throw `${command} failed on the host`;
}])));

test('each command member sends its command and arguments, and answers its failure shape on a rejection', withBridge({ shell: failingShell() }, async ({ api, shell, logs }) => {
  for (const [member, args, command, sent, failure] of COMMAND_CASES) {
    const what = `${member}(${JSON.stringify(args)})`;
    shell.calls.length = 0;
    logs.length = 0;
    const text = `${command} failed on the host`;
    const result = api[member](...args);
    assert.deepEqual(shell.calls, [{ name: command, args: sent }], what);

    if (failure === CHROME) {
      assert.equal(result, undefined, `${what} returns nothing`);
      await settle();
    } else if (failure === P) {
      await assert.rejects(result, (err) => err === text, `${what} passes the host text through`);
    } else {
      assert.equal(typeof result.then, 'function', `${what} answers a promise`);
      const value = await result;
      assert.deepEqual(plain(value), failure === V ? undefined : fill(failure, text), what);
    }
    if (failure !== P) {
      assert.ok(logs.some((l) => l.level === 'warn' && l.text.includes(`${member} failed:`) && l.text.includes(text)),
        `${what} logs the rejection`);
    }
  }
}));

test('a command the host answered "not found" is not asked for again; its members answer the same at once, logged once', withBridge({
  shell: fakeShell({ snip_capture: () => { throw 'no screen'; } }),
}, async ({ api, shell, logs }) => {
  const notFound = 'Command capture_page_area not found';
  for (let i = 0; i < 3; i += 1) assert.equal(await api.capturePageArea({ x: 0, y: 0, width: 10, height: 10 }), null);
  assert.deepEqual(shell.calls.map((c) => c.name), ['capture_page_area']);
  assert.equal(logs.filter((l) => l.level === 'warn' && l.text.includes(notFound)).length, 1);
  // Members of the pass-through family reject with the host's text, also from memory.
  await assert.rejects(api.showOpenDialog({}), (err) => err === 'Command show_open_dialog not found');
  await assert.rejects(api.showOpenDialog({}), (err) => err === 'Command show_open_dialog not found');
  assert.equal(shell.calls.filter((c) => c.name === 'show_open_dialog').length, 1);
  // Any other failure is the host's answer of that moment: asked again, logged each time.
  assert.equal(await api.snipCapture(), null);
  assert.equal(await api.snipCapture(), null);
  assert.equal(shell.calls.filter((c) => c.name === 'snip_capture').length, 2);
  assert.equal(logs.filter((l) => l.text.includes('no screen')).length, 2);
}));

test('the failure text is the rejection message when there is one', withBridge({
  shell: fakeShell({
    vedaved_stop: () => { throw new Error('sidecar gone'); },
    show_open_dialog: () => { throw new Error('no display'); },
  }),
}, async ({ api }) => {
  assert.deepEqual(plain(await api.vedavedStop()), { ok: false, code: 'invoke-failed', message: 'sidecar gone' });
  await assert.rejects(api.showOpenDialog({}), /no display/);
}));

test('answers are mapped per member', async (t) => {
  // [member, host answer, what the member resolves]
  const cases = [
    ['trashItem', true, true],
    ['trashItem', 'true', false],
    ['trashItem', 1, false],
    ['windowIsMaximized', 1, true],
    ['windowIsMaximized', null, false],
    ['terminalKill', 'yes', true],
    ['getFileIcon', '', null],
    ['getFileIcon', 'data:image/png;base64,AA==', 'data:image/png;base64,AA=='],
    ['captureScreenshot', null, null],
    ['openFile', null, ''],
    ['openFile', '', ''],
    ['openFile', 'no handler for this file', 'no handler for this file'],
    ['launchApp', '', ''],
    ['takePendingOpenFiles', ['/a.vantrelx'], ['/a.vantrelx']],
    ['takePendingOpenFiles', { not: 'a list' }, []],
    ['cloudReadConfig', { provider: 'drive' }, { provider: 'drive' }],
    ['googleWorkspaceSignIn', { signedIn: 1, email: 'x' }, { signedIn: true }],
    ['googleWorkspaceOpenDrive', { opened: true, label: 'google-drive' }, { opened: true }],
    ['powerEmbedEnsure', { opened: 1 }, { opened: true }],
    ['powerEmbedEnsure', null, { opened: false }],
    ['openBrowserWindow', { opened: true, label: 'browser-b1' }, { opened: true, label: 'browser-b1' }],
    ['openBrowserWindow', { opened: true }, { opened: true, label: '' }],
    ['downloadFinalize', '/d/a.zip', { ok: true, path: '/d/a.zip' }],
    ['createFloatWindow', 'float-3', 'float-3'],
    ['floatCadPushScene', 0, 0],
    ['closeFloatWindow', null, undefined],
    ['vedavedStatus', { state: 'running', nodeCount: 3 }, { state: 'running', nodeCount: 3 }],
    ['panelCatalog', { ok: true, channels: [{ name: 'gain' }] }, { ok: true, channels: [{ name: 'gain' }] }],
    ['mediaBind', { ok: false, code: 'sidecar-unavailable', message: 'x' }, { ok: false, code: 'sidecar-unavailable', message: 'x' }],
    ['duetConnect', { remoteId: 'p', remoteName: 'Bo' }, { remoteId: 'p', remoteName: 'Bo' }],
  ];
  for (const [member, answer, expected] of cases) {
    const command = COMMAND_CASES.find((c) => c[0] === member)[2];
    await t.test(`${member} answered ${JSON.stringify(answer)}`, withBridge({ shell: fakeShell({ [command]: answer }) }, async ({ api }) => {
      assert.deepEqual(plain(await api[member]()), expected);
    }));
  }
});

test('a member never lets a throwing shell escape', withBridge({
  shell: { shell: { invoke() { throw new Error('channel closed'); }, listen() { return () => {}; } } },
}, async ({ api }) => {
  assert.equal(await api.trashItem('/x'), false);
  assert.equal(api.windowMinimize(), undefined);
  await assert.rejects(api.duetClear(), /channel closed/);
}));

test('openExternal hands only http, https, mailto and tel links to the host', async (t) => {
  const allowed = [
    ['https://example.com/a?b=1', 'https://example.com/a?b=1'],
    ['http://example.com', 'http://example.com/'],
    ['HTTPS://EXAMPLE.COM/x', 'https://example.com/x'],
    ['mailto:ann@example.com', 'mailto:ann@example.com'],
    ['tel:+4912345', 'tel:+4912345'],
  ];
  for (const [url, sent] of allowed) {
    await t.test(`opens ${url}`, withBridge({ shell: fakeShell({ shell_open: '' }) }, async ({ api, shell }) => {
      assert.equal(await api.openExternal(url), '');
      assert.deepEqual(shell.calls, [{ name: 'shell_open', args: { path: sent } }]);
    }));
  }
  const refused = ['javascript:alert(1)', ' javascript:alert(1)', 'file:///etc/passwd', 'vantrel://app/index.html',
    'data:text/html,<b>x</b>', 'ftp://example.com/', 'smb://host/share', '/home/u/run.sh', 'not a link', '', undefined];
  for (const url of refused) {
    await t.test(`refuses ${JSON.stringify(url)}`, withBridge({ shell: fakeShell({ shell_open: '' }) }, async ({ api, shell }) => {
      const answer = await api.openExternal(url);
      assert.equal(typeof answer, 'string');
      assert.notEqual(answer, '', 'answers an error text');
      assert.deepEqual(shell.calls, [], 'nothing reaches the host');
    }));
  }
  await t.test('a host failure answers its text', withBridge({}, async ({ api }) => {
    assert.equal(await api.openExternal('https://example.com/'), 'Command shell_open not found');
  }));
});

test('listener members pass each event to the callback as their table says', withBridge({}, async ({ api, shell }) => {
  for (const [member, event, payload, expected, unsubscribes] of LISTENER_CASES) {
    const got = [];
    const returned = api[member]((...args) => got.push(args));
    assert.equal(typeof returned, unsubscribes ? 'function' : 'undefined', `${member} return value`);
    shell.emit(event, payload);
    assert.deepEqual(plain(got), plain([expected]), `${member} on ${event}`);
    if (unsubscribes) returned();
  }
}));

test('a callback that is not a function subscribes nothing, except for the float listeners', withBridge({}, ({ api, shell, logs }) => {
  for (const [member, event, payload, , unsubscribes] of LISTENER_CASES) {
    const before = shell.listenerCount(event);
    const returned = api[member]('not a function');
    const subscribed = shell.listenerCount(event) - before;
    assert.equal(subscribed, FLOAT_LISTENERS.has(member) ? 1 : 0, member);
    if (unsubscribes) assert.equal(typeof returned, 'function', `${member} still answers a function`);
    // A float listener's bad callback fails at the event and is only logged.
    logs.length = 0;
    assert.doesNotThrow(() => shell.emit(event, payload));
    if (FLOAT_LISTENERS.has(member)) assert.ok(logs.some((l) => l.level === 'error'), member);
  }
}));

test('a throwing callback is logged and keeps receiving; subscribing twice delivers twice', withBridge({}, ({ api, shell, logs }) => {
  let calls = 0;
  api.onMediaEvent(() => {
    calls += 1;
    throw new Error('callback broke');
  });
  shell.emit('media-event', { n: 1 });
  shell.emit('media-event', { n: 2 });
  assert.equal(calls, 2);
  assert.equal(logs.filter((l) => l.level === 'error' && l.text.includes('callback broke')).length, 2);

  const seen = [];
  const record = (p) => seen.push(p);
  api.onTrayNoteResult(record);
  api.onTrayNoteResult(record);
  shell.emit('tray-note-result', 'n');
  assert.deepEqual(seen, ['n', 'n']);
}));

test('unsubscribe functions stop delivery, with a listen that answers a promise too', async (t) => {
  for (const asyncListen of [false, true]) {
    await t.test(asyncListen ? 'promise' : 'function', withBridge({ shell: fakeShell({}, { asyncListen }) }, async ({ api, shell }) => {
      const got = [];
      // The page's own lifelong listeners (the CAD link hears every Vedaved event) stay.
      const before = shell.events();
      const stops = [
        api.onVedavedEvent((p) => got.push(['vedaved', p])),
        api.onPanelEvent((p) => got.push(['panel', p])),
        api.onDuetEvent('item', (p) => got.push(['duet', p])),
        api.onWriterRemoteEvent('action', (p) => got.push(['writer', p])),
      ];
      for (const event of ['vedaved-event', 'panel-event', 'duet:item', 'writer-remote-action']) shell.emit(event, 1);
      stops.forEach((stop) => stop());
      for (const event of ['vedaved-event', 'panel-event', 'duet:item', 'writer-remote-action']) shell.emit(event, 2);
      await settle();
      assert.deepEqual(got, [['vedaved', 1], ['panel', 1], ['duet', 1], ['writer', 1]]);
      assert.deepEqual(shell.events(), before, 'every host listener the test added is gone');
    }));
  }
});

test('onDuetEvent and onWriterRemoteEvent accept only their names', withBridge({}, ({ api, shell, logs }) => {
  const duetNames = ['connected', 'reconnecting', 'disconnected', 'error', 'signal', 'item', 'item-removed', 'clear', 'blob'];
  const before = new Set(shell.events());
  for (const name of duetNames) api.onDuetEvent(name, () => {});
  assert.deepEqual(shell.events().filter((e) => !before.has(e)).sort(), duetNames.map((n) => `duet:${n}`).sort());

  api.onEmbedEvent('download-finished', () => {});
  assert.equal(shell.listenerCount('embed-download-finished'), 1);

  for (const [member, name] of [['onDuetEvent', 'message'], ['onDuetEvent', 'duet:item'], ['onWriterRemoteEvent', 'stroke'], ['onEmbedEvent', 'embed-url']]) {
    logs.length = 0;
    const stop = api[member](name, () => {});
    assert.equal(typeof stop, 'function');
    assert.doesNotThrow(stop);
    assert.ok(logs.some((l) => l.level === 'error' && l.text.includes(`${member}: unknown event`)), `${member}(${name})`);
  }
  assert.equal(shell.listenerCount('writer-remote-stroke'), 0);
  assert.equal(typeof api.onDuetEvent('item', 'not a function'), 'function');
}));

test('listeners without an event interface, or with one that throws, raise nothing', async (t) => {
  const shells = {
    'no listen': { shell: { invoke: () => Promise.resolve(null) } },
    'throwing listen': fakeShell({}, { listenThrows: true }),
  };
  for (const [label, shell] of Object.entries(shells)) {
    await t.test(label, withBridge({ shell }, async ({ api }) => {
      for (const [member, , , , unsubscribes] of LISTENER_CASES) {
        const returned = api[member](() => {});
        assert.equal(typeof returned, unsubscribes ? 'function' : 'undefined', member);
        if (unsubscribes) assert.doesNotThrow(returned);
      }
      assert.doesNotThrow(api.onDuetEvent('item', () => {}));
      assert.deepEqual(plain(await api.cloudHttpStream({ url: 'https://a.example/' })),
        { success: false, error: 'stream listen unavailable', networkError: true });
    }));
  }
});

test('cloudHttpStream listens first, relays its own chunks and settles once on the end event', withBridge({}, async ({ api, shell, logs }) => {
  let listeningAtCall = null;
  shell.answers.cloud_http_stream = (args) => {
    listeningAtCall = shell.listenerCount('cloud-http-stream');
    // The host relays the body as events, then answers.
    shell.emit('cloud-http-stream', { requestId: 'other', kind: 'data', chunk: 'not ours' });
    shell.emit('cloud-http-stream', { requestId: args.requestId, kind: 'data', chunk: 'a' });
    shell.emit('cloud-http-stream', { requestId: args.requestId, kind: 'data', chunk: '' });
    shell.emit('cloud-http-stream', { requestId: args.requestId, kind: 'data', chunk: 'b' });
    shell.emit('cloud-http-stream', { requestId: args.requestId, kind: 'end', status: 200 });
    shell.emit('cloud-http-stream', { requestId: args.requestId, kind: 'end', error: 'late', status: 500 });
    return { success: true, status: 200 };
  };
  const chunks = [];
  const opts = { url: 'https://a.example/s', method: 'POST', headers: { a: 'b' }, body: '{}', timeout: 1000, bodyEncoding: 'utf8', onChunk: (c) => chunks.push(c) };
  const result = await api.cloudHttpStream(opts);
  assert.deepEqual(plain(result), { success: true, status: 200 });
  assert.deepEqual(chunks, ['a', 'b']);
  assert.equal(listeningAtCall, 1, 'the listener is in place before the command');
  const sent = shell.calls[0];
  assert.equal(sent.name, 'cloud_http_stream');
  assert.match(sent.args.requestId, /^http_\d+_[0-9a-z]{6}$/);
  const { requestId, ...rest } = sent.args;
  const { onChunk, ...expectedRest } = opts;
  assert.deepEqual(rest, expectedRest);
  assert.equal(shell.listenerCount('cloud-http-stream'), 0, 'the listener is removed');
  assert.deepEqual(logs.filter((l) => l.level !== 'log'), []);
}));

test('cloudHttpStream failure paths', async (t) => {
  const cases = [
    ['an end event with an error', (args, shell) => {
      shell.emit('cloud-http-stream', { requestId: args.requestId, kind: 'end', error: 'HTTP 502', status: 502 });
      return { success: false, error: 'HTTP 502', status: 502 };
    }, { success: false, error: 'HTTP 502', status: 502, networkError: true }],
    ['a failed answer before any end event', () => ({ success: false, error: 'url is required' }),
      { success: false, error: 'url is required' }],
    ['a rejected command', () => { throw 'Command cloud_http_stream not found'; },
      { success: false, error: 'Command cloud_http_stream not found', networkError: true }],
  ];
  for (const [label, answer, expected] of cases) {
    const shell = fakeShell();
    shell.answers.cloud_http_stream = (args) => answer(args, shell);
    await t.test(label, withBridge({ shell }, async ({ api }) => {
      assert.deepEqual(plain(await api.cloudHttpStream({ requestId: 'r7', url: 'https://a.example/' })), expected);
      assert.equal(shell.listenerCount('cloud-http-stream'), 0);
    }));
  }
  await t.test('a throwing onChunk is logged and the stream goes on', withBridge({}, async ({ api, shell, logs }) => {
    shell.answers.cloud_http_stream = (args) => {
      shell.emit('cloud-http-stream', { requestId: args.requestId, kind: 'data', chunk: 'x' });
      shell.emit('cloud-http-stream', { requestId: args.requestId, kind: 'end', status: 200 });
      return { success: true, status: 200 };
    };
    const result = await api.cloudHttpStream({ requestId: 'r8', onChunk: () => { throw new Error('chunk broke'); } });
    assert.deepEqual(plain(result), { success: true, status: 200 });
    assert.ok(logs.some((l) => l.level === 'error' && l.text.includes('chunk broke')));
  }));
});

test('window.confirm asks the host message box and answers a promise of the choice', async (t) => {
  const cases = [
    ['Ok', ['Delete it?'], true, 'Delete it?'],
    ['Cancel', ['Delete it?'], false, 'Delete it?'],
    ['Ok', [], true, ''],
    ['Ok', [42], true, '42'],
    [null, ['x'], false, 'x'],
  ];
  for (const [answer, args, expected, message] of cases) {
    await t.test(`${JSON.stringify(args)} answered ${answer}`, withBridge({ shell: fakeShell({ 'plugin:dialog|message': answer }) }, async ({ window, shell }) => {
      const result = window.confirm(...args);
      assert.equal(typeof result.then, 'function');
      assert.equal(await result, expected);
      assert.deepEqual(shell.calls, [{ name: 'plugin:dialog|message', args: { message, title: 'Vantrel', buttons: 'OkCancel' } }]);
    }));
  }
  await t.test('a box that cannot open answers false', withBridge({}, async ({ window }) => {
    assert.equal(await window.confirm('x'), false);
  }));
});

test('without the shell interface the script defines nothing and raises nothing', withBridge({ noShell: true }, ({ window, document, logs }) => {
  assert.equal(window.electronAPI, undefined);
  const answer = window.confirm('x');
  assert.ok(!(answer && typeof answer.then === 'function'), 'confirm is left as it was');
  assert.equal(document.documentElement.className, '');
  assert.deepEqual(logs, []);
}));
