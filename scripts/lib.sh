# shellcheck shell=bash
# Helpers shared by the build and test scripts. Source it; do not run it.

MPAFRAME_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MPAFRAME_JOBS=$(nproc 2>/dev/null || echo 2)

# need_packages PKG...: installs, through apt-get, the Debian packages that are
# not installed yet. Does nothing when all are there.
need_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q
             -o DPkg::Lock::Timeout=900 --no-install-recommends)
  if ! "${apt[@]}" install "${missing[@]}" >/tmp/mpaframe-apt.log 2>&1; then
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 -q update >>/tmp/mpaframe-apt.log 2>&1
    "${apt[@]}" install "${missing[@]}" >>/tmp/mpaframe-apt.log 2>&1 || {
      tail -n 20 /tmp/mpaframe-apt.log >&2
      return 1
    }
  fi
}

# The packages every build needs.
need_build_packages() {
  need_packages cmake ninja-build g++ gcc make pkg-config libgtest-dev libgmock-dev \
    nlohmann-json3-dev mp3val
}

# The shared test streams: a folder beside the checkout (CI lays shared/ next
# to its clone), or MPAFRAME_VECTORS_DIR from the environment. Empty when
# there is none; the tests on them then skip and say so.
if [ -z "${MPAFRAME_VECTORS_DIR:-}" ] && [ -d "$MPAFRAME_ROOT/../shared/vectors" ]; then
  MPAFRAME_VECTORS_DIR=$(cd "$MPAFRAME_ROOT/../shared/vectors" && pwd)
fi
MPAFRAME_VECTORS_DIR=${MPAFRAME_VECTORS_DIR:-}

# The encoders and decoders the exact-seek tests make and decode streams with,
# and the peers the repair's tests hold its output to (mp3val, mediainfo,
# mutagen).
need_stream_tools() {
  need_packages lame twolame ffmpeg sox id3v2 mpg123 mp3val mediainfo python3-mutagen
}

# configure_build DIR [CMAKE ARGS...]: configures a build tree under build/.
# The stages ask for the tests explicitly, so a missing GoogleTest fails the
# configure instead of leaving the tests out; the arguments given come after
# and may switch them off.
configure_build() {
  local dir=$1
  shift
  cmake -S "$MPAFRAME_ROOT" -B "$MPAFRAME_ROOT/build/$dir" -G Ninja -DMPAFRAME_BUILD_TESTS=ON \
    -DMPAFRAME_VECTORS_DIR="$MPAFRAME_VECTORS_DIR" "$@" >/dev/null
}

# build_and_test DIR [CMAKE ARGS...]: configures, builds and runs ctest.
build_and_test() {
  local dir=$1
  configure_build "$@" &&
    cmake --build "$MPAFRAME_ROOT/build/$dir" -j "$MPAFRAME_JOBS" &&
    ctest --test-dir "$MPAFRAME_ROOT/build/$dir" -j "$MPAFRAME_JOBS" --output-on-failure
}

# fuzz_targets: prints "NAME BUDGET" for every fuzz target, from the one list
# in fuzz/targets.txt.
fuzz_targets() {
  grep -E '^[a-z]' "$MPAFRAME_ROOT/fuzz/targets.txt"
}

# check DESCRIPTION COMMAND...: runs COMMAND and prints its verdict on one
# line, "ok:" or "FAIL:" and the description; failures are counted, and
# checks_passed tells whether there was none. For the stages that check
# facts one by one rather than run a test program.
MPAFRAME_CHECK_FAILURES=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok:   $what"
  else
    echo "FAIL: $what"
    MPAFRAME_CHECK_FAILURES=$((MPAFRAME_CHECK_FAILURES + 1))
  fi
}
checks_passed() {
  [ "$MPAFRAME_CHECK_FAILURES" -eq 0 ]
}

# map_exports MAP: the global names of a linker version script, one a line,
# from every node: what the library built with it must export, and nothing
# else. map_version MAP: the name of its first node, empty for an anonymous
# node (names exported without a symbol version).
map_exports() {
  map_text "$1" | tr ';{}' '\n' |
    awk '{ gsub(/[ \t]/, "") } /^global:/ { on = 1; sub(/^global:/, "") }
         /^local:/ { on = 0 } on && $0 != "" { print }'
}
map_version() {
  map_text "$1" | sed -n 's/^ *\([A-Za-z0-9_.]*\) *{.*/\1/p'
}
# map_text MAP: the script on one line, its /* comments */ removed (perl is
# part of every Debian system).
map_text() {
  perl -0777 -pe 's{/\*.*?\*/}{ }gs; s{\s+}{ }g' "$1"
}
