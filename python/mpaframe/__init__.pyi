"""Typed interface of the mpaframe package (see mpaframe/__init__.py and docs/python.md)."""

import os
import sys
from typing import IO, Any, Iterable, Iterator, List, NamedTuple, Optional, Tuple, Union

if sys.version_info >= (3, 12):
    from collections.abc import Buffer as _Buffer
else:
    _Buffer = Union[bytes, bytearray, memoryview]

__version__: str
library_version: int
JSON_SCHEMA: int

# A path, a bytes-like object, or a binary file object read from where it stands.
Source = Union[str, os.PathLike[str], os.PathLike[bytes], _Buffer, IO[bytes]]

# Result codes of the stream reader (Error.code holds the negative ones).
OK: int
EVENT: int
DONE: int
NEED_INPUT: int
E_ARGUMENT: int
E_MEMORY: int
E_STATE: int
E_INDEX_FORMAT: int
E_INDEX_DAMAGED: int
E_PAST_END: int
E_VERSION: int
E_EMPTY_INPUT: int
E_INDEX_VERSION: int
E_INDEX_MISMATCH: int
INDEX_HEAD_BYTES: int
# Channel modes, CRC checks, tag, junk and trailing tag kinds of the events.
STEREO: int
JOINT_STEREO: int
DUAL_CHANNEL: int
SINGLE_CHANNEL: int
CRC_NONE: int
CRC_OK: int
CRC_MISMATCH: int
TAG_XING: int
TAG_INFO: int
TAG_VBRI: int
JUNK_UNKNOWN: int
JUNK_DAMAGED_FRAME: int
JUNK_RIFF: int
JUNK_FREE_FORMAT: int
JUNK_ZEROS: int
TRAILING_ID3V1: int
TRAILING_APEV2: int
TRAILING_ID3V2: int
TRAILING_LYRICS3: int

def result_text(code: int) -> str: ...

class Error(Exception):
    code: int
    text: str
    def __init__(self, code: int, text: str) -> None: ...

# --- info ---------------------------------------------------------------------

class Problem(NamedTuple):
    code: str
    offset: Optional[int]
    length: Optional[int]
    message: str

class SegmentInfo(NamedTuple):
    offset: int
    version: str
    layer: int
    sample_rate: int
    channels: int
    channel_mode: str
    samples_per_frame: int
    free_frame_length: Optional[int]
    audio_frames: int
    samples: int
    duration: float

class LameInfo(NamedTuple):
    encoder: str
    delay: int
    padding: int
    crc_ok: bool
    music_length: int

class VbrTagInfo(NamedTuple):
    type: str
    frames: Optional[int]
    bytes: Optional[int]
    toc: bool
    duration: Optional[float]
    lame: Optional[LameInfo]

class TruncatedFrameInfo(NamedTuple):
    offset: int
    length: int
    present: int

class JunkInfo(NamedTuple):
    bytes: int
    ranges: int

class TrailingInfo(NamedTuple):
    bytes: int
    id3v1: int
    apev2: int
    id3v2: int
    lyrics3: int
    riff: int
    unknown: int

class CrcInfo(NamedTuple):
    protected: int
    checked: int
    mismatched: int

class Info:
    # The tool's JSON fields (None on an Info of a file scan() could not read).
    schema: int
    error: Optional[str]
    input_bytes: int
    has_audio: bool
    version: Optional[str]
    layer: Optional[int]
    sample_rate: Optional[int]
    channels: Optional[int]
    channel_mode: Optional[str]
    samples_per_frame: Optional[int]
    first_frame_offset: Optional[int]
    frame_count: int
    audio_frames: int
    audio_bytes: int
    samples: int
    raw_samples: int
    encoder_delay: Optional[int]
    encoder_padding: Optional[int]
    duration: float
    frame_duration: float
    bit_rate: Optional[int]
    bit_rate_min: Optional[int]
    bit_rate_max: Optional[int]
    constant_bit_rate: Optional[bool]
    id3v2_bytes: int
    def __init__(self, facts: dict[str, Any]) -> None: ...
    def as_dict(self) -> dict[str, Any]: ...
    @property
    def problems(self) -> List[Problem]: ...
    @property
    def segments(self) -> List[SegmentInfo]: ...
    @property
    def vbr_tag(self) -> Optional[VbrTagInfo]: ...
    @property
    def truncated_frame(self) -> Optional[TruncatedFrameInfo]: ...
    @property
    def crc(self) -> Optional[CrcInfo]: ...
    @property
    def junk(self) -> Optional[JunkInfo]: ...
    @property
    def trailing(self) -> Optional[TrailingInfo]: ...
    def __getattr__(self, name: str) -> Any: ...

