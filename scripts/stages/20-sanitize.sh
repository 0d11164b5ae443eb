#!/usr/bin/env bash
# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
source "$(dirname "$0")/../lib.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_and_test asan-ubsan -DCMAKE_BUILD_TYPE=Debug -DMPAFRAME_SANITIZE=address,undefined
