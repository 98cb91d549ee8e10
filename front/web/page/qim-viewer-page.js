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

  async function showQim(file) {
    const rgba = call(Module._qim_decode, new Uint8Array(await file.arrayBuffer()));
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

  window.Module = {
    onRuntimeInitialized: () => resolveReady(),
    printErr: (line) => viewer.errors.push(line),
  };
})();
