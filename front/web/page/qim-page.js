// The page around the virtual PC: the command line from the address, the canvas, the keyboard, the
// speaker, drive C: (qim-drive.js), and window.qim for tests and for pages that embed this one.
//
//   ?program=NAME   QIMDEMO (the default), QIMVIEW, PCX2QIM, QIMGRAB; COMMAND or empty: the DOS prompt
//   ?args=TAIL      the program's command tail
//   ?keys=SCRIPT    a key script, as qimpc --keys takes it
//
// Everything but `Module` (the generated script's) and `qim` stays inside this function: the generated
// script has globals of its own (out, err) that a page global would clash with.
'use strict';
(function () {
  const { download, base64 } = window.qimCommon;
  const DRIVE = '/C';
  const SEED = '/seed';
  const FONT = '/font/default8x16.psf';

  const params = new URLSearchParams(location.search);
  const program = (params.has('program') ? params.get('program') : 'QIMDEMO').trim().toUpperCase();
  const tail = (params.get('args') || '').trim();
  const keys = params.get('keys') || '';

  const canvas = document.getElementById('screen');
  const ctx = canvas.getContext('2d');
  const frame = document.getElementById('frame');
  const statusLine = document.getElementById('status');
  const textPanel = document.getElementById('text');

  // The command line of the suite's command.
  const argv = ['--drive', DRIVE];
  if (keys) argv.push('--keys', keys);
  if (program && program !== 'COMMAND') {
    argv.push(program);
    if (tail) argv.push('--', ...tail.split(/\s+/));
  }

  let resolveReady;
  let resolveExit;
  const events = [];  // for the machine: "d:CODE", "u:CODE", "t:SCRIPT", "" (the frame's last)
  const held = new Set();
  let image = null;
  let sleptMs = 0;
  let firstFrameMs = null;
  let startedMs = null;

  const qim = {
    // Resolves once the machine runs and its first frame is on the canvas.
    ready: new Promise((resolve) => { resolveReady = resolve; }),
    // Resolves with the exit status when the program (or the prompt) has ended.
    exited: new Promise((resolve) => { resolveExit = resolve; }),
    exitStatus: null,
    argv,
    text: '',
    errors: [],
    taken: [],
    progress: [],  // the loading bar's values as it moved
    link: null,  // what became of each file brought in: "holiday-1.qim is on drive C: as HOLIDA~1.QIM"
    drive: null,
    snaps: {},
    // Types a key script (the language of ?keys=) into the running machine, a key a frame; waits
    // count in frames of emulated time.
    type(script) { events.push('t:' + script); },
    // The canvas's pixels of a {snap:NAME}, RGBA as base64, with its size.
    snap(name) {
      const s = qim.snaps[name];
      return s ? { width: s.width, height: s.height, rgba: base64(s.data) } : null;
    },
    // The canvas now, the same way.
    canvas() {
      const d = ctx.getImageData(0, 0, canvas.width, canvas.height);
      qim.snaps['\0canvas'] = { width: d.width, height: d.height, data: d.data };
      return qim.snap('\0canvas');
    },
    // Time to the first frame from navigation, and the share of wall time the machine was busy since.
    stats() {
      const now = performance.now();
      const wall = startedMs === null ? 0 : now - startedMs;
      return { firstFrameMs, wallMs: wall, sleptMs, busyShare: wall > 0 ? 1 - sleptMs / wall : 0 };
    },
    files: () => listDrive(),
    // Every file and folder of drive C:, folders' contents too: [{path, size, directory}].
    tree() {
      const FS = Module.FS;
      const out = [];
      const visit = (dir, prefix) => {
        for (const name of FS.readdir(dir).filter((n) => n !== '.' && n !== '..').sort()) {
          const st = FS.stat(dir + '/' + name);
          const directory = FS.isDir(st.mode);
          out.push({ path: prefix + name, size: directory ? 0 : st.size, directory });
          if (directory) visit(dir + '/' + name, prefix + name + '/');
        }
      };
      visit(DRIVE, '');
      return out;
    },
    readFile: (name) => Module.FS.readFile(DRIVE + '/' + name),
    readFileBase64: (name) => base64(qim.readFile(name)),
    writeFile(name, bytes) { Module.FS.writeFile(DRIVE + '/' + name, bytes); showDrive(); return sync(); },
    sync: () => sync(),
    // Whether drive C: has been written to IndexedDB with every change so far.
    saved: () => !!drive && drive.state === 'saved' && !drive.pending(),
    resetDrive: () => resetDrive(),
  };
  window.qim = qim;


  // ---- the screen -------------------------------------------------------------------------------------

  // The largest whole factor at which 640x480 fits the room left beside (or above) the drive panel; text
  // mode's 640x400 is stretched to 4:3 as a monitor shows it. Smooth scaling takes the largest 4:3
  // picture instead, and a screen narrower than 640 px shrinks the picture to its width. On a touch
  // screen the on-screen keys have their room first: a band below the screen when the device is upright,
  // the margins beside it when it lies on its side (qim.css), and the screen takes what is left.
  const smoothBox = document.getElementById('smooth');
  const panelWidth = 300;  // the drive panel's room beside the screen
  const touch = navigator.maxTouchPoints > 0;
  const touchKeys = document.getElementById('touch-keys');
  if (touch) {
    document.body.classList.add('touch');
    touchKeys.hidden = false;
    window.qimTouchKeys(touchKeys, (list) => { startSound(); events.push(...list, ''); });
    // A system keyboard that comes up covers the bottom of the page without making it shorter: the keys
    // move up above it (unless the page is zoomed, when the keys zoom with it anyway).
    const vv = window.visualViewport;
    if (vv) {
      const above = () => {
        const covered = vv.scale === 1 ? Math.max(0, Math.round(window.innerHeight - vv.height - vv.offsetTop)) : 0;
        touchKeys.style.setProperty('--covered', covered + 'px');
      };
      vv.addEventListener('resize', above);
      vv.addEventListener('scroll', above);
    }
    document.getElementById('type-note').textContent = 'The keys below the screen (beside it when the device ' +
      'lies on its side) go to the virtual PC; abc brings up the keyboard for letters and digits. Ctrl, Alt ' +
      'and Shift stay down for the next key.';
  }
  function fitTouch() {
    const vw = document.documentElement.clientWidth;
    const vh = window.innerHeight;
    const upright = matchMedia('(orientation: portrait)').matches;
    const band = upright ? touchKeys.offsetHeight : 0;
    document.body.style.paddingBottom = band + 'px';
    const main = getComputedStyle(document.querySelector('main'));
    const w = vw - parseFloat(main.paddingLeft) - parseFloat(main.paddingRight);
    const h = vh - band - (document.fullscreenElement ? 0 : document.querySelector('header').offsetHeight + 16);
    const scale = Math.min(w / 640, h / 480);
    return scale >= 1 && !smoothBox.checked ? Math.floor(scale) : scale;
  }
  function fit() {
    const full = document.fullscreenElement === frame;
    const vw = document.documentElement.clientWidth;
    const vh = window.innerHeight;
    const header = full ? 0 : document.querySelector('header').offsetHeight;
    const below = full ? 0 : document.getElementById('controls').offsetHeight + 40;
    const room = (besidePanel) => ({
      w: full ? vw : vw - 32 - (besidePanel ? panelWidth + 24 : 0),
      h: full ? vh : vh - header - below,
    });
    const factor = (r) => Math.min(r.w / 640, r.h / 480);
    let scale;
    if (touch) {
      scale = fitTouch();
    } else {
      // Beside the panel when the screen keeps its factor there, else the panel goes below.
      let r = room(true);
      if (!full && Math.floor(factor(r)) < Math.floor(factor(room(false)))) r = room(false);
      scale = smoothBox.checked ? factor(r) : Math.floor(factor(r));
      if (scale < 1) scale = Math.min(1, (full ? vw : vw - 16) / 640);
    }
    canvas.style.width = Math.floor(640 * scale) + 'px';
    canvas.style.height = Math.floor(480 * scale) + 'px';
    // The controls and notes wrap at the screen's width, so that they do not push the panel below it.
    document.getElementById('machine').style.width = full ? '' : Math.floor(640 * scale) + 'px';
    canvas.classList.toggle('smooth', smoothBox.checked);
  }
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);
  smoothBox.addEventListener('change', fit);
  fit();

  function draw(ptr, width, height) {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      image = null;
    }
    if (!image) image = ctx.createImageData(width, height);
    // Frames are RGBA in memory order, as ImageData is.
    image.data.set(Module.HEAPU8.subarray(ptr, ptr + width * height * 4));
    ctx.putImageData(image, 0, 0);
  }

  // ---- the speaker ------------------------------------------------------------------------------------

  const muteBox = document.getElementById('mute');
  let audio = null;
  let toneHz = 0;
  function startSound() {
    if (audio || !window.AudioContext) return;
    const ac = new AudioContext();
    const osc = ac.createOscillator();
    const gain = ac.createGain();
    osc.type = 'square';
    gain.gain.value = 0;
    osc.connect(gain).connect(ac.destination);
    osc.start();
    audio = { ac, osc, gain };
    setTone(toneHz);
  }
  function setTone(hz) {
    toneHz = hz;
    if (!audio) return;
    const t = audio.ac.currentTime;
    if (hz > 0) audio.osc.frequency.setValueAtTime(hz, t);
    audio.gain.gain.setValueAtTime(hz > 0 && !muteBox.checked ? 0.06 : 0, t);
  }
  muteBox.addEventListener('change', () => setTone(toneHz));

  // ---- the keyboard -----------------------------------------------------------------------------------

  // Every key goes to the machine, Tab too; Ctrl+Alt+Q is the page's, and takes the keyboard to the
  // controls after the screen, so that the screen is no trap for the keyboard.
  canvas.addEventListener('keydown', (e) => {
    startSound();
    e.preventDefault();
    if (e.ctrlKey && e.altKey && e.code === 'KeyQ') {
      document.getElementById('pick').focus();
      return;
    }
    held.add(e.code);
    // A press a frame: keys that come faster than the machine's frames (a busy browser, a held key's
    // repeats) queue here rather than overflow the machine's keyboard buffer at once.
    events.push('d:' + e.code, '');
  });
  canvas.addEventListener('keyup', (e) => {
    e.preventDefault();
    if (held.delete(e.code)) events.push('u:' + e.code);
  });
  // Keys held when the canvas loses the keyboard are let go, or they would stay down in the machine.
  canvas.addEventListener('blur', () => {
    for (const code of held) events.push('u:' + code);
    held.clear();
  });
  canvas.addEventListener('pointerdown', () => { startSound(); canvas.focus(); });

  // ---- the buttons ------------------------------------------------------------------------------------

  document.getElementById('fullscreen').addEventListener('click', () => {
    // On a touch screen the on-screen keys stay with the screen: the whole page goes fullscreen.
    (touch ? document.documentElement : frame).requestFullscreen().then(() => canvas.focus(), () => {});
  });
  // The address of this run: the program, its arguments and its keys.
  function link(name, args) {
    const q = new URLSearchParams();
    q.set('program', name || 'COMMAND');
    if (args) q.set('args', args);
    if (keys && name === program && args === tail) q.set('keys', keys);
    return location.origin + location.pathname + '?' + q.toString();
  }
  const pick = document.getElementById('pick');
  const pickArgs = document.getElementById('pick-args');
  pick.value = [...pick.options].some((o) => o.value === program) ? program : 'COMMAND';
  pickArgs.value = tail;
  document.getElementById('run').addEventListener('click', () => { location.href = link(pick.value, pickArgs.value.trim()); });
  // The same program and arguments again, the drive as it is now.
  document.getElementById('restart').addEventListener('click', () => { sync().then(() => location.reload()); });
  document.getElementById('copy-link').addEventListener('click', async () => {
    const url = link(program, tail);
    try {
      await navigator.clipboard.writeText(url);
      say('Link copied: ' + url);
    } catch (e) {
      say('Link: ' + url);
    }
    qim.link = url;
  });
  document.getElementById('shot').addEventListener('click', () => {
    canvas.toBlob((blob) => download(blob, (program || 'COMMAND') + '-screen.png'), 'image/png');
  });


  // ---- drive C: ---------------------------------------------------------------------------------------

  const savedLine = document.getElementById('saved');
  let drive = null;
  function showSaved(d) {
    const text = {
      loading: 'Drive C: is being read',
      unsaved: 'Drive C: has changes, saving soon',
      saving: 'Saving drive C:...',
      saved: 'Drive C: saved in this browser' + (d.saves ? ' at ' + new Date().toLocaleTimeString() : ''),
    }[d.state] || d.message;
    savedLine.textContent = text;
    savedLine.dataset.state = d.state;
    savedLine.classList.toggle('warning', d.state === 'memory' || d.state === 'error');
    if (d.state === 'error' && !qim.errors.includes(d.message)) qim.errors.push(d.message);
  }
  function sync() { return drive ? drive.save() : Promise.resolve(); }

  function listDir(dir) {
    const FS = Module.FS;
    return FS.readdir(dir).filter((n) => n !== '.' && n !== '..').sort().map((name) => {
      const st = FS.stat(dir + '/' + name);
      return { name, size: st.size, directory: FS.isDir(st.mode) };
    });
  }
  function listDrive() { return listDir(DRIVE); }

  function showDrive() {
    const list = document.getElementById('listing');
    list.textContent = '';
    for (const f of listDrive()) {
      const li = document.createElement('li');
      if (f.directory) {
        li.textContent = f.name + '/';
      } else {
        const a = document.createElement('a');
        a.href = '#';
        a.textContent = f.name;
        a.setAttribute('aria-label', 'Download ' + f.name);
        a.addEventListener('click', (e) => {
          e.preventDefault();
          download(new Blob([Module.FS.readFile(DRIVE + '/' + f.name)]), f.name);
        });
        const size = document.createElement('span');
        size.textContent = f.size.toLocaleString();
        li.append(a);
        // A picture opens in the viewer page, once the drive is saved for it to read.
        if (/\.(qim|pcx)$/i.test(f.name)) {
          const view = document.createElement('a');
          view.href = 'viewer.html?file=' + encodeURIComponent(f.name);
          view.textContent = 'view';
          view.className = 'view';
          view.setAttribute('aria-label', 'View ' + f.name + ' in the QIM viewer');
          view.addEventListener('click', (e) => {
            if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey) return;  // a new tab or window
            e.preventDefault();
            sync().then(() => { location.href = view.href; });
          });
          li.append(view);
        }
        li.append(size);
      }
      list.appendChild(li);
    }
  }

  // A question on the page, answered by one of its buttons; Esc gives the last (the one that changes
  // nothing).
  const askDialog = document.getElementById('ask');
  function ask(question, answers) {
    document.getElementById('ask-text').textContent = question;
    const row = document.getElementById('ask-answers');
    row.textContent = '';
    return new Promise((resolve) => {
      const answer = (value) => {
        askDialog.oncancel = null;
        askDialog.close();
        canvas.focus();
        resolve(value);
      };
      for (const [value, label] of answers) {
        const b = document.createElement('button');
        b.type = 'button';
        b.value = value;
        b.textContent = label;
        b.addEventListener('click', () => answer(value));
        row.appendChild(b);
      }
      askDialog.oncancel = (e) => { e.preventDefault(); answer(answers[answers.length - 1][0]); };
      askDialog.showModal();
      row.lastChild.focus();
    });
  }

  function resetDrive() {
    return drive.reset().then(showDrive);
  }
  document.getElementById('reset').addEventListener('click', async () => {
    const answer = await ask('Put drive C: back to its first contents? Every file and folder made here is lost.',
      [['reset', 'Reset drive C:'], ['keep', 'Keep the drive as it is']]);
    if (answer === 'reset') {
      await resetDrive();
      location.reload();
    }
  });

  // The characters DOS allows in a name besides letters and digits.
  const DOS_CHARS = /[^A-Z0-9_\-!#$%&'(){}@^`~]/g;

  // The DOS name for a file brought in, as DOS tools make one: a name that is already 8.3 keeps it (in
  // upper case); a longer one or one with other characters becomes the first letters, "~" and the first
  // free number (HOLIDA~1.QIM, HOLIDA~2.QIM ...). `taken(name)` says whether a name is in use, in any
  // case; `numbered` asks for a made name even where the file's own fits. Returns {name, fits}: fits
  // when the name is the file's own, not a made one.
  function shortName(longName, taken, numbered) {
    const upper = longName.trim().toUpperCase();
    const dot = upper.lastIndexOf('.');
    const rawBase = dot > 0 ? upper.slice(0, dot) : upper;
    const rawExt = dot > 0 ? upper.slice(dot + 1) : '';
    const base = rawBase.replace(DOS_CHARS, '');
    const ext = rawExt.replace(DOS_CHARS, '').slice(0, 3);
    const fits = base.length > 0 && base === rawBase && base.length <= 8 && ext === rawExt;
    if (fits && !numbered) return { name: base + (ext ? '.' + ext : ''), fits: true };
    const stem = base || 'FILE';
    for (let n = 1; ; n++) {
      const tail = '~' + n;
      const name = stem.slice(0, 8 - tail.length) + tail + (ext ? '.' + ext : '');
      if (!taken(name)) return { name, fits: false };
    }
  }

  // Each file brought in, and the name it got: shown under the listing (and kept for tests).
  const takenList = document.getElementById('taken');
  function tell(line) {
    qim.taken.push(line);
    const li = document.createElement('li');
    li.textContent = line;
    takenList.appendChild(li);
  }

  // One file into folder `dir` of drive C: under a free DOS name; one whose name is there already is put
  // over it only if `choose(name, there)` says 'replace' ('both' keeps both, 'skip' leaves it out).
  // Returns {name, replaced} or {skipped: the name kept}.
  async function place(dir, longName, bytes, choose) {
    const onDir = () => new Map(listDir(dir).map((f) => [f.name.toUpperCase(), f]));
    const have = onDir();
    let { name, fits } = shortName(longName, (n) => have.has(n.toUpperCase()));
    const there = fits ? have.get(name) : undefined;
    if (there) {
      const answer = there.directory ? 'both' : await choose(name, there);
      if (answer === 'skip') return { skipped: there.name };
      if (answer === 'replace') {
        Module.FS.writeFile(dir + '/' + there.name, bytes);
        return { name: there.name, replaced: true };
      }
      const now = onDir();
      ({ name } = shortName(longName, (n) => now.has(n.toUpperCase()), true));
    }
    Module.FS.writeFile(dir + '/' + name, bytes);
    return { name, replaced: false };
  }

  // The folder of drive C: for a zip's folders `parts`: each found in any case or made under a DOS name;
  // `made` keeps the folders one zip made, so that its next files go to the same ones.
  function folderFor(parts, made) {
    let dir = DRIVE;
    for (let i = 0; i < parts.length; i++) {
      const part = parts[i];
      const key = parts.slice(0, i + 1).join('/').toUpperCase();
      if (made.has(key)) {
        dir = made.get(key);
        continue;
      }
      const have = new Map(listDir(dir).map((f) => [f.name.toUpperCase(), f]));
      let { name, fits } = shortName(part, (n) => have.has(n.toUpperCase()));
      const there = fits ? have.get(name) : undefined;
      if (there && there.directory) {
        name = there.name;
      } else {
        if (there) ({ name } = shortName(part, (n) => have.has(n.toUpperCase()), true));
        Module.FS.mkdir(dir + '/' + name);
      }
      dir += '/' + name;
      made.set(key, dir);
    }
    return dir;
  }

  // A zip file's contents are put on the drive, its folders too; what is not a file of its own (folders'
  // entries, the resource forks some systems add) is left out, and so are parts of a path that would
  // lead out of the drive. A zip may not unpack to more than the drive is meant to hold.
  const ZIP_LIMIT = 256 * 1024 * 1024;
  const isZip = (bytes) => bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4B && bytes[2] === 3 && bytes[3] === 4;
  async function takeZip(zipName, bytes) {
    let total = 0;
    let entries;
    try {
      entries = window.fflate.unzipSync(bytes, {
        filter: (f) => {
          total += f.originalSize;
          return !f.name.endsWith('/') && !/(^|\/)__MACOSX\//.test(f.name) && total <= ZIP_LIMIT;
        },
      });
    } catch (e) {
      complain(zipName + ' could not be read as a zip file: ' + (e.message || e));
      return;
    }
    if (total > ZIP_LIMIT) complain(zipName + ' unpacks to more than 256 MB: only its first files are on drive C:');
    // One answer for all of the zip's files whose names are there already.
    let answer = null;
    const choose = async (name) => {
      if (!answer) {
        answer = await ask(zipName + ' holds files that are on drive C: already (' + name + ' the first). ' +
          'Put the zip\'s files in their place, keep both, or leave those out?',
          [['replace', 'Replace them'], ['both', 'Keep both'], ['skip', 'Leave them out']]);
      }
      return answer;
    };
    const made = new Map();
    for (const [path, data] of Object.entries(entries)) {
      const parts = path.split(/[\\/]/).filter((p) => p !== '' && p !== '.' && p !== '..');
      if (parts.length === 0) continue;
      const dir = folderFor(parts.slice(0, -1), made);
      const r = await place(dir, parts[parts.length - 1], data, choose);
      const where = dir.slice(DRIVE.length + 1);
      const onDrive = (where ? where + '\\' : '') + (r.name || r.skipped);
      tell(r.skipped ? path + ' was left out: ' + onDrive + ' is kept'
        : path + (r.replaced ? ' replaced ' : ' is on drive C: as ') + onDrive);
    }
  }

  // Files onto drive C:, each under a free DOS name (a zip's files each under its own); one whose name is
  // there already is put over it only if the user says so.
  async function takeFiles(files) {
    takenList.textContent = '';
    for (const file of files) {
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (isZip(bytes) && /\.zip$/i.test(file.name)) {
        await takeZip(file.name, bytes);
        continue;
      }
      const r = await place(DRIVE, file.name, bytes, (name, there) => ask(
        name + ' is on drive C: already (' + there.size.toLocaleString() + ' bytes). Put ' + file.name +
        ' (' + bytes.length.toLocaleString() + ' bytes) in its place, or keep both?',
        [['replace', 'Replace ' + there.name], ['both', 'Keep both'], ['skip', 'Leave ' + file.name + ' out']]));
      if (r.skipped) {
        tell(file.name + ' was left out: ' + r.skipped + ' is kept');
      } else {
        tell(r.replaced ? file.name + ' replaced ' + r.name
          : file.name + (file.name === r.name ? ' is on drive C:' : ' is on drive C: as ' + r.name));
      }
    }
    showDrive();
    await sync();
  }

  // The whole drive as one zip file, folders and the files' dates kept.
  function driveZip() {
    const FS = Module.FS;
    const files = {};
    for (const f of qim.tree()) {
      if (f.directory) {
        files[f.path + '/'] = new Uint8Array(0);
      } else {
        const path = DRIVE + '/' + f.path;
        files[f.path] = [FS.readFile(path), { mtime: new Date(FS.stat(path).mtime) }];
      }
    }
    return window.fflate.zipSync(files, { level: 6 });
  }
  document.getElementById('download-zip').addEventListener('click', () => {
    download(new Blob([driveZip()], { type: 'application/zip' }), 'drive-C.zip');
  });

  const upload = document.getElementById('upload');
  // The input's list is taken before the input is emptied: emptying it empties the list too.
  upload.addEventListener('change', () => { const files = Array.from(upload.files); upload.value = ''; takeFiles(files); });
  // Files dropped on the drive's panel or on the screen go onto the drive.
  for (const target of [document.getElementById('files'), frame]) {
    target.addEventListener('dragover', (e) => { e.preventDefault(); target.classList.add('dropping'); });
    target.addEventListener('dragleave', () => target.classList.remove('dropping'));
    target.addEventListener('drop', (e) => {
      e.preventDefault();
      target.classList.remove('dropping');
      takeFiles(Array.from(e.dataTransfer.files));
    });
  }
  window.addEventListener('pagehide', () => { sync(); });

  // ---- the generated script's module --------------------------------------------------------------------

  function say(line) {
    statusLine.textContent = line;
  }
  // What the suite writes to its error stream, on the page.
  const messages = document.getElementById('messages');
  function complain(line) {
    qim.errors.push(line);
    const li = document.createElement('li');
    li.textContent = line;
    messages.appendChild(li);
    say(line);
  }

  // Loading: the wasm and the drive's data, as the generated script reports them.
  const progress = document.getElementById('progress');
  const loading = document.getElementById('loading');
  const parts = { wasm: [0, 0], data: [0, 0] };  // [loaded, total] bytes
  function loaded(fraction) {
    progress.value = fraction;
    progress.textContent = Math.round(fraction * 100) + '%';
  }
  function part(name, got, total) {
    parts[name] = [got, total];
    const sum = parts.wasm[1] + parts.data[1];
    // A part's size is known only once it starts: the bar waits rather than going back.
    if (sum > 0) loaded(Math.max(progress.value, (parts.wasm[0] + parts.data[0]) / sum));
    qim.progress.push(progress.value);
  }
  // The program fetched here rather than by the generated script, to show its progress.
  async function fetchWasm(imports) {
    const response = await fetch('qim.wasm');
    if (!response.ok) throw new Error('qim.wasm: ' + response.status + ' ' + response.statusText);
    const total = Number(response.headers.get('Content-Length')) || 1300000;
    const reader = response.body.getReader();
    const chunks = [];
    let got = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      got += value.length;
      part('wasm', got, Math.max(total, got));
    }
    const bytes = new Uint8Array(got);
    let at = 0;
    for (const c of chunks) {
      bytes.set(c, at);
      at += c.length;
    }
    return WebAssembly.instantiate(bytes, imports);
  }
  if (typeof WebAssembly !== 'object') {
    complain('This browser runs no WebAssembly, which the virtual PC needs: try a current Firefox, Chrome, Edge or Safari.');
  }

  window.Module = {
    thisProgram: 'qimpc',
    print: (line) => { qim.text += line + '\n'; },
    printErr: (line) => complain(line),
    // "Downloading data... (loaded/total)", and "" when done.
    setStatus(text) {
      const m = /\((\d+)\/(\d+)\)/.exec(text);
      if (m) part('data', Number(m[1]), Number(m[2]));
    },
    instantiateWasm(imports, receive) {
      fetchWasm(imports).then((r) => receive(r.instance),
        (e) => complain('The virtual PC could not be loaded: ' + (e.message || e)));
      return {};
    },
    // The environment is read once, while the runtime starts.
    preRun: [() => { Module.ENV.QIM_FONT = FONT; }],
    // Drive C: comes out of IndexedDB before the machine starts.
    onRuntimeInitialized() {
      drive = window.qimDrive(Module.FS, { root: DRIVE, seed: SEED, onState: showSaved, onPull: showDrive });
      qim.drive = drive;
      drive.open().then(() => {
        showDrive();
        say('Running ' + (program && program !== 'COMMAND' ? program : 'the DOS prompt'));
        startedMs = performance.now();
        Module.callMain(argv);
      });
    },
    onExit(status) {
      loading.hidden = true;
      qim.exitStatus = status;
      say((program && program !== 'COMMAND' ? program : 'The prompt') + ' ended with status ' + status);
      showDrive();
      sync().then(() => resolveExit(status));
    },
    qimPresent(ptr, width, height) {
      draw(ptr, width, height);
      if (firstFrameMs === null) {
        firstFrameMs = performance.now();
        loaded(1);
        qim.progress.push(1);
        loading.hidden = true;
        canvas.focus();
        resolveReady();
      }
    },
    qimSnap(name, ptr, width, height) {
      draw(ptr, width, height);
      const d = ctx.getImageData(0, 0, width, height);
      qim.snaps[name] = { width, height, data: d.data };
    },
    qimTone: (hz) => setTone(hz),
    qimSlept: (ms) => { sleptMs += ms; },
    // An empty event ends the frame's events: a key's make and break codes from the on-screen keys
    // come in one frame, the next key's in the next.
    qimNextEvent() {
      const e = events.length > 0 ? events.shift() : '';
      return e ? Module.allocateUTF8(e) : 0;
    },
    qimText(s) {
      qim.text += s;
      textPanel.textContent += s;
      textPanel.scrollTop = textPanel.scrollHeight;
    },
    qimScriptError: (message) => complain('bad key script: ' + message),
  };
})();
