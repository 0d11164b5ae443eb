// Free-format streams (bit-rate index 0): each frame is the stream's free
// length, the distance from one header to the next identical one, plus the
// padding slot of its own padding bit (4 bytes in Layer I, 1 in Layers II
// and III). Crafted streams of each layer, their last frame, changes of
// stream, damage, tags, the same events in every chunking, and seeks that
// give the answers the same frames give with a bit rate of the tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exact/reader_seek.h"
#include "reader_files.h"
#include "reader_run.h"
#include "support/mpeg_bytes.h"

namespace mpaframe {
namespace test {
namespace {

int slot_of(const Header &h) { return h.layer == 1 ? 4 : 1; }

// count frames of the free-format header h, free_length bytes without
// padding; frame i has the padding bit pads[i % pads.size()].
std::vector<uint8_t> free_stream(Header h, int free_length, int count,
                                 const std::vector<int> &pads = {0}) {
  h.bit_rate_index = 0;
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    h.padding = pads[static_cast<size_t>(i) % pads.size()];
    append(&out, frame(h, Tag(), free_length + h.padding * slot_of(h)));
  }
  return out;
}

const mpafs_end &end_of(const ReaderRun &run) { return run.events.back().u.end; }

struct Layers {
  const char *what;
  Header header;
  int free_length;
  std::vector<int> pads;
  int32_t bit_rate;  // kbit/s: free_length x rate / (48000 or samples x 125), rounded up
};

// Every frame at the distance of its header from the next, its header
// length the free length and its padding slot, the bit rate from the length.
TEST(FreeFormat, FramesOfEveryLayerHaveTheirLengthAndBitRate) {
  const Layers cases[] = {
      {"MPEG-1 Layer III 44100 Hz", make_header(0, 3, 0, 0), 417, {0, 1, 1, 0, 1}, 128},
      {"MPEG-1 Layer II 48000 Hz", make_header(0, 2, 0, 1), 960, {0}, 320},
      {"MPEG-1 Layer I 44100 Hz", make_header(0, 1, 0, 0), 416, {1, 0}, 383},
      {"MPEG-2 Layer III 22050 Hz mono", make_header(1, 3, 0, 0, 0, 3), 200, {0, 1}, 62},
      {"MPEG-2.5 Layer II 8000 Hz, the longest", make_header(2, 2, 0, 2), 2880, {0, 1}, 160},
  };
  for (const Layers &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = free_stream(c.header, c.free_length, 7, c.pads);
    const ReaderRun run = run_reader(bytes);
    ASSERT_EQ(run.error, 0);
    const std::vector<mpafs_event> segments = of_type(run, MPAFS_EVENT_SEGMENT);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].u.segment.free_frame_length, c.free_length);
    EXPECT_EQ(segments[0].u.segment.free_bit_rate, c.bit_rate);
    const std::vector<mpafs_event> frames = of_type(run, MPAFS_EVENT_FRAME);
    ASSERT_EQ(frames.size(), 7u);
    uint64_t at = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const mpafs_frame &f = frames[i].u.frame;
      const uint32_t padding = static_cast<uint32_t>(c.pads[i % c.pads.size()]);
      const uint64_t length = uint64_t(c.free_length) + padding * uint64_t(slot_of(c.header));
      EXPECT_EQ(frames[i].offset, at) << i;
      EXPECT_EQ(frames[i].length, length) << i;
      EXPECT_EQ(f.header_length, length) << i;
      EXPECT_EQ(f.padding, padding) << i;
      EXPECT_EQ(f.bit_rate, c.bit_rate) << i;
      EXPECT_EQ(f.index, i);
      at += length;
    }
    const mpafs_totals &t = end_of(run).totals;
    EXPECT_EQ(t.samples, 7u * uint64_t(samples_per_frame(c.header)));
    EXPECT_EQ(t.min_bit_rate, c.bit_rate);
    EXPECT_EQ(t.max_bit_rate, c.bit_rate);
    EXPECT_EQ(t.constant_bit_rate, 1u);
    EXPECT_EQ(t.junk_bytes, 0u);
  }
}

