#!/usr/bin/env bash
# The shared library built for Android armeabi-v7a (API level 21) with the
# host's clang and lld and no Android sysroot, then checked on the file:
# ELF32 ARM EABI5 with the soft-float calling convention, Thumb code, soname
# libmpaframe.so, a SysV hash table (the only kind the loader reads before
# API level 23), no text relocations, no executable stack, exactly the nine
# exported names, and as imports only the C library's memory and string
# functions, the stack protector's pair, and the ARM run-time ABI's helpers
# (integer division, __aeabi_mem*) that the compiler runtime provides in an
# NDK build. Prints the size of the code.
set -u
source "$(dirname "$0")/../lib.sh"
need_packages clang lld llvm-14 || exit 2
export PATH=/usr/lib/llvm-14/bin:$PATH

dir=$MPAFRAME_ROOT/build/android
configure_build android -DCMAKE_TOOLCHAIN_FILE="$MPAFRAME_ROOT/cmake/toolchains/android-armv7a-nosysroot.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMPAFRAME_BUILD_TESTS=OFF -DMPAFRAME_BUILD_TOOLS=OFF -DMPAFRAME_BUILD_BENCH=OFF &&
  cmake --build "$dir" --target mpaframe || exit 1
lib=$dir/libmpaframe.so

failures=0
check() {  # check DESCRIPTION COMMAND...: runs the command quietly, reports.
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "ok:   $what"
  else
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}
header=$(llvm-readelf -h "$lib")
dynamic=$(llvm-readelf -d "$lib")
programs=$(llvm-readelf -lW "$lib")
functions=$(llvm-readelf --dyn-syms -W "$lib" | awk '$4 == "FUNC" && $7 != "UND" {print $2}')

check "ELF32" grep -q 'Class: *ELF32' <<<"$header"
check "shared object" grep -Eq 'Type: *DYN' <<<"$header"
check "machine ARM" grep -Eq 'Machine: *ARM' <<<"$header"
check "EABI5, soft-float calling convention (e_flags 0x5000200)" grep -Eq 'Flags: *0x5000200' <<<"$header"
check "soname libmpaframe.so" grep -q 'Library soname: \[libmpaframe.so\]' <<<"$dynamic"
check "needs libc.so only" test "$(grep -c '(NEEDED)' <<<"$dynamic")-$(grep -c 'Shared library: \[libc.so\]' <<<"$dynamic")" = 1-1
check "SysV hash table (DT_HASH)" grep -q '(HASH)' <<<"$dynamic"
check "binds its own symbols to itself (-Bsymbolic)" grep -Eq '\(FLAGS\).*SYMBOLIC' <<<"$dynamic"
check "nothing run at load time" bash -c "! grep -Eq '\((INIT|FINI|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY)\)' <<<\"\$0\"" "$dynamic"
check "no text relocations" bash -c "! grep -q TEXTREL <<<\"\$0\"" "$dynamic"
check "non-executable stack" grep -Eq 'GNU_STACK.* RW +0x' <<<"$programs"
check "every function is Thumb code (odd address)" \
  bash -c 'for a in $0; do [ $((0x$a % 2)) -eq 1 ] || exit 1; done' "$functions"
libc='memchr|memcmp|memcpy|memmove|memset|strncmp|__stack_chk_fail|__stack_chk_guard'
aeabi='__aeabi_(u?idiv|u?idivmod|u?ldivmod|mem(cpy|move|set|clr)[48]?|unwind_cpp_pr[012])'
check "exports and imports" bash "$MPAFRAME_ROOT/abi/check-exports.sh" "$lib" "$libc|$aeabi"
bash "$MPAFRAME_ROOT/abi/check-exports.sh" "$lib" "$libc|$aeabi" | sed 's/^/      /'

text=$(printf '%d' "0x$(llvm-readelf -SW "$lib" | awk '$2 == ".text" {print $6}')")
echo "code: .text $text bytes; $(llvm-size "$lib" | awk 'NR == 2 {print "size(1): text " $1 ", data " $2 ", bss " $3}')"
[ "$failures" -eq 0 ]
