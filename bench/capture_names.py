#!/usr/bin/env python3
"""A capture with QIMGRAB at the DOS prompt, whole process (qimpc started, QIMGRAB made resident,
CTRL/ENTER, EXIT), in an empty folder against a folder of 3000 pictures QIM1.qim to QIM3000.qim, whose
capture has to find the first free name after all of them. Runs the two in turn, pair by pair, so that
a machine whose speed drifts slows both alike, and prints the medians and the median of the ratios.

    bench/capture_names.py BUILD_DIR [PAIRS] [PICTURES]
"""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time


def main() -> int:
    build = pathlib.Path(sys.argv[1]).resolve()
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    pictures = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
    qimpc = build / "front" / "qimpc"
    with tempfile.TemporaryDirectory() as work:
        empty = pathlib.Path(work) / "empty"
        full = pathlib.Path(work) / "full"
        empty.mkdir()
        full.mkdir()
        picture = bytes(56)
        for i in range(1, pictures + 1):
            (full / f"QIM{i}.qim").write_bytes(picture)
        time.sleep(0.1)  # pictures that have stood a while, as a user's have

        def run(folder: pathlib.Path, made: str) -> float:
            start = time.perf_counter()
            subprocess.run([str(qimpc), "--headless", "--drive", str(folder), "-c", "QIMGRAB",
                            "--keys", "{ctrl+enter}{wait:3}EXIT{enter}"],
                           check=True, stdout=subprocess.DEVNULL)
            took = time.perf_counter() - start
            os.remove(folder / made)  # the capture, so that every run finds the same folder
            return took

        run(empty, "QIM1.qim")  # warm-up
        run(full, f"QIM{pictures + 1}.qim")
        a, b = [], []
        for _ in range(pairs):
            a.append(run(empty, "QIM1.qim"))
            b.append(run(full, f"QIM{pictures + 1}.qim"))
    ratios = [y / x for x, y in zip(a, b)]
    print(f"capture, whole process, median of {pairs} pairs")
    print(f"  empty folder:          {statistics.median(a) * 1000:7.2f} ms")
    print(f"  beside {pictures} pictures: {statistics.median(b) * 1000:7.2f} ms")
    print(f"  ratio:                 {statistics.median(ratios):7.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
