#!/usr/bin/python3
"""The web page's budgets, measured (not a test): the wasm files' sizes and gzip sizes, the time from
navigation to the first frame on a local server (the first visit, then visits that the service worker
serves), and the share of wall time the machine is busy in the paced demo. bench/web_page_bench.py
holds these against their budgets.

usage: web_measure.py SITE_DIR [SECONDS]
"""

import gzip
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_browser import Browser, Site  # noqa: E402


def wasm_sizes(site_dir):
    """{name: (bytes, gzipped bytes)} of every wasm the pages load."""
    out = {}
    for name in sorted(os.listdir(site_dir)):
        if name.endswith(".wasm"):
            data = open(os.path.join(site_dir, name), "rb").read()
            out[name] = (len(data), len(gzip.compress(data, 9)))
    return out


def first_frames(b, site, visits=5):
    """Milliseconds from navigation to the first frame on the canvas: [first visit, later visits...]."""
    firsts = []
    for _ in range(visits):
        b.open(site.url("index.html"))
        b.eval("qim.ready")
        firsts.append(b.eval("qim.stats().firstFrameMs"))
        # The later visits come once the service worker has kept the site.
        b.wait_for("navigator.serviceWorker.controller !== null", timeout=60)
    return firsts


def busy_share(b, site, seconds):
    """The machine's share of wall time, its page's waits excluded: (the demo's first picture left alone
    for `seconds`, the whole show with a key every two seconds)."""
    b.open(site.url("index.html"))
    b.eval("qim.ready")
    start = b.eval("qim.stats()")
    time.sleep(seconds)
    end = b.eval("qim.stats()")
    still = 1 - (end["sleptMs"] - start["sleptMs"]) / (end["wallMs"] - start["wallMs"])
    # fades, the sprite animation, colour cycling
    b.open(site.url("index.html?keys=" + "%7Bwait:2%7Dx" * 8))
    b.eval("qim.exited")
    return still, b.eval("qim.stats()")["busyShare"]


def measure(site_dir, seconds=20):
    with Site(site_dir) as site, Browser() as b:
        firsts = first_frames(b, site)
        still, show = busy_share(b, site, seconds)
    return {"wasm": wasm_sizes(site_dir), "first_frame_ms": firsts, "busy_still": still, "busy_show": show}


def main():
    site_dir = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    m = measure(site_dir, seconds)
    for name, (size, packed) in m["wasm"].items():
        print("%s: %d bytes, %d gzipped" % (name, size, packed))
    f = m["first_frame_ms"]
    print("first frame after navigation: %.0f ms the first visit, then %s ms (median %.0f)" % (
        f[0], ", ".join("%.0f" % x for x in f[1:]), statistics.median(f[1:])))
    print("paced demo, first picture, %.0f s: machine busy %.1f%% of wall time" % (seconds, 100 * m["busy_still"]))
    print("paced demo, whole show: machine busy %.1f%% of wall time" % (100 * m["busy_show"]))


if __name__ == "__main__":
    main()
