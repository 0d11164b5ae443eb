"""mpaframe: the exact facts of MPEG audio streams (MPEG-1, 2 and 2.5; Layers I,
II and III), their frames, and sample-exact seeks, from the project's own C
sources.

    >>> import mpaframe
    >>> info = mpaframe.info("samples/sample.mp3")
    >>> info.samples, info.sample_rate                 # doctest: +SKIP
    (441000, 44100)

- info(source): the stream's facts, as ``mpaframe --json`` gives them.
- frames(source): every frame, as ``mpaframe --frames`` lists them.
- seek(source, seconds=... | sample=..., index=None): the exact seek.
- Index.build(source), index.save(...), Index.load(...): the seek index.
- Reader(): the push reader, for streams that arrive in pieces.
- scan(paths, jobs=N): info() of many files on N threads.

A source is a path (str or os.PathLike), a bytes-like object, or a binary
file object (read from where it stands). The C code walks the stream with
the GIL let go. docs/python.md in the repository is the guide.
"""

import errno as _errno
import math as _math
import operator as _operator
import os as _os
import stat as _stat
import struct as _struct
import tempfile as _tempfile
from collections import namedtuple as _namedtuple
from concurrent.futures import ThreadPoolExecutor as _ThreadPoolExecutor

from . import _mpaframe
from ._error import Error
from ._mpaframe import (
    CRC_MISMATCH,
    CRC_NONE,
    CRC_OK,
    DONE,
    DUAL_CHANNEL,
    E_ARGUMENT,
    E_EMPTY_INPUT,
    E_INDEX_DAMAGED,
    E_INDEX_FORMAT,
    E_INDEX_MISMATCH,
    E_INDEX_VERSION,
    E_MEMORY,
    E_PAST_END,
    E_STATE,
    E_VERSION,
    EVENT,
    INDEX_HEAD_BYTES,
    JOINT_STEREO,
    JSON_SCHEMA,
    JUNK_DAMAGED_FRAME,
    JUNK_FREE_FORMAT,
    JUNK_RIFF,
    JUNK_UNKNOWN,
    JUNK_ZEROS,
    NEED_INPUT,
    OK,
    SINGLE_CHANNEL,
    STEREO,
    TAG_INFO,
    TAG_VBRI,
    TAG_XING,
    TRAILING_APEV2,
    TRAILING_ID3V1,
    TRAILING_ID3V2,
    TRAILING_LYRICS3,
    End,
    Frame,
    Id3v2,
    IndexInfo,
    Junk,
    Reader,
    Seek,
    SeekPoint,
    Segment,
    SegmentEnd,
    Totals,
    TrailingTag,
    Truncated,
    VbrTag,
    library_version,
    result_text,
)

try:
    import numpy as _numpy
except ImportError:  # numpy is optional: frames() then gives named tuples
    _numpy = None

__version__ = _mpaframe.__version__

__all__ = [
    "Error", "Info", "Problem", "SegmentInfo", "VbrTagInfo", "LameInfo", "TruncatedFrameInfo",
    "CrcInfo", "JunkInfo", "TrailingInfo", "FrameRecord", "FRAME_FIELDS", "Index", "IndexInfo", "Reader",
    "Seek", "Id3v2", "VbrTag", "Segment", "Frame", "Junk", "Truncated", "TrailingTag",
    "SegmentEnd", "SeekPoint", "End", "Totals", "info", "frames", "seek", "scan",
    "result_text", "library_version", "JSON_SCHEMA",
    # The reader's result codes and the kinds and modes of its events.
    "OK", "EVENT", "DONE", "NEED_INPUT", "E_ARGUMENT", "E_MEMORY", "E_STATE", "E_INDEX_FORMAT",
    "E_INDEX_DAMAGED", "E_PAST_END", "E_VERSION", "E_EMPTY_INPUT", "E_INDEX_VERSION",
    "E_INDEX_MISMATCH", "INDEX_HEAD_BYTES", "STEREO", "JOINT_STEREO",
    "DUAL_CHANNEL", "SINGLE_CHANNEL", "CRC_NONE", "CRC_OK", "CRC_MISMATCH", "TAG_XING",
    "TAG_INFO", "TAG_VBRI", "JUNK_UNKNOWN", "JUNK_DAMAGED_FRAME", "JUNK_RIFF", "JUNK_FREE_FORMAT",
    "JUNK_ZEROS", "TRAILING_ID3V1", "TRAILING_APEV2", "TRAILING_ID3V2", "TRAILING_LYRICS3",
]

