#!/usr/bin/env bash
# Checks the built shared library: exactly the nine public names exported,
# soname libmpaframe.so.1, no C++ or compiler runtime needed, only C library
# memory/string functions (and what the toolchain adds) imported, tables in
# read-only data, nothing run at load time, nothing writable but the GOT and
# the dynamic section (and other RELRO data), no text relocations.
# Usage: check_shared_library.sh LIBRARY [--sanitized]
# Exits 77 (skipped) for sanitizer builds, whose runtime adds dependencies.
set -u
lib=$1
if [ "${2:-}" = "--sanitized" ]; then
  echo "sanitizer build: skipped"
  exit 77
fi
for tool in nm readelf; do
  command -v "$tool" >/dev/null || { echo "missing $tool (binutils)"; exit 1; }
done
status=0
fail() { echo "FAIL: $*"; status=1; }

exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
expected=$(printf '%s\n' Mp3ParserFileHeader Mp3ParserFrame mp3_check_next_frame_header \
  mp3_parser_get_id3_v2_size mp3_parser_parse_frame_header mp3_bit_rate sampling_rate \
  sample_per_frame lay3_side_info_size | sort | tr '\n' ' ')
[ "$exported" = "$expected" ] || fail "exported: $exported; expected: $expected"
# Plain names: no version node on any export.
nm -D --defined-only "$lib" | grep -q '@' && fail "versioned exports"

dynamic=$(readelf -d -W "$lib")
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$soname" = "libmpaframe.so.1" ] || fail "soname '$soname'"
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | tr '\n' ' ')
[ "$needed" = "libc.so.6 " ] || fail "needed: $needed"
grep -Eq '\((INIT|INIT_ARRAY|PREINIT_ARRAY|TEXTREL)\)' <<<"$dynamic" && fail "INIT/INIT_ARRAY/TEXTREL entry"
grep -Eq '\(FLAGS\).*TEXTREL' <<<"$dynamic" && fail "TEXTREL flag"

allowed='^(memchr|memcmp|memcpy|memmove|memset|strncmp|__stack_chk_fail|__stack_chk_guard|__(memchr|memcpy|memmove|memset)_chk)$'
weak_allowed='^(__cxa_finalize|__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable)$'
while read -r kind name; do
  name=${name%%@*}
  if [[ "$name" =~ $allowed ]]; then continue; fi
  if [ "$kind" = w ] && [[ "$name" =~ $weak_allowed ]]; then continue; fi
  fail "imports $kind $name"
done < <(nm -D --undefined-only "$lib" | awk '{print $1, $2}')

sections=$(readelf -S -W "$lib")
# Sections holding the tables: read-only, allocated, no write flag.
for table in mp3_bit_rate sampling_rate sample_per_frame lay3_side_info_size; do
  ndx=$(readelf -s -W --dyn-syms "$lib" | awk -v t="$table" '$8 == t {print $7; exit}')
  [ -n "$ndx" ] || { fail "no $table in .dynsym"; continue; }
  line=$(grep -E "^ *\[ *$ndx\] " <<<"$sections")
  name=$(awk '{sub(/^ *\[ *[0-9]+\] */, ""); print $1}' <<<"$line")
  flags=$(awk '{sub(/^ *\[ *[0-9]+\] */, ""); print $7}' <<<"$line")
  { [[ "$flags" == *A* ]] && [[ "$flags" != *W* ]]; } || fail "$table in $name ($flags)"
  nm -D --defined-only "$lib" | grep -Eq " R $table\$" || fail "$table not read-only data"
done
# Writable sections: only the GOT, the dynamic section and RELRO data.
while read -r name; do
  case "$name" in
    .got | .got.plt | .dynamic | .data.rel.ro | .data.rel.ro.local) ;;
    *) fail "writable section $name" ;;
  esac
done < <(awk '/^ *\[ *[0-9]+\]/ {sub(/^ *\[ *[0-9]+\] */, ""); if ($7 ~ /W/) print $1}' <<<"$sections")
grep -Eq ' \.(init_array|ctors|preinit_array|init) ' <<<"$sections" && fail "start-up code section"

[ $status -eq 0 ] && echo "shared library checks passed: $lib"
exit $status
