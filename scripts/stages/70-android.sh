#!/usr/bin/env bash
# The shared libraries, the core and the stream reader, built for Android
# armeabi-v7a (API level 21) with the host's clang and lld and no Android
# sysroot, then checked on the file: ELF32 ARM EABI5 with the soft-float
# calling convention, Thumb code, sonames libmpaframe.so and
# libmpaframe-stream.so, a SysV hash table (the only kind the loader reads
# before API level 23), no text relocations, no executable stack, exactly the
# names of each version script exported (the core's nine, the reader's
# mpafs_ functions), and as imports only the C library's memory and string
# functions, the stack protector's pair, the ARM run-time ABI's helpers
# (integer division, 64-bit conversions to and from double, __aeabi_mem*)
# that the compiler runtime provides in an NDK build, and, for the reader,
# the core's exports; the core needs libc.so only, the reader libmpaframe.so
# and libc.so (the checks are scripts/check-elf.sh's). Prints the size of
# the code.
set -u
source "$(dirname "$0")/../lib.sh"
need_packages clang lld llvm-14 || exit 2
export PATH=/usr/lib/llvm-14/bin:$PATH

dir=$MPAFRAME_ROOT/build/android
configure_build android -DCMAKE_TOOLCHAIN_FILE="$MPAFRAME_ROOT/cmake/toolchains/android-armv7a-nosysroot.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMPAFRAME_BUILD_TESTS=OFF -DMPAFRAME_BUILD_TOOLS=OFF -DMPAFRAME_BUILD_BENCH=OFF &&
  cmake --build "$dir" --target mpaframe mpaframe_stream || exit 1

libc=$MPAFRAME_ROOT/cmake/android/include/string.h
aeabi='__aeabi_(u?idiv|u?idivmod|u?ldivmod|u?l2d|d2u?lz|mem(cpy|move|set|clr)[48]?|unwind_cpp_pr[012])'
allowed="__stack_chk_fail|__stack_chk_guard|$aeabi"
check "libmpaframe.so (scripts/check-elf.sh --android)" \
  bash "$MPAFRAME_ROOT/scripts/check-elf.sh" --android --soname libmpaframe.so --needed libc.so \
  --c-library "$libc" --imports "$allowed" "$dir/libmpaframe.so" "$MPAFRAME_ROOT/src/mpaframe.map"
check "libmpaframe-stream.so (scripts/check-elf.sh --android)" \
  bash "$MPAFRAME_ROOT/scripts/check-elf.sh" --android --soname libmpaframe-stream.so \
  --needed "libmpaframe.so libc.so" --c-library "$libc" --imports "$allowed" \
  --imports-from "$MPAFRAME_ROOT/src/mpaframe.map" "$dir/reader/libmpaframe-stream.so" \
  "$MPAFRAME_ROOT/reader/mpaframe_stream.map"

for lib in "$dir/libmpaframe.so" "$dir/reader/libmpaframe-stream.so"; do
  text=$(printf '%d' "0x$(llvm-readelf -SW "$lib" | awk '$2 == ".text" {print $6}')")
  echo "$(basename "$lib") code: .text $text bytes; $(llvm-size "$lib" |
    awk 'NR == 2 {print "size(1): text " $1 ", data " $2 ", bss " $3}')"
done
checks_passed