# --- sources -----------------------------------------------------------------

_PATH, _BUFFER, _FILE = 0, 1, 2


def _source(source):
    """How the extension is to read source: (kind, object)."""
    if isinstance(source, (str, _os.PathLike)):
        return _PATH, _os.fspath(source)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _BUFFER, source
    try:
        memoryview(source).release()
        return _BUFFER, source
    except TypeError:
        pass
    if hasattr(source, "readinto") or hasattr(source, "read"):
        return _FILE, source
    raise TypeError("a source is a path, a bytes-like object or a binary file object, not %s"
                    % type(source).__name__)


# --- info --------------------------------------------------------------------

Problem = _namedtuple("Problem", "code offset length message")
Problem.__doc__ = """A problem found in the stream, as the tool reports it: its code (the
tool's list: "junk", "resync", "truncated_frame", ...), the byte offset and
length it applies to (None for the stream as a whole), and its message."""

SegmentInfo = _namedtuple(
    "SegmentInfo",
    "offset version layer sample_rate channels channel_mode samples_per_frame free_frame_length "
    "audio_frames samples duration")
SegmentInfo.__doc__ = """A run of frames of one version, layer, sampling rate and channel count
(Info.segments): where it begins, its kind, its audio frames and exact samples."""

LameInfo = _namedtuple("LameInfo", "encoder delay padding crc_ok music_length")
LameInfo.__doc__ = "The LAME extension of a VBR tag: encoder, delay and padding in samples."

VbrTagInfo = _namedtuple("VbrTagInfo", "type frames bytes toc duration lame")
VbrTagInfo.__doc__ = """The Xing, Info or VBRI tag: its type, the totals it states (None where
it states none), whether it has a table of contents, and its LameInfo or None."""

TruncatedFrameInfo = _namedtuple("TruncatedFrameInfo", "offset length present")
TruncatedFrameInfo.__doc__ = "The last frame, cut short: its offset, length by its header, bytes there."

JunkInfo = _namedtuple("JunkInfo", "bytes ranges")
JunkInfo.__doc__ = "Bytes that are neither frames nor tags, and in how many ranges."

TrailingInfo = _namedtuple("TrailingInfo", "bytes id3v1 apev2 id3v2 lyrics3 riff unknown")
TrailingInfo.__doc__ = "Everything after the last frame, in bytes, and the tags it holds."

CrcInfo = _namedtuple("CrcInfo", "protected checked mismatched")
CrcInfo.__doc__ = "Frames with a CRC-16, those checked, and those whose CRC does not match."

# The top-level facts every Info of a file that was read has (the tool's
# JSON may give more; they are attributes too).
_INFO_FIELDS = (
    "schema", "error", "input_bytes", "has_audio", "version", "layer", "sample_rate",
    "channels", "channel_mode", "samples_per_frame", "first_frame_offset", "frame_count",
    "audio_frames", "audio_bytes", "samples", "raw_samples", "encoder_delay", "encoder_padding",
    "duration", "frame_duration", "bit_rate", "bit_rate_min", "bit_rate_max",
    "constant_bit_rate", "vbr_tag", "segments", "truncated_frame", "crc", "id3v2_bytes", "junk",
    "trailing", "problems",
)


def _record(kind, facts):
    """The named tuple of a nested fact; a field the tool's JSON lacks (an
    older tool's) is None, and one it has beyond these is in as_dict()."""
    return None if facts is None else kind._make(facts.get(name) for name in kind._fields)


def _copied(value):
    if isinstance(value, dict):
        return {key: _copied(item) for key, item in value.items()}
    if isinstance(value, list):
        return [_copied(item) for item in value]
    return value


