"""mpaframe.info against the tool's --json, field by field, from every kind of
source; the attributes; the streams with no audio; the errors of paths."""

import io
import os
import subprocess

import pytest

import mpaframe
from conftest import TOOL, fixture, needs_tool, run_tool, same_json, without_file


def tool_on_standard_input(data):
    import json
    out = subprocess.run([TOOL, "--json", "-"], input=data, stdout=subprocess.PIPE, check=False)
    return json.loads(out.stdout)[0]


class Trickle(io.RawIOBase):
    """A binary file object that gives a few bytes a read and has no
    readinto of its own worth the name: read() is what the package calls."""

    def __init__(self, data, step):
        self._data, self._at, self._step = data, 0, step

    def readable(self):
        return True

    def read(self, size=-1):
        chunk = self._data[self._at:self._at + min(self._step, size if size > 0 else self._step)]
        self._at += len(chunk)
        return chunk

    readinto = None  # so the package takes read()


@needs_tool
def test_as_dict_is_the_tools_object_for_every_stream(streams, tool_facts):
    assert len(streams) > 40
    for path in streams:
        facts = mpaframe.info(path).as_dict()
        assert same_json(facts, without_file(tool_facts[path])), path


@needs_tool
def test_every_source_kind_gives_the_same_facts(streams, tool_facts):
    for path in streams:
        expected = without_file(tool_facts[path])
        with open(path, "rb") as f:
            data = f.read()
        with open(path, "rb") as f:
            from_file = mpaframe.info(f).as_dict()
        sources = {
            "bytes": data, "bytearray": bytearray(data), "memoryview": memoryview(data)[0:],
            "BytesIO": io.BytesIO(data), "file": None,
        }
        for kind, source in sources.items():
            facts = from_file if source is None else mpaframe.info(source).as_dict()
            assert same_json(facts, expected), (path, kind)
        # A file object that cannot go back is read once, as the tool reads
        # its standard input: an input of no audio is not sniffed again.
        facts = mpaframe.info(Trickle(data, 997)).as_dict()
        if facts["has_audio"]:
            assert same_json(facts, expected), path
        else:
            assert same_json(facts, without_file(tool_on_standard_input(data))), path


@needs_tool
def test_a_file_object_is_read_from_where_it_stands(tmp_path):
    path = fixture("tag-id3v23.mp3")
    with open(path, "rb") as f:
        data = f.read()
    joined = tmp_path / "joined.bin"
    joined.write_bytes(b"x" * 1000 + data)
    with open(joined, "rb") as f:
        f.seek(1000)
        facts = mpaframe.info(f).as_dict()
        assert f.read() == b""  # read to its end
    assert same_json(facts, without_file(run_tool(path)[0]))


@needs_tool
def test_every_top_level_fact_is_an_attribute(streams, tool_facts):
    for path in streams[:60]:
        info = mpaframe.info(path)
        facts = info.as_dict()
        for name in mpaframe._INFO_FIELDS:
            assert name in facts, name  # the names the stub promises
        for name, value in facts.items():
            # The named tuples' fields are all the tool's, with its values
            # (a field the tool adds is in as_dict() before it is in them).
            if name == "problems":
                assert info.problems == [mpaframe.Problem(**p) for p in value]
            elif name == "segments":
                assert [same_fields(s, g) for s, g in zip(info.segments, value)] == \
                    [True] * len(value)
            elif name == "vbr_tag" and value is not None:
                assert same_fields(info.vbr_tag, value)
                assert value["lame"] is None or same_fields(info.vbr_tag.lame, value["lame"])
            elif name in ("truncated_frame", "crc", "junk", "trailing") and value is not None:
                assert same_fields(getattr(info, name), value), name
            else:
                assert getattr(info, name) == value, name


def same_fields(record, facts):
    """The named tuple's fields are keys of the tool's object, with its values."""
    mine = record._asdict()
    return all(name in facts for name in mine) and all(
        isinstance(value, tuple) or value == facts[name] for name, value in mine.items())


def test_as_dict_is_a_copy():
    info = mpaframe.info(fixture("l3-vbr-xing-44100.mp3"))
    facts = info.as_dict()
    facts["segments"].clear()
    facts["vbr_tag"]["lame"]["delay"] = -1
    assert info.segments and info.vbr_tag.lame.delay == 576


@needs_tool
@pytest.mark.parametrize("name, data", [
    ("empty", b""),
    ("zeros", bytes(5000)),
    ("text", b"not audio at all\n" * 100),
    ("an ID3v2 tag alone", b"ID3\x04\x00\x00\x00\x00\x00\x0a" + bytes(10)),
])
def test_no_audio_is_an_info_as_in_the_tool(tmp_path, name, data):
    path = tmp_path / "input.bin"
    path.write_bytes(data)
    info = mpaframe.info(data)
    assert info.has_audio is False and info.samples == 0
    assert info.error  # why, in the tool's words
    assert same_json(info.as_dict(), without_file(run_tool(str(path))[0]))


