"""Inputs that are not well-formed streams, for the bad-input tests and the
sanitized run (python/tests/asan.sh): random bytes, cut and damaged
streams, empty input, tags that claim more than the input holds."""

import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "fixtures")


def _fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def _synchsafe(size):
    return bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])


def bad_inputs(count=300, seed=19):
    """(name, bytes) of count bad inputs and a few crafted ones, the same every run."""
    rng = random.Random(seed)
    streams = [_fixture(n) for n in ("l3-vbr-xing-44100.mp3", "l2-twolame-24000-crc.mp2",
                                     "l1-mpeg2-22050.mp1", "tag-id3v24-footer.mp3",
                                     "l3-vbri-44100.mp3", "tag-apev2-id3v1.mp3")]
    cases = [
        ("empty", b""),
        ("one byte", b"\xff"),
        ("a sync word", b"\xff\xfb"),
        ("a frame header", b"\xff\xfb\x90\x64"),
        ("an ID3v2 header claiming 256 MiB", b"ID3\x04\x00\x00" + _synchsafe(0x0FFFFFFF)),
        ("an ID3v2 size that is not synchsafe", b"ID3\x03\x00\x00\xff\xff\xff\xff" + streams[0]),
        ("ID3v2 tags back to back", (b"ID3\x04\x00\x00" + _synchsafe(0)) * 2000 + streams[0]),
        ("a Xing tag claiming 4G frames", streams[0][:36] + b"Xing\x00\x00\x00\x0f" +
         b"\xff" * 8 + streams[0][48:]),
        ("zeros", bytes(70000)),
        ("0xFF bytes", b"\xff" * 70000),
        ("sync words only", b"\xff\xfb" * 35000),
        ("a RIFF header alone", b"RIFF\x24\x00\x00\x00WAVEfmt "),
        ("trailing tags alone", b"APETAGEX" + bytes(24) + b"TAG" + bytes(125)),
    ]
    for stream in streams:
        cases.append(("cut in the header", stream[:2]))
        cases.append(("the first half", stream[:len(stream) // 2]))
        cases.append(("cut mid-frame", stream[:len(stream) - 7]))
    for i in range(count):
        kind = i % 4
        if kind == 0:
            data = bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 6000)))
            cases.append(("random bytes %d" % i, data))
            continue
        stream = bytearray(rng.choice(streams))
        if kind == 1:  # bytes flipped
            for _ in range(rng.randrange(1, 40)):
                stream[rng.randrange(len(stream))] ^= 1 << rng.randrange(8)
        elif kind == 2:  # a piece cut out or repeated
            at = rng.randrange(len(stream))
            length = rng.randrange(1, 2000)
            if rng.random() < 0.5:
                del stream[at:at + length]
            else:
                stream[at:at] = stream[at:at + length]
        else:  # random bytes over a range
            at = rng.randrange(len(stream))
            length = min(rng.randrange(1, 600), len(stream) - at)
            stream[at:at + length] = bytes(rng.getrandbits(8) for _ in range(length))
        cases.append(("damaged stream %d" % i, bytes(stream)))
    return cases
