#!/usr/bin/env bash
# Hardening of the built shared library in an optimised build with debug
# information, read from the file by scripts/check-elf.sh --hardening: full
# RELRO, non-executable stack, no text relocations, -fstack-protector-strong
# in every unit and the guard in the functions with local arrays, no
# unguarded import of a libc function that fortification covers, nothing run
# at load time. Then, from the build's compile commands, _FORTIFY_SOURCE=2
# on every library source. Takes a few seconds.
set -eu
source "$(dirname "$0")/../lib.sh"
need_packages binutils

tree="$MPAFRAME_ROOT/build/hardening"
configure_build hardening -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DMPAFRAME_BUILD_TESTS=OFF -DMPAFRAME_BUILD_TOOLS=OFF -DMPAFRAME_BUILD_FUZZ=OFF
cmake --build "$tree" -j "$MPAFRAME_JOBS" --target mpaframe
lib=$(readlink -f "$tree/libmpaframe.so")
echo "checking $lib"

check "the library's file (scripts/check-elf.sh --hardening)" \
  bash "$MPAFRAME_ROOT/scripts/check-elf.sh" --hardening "$lib" "$MPAFRAME_ROOT/src/mpaframe.map"

# The optimised build compiles each library source with _FORTIFY_SOURCE=2.
fortify_defined() {
  local src unfortified=0
  for src in "$MPAFRAME_ROOT"/src/*.cpp; do
    grep -F "\"file\": \"$src\"" -B 3 "$tree/compile_commands.json" |
      grep -q -e '-D_FORTIFY_SOURCE=2' || { echo "  no _FORTIFY_SOURCE=2 for $src"; unfortified=1; }
  done
  [ $unfortified -eq 0 ]
}
check "_FORTIFY_SOURCE=2 on every library source" fortify_defined
checks_passed
