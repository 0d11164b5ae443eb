#!/usr/bin/env bash
# The README's first command: builds the mpaframe tool and runs it on the
# bundled sample. On a Debian or Ubuntu machine it installs what is missing
# with apt-get; on any other it installs nothing, and if a tool is missing
# it says what to install instead of failing half-way.
set -eu
source "$(dirname "$0")/lib.sh"

if command -v apt-get >/dev/null && command -v dpkg-query >/dev/null; then
  need_packages cmake ninja-build g++ gcc make nlohmann-json3-dev
else
  missing=()
  command -v cmake >/dev/null || missing+=("CMake 3.22 or later (cmake)")
  command -v ninja >/dev/null || missing+=("Ninja (ninja, or ninja-build)")
  command -v cc >/dev/null || command -v gcc >/dev/null || command -v clang >/dev/null ||
    missing+=("a C compiler (gcc or clang)")
  command -v c++ >/dev/null || command -v g++ >/dev/null || command -v clang++ >/dev/null ||
    missing+=("a C++17 compiler (g++ or clang++)")
  if [ ${#missing[@]} -gt 0 ]; then
    echo "run-sample.sh: this machine has no apt-get, so nothing was installed. Install" \
      "with its package manager:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    echo "and, if it is not there yet, nlohmann/json 3, the tool's JSON library" \
      "(nlohmann-json, nlohmann_json); then run this script again." >&2
    exit 1
  fi
fi
if ! configure_build sample -DCMAKE_BUILD_TYPE=Release -DMPAFRAME_BUILD_TESTS=OFF \
     -DMPAFRAME_BUILD_TOOLS=ON; then
  echo "run-sample.sh: the configure failed (above); the tool needs a C and C++17 compiler," \
    "CMake 3.22 or later, Ninja and nlohmann/json 3." >&2
  exit 1
fi
log=$MPAFRAME_ROOT/build/sample/build.log
cmake --build "$MPAFRAME_ROOT/build/sample" -j "$MPAFRAME_JOBS" --target mpaframe_tool >"$log" 2>&1 ||
  { tail -n 30 "$log" >&2; echo "run-sample.sh: the build failed (above)" >&2; exit 1; }
"$MPAFRAME_ROOT/build/sample/tools/mpaframe" --seek 50% "$MPAFRAME_ROOT/samples/sample.mp3"
