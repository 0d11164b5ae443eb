"""mpaframe.scan: info() of many files in order on worker threads, unreadable
files as Infos with the tool's error; and the GIL let go while the C code
walks, shown with FIFOs: a walk that held it would keep the writer of its
input from running, and the test would hang instead of pass."""

import subprocess
import sys

import pytest

import mpaframe
from conftest import TOOL, fixture, needs_tool, run_tool, same_json, without_file


@needs_tool
def test_scan_is_info_in_order_with_the_tools_errors(tmp_path, streams):
    folder = tmp_path / "folder"
    folder.mkdir()
    paths = streams[:25] + [str(tmp_path / "missing.mp3"), str(folder), fixture("tag-id3v1.mp3")]
    expected = run_tool(*paths)
    for jobs in (1, 4):
        infos = mpaframe.scan(paths, jobs=jobs)
        assert [same_json(i.as_dict(), without_file(o)) for i, o in zip(infos, expected)] == \
            [True] * len(paths)
    missing = mpaframe.scan(paths)[-3]
    assert missing.error == "No such file or directory" and missing.samples is None
    assert missing.problems == [] and missing.has_audio is None
    assert mpaframe.scan(paths)[-2].error == "is a directory"


def test_scan_takes_any_iterable_and_refuses_one_path():
    paths = (fixture(n) for n in ("tag-id3v1.mp3", "l2-twolame-48000.mp2"))
    infos = mpaframe.scan(paths, jobs=2)
    assert [i.layer for i in infos] == [3, 2]
    assert mpaframe.scan([]) == []
    with pytest.raises(TypeError):
        mpaframe.scan(fixture("tag-id3v1.mp3"))
    with pytest.raises(ValueError):
        mpaframe.scan([fixture("tag-id3v1.mp3")], jobs=0)


# Each runs in a child process: a walk that held the GIL would hang it,
# and the child's time limit turns that into a failure.
FIFO_HELPERS = """
import os, sys, threading
import mpaframe

def fifo_with(folder, name, data):
    path = os.path.join(folder, name)
    os.mkfifo(path)
    def write():
        with open(path, "wb") as out:
            try:
                out.write(data)
            except BrokenPipeError:  # a seek stops reading at its answer
                pass
    return path, write

def in_thread(work):
    results = []
    thread = threading.Thread(target=lambda: results.append(work()), daemon=True)
    thread.start()
    return thread, results
"""


def run_child(tmp_path, body):
    code = FIFO_HELPERS + body
    out = subprocess.run([sys.executable, "-P", "-c", code, str(tmp_path)], timeout=60,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    assert out.returncode == 0, out.stdout.decode()


@pytest.mark.parametrize("call", [
    "mpaframe.info", "mpaframe.frames", "mpaframe.Index.build",
    "lambda p: mpaframe.seek(p, seconds=1.0)",
])
def test_the_walk_lets_the_gil_go(tmp_path, call):
    # The walker blocks in the C code (opening the FIFO, then reading it);
    # this thread can open it and write only if it has the GIL meanwhile.
    run_child(tmp_path, """
call = %s
stream = %r
data = open(stream, "rb").read()
path, write = fifo_with(sys.argv[1], "stream", data)
walker, results = in_thread(lambda: call(path))
write()
walker.join()
expected = call(stream)
if hasattr(expected, "dtype"):
    assert (results[0] == expected).all()
else:
    assert results[0] == expected, (results, expected)
""" % (call, fixture("l3-vbr-xing-44100.mp3")))


def test_scan_walks_files_at_once(tmp_path):
    # Two FIFOs written in the reverse order of the scan: a scan that read
    # one file at a time would wait for ever on the first.
    run_child(tmp_path, """
data = open(%r, "rb").read()
first, write_first = fifo_with(sys.argv[1], "first", data)
second, write_second = fifo_with(sys.argv[1], "second", data[:5000])
scanner, results = in_thread(lambda: mpaframe.scan([first, second], jobs=2))
write_second()
write_first()
scanner.join()
assert results[0] == [mpaframe.info(data), mpaframe.info(data[:5000])]
""" % fixture("tag-id3v1.mp3"))


@pytest.mark.skipif(TOOL is None, reason="no built mpaframe tool")
def test_threads_give_the_same_facts_as_one(streams):
    paths = streams * 3
    with_threads = mpaframe.scan(paths, jobs=8)
    assert with_threads == [mpaframe.info(p) for p in paths]
