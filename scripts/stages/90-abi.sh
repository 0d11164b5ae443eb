#!/usr/bin/env bash
# The ABI lock: the shared library as built now is compared by abidiff with the
# baseline recorded by abidw in abi/libmpaframe.abi (soname, exported
# functions and their signatures, the four tables' types and sizes, the two
# records' sizes, member names, offsets and types, all from the library's
# debug information). Any difference fails with abidiff's report. After a
# change that is meant (see the README on versioning), record it anew with
#   MPAFRAME_ABI_UPDATE=1 bash scripts/stages/90-abi.sh
set -u
source "$(dirname "$0")/../lib.sh"
need_packages abigail-tools || exit 2

baseline=$MPAFRAME_ROOT/abi/libmpaframe.abi
lib=$MPAFRAME_ROOT/build/abi/libmpaframe.so.1
# Source paths in the debug information are made relative, so that the
# baseline does not depend on where the tree is checked out.
configure_build abi -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMPAFRAME_BUILD_TESTS=OFF \
  -DMPAFRAME_BUILD_TOOLS=OFF -DMPAFRAME_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$MPAFRAME_ROOT/=" &&
  cmake --build "$MPAFRAME_ROOT/build/abi" --target mpaframe || exit 1

if [ "${MPAFRAME_ABI_UPDATE:-0}" = 1 ]; then
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs --out-file "$baseline" "$lib" || exit 1
  echo "recorded $baseline"
  exit 0
fi

# Only types reachable from the exported symbols are compared, and those are
# the public header's.
report=$(abidiff "$baseline" "$lib")
status=$?
if [ "$status" -ne 0 ]; then
  echo "ABI differs from abi/libmpaframe.abi (abidiff exit status $status):"
  echo "$report"
  exit 1
fi
echo "ABI unchanged: $(grep -c '<elf-symbol ' "$baseline") symbols as in abi/libmpaframe.abi"
