"""No input crashes the interpreter or fails but in the documented ways:
every call of the package over the inputs of bad_inputs.py, from bytes and
from files. python/tests/asan.sh runs this module on a sanitized build."""

import io
import os

import pytest

import mpaframe
from bad_inputs import bad_inputs
from conftest import events_in_chunks

CASES = bad_inputs()


def check_one(data, path):
    info = mpaframe.info(data)
    assert mpaframe.info(path) == info
    assert mpaframe.info(io.BytesIO(data)) == info
    frames = mpaframe.frames(data)
    assert len(frames) == info.frame_count + (info.truncated_frame is not None)
    end = events_in_chunks(data, 997)[-1]
    assert isinstance(end, mpaframe.End) and end.totals.samples == info.samples
    assert end.input_bytes == len(data) == info.input_bytes
    for seconds in (0.0, 0.7, 1e9):
        try:
            answer = mpaframe.seek(data, seconds=seconds)
            assert answer.sample < info.samples
        except mpaframe.Error as error:
            assert error.code == mpaframe.E_PAST_END
    try:
        index = mpaframe.Index.build(path)
    except mpaframe.Error as error:
        assert error.code == mpaframe.E_STATE
        return
    assert mpaframe.Index(index.to_bytes()) == index
    for sample in (0, index.info.samples // 2, max(index.info.samples - 1, 0)):
        try:
            assert mpaframe.seek(path, sample=sample, index=index) == \
                mpaframe.seek(path, sample=sample)
        except mpaframe.Error as error:
            assert error.code == mpaframe.E_PAST_END


def test_every_call_over_bad_inputs(tmp_path):
    path = str(tmp_path / "bad.bin")
    for name, data in CASES:
        with open(path, "wb") as f:
            f.write(data)
        try:
            check_one(data, path)
        except AssertionError as failure:
            raise AssertionError("%s: %s" % (name, failure)) from failure


def test_a_damaged_index_is_refused_or_answers_safely():
    import random
    import struct
    import zlib
    data = open(os.path.join(os.path.dirname(__file__), "..", "..", "tests", "fixtures",
                             "l3-vbr-xing-44100.mp3"), "rb").read()
    saved = mpaframe.Index.build(data).to_bytes()
    rng = random.Random(7)
    for _ in range(3000):
        damaged = bytearray(saved)
        for _ in range(rng.randrange(1, 4)):
            damaged[rng.randrange(len(damaged) - 4)] = rng.getrandbits(8)
        # With a check sum that holds, so that the contents' checks are what refuse it.
        damaged[-4:] = struct.pack("<I", zlib.crc32(bytes(damaged[:-4])))
        try:
            index = mpaframe.Index(damaged)
        except mpaframe.Error as error:
            assert error.code in (mpaframe.E_INDEX_FORMAT, mpaframe.E_INDEX_VERSION,
                                  mpaframe.E_INDEX_DAMAGED)
            continue
        for sample in (0, 1000, 80000):
            try:
                mpaframe.seek(data, sample=sample, index=index)
            except (mpaframe.Error, ValueError):
                pass


@pytest.mark.parametrize("chunk", [b"", None, 3, "text"])
def test_a_reader_refuses_what_is_no_chunk(chunk):
    reader = mpaframe.Reader()
    with pytest.raises((mpaframe.Error, TypeError)):
        reader.feed(chunk)
    assert isinstance(list(reader.end())[-1], mpaframe.End)