class Info:
    """The facts of one stream: exactly those ``mpaframe --json`` gives for it
    (schema 1), under the same names, types and values, ``file`` aside.

    ``as_dict()`` is that object. Every top-level fact is also an attribute:
    ``info.samples`` (exact, after the encoder delay and padding),
    ``info.duration`` (seconds, rounded to the microsecond as the tool does:
    ``info.samples / info.sample_rate`` is exact), ``info.encoder_delay``, ...
    The nested ones come as named tuples: ``info.problems`` (Problem),
    ``info.segments`` (SegmentInfo), ``info.vbr_tag`` (VbrTagInfo),
    ``info.truncated_frame``, ``info.crc``, ``info.junk``, ``info.trailing``.

    A stream with no audio is an Info with ``has_audio`` false and ``error``
    saying why, as in the tool. From scan(), a file that could not be read is
    an Info with only ``schema`` and ``error``: its other facts are None.
    """

    __slots__ = ("_facts",)

    def __init__(self, facts):
        self._facts = facts

    def as_dict(self):
        """The tool's JSON object for the stream, less "file": a new dict."""
        return _copied(self._facts)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        facts = self._facts
        if name in facts:
            return facts[name]
        if name in _INFO_FIELDS and "input_bytes" not in facts:
            return None  # a file that could not be read
        raise AttributeError("%r has no fact %r" % (type(self).__name__, name))

    def __dir__(self):
        return sorted(set(object.__dir__(self)) | set(self._facts) | set(_INFO_FIELDS))

    @property
    def problems(self):
        """The problems found, in the order the tool lists them: [Problem]."""
        return [_record(Problem, p) for p in self._facts.get("problems", ())]

    @property
    def segments(self):
        """The segments: [SegmentInfo]; empty without a frame."""
        return [_record(SegmentInfo, s) for s in self._facts.get("segments", ())]

    @property
    def vbr_tag(self):
        """The VBR tag: VbrTagInfo, or None."""
        tag = self._facts.get("vbr_tag")
        if tag is None:
            return None
        facts = dict(tag)
        facts["lame"] = _record(LameInfo, tag["lame"])
        return _record(VbrTagInfo, facts)

    @property
    def truncated_frame(self):
        """The truncated last frame: TruncatedFrameInfo, or None."""
        return _record(TruncatedFrameInfo, self._facts.get("truncated_frame"))

    @property
    def crc(self):
        """CrcInfo, or None without a frame."""
        return _record(CrcInfo, self._facts.get("crc"))

    @property
    def junk(self):
        """JunkInfo, or None for a file that could not be read."""
        return _record(JunkInfo, self._facts.get("junk"))

    @property
    def trailing(self):
        """TrailingInfo, or None for a file that could not be read."""
        return _record(TrailingInfo, self._facts.get("trailing"))

    def __eq__(self, other):
        if not isinstance(other, Info):
            return NotImplemented
        return self._facts == other._facts

    __hash__ = None

    def __reduce__(self):
        return (Info, (self._facts,))

    def __repr__(self):
        facts = self._facts
        if "input_bytes" not in facts:
            return "Info(error=%r)" % (facts.get("error"),)
        if not facts.get("has_audio"):
            return "Info(has_audio=False, error=%r)" % (facts.get("error"),)
        return "Info(%s Layer %s, %d Hz, %d samples, %.6f s, %d problems)" % (
            facts["version"], "I" * facts["layer"], facts["sample_rate"], facts["samples"],
            facts["duration"], len(facts["problems"]))


def info(source):
    """The facts of the stream in source (a path, a bytes-like object or a
    binary file object): an Info, equal to what ``mpaframe --json`` gives.

    Raises FileNotFoundError, IsADirectoryError, PermissionError, ... as
    Python's open() does, and OSError for a failed read; a file object's own
    errors pass through. A stream with no audio is no error.
    """
    kind, obj = _source(source)
    facts, _ = _mpaframe.analyse(kind, obj, False, False)
    return Info(facts)


# --- frames ------------------------------------------------------------------

# (name, struct code, offset) of each field of a frame record, and its size,
# as the extension lays them out.
FRAME_FIELDS = tuple(name for name, _, _ in _mpaframe._FRAME_RECORD)

FrameRecord = _namedtuple("FrameRecord", FRAME_FIELDS)
FrameRecord.__doc__ = """One frame as ``mpaframe --frames`` lists it: index (None for the VBR
tag frame), offset, length (by its header), present (bytes of it in the
input), bit_rate (bit/s; None where none is known), sample_rate, segment,
vbr_tag, truncated."""


