"""mpaframe.Reader: its typed events, the same however the input is cut, the
chunk kept alive while the C reader reads it, and calls out of order."""

import gc
import pickle

import pytest

import mpaframe
from conftest import events_in_chunks, fixture


def test_events_are_typed_and_cover_the_input():
    data = open(fixture("tag-id3v24-footer.mp3"), "rb").read()
    events = events_in_chunks(data, len(data))
    kinds = [type(e).__name__ for e in events]
    assert kinds[0] == "Id3v2" and kinds[-1] == "End"
    assert {"Segment", "Frame", "SegmentEnd"} <= set(kinds)
    # Tags, tag frames, frames, junk and truncated frames cover the input once, in order.
    covering = [e for e in events if isinstance(e, (mpaframe.Id3v2, mpaframe.VbrTag, mpaframe.Frame,
                                                    mpaframe.Junk, mpaframe.Truncated,
                                                    mpaframe.TrailingTag))]
    at = 0
    for e in covering:
        assert e.offset == at
        at += e.length
    assert at == len(data)
    info = mpaframe.info(data)
    frame = next(e for e in events if isinstance(e, mpaframe.Frame))
    assert (frame.layer, frame.sample_rate, frame.index) == (info.layer, info.sample_rate, 0)
    assert frame.offset == info.first_frame_offset
    assert isinstance(frame.resync, bool) and frame.crc in (mpaframe.CRC_NONE, mpaframe.CRC_OK)
    end = events[-1]
    assert end.input_bytes == len(data) and end.totals.samples == info.samples
    assert end.frames == info.frame_count and end.id3v2_bytes == info.id3v2_bytes


@pytest.mark.parametrize("name", ["l3-vbr-xing-44100.mp3", "junk-front-between.mp3",
                                  "truncated-l2.mp2", "tag-apev2-id3v1.mp3"])
def test_the_events_do_not_depend_on_the_chunks(name):
    data = open(fixture(name), "rb").read()
    whole = events_in_chunks(data, len(data))
    for step in (1, 7, 418, 4096):
        assert events_in_chunks(data, step) == whole, step


def test_a_chunk_is_kept_while_the_reader_needs_it():
    data = open(fixture("l3-vbr-xing-44100.mp3"), "rb").read()
    expected = events_in_chunks(data, 1000)
    reader = mpaframe.Reader()
    events = []
    for at in range(0, len(data), 1000):
        # The only reference to each chunk is the reader's: its memory is
        # reused by the allocations below as soon as it is freed.
        pending = reader.feed(bytearray(data[at:at + 1000]))
        gc.collect()
        litter = [bytearray(b"\xff" * 1000) for _ in range(50)]
        events.extend(pending)
        del litter
    events.extend(reader.end())
    assert events == expected


def test_a_bytearray_cannot_change_size_under_the_reader():
    original = open(fixture("tag-id3v1.mp3"), "rb").read()
    data = bytearray(original)
    reader = mpaframe.Reader()
    pending = reader.feed(data)
    events = [next(pending)]
    with pytest.raises(BufferError):
        data.extend(b"more")
    events.extend(pending)  # every byte used: the chunk is let go
    data.extend(b"more")
    events.extend(reader.end())
    assert events == events_in_chunks(original, len(original))


def test_calls_out_of_order_are_errors():
    data = open(fixture("tag-id3v1.mp3"), "rb").read()
    reader = mpaframe.Reader()
    with pytest.raises(mpaframe.Error) as raised:
        reader.feed(b"")
    assert raised.value.code == mpaframe.E_EMPTY_INPUT
    pending = reader.feed(data[:5000])
    next(pending)
    for call in (lambda: reader.feed(data[5000:]), reader.end):
        with pytest.raises(mpaframe.Error) as raised:
            call()  # the events of the first chunk are not all taken
        assert raised.value.code == mpaframe.E_STATE
    list(pending)
    list(reader.feed(data[5000:]))
    ends = list(reader.end())
    assert isinstance(ends[-1], mpaframe.End)
    with pytest.raises(mpaframe.Error) as raised:
        reader.end()
    assert raised.value.code == mpaframe.E_STATE
    assert list(pending) == []  # a finished batch stays finished


def test_seek_to_and_approximate_seek():
    data = open(fixture("l3-vbr-xing-44100.mp3"), "rb").read()
    reader = mpaframe.Reader()
    answer = None
    pending = reader.feed(data)
    for event in pending:
        if isinstance(event, mpaframe.Segment):
            reader.seek_to(44100)
        if isinstance(event, mpaframe.Seek):
            answer = event
    list(reader.end())
    assert answer == mpaframe.seek(data, sample=44100)
    assert answer.result == 0 and answer.segment == 0
    offset, method = reader.approximate_seek(44100)
    assert method == "xing-toc" and 0 < offset < len(data)
    with pytest.raises(mpaframe.Error) as raised:
        reader.seek_to(0)  # after the first frame
    assert raised.value.code == mpaframe.E_STATE
    with pytest.raises(mpaframe.Error):
        mpaframe.Reader().approximate_seek(0)  # no frame read yet


def test_events_pickle_and_readers_start_over():
    data = open(fixture("truncated-l3.mp3"), "rb").read()
    events = events_in_chunks(data, 3000)
    assert pickle.loads(pickle.dumps(events)) == events
    assert any(isinstance(e, mpaframe.Truncated) for e in events)
    reader = mpaframe.Reader()
    list(reader.feed(data[:100]))
    reader.__init__()  # a new stream
    assert list(reader.feed(data)) + list(reader.end()) == events
