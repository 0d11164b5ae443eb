#!/usr/bin/env bash
# Fuzzing with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer:
# builds the fuzz targets with clang, replays the seed and regression corpora,
# then runs every target for a fixed number of inputs from a fixed seed, so a
# run is repeatable. Fails on any crash, leak, sanitizer report or
# disagreement between the library and the model. Takes about 2 minutes.
#
# Soak: MPAFRAME_FUZZ_SOAK=SECONDS runs each target that long instead, in
# $(nproc) parallel processes (MPAFRAME_FUZZ_FORKS to change), keeping its
# corpus in build/fuzz/corpus/ between runs. MPAFRAME_FUZZ_TARGETS="locator
# stream" runs only the named targets.
set -eu
source "$(dirname "$0")/../lib.sh"
need_packages clang llvm libclang-rt-14-dev

tree="$MPAFRAME_ROOT/build/fuzz"
CC=clang CXX=clang++ configure_build fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMPAFRAME_SANITIZE=address,undefined -DMPAFRAME_FUZZ_LIBFUZZER=ON \
  -DMPAFRAME_BUILD_TOOLS=OFF
cmake --build "$tree" -j "$MPAFRAME_JOBS" --target mpaframe_fuzz_seeds \
  fuzz_locator fuzz_locator_ref fuzz_stream fuzz_id3 fuzz_check_next fuzz_reader \
  replay_locator replay_locator_ref replay_stream replay_id3 replay_check_next replay_reader \
  fuzz_large_sizes

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$tree" -L fuzz --output-on-failure -j "$MPAFRAME_JOBS" >/dev/null ||
  ctest --test-dir "$tree" -L fuzz --output-on-failure --rerun-failed

# target, inputs to run in the bounded run
budgets=(
  "locator 120000"
  "locator_ref 200000"
  "stream 60000"
  "id3 1000000"
  "check_next 1000000"
  "reader 20000"
)
soak=${MPAFRAME_FUZZ_SOAK:-}
forks=${MPAFRAME_FUZZ_FORKS:-$MPAFRAME_JOBS}
dict="$MPAFRAME_ROOT/fuzz/mpaframe.dict"
mkdir -p "$tree/artifacts"
status=0
for entry in "${budgets[@]}"; do
  set -- $entry
  target=$1 runs=$2
  if [ -n "${MPAFRAME_FUZZ_TARGETS:-}" ] && ! [[ " $MPAFRAME_FUZZ_TARGETS " == *" $target "* ]]; then
    continue
  fi
  # The bounded run starts from an empty corpus of its own every time, so it
  # is repeatable; a soak keeps growing build/fuzz/corpus/.
  corpus="$tree/corpus/$target"
  [ -z "$soak" ] && corpus="$tree/run-corpus/$target" && rm -rf "$corpus"
  mkdir -p "$corpus"
  if [ -n "$soak" ]; then
    limits=(-max_total_time="$soak" -fork="$forks" -ignore_crashes=0)
  else
    # The time limit only guards a very slow machine; normally -runs ends it.
    limits=(-runs="$runs" -max_total_time=120)
  fi
  echo "fuzz_$target: ${limits[*]}"
  if ! "$tree/fuzz/fuzz_$target" -seed=1 -dict="$dict" -max_len=8192 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$tree/artifacts/$target-" \
      "${limits[@]}" "$corpus" "$tree/fuzz/seeds/$target" \
      "$MPAFRAME_ROOT/fuzz/corpus-regress/$target" >"$tree/fuzz_$target.log" 2>&1; then
    status=1
    echo "fuzz_$target FAILED; the input is in $tree/artifacts/, log:"
    grep -v '^#' "$tree/fuzz_$target.log" | tail -n 40
  fi
  grep -E '^(stat::number_of_executed_units|#[0-9]+: cov|Done)' "$tree/fuzz_$target.log" | tail -n 1
done
exit $status
