/*
 * Google Drive sync: registers C.googleDrive (sign-in, tokens and the Drive calls) and
 * C.googleDriveSync, the sync provider that mirrors the data folder's payload into the Drive
 * folder "VantrelMagic". Needs C.api (googleOauthClientConfig, cloudOAuthAuthorize,
 * cloudHttpRequest, cloudReadConfig, cloudWriteConfig, readFile, readFileBase64, writeFile,
 * ensureDir, rename, fileExists, getFileModTime; readFilesBase64Async where present),
 * C.syncPayload, C.folderSync (its local listings, vfs and, where the host has it, readTree)
 * and C.state.vantrelPath.
 *
 * Sign-in is OAuth 2.0 with PKCE in the host's sign-in window (the host adds and checks
 * `state`); tokens live only in the credentials record, which the host keeps sealed, and go
 * nowhere but Drive's Authorization header and the token forms: no log line, toast or error
 * text carries them. Every Drive call goes through the host's relay and must answer 2xx; a
 * 401 renews the token once (concurrent calls share one renewal) and retries once.
 *
 * Drive is outside input: a child whose name is not one safe segment is skipped and logged,
 * two children of one name resolve to the newest (logged), listings follow nextPageToken to
 * the end, and a failed lookup or listing throws rather than reading as "missing", so a
 * failed call never makes a remote file look absent (and overwritten). A page travels with
 * its page.json last both ways; a page copied in under a new number lands in a hidden folder
 * renamed when whole. A copy answers {success: false, error} when any of its files failed.
 *
 * A sync runs as the engine's batched run: every entry's steps start at once and a few pages
 * are copied side by side, with Drive requests and pages in flight bounded; a folder is looked
 * up or made once however many pages ask for it together.
 */
