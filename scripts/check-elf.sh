#!/usr/bin/env bash
# check-elf.sh [OPTION...] LIBRARY MAP
# Checks a built shared library, for any ELF target, against its linker
# version script MAP, reading the file only (GNU readelf; objdump for
# --hardening and --divides-64-only-in). Prints one "ok:" or "FAIL:" line per
# check, then the exports and imports; exits 1 when any check failed.
#
# Always checked:
#   it exports exactly the global names of MAP, with the symbol version of
#     MAP's node (none for an anonymous node, as libmpaframe's);
#   every exported object (the tables) lies in a read-only section;
#   nothing runs at load or unload time (no INIT, FINI, INIT_ARRAY,
#     FINI_ARRAY, PREINIT_ARRAY entry; no .init, .init_array, .ctors section);
#   no text relocations; a non-executable stack.
# Options:
#   --soname NAME        the soname it carries
#   --needed "LIB..."    exactly these NEEDED entries, in this order
#   --imports REGEX      every undefined dynamic symbol matches REGEX
#                        (extended, whole name, version dropped), or is a
#                        function declared in a --c-library header
#   --c-library HEADER   the C library functions the library may call are
#                        those HEADER declares (for libmpaframe,
#                        cmake/android/include/string.h, the stand-in that
#                        enforces the same list at compile time)
#   --imports-from MAP   the names another library's version script MAP
#                        exports may be imported too (the reader: the core's
#                        src/mpaframe.map)
#   --weak-imports REGEX weak undefined symbols may match this instead
#   --writable "SEC..."  the only sections allowed to be writable
#   --hardening          full RELRO (GNU_RELRO and BIND_NOW), every unit built
#                        with -fstack-protector-strong (its DWARF producer;
#                        needs debug information), the guard called by the
#                        functions that have one, no fortifiable libc
#                        function imported unguarded
#   --unguarded "FN..."  with --hardening: these fortifiable functions may be
#                        imported unguarded all the same. For a library whose
#                        copies go into memory its caller provides (the
#                        stream reader's block, the caller's event): the
#                        compiler cannot see that memory's size, so
#                        _FORTIFY_SOURCE has no bound to check and leaves
#                        the plain call
#   --divides-64-only-in REGEX
#                        every function of the library with a 64-bit integer
#                        division has a name matching REGEX (extended, whole
#                        name: demangled, without its parameters, clone
#                        suffixes dropped, "(anonymous namespace)" written
#                        "anonymous"). A division is
#                        a div or idiv of a 64-bit operand on x86-64, a call
#                        of the compiler runtime's helper on 32-bit targets
#                        (__aeabi_uldivmod and __aeabi_ldivmod on ARM,
#                        __udivdi3, __divdi3, __umoddi3, __moddi3 and the
#                        divmod pair elsewhere), which costs tens of cycles
#                        and has no place on a per-frame path
#   --no-64-bit-division no function has one
#   --objdump PROGRAM    the objdump that reads the library's target, for
#                        --hardening and the divisions (objdump)
#   --android            ELF32 ARM EABI5 with the soft-float calling
#                        convention, a SysV hash table (DT_HASH, all the
#                        loader reads before API level 23), -Bsymbolic
#                        binding, Thumb code
#   --sanitized          a sanitizer build, whose runtime adds imports and
#                        start-up code: skipped (exit 77)
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

soname="" needed="" imports="" c_library="" imports_from="" weak_imports="" writable="" unguarded="" hardening=0
android=0 divides_64="" check_divisions=0 objdump=objdump
while [ $# -gt 2 ]; do
  case $1 in
    --soname) soname=$2; shift 2 ;;
    --needed) needed=$2; shift 2 ;;
    --imports) imports=$2; shift 2 ;;
    --c-library) c_library=$2; shift 2 ;;
    --imports-from) imports_from=$2; shift 2 ;;
    --weak-imports) weak_imports=$2; shift 2 ;;
    --writable) writable=$2; shift 2 ;;
    --hardening) hardening=1; shift ;;
    --unguarded) unguarded=$2; shift 2 ;;
    --divides-64-only-in) divides_64=$2; check_divisions=1; shift 2 ;;
    --no-64-bit-division) divides_64=""; check_divisions=1; shift ;;
    --objdump) objdump=$2; shift 2 ;;
    --android) android=1; shift ;;
    --sanitized) echo "sanitizer build: skipped"; exit 77 ;;
    *) echo "check-elf.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -eq 2 ] || { echo "usage: check-elf.sh [OPTION...] LIBRARY MAP" >&2; exit 2; }
lib=$1 map=$2
if [ ! -f "$lib" ] || [ ! -f "$map" ]; then
  echo "check-elf.sh: no file $lib or $map" >&2
  exit 2
fi
command -v readelf >/dev/null || { echo "check-elf.sh: needs readelf (binutils)" >&2; exit 2; }
if [ -n "$c_library" ]; then
  # Function names of the header's prototypes: "type *name(" at a line start.
  declared=$(sed -n 's/^[a-z].*[ *]\([a-z_][a-z0-9_]*\)(.*/\1/p' "$c_library" | paste -sd'|')
  [ -n "$declared" ] || { echo "check-elf.sh: no function declared in $c_library" >&2; exit 2; }
  imports=${imports:+$imports|}$declared