// No header follows the last frame: it is the stream's free length and its
// own padding slot long, whole or cut short, before a trailing tag too.
TEST(FreeFormat, TheLastFrameHasTheStreamsLength) {
  const Header l1 = make_header(0, 1, 0, 1);  // Layer I, 48000 Hz: 4-byte slots
  const Header l3 = make_header(0, 3, 0, 0);
  std::vector<uint8_t> id3v1 = {'T', 'A', 'G'};
  id3v1.resize(128, ' ');
  const std::vector<uint8_t> l3_stream = free_stream(l3, 417, 5, {0, 0, 0, 0, 1});
  const std::vector<uint8_t> l1_stream = free_stream(l1, 384, 5, {0, 0, 0, 0, 1});
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    uint64_t last_offset;
    uint64_t header_length;  // of the last frame
    bool truncated;
  };
  const Case cases[] = {
      {"whole, padded", l3_stream, 4 * 417, 418, false},
      {"cut short", head(l3_stream, l3_stream.size() - 100), 4 * 417, 418, true},
      {"before ID3v1", cat({l3_stream, id3v1}), 4 * 417, 418, false},
      {"Layer I whole", l1_stream, 4 * 384, 388, false},
      {"Layer I cut by its slot", head(l1_stream, l1_stream.size() - 4), 4 * 384, 388, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ReaderRun run = run_reader(c.bytes);
    ASSERT_EQ(run.error, 0);
    const std::vector<mpafs_event> frames = of_type(run, MPAFS_EVENT_FRAME);
    const std::vector<mpafs_event> cut = of_type(run, MPAFS_EVENT_TRUNCATED);
    ASSERT_EQ(frames.size(), c.truncated ? 4u : 5u);
    ASSERT_EQ(cut.size(), c.truncated ? 1u : 0u);
    if (c.truncated) {
      EXPECT_EQ(cut[0].offset, c.last_offset);
      EXPECT_EQ(cut[0].u.truncated.header_length, c.header_length);
    } else {
      EXPECT_EQ(frames.back().offset, c.last_offset);
      EXPECT_EQ(frames.back().length, c.header_length);
      EXPECT_EQ(frames.back().u.frame.header_length, c.header_length);
    }
    EXPECT_EQ(end_of(run).totals.junk_bytes, 0u);
  }
}

// Another free length, frames of the tables, or free format after them: a
// new segment at the first frame of the new stream, every frame exact.
TEST(FreeFormat, AnotherStreamStartsASegmentAtItsFirstFrame) {
  const Header h = make_header(0, 3, 0, 0);
  Header table = h;
  table.bit_rate_index = 9;  // 128 kbit/s: 417 bytes
  const std::vector<uint8_t> a = free_stream(h, 417, 6, {0, 1});
  const std::vector<uint8_t> b = free_stream(h, 300, 6, {1, 0});
  const std::vector<uint8_t> c = free_stream(h, 500, 6);
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> segment_offsets;
    std::vector<int32_t> free_lengths;
    size_t frames;
  };
  const Case cases[] = {
      {"longer to shorter", cat({a, b}), {0, a.size()}, {417, 300}, 12},
      {"shorter to longer", cat({b, c}), {0, b.size()}, {300, 500}, 12},
      {"to the tables", cat({a, frames(table, 6)}), {0, a.size()}, {417, 0}, 12},
      {"from the tables", cat({frames(table, 6), a}), {0, 6 * 417}, {0, 417}, 12},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const ReaderRun run = run_reader(k.bytes);
    ASSERT_EQ(run.error, 0);
    const std::vector<mpafs_event> segments = of_type(run, MPAFS_EVENT_SEGMENT);
    ASSERT_EQ(segments.size(), k.segment_offsets.size());
    for (size_t i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(segments[i].offset, k.segment_offsets[i]) << i;
      EXPECT_EQ(segments[i].u.segment.free_frame_length, k.free_lengths[i]) << i;
    }
    EXPECT_EQ(of_type(run, MPAFS_EVENT_FRAME).size(), k.frames);
    for (const mpafs_event &f : of_type(run, MPAFS_EVENT_FRAME)) {
      EXPECT_EQ(f.length, f.u.frame.header_length) << f.offset;
    }
    EXPECT_EQ(end_of(run).totals.junk_bytes, 0u);
  }
}

// Damage inside a free-format stream: the frames after it are found again
// at their own offsets, the bytes between are one junk event.
TEST(FreeFormat, FramesAfterDamageAreFoundAgain) {
  const Header h = make_header(0, 2, 0, 0, 0, 3);  // Layer II, 44100 Hz, mono
  const std::vector<uint8_t> first = free_stream(h, 313, 5);
  const std::vector<uint8_t> rest = free_stream(h, 313, 5);
  std::vector<uint8_t> damaged = first;
  damaged[4 * 313] = 0x00;  // the fifth header
  const std::vector<uint8_t> bytes = cat({damaged, junk(77), rest});
  const ReaderRun run = run_reader(bytes);
  ASSERT_EQ(run.error, 0);
  const std::vector<mpafs_event> frames = of_type(run, MPAFS_EVENT_FRAME);
  ASSERT_EQ(frames.size(), 9u);
  EXPECT_EQ(frames[4].offset, first.size() + 77);
  EXPECT_EQ(frames[4].u.frame.resync, 1u);
  const std::vector<mpafs_event> junk_events = of_type(run, MPAFS_EVENT_JUNK);
  ASSERT_EQ(junk_events.size(), 1u);
  EXPECT_EQ(junk_events[0].offset, 4u * 313);
  EXPECT_EQ(junk_events[0].length, 313u + 77);
  EXPECT_EQ(of_type(run, MPAFS_EVENT_SEGMENT).size(), 1u);
}

