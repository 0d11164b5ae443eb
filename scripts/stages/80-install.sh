#!/usr/bin/env bash
# What a user of the sources does, checked:
#   a plain `cmake -S . -B DIR && cmake --build DIR` on a machine without
#     GoogleTest: the default generator and options, GoogleTest hidden; it
#     must configure with a warning, build the libraries and the tool, and
#     register no test;
#   cmake --install into a fresh prefix, and the consumers in tests/consumers
#     of the core and of the stream reader built against the installed tree
#     only and run: through find_package(mpaframe) (shared and static) and
#     through pkg-config's mpaframe.pc and mpaframe-stream.pc, in C99 and
#     C++11;
#   the same consumers with the source tree embedded, through add_subdirectory
#     and through FetchContent from a local path: they get the libraries and
#     none of the project's tests, fuzz programs, tool or -Werror.
set -u
source "$(dirname "$0")/../lib.sh"
need_packages pkg-config make || exit 2

build=$MPAFRAME_ROOT/build/install
prefix=$MPAFRAME_ROOT/build/install-prefix
consumers=$MPAFRAME_ROOT/build/consumers
plain=$MPAFRAME_ROOT/build/plain
rm -rf "$prefix" "$consumers" "$plain"
mkdir -p "$MPAFRAME_ROOT/build"

# A plain build, as the first thing a new user types, with GoogleTest out of
# sight: no package found, no sources where the project would build them.
cmake -S "$MPAFRAME_ROOT" -B "$plain" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DMPAFRAME_GTEST_SOURCE_DIR="$plain/no-googletest" >"$plain.configure.log" 2>&1
check "plain configure without GoogleTest succeeds" test $? -eq 0
check "plain configure says the tests are not built" \
  grep -q 'GoogleTest not found' "$plain.configure.log"
cmake --build "$plain" -j "$MPAFRAME_JOBS" >"$plain.build.log" 2>&1
check "plain build without GoogleTest succeeds" test $? -eq 0
check "plain build gives libmpaframe.so.1, libmpaframe.a, the reader's and the tool" \
  test -f "$plain/libmpaframe.so.1" -a -f "$plain/libmpaframe.a" -a \
  -f "$plain/reader/libmpaframe-stream.so.1" -a -f "$plain/reader/libmpaframe-stream.a" -a \
  -x "$plain/tools/mpaframe"
check "plain build's tool reads a stream" "$plain/tools/mpaframe" "$MPAFRAME_ROOT/samples/sample.mp3"
# shellcheck disable=SC2016  # expanded by the inner shell
check "plain build registers no test" \
  bash -c '! ctest --test-dir "$0" -N 2>/dev/null | grep -q "Test *#"' "$plain"

# Without nlohmann/json too, the libraries alone, and a word on the tool.
bare=$MPAFRAME_ROOT/build/plain-bare
rm -rf "$bare"
cmake -S "$MPAFRAME_ROOT" -B "$bare" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DMPAFRAME_GTEST_SOURCE_DIR="$bare/no-googletest" \
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON -DMPAFRAME_JSON_SEARCH_DIR="$bare/no-json" \
  >"$bare.configure.log" 2>&1
check "plain configure without GoogleTest and nlohmann/json succeeds" test $? -eq 0
check "plain configure says the tool is not built" \
  grep -q 'nlohmann/json not found' "$bare.configure.log"
cmake --build "$bare" -j "$MPAFRAME_JOBS" >"$bare.build.log" 2>&1
check "plain build without them gives both libraries and no tool" \
  test -f "$bare/libmpaframe.so.1" -a -f "$bare/reader/libmpaframe-stream.so.1" -a \
  ! -e "$bare/tools/mpaframe"

configure_build install -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMPAFRAME_BUILD_TESTS=OFF \
  -DMPAFRAME_BUILD_BENCH=OFF &&
  cmake --build "$build" -j "$MPAFRAME_JOBS" >/dev/null &&
  cmake --install "$build" --prefix "$prefix" | sed "s|$prefix|PREFIX|" || exit 1

lib=$prefix/lib
for name in mpaframe mpaframe-stream; do
  check "soname links $name.so -> $name.so.1 -> $name.so.1.x.y" \
    test "$(readlink "$lib/lib$name.so")" = "lib$name.so.1" -a -f "$lib/lib$name.so.1" \
    -a -L "$lib/lib$name.so.1"
  check "static library lib$name.a" test -f "$lib/lib$name.a"
done
check "header" cmp -s "$prefix/include/mpaframe.h" "$MPAFRAME_ROOT/include/mpaframe.h"
check "the reader's header" cmp -s "$prefix/include/mpaframe_stream.h" \
  "$MPAFRAME_ROOT/reader/include/mpaframe_stream.h"
check "licence" cmp -s "$prefix/share/doc/mpaframe/LICENSE" "$MPAFRAME_ROOT/LICENSE"
check "CMake package with version file" test -f "$lib/cmake/mpaframe/mpaframeConfig.cmake" -a \
  -f "$lib/cmake/mpaframe/mpaframeConfigVersion.cmake"
