#!/usr/bin/env bash
# Installs what the benchmarks need: the encoders that make the test streams at
# bench time (lame for Layer III, twolame for Layer II), the peer libraries the
# library is compared with (libavcodec's parser, libmpg123, libmad), Google
# Benchmark and valgrind for the instruction counts. The peers are optional for
# the build: bench/CMakeLists.txt leaves out every one whose package is absent.
set -eu
source "$(dirname "$0")/../scripts/lib.sh"
need_build_packages
need_packages libbenchmark-dev valgrind lame twolame \
  libavcodec-dev libavutil-dev libmpg123-dev libmad0-dev
