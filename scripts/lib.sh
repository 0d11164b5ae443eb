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
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  local apt=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -y -q
             -o DPkg::Lock::Timeout=900 --no-install-recommends)
  if ! "${apt[@]}" install "${missing[@]}" >/tmp/mpaframe-apt.log 2>&1; then
    $sudo apt-get -o DPkg::Lock::Timeout=900 -q update >>/tmp/mpaframe-apt.log 2>&1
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

# configure_build DIR [CMAKE ARGS...]: configures a build tree under build/.
configure_build() {
  local dir=$1
  shift
  cmake -S "$MPAFRAME_ROOT" -B "$MPAFRAME_ROOT/build/$dir" -G Ninja "$@" >/dev/null
}

# build_and_test DIR [CMAKE ARGS...]: configures, builds and runs ctest.
build_and_test() {
  local dir=$1
  configure_build "$@" &&
    cmake --build "$MPAFRAME_ROOT/build/$dir" -j "$MPAFRAME_JOBS" &&
    ctest --test-dir "$MPAFRAME_ROOT/build/$dir" -j "$MPAFRAME_JOBS" --output-on-failure
}
