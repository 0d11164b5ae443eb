#!/usr/bin/env bash
# Checks the built reader library: exactly its mpafs_ functions exported,
# soname libmpaframe-stream.so.1, needing only the core and the C library
# (no C++ or compiler runtime), importing only the core's public names and
# C library memory functions, nothing run at load time, nothing writable but
# the GOT, the dynamic section and RELRO data, no text relocations.
# Usage: check_reader_library.sh LIBRARY [--sanitized]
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
expected=$(printf '%s\n' mpafs_result_text mpafs_reader_size mpafs_reader_init mpafs_input \
  mpafs_end_input mpafs_next mpafs_reader_seek_to mpafs_approximate_seek \
  mpafs_reader_index_info mpafs_index_saved_size mpafs_index_save mpafs_index_load \
  mpafs_reader_init_seek | sort | tr '\n' ' ')
[ "$exported" = "$expected" ] || fail "exported: $exported; expected: $expected"
nm -D --defined-only "$lib" | grep -q '@' && fail "versioned exports"

dynamic=$(readelf -d -W "$lib")
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$soname" = "libmpaframe-stream.so.1" ] || fail "soname '$soname'"
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort | tr '\n' ' ')
[ "$needed" = "libc.so.6 libmpaframe.so.1 " ] || fail "needed: $needed"
grep -Eq '\((INIT|INIT_ARRAY|PREINIT_ARRAY|TEXTREL)\)' <<<"$dynamic" && fail "INIT/INIT_ARRAY/TEXTREL entry"

core='^(Mp3ParserFileHeader|Mp3ParserFrame|mp3_check_next_frame_header|mp3_parser_get_id3_v2_size|mp3_parser_parse_frame_header|mp3_bit_rate|sampling_rate|sample_per_frame|lay3_side_info_size)$'
libc='^(memchr|memcmp|memcpy|memmove|memset|__stack_chk_fail|__stack_chk_guard|__(memchr|memcpy|memmove|memset)_chk)$'
weak_allowed='^(__cxa_finalize|__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable)$'
while read -r kind name; do
  name=${name%%@*}
  if [[ "$name" =~ $core ]] || [[ "$name" =~ $libc ]]; then continue; fi
  if [ "$kind" = w ] && [[ "$name" =~ $weak_allowed ]]; then continue; fi
  fail "imports $kind $name"
done < <(nm -D --undefined-only "$lib" | awk '{print $1, $2}')

sections=$(readelf -S -W "$lib")
while read -r name; do
  case "$name" in
    .got | .got.plt | .dynamic | .data.rel.ro | .data.rel.ro.local) ;;
    *) fail "writable section $name" ;;
  esac
done < <(awk '/^ *\[ *[0-9]+\]/ {sub(/^ *\[ *[0-9]+\] */, ""); if ($7 ~ /W/) print $1}' <<<"$sections")
grep -Eq ' \.(init_array|ctors|preinit_array|init) ' <<<"$sections" && fail "start-up code section"

[ $status -eq 0 ] && echo "reader library checks passed: $lib"
exit $status
