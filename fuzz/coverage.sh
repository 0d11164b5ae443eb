#!/usr/bin/env bash
# Line and branch coverage of the core (src/) and of the stream reader
# (reader/src/) reached by the fuzz corpora: builds the replay programs with
# clang source-based coverage, replays the seed corpus, the regression corpus
# and whatever the fuzzers have kept in build/fuzz/corpus/ (from the fuzz
# stage or a soak), and prints llvm-cov's report for the two libraries'
# sources. Report and HTML in build/coverage/.
#
#   bash fuzz/coverage.sh
set -eu
source "$(dirname "$0")/../scripts/lib.sh"
need_packages clang llvm

tree="$MPAFRAME_ROOT/build/coverage"
flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ configure_build coverage -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DMPAFRAME_BUILD_TOOLS=OFF
mapfile -t targets < <(fuzz_targets | cut -d' ' -f1)
cmake --build "$tree" -j "$MPAFRAME_JOBS" --target mpaframe_fuzz_seeds \
  "${targets[@]/#/replay_}"

rm -rf "$tree/profiles" "$tree/seeds"
mkdir -p "$tree/profiles"
LLVM_PROFILE_FILE=/dev/null "$tree/fuzz/mpaframe_fuzz_seeds" "$tree/seeds" \
  "$(IFS=,; echo "${targets[*]}")" ${MPAFRAME_VECTORS_DIR:+"$MPAFRAME_VECTORS_DIR"} >/dev/null
objects=()
for target in "${targets[@]}"; do
  dirs=("$tree/seeds/$target" "$MPAFRAME_ROOT/fuzz/corpus-regress/$target")
  [ -d "$MPAFRAME_ROOT/build/fuzz/corpus/$target" ] && dirs+=("$MPAFRAME_ROOT/build/fuzz/corpus/$target")
  LLVM_PROFILE_FILE="$tree/profiles/$target.profraw" "$tree/fuzz/replay_$target" "${dirs[@]}" \
    2>/dev/null | sed "s/^/$target: /"
  objects+=(-object "$tree/fuzz/replay_$target")
done
llvm-profdata merge -sparse "$tree"/profiles/*.profraw -o "$tree/merged.profdata"
sources=("$MPAFRAME_ROOT"/src/*.cpp "$MPAFRAME_ROOT"/src/*.h "$MPAFRAME_ROOT"/reader/src/*.cpp
  "$MPAFRAME_ROOT"/reader/src/*.h)
llvm-cov report -show-branch-summary "${objects[@]:1}" -instr-profile="$tree/merged.profdata" \
  "${sources[@]}" | tee "$tree/report.txt"
llvm-cov show -format=html -show-branches=count -output-dir="$tree/html" "${objects[@]:1}" \
  -instr-profile="$tree/merged.profdata" "${sources[@]}" >/dev/null
echo "line by line: $tree/html/index.html"
