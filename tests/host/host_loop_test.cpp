// The host loop at window edges and at the end of the input, on crafted
// streams (frame lengths computed here from the format's formula) and on the
// fixtures, whose frame lists the manifest test ties to the peer.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "host_support.h"

namespace {

using hosttest::append;
using hosttest::frame;
using hosttest::HostRun;
using hosttest::repeat;
using hosttest::run_host;

constexpr int kMpeg1 = 3, kMpeg2 = 2, kMpeg25 = 0;

std::vector<uint8_t> fixture(const std::string &name) {
  std::vector<uint8_t> bytes = hosttest::read_file(hosttest::fixtures_dir() + "/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

void expect_same_run(const HostRun &expected, const HostRun &got, const std::string &what) {
  ASSERT_EQ(expected.frames.size(), got.frames.size()) << what;
  for (size_t i = 0; i < got.frames.size(); ++i) {
    EXPECT_EQ(expected.frames[i].offset, got.frames[i].offset) << what << " frame " << i;
    EXPECT_EQ(expected.frames[i].present, got.frames[i].present) << what << " frame " << i;
    EXPECT_EQ(expected.frames[i].length, got.frames[i].length) << what << " frame " << i;
  }
  const mpahost::StreamSummary &a = expected.summary, &b = got.summary;
  EXPECT_EQ(a.frames, b.frames) << what;
  EXPECT_EQ(a.junk_bytes, b.junk_bytes) << what;
  EXPECT_EQ(a.junk_ranges, b.junk_ranges) << what;
  EXPECT_EQ(a.trailing_bytes, b.trailing_bytes) << what;
  EXPECT_EQ(a.trailing_id3v1, b.trailing_id3v1) << what;
  EXPECT_EQ(a.trailing_apev2, b.trailing_apev2) << what;
  EXPECT_EQ(a.id3v2_bytes, b.id3v2_bytes) << what;
  EXPECT_EQ(a.tag_frames, b.tag_frames) << what;
  EXPECT_EQ(a.truncated_frame, b.truncated_frame) << what;
}

// ---- window edges -----------------------------------------------------------

// The first window ends at input offset `window`; sweeping it over more than
// a frame length puts that edge at every byte of a frame, the three header
// bytes the library leaves unexamined included. Every window gives the run
// of the default window.
TEST(WindowEdges, EverySizeGivesTheSameFrames) {
  const char *const files[] = {
      "l3-cbr-44100-stereo.mp3", "l2-twolame-48000.mp2",      "l1-mpeg1-44100.mp1",
      "junk-front-between.mp3",  "l3-short-frames-24000.mp3", "truncated-l3.mp3",
      "tag-apev2-id3v1.mp3",     "l3-vbr-xing-44100.mp3",     "joined-44100-48000.mp3",
      "l3-vbri-44100.mp3",       "l2-ffmpeg-16000.mp2",
  };
  for (const char *name : files) {
    const std::vector<uint8_t> bytes = fixture(name);
    const HostRun baseline = run_host(bytes);
    ASSERT_GT(baseline.frames.size(), 10u) << name;
    for (size_t window = mpahost::kMinWindow; window < mpahost::kMinWindow + 1200; ++window) {
      expect_same_run(baseline, run_host(bytes, window),
                      std::string(name) + " window " + std::to_string(window));
      if (HasFailure()) return;
    }
  }
}

// Reads handed out a few bytes at a time, as from a pipe, change nothing.
TEST(WindowEdges, ShortReadsGiveTheSameFrames) {
  for (const char *name : {"l3-vbr-xing-44100.mp3", "tag-id3v24-picture.mp3", "truncated-l2.mp2"}) {
    const std::vector<uint8_t> bytes = fixture(name);
    const HostRun baseline = run_host(bytes);
    for (size_t chunk : {1, 3, 4, 417, 5000}) {
      expect_same_run(baseline, run_host(bytes, mpahost::kMinWindow, chunk),
                      std::string(name) + " chunk " + std::to_string(chunk));
    }
  }
}

// MPEG-1 Layer II, 32 kbit/s, 48000 Hz: 96-byte frames. Shifting the stream
// by 0 to 95 junk bytes puts a header at every position relative to the
// first window's edge: wholly before it, split by it, or just behind it.
TEST(WindowEdges, HeaderAtEveryPositionAcrossTheEdge) {
  const std::vector<uint8_t> one = frame(kMpeg1, 2, 1, 1);
  ASSERT_EQ(one.size(), 96u);
  const size_t count = 100;
  for (size_t shift = 0; shift < one.size(); ++shift) {
    std::vector<uint8_t> bytes(shift, 0x00);
    append(&bytes, repeat(one, count));
    const HostRun run = run_host(bytes, mpahost::kMinWindow);
    ASSERT_EQ(run.frames.size(), count) << "shift " << shift;
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(run.frames[i].offset, shift + i * one.size()) << "shift " << shift;
      ASSERT_FALSE(run.frames[i].truncated);
    }
    EXPECT_EQ(run.summary.junk_bytes, shift);
    EXPECT_EQ(run.summary.junk_ranges, shift > 0 ? 1u : 0u);
    EXPECT_EQ(run.summary.trailing_bytes, 0u);
  }
}

// A window that holds no frame is answered "nothing found" with its last
// three bytes unexamined; a header that begins there must still be found in
// the next window. Junk longer than the window, swept over two windows'
// length, puts the header after it at every position against the edges,
// both while looking for the first frame and while following a stream.
TEST(WindowEdges, HeaderSplitAfterJunkLongerThanTheWindow) {
  const std::vector<uint8_t> one = frame(kMpeg1, 2, 1, 1);  // 96 bytes
  for (size_t before : {0, 5}) {
    for (size_t junk = 4000; junk < 4000 + 2 * mpahost::kMinWindow; ++junk) {
      std::vector<uint8_t> bytes = repeat(one, before);
      bytes.insert(bytes.end(), junk, 'j');
      append(&bytes, repeat(one, 4));
      const HostRun run = run_host(bytes, mpahost::kMinWindow);
      ASSERT_EQ(run.frames.size(), before + 4) << "junk " << junk << " after " << before;
      ASSERT_EQ(run.frames[before].offset, before * 96 + junk) << "junk " << junk;
      ASSERT_EQ(run.summary.junk_bytes, junk);
    }
  }
}

// A frame is reported on its header alone (Layer I and II with a reference);
// one that reaches past the window is passed over whole, and the next search
// starts behind it. MPEG-2 Layer II at 160 kbit/s and 8000 Hz... is MPEG-2.5
// and not in MPEG-2 Layer II; the longest here: MPEG-2 Layer II 160 kbit/s at
// 16000 Hz, 1440 bytes, about a third of the least window.
TEST(WindowEdges, LongFramesReachingPastTheWindow) {
  const std::vector<uint8_t> one = frame(kMpeg2, 2, 14, 2);
  ASSERT_EQ(one.size(), 1440u);
  const std::vector<uint8_t> bytes = repeat(one, 40);
  for (size_t window = mpahost::kMinWindow; window < mpahost::kMinWindow + 1440; window += 7) {
    const HostRun run = run_host(bytes, window);
    ASSERT_EQ(run.frames.size(), 40u) << window;
    EXPECT_EQ(run.frames.back().offset, 39u * 1440u);
    EXPECT_EQ(run.summary.junk_bytes + run.summary.trailing_bytes, 0u);
  }
}

// Junk and tags longer than a window do not stop the walk.
TEST(WindowEdges, JunkAndTagsLongerThanTheWindow) {
  const std::vector<uint8_t> one = frame(kMpeg1, 3, 9, 0);            // 128 kbit/s, 44100 Hz: 417
  std::vector<uint8_t> bytes = {'I', 'D', '3', 4, 0, 0, 0, 1, 0, 0};  // 2^14 bytes of tag
  bytes.resize(10 + 16384, 0xFF);  // sync-like bytes inside the tag are skipped whole
  append(&bytes, repeat(one, 20));
  bytes.insert(bytes.end(), 20000, 'j');
  append(&bytes, repeat(one, 20));
  const HostRun run = run_host(bytes, mpahost::kMinWindow);
  EXPECT_EQ(run.summary.id3v2_bytes, 16394u);
  ASSERT_EQ(run.frames.size(), 40u);
  EXPECT_EQ(run.frames[0].offset, 16394u);
  EXPECT_EQ(run.frames[20].offset, 16394u + 20 * 417 + 20000);
  EXPECT_EQ(run.summary.junk_bytes, 20000u);
  EXPECT_EQ(run.summary.junk_ranges, 1u);
}

// ---- end of input -----------------------------------------------------------

struct ShortFrameCase {
  const char *what;
  int version_code, layer, bit_rate_index, rate_index;
};

// Layer III frames shorter than the 4 + side information + 116 bytes the
// library asks for: without the zero bytes behind the final bytes, the last
// frames would stay undecided ("more data needed") and be lost.
TEST(EndOfInput, ShortLastLayerIIIFramesAreAllFound) {
  const ShortFrameCase cases[] = {
      {"MPEG-1 32 kbit/s 48000 Hz, 96 bytes", kMpeg1, 3, 1, 1},
      {"MPEG-2 8 kbit/s 24000 Hz, 24 bytes", kMpeg2, 3, 1, 1},
      {"MPEG-2.5 8 kbit/s 8000 Hz, 72 bytes", kMpeg25, 3, 1, 2},
      {"MPEG-1 Layer II 32 kbit/s 48000 Hz", kMpeg1, 2, 1, 1},
      {"MPEG-1 Layer I 32 kbit/s 48000 Hz", kMpeg1, 1, 1, 1},
  };
  for (const ShortFrameCase &c : cases) {
    for (size_t count : {2, 3, 7, 500}) {
      const std::vector<uint8_t> one =
          frame(c.version_code, c.layer, c.bit_rate_index, c.rate_index);
      const HostRun run = run_host(repeat(one, count));
      ASSERT_EQ(run.frames.size(), count) << c.what << " x" << count;
      EXPECT_FALSE(run.frames.back().truncated) << c.what;
      EXPECT_EQ(run.summary.frames, count) << c.what;
      EXPECT_EQ(run.summary.trailing_bytes, 0u) << c.what;
    }
  }
}

// The input ends inside the last frame: it is reported once, as truncated,
// with the bytes that are there; it is not counted as a whole frame.
TEST(EndOfInput, TruncatedLastFrame) {
  const ShortFrameCase cases[] = {
      {"MPEG-1 Layer III 128 kbit/s 44100 Hz", kMpeg1, 3, 9, 0},
      {"MPEG-2 Layer III 64 kbit/s 22050 Hz", kMpeg2, 3, 8, 0},
      {"MPEG-1 Layer II 192 kbit/s 48000 Hz", kMpeg1, 2, 10, 1},
      {"MPEG-1 Layer I 128 kbit/s 44100 Hz", kMpeg1, 1, 4, 0},
  };
  for (const ShortFrameCase &c : cases) {
    const std::vector<uint8_t> one = frame(c.version_code, c.layer, c.bit_rate_index, c.rate_index);
    for (const size_t kept : std::vector<size_t>{4, 5, 100, one.size() / 2, one.size() - 1}) {
      std::vector<uint8_t> bytes = repeat(one, 10);
      bytes.insert(bytes.end(), one.begin(), one.begin() + static_cast<long>(kept));
      const HostRun run = run_host(bytes);
      const std::string what = std::string(c.what) + " keeping " + std::to_string(kept);
      ASSERT_EQ(run.frames.size(), 11u) << what;
      const mpahost::FrameRecord &last = run.frames.back();
      EXPECT_TRUE(last.truncated) << what;
      EXPECT_EQ(last.offset, 10 * one.size()) << what;
      EXPECT_EQ(last.present, kept) << what;
      EXPECT_EQ(last.length, one.size()) << what;
      EXPECT_EQ(run.summary.frames, 10u) << what;
      EXPECT_TRUE(run.summary.truncated_frame) << what;
      EXPECT_EQ(run.summary.truncated_present, kept) << what;
      EXPECT_EQ(run.summary.trailing_bytes, 0u) << what;
    }
  }
}

// One to three bytes of a header at the very end are no frame: the zero
// bytes behind them would complete a header, but no byte of the padding is
// ever counted as input.
TEST(EndOfInput, PartialHeaderIsTrailingBytes) {
  const std::vector<uint8_t> one = frame(kMpeg1, 2, 1, 1);
  for (size_t kept = 1; kept <= 3; ++kept) {
    std::vector<uint8_t> bytes = repeat(one, 5);
    bytes.insert(bytes.end(), one.begin(), one.begin() + static_cast<long>(kept));
    const HostRun run = run_host(bytes);
    ASSERT_EQ(run.frames.size(), 5u) << kept;
    EXPECT_FALSE(run.summary.truncated_frame);
    EXPECT_EQ(run.summary.trailing_bytes, kept);
    EXPECT_EQ(run.summary.trailing_unknown, kept);
  }
}

// A lone frame has no follower to confirm it, and the zero padding confirms
// nothing: no audio (the peer demuxer finds none in such files either).
TEST(EndOfInput, LoneFrameIsNotAudio) {
  const HostRun run = run_host(frame(kMpeg1, 2, 10, 1));
  EXPECT_FALSE(run.summary.has_audio());
  EXPECT_EQ(run.summary.junk_bytes, 576u);
}

// The zero bytes never help to confirm a first frame: a lone frame followed
// by the first two bytes of a header (the zeros would complete it with
// sampling-rate index 0, which agrees) is still a lone frame. The same with a
// follower in place is two frames.
TEST(EndOfInput, ZeroPaddingNeverConfirmsAFirstFrame) {
  const std::vector<uint8_t> one = frame(kMpeg1, 2, 10, 0);  // 192 kbit/s, 44100 Hz
  for (size_t kept = 1; kept <= 3; ++kept) {
    std::vector<uint8_t> bytes = one;
    bytes.insert(bytes.end(), one.begin(), one.begin() + static_cast<long>(kept));
    const HostRun run = run_host(bytes);
    EXPECT_FALSE(run.summary.has_audio()) << kept;
    EXPECT_EQ(run.summary.junk_bytes, bytes.size()) << kept;
  }
  std::vector<uint8_t> two = repeat(one, 2);
  const HostRun run = run_host(two);
  EXPECT_EQ(run.summary.frames, 2u);
}

TEST(EndOfInput, TrailingTagsAreRecognised) {
  struct Case {
    const char *file;
    uint64_t id3v1;
    bool apev2;
  };
  for (const Case &c : {Case{"tag-id3v1.mp3", 128, false}, Case{"tag-apev2.mp3", 0, true},
                        Case{"tag-apev2-id3v1.mp3", 128, true}}) {
    const HostRun run = run_host(fixture(c.file));
    const mpahost::StreamSummary &s = run.summary;
    EXPECT_EQ(s.trailing_id3v1, c.id3v1) << c.file;
    EXPECT_EQ(s.trailing_apev2 > 0, c.apev2) << c.file;
    EXPECT_EQ(s.trailing_unknown, 0u) << c.file;
    EXPECT_EQ(s.trailing_bytes, s.trailing_id3v1 + s.trailing_apev2) << c.file;
    EXPECT_EQ(run.frames.back().offset + run.frames.back().present + s.trailing_bytes,
              s.input_bytes)
        << c.file;
  }
}

TEST(EndOfInput, EmptyAndTinyInputs) {
  for (size_t size = 0; size < 12; ++size) {
    const std::vector<uint8_t> bytes(size, 0xFF);
    const HostRun run = run_host(bytes);
    EXPECT_FALSE(run.summary.has_audio()) << size;
    EXPECT_EQ(run.summary.input_bytes, size);
    EXPECT_EQ(run.summary.junk_bytes, size);
  }
}

// A tag that claims more bytes than the input holds.
TEST(EndOfInput, Id3v2TagRunningPastTheEnd) {
  std::vector<uint8_t> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x7F, 0x7F};
  bytes.resize(3000, 0);
  const HostRun run = run_host(bytes);
  EXPECT_TRUE(run.summary.id3v2_truncated);
  EXPECT_EQ(run.summary.id3v2_bytes, 3000u);
  EXPECT_FALSE(run.summary.has_audio());
}

// ---- tags and summary ---------------------------------------------------------

// ID3v2 tags in front: their size from the header, the footer's ten bytes
// included; bytes inside (a picture full of sync patterns) are not scanned.
TEST(Summary, LeadingId3v2Tags) {
  for (const char *name : {"tag-id3v23.mp3", "tag-id3v24-picture.mp3", "tag-id3v24-footer.mp3"}) {
    const std::vector<uint8_t> bytes = fixture(name);
    const uint64_t size =
        (uint64_t{bytes[6]} << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9];
    const uint64_t footer = (bytes[5] & 0x10) ? 10 : 0;
    const HostRun run = run_host(bytes);
    EXPECT_EQ(run.summary.id3v2_bytes, 10 + size + footer) << name;
    EXPECT_EQ(run.summary.first_frame_offset, run.summary.id3v2_bytes) << name;
    EXPECT_EQ(run.summary.junk_bytes, 0u) << name;
  }
  EXPECT_EQ(fixture("tag-id3v24-footer.mp3")[5] & 0x10, 0x10);
}

TEST(Summary, VbrTags) {
  struct Case {
    const char *file;
    mpahost::TagKind tag;
    bool constant;
  };
  for (const Case &c : {Case{"l3-cbr-44100-stereo.mp3", mpahost::TagKind::kInfo, true},
                        Case{"l3-vbr-xing-44100.mp3", mpahost::TagKind::kXing, false},
                        Case{"l3-abr-48000.mp3", mpahost::TagKind::kXing, false},
                        Case{"l3-vbri-44100.mp3", mpahost::TagKind::kVbri, true},
                        Case{"l3-notag-44100.mp3", mpahost::TagKind::kNone, true}}) {
    const HostRun run = run_host(fixture(c.file));
    const mpahost::StreamSummary &s = run.summary;
    EXPECT_EQ(s.tag, c.tag) << c.file;
    EXPECT_EQ(s.constant_bit_rate, c.constant) << c.file;
    if (c.tag == mpahost::TagKind::kNone) continue;
    // The encoders count the audio frames, and the bytes from the tag frame on.
    EXPECT_EQ(s.tag_frames, s.audio_frames) << c.file;
    EXPECT_EQ(s.tag_bytes, s.audio_bytes + s.first_frame_length) << c.file;
    EXPECT_EQ(s.frames, s.audio_frames + 1) << c.file;
    EXPECT_TRUE(run.frames[0].vbr_tag) << c.file;
  }
}

// ---- seeking ---------------------------------------------------------------

TEST(Seek, ConstantBitRate) {
  const HostRun run = run_host(fixture("l3-notag-44100.mp3"));  // 128 kbit/s: 16000 bytes a second
  std::string method;
  EXPECT_EQ(mpahost::seek_offset(run.summary, 1.0, &method),
            static_cast<int64_t>(run.summary.first_frame_offset + 16000));
  EXPECT_EQ(method, "cbr");
  EXPECT_EQ(mpahost::seek_offset(run.summary, 0.0, &method),
            static_cast<int64_t>(run.summary.first_frame_offset));
  const int64_t end = mpahost::seek_offset(run.summary, 1e6, &method);
  EXPECT_EQ(end, static_cast<int64_t>(run.summary.first_frame_offset + run.summary.audio_bytes));
}

// From the Xing table of contents: the offset for a time lands near the frame
// that plays at that time (the table has a resolution of 1/256 of the bytes
// and one per cent of the time).
TEST(Seek, XingTableOfContents) {
  const HostRun run = run_host(fixture("l3-vbr-xing-44100.mp3"));
  const mpahost::StreamSummary &s = run.summary;
  ASSERT_TRUE(s.tag_has_toc);
  const double frame_time = 1152.0 / 44100.0;
  int64_t previous = -1;
  for (double fraction : {0.1, 0.25, 0.5, 0.75, 0.9}) {
    std::string method;
    const double time = fraction * s.tag_duration();
    const int64_t offset = mpahost::seek_offset(s, time, &method);
    EXPECT_EQ(method, "toc");
    EXPECT_GT(offset, previous);
    previous = offset;
    const size_t at = 1 + static_cast<size_t>(time / frame_time);  // frame 0 is the tag
    ASSERT_LT(at + 3, run.frames.size());
    EXPECT_GE(offset, static_cast<int64_t>(run.frames[at - 3].offset)) << fraction;
    EXPECT_LE(offset, static_cast<int64_t>(run.frames[at + 3].offset)) << fraction;
  }
}

TEST(Seek, NothingToSeekIn) {
  std::string method;
  EXPECT_EQ(mpahost::seek_offset(run_host(std::vector<uint8_t>(100, 0)).summary, 1.0, &method), -1);
}

// ---- read errors ---------------------------------------------------------------

class FailingSource : public mpahost::ByteSource {
 public:
  FailingSource(const std::vector<uint8_t> &bytes, size_t fail_at)
      : bytes_(bytes), fail_at_(fail_at) {}
  long read(uint8_t *dst, size_t capacity) override {
    if (position_ >= fail_at_) {
      errno = EIO;
      return -1;
    }
    const size_t take = std::min(capacity, fail_at_ - position_);
    memcpy(dst, bytes_.data() + position_, take);
    position_ += take;
    return static_cast<long>(take);
  }

 private:
  const std::vector<uint8_t> &bytes_;
  size_t fail_at_;
  size_t position_ = 0;
};

TEST(ReadError, StopsAndSaysWhy) {
  const std::vector<uint8_t> bytes = repeat(frame(kMpeg1, 2, 1, 1), 1000);
  FailingSource source(bytes, 50000);
  mpahost::Options options;
  options.window = mpahost::kMinWindow;
  size_t frames = 0;
  const mpahost::StreamSummary s =
      mpahost::scan_stream(source, options, [&frames](const mpahost::FrameRecord &) { ++frames; });
  EXPECT_TRUE(s.read_failed);
  EXPECT_EQ(s.read_errno, EIO);
  EXPECT_GT(frames, 400u);
  EXPECT_LE(frames, 50000u / 96);
}

}  // namespace
