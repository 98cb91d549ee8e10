#!/usr/bin/python3
"""The web page against its budgets, in headless chromium on a local server (tests/front/web/web_measure.py
measures): the largest wasm a page loads at most 1.2 MB, the first frame within 300 ms of navigation,
the machine busy at most 5% of wall time while paced. Prints each figure beside its budget and the
machine's processor; exits 1 when one is over.

usage: bench/web_page_bench.py [SITE_DIR [SECONDS]]   (SITE_DIR: build/web/site)
"""

import os
import platform
import statistics
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "front", "web"))
from web_measure import measure  # noqa: E402

WASM_BYTES = 1_200_000
FIRST_FRAME_MS = 300
BUSY_SHARE = 0.05


def cpu():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                name = line.split(":", 1)[1].strip()
            if line.startswith("flags"):
                flags = line.split()
                sets = [s for s in ("avx2", "avx512f", "avx512bw", "avx512vbmi2") if s in flags]
                return "%s (%s), %d threads" % (name, " ".join(sets), os.cpu_count())
    except OSError:
        pass
    return platform.processor() or "unknown processor"


def main():
    site = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "web", "site")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    m = measure(site, seconds)
    print("web page budgets, headless chromium, %s; load average %.1f" % (cpu(), os.getloadavg()[0]))
    rows = []
    name, (size, packed) = max(m["wasm"].items(), key=lambda kv: kv[1][0])
    rows.append(("largest wasm (%s, %d gzipped)" % (name, packed), size, WASM_BYTES, "%d bytes"))
    f = m["first_frame_ms"]
    rows.append(("first frame, first visit", f[0], FIRST_FRAME_MS, "%.0f ms"))
    rows.append(("first frame, later visits (median of %d)" % (len(f) - 1), statistics.median(f[1:]),
                 FIRST_FRAME_MS, "%.0f ms"))
    rows.append(("machine busy, demo's picture left alone %.0f s" % seconds, m["busy_still"], BUSY_SHARE, "%.3f"))
    rows.append(("machine busy, the demo's whole show", m["busy_show"], BUSY_SHARE, "%.3f"))
    over = 0
    for label, value, budget, form in rows:
        ok = value <= budget
        over += not ok
        print("  %-52s %14s  budget %s  %s" % (label, form % value, form % budget, "ok" if ok else "OVER"))
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
