#!/usr/bin/env bash
# The performance table of the README: runs the in-cache benchmark and the
# cold walks RUNS times (default 3), PAUSE seconds apart (default 60), pinned
# to core CPU (default 1), and prints two Markdown tables: per input, the
# library's and the stream reader's time over the fastest peer's in the same
# run (lowest to highest over the runs), the fastest peer, and every peer's
# time over the fastest (median over the runs). The runs' own output stays in
# build/bench/table/.
#   bash bench/setup.sh && bash bench/table.sh [RUNS] [PAUSE] [CPU]
set -eu
source "$(dirname "$0")/../scripts/lib.sh"
runs=${1:-3}
pause=${2:-60}
cpu=${3:-1}
build=$MPAFRAME_ROOT/build/bench
configure_build bench -DCMAKE_BUILD_TYPE=Release -DMPAFRAME_BUILD_BENCH=ON \
  -DMPAFRAME_BUILD_TESTS=OFF -DMPAFRAME_BUILD_TOOLS=OFF
cmake --build "$build" -j "$MPAFRAME_JOBS" --target mpaframe_bench mpaframe_cold >/dev/null
out=$build/table
rm -rf "$out"
mkdir -p "$out"
for run in $(seq 1 "$runs"); do
  [ "$run" -gt 1 ] && sleep "$pause"
  echo "run $run of $runs at $(date -u +%H:%M) UTC, load $(cut -d' ' -f1 /proc/loadavg)" >&2
  taskset -c "$cpu" "$build/bench/mpaframe_bench" --benchmark_min_time=0.2 2>/dev/null |
    sed -n '/^case\/input/,$p' >"$out/hot-$run.txt"
  taskset -c "$cpu" "$build/bench/mpaframe_cold" 5 >"$out/cold-$run.txt"
done

# hot-N.txt rows: case/input walker ms frames/s MB/s x-library x-fastest.
# cold-N.txt rows: input walker frames min med max x-peer spread.
awk -v runs="$runs" '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function range(list,   n, a, i, lo, hi) {
    n = split(list, a, " "); lo = hi = a[1]
    for (i = 2; i <= n; i++) { if (a[i] < lo) lo = a[i]; if (a[i] > hi) hi = a[i] }
    return sprintf("%.2f-%.2f", lo, hi)
  }
  FNR == 1 { cold = FILENAME ~ /cold-/ }
  !cold && $1 != "case/input" && NF == 7 {
    key = "in cache: " $1; w = $2; r = $7
    if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    ratio[key, w] = ratio[key, w] " " r
    if (w != "library" && w != "reader" && w != "ideal" && w != "memchr" && r == "1.00" &&
        index(" " fastest[key] " ", " " w " ") == 0) fastest[key] = fastest[key] (fastest[key] == "" ? "" : " ") w
  }
  cold && $2 == "fastest" && index(" " fastest["cold: " $1] " ", " " $4 " ") == 0 {
    fastest["cold: " $1] = fastest["cold: " $1] (fastest["cold: " $1] == "" ? "" : " ") $4
  }
  cold && NF == 8 && $1 != "input" {
    key = "cold: " $1; w = $2; r = $7
    if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    ratio[key, w] = ratio[key, w] " " r
  }
  END {
    split("minimp3 avcodec mpg123 mad", peers, " ")
    print "| input | library | reader | fastest peer | minimp3 | libavcodec | libmpg123 | libmad |"
    print "|---|---|---|---|---|---|---|---|"
    for (i = 1; i <= n; i++) {
      k = order[i]
      line = "| " k " | " range(ratio[k, "library"]) " | " ((k, "reader") in ratio ? range(ratio[k, "reader"]) : "-") " | " fastest[k]
      for (p = 1; p <= 4; p++) line = line " | " (((k, peers[p]) in ratio) ? sprintf("%.2f", median(ratio[k, peers[p]])) : "-")
      print line " |"
    }
  }' "$out"/hot-*.txt "$out"/cold-*.txt