fi
if [ -n "$imports_from" ]; then
  [ -f "$imports_from" ] || { echo "check-elf.sh: no file $imports_from" >&2; exit 2; }
  provided=$(map_exports "$imports_from" | paste -sd'|')
  [ -n "$provided" ] || { echo "check-elf.sh: no name exported by $imports_from" >&2; exit 2; }
  imports=${imports:+$imports|}$provided
fi

header=$(readelf -hW "$lib")
dynamic=$(readelf -dW "$lib")
segments=$(readelf -lW "$lib")
sections=$(readelf -SW "$lib")
# Columns of --dyn-syms: Num: Value Size Type Bind Vis Ndx Name [(version)],
# kept as: type, binding, section index, name, value. The null entry, section
# and file symbols are not names.
symbols=$(readelf --dyn-syms -W "$lib" |
  awk '$1 ~ /^[0-9]+:$/ && $4 != "SECTION" && $4 != "FILE" && $8 != "" {print $4, $5, $7, $8, $2}')
defined=$(awk '$3 != "UND" {print $4}' <<<"$symbols" | sort)
# Binding and name, version dropped.
undefined=$(awk '$3 == "UND" {sub(/@.*/, "", $4); print $2, $4}' <<<"$symbols" | sort -u -k2)

# The exports, against the map's names and its node's version.
exports_match_map() {
  local got want
  got=$(cut -d@ -f1 <<<"$defined" | sort)
  want=$(map_exports "$map" | sort)
  [ "$got" = "$want" ] && return 0
  diff <(echo "$want") <(echo "$got") | sed -n 's/^< /  missing: /p; s/^> /  extra:   /p'
  return 1
}
exports_versioned_as_map() {
  local version name bad=0
  version=$(map_version "$map")
  while read -r name; do
    [ -n "$name" ] || continue
    case $name in
      *@@"$version" | *@"$version") [ -n "$version" ] || { echo "  $name"; bad=1; } ;;
      *@*) echo "  $name"; bad=1 ;;
      *) [ -z "$version" ] || { echo "  $name (no version $version)"; bad=1; } ;;
    esac
  done <<<"$defined"
  [ $bad -eq 0 ]
}
objects_read_only() {
  local ndx name line flags bad=0
  while read -r ndx name; do
    line=$(grep -E "^ *\[ *$ndx\] " <<<"$sections")
    flags=$(awk '{sub(/^ *\[ *[0-9]+\] */, ""); print $7}' <<<"$line")
    { [[ $flags == *A* ]] && [[ $flags != *W* ]]; } || { echo "  $name in section $ndx ($flags)"; bad=1; }
  done < <(awk '$1 == "OBJECT" && $3 != "UND" {print $3, $4}' <<<"$symbols")
  [ $bad -eq 0 ]
}
nothing_run_at_load() {
  ! grep -Eq '\((INIT|FINI|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY)\)' <<<"$dynamic" &&
    ! grep -Eq ' \.(init|init_array|ctors|preinit_array) ' <<<"$sections"
}
no_textrel() { ! grep -q 'TEXTREL' <<<"$dynamic"; }
stack_not_executable() {
  local flags
  flags=$(awk '$1 == "GNU_STACK" { print $(NF - 1) }' <<<"$segments")
  [ -n "$flags" ] && [[ $flags != *E* ]]
}
soname_is() { grep -q "(SONAME).*\[$1\]" <<<"$dynamic"; }
needed_are() {
  local got
  got=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | tr '\n' ' ')
  [ "$got" = "$1 " ] || { echo "  needed: $got"; return 1; }
}
imports_allowed() {
  local bind name bad=0
  while read -r bind name; do
    [ -n "$name" ] || continue
    [[ $name =~ ^($imports)$ ]] && continue
    [ "$bind" = WEAK ] && [ -n "$weak_imports" ] && [[ $name =~ ^($weak_imports)$ ]] && continue
    echo "  imports $name ($bind)"
    bad=1
  done <<<"$undefined"
  [ $bad -eq 0 ]
}
only_writable() {
  local name bad=0
  while read -r name; do
    [[ " $writable " == *" $name "* ]] || { echo "  writable section $name"; bad=1; }
  done < <(awk '/^ *\[ *[0-9]+\]/ {sub(/^ *\[ *[0-9]+\] */, ""); if ($7 ~ /W/) print $1}' \
    <<<"$sections")
  [ $bad -eq 0 ]
}

check "exports exactly the names of $(basename "$map")" exports_match_map
check "exports carry the symbol version of the map ('$(map_version "$map")')" exports_versioned_as_map
check "exported objects in read-only sections" objects_read_only
check "nothing run at load or unload time" nothing_run_at_load
check "no text relocations" no_textrel
check "non-executable stack (GNU_STACK without E)" stack_not_executable
[ -n "$soname" ] && check "soname $soname" soname_is "$soname"
[ -n "$needed" ] && check "needs exactly: $needed" needed_are "$needed"
[ -n "$imports" ] && check "imports only what is allowed" imports_allowed
[ -n "$writable" ] && check "writable sections only: $writable" only_writable