// The first frame of a free-format Layer III stream may be a LAME Info
// frame (lame --freeformat writes one, with the frame count): its delay and
// padding trim the samples; an ID3v2 tag in front changes nothing.
TEST(FreeFormat, InfoFrameTrimsTheSamples) {
  const Header h = make_header(0, 3, 0, 0);
  std::vector<uint8_t> info = free_stream(h, 417, 1);
  const size_t t = 4 + 32;
  memcpy(info.data() + t, "Info\0\0\0\1\0\0\0\x09", 12);  // flags: frames; 9 frames
  memcpy(info.data() + t + 12, "LAME3.100", 9);
  info[t + 12 + 21] = 576 >> 4;
  info[t + 12 + 22] = (576 & 15) << 4 | 1000 >> 8;
  info[t + 12 + 23] = 1000 & 0xFF;
  const std::vector<uint8_t> id3v2 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10,
                                      0,   0,   0,   0, 0, 0, 0, 0, 0, 0};
  const ReaderRun run = run_reader(cat({id3v2, info, free_stream(h, 417, 9, {0, 1})}));
  ASSERT_EQ(run.error, 0);
  const std::vector<mpafs_event> tags = of_type(run, MPAFS_EVENT_VBR_TAG);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].offset, 20u);
  EXPECT_EQ(tags[0].length, 417u);
  EXPECT_EQ(end_of(run).totals.audio_frames, 9u);
  EXPECT_EQ(end_of(run).totals.samples, 9u * 1152 - 576 - 1000);
}

// The crafted streams above, in every chunking: the same events.
TEST(FreeFormat, EventsDoNotDependOnTheChunking) {
  const Header l3 = make_header(0, 3, 0, 0);
  const Header l1 = make_header(0, 1, 0, 1);
  const std::vector<std::vector<uint8_t>> inputs = {
      free_stream(l3, 417, 8, {0, 1, 1}),
      head(free_stream(l1, 384, 6, {1, 0}), 6 * 384),
      cat({free_stream(l3, 417, 5, {0, 1}), free_stream(l3, 300, 5, {1, 0})}),
      cat({junk(50), free_stream(l3, 2000, 5), junk(30), free_stream(l3, 2000, 4)}),
      free_stream(make_header(2, 2, 0, 2), 2880, 5, {1}),
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    const ReaderRun whole = run_reader(inputs[i]);
    ASSERT_EQ(whole.error, 0);
    ASSERT_FALSE(of_type(whole, MPAFS_EVENT_FRAME).empty()) << i;
    for (size_t chunk : {1, 2, 3, 4, 5, 7, 13, 64, 417, 1000, 4096}) {
      const ReaderRun got = run_reader(inputs[i], chunk);
      ASSERT_EQ(got.error, 0);
      ASSERT_EQ(got.events.size(), whole.events.size()) << i << " chunk " << chunk;
      for (size_t e = 0; e < got.events.size(); ++e) {
        ASSERT_TRUE(same_event(whole.events[e], got.events[e]))
            << i << " chunk " << chunk << " event " << e << ": " << describe(whole.events[e])
            << " vs " << describe(got.events[e]);
      }
    }
  }
}

// Seeks in a free-format stream, in a pass and from its index, answer what
// the same frames with a bit rate of the tables answer (those answers the
// decode tests check against ffmpeg).
TEST(FreeFormat, SeeksAnswerAsTheSameFramesOfTheTables) {
  struct Case {
    const char *name;
    int index;  // of the tables' bit rate of the same length
  };
  for (const Case &c : {Case{"l3-free-320-44100.mp3", 14}, Case{"l2-free-crc-44100.mp2", 7}}) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> free = read_file(fixtures_dir() + "/" + c.name);
    ASSERT_FALSE(free.empty());
    const std::vector<uint8_t> table = with_table_rate(free, c.index);
    ASSERT_NE(free, table);
    const FullPass pass = full_pass(free);
    ASSERT_EQ(pass.result, 0);
    ASSERT_GT(pass.entries.size(), 1u);
    const uint64_t total = pass.info.samples;
    EXPECT_EQ(total, full_pass(table).info.samples);
    for (const uint64_t target :
         {uint64_t{0}, uint64_t{1151}, uint64_t{1152}, total / 3, total / 2 + 17, total - 1}) {
      const mpafs_seek expected = seek_in_pass(table, target);
      const mpafs_seek got = seek_in_pass(free, target);
      ASSERT_EQ(expected.result, 0) << target;
      EXPECT_EQ(got.result, 0) << target;
      EXPECT_EQ(got.offset, expected.offset) << target;
      EXPECT_EQ(got.discard_samples, expected.discard_samples) << target;
      EXPECT_EQ(got.frame, expected.frame) << target;
      const SeekFromIndex indexed = seek_from_index(free, pass, target);
      ASSERT_EQ(indexed.result, 0) << target;
      EXPECT_EQ(indexed.seek.result, 0) << target;
      EXPECT_EQ(indexed.seek.offset, expected.offset) << target;
      EXPECT_EQ(indexed.seek.discard_samples, expected.discard_samples) << target;
    }
    EXPECT_EQ(seek_in_pass(free, total).result, MPAFS_E_PAST_END);
  }
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
