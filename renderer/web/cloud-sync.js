/*
 * Cloud sync engine: registers C.cloudSync with performSync (one sync of the data folder's
 * root pages, books, setup and overlay files with the chosen provider), getState (the sync
 * state record), isSyncSave (true while the sync saves the open page itself) and notify.
 * Needs C.syncPayload, a provider (C.folderSync or C.googleDriveSync), C.api and the page
 * core (C.savePage, C.waitForSaves, C.loadPage, C.state, C.updatePageUI, C.inBookMode). The
 * sync state record and the notifications belong to the toolbar module (cloud-sync-ui.js),
 * which is loaded with the page: this module adds its members to that C.cloudSync and works
 * on its state; without it, the state starts empty and notifications are plain toasts.
 *
 * What keeps data safe here: a page changed on both sides is forked (the remote version
 * lands whole on a page number that neither side holds) and never overwritten; a side counts
 * as changed when its time differs from the one seen after the last sync (`seenTimes` in
 * ".sync-metadata-local"), so a skewed clock cannot hide a change; every copy's answer is
 * checked and a failure ends the sync before the metadata moves; the open page is reloaded
 * after a pull, or left alone (and forked next time) when it changed during the sync. A
 * symbolic link is never read through: an entry whose copy the file service refuses as a
 * link ("link refused: <path>"), and every link the provider's listings pass by, is skipped
 * and named (the state's skippedLinks and the closing toast) while the rest is synced; a
 * skipped entry keeps its old sync times, so it is tried again next time.
 *
 * A provider that batches (beginBatch, pendingCopies, flushCopies, endBatch: the folder
 * provider over the host's batch copy, the Drive provider copying a few pages side by side)
 * gets the same decisions, entry by entry, but each
 * entry's steps run as their own task: its copies wait in the provider's queue until the run
 * flushes it, and what follows a copy (recording its times, a fork's push) runs once the copy
 * has answered. The run ends when every entry has.
 */
