#!/usr/bin/env bash
# The unit, reader, tool and real-stream suite cross-built for 32-bit ARM (armhf: hard-float;
# armel: soft-float calling convention, as Android's armeabi-v7a) and for
# 32-bit big-endian PowerPC, each run by ctest under qemu user-mode emulation
# (CMAKE_CROSSCOMPILING_EMULATOR, set by the toolchain files). GoogleTest is
# built for the target from Debian's sources. MPAFRAME_CROSS_TARGETS picks
# a subset, e.g. MPAFRAME_CROSS_TARGETS=arm-linux-gnueabihf.
set -u
source "$(dirname "$0")/../lib.sh"

targets=${MPAFRAME_CROSS_TARGETS:-"arm-linux-gnueabihf arm-linux-gnueabi powerpc-linux-gnu"}
packages=(qemu-user googletest llvm-14)
for target in $targets; do packages+=("gcc-$target" "g++-$target"); done
need_packages "${packages[@]}" || exit 2

# shared_library_check (tests/unit) and reader_library_check (tests/reader)
# run on each target too, with that target's facts (cmake/elf-check.cmake):
# ARM glibc keeps __stack_chk_guard in the dynamic loader, which each
# library then needs; 32-bit PowerPC has a writable .plt and .got2. Their
# 64-bit divisions are read with the target's objdump. A target without
# facts there would have them checked only in what holds everywhere, so
# the stage also asks that both ran the full checks: full_elf_checks DIR
# reads the last ctest run in DIR.
full_elf_checks() {
  local log=$MPAFRAME_ROOT/build/$1/Testing/Temporary/LastTest.log
  if [ "$(grep -c -e 'ok:   needs exactly' "$log")" -ne 2 ] ||
     [ "$(grep -c -e 'ok:   64-bit divisions only in' "$log")" -ne 2 ]; then
    echo "  the library checks ran without the target's facts (cmake/elf-check.cmake)"
    return 1
  fi
}

failed=()
for target in $targets; do
  echo "--- $target"
  dir=cross-$target
  if configure_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$MPAFRAME_ROOT/cmake/toolchains/$target.cmake" \
       -DCMAKE_BUILD_TYPE=Release -DMPAFRAME_BUILD_BENCH=OFF &&
     cmake --build "$MPAFRAME_ROOT/build/$dir" -j "$MPAFRAME_JOBS" &&
     ctest --test-dir "$MPAFRAME_ROOT/build/$dir" -j "$MPAFRAME_JOBS" --output-on-failure &&
     full_elf_checks "$dir"; then
    echo "--- $target passed"
  else
    echo "--- $target FAILED"
    failed+=("$target")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "cross targets failed: ${failed[*]}"; exit 1; }
