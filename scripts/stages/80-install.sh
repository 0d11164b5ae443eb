#!/usr/bin/env bash
# cmake --install into a fresh prefix, then the consumers in tests/consumers
# built against the installed tree only and run: through find_package(mpaframe)
# (shared and static) and through pkg-config's mpaframe.pc, in C99 and C++11.
set -u
source "$(dirname "$0")/../lib.sh"
need_packages pkg-config || exit 2

build=$MPAFRAME_ROOT/build/install
prefix=$MPAFRAME_ROOT/build/install-prefix
consumers=$MPAFRAME_ROOT/build/consumers
rm -rf "$prefix" "$consumers"
configure_build install -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMPAFRAME_BUILD_TESTS=OFF \
  -DMPAFRAME_BUILD_BENCH=OFF &&
  cmake --build "$build" -j "$MPAFRAME_JOBS" >/dev/null &&
  cmake --install "$build" --prefix "$prefix" | sed "s|$prefix|PREFIX|" || exit 1

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok:   $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
lib=$prefix/lib
check "soname links libmpaframe.so -> libmpaframe.so.1 -> libmpaframe.so.1.x.y" \
  test "$(readlink "$lib/libmpaframe.so")" = libmpaframe.so.1 -a -f "$lib/libmpaframe.so.1" \
  -a -L "$lib/libmpaframe.so.1"
check "header" cmp -s "$prefix/include/mpaframe.h" "$MPAFRAME_ROOT/include/mpaframe.h"
check "CMake package with version file" test -f "$lib/cmake/mpaframe/mpaframeConfig.cmake" -a \
  -f "$lib/cmake/mpaframe/mpaframeConfigVersion.cmake"
check "pkg-config file" test -f "$lib/pkgconfig/mpaframe.pc"
# The tool, once tools/ builds it: installed, and it runs on a real stream.
if grep -q 'add_executable' "$MPAFRAME_ROOT/tools/CMakeLists.txt"; then
  check "the tool installed" test -x "$prefix/bin/mpaframe"
  check "its man page installed" cmp -s "$prefix/share/man/man1/mpaframe.1" \
    "$MPAFRAME_ROOT/tools/mpaframe.1"
  check "the installed tool reads a stream" \
    "$prefix/bin/mpaframe" "$MPAFRAME_ROOT/samples/sample.mp3"
fi

# find_package: the consumers' project sees nothing of the source tree.
cmake -S "$MPAFRAME_ROOT/tests/consumers" -B "$consumers/cmake" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null &&
  cmake --build "$consumers/cmake" >/dev/null
check "find_package consumers build" test -x "$consumers/cmake/consumer_c" -a -x "$consumers/cmake/consumer_cpp"
check "find_package C consumer runs" "$consumers/cmake/consumer_c"
check "find_package C++ consumer runs" "$consumers/cmake/consumer_cpp"
check "find_package static C consumer runs" "$consumers/cmake/consumer_c_static"
check "find_package C consumer loads the installed library" \
  grep -q "=> $lib/libmpaframe.so.1 " <(ldd "$consumers/cmake/consumer_c")
check "find_package refuses a request for version 2.0" \
  bash -c '! cmake -S "$0" -B "$1" -G Ninja -DCMAKE_PREFIX_PATH="$2" -DMPAFRAME_WANTED_VERSION=2.0 \
    >/dev/null 2>&1' "$MPAFRAME_ROOT/tests/consumers" "$consumers/cmake-2.0" "$prefix"

# pkg-config, with plain compiler command lines.
export PKG_CONFIG_PATH=$lib/pkgconfig
check "pkg-config finds mpaframe $(pkg-config --modversion mpaframe 2>/dev/null)" pkg-config --exists mpaframe
flags=($(pkg-config --cflags --libs mpaframe) -Wl,-rpath,"$(pkg-config --variable=libdir mpaframe)")
src=$MPAFRAME_ROOT/tests/consumers
mkdir -p "$consumers/pc"
check "pkg-config C consumer builds" \
  cc -std=c99 -Wall -Wextra -Werror -pedantic "$src/consumer.c" "${flags[@]}" -o "$consumers/pc/consumer_c"
check "pkg-config C++ consumer builds" \
  c++ -std=c++11 -Wall -Wextra -Werror -pedantic "$src/consumer.cpp" "${flags[@]}" -o "$consumers/pc/consumer_cpp"
check "pkg-config C consumer runs" "$consumers/pc/consumer_c"
check "pkg-config C++ consumer runs" "$consumers/pc/consumer_cpp"
[ "$failures" -eq 0 ]
