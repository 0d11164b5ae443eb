"""100,000 calls of the package, good inputs and bad, errors among them, and
the process's resident memory does not grow: no reference, buffer or C++
allocation is lost on any path. The bound is generous (a leak of 48 bytes a
call would pass it) and nothing is timed."""

import gc
import io
import os

import mpaframe
from bad_inputs import bad_inputs
from conftest import fixture

CALLS = 100_000
WARM_UP = 10_000
BOUND = 4 << 20


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_a_hundred_thousand_calls_leave_memory_flat(tmp_path):
    stream = open(fixture("l2-twolame-16000-mono.mp2"), "rb").read()
    path = fixture("tag-id3v1.mp3")
    missing = str(tmp_path / "missing.mp3")
    bad = [data for _, data in bad_inputs(count=40, seed=3) if 0 < len(data) < 4000]
    index = mpaframe.Index.build(stream)
    saved = index.to_bytes()

    def reader_pass(data):
        reader = mpaframe.Reader()
        pending = reader.feed(data)
        next(pending, None)
        try:
            list(reader.feed(data))  # out of order while events of the first are pending
        except mpaframe.Error:
            pass
        list(pending)
        return list(reader.end())

    def past_end():
        try:
            mpaframe.seek(stream, seconds=1e6)
        except mpaframe.Error:
            pass

    def not_found():
        try:
            mpaframe.info(missing)
        except FileNotFoundError:
            pass

    def damaged_index():
        try:
            mpaframe.Index(saved[:-1])
        except mpaframe.Error:
            pass

    calls = [
        lambda i: mpaframe.info(stream).as_dict(),
        lambda i: mpaframe.info(bad[i % len(bad)]).problems,
        lambda i: mpaframe.frames(stream),
        lambda i: mpaframe.seek(stream, seconds=0.5, index=index),
        lambda i: reader_pass(bad[i % len(bad)]),
        lambda i: past_end(),
        lambda i: not_found(),
        lambda i: damaged_index(),
        lambda i: mpaframe.info(io.BytesIO(stream)).segments,
        lambda i: mpaframe.info(path).vbr_tag,
    ]
    before = 0
    for i in range(CALLS):
        calls[i % len(calls)](i)
        if i == WARM_UP:
            gc.collect()
            before = resident_bytes()
    gc.collect()
    grown = resident_bytes() - before
    assert grown < BOUND, "resident memory grew by %d bytes over %d calls" % (
        grown, CALLS - WARM_UP)
