// The page around the virtual PC: the command line from the address, the canvas, the keyboard, the
// speaker, drive C: in IndexedDB, and window.qim for tests and for pages that embed this one.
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
  const SYNC_MS = 2000;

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
  const events = [];  // for the machine: "d:CODE", "u:CODE", "t:SCRIPT"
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
    readFile: (name) => Module.FS.readFile(DRIVE + '/' + name),
    readFileBase64: (name) => base64(qim.readFile(name)),
    writeFile(name, bytes) { Module.FS.writeFile(DRIVE + '/' + name, bytes); showDrive(); return sync(); },
    sync: () => sync(),
    resetDrive: () => resetDrive(),
  };
  window.qim = qim;


  // ---- the screen -------------------------------------------------------------------------------------

  // The largest whole factor at which 640x480 fits; text mode's 640x400 is stretched to 4:3 as a monitor
  // shows it.
  function fit() {
    const full = document.fullscreenElement === frame;
    const w = full ? window.innerWidth : Math.max(640, window.innerWidth - 340);
    const h = full ? window.innerHeight : Math.max(480, window.innerHeight - 160);
    const scale = Math.max(1, Math.floor(Math.min(w / 640, h / 480)));
    canvas.style.width = 640 * scale + 'px';
    canvas.style.height = 480 * scale + 'px';
  }
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);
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

  canvas.addEventListener('keydown', (e) => {
    startSound();
    e.preventDefault();
    held.add(e.code);
    events.push('d:' + e.code);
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
    frame.requestFullscreen().then(() => canvas.focus(), () => {});
  });
  document.getElementById('shot').addEventListener('click', () => {
    canvas.toBlob((blob) => download(blob, (program || 'COMMAND') + '-screen.png'), 'image/png');
  });


  // ---- drive C: ---------------------------------------------------------------------------------------

  let syncing = null;
  let dirty = false;
  function sync() {
    if (syncing) return syncing.then(() => sync());
    dirty = false;
    syncing = new Promise((resolve) => {
      Module.FS.syncfs(false, (e) => {
        if (e) qim.errors.push('drive C: could not be kept: ' + e);
        syncing = null;
        resolve();
      });
    });
    return syncing;
  }

  function listDrive() {
    const FS = Module.FS;
    return FS.readdir(DRIVE).filter((n) => n !== '.' && n !== '..').sort().map((name) => {
      const st = FS.stat(DRIVE + '/' + name);
      return { name, size: st.size, directory: FS.isDir(st.mode) };
    });
  }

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
        a.addEventListener('click', (e) => {
          e.preventDefault();
          download(new Blob([Module.FS.readFile(DRIVE + '/' + f.name)]), f.name);
        });
        const size = document.createElement('span');
        size.textContent = f.size.toLocaleString();
        li.append(a, size);
      }
      list.appendChild(li);
    }
  }

  function seed() {
    const FS = Module.FS;
    for (const name of FS.readdir(SEED)) {
      if (name === '.' || name === '..') continue;
      FS.writeFile(DRIVE + '/' + name, FS.readFile(SEED + '/' + name));
    }
  }

  function resetDrive() {
    const FS = Module.FS;
    for (const f of listDrive()) {
      if (!f.directory) FS.unlink(DRIVE + '/' + f.name);
    }
    seed();
    showDrive();
    return sync();
  }
  document.getElementById('reset').addEventListener('click', () => {
    if (confirm('Put drive C: back to its first contents? Files made here are lost.')) {
      resetDrive().then(() => location.reload());
    }
  });

  // DOS names: 8.3, upper case, as the drive shows them.
  function dosName(name) {
    const dot = name.lastIndexOf('.');
    const base = (dot > 0 ? name.slice(0, dot) : name).replace(/[^A-Za-z0-9_-]/g, '').slice(0, 8);
    const ext = (dot > 0 ? name.slice(dot + 1) : '').replace(/[^A-Za-z0-9_-]/g, '').slice(0, 3);
    return (base || 'FILE').toUpperCase() + (ext ? '.' + ext.toUpperCase() : '');
  }
  async function takeFiles(files) {
    for (const file of files) {
      const bytes = new Uint8Array(await file.arrayBuffer());
      Module.FS.writeFile(DRIVE + '/' + dosName(file.name), bytes);
    }
    showDrive();
    await sync();
  }
  const upload = document.getElementById('upload');
  upload.addEventListener('change', () => { takeFiles(upload.files); upload.value = ''; });
  const panel = document.getElementById('files');
  panel.addEventListener('dragover', (e) => { e.preventDefault(); panel.classList.add('dropping'); });
  panel.addEventListener('dragleave', () => panel.classList.remove('dropping'));
  panel.addEventListener('drop', (e) => {
    e.preventDefault();
    panel.classList.remove('dropping');
    takeFiles(e.dataTransfer.files);
  });
  window.addEventListener('pagehide', () => { if (dirty) sync(); });

  // ---- the generated script's module --------------------------------------------------------------------

  function say(line) {
    statusLine.textContent = line;
  }

  window.Module = {
    thisProgram: 'qimpc',
    print: (line) => { qim.text += line + '\n'; },
    printErr: (line) => {
      qim.errors.push(line);
      say(line);
    },
    // The environment is read once, while the runtime starts.
    preRun: [() => { Module.ENV.QIM_FONT = FONT; }],
    // Drive C: comes out of IndexedDB before the machine starts; an empty drive gets the first contents.
    onRuntimeInitialized() {
      const FS = Module.FS;
      FS.mkdir(DRIVE);
      FS.mount(Module.IDBFS, {}, DRIVE);
      FS.syncfs(true, (e) => {
        if (e) qim.errors.push('drive C: could not be read back: ' + e);
        if (listDrive().length === 0) {
          seed();
          dirty = true;
        }
        showDrive();
        setInterval(() => { if (dirty) sync(); }, SYNC_MS);
        say('Running ' + (program && program !== 'COMMAND' ? program : 'the DOS prompt'));
        startedMs = performance.now();
        Module.callMain(argv);
      });
    },
    onExit(status) {
      qim.exitStatus = status;
      say((program && program !== 'COMMAND' ? program : 'The prompt') + ' ended with status ' + status);
      showDrive();
      sync().then(() => resolveExit(status));
    },
    qimPresent(ptr, width, height) {
      draw(ptr, width, height);
      if (firstFrameMs === null) {
        firstFrameMs = performance.now();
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
    qimSlept: (ms) => { sleptMs += ms; dirty = true; },
    qimNextEvent: () => (events.length > 0 ? Module.allocateUTF8(events.shift()) : 0),
    qimText(s) {
      qim.text += s;
      textPanel.textContent += s;
      textPanel.scrollTop = textPanel.scrollHeight;
    },
    qimScriptError: (message) => { qim.errors.push('bad key script: ' + message); say('bad key script: ' + message); },
  };
})();
