#!/usr/bin/env bash
# The whole test suite: every stage under scripts/stages/, in order. Installs
# what a fresh Debian machine lacks. MPAFRAME_STAGES="unit sanitize" runs only
# the named stages. Ends with the line "stages: N passed, N failed".
set -u
source "$(dirname "$0")/lib.sh"
cd "$MPAFRAME_ROOT" || exit 2

need_build_packages || exit 2

passed=0
failed=0
failures=()
mkdir -p build/logs
for stage in scripts/stages/*.sh; do
  name=$(basename "$stage" .sh)
  name=${name#*-}
  if [ -n "${MPAFRAME_STAGES:-}" ] && ! [[ " $MPAFRAME_STAGES " == *" $name "* ]]; then
    continue
  fi
  echo "=== stage $name"
  start=$(date +%s)
  if bash "$stage" 2>&1 | tee "build/logs/$name.log"; [ "${PIPESTATUS[0]}" -eq 0 ]; then
    passed=$((passed + 1))
    echo "=== stage $name passed ($(($(date +%s) - start)) s)"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== stage $name FAILED ($(($(date +%s) - start)) s)"
  fi
done
[ ${#failures[@]} -gt 0 ] && echo "failed stages: ${failures[*]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
