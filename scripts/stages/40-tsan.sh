#!/usr/bin/env bash
# ThreadSanitizer: the libraries and the threads tests built with
# -fsanitize=thread in a tree of their own; many threads run the locator and
# the stream parser, and many stream readers, over shared buffers and must
# agree with a single-threaded run, with no race reported. Then the
# linear-work check in a plain build (callgrind instruction counts; valgrind
# cannot run sanitized code).
# Takes well under a minute.
set -eu
source "$(dirname "$0")/../lib.sh"
need_packages valgrind

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
configure_build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMPAFRAME_SANITIZE=thread \
  -DMPAFRAME_BUILD_TOOLS=OFF -DMPAFRAME_BUILD_FUZZ=OFF
cmake --build "$MPAFRAME_ROOT/build/tsan" -j "$MPAFRAME_JOBS" --target concurrent_use_test \
  reader_concurrency_test
ctest --test-dir "$MPAFRAME_ROOT/build/tsan" -R '^(Reader)?ConcurrentUse\.' --output-on-failure \
  --no-tests=error

configure_build linear -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMPAFRAME_BUILD_TOOLS=OFF \
  -DMPAFRAME_BUILD_FUZZ=OFF
cmake --build "$MPAFRAME_ROOT/build/linear" -j "$MPAFRAME_JOBS" --target linear_work_probe
ctest --test-dir "$MPAFRAME_ROOT/build/linear" -R '^linear_work$' --output-on-failure -V \
  --no-tests=error | grep -E 'instructions|tests passed|Failed|SKIP' 
