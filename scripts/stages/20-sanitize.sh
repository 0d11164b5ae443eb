#!/usr/bin/env bash
# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer: library,
# tests and tools all instrumented, any report fatal. The check on the shared
# library's dependencies skips itself here (the runtime adds some).
set -eu
source "$(dirname "$0")/../lib.sh"
need_packages binutils
need_stream_tools
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_and_test asan-ubsan -DCMAKE_BUILD_TYPE=Debug -DMPAFRAME_SANITIZE=address,undefined
# Guard against a tree that silently lost its instrumentation.
lib="$MPAFRAME_ROOT/build/asan-ubsan/libmpaframe.so.1"
check "libmpaframe is built with ASan" grep -q 'libasan' <(readelf -d "$lib")
check "libmpaframe is built with UBSan" grep -q 'libubsan' <(readelf -d "$lib")
checks_passed
