#!/usr/bin/env bash
# Release-style build with GCC and every unit, reader, tool and real-stream
# test (the exact-seek tests make their streams with the encoders of
# need_stream_tools), including the checks on the built shared libraries
# (binutils: readelf).
set -eu
source "$(dirname "$0")/../lib.sh"
need_packages binutils
need_stream_tools
build_and_test unit -DCMAKE_BUILD_TYPE=RelWithDebInfo
