"""mpaframe.seek against the tool's --seek T --exact, and through a seek index
built, saved and loaded every way; what a seek from an index reads; the
errors."""

import io
import os

import pytest

import mpaframe
from conftest import TOOL, fixture, needs_tool, run_tool

TIMES = ("0", "0.5", "1.25", "1.999", "30")


def seek_tuple(answer):
    return (answer["sample"], answer["offset"], answer["discard_samples"], answer["frame"],
            answer["preroll_frames"])


def long_stream(tmp_path, copies=60):
    """A stream of about two minutes, CBR and without a tag: a fixture many
    times over."""
    data = open(fixture("l3-notag-44100.mp3"), "rb").read() * copies
    path = tmp_path / "long.mp3"
    path.write_bytes(data)
    return str(path), data


class Counting(io.BufferedReader):
    """A file object that counts the bytes it gives."""

    def __init__(self, path):
        super().__init__(io.FileIO(path, "rb"), buffer_size=1)
        self.given = 0

    def readinto(self, buffer):
        got = super().readinto(buffer)
        self.given += got or 0
        return got

    def read(self, size=-1):
        data = super().read(size)
        self.given += len(data)
        return data


@needs_tool
@pytest.mark.parametrize("time", TIMES)
def test_seek_is_the_tools_exact_seek(streams, time):
    expected = {o["file"]: o["seek"] for o in run_tool("--seek", time, "--exact", *streams)}
    for path in streams:
        if expected[path] is None:
            # Past the end, or no audio at all: the tool gives no answer.
            with pytest.raises(mpaframe.Error) as raised:
                mpaframe.seek(path, seconds=float(time))
            assert raised.value.code == mpaframe.E_PAST_END, path
            continue
        answer = mpaframe.seek(path, seconds=float(time))
        assert tuple(answer) == seek_tuple(expected[path]), (path, time)
        with open(path, "rb") as f:
            assert mpaframe.seek(f.read(), seconds=float(time)) == answer


def test_a_sample_and_its_time_give_one_answer():
    path = fixture("l3-vbr-xing-44100.mp3")
    for sample in (0, 1, 575, 576, 44100, 88199):
        by_sample = mpaframe.seek(path, sample=sample)
        assert by_sample.sample == sample
        assert by_sample == mpaframe.seek(path, seconds=sample / 44100)
    with pytest.raises(mpaframe.Error) as raised:
        mpaframe.seek(path, sample=88200)  # the gapless total: one past the last sample
    assert raised.value.code == mpaframe.E_PAST_END
    assert raised.value.text == mpaframe.result_text(mpaframe.E_PAST_END)


@pytest.mark.parametrize("call, error", [
    (lambda p: mpaframe.seek(p), TypeError),
    (lambda p: mpaframe.seek(p, seconds=1, sample=1), TypeError),
    (lambda p: mpaframe.seek(p, seconds=-1), ValueError),
    (lambda p: mpaframe.seek(p, seconds=float("nan")), ValueError),
    (lambda p: mpaframe.seek(p, sample=-1), ValueError),
    (lambda p: mpaframe.seek(p, sample=1.5), TypeError),
    (lambda p: mpaframe.seek(p, sample=1 << 70), mpaframe.Error),
    (lambda p: mpaframe.seek(p, seconds=1e300), mpaframe.Error),
    (lambda p: mpaframe.seek(p, seconds=1, index=b"not an Index"), TypeError),
])
def test_bad_targets(call, error):
    with pytest.raises(error):
        call(fixture("tag-id3v1.mp3"))


@needs_tool
def test_the_index_is_the_tools_saved_index(tmp_path, streams):
    for path in streams[:30]:
        saved = tmp_path / "tool.idx"
        if saved.exists():
            saved.unlink()
        run_tool("--index", str(saved), path)
        if not saved.exists():  # no audio: the tool writes none either
            with pytest.raises(mpaframe.Error):
                mpaframe.Index.build(path)
            continue
        index = mpaframe.Index.build(path)
        assert index.to_bytes() == saved.read_bytes(), path
        assert mpaframe.Index.load(str(saved)) == index


