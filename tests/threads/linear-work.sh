#!/usr/bin/env bash
# Shows that the frame locator's work grows linearly with the buffer size on
# adversarial buffers: counts the instructions executed inside
# mp3_parser_parse_frame_header (callgrind, deterministic) for one call on a
# buffer of SMALL and of 4 x SMALL bytes, and requires the ratio of the counts
# to stay near 4 and the count per byte below a constant. Exits 77 (skipped)
# without valgrind.
#
#   linear-work.sh PROBE
set -u
probe=$1
small=65536
large=$((4 * small))
max_per_byte=100      # instructions per byte; the worst pattern needs about 41
min_ratio=3.8 max_ratio=4.2

command -v valgrind >/dev/null || { echo "valgrind missing: skipped"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

count() {  # count PATTERN SIZE
  valgrind --tool=callgrind --toggle-collect=mp3_parser_parse_frame_header \
    --callgrind-out-file="$out/cg" "$probe" "$1" "$2" >"$out/probe.txt" 2>"$out/valgrind.txt" || {
    cat "$out/probe.txt" "$out/valgrind.txt" >&2
    return 1
  }
  awk '/^(summary|totals):/ { print $2; exit }' "$out/cg"
}

status=0
for pattern in $("$probe" list); do
  a=$(count "$pattern" $small) || { status=1; continue; }
  b=$(count "$pattern" $large) || { status=1; continue; }
  verdict=$(awk -v a="$a" -v b="$b" -v n="$large" -v lo="$min_ratio" -v hi="$max_ratio" \
    -v cap="$max_per_byte" 'BEGIN {
      r = b / a; per = b / n
      ok = (a > 0 && r >= lo && r <= hi && per <= cap)
      printf "%s ratio %.3f, %.1f instructions/byte", ok ? "ok" : "FAIL", r, per }')
  echo "$pattern: $a instructions at $small bytes, $b at $large: $verdict"
  [[ $verdict == ok* ]] || status=1
done
exit $status
