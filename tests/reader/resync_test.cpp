// Honest resynchronisation on known constructions: committed fixtures cut
// into their frames, with junk inserted between frames (random, and a MiB
// full of valid-looking headers), headers damaged, a header moved one byte
// early or late, and streams joined. Each must give exactly the frames the
// construction holds, the junk exactly where it was put, and no segment that
// noise could start. Random bytes come from a fixed seed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reader_files.h"
#include "reader_run.h"
#include "support/mpeg_bytes.h"

namespace mpaframe {
namespace test {
namespace {

struct Span {
  uint64_t offset;
  uint64_t length;
  bool operator==(const Span &o) const { return offset == o.offset && length == o.length; }
};
std::ostream &operator<<(std::ostream &out, const Span &s) {
  return out << "(" << s.offset << ", " << s.length << ")";
}

// A stream built from a fixture's frames and inserted bytes, with the frame
// and junk lists the construction means.
struct Construction {
  std::vector<uint8_t> bytes;
  std::vector<Span> frames;
  std::vector<Span> junk;

  void add_frame(const std::vector<uint8_t> &frame, size_t length) {
    frames.push_back({bytes.size(), length});
    bytes.insert(bytes.end(), frame.begin(), frame.begin() + static_cast<long>(length));
  }
  void add_junk(const std::vector<uint8_t> &part) {
    if (!junk.empty() && junk.back().offset + junk.back().length == bytes.size()) {
      junk.back().length += part.size();
    } else {
      junk.push_back({bytes.size(), part.size()});
    }
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
};

// The frames of a clean fixture, as the reader gives them (the manifest test
// ties them to the peer's packet list).
std::vector<std::vector<uint8_t>> frames_of(const std::string &name) {
  const std::vector<uint8_t> bytes = read_file(fixtures_dir() + "/" + name);
  std::vector<std::vector<uint8_t>> frames;
  for (const mpafs_event &e : run_reader(bytes).events) {
    if (e.type != MPAFS_EVENT_FRAME) continue;
    frames.emplace_back(bytes.begin() + static_cast<long>(e.offset),
                        bytes.begin() + static_cast<long>(e.offset + e.length));
  }
  return frames;
}

std::vector<Span> spans_of(const ReaderRun &run, int32_t type) {
  std::vector<Span> out;
  for (const mpafs_event &e : of_type(run, type)) out.push_back({e.offset, e.length});
  return out;
}

// Random bytes whose first is not 0xFF, so that they cannot pass for the
// frame expected where they begin.
std::vector<uint8_t> random_bytes(std::mt19937 *random, size_t size) {
  std::vector<uint8_t> out(size);
  for (uint8_t &b : out) b = static_cast<uint8_t>((*random)() & 0xFF);
  if (!out.empty() && out[0] == 0xFF) out[0] = 0;
  return out;
}

// Random bytes with a valid-looking header (any version, layer, bit rate,
// sampling rate, padding and mode) every 8 to 40 bytes.
std::vector<uint8_t> header_like_bytes(std::mt19937 *random, size_t size) {
  std::vector<uint8_t> out = random_bytes(random, size);
  for (size_t at = 1 + (*random)() % 40; at + 4 <= size; at += 8 + (*random)() % 33) {
    const Header h =
        make_header(static_cast<int>((*random)() % 3), static_cast<int>(1 + (*random)() % 3),
                    static_cast<int>(1 + (*random)() % 14), static_cast<int>((*random)() % 3),
                    static_cast<int>((*random)() % 2), static_cast<int>((*random)() % 4));
    const std::array<uint8_t, 4> b = header_bytes(h);
    memcpy(&out[at], b.data(), 4);
  }
  return out;
}

void expect_construction(const Construction &c, const std::string &what) {
  const ReaderRun run = run_reader(c.bytes);
  ASSERT_EQ(run.error, 0) << what;
  EXPECT_EQ(spans_of(run, MPAFS_EVENT_FRAME), c.frames) << what;
  EXPECT_EQ(spans_of(run, MPAFS_EVENT_JUNK), c.junk) << what;
  EXPECT_EQ(of_type(run, MPAFS_EVENT_SEGMENT).size(), 1u) << what;
  // The same with the input in chunks of a few sizes.
  for (size_t chunk : {1, 7, 500, 4096}) {
    const ReaderRun chunked = run_reader(c.bytes, chunk);
    EXPECT_EQ(spans_of(chunked, MPAFS_EVENT_FRAME), c.frames) << what << " chunk " << chunk;
    EXPECT_EQ(spans_of(chunked, MPAFS_EVENT_JUNK), c.junk) << what << " chunk " << chunk;
  }
}

const char *const kBases[] = {"l2-twolame-48000.mp2", "l3-notag-44100.mp3", "l1-mpeg1-44100.mp1",
                              "l3-cbr-8000-mono.mp3"};

// After every fifth frame (so two frames at least come between), junk of
// 1 to 3000 random bytes.
TEST(Resync, RandomJunkBetweenFrames) {
  for (const char *base : kBases) {
    std::mt19937 random(20261224);
    const std::vector<std::vector<uint8_t>> frames = frames_of(base);
    ASSERT_GT(frames.size(), 20u) << base;
    Construction c;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (i > 0 && i % 5 == 0 && i + 2 < frames.size()) {
        c.add_junk(random_bytes(&random, 1 + random() % 3000));
      }
      // The first frame gets its own stretch of front junk.
      if (i == 0) c.add_junk(random_bytes(&random, 100));
      c.add_frame(frames[i], frames[i].size());
    }
    expect_construction(c, base);
  }
}

// A MiB full of valid-looking headers between two frames: none of them
// becomes a frame, and the frames around it are whole.
TEST(Resync, HeaderLikeMebibyteBetweenFrames) {
  for (const char *base : kBases) {
    std::mt19937 random(4096);
    const std::vector<std::vector<uint8_t>> frames = frames_of(base);
    Construction c;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (i == frames.size() / 2) c.add_junk(header_like_bytes(&random, 1 << 20));
      c.add_frame(frames[i], frames[i].size());
    }
    expect_construction(c, base);
  }
}

// Headers damaged mid-stream: the sync broken, the layer code 0, bit-rate
// index 15, sampling-rate index 3. The damaged frame is junk (a damaged
// frame when its sync stands), the frames around it whole.
TEST(Resync, DamagedHeadersMidStream) {
  struct Damage {
    const char *what;
    size_t byte;
    uint8_t and_mask, or_mask;
    uint32_t kind;
  };
  const Damage damages[] = {
      {"sync", 0, 0x00, 0x12, MPAFS_JUNK_UNKNOWN},
      {"layer code 0", 1, 0xF9, 0x00, MPAFS_JUNK_DAMAGED_FRAME},
      {"bit-rate index 15", 2, 0xFF, 0xF0, MPAFS_JUNK_DAMAGED_FRAME},
      {"sampling-rate index 3", 2, 0xFF, 0x0C, MPAFS_JUNK_DAMAGED_FRAME},
  };
  for (const char *base : kBases) {
    const std::vector<std::vector<uint8_t>> frames = frames_of(base);
    for (const Damage &d : damages) {
      Construction c;
      for (size_t i = 0; i < frames.size(); ++i) {
        if (i % 7 != 3) {
          c.add_frame(frames[i], frames[i].size());
          continue;
        }
        std::vector<uint8_t> damaged = frames[i];
        damaged[d.byte] = static_cast<uint8_t>((damaged[d.byte] & d.and_mask) | d.or_mask);
        c.add_junk(damaged);
      }
      const std::string what = std::string(base) + " " + d.what;
      expect_construction(c, what);
      const ReaderRun run = run_reader(c.bytes);
      uint64_t followed = 0;  // damaged frames with a frame behind them
      for (const mpafs_event &e : of_type(run, MPAFS_EVENT_JUNK)) {
        EXPECT_EQ(e.u.junk.kind, d.kind) << what;
        EXPECT_EQ(e.u.junk.after_audio, 1u) << what;
        followed += e.u.junk.trailing == 0;
      }
      // The frame after each damaged one was found again.
      EXPECT_GT(followed, 3u) << what;
      EXPECT_EQ(run.events.back().u.end.totals.resyncs, followed) << what;
    }
  }
}

// A header one byte early or one byte late. Early, the frame before it is
// cut short by it: a damaged frame, junk, which decoders do not play
// (ffmpeg gives no packet for it, mpg123 drops it). Late, a junk byte comes
// between two whole frames.
TEST(Resync, HeaderMovedOneByte) {
  for (const char *base : kBases) {
    const std::vector<std::vector<uint8_t>> frames = frames_of(base);
    Construction early, late;
    std::vector<uint64_t> cut_short;
    for (size_t i = 0; i < frames.size(); ++i) {
      const bool moved = i % 6 == 2 && i + 1 < frames.size();
      if (moved) {
        cut_short.push_back(early.bytes.size());
        early.add_junk(head(frames[i], frames[i].size() - 1));
      } else {
        early.add_frame(frames[i], frames[i].size());
      }
      late.add_frame(frames[i], frames[i].size());
      if (moved) late.add_junk({0x5A});
    }
    expect_construction(early, std::string(base) + " early");
    expect_construction(late, std::string(base) + " late");
    const ReaderRun run = run_reader(early.bytes);
    const std::vector<mpafs_event> junk = of_type(run, MPAFS_EVENT_JUNK);
    ASSERT_EQ(junk.size(), cut_short.size()) << base;
    for (size_t i = 0; i < junk.size(); ++i) {
      EXPECT_EQ(junk[i].offset, cut_short[i]) << base;
      EXPECT_EQ(junk[i].u.junk.kind, MPAFS_JUNK_DAMAGED_FRAME) << base;
    }
    for (const mpafs_event &e : of_type(run, MPAFS_EVENT_FRAME)) {
      EXPECT_EQ(e.u.frame.header_length, e.length) << base;
    }
    EXPECT_EQ(run.events.back().u.end.totals.resyncs, cut_short.size()) << base;
    EXPECT_EQ(run.events.back().u.end.totals.audio_frames, frames.size() - cut_short.size())
        << base;
  }
}

// The last frame of a stream holds, inside its bytes, a header whose frame
// would end exactly where the input ends. Decoders follow the stream and play
// the last frame whole; nothing after it asks for a search inside it, so the
// header inside is audio data, not a frame that cuts it short.
TEST(Resync, AHeaderInsideTheLastFrameThatReachesTheEndIsData) {
  for (const char *base : kBases) {
    const std::vector<std::vector<uint8_t>> frames = frames_of(base);
    std::vector<uint8_t> last = frames.back();
    Header inside = parse_header(last.data());
    inside.protection_bit = 1;
    inside.padding = 0;
    inside.bit_rate_index = 1;  // the shortest frame of the stream's kind
    const size_t length = static_cast<size_t>(frame_bytes(inside));
    ASSERT_GT(last.size(), length + 8) << base;
    const std::array<uint8_t, 4> b = header_bytes(inside);
    memcpy(&last[last.size() - length], b.data(), 4);
    Construction c;
    for (size_t i = 0; i + 1 < frames.size(); ++i) c.add_frame(frames[i], frames[i].size());
    c.add_frame(last, last.size());
    expect_construction(c, base);
  }
}

// Two streams joined start two segments, each with its own totals; a pair
// of frames of another stream in junk (one confirming header, not two)
// starts none and stays junk.
TEST(Resync, SegmentsNeedTwoConfirmingHeaders) {
  const std::vector<std::vector<uint8_t>> a = frames_of("l3-notag-44100.mp3");
  const std::vector<std::vector<uint8_t>> b = frames_of("l2-twolame-48000.mp2");
  Construction c;
  for (size_t i = 0; i < 10; ++i) c.add_frame(a[i], a[i].size());
  c.add_junk(cat({{0x00}, b[0], b[1]}));  // two frames: confirmed once only
  for (size_t i = 10; i < 20; ++i) c.add_frame(a[i], a[i].size());
  const size_t second = c.frames.size();
  for (size_t i = 0; i < 12; ++i) c.add_frame(b[i], b[i].size());
  const ReaderRun run = run_reader(c.bytes);
  EXPECT_EQ(spans_of(run, MPAFS_EVENT_FRAME), c.frames);
  EXPECT_EQ(spans_of(run, MPAFS_EVENT_JUNK), c.junk);
  const std::vector<mpafs_event> segments = of_type(run, MPAFS_EVENT_SEGMENT);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].u.segment.layer, 3);
  EXPECT_EQ(segments[1].u.segment.layer, 2);
  EXPECT_EQ(segments[1].offset, c.frames[second].offset);
  EXPECT_EQ(segments[1].u.segment.first_sample, 20u * 1152);
  const std::vector<mpafs_event> ends = of_type(run, MPAFS_EVENT_SEGMENT_END);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].u.segment_end.audio_frames, 20u);
  EXPECT_EQ(ends[0].u.segment_end.junk_bytes, c.junk[0].length);
  EXPECT_EQ(ends[1].u.segment_end.audio_frames, 12u);
  EXPECT_EQ(ends[1].segment, 1);
  const mpafs_end &end = run.events.back().u.end;
  EXPECT_EQ(end.segments, 2u);
  EXPECT_EQ(end.totals.audio_frames, 32u);
  EXPECT_NEAR(end.totals.duration, 20 * 1152 / 44100.0 + 12 * 1152 / 48000.0, 1e-9);
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
