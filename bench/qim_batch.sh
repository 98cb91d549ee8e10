#!/usr/bin/env bash
# A batch of 1000 pictures to PNG through one `qim topng` process, one file at a time (-j 1) against
# all the cores (-j N, default the number of processor cores), in the same run: wall time, files per
# second, the ratio, and a check that both give byte for byte the same files. Then the peak memory of
# each (a batch holds no more for 1000 files than for a few), and the PNG files' total size, the figure
# that the zlib level of 4-bit palette pictures trades against time.
#
# The two are run in turns, ROUNDS times each (default 5), so that a load that comes and goes on a
# shared machine falls on both alike; the median of each is the figure, the best beside it. Timed is
# the qim process alone: the shell's clock (no date process), the file names expanded before.
#
#   bench/qim_batch.sh BUILD_DIR [JOBS] [ROUNDS]
set -euo pipefail
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
rounds=${3:-5}
qim=$build/host/qim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The samples and the demo's pictures, each under many names: 1000 inputs.
mkdir batch serial parallel
pictures=("$build"/samples/*.qim "$build"/demo-pictures/*.qim)
for i in $(seq 0 999); do
  ln -s "${pictures[$((i % ${#pictures[@]}))]}" "batch/p$i.qim"
done
inputs=(batch/*.qim)

# Seconds of one run of "$@" into the directory that is its last argument, emptied first, to T.
timed() {
  rm -f "${@: -1}"/*.png
  local t0=$EPOCHREALTIME
  "$@"
  local t1=$EPOCHREALTIME
  T=$(echo "${t1/,/.} - ${t0/,/.}" | bc -l)
}
run_serial() { "$qim" topng -q -j 1 "${inputs[@]}" -o serial; }
run_parallel() { "$qim" topng -q -j "$jobs" "${inputs[@]}" -o parallel; }
serial_times=() parallel_times=()
for _ in $(seq "$rounds"); do
  timed run_serial serial
  serial_times+=("$T")
  timed run_parallel parallel
  parallel_times+=("$T")
done
diff -r serial parallel > /dev/null || { echo "the outputs of -j 1 and -j $jobs differ" >&2; exit 1; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
least() { printf '%s\n' "$@" | sort -g | head -1; }
t1=$(median "${serial_times[@]}")
tn=$(median "${parallel_times[@]}")
# Peak resident memory of one more run of each, in MiB.
peak() {
  rm -f "${@: -1}"/*.png
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024)' "$@"
}
printf 'qim topng, 1000 pictures (median of %d runs, best in brackets)\n' "$rounds"
printf '  -j 1      %7.3f s  (%.3f)  %7.0f files/s  %6.1f MiB\n' "$t1" "$(least "${serial_times[@]}")" \
  "$(echo "1000 / $t1" | bc -l)" "$(peak "$qim" topng -q -j 1 "${inputs[@]}" -o serial)"
printf '  -j %-3s    %7.3f s  (%.3f)  %7.0f files/s  %6.1f MiB\n' "$jobs" "$tn" "$(least "${parallel_times[@]}")" \
  "$(echo "1000 / $tn" | bc -l)" "$(peak "$qim" topng -q -j "$jobs" "${inputs[@]}" -o parallel)"
printf '  ratio     %7.2f x  (%s cores)\n' "$(echo "$t1 / $tn" | bc -l)" "$(nproc)"
printf '  PNG bytes of the %d distinct pictures: %d\n' "${#pictures[@]}" \
  "$(for i in $(seq 0 $((${#pictures[@]} - 1))); do stat -c %s "serial/p$i.png"; done | paste -sd+ | bc)"