@needs_tool
@pytest.mark.parametrize("encoder", [
    b"\xff\xfe\xfd\xfc\xfb",   # stray bytes
    b"\xc0\x80\xe0\x80\x80",   # overlong forms
    b"\xed\xa0\x80\xed\xb0",   # surrogates
    b"\xf4\x90\x80\x80\x41",   # past U+10FFFF
    b"a\xe2\x82b\xc3",         # cut short
    b"\x01\x09\x0a\x1b\x7f",   # control characters
])
def test_an_encoder_string_that_is_not_utf8_is_replaced_as_the_tool_does(tmp_path, encoder):
    data = bytearray(open(fixture("l3-vbr-xing-44100.mp3"), "rb").read())
    at = data.find(b"LAME")
    data[at + 4:at + 9] = encoder
    path = tmp_path / "encoder.mp3"
    path.write_bytes(bytes(data))
    expected = without_file(run_tool(str(path))[0])
    assert same_json(mpaframe.info(str(path)).as_dict(), expected)
    assert mpaframe.info(str(path)).vbr_tag.lame.encoder == expected["vbr_tag"]["lame"]["encoder"]


def test_paths_of_every_kind():
    path = fixture("l2-twolame-48000.mp2")
    expected = mpaframe.info(path)

    class BytesPath:
        def __fspath__(self):
            return os.fsencode(path)

    import pathlib
    assert mpaframe.info(pathlib.Path(path)) == expected
    assert mpaframe.info(BytesPath()) == expected
    assert mpaframe.info(os.fsencode(path)).has_audio is False  # bytes are data, not a path


def test_a_file_named_dash_is_a_file(tmp_path, monkeypatch):
    (tmp_path / "-").write_bytes(open(fixture("tag-id3v1.mp3"), "rb").read())
    monkeypatch.chdir(tmp_path)
    assert mpaframe.info("-") == mpaframe.info(fixture("tag-id3v1.mp3"))


def test_path_errors_are_the_ones_python_raises(tmp_path):
    missing = str(tmp_path / "missing.mp3")
    with pytest.raises(FileNotFoundError) as raised:
        mpaframe.info(missing)
    assert raised.value.filename == missing
    with pytest.raises(IsADirectoryError):
        mpaframe.info(str(tmp_path))
    plain = tmp_path / "plain"
    plain.write_bytes(b"")
    with pytest.raises(NotADirectoryError):
        mpaframe.info(str(plain / "below"))
    for call in (mpaframe.frames, mpaframe.Index.build,
                 lambda p: mpaframe.seek(p, seconds=0)):
        with pytest.raises(FileNotFoundError):
            call(missing)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file: no PermissionError to see")
def test_an_unreadable_file_is_a_permission_error(tmp_path):
    path = tmp_path / "locked.mp3"
    path.write_bytes(b"")
    path.chmod(0)
    with pytest.raises(PermissionError):
        mpaframe.info(str(path))


def test_a_read_error_is_an_oserror():
    # /proc/self/mem opens, and its first read (at offset 0, never mapped)
    # fails with EIO.
    with pytest.raises(OSError):
        mpaframe.info("/proc/self/mem")


def test_a_file_objects_errors_pass_through():
    class Failing(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, buffer):
            raise ConnectionResetError("gone")

    with pytest.raises(ConnectionResetError, match="gone"):
        mpaframe.info(Failing())
    with pytest.raises(TypeError, match="binary"):
        mpaframe.info(io.StringIO("text"))
    with pytest.raises(TypeError, match="source"):
        mpaframe.info(12)


def test_info_pickles():
    import pickle
    info = mpaframe.info(fixture("joined-44100-48000.mp3"))
    assert pickle.loads(pickle.dumps(info)) == info


@needs_tool
def test_standard_input_of_the_tool_and_bytes_agree():
    data = open(fixture("junk-front-between.mp3"), "rb").read()
    expected = without_file(tool_on_standard_input(data))
    assert same_json(mpaframe.info(data).as_dict(), expected)


@needs_tool
def test_what_an_input_without_audio_is_is_said_where_it_can_be_read_again(tmp_path):
    data = b"\x89PNG\r\n\x1a\n" + bytes(600)
    path = tmp_path / "picture.mp3"
    path.write_bytes(data)
    said = without_file(run_tool(str(path))[0])
    assert "(" in said["error"]  # the tool names what the bytes are
    for source in (str(path), data, io.BytesIO(data)):
        assert same_json(mpaframe.info(source).as_dict(), said)
    assert mpaframe.info(Trickle(data, 100)).error == \
        tool_on_standard_input(data)["error"] != said["error"]
