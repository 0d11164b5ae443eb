"""What the tests share: the repository, the built tool whose output the
package must give, and the streams to compare on (the project's fixtures
and the shared test streams when they are there)."""

import glob
import json
import os
import subprocess

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(REPO, "tests", "fixtures")


def _vectors_dir():
    named = os.environ.get("MPAFRAME_VECTORS_DIR")
    if named:
        return named
    beside = os.path.join(REPO, "..", "shared", "vectors")
    return beside if os.path.isdir(beside) else ""


def _tool():
    """The mpaframe tool: MPAFRAME_TOOL (the python stage sets it; it must
    exist then), else one found in a build tree."""
    named = os.environ.get("MPAFRAME_TOOL")
    if named:
        if not os.access(named, os.X_OK):
            raise RuntimeError("MPAFRAME_TOOL=%s is not an executable" % named)
        return named
    for candidate in sorted(glob.glob(os.path.join(REPO, "build", "*", "tools", "mpaframe"))):
        if os.access(candidate, os.X_OK):
            return candidate
    return None


TOOL = _tool()
needs_tool = pytest.mark.skipif(
    TOOL is None, reason="no built mpaframe tool (set MPAFRAME_TOOL, or build one under build/)")


def stream_paths():
    """Every fixture stream, then every shared test stream: the inputs the
    package is compared with the tool on."""
    paths = sorted(p for p in glob.glob(os.path.join(FIXTURES, "*"))
                   if os.path.splitext(p)[1] in (".mp1", ".mp2", ".mp3"))
    vectors = _vectors_dir()
    if vectors:
        paths += sorted(p for p in glob.glob(os.path.join(vectors, "**", "*"), recursive=True)
                        if os.path.isfile(p) and not p.endswith(".md"))
    return paths


def events_in_chunks(data, step):
    """Every event of a Reader fed data step bytes at a time, then ended."""
    import mpaframe

    reader = mpaframe.Reader()
    events = []
    for at in range(0, len(data), step):
        events.extend(reader.feed(data[at:at + step]))
    events.extend(reader.end())
    return events


def fixture(name):
    return os.path.join(FIXTURES, name)


def run_tool(*arguments):
    """The tool's JSON objects for the arguments (--json added), in order."""
    out = subprocess.run([TOOL, "--json", "-j", "8", *arguments], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=False)
    assert out.returncode in (0, 1, 2, 3), out.returncode
    return json.loads(out.stdout)


def without_file(tool_object):
    facts = dict(tool_object)
    del facts["file"]
    return facts


def same_json(a, b):
    """Equal as JSON values are: same types too (True is no 1, 2.0 no 2)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same_json(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same_json(x, y) for x, y in zip(a, b))
    return a == b


@pytest.fixture(scope="session")
def streams():
    return stream_paths()


@pytest.fixture(scope="session")
def tool_facts(streams):
    """The tool's JSON object of every stream, by path."""
    if TOOL is None:
        pytest.skip("no built mpaframe tool (set MPAFRAME_TOOL, or build one under build/)")
    return {o["file"]: o for o in run_tool(*streams)}
