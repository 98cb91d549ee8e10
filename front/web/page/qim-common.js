// What both pages do with bytes: downloads and base64 (the tests take pixels and files as base64).
'use strict';
window.qimCommon = {
  download(blob, name) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  },
  // The pages run offline once the service worker has kept the site (qim-sw.js); resolves with its
  // registration, or null where there is none (no service workers, or not served over https).
  offline: ('serviceWorker' in navigator)
    ? navigator.serviceWorker.register('qim-sw.js').catch(() => null)
    : Promise.resolve(null),
  base64(bytes) {
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(bin);
  },
};