def _record_format():
    parts, at = ["="], 0
    for _, code, offset in _mpaframe._FRAME_RECORD:
        parts.append("x" * (offset - at) + code)
        at = offset + _struct.calcsize("=" + code)
    parts.append("x" * (_mpaframe._FRAME_RECORD_SIZE - at))
    return _struct.Struct("".join(parts))


_RECORD = _record_format()


def _frame_dtype():
    names = [name for name, _, _ in _mpaframe._FRAME_RECORD]
    formats = [_numpy.dtype("=" + code) for _, code, _ in _mpaframe._FRAME_RECORD]
    offsets = [offset for _, _, offset in _mpaframe._FRAME_RECORD]
    return _numpy.dtype({"names": names, "formats": formats, "offsets": offsets,
                         "itemsize": _mpaframe._FRAME_RECORD_SIZE})


def _frame_tuples(records):
    frames = []
    for values in _RECORD.iter_unpack(records):
        frame = FrameRecord._make(values)
        frames.append(frame._replace(index=None if frame.index < 0 else frame.index,
                                     bit_rate=None if frame.bit_rate < 0 else frame.bit_rate))
    return frames


def frames(source):
    """Every frame of the stream, as ``mpaframe --frames`` lists it: the VBR
    tag frame, the audio frames and a truncated last frame, in order.

    With numpy installed, a structured array with one field a column
    (FRAME_FIELDS: integers, -1 where the tool's JSON has null, booleans for
    vbr_tag and truncated); else a list of FrameRecord named tuples, with
    None there. Errors as info().
    """
    kind, obj = _source(source)
    _, records = _mpaframe.analyse(kind, obj, True, False)
    if _numpy is not None:
        return _numpy.frombuffer(records, dtype=_frame_dtype())
    return _frame_tuples(records)


# --- seek and the index ------------------------------------------------------


def _target(seconds, sample):
    """(target, by_seconds) of a seek."""
    if (seconds is None) == (sample is None):
        raise TypeError("give seconds or sample, one of them")
    if seconds is not None:
        seconds = float(seconds)
        if not _math.isfinite(seconds) or seconds < 0:
            raise ValueError("seconds must be finite and at least 0, not %r" % seconds)
        return seconds, True
    sample = _operator.index(sample)
    if sample < 0:
        raise ValueError("sample must be at least 0, not %d" % sample)
    if sample >= 1 << 64:
        raise Error(E_PAST_END, result_text(E_PAST_END))
    return sample, False


def seek(source, seconds=None, sample=None, index=None):
    """The exact seek to a time or a gapless sample (counted over every
    segment): Seek(sample, offset, discard_samples, frame, preroll_frames):
    feed a decoder from byte offset and drop the first discard_samples
    samples it outputs. The same as ``mpaframe --seek T --exact`` (a time is
    the sample round(seconds x the first segment's sampling rate)).

    Without an index the stream is read up to the answer. With index (an
    Index of this stream) only the bytes the answer needs are read (at most
    64 KiB), from a path or a seekable file object.

    Raises Error with code E_PAST_END for a target at or beyond the last
    sample (and for a stream with no audio), E_INDEX_MISMATCH when the stream
    is not the one indexed (another length, or other bytes where the index
    has a frame); OSError as info().
    """
    target, by_seconds = _target(seconds, sample)
    kind, obj = _source(source)
    if index is None:
        return _mpaframe.seek(kind, obj, target, by_seconds)
    if not isinstance(index, Index):
        raise TypeError("index is an mpaframe.Index, not %s" % type(index).__name__)
    return _mpaframe.index_seek(kind, obj, index._data, target, by_seconds)


def _write_whole(path, data):
    """Writes data to path as a user's file is written: into a temporary file
    beside it, synced and read back, then renamed over it. Refuses to replace
    anything but a regular file (a folder, a device, a FIFO, a link)."""
    path = _os.fsdecode(_os.fspath(path))
    try:
        status = _os.lstat(path)
    except FileNotFoundError:
        status = None
    if status is not None and not _stat.S_ISREG(status.st_mode):
        if _stat.S_ISDIR(status.st_mode):
            raise IsADirectoryError(_errno.EISDIR, _os.strerror(_errno.EISDIR), path)
        raise OSError(_errno.EINVAL, "not a regular file: an index replaces only a regular file",
                      path)
    folder, name = _os.path.split(path)
    fd, temporary = _tempfile.mkstemp(prefix="." + name + ".", suffix=".tmp", dir=folder or ".")
    try:
        with _os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            _os.fchmod(out.fileno(), 0o644)
            _os.fsync(out.fileno())
        with open(temporary, "rb") as back:
            if back.read() != data:
                raise OSError(_errno.EIO, "the index written reads back otherwise", temporary)
        _os.replace(temporary, path)
    except BaseException:
        try:
            _os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def _read_exactly(f, size):
    parts = []
    while size > 0:
        part = f.read(size)
        if not part:
            break
        parts.append(part)
        size -= len(part)
    return b"".join(parts)


