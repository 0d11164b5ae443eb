#!/usr/bin/env bash
# Static analysis of src/: clang-tidy with the checked-in .clang-tidy (every
# finding an error) on the compile commands of a clang build, and cppcheck;
# then clang-format (.clang-format) over every C and C++ file of the project.
# Takes about half a minute.
set -eu
source "$(dirname "$0")/../lib.sh"
need_packages clang clang-tidy clang-format cppcheck

CC=clang CXX=clang++ configure_build lint -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DMPAFRAME_BUILD_TESTS=OFF -DMPAFRAME_BUILD_TOOLS=OFF \
  -DMPAFRAME_BUILD_FUZZ=OFF
cd "$MPAFRAME_ROOT"
sources=(src/*.cpp)

echo "clang-tidy: ${sources[*]}"
status=0
clang-tidy --quiet -p build/lint "${sources[@]}" >build/lint/clang-tidy.log 2>&1 || status=1
grep -v -E '^[0-9]+ warnings? generated' build/lint/clang-tidy.log || true
[ $status -eq 0 ] || { echo "clang-tidy found problems"; exit 1; }

echo "cppcheck: src/"
cppcheck --enable=warning,performance,portability --error-exitcode=1 --inline-suppr \
  --std=c++17 --language=c++ -I include -I src --quiet src/

echo "clang-format: every C and C++ file"
mapfile -t formatted < <(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null || find src include tools tests fuzz bench -name '*.[ch]' -o -name '*.cpp')
clang-format --dry-run --Werror "${formatted[@]}" || {
  echo "clang-format: run clang-format -i on the files above"
  exit 1
}
echo "lint clean"
