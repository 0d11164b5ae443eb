#!/usr/bin/env bash
# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer:
# libraries, tests and tools all instrumented, any report fatal. The checks on
# the shared libraries' dependencies skip themselves here (the runtime adds
# some).
set -eu
source "$(dirname "$0")/../lib.sh"
need_packages binutils
need_stream_tools
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_and_test asan-ubsan -DCMAKE_BUILD_TYPE=Debug -DMPAFRAME_SANITIZE=address,undefined
# Guard against a tree that silently lost its instrumentation.
for lib in libmpaframe.so.1 reader/libmpaframe-stream.so.1; do
  dynamic=$(readelf -d "$MPAFRAME_ROOT/build/asan-ubsan/$lib")
  check "$(basename "$lib" .so.1) is built with ASan" grep -q 'libasan' <<<"$dynamic"
  check "$(basename "$lib" .so.1) is built with UBSan" grep -q 'libubsan' <<<"$dynamic"
done
checks_passed
