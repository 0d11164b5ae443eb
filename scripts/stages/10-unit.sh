#!/usr/bin/env bash
# Release-style build with GCC and every unit, host and real-stream test.
set -eu
source "$(dirname "$0")/../lib.sh"
build_and_test unit -DCMAKE_BUILD_TYPE=RelWithDebInfo