check "pkg-config files" test -f "$lib/pkgconfig/mpaframe.pc" -a -f "$lib/pkgconfig/mpaframe-stream.pc"
check "pkg-config file names the licence" grep -q 'SPDX-License-Identifier: MIT' "$lib/pkgconfig/mpaframe.pc"
# The tool, once tools/ builds it: installed, and it runs on a real stream.
if grep -q 'add_executable' "$MPAFRAME_ROOT/tools/CMakeLists.txt"; then
  check "the tool installed" test -x "$prefix/bin/mpaframe"
  check "its man page installed" cmp -s "$prefix/share/man/man1/mpaframe.1" \
    "$MPAFRAME_ROOT/tools/mpaframe.1"
  check "the installed tool reads a stream" \
    "$prefix/bin/mpaframe" "$MPAFRAME_ROOT/samples/sample.mp3"
fi

# consumers NAME [CMAKE ARGS...]: configures and builds tests/consumers in
# build/consumers/NAME, then runs its programs: three of the core, two of the
# stream reader.
consumers() {
  local name=$1 dir=$consumers/$1
  shift
  cmake -S "$MPAFRAME_ROOT/tests/consumers" -B "$dir" -G Ninja "$@" >"$dir.log" 2>&1 &&
    cmake --build "$dir" >>"$dir.log" 2>&1
  check "$name consumers build" test -x "$dir/consumer_c" -a -x "$dir/consumer_cpp" -a \
    -x "$dir/consumer_c_static" -a -x "$dir/consumer_stream" -a -x "$dir/consumer_stream_static" ||
    { tail -n 20 "$dir.log"; return; }
  check "$name C consumer runs" "$dir/consumer_c"
  check "$name C++ consumer runs" "$dir/consumer_cpp"
  check "$name static C consumer runs" "$dir/consumer_c_static"
  check "$name stream reader consumer runs" "$dir/consumer_stream"
  check "$name static stream reader consumer runs" "$dir/consumer_stream_static"
}
mkdir -p "$consumers"

# find_package: the consumers' project sees nothing of the source tree. The
# package's licence variable is checked by the consumers' CMakeLists.txt.
consumers find_package -DMPAFRAME_CONSUME=find_package -DCMAKE_PREFIX_PATH="$prefix"
check "find_package C consumer loads the installed library" \
  grep -q "=> $lib/libmpaframe.so.1 " <(ldd "$consumers/find_package/consumer_c")
check "find_package stream reader consumer loads the installed reader and core" \
  grep -c -e "=> $lib/libmpaframe-stream.so.1 " -e "=> $lib/libmpaframe.so.1 " \
  <(ldd "$consumers/find_package/consumer_stream") | grep -qx 2
# shellcheck disable=SC2016  # expanded by the inner shell
check "find_package refuses a request for version 2.0" \
  bash -c '! cmake -S "$0" -B "$1" -G Ninja -DCMAKE_PREFIX_PATH="$2" -DMPAFRAME_WANTED_VERSION=2.0 \
    >/dev/null 2>&1' "$MPAFRAME_ROOT/tests/consumers" "$consumers/find_package-2.0" "$prefix"

# Embedded: the consumers' CMakeLists.txt fails the configure if mpaframe
# brings tests, fuzz programs, its tool or -Werror along.
consumers add_subdirectory -DMPAFRAME_CONSUME=add_subdirectory -DMPAFRAME_SOURCE_DIR="$MPAFRAME_ROOT"
consumers fetchcontent -DMPAFRAME_CONSUME=fetchcontent -DMPAFRAME_SOURCE_DIR="$MPAFRAME_ROOT"

# pkg-config, with plain compiler command lines.
export PKG_CONFIG_PATH=$lib/pkgconfig
src=$MPAFRAME_ROOT/tests/consumers
mkdir -p "$consumers/pc"
for package in mpaframe mpaframe-stream; do
  check "pkg-config finds $package $(pkg-config --modversion "$package" 2>/dev/null)" \
    pkg-config --exists "$package"
done
read -r -a flags <<<"$(pkg-config --cflags --libs mpaframe)"
flags+=("-Wl,-rpath,$(pkg-config --variable=libdir mpaframe)")
read -r -a stream_flags <<<"$(pkg-config --cflags --libs mpaframe-stream)"
stream_flags+=("-Wl,-rpath,$(pkg-config --variable=libdir mpaframe-stream)")
check "pkg-config C consumer builds" \
  cc -std=c99 -Wall -Wextra -Werror -pedantic "$src/consumer.c" "${flags[@]}" -o "$consumers/pc/consumer_c"
check "pkg-config C++ consumer builds" \
  c++ -std=c++11 -Wall -Wextra -Werror -pedantic "$src/consumer.cpp" "${flags[@]}" -o "$consumers/pc/consumer_cpp"
check "pkg-config stream reader consumer builds" \
  cc -std=c99 -Wall -Wextra -Werror -pedantic "$src/consumer_stream.c" "${stream_flags[@]}" \
  -o "$consumers/pc/consumer_stream"
check "pkg-config C consumer runs" "$consumers/pc/consumer_c"
check "pkg-config C++ consumer runs" "$consumers/pc/consumer_cpp"
check "pkg-config stream reader consumer runs" "$consumers/pc/consumer_stream"
checks_passed