(function (C, global) {
  'use strict';

  const LOCAL_META_FILE = '.sync-metadata-local';
  const NO_LINKS = Object.freeze({ noLinks: true });

  const existing = C.cloudSync && typeof C.cloudSync === 'object' ? C.cloudSync : {};
  // The state record is the toolbar module's; without it (a page that has no toolbar) an
  // empty one, which reads as not connected.
  const state = existing.state || { connected: false, driveOk: true, syncPages: null };
  if (!Array.isArray(state.skippedLinks)) state.skippedLinks = [];
  if (state.progress === undefined) state.progress = null;
  let syncSave = false;

  const P = () => C.syncPayload;
  const api = () => C.api || {};

  function notify(text, kind) {
    const shown = C.cloudSync && C.cloudSync.showNotification;
    if (typeof shown === 'function') return shown(text, kind || 'info');
    const type = kind === 'warning' ? 'warn' : kind || 'info';
    if (typeof C.showToast === 'function') C.showToast(text, { type });
    return undefined;
  }

  function updateButton() {
    if (C.cloudSync && typeof C.cloudSync.updateButton === 'function') C.cloudSync.updateButton();
  }

  function currentProvider() {
    const kind = P().resolveProvider(state);
    if (kind === 'googledrive') return C.googleDriveSync || null;
    if (kind === 'folder') return C.folderSync || null;
    return null;
  }

  function nextTick() {
    return new Promise((resolve) => {
      if (typeof global.MessageChannel === 'function') {
        const channel = new global.MessageChannel();
        channel.port1.onmessage = () => {
          channel.port1.close();
          resolve();
        };
        channel.port2.postMessage(null);
      } else {
        global.setTimeout(resolve, 0);
      }
    });
  }

  // A copy's answer: a throw, false, or {success|ok: false} ends the sync with its error.
  function checked(result, what) {
    if (result === false) throw new Error(`${what} failed`);
    if (result && typeof result === 'object' && (result.success === false || result.ok === false)) {
      throw new Error(result.error ? String(result.error) : `${what} failed`);
    }
    return result;
  }

  // ---------------------------------------------------------------------------------------
  // Local metadata

  function metaPath() {
    return C.joinPath(C.state.vantrelPath, LOCAL_META_FILE);
  }

  async function readLocalMeta() {
    try {
      const a = api();
      if (!(await a.fileExists(metaPath()))) return {};
      const parsed = JSON.parse(await a.readFile(metaPath()));
      return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {};
    } catch (err) {
      console.warn('[sync] local sync metadata unreadable; starting afresh', err);
      return {};
    }
  }

  // The closing toast: the links left behind named, the first few in full.
  function completeMessage(skipped) {
    if (!skipped.length) return 'Sync complete!';
    const shown = skipped.slice(0, 3).join(', ');
    const more = skipped.length > 3 ? ` and ${skipped.length - 3} more` : '';
    const what = skipped.length === 1 ? 'link' : 'links';
    return `Sync complete! Skipped ${skipped.length} ${what}: ${shown}${more}`;
  }

  const objectOr = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);

  // ---------------------------------------------------------------------------------------
  // One run

  function toPageNums(list) {
    const out = new Set();
    (list || []).forEach((entry) => {
      const n = typeof entry === 'number' ? entry : P().pageNumFromName(entry);
      if (Number.isSafeInteger(n) && n >= 1) out.add(n);
      else if (typeof entry === 'string' && !P().isSafeSegment(entry)) P().logUnsafe(entry);
    });
    return Array.from(out).sort((a, b) => a - b);
  }

  class SyncRun {
    constructor(provider, meta, now) {
      this.p = provider;
      this.now = now;
      this.meta = meta;
      this.times = objectOr(meta.entrySyncTimes) || objectOr(meta.pageSyncTimes) || {};
      this.seen = objectOr(meta.seenTimes) || {};
      this.lastSync = Number(meta.lastSync) || 0;
      this.doneTimes = {};
      this.doneSeen = {};
      this.maxRootPage = 0;
      // A provider whose copies keep the source's time: after a copy both sides hold the time
      // read before it, so it is not read again (and a change made meanwhile still shows).
      this.keepTimes = Boolean(provider.copiesKeepTimes);
      this.skipped = [];
      this.deferred = null; // the entries' tasks, in a batched run
    }

    // One entry's steps: at once, or as a task of a batched run.
    async entry(steps) {
      if (!this.deferred) return steps();
      const task = steps();
      task.catch(() => {});
      this.deferred.push(task);
      return undefined;
    }

    // A batched run: the queued copies are flushed until every entry so far has finished; the
    // first failure then ends the sync as it would have one entry at a time. Each part of the
    // run (root pages, books, files, overlay folders) settles before the next one lists, so
    // what is skipped is named in the order of the parts.
    async settle() {
      if (!this.deferred) return;
      let finished = false;
      const all = Promise.allSettled(this.deferred.splice(0)).then((results) => {
        finished = true;
        return results;
      });
      while (!finished) {
        if (this.p.pendingCopies() > 0) await this.p.flushCopies();
        else await nextTick();
      }
      const failed = (await all).find((r) => r.status === 'rejected');
      if (failed) throw failed.reason;
    }

    skipLink(path) {
      if (this.skipped.indexOf(path) >= 0) return;
      this.skipped.push(path);
      console.warn(`[sync] link skipped: ${path}`);
    }

    // Runs one entry's copies: true when done, false when a link refused them (the entry is
    // skipped and named); any other failure ends the sync.
    async unlessLink(copy) {
      try {
        await copy();
        return true;
      } catch (err) {
        const link = P().linkRefusedPath(err);
        if (link === null) throw err;
        this.skipLink(link);
        return false;
      }
    }

    lastFor(key) {
      return Number(this.times[key]) || 0;
    }

    record(key, local, remote) {
      this.doneTimes[key] = this.now;
      this.doneSeen[key] = [Number(local) || 0, Number(remote) || 0];
    }

    // Which sides changed since the last sync: against the times seen then, else against
    // the last-sync time.
    changes(key, local, remote) {
      const seen = this.seen[key];
      if (Array.isArray(seen) && seen.length === 2) {
        return { seen: true, local: local !== Number(seen[0]), remote: remote !== Number(seen[1]) };
      }
      const last = this.lastFor(key);
      return { seen: false, local: local > last, remote: remote > last };
    }

    isOpenPage(bookId, n) {
      const st = C.state;
      if (st.currentPageNumber !== n) return false;
      const inBook = typeof C.inBookMode === 'function' && C.inBookMode();
      if (!bookId) return !inBook;
      return inBook && st.pageContext && st.pageContext.bookId === bookId;
    }

    // A pull over the open page: only when it is unchanged, and then it is shown again.
    async pull(ops, n) {
      const open = this.isOpenPage(ops.bookId, n);
      if (open) {
        if (typeof C.waitForSaves === 'function') await C.waitForSaves();
        if (C.state.isDirty) {
          console.warn(`[sync] page ${n} changed during the sync; not pulled`);
          return false;
        }
      }
      const copied = await this.unlessLink(async () => {
        checked(await ops.pull(n), `copying page ${n} in`);
      });
      if (copied && open && typeof C.loadPage === 'function') await C.loadPage(n);
      return copied;
    }

    push(ops, n) {
      return this.unlessLink(async () => {
        checked(await ops.push(n), `copying page ${n} out`);
      });
    }

    async pagePass(ops, localList, remoteList, allLocal, allRemote) {
      const local = toPageNums(localList);
      const remote = toPageNums(remoteList);
      const remoteSet = new Set(remote);
      const localSet = new Set(local);
      const taken = new Set(toPageNums(allLocal).concat(local));
      const remoteAll = new Set(toPageNums(allRemote).concat(remote));
      for (const n of local) {
        await this.entry(async () => {
          const key = ops.key(n);
          let lt = Number(await ops.localTime(n)) || 0;
          let rt = 0;
          if (!remoteSet.has(n)) {
            if (await this.push(ops, n)) {
              rt = this.keepTimes ? lt : Number(await ops.remoteTime(n)) || 0;
              this.record(key, lt, rt);
            }
          } else {
            rt = Number(await ops.remoteTime(n)) || 0;
            const ch = this.changes(key, lt, rt);
            let recorded = true;
            let copied = false;
            let unpushed = false;
            if (ch.local && ch.remote && lt !== rt) {
              const forked = await this.fork(ops, n, taken, remoteAll);
              recorded = forked !== null;
              copied = recorded;
              unpushed = recorded && !forked.pushed;
              if (this.keepTimes && !unpushed) rt = lt;
            } else if (ch.seen ? ch.local && !ch.remote : lt > rt) {
              recorded = await this.push(ops, n);
              copied = recorded;
              if (this.keepTimes) rt = lt;
            } else if (ch.seen ? ch.remote && !ch.local : rt > lt) {
              recorded = await this.pull(ops, n);
              copied = recorded;
              if (this.keepTimes) lt = rt;
            }
            if (copied && !this.keepTimes) {
              lt = Number(await ops.localTime(n)) || 0;
              rt = Number(await ops.remoteTime(n)) || 0;
            }
            // A fork saved whose push a link refused: only the local side counts as changed, so
            // the next sync pushes it rather than forking again.
            if (unpushed) lt = 0;
            if (recorded) this.record(key, lt, rt);
          }
        });
        await nextTick();
      }
      for (const n of remote) {
        if (localSet.has(n)) continue;
        await this.entry(async () => {
          const rt = this.keepTimes ? Number(await ops.remoteTime(n)) || 0 : 0;
          if (await this.pull(ops, n)) {
            if (this.keepTimes) this.record(ops.key(n), rt, rt);
            else this.record(ops.key(n), await ops.localTime(n), await ops.remoteTime(n));
          }
        });
        await nextTick();
      }
      return Math.max(0, ...local, ...remote);
    }

    // The remote version of page n goes whole to a number above every local page that no
    // remote page holds and no earlier fork took; only then is the local page pushed. Null
    // when a link refused the remote version (the page stays a conflict for the next sync);
    // once it is saved the fork is done, and a refused push is tried again as a plain push.
    async fork(ops, n, taken, remoteAll) {
      let m = Math.max(0, ...taken) + 1;
      while (remoteAll.has(m) || taken.has(m)) m += 1;
      taken.add(m);
      const saved = await this.unlessLink(async () => {
        checked(await ops.pullAs(n, m), `copying page ${n} in as page ${m}`);
      });
      if (!saved) return null;
      if (ops.bookId) {
        notify(`Conflict on book page ${n}! Remote version saved as page ${m}.`, 'warning');
      } else {
        this.maxRootPage = Math.max(this.maxRootPage, m);
        raisePageCount(m);
        notify(`Conflict on Page ${n}! Remote version saved as Page ${m}.`, 'warning');
      }
      return { pushed: await this.push(ops, n) };
    }

    async filePass(rel) {
      if (!P().isSafeRelPath(rel)) {
        P().logUnsafe(rel);
        return;
      }
      const p = this.p;
      let lt = Number(await p.getLocalFileModTime(rel)) || 0;
      let rt = Number(await p.getRemoteFileModTime(rel)) || 0;
      if (!lt && !rt) return;
      let action = null;
      if (lt && !rt) action = 'push';
      else if (rt && !lt) action = 'pull';
      else {
        const ch = this.changes(rel, lt, rt);
        if (ch.local && ch.remote) action = rt > lt ? 'pull' : 'push';
        else if (ch.seen) action = ch.local ? 'push' : ch.remote ? 'pull' : null;
        else action = lt > rt ? 'push' : rt > lt ? 'pull' : null;
      }
      const copied = await this.unlessLink(async () => {
        if (action === 'push') checked(await p.copyFileToRemote(rel), `copying ${rel} out`);
        if (action === 'pull') checked(await p.copyFileFromRemote(rel), `copying ${rel} in`);
      });
      if (!copied) return;
      if (action && this.keepTimes) {
        if (action === 'push') rt = lt;
        else lt = rt;
      } else if (action) {
        lt = Number(await p.getLocalFileModTime(rel)) || 0;
        rt = Number(await p.getRemoteFileModTime(rel)) || 0;
      }
      this.record(rel, lt, rt);
    }

    rootOps() {
      const p = this.p;
      return {
        bookId: null,
        key: (n) => P().rootPageKey(n),
        localTime: (n) => p.getLocalPageModTime(n),
        remoteTime: (n) => p.getRemotePageModTime(n),
        push: (n) => p.copyPageToRemote(n),
        pull: (n) => p.copyPageFromRemote(n),
        pullAs: (n, m) => p.copyPageFromRemoteAs(n, m),
      };
    }

    bookOps(bookId) {
      const p = this.p;
      return {
        bookId,
        key: (n) => P().bookPageKey(bookId, n),
        localTime: (n) => p.getLocalBookPageModTime(bookId, n),
        remoteTime: (n) => p.getRemoteBookPageModTime(bookId, n),
        push: (n) => p.copyBookPageToRemote(bookId, n),
        pull: (n) => p.copyBookPageFromRemote(bookId, n),
        pullAs: (n, m) => p.copyBookPageFromRemoteAs(bookId, n, m),
      };
    }

    async listLocalPages() {
      if (typeof this.p.listLocalPages === 'function') return this.p.listLocalPages();
      return C.folderSync.listPageFoldersIn(C.state.vantrelPath);
    }

    async run() {
      const p = this.p;
      const allow = P().sanitizeSyncPageAllowlist(state.syncPages);
      // Root pages.
      const localAll = await this.listLocalPages();
      const remoteAll = await p.listRemotePages();
      const localNames = toPageNums(localAll).map((n) => P().rootPageKey(n));
      const remoteNames = toPageNums(remoteAll).map((n) => P().rootPageKey(n));
      const top = await this.pagePass(this.rootOps(),
        P().filterPageFolderNames(localNames, allow), P().filterPageFolderNames(remoteNames, allow),
        localAll, remoteAll);
      this.maxRootPage = Math.max(this.maxRootPage, top);
      await this.settle();
      // Books.
      const localBooks = (await p.listLocalBookIds()) || [];
      const remoteBooks = (await p.listRemoteBookIds()) || [];
      const books = localBooks.concat(remoteBooks.filter((id) => localBooks.indexOf(id) < 0));
      for (const bookId of books) {
        if (!P().isSafeSegment(bookId) || P().isExcludedName(bookId)) {
          P().logUnsafe(bookId);
          continue;
        }
        const local = (await p.listLocalBookPages(bookId)) || [];
        const remote = (await p.listRemoteBookPages(bookId)) || [];
        await this.pagePass(this.bookOps(bookId), local, remote, local, remote);
        await this.entry(() => this.filePass(`books/${bookId}/book.json`));
      }
      await this.settle();
      // Files.
      await this.entry(() => this.filePass('books/library.json'));
      for (const name of P().SETUP_FILES) await this.entry(() => this.filePass(name));
      await this.settle();
      for (const overlay of P().OVERLAY_DIRS) {
        const paths = [];
        const lists = [await p.listLocalOverlayFiles(overlay), await p.listRemoteOverlayFiles(overlay)];
        lists.forEach((list) => (list || []).forEach((f) => {
          const rel = P().posixJoin(overlay, f && f.relPath);
          if (paths.indexOf(rel) < 0) paths.push(rel);
        }));
        for (const rel of paths) await this.entry(() => this.filePass(rel));
      }
      await this.settle();
    }

    metadata() {
      const times = Object.assign({}, this.times, this.doneTimes);
      return Object.assign({}, this.meta, {
        lastSync: this.now,
        pageSyncTimes: times,
        entrySyncTimes: Object.assign({}, times),
        seenTimes: Object.assign({}, this.seen, this.doneSeen),
      });
    }
  }

  function raisePageCount(n) {
    const st = C.state;
    if (typeof C.inBookMode === 'function' && C.inBookMode()) return;
    if (n > (Number(st.totalPages) || 0)) {
      st.totalPages = n;
      if (typeof C.updatePageUI === 'function') C.updatePageUI();
    }
  }

  // Step 4: only a dirty page is saved, and that save is the sync's own.
  async function saveOpenPage() {
    if (typeof C.waitForSaves === 'function') await C.waitForSaves();
    const st = C.state;
    if (!st.isDirty || st.isLoading || !st.currentPageNumber || typeof C.savePage !== 'function') {
      return;
    }
    syncSave = true;
    try {
      await C.savePage(st.currentPageNumber);
    } finally {
      syncSave = false;
    }
  }

  async function performSync() {
    if (state.syncing) return false;
    if (!state.connected) return false;
    const provider = currentProvider();
    const drive = state.provider === 'googledrive';
    let available = false;
    try {
      available = Boolean(provider) && Boolean(await provider.isAvailable());
    } catch (err) {
      console.warn('[sync] provider availability check failed', err);
    }
    if (state.syncing) return false;
    if (!available) {
      state.error = drive ? 'Drive token invalid' : 'Sync folder not available';
      if (drive) state.driveOk = false;
      updateButton();
      notify(state.error, 'warning');
      return false;
    }
    state.driveOk = true;
    state.syncing = true;
    state.error = null;
    state.skippedLinks = [];
    updateButton();
    try {
      await saveOpenPage();
      state.pendingChanges = false; // what changes from here on stays pending
      if (typeof provider.listLeftoverForks === 'function') await provider.listLeftoverForks();
      const run = new SyncRun(provider, await readLocalMeta(), Date.now());
      state.skippedLinks = run.skipped;
      const reportsLinks = typeof provider.reportLinksTo === 'function';
      if (reportsLinks) provider.reportLinksTo((path) => run.skipLink(path));
      const batched = typeof provider.beginBatch === 'function' && await provider.beginBatch();
      if (batched) {
        run.deferred = [];
        state.progress = null;
        if (typeof provider.reportProgressTo === 'function') {
          provider.reportProgressTo((progress) => {
            state.progress = progress;
            updateButton();
          });
        }
      }
      try {
        await run.run();
      } finally {
        if (reportsLinks) provider.reportLinksTo(null);
        if (batched) {
          provider.endBatch();
          if (typeof provider.reportProgressTo === 'function') provider.reportProgressTo(null);
          state.progress = null;
        }
      }
      const meta = run.metadata();
      checked(await provider.writeSyncMeta(meta), 'writing the sync metadata');
      await api().writeFile(metaPath(), JSON.stringify(meta), 'utf8', NO_LINKS);
      raisePageCount(run.maxRootPage);
      state.lastSyncTime = run.now;
      if (C.state.isDirty) state.pendingChanges = true;
      state.syncing = false;
      updateButton();
      notify(completeMessage(run.skipped), run.skipped.length ? 'warning' : 'success');
      return true;
    } catch (err) {
      state.syncing = false;
      state.pendingChanges = true;
      state.error = (err && err.message) || 'Sync failed';
      console.error('[sync] sync failed', err);
      updateButton();
      notify(`Sync failed: ${state.error}`, 'error');
      return false;
    }
  }

  C.cloudSync = Object.assign(existing, {
    state,
    performSync,
    getState: () => state,
    isSyncSave: () => syncSave,
    notify,
    LOCAL_META_FILE,
  });
})(window.Vantrel, window);