def test_build_save_and_load_every_way(tmp_path):
    path = fixture("l3-vbr-xing-44100.mp3")
    data = open(path, "rb").read()
    index = mpaframe.Index.build(path)
    assert mpaframe.Index.build(data) == index
    assert mpaframe.Index.build(io.BytesIO(data)) == index
    target = tmp_path / "saved.idx"
    index.save(target)
    assert mpaframe.Index.load(target) == index
    assert mpaframe.Index.load(str(target)) == index
    with open(target, "rb") as f:
        assert mpaframe.Index.load(f) == index
    assert mpaframe.Index.load(target.read_bytes()) == index
    out = io.BytesIO()
    index.save(out)
    assert out.getvalue() == index.to_bytes() == bytes(index)
    assert sorted(os.listdir(tmp_path)) == ["saved.idx"]  # no temporary file left
    assert index.info.samples == 88200 and index.info.input_bytes == len(data)
    import pickle
    assert pickle.loads(pickle.dumps(index)) == index


def test_a_seek_from_the_index_is_the_seek_of_a_pass(tmp_path):
    path, data = long_stream(tmp_path)
    index = mpaframe.Index.load(io.BytesIO(mpaframe.Index.build(path).to_bytes()))
    samples = index.info.samples
    for sample in (0, 1, 1151, 1152, 44100 * 7 + 3, samples // 2, samples - 1):
        answer = mpaframe.seek(path, sample=sample)
        assert mpaframe.seek(path, sample=sample, index=index) == answer, sample
        assert mpaframe.seek(data, sample=sample, index=index) == answer, sample
        with open(path, "rb") as f:
            assert mpaframe.seek(f, sample=sample, index=index) == answer, sample
    assert mpaframe.seek(path, seconds=61.5, index=index) == mpaframe.seek(path, seconds=61.5)
    with pytest.raises(mpaframe.Error) as raised:
        mpaframe.seek(path, sample=samples, index=index)
    assert raised.value.code == mpaframe.E_PAST_END


def test_a_seek_from_the_index_reads_only_what_it_needs(tmp_path):
    path, data = long_stream(tmp_path)
    index = mpaframe.Index.build(path)
    for seconds in (3.0, 60.0, 118.0):
        with Counting(path) as f:
            answer = mpaframe.seek(f, seconds=seconds, index=index)
            assert f.given <= 64 * 1024 + 4096, f.given
        with Counting(path) as f:
            assert mpaframe.seek(f, seconds=seconds) == answer
            assert f.given > answer.offset  # a pass reads up to the answer at least
    # A file object that cannot seek is read past the bytes before.
    with open(path, "rb") as f:
        class Unseekable(io.RawIOBase):
            def readable(self):
                return True

            def readinto(self, buffer):
                return f.readinto(buffer)

        assert mpaframe.seek(Unseekable(), seconds=60.0, index=index) == \
            mpaframe.seek(path, seconds=60.0)


def test_an_index_of_another_stream(tmp_path):
    path, data = long_stream(tmp_path)
    index = mpaframe.Index.build(path)
    # Of another length; of the same length with its frames elsewhere (the
    # reader tells); cut before the frame the seek starts at.
    for other in (data[:-1], b"\0" * 200 + data[:-200]):
        with pytest.raises(mpaframe.Error) as raised:
            mpaframe.seek(other, seconds=30, index=index)
        assert raised.value.code == mpaframe.E_INDEX_MISMATCH
    with open(path, "rb") as f:
        class Cut(io.RawIOBase):  # no length to tell: the bytes must
            def readable(self):
                return True

            def readinto(self, buffer):
                return f.readinto(buffer) if f.tell() < 100000 else 0

        with pytest.raises(mpaframe.Error) as raised:
            mpaframe.seek(Cut(), seconds=30, index=index)
        assert raised.value.code == mpaframe.E_INDEX_MISMATCH


def test_a_damaged_or_foreign_index(tmp_path):
    saved = bytearray(mpaframe.Index.build(fixture("l3-vbr-xing-44100.mp3")).to_bytes())
    for at in (13, 40, len(saved) - 1):
        damaged = bytearray(saved)
        damaged[at] ^= 0x10
        with pytest.raises(mpaframe.Error) as raised:
            mpaframe.Index(damaged)
        assert raised.value.code == mpaframe.E_INDEX_DAMAGED, at
    older = bytearray(saved)
    older[8] = 1  # the format version
    with pytest.raises(mpaframe.Error) as raised:
        mpaframe.Index(older)
    assert raised.value.code == mpaframe.E_INDEX_VERSION
    # From a file no more than the head says is read: the rest is refused.
    with pytest.raises(mpaframe.Error) as raised:
        mpaframe.Index.load(io.BytesIO(bytes(saved) + bytes(100)))
    assert raised.value.code == mpaframe.E_INDEX_DAMAGED
    endless = io.BytesIO(bytes(saved) + bytes(50 << 20))
    with pytest.raises(mpaframe.Error):
        mpaframe.Index.load(endless)
    assert endless.tell() == len(saved) + 1
    for foreign in (b"", b"MPAFSIDX", b"not an index at all", bytes(200)):
        with pytest.raises(mpaframe.Error) as raised:
            mpaframe.Index.load(foreign)
        assert raised.value.code == mpaframe.E_INDEX_FORMAT
    with pytest.raises(mpaframe.Error) as raised:
        mpaframe.Index.build(b"no audio")
    assert raised.value.code == mpaframe.E_STATE


def test_save_writes_a_regular_file_only(tmp_path):
    index = mpaframe.Index.build(fixture("tag-id3v1.mp3"))
    kept = tmp_path / "kept"
    kept.write_bytes(b"kept")
    link = tmp_path / "link.idx"
    link.symlink_to(kept)
    fifo = tmp_path / "fifo.idx"
    os.mkfifo(fifo)
    with pytest.raises(OSError):
        index.save(link)
    with pytest.raises(OSError):
        index.save(fifo)
    with pytest.raises(IsADirectoryError):
        index.save(tmp_path)
    assert kept.read_bytes() == b"kept" and link.is_symlink()
    assert sorted(os.listdir(tmp_path)) == ["fifo.idx", "kept", "link.idx"]
    with pytest.raises(FileNotFoundError):
        index.save(tmp_path / "no-such-folder" / "x.idx")
    index.save(kept)  # a regular file is replaced
    assert mpaframe.Index.load(kept) == index


@pytest.mark.skipif(TOOL is None, reason="no built mpaframe tool")
def test_the_tools_past_the_end_is_an_error_here_too():
    path = fixture("l2-twolame-48000.mp2")
    assert run_tool("--seek", "2.016", "--exact", path)[0]["seek"] is None
    with pytest.raises(mpaframe.Error):
        mpaframe.seek(path, seconds=2.016)
    assert mpaframe.seek(path, seconds=2.0159).sample == 96763


def test_a_seek_from_the_index_on_a_pipe_reads_past_the_bytes_before(tmp_path):
    import threading
    path, data = long_stream(tmp_path, copies=20)
    index = mpaframe.Index.build(path)
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)

    def write():
        with open(fifo, "wb") as out:
            try:
                out.write(data)
            except BrokenPipeError:  # the seek stops reading once it has its answer
                pass

    writer = threading.Thread(target=write)
    writer.start()
    try:
        answer = mpaframe.seek(fifo, seconds=30.0, index=index)
    finally:
        writer.join(timeout=60)
    assert answer == mpaframe.seek(path, seconds=30.0)