def _read_index(f):
    """The bytes of a saved index from a file: its head, then what it says."""
    head = _read_exactly(f, INDEX_HEAD_BYTES)
    saved = _mpaframe.index_peek(head)
    return head + _read_exactly(f, saved - len(head) + 1)


class Index:
    """The seek index of a stream: 16 bytes for each second of audio at the
    most, made in one pass (Index.build), kept in the reader's documented
    format (index.save, Index.load), and used by seek(..., index=...) to
    answer from at most 64 KiB of the stream, in any of its segments.
    ``info`` is an IndexInfo."""

    __slots__ = ("_data", "_info")

    def __init__(self, data):
        """The index saved in data (bytes-like), checked whole: Error with code
        E_INDEX_FORMAT when it is not one, E_INDEX_VERSION when it is of
        another format version (build it again), E_INDEX_DAMAGED when it is
        damaged."""
        data = bytes(data)
        self._info = _mpaframe.index_info(data)
        self._data = data

    @classmethod
    def build(cls, source):
        """The index of the stream in source (path, bytes-like or file object).
        Error (E_STATE) for a stream with no audio frame, of which the tool
        writes no index either."""
        kind, obj = _source(source)
        return cls(_mpaframe.index_build(kind, obj))

    @classmethod
    def load(cls, source):
        """An index saved before, from a path, a binary file object or bytes.
        From a file, no more is read than the index's head says it has (and
        one byte more: an index longer than it says is damaged)."""
        kind, obj = _source(source)
        if kind == _PATH:
            with open(obj, "rb") as f:
                return cls(_read_index(f))
        if kind == _FILE:
            return cls(_read_index(obj))
        return cls(obj)

    def save(self, target):
        """Writes the index to a path (whole or not at all: through a temporary
        file beside it) or to a binary file object."""
        if isinstance(target, (str, bytes, _os.PathLike)):
            _write_whole(target, self._data)
        else:
            target.write(self._data)

    @property
    def info(self):
        """What the index knows of its stream: IndexInfo."""
        return self._info

    def to_bytes(self):
        """The index as saved."""
        return self._data

    __bytes__ = to_bytes

    def __eq__(self, other):
        if not isinstance(other, Index):
            return NotImplemented
        return self._data == other._data

    __hash__ = None

    def __reduce__(self):
        return (Index, (self._data,))

    def __repr__(self):
        i = self._info
        return "Index(%d entries, %d samples at %d Hz, input of %d bytes)" % (
            i.entries, i.samples, i.sample_rate, i.input_bytes)


# --- scan --------------------------------------------------------------------


def _scan_one(source):
    kind, obj = _source(source)
    facts, _ = _mpaframe.analyse(kind, obj, False, True)
    return Info(facts)


def scan(paths, jobs=None):
    """info() of many files, in their order, on jobs worker threads (default:
    the processors). A file that cannot be opened or read gives an Info with
    ``error`` set in the tool's words ("No such file or directory", "is a
    directory", "read error: ...") and no other facts, as the tool's JSON
    does. Returns a list."""
    if isinstance(paths, (str, bytes, _os.PathLike)):
        raise TypeError("scan() takes an iterable of paths; for one file use info()")
    sources = list(paths)
    jobs = (_os.cpu_count() or 1) if jobs is None else _operator.index(jobs)
    if jobs < 1:
        raise ValueError("jobs must be at least 1, not %d" % jobs)
    if jobs == 1 or len(sources) < 2:
        return [_scan_one(s) for s in sources]
    with _ThreadPoolExecutor(max_workers=min(jobs, len(sources))) as pool:
        return list(pool.map(_scan_one, sources))
