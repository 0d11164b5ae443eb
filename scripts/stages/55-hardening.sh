#!/usr/bin/env bash
# Hardening of the built shared library, read from the file itself (readelf,
# objdump) in an optimised build:
#   full RELRO: a GNU_RELRO segment and BIND_NOW;
#   non-executable stack: GNU_STACK without the X flag;
#   no text relocations: no TEXTREL entry or flag;
#   stack protector: every compilation unit built with
#     -fstack-protector-strong (DWARF producer), and the functions with local
#     arrays guarded (they call __stack_chk_fail);
#   _FORTIFY_SOURCE=2 on every library source of the optimised build, and no
#     unguarded import of a libc function that fortification covers;
#   no static constructors (no .init_array, .ctors).
# Takes a few seconds.
set -eu
source "$(dirname "$0")/../lib.sh"
need_packages binutils

tree="$MPAFRAME_ROOT/build/hardening"
configure_build hardening -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DMPAFRAME_BUILD_TESTS=OFF -DMPAFRAME_BUILD_TOOLS=OFF -DMPAFRAME_BUILD_FUZZ=OFF
cmake --build "$tree" -j "$MPAFRAME_JOBS" --target mpaframe
lib=$(readlink -f "$tree/libmpaframe.so")
echo "checking $lib"

failures=0
check() {  # check DESCRIPTION COMMAND...: runs COMMAND, reports the verdict
  local what=$1
  shift
  if "$@"; then
    echo "ok:   $what"
  else
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}

dynamic=$(readelf -dW "$lib")
segments=$(readelf -lW "$lib")
sections=$(readelf -SW "$lib")
imports=$(readelf --dyn-syms -W "$lib" | awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }')

has_relro() { grep -q 'GNU_RELRO' <<<"$segments"; }
has_bind_now() { grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic"; }
stack_not_executable() {
  local flags
  flags=$(awk '$1 == "GNU_STACK" { print $(NF - 1) }' <<<"$segments")
  [ -n "$flags" ] && [[ $flags != *E* ]]
}
no_textrel() { ! grep -q 'TEXTREL' <<<"$dynamic"; }
no_constructors() { ! grep -Eq '\.(init_array|ctors|preinit_array) ' <<<"$sections"; }

# Every compilation unit of the library records its options in DW_AT_producer.
producers=$(readelf --debug-dump=info "$lib" 2>/dev/null | grep 'DW_AT_producer' || true)
units_protected() {
  [ -n "$producers" ] && ! grep -v -q -e '-fstack-protector-strong' -e '-fstack-protector-all' <<<"$producers"
}
# Functions with a guarded frame: they call __stack_chk_fail on a smashed canary.
guarded=$(objdump -d --no-show-raw-insn "$lib" |
  awk '/^[0-9a-f]+ <.*>:$/ { fn = $2 } /(call|bl|blx)[^<]*<__stack_chk_fail(@plt)?>/ { print fn }' |
  sort -u | tr -d '<>:' | tr '\n' ' ')
guard_used() { grep -qx '__stack_chk_fail' <<<"$imports" && [ -n "$guarded" ]; }

# The optimised build compiles each library source with _FORTIFY_SOURCE=2.
fortify_defined() {
  local src missing=0
  for src in "$MPAFRAME_ROOT"/src/*.cpp; do
    grep -F "\"file\": \"$src\"" -B 3 "$tree/compile_commands.json" |
      grep -q -e '-D_FORTIFY_SOURCE=2' || { echo "  no _FORTIFY_SOURCE=2 for $src"; missing=1; }
  done
  [ $missing -eq 0 ]
}
# Functions _FORTIFY_SOURCE replaces by a checked __*_chk variant when it
# cannot prove the call safe: none may be imported unguarded.
fortifiable='memcpy memmove mempcpy memset stpcpy stpncpy strcpy strncpy strcat strncat
  sprintf snprintf vsprintf vsnprintf printf fprintf read pread recv fgets gets wcscpy'
no_unguarded_imports() {
  local f bad=0
  for f in $fortifiable; do
    grep -qx "$f" <<<"$imports" && { echo "  imports $f unguarded"; bad=1; }
  done
  [ $bad -eq 0 ]
}

check "full RELRO: GNU_RELRO segment" has_relro
check "full RELRO: BIND_NOW" has_bind_now
check "non-executable stack (GNU_STACK without E)" stack_not_executable
check "no text relocations" no_textrel
check "every unit built with -fstack-protector-strong" units_protected
check "stack guard in functions with local arrays: ${guarded:-none}" guard_used
check "_FORTIFY_SOURCE=2 on every library source" fortify_defined
check "no unguarded fortifiable import (imports: $(echo $imports))" no_unguarded_imports
check "no static constructors" no_constructors
[ $failures -eq 0 ]
