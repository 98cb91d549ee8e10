#!/usr/bin/python3
"""The web page's budgets, measured (not a test): the wasm's size and gzip size, the time from navigation
to the first frame on a local server, and the share of wall time the machine is busy in the paced demo.

usage: web_measure.py SITE_DIR [SECONDS]
"""

import gzip
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_browser import Browser, Site  # noqa: E402


def main():
    site_dir = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    wasm = open(os.path.join(site_dir, "qim.wasm"), "rb").read()
    print("qim.wasm: %d bytes, %d gzipped" % (len(wasm), len(gzip.compress(wasm, 9))))
    with Site(site_dir) as site, Browser() as b:
        firsts = []
        for _ in range(3):
            b.open(site.url("index.html"))
            b.eval("qim.ready")
            firsts.append(b.eval("qim.stats().firstFrameMs"))
        print("first frame after navigation: %s ms" % ", ".join("%.0f" % f for f in firsts))
        # The demo paced, keys left alone: the machine's own share of the time, the page's waits excluded.
        start = b.eval("qim.stats()")
        time.sleep(seconds)
        end = b.eval("qim.stats()")
        wall = end["wallMs"] - start["wallMs"]
        slept = end["sleptMs"] - start["sleptMs"]
        print("paced demo, first picture, %.0f s: machine busy %.1f%% of wall time" % (
            wall / 1000, 100 * (1 - slept / wall)))
        # The whole show, a key every two seconds: fades, the sprite animation, colour cycling.
        b.open(site.url("index.html?keys=" + "%7Bwait:2%7Dx" * 8))
        b.eval("qim.exited")
        s = b.eval("qim.stats()")
        print("paced demo, whole show, %.0f s: machine busy %.1f%% of wall time" % (
            s["wallMs"] / 1000, 100 * s["busyShare"]))


if __name__ == "__main__":
    main()
