#!/usr/bin/env bash
# The ABI lock: the shared libraries as built now, the core and the stream
# reader, for the host (x86-64) and for 32-bit ARM (arm-linux-gnueabi:
# ARMv7-A Thumb-2 softfp, the code generation of Android's armeabi-v7a), are
# compared by abidiff with the baselines recorded by abidw in abi/ (soname,
# exported functions and their signatures, the core's four tables' types and
# sizes, the records' sizes, member names, offsets and types, all from the
# libraries' debug information). Any difference fails with abidiff's
# report. After a change that is meant (docs/versioning.md), record them
# anew with
#   MPAFRAME_ABI_UPDATE=1 bash scripts/stages/90-abi.sh
# Also checks that the version numbers agree: each header's API version with
# the project version (and the core's with MPAFRAME_VERSION_NUMBER), and its
# ABI version with the soname.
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

# The reader's header against the project version and its soname.
stream_header=$MPAFRAME_ROOT/reader/include/mpaframe_stream.h
stream_macro() { sed -n "s/^#define $1 \([0-9]*\)\$/\1/p" "$stream_header"; }
stream_version=$(stream_macro MPAFS_VERSION_MAJOR).$(stream_macro MPAFS_VERSION_MINOR)
stream_version=$stream_version.$(stream_macro MPAFS_VERSION_PATCH)
stream_soversion=$(sed -n 's/^set(MPAFRAME_STREAM_SOVERSION \([0-9]*\))$/\1/p' \
  "$MPAFRAME_ROOT/reader/CMakeLists.txt")
check "reader header API version $stream_version is the project version $project_version" \
  test "$stream_version" = "$project_version"
check "MPAFS_VERSION_NUMBER $(stream_macro MPAFS_VERSION_NUMBER) is $stream_version as one number" \
  test "$(stream_macro MPAFS_VERSION_NUMBER)" = "$(($(stream_macro MPAFS_VERSION_MAJOR) * 10000 + \
    $(stream_macro MPAFS_VERSION_MINOR) * 100 + $(stream_macro MPAFS_VERSION_PATCH)))"
check "reader header ABI version $(stream_macro MPAFS_ABI_VERSION) is its soname's $stream_soversion" \
  test "$(stream_macro MPAFS_ABI_VERSION)" = "$stream_soversion"
echo "reader: API $stream_version, ABI $stream_soversion (libmpaframe-stream.so.$stream_soversion)"

# abi_build NAME [CMAKE ARGS...]: builds both libraries in build/NAME. Source
# paths in the debug information are made relative, so that the baselines
# do not depend on where the tree is checked out.
abi_build() {
  local name=$1
  shift
  configure_build "$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMPAFRAME_BUILD_TESTS=OFF \
    -DMPAFRAME_BUILD_TOOLS=OFF -DMPAFRAME_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$MPAFRAME_ROOT/=" "$@" &&
    cmake --build "$MPAFRAME_ROOT/build/$name" --target mpaframe mpaframe_stream >/dev/null
}

# abi_check LIBRARY SONAME BASELINE: compares the built LIBRARY (under build/)
# with BASELINE, or records BASELINE with MPAFRAME_ABI_UPDATE=1. A file of
# suppressions abi/NAME.suppr, for a baseline abi/NAME[-arm].abi, applies to
# both.
abi_check() {
  local lib=$MPAFRAME_ROOT/build/$1 soname=$2 baseline=$MPAFRAME_ROOT/abi/$3
  local suppressions=${baseline%.abi} options=()
  suppressions=${suppressions%-arm}.suppr
  [ -f "$suppressions" ] && options=(--suppressions "$suppressions")
  [ -f "$lib" ] || { echo "FAIL: $1 was not built"; return 1; }
  grep -q "Library soname: \[$soname\]" <(readelf -d "$lib") || {
    echo "FAIL: $1: soname is not $soname"
    return 1
  }
  if [ "${MPAFRAME_ABI_UPDATE:-0}" = 1 ]; then
    abidw --no-corpus-path --no-comp-dir-path --no-show-locs "${options[@]}" \
      --out-file "$baseline" "$lib" &&
      echo "$1: recorded abi/$(basename "$baseline")"
    return
  fi
  # Only types reachable from the exported symbols are compared, and those
  # are the public headers'.
  local report status
  report=$(abidiff "${options[@]}" "$baseline" "$lib")
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $1: ABI differs from abi/$(basename "$baseline") (abidiff exit status $status):"
    echo "$report"
    return 1
  fi
  echo "$1: ABI unchanged, $(grep -c '<elf-symbol ' "$baseline") symbols as in" \
    "abi/$(basename "$baseline")"
}

core=libmpaframe.so.$soversion
reader=libmpaframe-stream.so.$stream_soversion
check "x86-64 build" abi_build abi
check "x86-64 ABI as recorded" abi_check "abi/$core" "$core" libmpaframe.abi
check "x86-64 reader ABI as recorded" abi_check "abi/reader/$reader" "$reader" \
  libmpaframe-stream.abi
check "32-bit ARM build" abi_build abi-arm \
  -DCMAKE_TOOLCHAIN_FILE="$MPAFRAME_ROOT/cmake/toolchains/arm-linux-gnueabi.cmake"
check "32-bit ARM ABI as recorded" abi_check "abi-arm/$core" "$core" libmpaframe-arm.abi
check "32-bit ARM reader ABI as recorded" abi_check "abi-arm/reader/$reader" "$reader" \
  libmpaframe-stream-arm.abi
checks_passed
