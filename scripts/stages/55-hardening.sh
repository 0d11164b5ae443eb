#!/usr/bin/env bash
# Hardening of the built shared libraries, the core and the stream reader, in
# an optimised build with debug information, read from the file by
# scripts/check-elf.sh --hardening: full RELRO, non-executable stack, no text
# relocations, -fstack-protector-strong in every unit and the guard in the
# functions with local arrays, no unguarded import of a libc function that
# fortification covers (but the reader's copies into memory of unknown
# size), nothing run at load time. Then, from the build's compile commands,
# _FORTIFY_SOURCE=2 on every library source. Takes a few seconds.
set -eu
source "$(dirname "$0")/../lib.sh"
need_packages binutils

tree="$MPAFRAME_ROOT/build/hardening"
configure_build hardening -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DMPAFRAME_BUILD_TESTS=OFF -DMPAFRAME_BUILD_TOOLS=OFF -DMPAFRAME_BUILD_FUZZ=OFF
cmake --build "$tree" -j "$MPAFRAME_JOBS" --target mpaframe mpaframe_stream

# The optimised build compiles each library source with _FORTIFY_SOURCE=2.
fortify_defined() {
  local src unfortified=0
  for src in "$MPAFRAME_ROOT/$1"/*.cpp; do
    grep -F "\"file\": \"$src\"" -B 3 "$tree/compile_commands.json" |
      grep -q -e '-D_FORTIFY_SOURCE=2' || { echo "  no _FORTIFY_SOURCE=2 for $src"; unfortified=1; }
  done
  [ $unfortified -eq 0 ]
}

# hardened FILE MAP SOURCE-DIR [CHECK-ELF OPTION...]: one library's checks.
hardened() {
  local lib map=$MPAFRAME_ROOT/$2 sources=$3
  lib=$(readlink -f "$tree/$1")
  shift 3
  echo "checking $lib"
  check "$(basename "$lib"): its file (scripts/check-elf.sh --hardening)" \
    bash "$MPAFRAME_ROOT/scripts/check-elf.sh" --hardening "$@" "$lib" "$map"
  check "$(basename "$lib"): _FORTIFY_SOURCE=2 on every source in $sources/" \
    fortify_defined "$sources"
}
hardened libmpaframe.so src/mpaframe.map src
# The reader copies into its caller's block and events, whose size the
# compiler cannot see: those copies stay plain calls.
hardened reader/libmpaframe-stream.so reader/mpaframe_stream.map reader/src \
  --unguarded "memcpy memmove memset"
checks_passed
