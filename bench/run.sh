#!/usr/bin/env bash
# Builds the benchmarks (Release, in build/bench) and runs them: each case,
# then the table of ratios to the library's time. Arguments go to Google
# Benchmark, e.g. --benchmark_filter=walk/. MPAFRAME_BENCH_CPU pins the run to
# one core (taskset), which steadies the figures on a shared machine.
#   bash bench/setup.sh && bash bench/run.sh
set -eu
source "$(dirname "$0")/../scripts/lib.sh"
build=$MPAFRAME_ROOT/build/bench
configure_build bench -DCMAKE_BUILD_TYPE=Release -DMPAFRAME_BUILD_BENCH=ON \
  -DMPAFRAME_BUILD_TESTS=OFF -DMPAFRAME_BUILD_TOOLS=OFF
cmake --build "$build" -j "$MPAFRAME_JOBS" --target mpaframe_bench mpaframe_walk_once \
  mpaframe_diff_check >/dev/null
pin=()
[ -n "${MPAFRAME_BENCH_CPU:-}" ] && pin=(taskset -c "$MPAFRAME_BENCH_CPU")
exec "${pin[@]}" "$build/bench/mpaframe_bench" "$@"