(function (C) {
  'use strict';

  const MIRROR = 'VantrelMagic';
  const FOLDER_MIME = 'application/vnd.google-apps.folder';
  const META_FILE = '.sync-metadata.json';
  const SCOPE = 'https://www.googleapis.com/auth/drive.file';
  const FORK_PREFIX = '.sync-fork-';
  const EARLY_MS = 60000;
  const NO_LINKS = Object.freeze({ noLinks: true });
  const DEFAULT_ENDPOINTS = Object.freeze({
    authUri: 'https://accounts.google.com/o/oauth2/v2/auth',
    tokenUri: 'https://oauth2.googleapis.com/token',
    driveApiBase: 'https://www.googleapis.com',
    driveUploadBase: 'https://www.googleapis.com/upload',
  });
  const NOT_CONFIGURED = 'OAuth is not configured. Copy google-oauth.json.example to google-oauth.json.';
  const TEXT_EXTS = ['.json', '.html', '.txt', '.md', '.css', '.js', '.csv', '.svg'];
  const CONTENT_TYPES = {
    '.json': 'application/json', '.html': 'text/html', '.txt': 'text/plain', '.md': 'text/plain',
    '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.gif': 'image/gif',
    '.webp': 'image/webp', '.webm': 'audio/webm',
  };

  const api = () => C.api || {};
  const P = () => C.syncPayload;
  const localRoot = () => C.state.vantrelPath;
  const join = (...parts) => C.joinPath(...parts);

  // ---------------------------------------------------------------------------------------
  // Pure helpers

  function extOf(name) {
    const at = String(name).lastIndexOf('.');
    return at < 0 ? '' : String(name).slice(at).toLowerCase();
  }
  const isTextName = (name) => TEXT_EXTS.indexOf(extOf(name)) >= 0;
  const contentTypeFor = (name) => CONTENT_TYPES[extOf(name)] || 'application/octet-stream';

  // A name or id inside a Drive query: single-quoted, backslash and quote escaped.
  function quote(text) {
    return `'${String(text).replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`;
  }

  function timeOf(value) {
    const t = Date.parse(value);
    return Number.isFinite(t) ? t : 0;
  }

  function form(fields) {
    return Object.keys(fields).filter((k) => fields[k] !== undefined && fields[k] !== null)
      .map((k) => `${encodeURIComponent(k)}=${encodeURIComponent(fields[k])}`).join('&');
  }

  function withQuery(base, query) {
    return `${base}${String(base).indexOf('?') >= 0 ? '&' : '?'}${query}`;
  }

  function parseJson(text) {
    try {
      return { ok: true, value: JSON.parse(text) };
    } catch {
      return { ok: false, value: null };
    }
  }

  const is2xx = (status) => Number(status) >= 200 && Number(status) < 300;

  // PKCE: a 64-character verifier from the unreserved characters and its S256 challenge.
  const VERIFIER_CHARS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~';
  function cryptoApi() {
    const g = typeof window !== 'undefined' ? window : globalThis;
    return g.crypto && g.crypto.subtle ? g.crypto : globalThis.crypto;
  }
  function makeVerifier() {
    const bytes = new Uint8Array(64);
    cryptoApi().getRandomValues(bytes);
    return Array.from(bytes, (b) => VERIFIER_CHARS[b % VERIFIER_CHARS.length]).join('');
  }
  async function challengeFor(verifier) {
    const data = new TextEncoder().encode(verifier);
    const digest = new Uint8Array(await cryptoApi().subtle.digest('SHA-256', data));
    let bin = '';
    digest.forEach((b) => { bin += String.fromCharCode(b); });
    return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  // ---------------------------------------------------------------------------------------
  // The OAuth client, read once per page session

  let clientRead = null; // promise of {client, error}

  function loadClient() {
    if (!clientRead) {
      clientRead = Promise.resolve()
        .then(() => api().googleOauthClientConfig())
        .then((reply) => {
          if (!reply || reply.configured !== true || !reply.clientId || !reply.clientSecret) {
            return { client: null, error: (reply && reply.error) || NOT_CONFIGURED };
          }
          const client = {
            clientId: reply.clientId,
            clientSecret: reply.clientSecret,
            redirectUri: reply.redirectUri || 'http://localhost/oauth2callback',
          };
          Object.keys(DEFAULT_ENDPOINTS).forEach((k) => {
            client[k] = typeof reply[k] === 'string' && reply[k] ? reply[k] : DEFAULT_ENDPOINTS[k];
          });
          return { client, error: null };
        }, (err) => ({ client: null, error: (err && err.message) || NOT_CONFIGURED }));
      clientRead.then((r) => { loaded = r; });
    }
    return clientRead;
  }
  let loaded = null;

  const isConfigured = () => Boolean(loaded && loaded.client);
  const configError = () => (loaded && loaded.error) || (loaded ? '' : NOT_CONFIGURED);
  const endpoints = () => (loaded && loaded.client) || DEFAULT_ENDPOINTS;

  // ---------------------------------------------------------------------------------------
  // Tokens

  async function postForm(url, fields) {
    return api().cloudHttpRequest({
      url,
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: form(fields),
    });
  }

  // A token endpoint's reply: {ok, json} or {error}.
  function tokenReply(reply, failed, unparsable) {
    if (!reply || !reply.success) return { error: (reply && reply.error) || failed };
    const parsed = parseJson(reply.body);
    if (!parsed.ok || !parsed.value || typeof parsed.value !== 'object') return { error: unparsable };
    const json = parsed.value;
    if (is2xx(reply.status) && typeof json.access_token === 'string' && json.access_token) {
      return { ok: true, json };
    }
    return { error: typeof json.error_description === 'string' && json.error_description ? json.error_description : failed };
  }

  function expiryFrom(json) {
    const seconds = Number(json.expires_in);
    return Date.now() + (Number.isFinite(seconds) ? seconds : 3600) * 1000;
  }

  async function authorize() {
    const { client, error } = await loadClient();
    if (!client) return { success: false, error };
    const verifier = makeVerifier();
    const authUrl = withQuery(client.authUri, form({
      client_id: client.clientId,
      redirect_uri: client.redirectUri,
      response_type: 'code',
      scope: SCOPE,
      access_type: 'offline',
      prompt: 'consent',
      code_challenge: await challengeFor(verifier),
      code_challenge_method: 'S256',
    }));
    const answer = await api().cloudOAuthAuthorize({ authUrl, redirectUri: client.redirectUri });
    if (!answer || answer.success !== true || !answer.code) {
      return { success: false, error: (answer && answer.error) || 'Authorization failed' };
    }
    const reply = tokenReply(await postForm(client.tokenUri, {
      code: answer.code,
      client_id: client.clientId,
      client_secret: client.clientSecret,
      redirect_uri: client.redirectUri,
      grant_type: 'authorization_code',
      code_verifier: verifier,
    }), 'Token exchange failed', 'Invalid token response');
    if (!reply.ok) return { success: false, error: reply.error };
    const tokens = {
      success: true,
      accessToken: reply.json.access_token,
      refreshToken: typeof reply.json.refresh_token === 'string' ? reply.json.refresh_token : null,
      expiresAt: expiryFrom(reply.json),
    };
    remember({ provider: 'googledrive', accessToken: tokens.accessToken,
      refreshToken: tokens.refreshToken, expiresAt: tokens.expiresAt });
    return tokens;
  }

  async function refreshAccessToken(refreshToken) {
    const { client, error } = await loadClient();
    if (!client) return { success: false, error };
    const reply = tokenReply(await postForm(client.tokenUri, {
      refresh_token: refreshToken,
      client_id: client.clientId,
      client_secret: client.clientSecret,
      grant_type: 'refresh_token',
    }), 'Token refresh failed', 'Invalid refresh response');
    if (!reply.ok) return { success: false, error: reply.error };
    return {
      success: true,
      accessToken: reply.json.access_token,
      refreshToken: typeof reply.json.refresh_token === 'string' && reply.json.refresh_token
        ? reply.json.refresh_token : null,
      expiresAt: expiryFrom(reply.json),
    };
  }

  // The credentials record as last read or written here; read again at each availability
  // check (the start of every sync), so a record changed elsewhere is seen.
  let record = null;
  let renewing = null; // the one renewal in flight

  function remember(value) {
    record = value && typeof value === 'object' ? Object.assign({}, value) : null;
  }

  async function readRecord() {
    remember(await api().cloudReadConfig());
    return record;
  }

  const usable = (rec) => rec && rec.provider === 'googledrive' &&
    typeof rec.accessToken === 'string' && rec.accessToken !== '';

  // One renewal at a time; every caller waiting on it gets its token (or null).
  function renew(rec) {
    if (!renewing) {
      renewing = (async () => {
        if (!rec.refreshToken) return null;
        const fresh = await refreshAccessToken(rec.refreshToken);
        if (!fresh.success) {
          console.warn(`[sync] Drive token refresh failed: ${fresh.error}`);
          return null;
        }
        const next = Object.assign({}, rec, {
          accessToken: fresh.accessToken,
          expiresAt: fresh.expiresAt,
          refreshToken: fresh.refreshToken || rec.refreshToken,
        });
        remember(next);
        await api().cloudWriteConfig(next);
        return next.accessToken;
      })().finally(() => { renewing = null; });
    }
    return renewing;
  }

  // A token near its end is renewed before use, once per sync at most: a token whose whole
  // life is shorter than the early margin would otherwise be renewed before every call. Past
  // that, the server's 401 renews it.
  let renewedEarly = false;

  async function getValidToken(fresh) {
    if (renewing) return renewing;
    const rec = fresh || !record ? await readRecord() : record;
    if (!usable(rec)) return null;
    const expiresAt = Number(rec.expiresAt) || 0;
    if (Date.now() >= expiresAt - EARLY_MS && !renewedEarly) {
      renewedEarly = true;
      return renew(rec);
    }
    return rec.accessToken;
  }

  // After a 401 with `token`: renewed once, or the token another caller's renewal brought.
  async function tokenAfter401(token) {
    if (renewing) return renewing;
    if (record && usable(record) && record.accessToken !== token) return record.accessToken;
    if (!usable(record)) return null;
    return renew(record);
  }

  async function isAvailable() {
    resetRun();
    renewedEarly = false;
    return Boolean(await getValidToken(true));
  }

  // Forgets the remembered record and the session's Drive ids (after connecting or
  // disconnecting).
  function forget() {
    record = null;
    mirrorId = null;
    resetRun();
  }

  // ---------------------------------------------------------------------------------------
  // Work side by side

  // At most `limit` calls of `fn` at once; the others wait their turn in order.
  function limiter(limit) {
    let active = 0;
    const waiting = [];
    return async (fn) => {
      if (active >= limit) await new Promise((resolve) => waiting.push(resolve));
      else active += 1;
      try {
        return await fn();
      } finally {
        const next = waiting.shift();
        if (next) next();
        else active -= 1;
      }
    };
  }

  // Drive answers several requests at once far sooner than one after another, and a sync
  // copies a few pages side by side (the engine's batched runs); both are bounded, so Drive
  // is not flooded and only a few pages' files are held at a time.
  const REQUESTS_AT_ONCE = 6;
  const PAGES_AT_ONCE = 4;
  const inTurn = limiter(REQUESTS_AT_ONCE);
  const pageInTurn = limiter(PAGES_AT_ONCE);

  // The calls to the host in flight, for the engine's batched run: it waits on them
  // (flushCopies) rather than spinning while the pages' copies are under way.
  let batching = false;
  let busy = 0;
  let whenSettled = [];

  function tracked(task) {
    busy += 1;
    return Promise.resolve(task).finally(() => {
      busy -= 1;
      whenSettled.splice(0).forEach((resolve) => resolve());
    });
  }

  // ---------------------------------------------------------------------------------------
  // Drive calls

  // One Drive call: {success, status, body} for a 2xx answer, else {success: false, error}.
  async function drive(what, path, opts = {}) {
    await loadClient(); // where Drive is reached comes with the client
    let token = await getValidToken();
    if (!token) return { success: false, error: 'Not authenticated' };
    const url = /^http/i.test(path) ? path : `${endpoints().driveApiBase}${path}`;
    const send = (t) => tracked(inTurn(() => api().cloudHttpRequest(Object.assign({}, opts, {
      url,
      headers: Object.assign({}, opts.headers, { Authorization: `Bearer ${t}` }),
    }))));
    let reply = await send(token);
    if (reply && reply.success && Number(reply.status) === 401) {
      token = await tokenAfter401(token);
      if (!token) return { success: false, error: 'Not authenticated' };
      reply = await send(token);
    }
    if (!reply || !reply.success) return { success: false, error: (reply && reply.error) || `Drive ${what} failed` };
    if (!is2xx(reply.status)) return { success: false, status: reply.status, error: `Drive ${what} failed: HTTP ${reply.status}` };
    return reply;
  }

  function must(reply) {
    if (!reply.success) throw new Error(reply.error);
    return reply;
  }

  function jsonOf(reply, what) {
    const parsed = parseJson(reply.body);
    if (!parsed.ok || !parsed.value || typeof parsed.value !== 'object') {
      throw new Error(`Drive ${what} failed: unreadable answer`);
    }
    return parsed.value;
  }

  const FILES = '/drive/v3/files';

  // Every child matching the query, following nextPageToken to the end.
  async function listQuery(q, fields, what) {
    const out = [];
    let pageToken = null;
    const seenTokens = new Set();
    do {
      const query = form({ q, fields: `nextPageToken,files(${fields})`, pageSize: 1000,
        pageToken: pageToken || undefined });
      const json = jsonOf(must(await drive(what, `${FILES}?${query}`)), what);
      (Array.isArray(json.files) ? json.files : []).forEach((f) => {
        if (f && typeof f === 'object' && typeof f.id === 'string') out.push(f);
      });
      pageToken = typeof json.nextPageToken === 'string' && json.nextPageToken ? json.nextPageToken : null;
      if (pageToken && seenTokens.has(pageToken)) throw new Error(`Drive ${what} failed: the listing repeats`);
      if (pageToken) seenTokens.add(pageToken);
    } while (pageToken);
    return out;
  }

  // The children of a listing by name: unsafe names skipped, the newest of two alike kept.
  function indexByName(files) {
    const byName = new Map();
    for (const f of files) {
      if (!P().isSafeSegment(f.name)) {
        P().logUnsafe(f.name);
        continue;
      }
      const had = byName.get(f.name);
      if (had) {
        const newer = timeOf(f.modifiedTime) > timeOf(had.modifiedTime) ? f : had;
        console.warn(`[sync] two Drive entries named ${f.name}; the newest is used`);
        byName.set(f.name, newer);
      } else {
        byName.set(f.name, f);
      }
    }
    return byName;
  }

  const isFolder = (f) => Boolean(f) && f.mimeType === FOLDER_MIME;

  async function listFilesInFolder(parentId) {
    const files = await listQuery(`${quote(parentId)} in parents and trashed = false`,
      'id,name,mimeType,modifiedTime', 'listing');
    return Array.from(indexByName(files).values());
  }

  async function findFileInFolder(name, parentId) {
    if (!P().isSafeSegment(name)) return null;
    const files = await listQuery(
      `name = ${quote(name)} and ${quote(parentId)} in parents and trashed = false`,
      'id,name,modifiedTime,mimeType', 'lookup');
    return indexByName(files.filter((f) => f.name === name)).get(name) || null;
  }

  async function getFileMetadata(id) {
    const reply = must(await drive('lookup', `${FILES}/${encodeURIComponent(id)}?fields=id,name,modifiedTime,size`));
    return jsonOf(reply, 'lookup');
  }

  async function createFolder(name, parentId) {
    const body = { name, mimeType: FOLDER_MIME };
    if (parentId) body.parents = [parentId];
    const reply = must(await drive('folder creation', `${FILES}?fields=id`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    }));
    const id = jsonOf(reply, 'folder creation').id;
    if (typeof id !== 'string' || !id) throw new Error('Drive folder creation failed: no id');
    const made = { id, name, mimeType: FOLDER_MIME, modifiedTime: null };
    madeIn(parentId);
    if (kids.has(parentId)) kids.get(parentId).set(name, made);
    fresh.add(id);
    return made;
  }

  async function createFile(name, parentId) {
    const reply = must(await drive('upload', `${FILES}?fields=id`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name, parents: [parentId] }),
    }));
    const id = jsonOf(reply, 'upload').id;
    if (typeof id !== 'string' || !id) throw new Error('Drive upload failed: no id');
    madeIn(parentId);
    return id;
  }

  async function writeContent(id, name, data, base64) {
    await loadClient();
    const opts = {
      method: 'PATCH',
      headers: { 'Content-Type': contentTypeFor(name) },
      body: data,
    };
    if (base64) opts.bodyEncoding = 'base64';
    must(await drive('upload',
      `${endpoints().driveUploadBase}${FILES}/${encodeURIComponent(id)}?uploadType=media`, opts));
  }

  async function readContent(id, name) {
    const opts = isTextName(name) ? {} : { responseType: 'binary' };
    return must(await drive('download', `${FILES}/${encodeURIComponent(id)}?alt=media`, opts)).body;
  }

  // ---------------------------------------------------------------------------------------
  // Folders below the mirror

  let mirrorId = null; // kept for the page session
  let kids = new Map(); // folder id -> Map name -> child, listed once per sync
  let fresh = new Set(); // folders just made, not yet filled nor listed

  function resetRun() {
    kids = new Map();
    fresh = new Set();
    forgetLocalTrees();
  }

  function madeIn(parentId) {
    if (parentId) fresh.delete(parentId);
  }

  // A folder's children by name, as Drive lists them now: none, unasked, for a folder this
  // module has just made and put nothing into (once only: a later look lists it).
  async function currentChildren(folderId) {
    if (fresh.delete(folderId)) return new Map();
    return indexByName(await listFilesInFolder(folderId));
  }

  // Pages are copied side by side, so two of them may look for or make the same folder at
  // once: such a lookup runs once and both get its answer, and a folder is never made twice.
  const running = new Map(); // key -> promise of the lookup in flight

  function once(key, fn) {
    if (running.has(key)) return running.get(key);
    const task = Promise.resolve().then(fn).finally(() => running.delete(key));
    running.set(key, task);
    return task;
  }

  async function findMirror() {
    if (mirrorId) return mirrorId;
    return once('mirror', async () => {
      if (mirrorId) return mirrorId;
      const files = await listQuery(
        `name = ${quote(MIRROR)} and mimeType = ${quote(FOLDER_MIME)} and trashed = false`,
        'id,name,modifiedTime', 'lookup');
      const found = indexByName(files.filter((f) => f.name === MIRROR)).get(MIRROR);
      if (found) mirrorId = found.id;
      return mirrorId;
    });
  }

  function ensureVantrelFolder() {
    return once('mirror made', async () => {
      try {
        if (await findMirror()) return mirrorId;
        mirrorId = (await createFolder(MIRROR, null)).id;
        return mirrorId;
      } catch (err) {
        console.warn(`[sync] ${err.message}`);
        return null;
      }
    });
  }

  async function childrenOf(folderId) {
    if (kids.has(folderId)) return kids.get(folderId);
    return once(`children ${folderId}`, async () => {
      if (!kids.has(folderId)) kids.set(folderId, indexByName(await listFilesInFolder(folderId)));
      return kids.get(folderId);
    });
  }

  function childFolder(parentId, name, create) {
    return once(`${create ? 'make' : 'find'} ${parentId}/${name}`, async () => {
      const children = await childrenOf(parentId);
      const found = children.get(name);
      if (found && isFolder(found)) return found.id;
      if (!create) return null;
      const made = await createFolder(name, parentId);
      children.set(name, made);
      return made.id;
    });
  }

  // The folder at a relative path below the mirror (created when asked), or null.
  async function folderAt(segments, create) {
    let id = create ? await ensureVantrelFolder() : await findMirror();
    for (const name of segments) {
      if (!id) return null;
      if (!P().isSafeSegment(name)) throw new Error(`unsafe path: ${segments.join('/')}`);
      id = await childFolder(id, name, create);
    }
    return id || null;
  }

  async function nodeAt(rel) {
    const segments = P().posixJoin(rel).split('/');
    const parent = await folderAt(segments.slice(0, -1), false);
    return parent ? findFileInFolder(segments[segments.length - 1], parent) : null;
  }

  // ---------------------------------------------------------------------------------------
  // Copies of whole folders

  // The files of one folder travel a few at a time, so reading one file here overlaps the
  // transfer of another; the page file still goes alone once every other file has arrived.
  const FILES_IN_FLIGHT = 4;

  async function inPool(items, fn) {
    let next = 0;
    let failure = null;
    const worker = async () => {
      while (!failure && next < items.length) {
        const item = items[next];
        next += 1;
        try {
          await fn(item);
        } catch (err) {
          failure = failure || err;
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(FILES_IN_FLIGHT, items.length) }, worker));
    if (failure) throw failure;
  }

  // The page file apart from the rest of a folder's files.
  function splitPageFile(files, nameOf) {
    const last = files.filter((f) => nameOf(f) === P().PAGE_FILE);
    return { rest: files.filter((f) => last.indexOf(f) < 0), last };
  }

  // Read without holding the page up where the bridge can, so transfers keep moving.
  function readLocal(path, name) {
    const a = api();
    if (typeof a.readFileAsync === 'function') return a.readFileAsync(path, isTextName(name) ? 'utf8' : 'base64');
    return isTextName(name) ? a.readFile(path) : a.readFileBase64(path);
  }

  // ---------------------------------------------------------------------------------------
  // Local page folders, listed and read in few host calls

  // Each request to the file service costs milliseconds, far more than the file it reads, so
  // where the host can list a whole folder in one call (C.folderSync.readTree) and read many
  // files in one request (readFilesBase64Async), a page's times, names and bytes come from
  // those. A folder is listed once per sync and its listing kept until this module writes a
  // local file; a time asked again after a push is the one read before it, so a change made
  // while the page was being sent still counts as a change next time. Links are never read
  // through: a page folder that is a link is not listed (its times are read as before), and a
  // link inside one is left out as before.
  let localTrees = new Map(); // folder path -> promise of its listing, null where unlisted

  function forgetLocalTrees() {
    localTrees = new Map();
  }

  function localTree(dir) {
    const F = C.folderSync;
    if (!F || typeof F.canListTrees !== 'function' || !F.canListTrees()) return Promise.resolve(null);
    if (!localTrees.has(dir)) {
      localTrees.set(dir, tracked(Promise.resolve().then(() => F.readTree(dir))).catch((err) => {
        console.warn(`[sync] ${dir} not listed at once: ${(err && err.message) || err}`);
        return null;
      }));
    }
    return localTrees.get(dir);
  }

  // The page file's time in a listed folder; what the listing cannot say is read as before.
  async function localPageTime(dir) {
    const tree = await localTree(dir);
    const entry = tree && tree.byPath.get(P().PAGE_FILE);
    if (!tree || (entry && (entry.isLink || entry.isDir))) return localTime(join(dir, P().PAGE_FILE));
    return entry ? entry.mtime : 0;
  }

  // The entries of a listed folder (rel "" for its top) in the form vfs.readDir answers.
  function listedEntries(tree, rel) {
    return (tree.kids.get(rel) || []).map((e) => ({ name: e.name, isDir: e.isDir, isLink: e.isLink }));
  }

  const READ_BYTES = 4 << 20; // one read request's worth
  const READ_FILES = 64;

  // The files of a listed folder read in runs of a few megabytes, one request a run, the run
  // after the one asked for read ahead; a file's text is let go once it has been taken.
  function folderReader(dir, tree) {
    const files = [];
    const walk = (rel) => (tree.kids.get(rel) || []).forEach((e) => {
      if (e.isLink || P().isExcludedName(e.name) || !P().isSafeSegment(e.name)) return;
      if (e.isDir) walk(e.path);
      else files.push(e);
    });
    walk('');
    const runs = [];
    let run = null;
    files.forEach((f) => {
      if (!run || run.files.length >= READ_FILES || (run.bytes > 0 && run.bytes + f.size > READ_BYTES)) {
        run = { files: [], bytes: 0, read: null };
        runs.push(run);
      }
      run.files.push(f);
      run.bytes += f.size;
    });
    const runOf = new Map();
    runs.forEach((r, at) => r.files.forEach((f) => runOf.set(f.path, at)));
    const start = (at) => {
      const r = runs[at];
      if (!r || r.read) return;
      const paths = r.files.map((f) => join(dir, ...f.path.split('/')));
      r.read = tracked(api().readFilesBase64Async(paths)).then((answers) => {
        const byPath = new Map();
        r.files.forEach((f, i) => byPath.set(f.path, answers[i] || { error: 'no answer' }));
        return byPath;
      });
      r.read.catch(() => {});
    };
    return {
      start: () => start(0),
      // The file's bytes in Base64, or null when it was not among those listed.
      async take(rel) {
        const at = runOf.get(rel);
        if (at === undefined) return null;
        start(at);
        start(at + 1);
        const byPath = await runs[at].read;
        const answer = byPath.get(rel);
        byPath.delete(rel);
        if (!answer || typeof answer.text !== 'string') throw new Error((answer && answer.error) || `Could not read ${rel}`);
        return answer.text;
      },
    };
  }

  // One local file into a Drive folder: into the existing child of that name unless that
  // child is a folder, else into a new file. From a listed folder the bytes travel as they
  // are (Base64 to the relay), whatever the file's kind.
  async function putFile(path, name, parentId, existing, from) {
    const listed = from ? await from.reader.take(from.rel) : null;
    const data = listed === null ? await readLocal(path, name) : listed;
    const id = existing && !isFolder(existing) ? existing.id : await createFile(name, parentId);
    await writeContent(id, name, data, listed !== null || !isTextName(name));
  }

  // `from`: where the folder lies in its page's listing ({tree, rel, reader}), when listed.
  async function uploadFolder(localDir, folderId, from) {
    let entries;
    try {
      entries = from ? listedEntries(from.tree, from.rel) : await C.folderSync.vfs.readDir(localDir);
    } catch {
      return { success: false, error: `Could not read ${localDir}` };
    }
    const inside = (name) => (from ? Object.assign({}, from, { rel: from.rel ? `${from.rel}/${name}` : name }) : null);
    try {
      const children = await currentChildren(folderId);
      const usable = (entries || []).filter((e) => e && !P().isExcludedName(e.name) &&
        !e.isLink && P().isSafeSegment(e.name));
      const put = (entry) => putFile(join(localDir, entry.name), entry.name, folderId,
        children.get(entry.name), inside(entry.name));
      const { rest, last } = splitPageFile(usable.filter((e) => !e.isDir), (e) => e.name);
      await inPool(rest, put);
      for (const entry of usable.filter((e) => e.isDir)) {
        const child = children.get(entry.name);
        let id = child && isFolder(child) ? child.id : null;
        if (!id) id = (await createFolder(entry.name, folderId)).id;
        const inner = await uploadFolder(join(localDir, entry.name), id, inside(entry.name));
        if (!inner.success) return inner;
      }
      await inPool(last, put);
      return { success: true };
    } catch (err) {
      return { success: false, error: (err && err.message) || 'Drive upload failed' };
    }
  }

  // A local page folder's listing with its files being read, or null where it is not listed;
  // begun before the Drive folder is found or made, so the two overlap.
  async function listedPage(localDir) {
    if (typeof api().readFilesBase64Async !== 'function') return null;
    const tree = await localTree(localDir);
    if (!tree || !tree.byPath.size) return null;
    const reader = folderReader(localDir, tree);
    reader.start();
    return { tree, rel: '', reader };
  }

  // A local page folder into the Drive folder that `folder` (a promise) names.
  async function uploadPage(localDir, folder, failure) {
    const listed = listedPage(localDir);
    listed.catch(() => {});
    let id = null;
    try {
      id = await folder;
    } catch {
      id = null;
    }
    if (!id) return { success: false, error: failure };
    return uploadFolder(localDir, id, await listed);
  }

  async function downloadFolder(folderId, localDir) {
    forgetLocalTrees(); // what is listed here no longer holds
    try {
      api().ensureDir(localDir, NO_LINKS);
      const children = (await listFilesInFolder(folderId))
        .filter((f) => !P().isExcludedName(f.name));
      const fetchFile = async (child) => {
        const body = await readContent(child.id, child.name);
        api().writeFile(join(localDir, child.name), body, isTextName(child.name) ? 'utf8' : 'base64', NO_LINKS);
      };
      for (const child of children.filter(isFolder)) {
        const inner = await downloadFolder(child.id, join(localDir, child.name));
        if (!inner.success) return inner;
      }
      const { rest, last } = splitPageFile(children.filter((f) => !isFolder(f)), (f) => f.name);
      await inPool(rest, fetchFile);
      await inPool(last, fetchFile);
      return { success: true };
    } catch (err) {
      return { success: false, error: (err && err.message) || 'Drive download failed' };
    }
  }

  // Into a hidden folder beside the pages, renamed to the page's name once whole.
  async function downloadAsNew(folderId, parentDir, target) {
    const finalDir = join(parentDir, `page_${Number(target)}`);
    if (api().fileExists(finalDir)) return { success: false, error: `page_${Number(target)} already exists` };
    const hidden = join(parentDir, `${FORK_PREFIX}${Number(target)}-${Date.now()}`);
    const done = await downloadFolder(folderId, hidden);
    if (!done.success) return done;
    forgetLocalTrees();
    api().rename(hidden, finalDir);
    return done;
  }

  // ---------------------------------------------------------------------------------------
  // The module's own members over one root page

  async function uploadPageFolder(n, dataFolder) {
    const mirror = await ensureVantrelFolder();
    if (!mirror) return { success: false, error: 'Could not create VantrelVodud avarid' };
    return uploadPage(join(dataFolder || localRoot(), `page_${Number(n)}`),
      childFolder(mirror, `page_${Number(n)}`, true), 'Could not create page folder on cloud');
  }

  async function pageFolderOnDrive(n) {
    const mirror = await findMirror();
    if (!mirror) return { error: 'VantrelVodud avarid not found' };
    const id = await childFolder(mirror, `page_${Number(n)}`, false);
    return id ? { id } : { error: 'Page not found on cloud' };
  }

  async function downloadPageFolder(n, dataFolder, target) {
    try {
      const found = await pageFolderOnDrive(n);
      if (found.error) return { success: false, error: found.error };
      const root = dataFolder || localRoot();
      if (target !== undefined && target !== null) return downloadAsNew(found.id, root, target);
      return downloadFolder(found.id, join(root, `page_${Number(n)}`));
    } catch (err) {
      return { success: false, error: err.message };
    }
  }

  async function listCloudPages() {
    const mirror = await findMirror();
    if (!mirror) return [];
    return Array.from((await childrenOf(mirror)).values())
      .filter((f) => isFolder(f) && P().isPageFolderName(f.name))
      .map((f) => ({ name: f.name, id: f.id, modifiedTime: f.modifiedTime }));
  }

  async function uploadSyncMetadata(meta) {
    try {
      const mirror = await ensureVantrelFolder();
      if (!mirror) return { success: false, error: 'Could not create VantrelVodud avarid' };
      const existing = await findFileInFolder(META_FILE, mirror);
      const id = existing && !isFolder(existing) ? existing.id : await createFile(META_FILE, mirror);
      await writeContent(id, META_FILE, JSON.stringify(meta), false);
      return { success: true };
    } catch (err) {
      return { success: false, error: err.message };
    }
  }

  async function downloadSyncMetadata() {
    try {
      const mirror = await findMirror();
      const found = mirror ? await findFileInFolder(META_FILE, mirror) : null;
      if (!found || isFolder(found)) return null;
      const parsed = parseJson(await readContent(found.id, META_FILE));
      return parsed.ok && parsed.value && typeof parsed.value === 'object' ? parsed.value : null;
    } catch (err) {
      console.warn(`[sync] ${err.message}`);
      return null;
    }
  }

  // ---------------------------------------------------------------------------------------
  // The provider

  async function pageTime(segments) {
    const folder = await folderAt(segments, false);
    if (!folder) return 0;
    const file = await findFileInFolder(P().PAGE_FILE, folder);
    if (file && !isFolder(file)) return timeOf(file.modifiedTime);
    const meta = await getFileMetadata(folder);
    return timeOf(meta.modifiedTime);
  }

  const bookSegments = (bookId, n) => {
    if (!P().isSafeSegment(bookId)) throw new Error(`unsafe book id: ${bookId}`);
    return ['books', bookId, `page_${Number(n)}`];
  };
  const bookDir = (bookId) => join(localRoot(), 'books', bookId);

  function localTime(path) {
    try {
      return Number(api().getFileModTime(path)) || 0;
    } catch {
      return 0;
    }
  }

  async function copyBookPageFromRemote(bookId, n, target) {
    try {
      const folder = await folderAt(bookSegments(bookId, n), false);
      if (!folder) return { success: false, error: 'Book page not found on cloud' };
      api().ensureDir(bookDir(bookId), NO_LINKS);
      if (target !== undefined) return downloadAsNew(folder, bookDir(bookId), target);
      return downloadFolder(folder, join(bookDir(bookId), `page_${Number(n)}`));
    } catch (err) {
      return { success: false, error: err.message };
    }
  }

  async function walkFiles(folderId, prefix, out) {
    for (const child of await listFilesInFolder(folderId)) {
      if (P().isExcludedName(child.name)) continue;
      const rel = prefix ? `${prefix}/${child.name}` : child.name;
      if (isFolder(child)) await walkFiles(child.id, rel, out);
      else out.push({ relPath: rel, name: child.name });
    }
    return out;
  }

  function localRel(rel) {
    const clean = P().posixJoin(rel);
    if (!P().isSafeRelPath(clean)) throw new Error(`unsafe path: ${rel}`);
    return join(localRoot(), ...clean.split('/'));
  }

  const googleDriveSync = {
    isSyncFolderAvailable: () => true,
    isAvailable,
    listLeftoverForks: () => (C.folderSync && C.folderSync.listLeftoverForks
      ? C.folderSync.listLeftoverForks() : []),

    listLocalPages: () => C.folderSync.listPageFoldersIn(localRoot()),
    listRemotePages: async () => (await listCloudPages()).map((p) => p.name),
    getLocalPageModTime: (n) => localPageTime(join(localRoot(), `page_${Number(n)}`)),
    getRemotePageModTime: (n) => pageTime([`page_${Number(n)}`]),
    copyPageToRemote: (n) => pageInTurn(() => uploadPageFolder(n)),
    copyPageFromRemote: (n) => pageInTurn(() => downloadPageFolder(n)),
    copyPageFromRemoteAs: (n, target) => pageInTurn(() => downloadPageFolder(n, null, target)),

    listLocalBookIds: () => C.folderSync.listLocalBookIds(),
    listRemoteBookIds: async () => {
      const books = await folderAt(['books'], false);
      if (!books) return [];
      return Array.from((await childrenOf(books)).values())
        .filter((f) => isFolder(f) && !P().isExcludedName(f.name)).map((f) => f.name).sort();
    },
    listLocalBookPages: (bookId) => C.folderSync.listLocalBookPages(bookId),
    listRemoteBookPages: async (bookId) => {
      if (!P().isSafeSegment(bookId)) throw new Error(`unsafe book id: ${bookId}`);
      const book = await folderAt(['books', bookId], false);
      if (!book) return [];
      return C.folderSync.pageNumsFromNames(Array.from((await childrenOf(book)).values())
        .filter(isFolder).map((f) => f.name));
    },
    getLocalBookPageModTime: (bookId, n) => localPageTime(join(bookDir(bookId), `page_${Number(n)}`)),
    getRemoteBookPageModTime: (bookId, n) => pageTime(bookSegments(bookId, n)),
    copyBookPageToRemote: (bookId, n) => pageInTurn(() => {
      let folder = null;
      try {
        folder = folderAt(bookSegments(bookId, n), true);
      } catch (err) {
        folder = Promise.reject(err);
      }
      return uploadPage(join(bookDir(bookId), `page_${Number(n)}`), folder,
        'Could not create book page folder');
    }),
    copyBookPageFromRemote: (bookId, n) => pageInTurn(() => copyBookPageFromRemote(bookId, n)),
    copyBookPageFromRemoteAs: (bookId, n, target) =>
      pageInTurn(() => copyBookPageFromRemote(bookId, n, target)),

    // A batched run: the engine starts every entry's steps at once and waits here while they
    // run; the copies themselves go out as they come, bounded above.
    beginBatch: () => {
      batching = true;
      return true;
    },
    pendingCopies: () => (batching ? busy : 0),
    flushCopies: () => (busy > 0 ? new Promise((resolve) => whenSettled.push(resolve)) : Promise.resolve()),
    endBatch: () => {
      batching = false;
    },

    getLocalFileModTime: (rel) => localTime(localRel(rel)),
    getRemoteFileModTime: async (rel) => {
      const node = await nodeAt(rel);
      return node && !isFolder(node) ? timeOf(node.modifiedTime) : 0;
    },
    copyFileToRemote: async (rel) => {
      const segments = P().posixJoin(rel).split('/');
      let parent = null;
      try {
        parent = await folderAt(segments.slice(0, -1), true);
      } catch {
        parent = null;
      }
      if (!parent) return { success: false, error: 'Could not create parent folder' };
      try {
        const name = segments[segments.length - 1];
        await putFile(localRel(rel), name, parent, await findFileInFolder(name, parent));
        return { success: true };
      } catch (err) {
        return { success: false, error: err.message };
      }
    },
    copyFileFromRemote: async (rel) => {
      try {
        const node = await nodeAt(rel);
        if (!node || isFolder(node)) return { success: false, error: 'Remote file not found' };
        const path = localRel(rel);
        const segments = P().posixJoin(rel).split('/');
        if (segments.length > 1) api().ensureDir(join(localRoot(), ...segments.slice(0, -1)), NO_LINKS);
        const body = await readContent(node.id, node.name);
        forgetLocalTrees();
        api().writeFile(path, body, isTextName(node.name) ? 'utf8' : 'base64', NO_LINKS);
        return { success: true };
      } catch (err) {
        return { success: false, error: err.message };
      }
    },
    listLocalOverlayFiles: (overlay) => C.folderSync.listLocalOverlayFiles(overlay),
    listRemoteOverlayFiles: async (overlay) => {
      const folder = await folderAt(P().posixJoin(overlay).split('/'), false);
      if (!folder) return [];
      return walkFiles(folder, '', []);
    },

    writeSyncMeta: (meta) => uploadSyncMetadata(meta),
    readSyncMeta: async () => (await downloadSyncMetadata()) ||
      { lastSync: 0, pageSyncTimes: {}, entrySyncTimes: {} },
  };

  C.googleDrive = Object.freeze({
    MIRROR,
    META_FILE,
    SCOPE,
    authorize,
    loadClient,
    isConfigured,
    configError,
    refreshAccessToken,
    getValidToken: () => getValidToken(false),
    isAvailable,
    forget,
    ensureVantrelFolder,
    uploadPageFolder,
    downloadPageFolder: (n, dataFolder) => downloadPageFolder(n, dataFolder),
    listCloudPages,
    uploadSyncMetadata,
    downloadSyncMetadata,
    getFileMetadata,
    findFileInFolder,
    listFilesInFolder,
    quote,
    contentTypeFor,
    isTextName,
    challengeFor,
  });
  C.googleDriveSync = Object.freeze(googleDriveSync);
})(window.Vantrel);
