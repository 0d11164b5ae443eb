#!/usr/bin/env bash
# Static analysis: clang-tidy with the checked-in .clang-tidy (every finding
# an error) on the sources of the libraries and the tool (src/, reader/,
# tools/; a folder not there yet, or without sources yet, is skipped and
# said so), on the compile commands of a clang build, and on the Python
# extension's (python/src/) with its build's options; cppcheck on src/ and
# reader/; scripts/check-cmake-minimum.sh; every shell script through the
# shell linter, with .shellcheckrc; clang-format (.clang-format) over every
# C and C++ file. Takes about half a minute.
set -u
source "$(dirname "$0")/../lib.sh"
need_packages clang clang-tidy clang-format cppcheck shellcheck python3-dev || exit 2

CC=clang CXX=clang++ configure_build lint -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DMPAFRAME_BUILD_TESTS=OFF -DMPAFRAME_BUILD_TOOLS=ON \
  -DMPAFRAME_BUILD_FUZZ=OFF || exit 1
cd "$MPAFRAME_ROOT" || exit 2
database=build/lint/compile_commands.json

# tracked FILE-PATTERN...: the project's files matching the patterns (git's
# list in a checkout, else a search of the tree).
tracked() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- "$@"
  else
    local pattern names=()
    for pattern in "$@"; do names+=(-o -path "./$pattern"); done
    find . -path ./build -prune "${names[@]}" -type f -print | sed 's|^\./||'
  fi
}

# tidy SOURCE...: clang-tidy on the C++ sources given. Each must be in the
# lint build's compile commands: a source the build does not compile is a
# finding.
tidy() {
  local src log=build/lint/clang-tidy-${1%%/*}.log
  for src in "$@"; do
    grep -qF "\"file\": \"$MPAFRAME_ROOT/$src\"" "$database" ||
      { echo "  $src is not compiled by the lint build"; return 1; }
  done
  clang-tidy --quiet -p build/lint "$@" >"$log" 2>&1 && return 0
  grep -v -E '^[0-9]+ warnings? generated' "$log"
  return 1
}
for dir in src reader tools; do
  mapfile -t sources < <([ -d "$dir" ] && tracked "$dir/*.cpp")
  if [ ${#sources[@]} -eq 0 ]; then
    echo "skip: clang-tidy: $dir/ has no C++ sources yet"
  else
    check "clang-tidy: $dir/ (${#sources[@]} sources)" tidy "${sources[@]}"
  fi
done

# The Python extension (python/src/) is built by setuptools, not by CMake:
# clang-tidy gets the options python/setup.py compiles it with, the
# interpreter's headers as system headers.
tidy_python() {
  local include log=build/lint/clang-tidy-python.log
  include=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
  clang-tidy --quiet "$@" -- -std=c++17 -isystem "$include" -Iinclude -Ireader/include -Itools \
    -D_FILE_OFFSET_BITS=64 -DMPAFRAME_VERSION='"lint"' >"$log" 2>&1 && return 0
  grep -v -E '^[0-9]+ warnings? generated' "$log"
  return 1
}
mapfile -t python_sources < <(tracked 'python/src/*.cpp')
if [ ${#python_sources[@]} -gt 0 ]; then
  check "clang-tidy: python/src/ (${#python_sources[@]} sources)" tidy_python "${python_sources[@]}"
fi

# cppcheck on the libraries, the core and the reader, each with its include
# folders. Two findings are not faults, and are suppressed by name here
# rather than in the sources:
#   memsetClassFloat: clearing a record that holds a double with memset; every
#     target the libraries build for has IEEE 754 doubles, whose zero has
#     every bit clear.
#   uninitvar in trailing.cpp: found[count - 1] is read only when count > 0,
#     after found[0, count) were written; cppcheck 2.10 does not follow count.
cppcheck_clean() {
  cppcheck --enable=warning,performance,portability --error-exitcode=1 --inline-suppr \
    --std=c++17 --language=c++ --quiet --suppress=memsetClassFloat \
    --suppress=uninitvar:reader/src/trailing.cpp "$@"
}
check "cppcheck: src/" cppcheck_clean -I include -I src -I src/shared src/
check "cppcheck: reader/" cppcheck_clean -I include -I src/shared -I reader/include -I reader/src \
  reader/

check "CMake files need no CMake newer than their minimum (scripts/check-cmake-minimum.sh)" \
  bash scripts/check-cmake-minimum.sh

mapfile -t scripts < <(tracked '*.sh' .ci/run)
check "shellcheck: ${#scripts[@]} scripts" shellcheck "${scripts[@]}"

mapfile -t formatted < <(tracked '*.c' '*.cpp' '*.h')
format_clean() {
  clang-format --dry-run --Werror "${formatted[@]}" && return 0
  echo "  run clang-format -i on the files above"
  return 1
}
check "clang-format: ${#formatted[@]} C and C++ files" format_clean
checks_passed
