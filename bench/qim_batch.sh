#!/usr/bin/env bash
# A batch of 1000 pictures to PNG through one `qim topng` process, one file at a time (-j 1) against
# all the cores (-j N, default the number of processor cores), in the same run: wall time, files per
# second, the ratio, and a check that both give byte for byte the same files. Then the PNG files' total
# size, the figure that the zlib level of 4-bit palette pictures trades against time.
#
#   bench/qim_batch.sh BUILD_DIR [JOBS]
set -euo pipefail
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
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

now() { date +%s.%N; }
best() {  # best of three runs of "$@", in seconds, in T
  T=
  for _ in 1 2 3; do
    rm -f "${@: -1}"/*.png 2> /dev/null || true
    local t0 t
    t0=$(now)
    "$@"
    t=$(echo "$(now) - $t0" | bc -l)
    if [[ -z $T ]] || (($(echo "$t < $T" | bc -l))); then T=$t; fi
  done
}
run_serial() { "$qim" topng -q -j 1 batch/*.qim -o serial; }
run_parallel() { "$qim" topng -q -j "$jobs" batch/*.qim -o parallel; }
best run_serial serial
t1=$T
best run_parallel parallel
tn=$T
diff -r serial parallel > /dev/null || { echo "the outputs of -j 1 and -j $jobs differ" >&2; exit 1; }
printf 'qim topng, 1000 pictures (best of 3)\n'
printf '  -j 1      %7.3f s  %7.0f files/s\n' "$t1" "$(echo "1000 / $t1" | bc -l)"
printf '  -j %-3s    %7.3f s  %7.0f files/s\n' "$jobs" "$tn" "$(echo "1000 / $tn" | bc -l)"
printf '  ratio     %7.2f x  (%s cores)\n' "$(echo "$t1 / $tn" | bc -l)" "$(nproc)"
printf '  PNG bytes of the %d distinct pictures: %d\n' "${#pictures[@]}" \
  "$(for i in $(seq 0 $((${#pictures[@]} - 1))); do stat -c %s "serial/p$i.png"; done | paste -sd+ | bc)"
