#!/usr/bin/env bash
# The Python package (python/): the tool built (the tests compare the
# package's facts with its output); a fresh virtual environment of Debian's
# python3 (--system-site-packages: pytest, numpy, dask from Debian) with the
# package installed by the README's command, warnings errors; the package's
# tests on a build of the extension under AddressSanitizer and
# UndefinedBehaviorSanitizer (python/tests/asan.sh); then every test of
# python/tests, the Dask cluster among them. pytest's summary is the last
# line. Takes about two minutes.
set -eu -o pipefail
source "$(dirname "$0")/../lib.sh"
need_packages python3 python3-dev python3-setuptools python3-wheel python3-pip python3-venv \
  python3-pytest python3-numpy python3-pandas python3-dask python3-distributed python3-mutagen \
  nlohmann-json3-dev g++ binutils

root=$MPAFRAME_ROOT
log=$root/build/logs
mkdir -p "$log"
# The tool and the sanitized extension are built while the package is
# installed; each says what failed.
configure_build python -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMPAFRAME_BUILD_TESTS=OFF \
  -DMPAFRAME_BUILD_FUZZ=OFF -DMPAFRAME_BUILD_TOOLS=ON
cmake --build "$root/build/python" -j "$MPAFRAME_JOBS" --target mpaframe_tool \
  >"$log/python-tool-build.log" 2>&1 &
tool_build=$!
bash "$root/python/tests/asan.sh" build /usr/bin/python3 &
asan_build=$!

venv=$root/build/python-venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
cd "$root"
MPAFRAME_WERROR=1 "$venv/bin/python" -m pip install -q --no-build-isolation python/
"$venv/bin/python" -P -c 'import mpaframe, sys; print("installed: mpaframe", mpaframe.__version__,
  "in", mpaframe.__file__.rsplit("/", 2)[0], "for Python", sys.version.split()[0])'
wait "$tool_build" || { tail -n 30 "$log/python-tool-build.log"; exit 1; }
wait "$asan_build"

export MPAFRAME_TOOL=$root/build/python/tools/mpaframe
export MPAFRAME_VECTORS_DIR PYTHONDONTWRITEBYTECODE=1
echo "sanitized: bash python/tests/asan.sh"
bash "$root/python/tests/asan.sh" test /usr/bin/python3 | tail -n 1

"$venv/bin/python" -P -m pytest -p no:cacheprovider -q python/tests
