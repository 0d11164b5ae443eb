#!/usr/bin/env bash
# The ABI lock: the shared library as built now, for the host (x86-64) and for
# 32-bit ARM (arm-linux-gnueabi: ARMv7-A Thumb-2 softfp, the code generation of
# Android's armeabi-v7a), is compared by abidiff with the baselines recorded
# by abidw in abi/ (soname, exported functions and their signatures, the four
# tables' types and sizes, the two records' sizes, member names, offsets and
# types, all from the library's debug information). Any difference fails with
# abidiff's report. After a change that is meant (docs/versioning.md),
# record them anew with
#   MPAFRAME_ABI_UPDATE=1 bash scripts/stages/90-abi.sh
# Also checks that the version numbers agree: the header's API version with
# the project version and with MPAFRAME_VERSION_NUMBER, and its ABI version
# with the soname.
set -u
source "$(dirname "$0")/../lib.sh"
need_packages abigail-tools gcc-arm-linux-gnueabi g++-arm-linux-gnueabi || exit 2

# Version numbers: header macros against the top CMakeLists.txt and the soname.
header=$MPAFRAME_ROOT/include/mpaframe.h
macro() { sed -n "s/^#define $1 \([0-9]*\)\$/\1/p" "$header"; }
major=$(macro MPAFRAME_VERSION_MAJOR) minor=$(macro MPAFRAME_VERSION_MINOR)
patch=$(macro MPAFRAME_VERSION_PATCH)
api_version=$major.$minor.$patch
project_version=$(sed -n 's/^project(mpaframe VERSION \([0-9.]*\).*/\1/p' "$MPAFRAME_ROOT/CMakeLists.txt")
soversion=$(sed -n 's/^set(MPAFRAME_SOVERSION \([0-9]*\))$/\1/p' "$MPAFRAME_ROOT/CMakeLists.txt")
check "header API version $api_version is the project version $project_version" \
  test "$api_version" = "$project_version"
check "MPAFRAME_VERSION_NUMBER $(macro MPAFRAME_VERSION_NUMBER) is $api_version as one number" \
  test "$(macro MPAFRAME_VERSION_NUMBER)" = "$((major * 10000 + minor * 100 + patch))"
check "header ABI version $(macro MPAFRAME_ABI_VERSION) is MPAFRAME_SOVERSION $soversion" \
  test "$(macro MPAFRAME_ABI_VERSION)" = "$soversion"
echo "versions: API $api_version, ABI $soversion (libmpaframe.so.$soversion)"

# abi_check NAME BASELINE [CMAKE ARGS...]: builds the library in build/NAME and
# compares it with BASELINE, or records BASELINE with MPAFRAME_ABI_UPDATE=1.
# Source paths in the debug information are made relative, so that the
# baselines do not depend on where the tree is checked out.
abi_check() {
  local name=$1 baseline=$MPAFRAME_ROOT/abi/$2
  shift 2
  local lib=$MPAFRAME_ROOT/build/$name/libmpaframe.so.1
  configure_build "$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMPAFRAME_BUILD_TESTS=OFF \
    -DMPAFRAME_BUILD_TOOLS=OFF -DMPAFRAME_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$MPAFRAME_ROOT/=" "$@" &&
    cmake --build "$MPAFRAME_ROOT/build/$name" --target mpaframe >/dev/null || return 1
  grep -q "Library soname: \[libmpaframe.so.$soversion\]" <(readelf -d "$lib") || {
    echo "FAIL: $name: soname is not libmpaframe.so.$soversion"
    return 1
  }
  if [ "${MPAFRAME_ABI_UPDATE:-0}" = 1 ]; then
    abidw --no-corpus-path --no-comp-dir-path --no-show-locs --out-file "$baseline" "$lib" &&
      echo "$name: recorded abi/$(basename "$baseline")"
    return
  fi
  # Only types reachable from the exported symbols are compared, and those
  # are the public header's.
  local report status
  report=$(abidiff "$baseline" "$lib")
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $name: ABI differs from abi/$(basename "$baseline") (abidiff exit status $status):"
    echo "$report"
    return 1
  fi
  echo "$name: ABI unchanged, $(grep -c '<elf-symbol ' "$baseline") symbols as in abi/$(basename "$baseline")"
}

check "x86-64 ABI as recorded" abi_check abi libmpaframe.abi
check "32-bit ARM ABI as recorded" abi_check abi-arm libmpaframe-arm.abi \
  -DCMAKE_TOOLCHAIN_FILE="$MPAFRAME_ROOT/cmake/toolchains/arm-linux-gnueabi.cmake"
checks_passed
