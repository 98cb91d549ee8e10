#!/usr/bin/env python3
"""The codec's goals as one table a path, from runs of qim_bench: each ratio is the median time of a case
over the median time of its floor (a memcpy of the same bytes), all benchmarks of the same process, so a
busy machine slows both sides alike as far as it can.

    bench/codec_report.py BUILD_DIR [REPETITIONS] [PATH...]

PATH is a setting of QIM_CPU_PATH (avx512, avx2, scalar; all three by default). Each runs qim_bench in its
own process with that setting, and the table says which path really ran (a host without AVX-512 runs its
widest instead) and the processor's instruction sets. Floors: the plane memcpy (153600 bytes) for
decoding and encoding; the frame memcpy (640x480x4 bytes) for the whole path (QIM file bytes to a 32-bit
frame) and for the renderer's planes to frame. The goals hold for the avx2 and avx512 paths; the scalar
path is measured beside them. Exits 1 when a goal of those is not met.
"""
import json
import os
import pathlib
import subprocess
import sys

# (row, benchmark, floor, goal): the ratio benchmark / floor at most goal.
ROWS = [
    ("decode flat", "BM_QimDecode/flat", "BM_QimPlaneMemcpy", 1.5),
    ("decode dithered", "BM_QimDecode/dithered", "BM_QimPlaneMemcpy", 1.5),
    ("decode noise", "BM_QimDecode/noise", "BM_QimPlaneMemcpy", 1.5),
    ("encode flat", "BM_QimEncode/flat", "BM_QimPlaneMemcpy", 3.0),
    ("encode dithered", "BM_QimEncode/dithered", "BM_QimPlaneMemcpy", 3.0),
    ("encode noise", "BM_QimEncode/noise", "BM_QimPlaneMemcpy", 3.0),
    ("whole path flat", "BM_WholePathQim/flat", "BM_MemcpyFrame", 0.6),
    ("whole path dithered", "BM_WholePathQim/dithered", "BM_MemcpyFrame", 0.6),
    ("whole path noise", "BM_WholePathQim/noise", "BM_MemcpyFrame", 0.6),
    ("planes to frame", "BM_RenderPlanes", "BM_MemcpyFrame", 0.4),
]


def run(build, repetitions, cpu_path):
    names = sorted({n for _, b, f, _ in ROWS for n in (b, f)})
    pattern = "^(" + "|".join(names) + ")$"
    env = dict(os.environ, QIM_CPU_PATH=cpu_path)
    out = subprocess.run(
        [str(build / "bench" / "qim_bench"), "--benchmark_filter=" + pattern,
         f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True, env=env).stdout
    report = json.loads(out)
    median, labels = {}, {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") == "median":
            median[b["run_name"]] = b["real_time"]
            labels[b["run_name"]] = b.get("label", "")
    missing = [n for n in names if n not in median]
    return report["context"], median, labels, missing


def main() -> int:
    build = pathlib.Path(sys.argv[1])
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    settings = sys.argv[3:] or ["avx512", "avx2", "scalar"]
    failed = False
    for setting in settings:
        context, median, labels, missing = run(build, repetitions, setting)
        ran = context.get("qim_cpu_path", "?")
        print(f"QIM_CPU_PATH={setting}: path {ran} (widest here: {context.get('qim_cpu_widest', '?')}); "
              f"{context.get('host_name', '')}, {context.get('num_cpus', '?')} cpus; "
              f"features: {context.get('qim_cpu_features', '?')}")
        if missing:
            print("  not measured (skipped or failed its check):", ", ".join(missing))
            failed = True
            continue
        print(f"  {'case':<22}{'goal':>7}{'ratio':>8}  met   path   (medians of {repetitions}, one process)")
        for row, bench, floor, goal in ROWS:
            ratio = median[bench] / median[floor]
            met = ratio <= goal
            held = ran != "scalar"
            failed = failed or (held and not met)
            mark = ("yes" if met else "no") if held else "--"
            print(f"  {row:<22}{goal:>6.2f}x{ratio:>7.2f}x  {mark:<5} {labels.get(bench, '')}")
        print(f"  floors: plane memcpy {median['BM_QimPlaneMemcpy']:.0f} ns, "
              f"frame memcpy {median['BM_MemcpyFrame']:.0f} ns")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
