// The site's service worker: every file of the site kept in a cache named for this build, so that the
// pages run without a network after the first visit. Written by service_worker.cmake at build time: a
// new build is a new worker, which takes over on the next visit and drops the caches of the old one.
//
// Files come from the network while there is one (the pages, the program and its data always of one
// build, whichever build the server has), asked again of the server rather than taken from the
// browser's HTTP cache, which could hold an older build's; from the cache when there is no network.
'use strict';
const CACHE = 'qim-@QIM_SITE_HASH@';
const FILES = ['./', @QIM_SITE_FILES@];

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(CACHE)
    .then((c) => c.addAll(FILES.map((f) => new Request(f, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (e) => {
  e.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('qim-') && k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (e) => {
  const req = e.request;
  if (req.method !== 'GET' || new URL(req.url).origin !== self.location.origin) return;
  // A page's address carries its program and keys: any of them is the page that the cache holds.
  e.respondWith(fetch(req.url, { cache: 'no-cache', credentials: 'same-origin' }).catch(() => caches.open(CACHE)
    .then((c) => c.match(req, { ignoreSearch: req.mode === 'navigate' }))
    .then((r) => r || Response.error())));
});

self.addEventListener('message', (e) => {
  if (e.data === 'version') e.source.postMessage({ cache: CACHE });
});
