// Drive C: of the page: a folder of the module's memory file system, kept in IndexedDB one entry per
// file or folder, so that every write touches only what changed and no tab's write is lost to another's.
//
// The database keeps the layout the page has always used (database "/C", store FILE_DATA, a key per
// path, values {timestamp, mode, contents}), so drives kept by earlier versions of the page come back.
//
// Each tab remembers what it last read or wrote (`base`). A save writes the entries that differ from it
// and deletes those it removed itself; entries other tabs wrote are left alone. A BroadcastChannel tells
// the other tabs which paths changed, and they read those in unless they changed them themselves.
'use strict';
window.qimDrive = function (FS, options) {
  const ROOT = options.root;
  const STORE = 'FILE_DATA';
  const SEEDED = 'qim:seeded';  // a key outside the paths: the drive had its first contents once
  const SAVE_AFTER_MS = 150;    // a program's writes come in bursts: save once the burst is over
  const tab = Math.random().toString(36).slice(2);
  const onState = options.onState || (() => {});

  let db = null;
  let channel = null;
  let base = new Map();      // path -> {mtime, size, mode, dir}, as last read from or written to the store
  const touched = new Set();  // paths written since the last save, their dates perhaps set back
  let quiet = 0;              // > 0 while the drive itself writes the file system
  let timer = null;
  let saving = null;
  let again = false;
  const drive = { state: 'loading', message: '', persistent: false, dirty: false, saves: 0 };

  function setState(state, message) {
    drive.state = state;
    drive.message = message || '';
    onState(drive);
  }

  // ---- the memory file system -------------------------------------------------------------------------

  const inside = (p) => typeof p === 'string' && (p === ROOT || p.startsWith(ROOT + '/'));

  function entryInfo(path) {
    const st = FS.stat(path);
    const dir = FS.isDir(st.mode);
    return { mtime: st.mtime.getTime(), size: dir ? 0 : st.size, mode: st.mode, dir };
  }

  function walk() {
    const out = new Map();
    const todo = [ROOT];
    while (todo.length) {
      const dir = todo.pop();
      for (const name of FS.readdir(dir)) {
        if (name === '.' || name === '..') continue;
        const path = dir + '/' + name;
        const info = entryInfo(path);
        out.set(path, info);
        if (info.dir) todo.push(path);
      }
    }
    return out;
  }

  function same(a, b) {
    return a && b && a.mtime === b.mtime && a.size === b.size && a.mode === b.mode && a.dir === b.dir;
  }

  function record(path) {
    const st = FS.stat(path);
    if (FS.isDir(st.mode)) return { timestamp: st.mtime, mode: st.mode };
    return { timestamp: st.mtime, mode: st.mode, contents: FS.readFile(path) };
  }

  function place(path, rec) {
    if (FS.isDir(rec.mode)) {
      FS.mkdirTree(path, rec.mode);
    } else {
      FS.writeFile(path, rec.contents);
      FS.chmod(path, rec.mode);
    }
    FS.utime(path, rec.timestamp.getTime(), rec.timestamp.getTime());
  }

  function remove(path) {
    const st = FS.stat(path);
    if (FS.isDir(st.mode)) {
      for (const name of FS.readdir(path)) {
        if (name !== '.' && name !== '..') remove(path + '/' + name);
      }
      FS.rmdir(path);
    } else {
      FS.unlink(path);
    }
  }

  function exists(path) {
    try {
      FS.stat(path);
      return true;
    } catch (e) {
      return false;
    }
  }

  function silently(fn) {
    quiet++;
    try {
      return fn();
    } finally {
      quiet--;
    }
  }

  // Every change the programs make reaches the file system through these calls; each marks the drive
  // for a save soon after.
  function watch() {
    const byPath = (name, ...at) => {
      const original = FS[name];
      FS[name] = function (...args) {
        const result = original.apply(this, args);
        for (const i of at) {
          const a = args[i];
          const given = typeof a === 'string' ? a : a && typeof a === 'object' && a.path;
          const path = typeof given === 'string' ? normal(given) : null;
          if (inside(path)) changed(path);
        }
        return result;
      };
    };
    byPath('mknod', 0);
    byPath('mkdir', 0);
    byPath('rmdir', 0);
    byPath('unlink', 0);
    byPath('rename', 0, 1);
    byPath('truncate', 0);
    byPath('utime', 0);
    byPath('chmod', 0);
    byPath('write', 0);  // a stream: its path
    const ftruncate = FS.ftruncate;
    FS.ftruncate = function (fd, len) {
      const result = ftruncate.call(this, fd, len);
      const stream = FS.getStream(fd);
      if (stream && stream.path && inside(normal(stream.path))) changed(normal(stream.path));
      return result;
    };
  }

  // A change to the drive: saved once the program has let SAVE_AFTER_MS pass without another.
  function changed(path) {
    if (quiet) return;
    if (path) touched.add(path);
    drive.dirty = true;
    if (db) {
      clearTimeout(timer);
      timer = setTimeout(() => { timer = null; save(); }, SAVE_AFTER_MS);
      if (drive.state !== 'saving') setState('unsaved');
    }
  }

  // An absolute path without "." and "..", as the walk names it.
  function normal(path) {
    const parts = [];
    for (const part of (path.startsWith('/') ? path : FS.cwd() + '/' + path).split('/')) {
      if (part === '..') parts.pop();
      else if (part !== '' && part !== '.') parts.push(part);
    }
    return '/' + parts.join('/');
  }

  // ---- IndexedDB --------------------------------------------------------------------------------------

  const done = (req) => new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
  const finished = (tx) => new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error || new Error('the write was aborted'));
  });

  async function openDb() {
    if (typeof indexedDB === 'undefined' || !indexedDB) throw new Error('this browser has no IndexedDB');
    const req = indexedDB.open(ROOT, 21);
    req.onupgradeneeded = () => {
      const store = req.result.objectStoreNames.contains(STORE) ? req.transaction.objectStore(STORE)
        : req.result.createObjectStore(STORE);
      if (!store.indexNames.contains('timestamp')) store.createIndex('timestamp', 'timestamp', { unique: false });
    };
    const opened = await done(req);
    // Another version of the page asks for the database: let it go rather than block it.
    opened.onversionchange = () => opened.close();
    return opened;
  }

  async function readAll() {
    const tx = db.transaction(STORE, 'readonly');
    const store = tx.objectStore(STORE);
    const [keys, values] = await Promise.all([done(store.getAllKeys()), done(store.getAll())]);
    const out = new Map();
    keys.forEach((k, i) => out.set(k, values[i]));
    return out;
  }

  function seed() {
    silently(() => {
      for (const name of FS.readdir(options.seed)) {
        if (name !== '.' && name !== '..') FS.writeFile(ROOT + '/' + name, FS.readFile(options.seed + '/' + name));
      }
    });
  }

  function clearLocal() {
    silently(() => {
      for (const name of FS.readdir(ROOT)) {
        if (name !== '.' && name !== '..') remove(ROOT + '/' + name);
      }
    });
  }

  // Reads the drive in: from the store, or the first contents for a drive that never had them. Without
  // IndexedDB (a private window, a browser that refuses it) the drive is kept in memory only.
  async function open() {
    FS.mkdir(ROOT);
    watch();
    try {
      db = await openDb();
      const all = await readAll();
      const paths = [...all.keys()].filter(inside).sort();
      silently(() => { for (const p of paths) place(p, all.get(p)); });
      if (!all.has(SEEDED) && paths.length === 0) {
        seed();
        base = new Map();
        drive.persistent = true;
        await save();
      } else {
        base = walk();
        drive.persistent = true;
        setState('saved');
      }
      if (typeof BroadcastChannel !== 'undefined') {
        channel = new BroadcastChannel('qim-drive');
        channel.onmessage = (e) => { if (e.data && e.data.tab !== tab) pull(e.data); };
      }
    } catch (e) {
      db = null;
      clearLocal();
      seed();
      base = walk();
      drive.persistent = false;
      setState('memory', 'This browser keeps no data for this page (' + (e.message || e) +
        '): drive C: is kept in memory only, and what is written to it is lost when the page closes.');
    }
  }

  // Writes what changed since the last save, and only that: a put per file or folder made or changed,
  // a delete per one removed here.
  function save() {
    if (!db) return Promise.resolve();
    if (saving) {
      again = true;
      return saving;
    }
    clearTimeout(timer);
    timer = null;
    const local = walk();
    const puts = [];
    const dels = [];
    for (const [p, info] of local) {
      if (!same(info, base.get(p)) || touched.has(p)) puts.push(p);
    }
    for (const p of base.keys()) {
      if (!local.has(p)) dels.push(p);
    }
    touched.clear();
    drive.dirty = false;
    if (puts.length === 0 && dels.length === 0 && drive.state === 'saved') return Promise.resolve();
    setState('saving');
    let tx;
    try {
      tx = db.transaction(STORE, 'readwrite');
      const store = tx.objectStore(STORE);
      for (const p of puts) store.put(record(p), p);
      for (const p of dels) store.delete(p);
      store.put({ seeded: true }, SEEDED);
    } catch (e) {
      return Promise.resolve(failed(e));
    }
    saving = finished(tx).then(() => {
      base = local;
      drive.saves++;
      if (channel) channel.postMessage({ tab, puts, dels });
      saving = null;
      if (again || drive.dirty) {
        again = false;
        return save();
      }
      setState('saved');
      return undefined;
    }, (e) => {
      saving = null;
      failed(e);
    });
    return saving;
  }

  function failed(e) {
    drive.dirty = true;
    setState('error', 'Drive C: could not be saved: ' + (e && e.message ? e.message : e));
  }

  // Another tab wrote `puts` and removed `dels`: each of those paths is made as the store now holds it,
  // except what this tab changed and has not saved yet (its save follows, and the last write of a file
  // wins). One message at a time, so that an older one cannot undo a newer one.
  let pulling = Promise.resolve();
  function pull(message) {
    pulling = pulling.then(() => pullNow(message), () => pullNow(message));
    return pulling;
  }
  async function pullNow(message) {
    const mine = (p) => touched.has(p) || (exists(p) ? !same(entryInfo(p), base.get(p)) : base.has(p));
    const paths = [...new Set([...message.puts, ...message.dels])].filter((p) => inside(p) && !mine(p)).sort();
    const tx = db.transaction(STORE, 'readonly');
    const store = tx.objectStore(STORE);
    const recs = await Promise.all(paths.map((p) => done(store.get(p))));
    silently(() => {
      // Removals deepest first, then the entries there are, folders before what they hold.
      for (let i = paths.length - 1; i >= 0; i--) {
        const p = paths[i];
        if (recs[i] || mine(p)) continue;
        try {
          if (exists(p)) remove(p);
        } catch (e) {
          // a folder that holds files this tab made stays
        }
        base.delete(p);
      }
      paths.forEach((p, i) => {
        if (!recs[i] || mine(p)) return;
        try {
          place(p, recs[i]);
        } catch (e) {
          // a file where this tab has a folder, or the reverse: this tab's stays
        }
      });
      // What the store holds is what this tab has now, folders' dates (changed by their files) too.
      for (const p of paths) {
        for (let q = p; q !== ROOT && q.startsWith(ROOT); q = q.slice(0, q.lastIndexOf('/'))) {
          if (exists(q)) base.set(q, entryInfo(q));
        }
      }
    });
    if (options.onPull) options.onPull();
  }

  // The drive exactly as it first was: every file and folder removed, here and in the store, and the
  // first contents written.
  async function reset() {
    clearTimeout(timer);
    timer = null;
    if (saving) await saving;
    clearLocal();
    seed();
    touched.clear();
    drive.dirty = false;
    const local = walk();
    if (!db) {
      base = local;
      return;
    }
    setState('saving');
    const tx = db.transaction(STORE, 'readwrite');
    const store = tx.objectStore(STORE);
    const keys = await done(store.getAllKeys());
    const old = keys.filter(inside);
    store.clear();
    for (const p of local.keys()) store.put(record(p), p);
    store.put({ seeded: true }, SEEDED);
    await finished(tx);
    base = local;
    drive.saves++;
    if (channel) channel.postMessage({ tab, puts: [...local.keys()], dels: old.filter((p) => !local.has(p)) });
    setState('saved');
  }

  Object.assign(drive, { open, save, reset, changed: () => changed(null), pending: () => drive.dirty || !!saving });
  return drive;
};