if [ $check_divisions -eq 1 ]; then
  # The functions with a 64-bit division, one a line. The runtime's helpers
  # themselves, linked in (names beginning with __), are not the library's.
  functions_dividing_64() {
    local code
    code=$("$objdump" -d --no-show-raw-insn -C "$lib") || return 1
    awk '/^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); next }
         fn ~ /^__/ { next }
         /\ti?div(q[ \t]|[ \t]+%r([a-d]x|[sd]i|[sb]p|[89]|1[0-5])$)/ { print fn; next }
         /<(__aeabi_u?ldivmod|__u?divdi3|__u?moddi3|__u?divmoddi4)(@plt)?>$/ { print fn }' \
      <<<"$code" |
      sed -e 's/(anonymous namespace)/anonymous/g' -e 's/ \[clone [^]]*\]//g' -e 's/(.*//' | sort -u
  }
  dividing=$(functions_dividing_64) ||
    { echo "check-elf.sh: $objdump cannot read $lib" >&2; exit 2; }
  divisions_allowed() {
    local name bad=0
    while read -r name; do
      [ -n "$name" ] || continue
      [[ $name =~ ^($divides_64)$ ]] && continue
      echo "  64-bit division in $name"
      bad=1
    done <<<"$dividing"
    [ $bad -eq 0 ]
  }
  check "64-bit divisions only in: ${divides_64:-none}" divisions_allowed
fi

if [ $hardening -eq 1 ]; then
  has_relro() { grep -q 'GNU_RELRO' <<<"$segments"; }
  has_bind_now() { grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic"; }
  # Every compilation unit records its options in DW_AT_producer.
  producers=$(readelf --debug-dump=info "$lib" 2>/dev/null | grep 'DW_AT_producer' || true)
  units_protected() {
    [ -n "$producers" ] &&
      ! grep -v -q -e '-fstack-protector-strong' -e '-fstack-protector-all' <<<"$producers"
  }
  # Functions with a guarded frame call __stack_chk_fail on a smashed canary.
  guarded=$("$objdump" -d --no-show-raw-insn "$lib" |
    awk '/^[0-9a-f]+ <.*>:$/ { fn = $2 } /(call|bl|blx)[^<]*<__stack_chk_fail(@plt)?>/ { print fn }' |
    sort -u | tr -d '<>:' | tr '\n' ' ')
  guard_used() { grep -q ' __stack_chk_fail$' <<<"$undefined" && [ -n "$guarded" ]; }
  # Functions that _FORTIFY_SOURCE replaces by a checked __*_chk variant when
  # it cannot prove the call safe: none may be imported unguarded.
  fortifiable='memcpy|memmove|mempcpy|memset|stpcpy|stpncpy|strcpy|strncpy|strcat|strncat|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|read|pread|recv|fgets|gets|wcscpy'
  no_unguarded_imports() {
    local found
    found=$(awk '{print $2}' <<<"$undefined" | grep -Ex "$fortifiable" |
      grep -vFx -f <(tr ' ' '\n' <<<"$unguarded" | grep .) || true)
    [ -z "$found" ] || { echo "  imports unguarded: $(tr '\n' ' ' <<<"$found")"; return 1; }
  }
  check "full RELRO: GNU_RELRO segment" has_relro
  check "full RELRO: BIND_NOW" has_bind_now
  check "every unit built with -fstack-protector-strong" units_protected
  check "stack guard in functions with local arrays: ${guarded:-none}" guard_used
  check "no unguarded fortifiable import${unguarded:+ but $unguarded}" no_unguarded_imports
fi

if [ $android -eq 1 ]; then
  thumb() {
    local name value bad=0
    while read -r name value; do
      [ $((0x$value % 2)) -eq 1 ] || { echo "  $name at 0x$value"; bad=1; }
    done < <(awk '$1 == "FUNC" && $3 != "UND" {print $4, $5}' <<<"$symbols")
    [ $bad -eq 0 ]
  }
  check "ELF32" grep -q 'Class: *ELF32' <<<"$header"
  check "shared object" grep -Eq 'Type: *DYN' <<<"$header"
  check "machine ARM" grep -Eq 'Machine: *ARM' <<<"$header"
  check "EABI5, soft-float calling convention (e_flags 0x5000200)" \
    grep -Eq 'Flags: *0x5000200' <<<"$header"
  check "SysV hash table (DT_HASH)" grep -q '(HASH)' <<<"$dynamic"
  check "binds its own symbols to itself (-Bsymbolic)" grep -Eq '\(FLAGS\).*SYMBOLIC' <<<"$dynamic"
  check "every function is Thumb code (odd address)" thumb
fi

echo "exports: $(tr '\n' ' ' <<<"$defined")"
echo "imports: $(awk '{print $2}' <<<"$undefined" | tr '\n' ' ')"
[ $check_divisions -eq 1 ] && echo "64-bit divisions in: $(tr '\n' ' ' <<<"$dividing")"
checks_passed
