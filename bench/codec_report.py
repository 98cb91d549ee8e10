#!/usr/bin/env python3
"""The codec's goals as one table from one run of qim_bench: each ratio is the median time of a case over
the median time of its floor (a memcpy of the same bytes), all benchmarks of the same process, so a busy
machine slows both sides alike as far as it can.

    bench/codec_report.py BUILD_DIR [REPETITIONS]

Floors: the plane memcpy (153600 bytes) for decoding and encoding; the frame memcpy (640x480x4 bytes)
for the whole path (QIM file bytes to a 32-bit frame) and for the renderer's planes to frame.
Exits 1 when a goal is not met.
"""
import json
import pathlib
import subprocess
import sys

# (row, benchmark, floor, goal): the ratio benchmark / floor at most goal.
ROWS = [
    ("decode flat", "BM_QimDecode/flat", "BM_QimPlaneMemcpy", 4.0),
    ("decode dithered", "BM_QimDecode/dithered", "BM_QimPlaneMemcpy", 4.0),
    ("decode noise", "BM_QimDecode/noise", "BM_QimPlaneMemcpy", 4.0),
    ("encode flat", "BM_QimEncode/flat", "BM_QimPlaneMemcpy", 6.0),
    ("encode dithered", "BM_QimEncode/dithered", "BM_QimPlaneMemcpy", 6.0),
    ("encode noise", "BM_QimEncode/noise", "BM_QimPlaneMemcpy", 6.0),
    ("whole path flat", "BM_WholePathQim/flat", "BM_MemcpyFrame", 1.0),
    ("whole path dithered", "BM_WholePathQim/dithered", "BM_MemcpyFrame", 1.0),
    ("whole path noise", "BM_WholePathQim/noise", "BM_MemcpyFrame", 1.0),
    ("planes to frame", "BM_RenderPlanes", "BM_MemcpyFrame", 1.25),
]


def main() -> int:
    build = pathlib.Path(sys.argv[1])
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    names = sorted({n for _, b, f, _ in ROWS for n in (b, f)})
    pattern = "^(" + "|".join(names) + ")$"
    out = subprocess.run(
        [str(build / "bench" / "qim_bench"), "--benchmark_filter=" + pattern,
         f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    median = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            median[b["run_name"]] = b["real_time"]
    missing = [n for n in names if n not in median]
    if missing:
        print("not measured (skipped or failed its check):", ", ".join(missing))
        return 1
    print(f"{'case':<22}{'goal':>7}{'ratio':>8}  met   (medians of {repetitions} repetitions, one process)")
    failed = False
    for row, bench, floor, goal in ROWS:
        ratio = median[bench] / median[floor]
        met = ratio <= goal
        failed = failed or not met
        print(f"{row:<22}{goal:>6.2f}x{ratio:>7.2f}x  {'yes' if met else 'no'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
