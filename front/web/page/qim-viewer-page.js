// The QIM viewer page: QIM files shown and saved as PNG, and 16-colour PNG files saved as QIM, by the
// host tool's pure core compiled for the web (qim-viewer.wasm). window.qimViewer is for tests.
'use strict';
(function () {
  const { download, base64 } = window.qimCommon;
  const statusLine = document.getElementById('status');
  const pictures = document.getElementById('pictures');
  let resolveReady;
  const viewer = {
    ready: new Promise((resolve) => { resolveReady = resolve; }),
    shown: [],    // {name, canvas} of every QIM shown
    made: [],     // {name, bytes} of every QIM made from a PNG
    errors: [],
    pixels(i) { const c = viewer.shown[i].canvas; return base64(c.getContext('2d').getImageData(0, 0, c.width, c.height).data); },
    madeBase64: (i) => base64(viewer.made[i].bytes),
  };
  window.qimViewer = viewer;

  function say(line) { statusLine.textContent = line; }
  function fail(line) { viewer.errors.push(line); say(line); }


  // Bytes into the module's memory for one call, and the result out of it.
  function call(fn, bytes, ...rest) {
    const ptr = Module._malloc(bytes.length);
    Module.HEAPU8.set(bytes, ptr);
    const rc = fn(ptr, ...(rest.length ? rest : [bytes.length]));
    Module._free(ptr);
    if (rc !== 0) throw new Error(Module.UTF8ToString(Module._qim_error()));
    const out = Module._qim_result();
    return Module.HEAPU8.slice(out, out + Module._qim_result_size());
  }

  function base(name) { return name.replace(/\.[^.]*$/, ''); }

  // A PCX file starts with its maker's byte, 0Ah; everything else is taken for QIM.
  const isPcx = (bytes) => bytes.length > 0 && bytes[0] === 0x0A;

  function decodePcx(bytes, name) {
    const text = new TextEncoder().encode(name + '\0');
    const at = Module._malloc(text.length);
    Module.HEAPU8.set(text, at);
    try {
      return call(Module._qim_decode_pcx, bytes, bytes.length, at);
    } finally {
      Module._free(at);
    }
  }

  async function showQim(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const rgba = isPcx(bytes) ? decodePcx(bytes, file.name) : call(Module._qim_decode, bytes);
    const figure = document.createElement('figure');
    const canvas = document.createElement('canvas');
    canvas.width = 640;
    canvas.height = 480;
    canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer), 640, 480), 0, 0);
    const caption = document.createElement('figcaption');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Download ' + base(file.name) + '.png';
    button.addEventListener('click', () => canvas.toBlob((b) => download(b, base(file.name) + '.png'), 'image/png'));
    caption.append(file.name + ' ', button);
    figure.append(canvas, caption);
    pictures.appendChild(figure);
    viewer.shown.push({ name: file.name, canvas });
  }

  // The PLTE of a palette PNG without transparency, else null: the colour numbers that `qim frompng`
  // keeps.
  function pngPalette(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let palette = null;
    let indexed = false;
    let transparent = false;
    for (let at = 8; at + 8 <= bytes.length;) {
      const length = view.getUint32(at);
      const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
      const data = bytes.subarray(at + 8, at + 8 + length);
      if (type === 'IHDR') indexed = data[9] === 3;
      if (type === 'PLTE') palette = data.slice();
      if (type === 'tRNS') transparent = true;
      if (type === 'IDAT') break;  // the chunks that matter come before the pixels
      at += 12 + length;
    }
    return indexed && palette && !transparent ? palette : null;
  }

  async function pngToQim(file) {
    const palette = pngPalette(new Uint8Array(await file.arrayBuffer()));
    const bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const data = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const plte = palette || new Uint8Array(0);
    const plteAt = Module._malloc(Math.max(1, plte.length));
    Module.HEAPU8.set(plte, plteAt);
    let bytes;
    try {
      bytes = call(Module._qim_encode, new Uint8Array(data.buffer), bitmap.width, bitmap.height, plteAt, plte.length / 3);
    } finally {
      Module._free(plteAt);
    }
    const name = base(file.name).toUpperCase().slice(0, 8) + '.qim';
    viewer.made.push({ name, bytes });
    download(new Blob([bytes]), name);
    say(file.name + ' saved as ' + name + ' (' + bytes.length + ' bytes)');
  }

  async function take(files, kind) {
    await viewer.ready;
    for (const f of files) {
      const png = kind === 'png' || (kind === undefined && /\.png$/i.test(f.name));
      try {
        await (png ? pngToQim(f) : showQim(f));
      } catch (e) {
        fail(f.name + ': ' + e.message);
      }
    }
  }
  for (const [id, kind] of [['qim-files', 'qim'], ['png-files', 'png']]) {
    const input = document.getElementById(id);
    input.addEventListener('change', () => { take(Array.from(input.files), kind); input.value = ''; });
  }
  document.body.addEventListener('dragover', (e) => e.preventDefault());
  document.body.addEventListener('drop', (e) => { e.preventDefault(); take(Array.from(e.dataTransfer.files)); });

  // ---- a picture of drive C: (viewer.html?file=NAME), read from the page's store ---------------------

  // The drive as the virtual PC's page keeps it (qim-drive.js): database "/C", a record per path with
  // its bytes in `contents`. The name is found in any case, as DOS finds it.
  function driveFile(name) {
    return new Promise((resolve, reject) => {
      if (typeof indexedDB === 'undefined' || !indexedDB) {
        reject(new Error('this browser keeps no drive C: (no IndexedDB)'));
        return;
      }
      const req = indexedDB.open('/C');
      let fresh = false;
      // A store that is not there yet is not made here: the virtual PC's page makes it.
      req.onupgradeneeded = () => { fresh = true; req.transaction.abort(); };
      req.onerror = () => reject(fresh ? new Error('drive C: is empty: open the virtual PC once')
        : req.error);
      req.onsuccess = () => {
        const db = req.result;
        const store = db.transaction('FILE_DATA', 'readonly').objectStore('FILE_DATA');
        const keys = store.getAllKeys();
        keys.onsuccess = () => {
          const want = ('/C/' + name).toUpperCase();
          const key = keys.result.find((k) => typeof k === 'string' && k.toUpperCase() === want);
          if (key === undefined) {
            db.close();
            reject(new Error(name + ' is not on drive C:'));
            return;
          }
          const rec = store.get(key);
          rec.onsuccess = () => {
            db.close();
            resolve({ name: key.slice(3), bytes: new Uint8Array(rec.result.contents) });
          };
          rec.onerror = () => reject(rec.error);
        };
        keys.onerror = () => reject(keys.error);
      };
    });
  }

  // The way back: to the page that linked here when it is the virtual PC's, else to its first page.
  const back = document.getElementById('back');
  try {
    const from = new URL(document.referrer);
    if (from.origin === location.origin && /\/(index\.html)?$/.test(from.pathname)) back.href = from.href;
  } catch (e) { /* no page linked here */ }

  const asked = new URLSearchParams(location.search).get('file');
  if (asked) {
    document.title = asked + ' - QIM viewer';
    driveFile(asked).then(async (f) => {
      await viewer.ready;
      await showQim(new File([f.bytes], f.name));
      say(f.name + ' from drive C:');
    }).catch((e) => fail(asked + ': ' + (e.message || e)));
  }

  window.Module = {
    onRuntimeInitialized: () => resolveReady(),
    printErr: (line) => viewer.errors.push(line),
  };
})();
