"""mpaframe.frames against the tool's --frames: as a numpy structured array,
and as named tuples where numpy is not there."""

import subprocess
import sys

import pytest

import mpaframe
from conftest import fixture, needs_tool, run_tool

numpy = pytest.importorskip("numpy", reason="python3-numpy is not installed")


def tool_frames(paths):
    return {o["file"]: o["frames"] for o in run_tool("--frames", *paths)}


def as_json_rows(array):
    """The array's rows as the tool's JSON objects: -1 back to null."""
    rows = []
    for row in array.tolist():
        frame = dict(zip(array.dtype.names, row))
        for name in ("index", "bit_rate"):
            if frame[name] == -1:
                frame[name] = None
        rows.append(frame)
    return rows


@needs_tool
def test_the_array_is_the_tools_frame_list(streams):
    expected = tool_frames(streams)
    for path in streams:
        array = mpaframe.frames(path)
        assert isinstance(array, numpy.ndarray) and array.dtype.fields is not None
        assert as_json_rows(array) == expected[path], path


def test_columns_are_numbers_not_objects():
    array = mpaframe.frames(fixture("l3-vbr-xing-44100.mp3"))
    assert array.dtype.names == mpaframe.FRAME_FIELDS
    assert not array.dtype.hasobject
    assert array.dtype["offset"] == numpy.int64 and array.dtype["vbr_tag"] == numpy.bool_
    # The tag frame first, with no index and no bit rate; the audio frames after it.
    assert array["vbr_tag"][0] and array["index"][0] == -1 and array["bit_rate"][0] == -1
    assert (array["index"][1:] == numpy.arange(len(array) - 1)).all()
    assert (numpy.diff(array["offset"]) == array["length"][:-1]).all()
    assert array.flags.writeable


def test_a_truncated_last_frame_and_an_empty_list():
    array = mpaframe.frames(fixture("truncated-l3.mp3"))
    last = array[-1]
    assert last["truncated"] and last["present"] < last["length"] and last["bit_rate"] == -1
    empty = mpaframe.frames(b"no frames in here")
    assert empty.shape == (0,) and empty.dtype.names == mpaframe.FRAME_FIELDS


@needs_tool
def test_named_tuples_without_numpy(monkeypatch, streams):
    monkeypatch.setattr(mpaframe, "_numpy", None)
    paths = [p for p in streams if "fixtures" in p][:20] + [fixture("truncated-l3.mp3")]
    expected = tool_frames(paths)
    for path in paths:
        frames = mpaframe.frames(path)
        assert isinstance(frames, list) and all(isinstance(f, mpaframe.FrameRecord) for f in frames)
        assert [f._asdict() for f in frames] == expected[path], path


def test_the_package_imports_without_numpy():
    code = ("import sys; sys.modules['numpy'] = None\n"
            "import mpaframe\n"
            "frames = mpaframe.frames(%r)\n"
            "assert type(frames) is list and frames[0].index is None, frames[:1]\n"
            "print(len(frames))\n" % fixture("l3-vbr-xing-44100.mp3"))
    out = subprocess.run([sys.executable, "-P", "-c", code], stdout=subprocess.PIPE, check=True)
    assert out.stdout.strip() == b"79"
