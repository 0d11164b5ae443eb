#!/usr/bin/env bash
# What a repair costs: mpaframe --fix on a 100 MB file from the page cache,
# against cp of the same file (and cp followed by a sync of the copy, since
# the repair syncs what it writes), on the build's own disk and on a tmpfs.
# The input is the VBR fixture's audio frames without their tag, repeated,
# with junk in front and between every hundredth copy, and text after the
# audio: the repair writes a Xing tag, removes the junk and the trailing
# bytes, and reads its output back to check it. Never run by the tests.
#   bash bench/fix.sh [ROUNDS] [FOLDER...]      (defaults: 7, build/bench-fix and /dev/shm)
set -eu
source "$(dirname "$0")/../scripts/lib.sh"
rounds=${1:-7}
shift || true
build=$MPAFRAME_ROOT/build/bench-fix
configure_build bench-fix -DCMAKE_BUILD_TYPE=Release -DMPAFRAME_BUILD_TESTS=OFF \
  -DMPAFRAME_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j "$MPAFRAME_JOBS" --target mpaframe_tool >/dev/null
tool=$build/tools/mpaframe
folders=("$@")
if [ ${#folders[@]} -eq 0 ]; then
  folders=("$build/data")
  [ -d /dev/shm ] && folders+=(/dev/shm/mpaframe-bench-fix)
fi

# The input, about 100 MB.
make_input() {
  local dir=$1 fixture=$MPAFRAME_ROOT/tests/fixtures/l3-vbr-xing-44100.mp3 first
  first=$("$tool" --frames "$fixture" | awk '$1 == "0" { print $2; exit }')
  tail -c +"$((first + 1))" "$fixture" >"$dir/audio"
  printf 'this is not audio data, skip me. %.0s' 1 2 3 >"$dir/junk"
  : >"$dir/hundred"
  for _ in $(seq 100); do cat "$dir/audio" >>"$dir/hundred"; done
  cat "$dir/hundred" "$dir/junk" >"$dir/block"
  cat "$dir/junk" >"$dir/in.mp3"
  for _ in $(seq 30); do cat "$dir/block" >>"$dir/in.mp3"; done
  rm -f "$dir/audio" "$dir/junk" "$dir/hundred" "$dir/block"
}

# Seconds of wall time a command takes, to the millisecond.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

copy_and_sync() { cp "$1" "$2" && sync "$2"; }

# Minimum and median of the numbers on standard input.
min_median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f %.3f\n", v[1], v[int((NR + 1) / 2)] }'; }

for dir in "${folders[@]}"; do
  mkdir -p "$dir"
  make_input "$dir"
  in=$dir/in.mp3 out=$dir/out.mp3
  echo "$dir: $(stat -c %s "$in") bytes in, $(df -T "$dir" | awk 'NR == 2 { print $2 }')"
  "$tool" --fix --dry-run "$in" | sed -n 's/^  fix:       \([a-z_]*\).*/  \1/p' | sort | uniq -c
  cat "$in" >/dev/null  # in the page cache
  : >"$dir/times"
  for round in $(seq "$rounds"); do
    for what in cp cp+sync fix check; do
      rm -f "$out"
      sync
      case $what in
        cp) t=$(seconds cp "$in" "$out") ;;
        cp+sync) t=$(seconds copy_and_sync "$in" "$out") ;;
        fix) t=$(seconds "$tool" --fix "$in" -o "$out") ;;
        check) t=$(seconds "$tool" "$in") ;;
      esac
      echo "$what $t $round" >>"$dir/times"
    done
  done
  for what in cp cp+sync fix check; do
    read -r min median < <(awk -v w="$what" '$1 == w { print $2 }' "$dir/times" | min_median)
    printf '  %-8s min %s s, median %s s\n' "$what" "$min" "$median"
    eval "min_${what//+/_}=$min"
  done
  # shellcheck disable=SC2154 # set by the eval above
  awk -v f="$min_fix" -v c="$min_cp" -v s="$min_cp_sync" \
    'BEGIN { printf "  fix / cp %.2f, fix / (cp + sync) %.2f (minimum times)\n", f / c, f / s }'
  rm -f "$in" "$out" "$dir/times"
done
