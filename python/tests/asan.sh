#!/usr/bin/env bash
# The package's tests on a build of the extension with AddressSanitizer and
# UndefinedBehaviorSanitizer (every C and C++ source of it instrumented, any
# report fatal), loaded into Debian's python3 by preloading the ASan runtime:
# the bad inputs, the reader's chunks, the seeks and the index, the files.
# Leak checking is off (the interpreter keeps memory to its end by design);
# test_memory.py watches for leaks instead, and is left out here with the
# cluster test (slow under the sanitizers, and nothing of ours they add).
#   bash python/tests/asan.sh [build|test|all] [PYTHON]   (the python stage runs it)
# The tests compare with the tool at MPAFRAME_TOOL, as python/tests/conftest.py says.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
step=${1:-all}
python=${2:-/usr/bin/python3}
out=$root/build/python-asan

if [ "$step" != test ]; then
  rm -rf "$out"
  mkdir -p "$out"
  (cd "$root/python" &&
    MPAFRAME_SANITIZE=address,undefined MPAFRAME_WERROR=1 "$python" setup.py -q build_ext \
      --build-lib "$out/lib" --build-temp "$out/temp" >"$out/build.log" 2>&1) ||
    { tail -n 30 "$out/build.log"; exit 1; }
  cp "$root"/python/mpaframe/*.py "$root"/python/mpaframe/*.pyi "$root/python/mpaframe/py.typed" \
    "$out/lib/mpaframe/"
  extension=$(echo "$out"/lib/mpaframe/_mpaframe*.so)
  readelf -d "$extension" | grep -q 'libasan' || { echo "the extension is not instrumented"; exit 1; }
fi
[ "$step" = build ] && exit 0

libasan=$(gcc -print-file-name=libasan.so)
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$root"
LD_PRELOAD=$libasan PYTHONPATH=$out/lib "$python" -P -m pytest -q -p no:cacheprovider \
  --ignore python/tests/test_memory.py --ignore python/tests/test_dask.py python/tests