def info(source: Source) -> Info: ...
def scan(paths: Iterable[Source], jobs: Optional[int] = ...) -> List[Info]: ...

# --- frames -------------------------------------------------------------------

FRAME_FIELDS: Tuple[str, ...]

class FrameRecord(NamedTuple):
    index: Optional[int]
    offset: int
    length: int
    present: int
    bit_rate: Optional[int]
    sample_rate: int
    segment: int
    vbr_tag: bool
    truncated: bool

# A numpy structured array (fields FRAME_FIELDS) when numpy is installed,
# else a list of FrameRecord.
def frames(source: Source) -> Any: ...

# --- seek and the index -------------------------------------------------------

class Seek(Tuple[int, int, int, int, int]):
    sample: int
    offset: int
    discard_samples: int
    frame: int
    preroll_frames: int
    result: int
    segment: int
    length: int

class IndexInfo(Tuple[int, ...]):
    input_bytes: int
    first_frame: int
    audio_frames: int
    samples: int
    entries: int
    version: int
    layer: int
    sample_rate: int
    samples_per_frame: int
    frames_per_entry: int
    encoder_delay: int
    gapless: bool
    segments: int
    last_segment: int

class Index:
    def __init__(self, data: _Buffer) -> None: ...
    @classmethod
    def build(cls, source: Source) -> "Index": ...
    @classmethod
    def load(cls, source: Union[str, os.PathLike[str], os.PathLike[bytes], IO[bytes], _Buffer]) -> "Index": ...
    def save(self, target: Union[str, bytes, os.PathLike[str], os.PathLike[bytes], IO[bytes]]) -> None: ...
    @property
    def info(self) -> IndexInfo: ...
    def to_bytes(self) -> bytes: ...
    def __bytes__(self) -> bytes: ...

def seek(
    source: Source,
    seconds: Optional[float] = ...,
    sample: Optional[int] = ...,
    index: Optional[Index] = ...,
) -> Seek: ...

# --- the push reader and its events -------------------------------------------

class _Event(Tuple[Any, ...]):
    offset: int
    length: int
    segment: int

class Id3v2(_Event):
    version: int
    flags: int
    footer: bool
    truncated: bool
    bad_size: bool
    stated_length: int

class VbrTag(_Event):
    kind: int
    has_frames: bool
    has_bytes: bool
    has_toc: bool
    frames: int
    bytes: int
    quality: int
    has_lame: bool
    encoder: str
    encoder_delay: int
    encoder_padding: int
    lame_crc: int
    music_length: int
    vbri_toc_entries: int
    toc: bytes
    audio_frame: bool

class Segment(_Event):
    version: int
    layer: int
    sample_rate: int
    channels: int
    channel_mode: int
    samples_per_frame: int
    first_sample: int
    free_bit_rate: int
    free_frame_length: int

class Frame(_Event):
    index: int
    first_sample: int
    bit_rate: int
    sample_rate: int
    samples_per_frame: int
    version: int
    layer: int
    channel_mode: int
    channels: int
    protected_crc: bool
    crc: int
    padding: bool
    reserved_version: bool
    resync: bool
    header_length: int
    main_data_begin: int

class Junk(_Event):
    kind: int
    after_audio: bool
    trailing: bool
    free_bit_rate: int
    free_frame_length: int

class Truncated(_Event):
    header_length: int

class TrailingTag(_Event):
    kind: int

class Totals(Tuple[Any, ...]):
    audio_frames: int
    raw_samples: int
    samples: int
    audio_bytes: int
    junk_bytes: int
    junk_ranges: int
    resyncs: int
    crc_mismatches: int
    min_bit_rate: int
    max_bit_rate: int
    constant_bit_rate: bool
    duration: float

class SegmentEnd(_Event):
    audio_frames: int
    raw_samples: int
    samples: int
    audio_bytes: int
    junk_bytes: int
    junk_ranges: int
    resyncs: int
    crc_mismatches: int
    min_bit_rate: int
    max_bit_rate: int
    constant_bit_rate: bool
    duration: float

class SeekPoint(_Event):
    entry: int
    frame: int

class End(_Event):
    totals: Totals
    input_bytes: int
    frames: int
    stream_bytes: int
    id3v2_bytes: int
    trailing_bytes: int
    segments: int
    encoder_delay: int
    encoder_padding: int
    gapless: bool

Event = Union[Id3v2, VbrTag, Segment, Frame, Junk, Truncated, TrailingTag, SegmentEnd, SeekPoint, Seek, End]

class Reader:
    def __init__(self) -> None: ...
    def feed(self, chunk: _Buffer) -> Iterator[Event]: ...
    def end(self) -> Iterator[Event]: ...
    def seek_to(self, sample: int) -> None: ...
    def approximate_seek(self, sample: int) -> Tuple[int, str]: ...
