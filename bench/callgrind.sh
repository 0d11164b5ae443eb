#!/usr/bin/env bash
# Instruction counts, repeatable on a noisy machine: each walker walks each
# input once under callgrind, which counts only what runs inside the walk
# (--toggle-collect=collected_walk), not making or reading the input.
#   bash bench/callgrind.sh [BUILD_DIR]   (default build/bench, built if needed)
# MPAFRAME_CG_INPUTS and MPAFRAME_CG_WALKERS narrow the lists (space-separated);
# only the inputs listed are made.
# Prints per walker and input: the count (frames; 0xFF bytes for memchr;
# frames found for a junk search), instructions in all, per counted item and
# per byte.
set -eu
source "$(dirname "$0")/../scripts/lib.sh"
build=${1:-$MPAFRAME_ROOT/build/bench}
if [ ! -x "$build/bench/mpaframe_walk_once" ]; then
  configure_build "$(basename "$build")" -DCMAKE_BUILD_TYPE=Release -DMPAFRAME_BUILD_BENCH=ON \
    -DMPAFRAME_BUILD_TESTS=OFF -DMPAFRAME_BUILD_TOOLS=OFF
  cmake --build "$build" --target mpaframe_walk_once >/dev/null
fi
once=$build/bench/mpaframe_walk_once
inputs=${MPAFRAME_CG_INPUTS:-"l3-cbr-1min l3-vbr-1min l2-1min l3-8k-1min l3-320-1min l3-cbr-1min-flipped
  l3-cbr-1min-junk64k random-4MiB noff-4MiB dense-1MiB scattered-4MiB ffrun-1MiB offbyone-1MiB"}
peers=$("$once" list - 2>/dev/null || true)
walkers=${MPAFRAME_CG_WALKERS:-"library reader ideal memchr $peers"}
# The encoded inputs asked for, and only those, made before valgrind runs:
# under it, making the signal of a 60-minute stream took over 20 minutes.
# shellcheck disable=SC2086  # the lists are space-separated names
"$once" make $inputs
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

printf '%-16s %-9s %10s %14s %10s %8s\n' input walker count instructions per-item per-byte
for input in $inputs; do
  for walker in $walkers; do
    w=$walker
    # Junk has no frames to walk: the library searches it for a first frame
    # (the reader walks it as any input), and the ideal walker has nothing
    # to do.
    case $input in
      random-*|noff-*|dense-*|scattered-*|ffrun-*|offbyone-*)
        [ "$w" = ideal ] && continue
        [ "$w" = library ] && w=search ;;
    esac
    result=$(valgrind --tool=callgrind --toggle-collect=collected_walk \
      --callgrind-out-file="$out/cg.out" "$once" "$w" "$input" 2>"$out/log") || {
      echo "$input $w: failed" >&2; tail -5 "$out/log" >&2; continue; }
    count=${result#count=}; count=${count%% *}
    bytes=${result##*bytes=}
    ir=$(awk '/^(summary|totals):/ {print $2; exit}' "$out/cg.out")
    awk -v i="$input" -v w="$w" -v c="$count" -v ir="$ir" -v b="$bytes" 'BEGIN {
      printf "%-16s %-9s %10d %14d %10s %8.3f\n", i, w, c, ir, (c > 0 ? sprintf("%.1f", ir / c) : "-"), ir / b }'
  done
done
