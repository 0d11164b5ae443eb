#!/usr/bin/env bash
# The README's first command: installs what a fresh Debian machine lacks,
# builds the mpaframe tool and runs it on the bundled sample.
set -eu
source "$(dirname "$0")/lib.sh"
need_packages cmake ninja-build g++ gcc make nlohmann-json3-dev
configure_build sample -DCMAKE_BUILD_TYPE=Release -DMPAFRAME_BUILD_TESTS=OFF \
  -DMPAFRAME_BUILD_TOOLS=ON
cmake --build "$MPAFRAME_ROOT/build/sample" -j "$MPAFRAME_JOBS" --target mpaframe_tool >/dev/null
"$MPAFRAME_ROOT/build/sample/tools/mpaframe" --seek 50% "$MPAFRAME_ROOT/samples/sample.mp3"
