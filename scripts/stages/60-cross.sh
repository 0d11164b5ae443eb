#!/usr/bin/env bash
# The unit and real-stream suite cross-built for 32-bit ARM (armhf: hard-float;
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

# shared_library_check (tests/unit) holds the host's x86-64 glibc facts; each
# cross library is checked here instead by abi/check-exports.sh: exactly the
# nine names, unversioned (the reader's library check likewise holds x86-64
# facts). Its imports differ by target and are printed: ARM
# glibc keeps __stack_chk_guard in ld-linux*.so.3 and libgcc's division helper
# calls raise(SIGFPE) on division by zero; 32-bit PowerPC has a writable .plt
# and .got2.
host_only_tests='^(shared_library_check|reader_library_check)$'

failed=()
for target in $targets; do
  echo "--- $target"
  dir=cross-$target
  if configure_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$MPAFRAME_ROOT/cmake/toolchains/$target.cmake" \
       -DCMAKE_BUILD_TYPE=Release -DMPAFRAME_BUILD_BENCH=OFF &&
     cmake --build "$MPAFRAME_ROOT/build/$dir" -j "$MPAFRAME_JOBS" &&
     ctest --test-dir "$MPAFRAME_ROOT/build/$dir" -j "$MPAFRAME_JOBS" --output-on-failure \
       -E "$host_only_tests" &&
     bash "$MPAFRAME_ROOT/abi/check-exports.sh" "$MPAFRAME_ROOT/build/$dir/libmpaframe.so.1"; then
    echo "--- $target passed"
  else
    echo "--- $target FAILED"
    failed+=("$target")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "cross targets failed: ${failed[*]}"; exit 1; }
