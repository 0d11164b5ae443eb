// The seek tracker on frame facts without bytes: where a decoder must start
// for a target, per layer and version, with reservoirs reaching back; the
// minimality of that start against a plain model of a decoder's needs; when
// an answer may be given in a pass; and the entries of the index.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "synthetic_stream.h"

namespace mpaframe {
namespace test {
namespace {

struct Reach {
  size_t frame;
  int32_t main_data_begin;
};

// count frames of one length and main data size, reservoir pointers 0 but
// where reaches say.
std::vector<Frame> uniform(size_t count, uint32_t length, uint32_t main_data_size,
                           std::vector<Reach> reaches = {}) {
  std::vector<Frame> frames(count, Frame{length, main_data_size, 0});
  for (const Reach &r : reaches) frames[r.frame].main_data_begin = r.main_data_begin;
  return frames;
}

// MPEG-1 Layer III 128 kbit/s stereo: 417 bytes, 32 of side information.
std::vector<Frame> mpeg1_frames(std::vector<Reach> reaches = {}) {
  return uniform(20, 417, 381, std::move(reaches));
}
// MPEG-2 Layer III stereo: 208 bytes, 17 of side information.
std::vector<Frame> mpeg2_frames(std::vector<Reach> reaches = {}) {
  return uniform(20, 208, 187, std::move(reaches));
}

struct Case {
  const char *name;
  SeekStream stream;
  std::vector<Frame> frames;
  uint64_t target;
  uint64_t frame;  // that holds the target in the decoder's output
  uint64_t start;  // the frame to start decoding at
};

TEST(SeekTracker, StartsAtTheFrameThePrerollNeeds) {
  const Case cases[] = {
      {"L3 MPEG-1, no reservoir: the frame before", mpeg1_layer3(), mpeg1_frames(), 5 * 1152 + 10,
       5, 4},
      {"L3 MPEG-1, its reservoir two frames back", mpeg1_layer3(), mpeg1_frames({{4, 500}}),
       5 * 1152 + 10, 5, 2},
      {"L3 MPEG-1, a reservoir of exactly one frame's main data", mpeg1_layer3(),
       mpeg1_frames({{4, 381}}), 5 * 1152, 5, 3},
      {"L3 MPEG-1, one byte more", mpeg1_layer3(), mpeg1_frames({{4, 382}}), 5 * 1152, 5, 2},
      {"L3 MPEG-1, the maximum 511 bytes", mpeg1_layer3(), mpeg1_frames({{4, 511}}), 5 * 1152, 5,
       2},
      {"L3 MPEG-1, the target frame's own reservoir ends in the frame before", mpeg1_layer3(),
       mpeg1_frames({{5, 300}}), 5 * 1152 + 1151, 5, 4},
      {"L3 MPEG-1, reservoirs two frames back in a row", mpeg1_layer3(),
       mpeg1_frames({{3, 400}, {4, 450}, {5, 500}}), 5 * 1152, 5, 2},
      {"L3 MPEG-1, the first sample", mpeg1_layer3(), mpeg1_frames(), 0, 0, 0},
      {"L3 MPEG-1, in the second frame", mpeg1_layer3(), mpeg1_frames(), 1152, 1, 0},
      {"L3 MPEG-1, a reservoir before the stream's first byte", mpeg1_layer3(),
       mpeg1_frames({{0, 200}}), 1152, 1, 0},
      {"L3 MPEG-1 gapless, sample 0 is output sample 576 + 529", mpeg1_layer3(576), mpeg1_frames(),
       0, 0, 0},
      {"L3 MPEG-1 gapless, 47 samples on: the second frame", mpeg1_layer3(576), mpeg1_frames(), 47,
       1, 0},
      {"L3 MPEG-1 gapless, further on", mpeg1_layer3(576), mpeg1_frames(), 5000, 5, 4},
      {"L3 MPEG-2, one granule a frame: two frames before", mpeg2_layer3(), mpeg2_frames(),
       5 * 576 + 3, 5, 3},
      {"L3 MPEG-2, the earlier one's reservoir reaches back", mpeg2_layer3(),
       mpeg2_frames({{3, 200}}), 5 * 576, 5, 1},
      {"L3 MPEG-2, both reservoirs reach back", mpeg2_layer3(), mpeg2_frames({{3, 100}, {4, 255}}),
       5 * 576, 5, 2},
      // Frame 3's data begins in its own main data; frame 4's pointer names
      // bytes before that, which the format does not allow: fed all the same.
      {"L3 MPEG-2, a pointer back into data already used", mpeg2_layer3(), mpeg2_frames({{4, 255}}),
       5 * 576, 5, 2},
      {"L3 MPEG-2, in the second frame", mpeg2_layer3(), mpeg2_frames(), 576, 1, 0},
      {"L3 MPEG-2, in the third frame", mpeg2_layer3(), mpeg2_frames(), 2 * 576, 2, 0},
      {"L3 MPEG-2, in the fourth frame", mpeg2_layer3(), mpeg2_frames(), 3 * 576, 3, 1},
      {"L2: the frame before", mpeg1_layer2(), uniform(20, 384, 0), 5 * 1152 + 7, 5, 4},
      {"L2: the first frame", mpeg1_layer2(), uniform(20, 384, 0), 1151, 0, 0},
      {"L1: the two frames before", mpeg1_layer1(), uniform(20, 576, 0), 5 * 384, 5, 3},
      {"L1: the second frame", mpeg1_layer1(), uniform(20, 576, 0), 384, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Synthetic s = make_synthetic(c.stream, c.frames, 1000);
    const mpafs_seek seek = live_seek(s, c.target);
    const uint64_t lead = stream::decoder_lead(c.stream.encoder_delay, c.stream.gapless != 0);
    const uint64_t spf = uint64_t(c.stream.samples_per_frame);
    EXPECT_EQ(seek.result, 0);
    EXPECT_EQ(seek.sample, c.target);
    EXPECT_EQ(seek.frame, c.frame);
    EXPECT_EQ(seek.offset, s.frames[c.start].offset);
    EXPECT_EQ(seek.preroll_frames, c.frame - c.start);
    EXPECT_EQ(seek.discard_samples, c.target + lead - c.start * spf);
  }
}

// A segment after the first is a stream of its own: its samples count on
// from the gapless samples before it, untrimmed, and no answer starts before
// its first frame, whatever its reservoir pointers say (a decoder starts
// afresh at a change of stream).
TEST(SeekTracker, ALaterSegmentIsAStreamOfItsOwn) {
  // 20 MPEG-1 frames, gapless with delay 576 and padding 1000: 21464
  // samples; then 20 MPEG-2 frames of 576, the first reaching back 200
  // bytes, before the segment.
  Synthetic s = make_synthetic(mpeg1_layer3(576), mpeg1_frames(), 1000);
  s.encoder_padding = 1000;
  append_segment(&s, mpeg2_layer3(), mpeg2_frames({{0, 200}, {4, 255}}));
  ASSERT_EQ(s.segment_samples(0), 21464u);
  const struct {
    const char *name;
    uint64_t target;
    uint64_t frame;
    uint64_t start;
  } cases[] = {
      {"the last sample of the first segment", 21463, 19, 18},
      {"the first of the second: its first frame", 21464, 20, 20},
      {"in its second frame: not before the segment", 21464 + 576, 21, 20},
      {"in its fourth: two frames before", 21464 + 3 * 576 + 5, 23, 21},
      {"its fifth frame's reservoir reaches back into the third", 21464 + 4 * 576, 24, 22},
      {"its last sample", 21464 + 20 * 576 - 1, 39, 37},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const mpafs_seek seek = live_seek(s, c.target);
    ASSERT_EQ(seek.result, 0);
    EXPECT_EQ(seek.frame, c.frame);
    EXPECT_EQ(seek.offset, s.frames[c.start].offset);
    EXPECT_EQ(seek.preroll_frames, c.frame - c.start);
    const uint64_t untrimmed = c.frame < 20 ? c.target + 576 + 529 : (c.target - 21464) + 20 * 1152;
    const uint64_t start_sample = c.start < 20 ? c.start * 1152 : 20 * 1152 + (c.start - 20) * 576;
    EXPECT_EQ(seek.discard_samples, untrimmed - start_sample);
  }
  EXPECT_EQ(live_seek(s, 21464 + 20 * 576).result, MPAFS_E_PAST_END);
}

// A model of a decoder started at frame `start`: a Layer III frame decodes as
// in a whole decode when its reservoir lies in main data fed since the start,
// or when the start is the stream's first frame (a whole decode has no more).
// The target's frame comes out whole when it and the frames its granules'
// filters reach into decode.
uint64_t latest_exact_start(const Synthetic &s, const std::vector<uint64_t> &main_begin,
                            uint64_t target_frame, uint64_t frames_before) {
  const uint64_t first_needed = target_frame >= frames_before ? target_frame - frames_before : 0;
  for (uint64_t start = target_frame;; --start) {
    bool exact = true;
    for (uint64_t d = first_needed; d <= target_frame && start > 0; ++d) {
      const int64_t reservoir = int64_t(main_begin[d]) - s.frames[d].main_data_begin;
      exact = exact && d >= start && reservoir >= int64_t(main_begin[start]);
    }
    if (exact) return start;
  }
}

// Random streams as an encoder makes them: each frame's data begins at or
// after the end of the data before it, up to 511 (MPEG-1) or 255 bytes back.
Synthetic random_layer3(std::mt19937 &random, const SeekStream &stream, size_t count,
                        uint32_t side_info, std::vector<uint64_t> *main_begin) {
  std::vector<Frame> frames;
  const uint32_t max_back = stream.version == 0 ? 511 : 255;
  uint64_t unused = 0;  // bytes of main data after the last frame's data
  uint64_t begin = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t length = 4 + side_info + 1 + random() % 1000;
    const uint32_t main_size = length - 4 - side_info;
    const uint32_t back = uint32_t(random() % (std::min<uint64_t>(unused, max_back) + 1));
    const uint64_t available = uint64_t(back) + main_size;
    const uint64_t used = random() % 4 == 0 ? available : random() % (available + 1);
    unused = available - used;
    frames.push_back(Frame{length, main_size, int32_t(back)});
    main_begin->push_back(begin);
    begin += main_size;
  }
  return make_synthetic(stream, frames, 417);
}

TEST(SeekTracker, StartIsTheLatestAtWhichEveryNeededFrameDecodes) {
  std::mt19937 random(7);
  const struct {
    const char *name;
    SeekStream stream;
    uint32_t side_info;
    uint64_t frames_before;
  } kinds[] = {{"MPEG-1 stereo", mpeg1_layer3(), 32, 1},
               {"MPEG-1 gapless", mpeg1_layer3(1105), 32, 1},
               {"MPEG-2 mono", mpeg2_layer3(), 9, 2},
               {"MPEG-2.5 stereo", SeekStream{2, 3, 8000, 576, 0, 0}, 17, 2}};
  for (const auto &kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::vector<uint64_t> main_begin;
    Synthetic s = random_layer3(random, kind.stream, 300, kind.side_info, &main_begin);
    s.encoder_padding = kind.stream.gapless ? 1000 : 0;
    const uint64_t spf = uint64_t(kind.stream.samples_per_frame);
    const uint64_t lead = stream::decoder_lead(kind.stream.encoder_delay, kind.stream.gapless);
    for (uint64_t target = 0; target < s.samples(); target += 97) {
      const mpafs_seek seek = live_seek(s, target);
      ASSERT_EQ(seek.result, 0) << target;
      const uint64_t frame = (target + lead) / spf;
      ASSERT_EQ(seek.frame, frame);
      const uint64_t start = latest_exact_start(s, main_begin, frame, kind.frames_before);
      ASSERT_EQ(seek.offset, s.frames[start].offset) << "target " << target;
      ASSERT_EQ(seek.discard_samples, target + lead - start * spf);
    }
  }
}

TEST(SeekTracker, TargetsAtTheEnd) {
  // 20 frames of 1152: 23040 samples untrimmed.
  const Synthetic plain = make_synthetic(mpeg1_layer3(), mpeg1_frames());
  EXPECT_EQ(live_seek(plain, 23039).result, 0);
  EXPECT_EQ(live_seek(plain, 23039).frame, 19u);
  EXPECT_EQ(live_seek(plain, 23040).result, MPAFS_E_PAST_END);
  EXPECT_EQ(live_seek(plain, ~uint64_t{0}).result, MPAFS_E_PAST_END);

  // Gapless, delay 576 and padding 1000: 21464 samples. The last of them lies
  // in frame 19; the one after it in the padding, still in frame 19's output.
  Synthetic gapless = make_synthetic(mpeg1_layer3(576), mpeg1_frames());
  gapless.encoder_padding = 1000;
  ASSERT_EQ(gapless.samples(), 21464u);
  const mpafs_seek last = live_seek(gapless, 21463);
  EXPECT_EQ(last.result, 0);
  EXPECT_EQ(last.frame, 19u);
  EXPECT_EQ(live_seek(gapless, 21464).result, MPAFS_E_PAST_END);
  EXPECT_EQ(live_seek(gapless, ~uint64_t{0} - 100).result, MPAFS_E_PAST_END);
}

// In a gapless stream an answer waits until the padding (at most 4095
// samples) can no longer put the target past the end; without a tag it comes
// with the target's frame.
TEST(SeekTracker, AnswersInThePassAsSoonAsTheTargetIsSurelyInside) {
  const struct {
    const char *name;
    SeekStream stream;
    uint64_t target;
    size_t frames_fed;  // when the answer is ready
  } cases[] = {{"no tag", mpeg1_layer3(), 5 * 1152, 6},
               // 5 * 1152 + 576 + 4095 = 10431 < 10 * 1152
               {"gapless", mpeg1_layer3(576), 5 * 1152, 10}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Synthetic s = make_synthetic(c.stream, mpeg1_frames());
    SeekTracker tracker;
    tracker.start(s.stream, false, true, c.target);
    size_t fed = 0;
    while (fed < s.frames.size() && !(feed(&tracker, s.frames[fed++]) & stream::kSeekReady)) {
    }
    EXPECT_EQ(fed, c.frames_fed);
    EXPECT_EQ(tracker.on_segment_end(s.samples()), 0u) << "answered once";
    EXPECT_EQ(tracker.on_input_end(), 0u) << "answered once";
  }
}

TEST(SeekTracker, GivesAnEntryAtTheFirstFrameOfEveryBlock) {
  // MPEG-1 44100 Hz: 39 frames a block (39 x 1152 / 44100 = 1.02 s).
  std::vector<Frame> frames = uniform(100, 417, 381, {{38, 500}, {77, 100}});
  const Synthetic s = make_synthetic(mpeg1_layer3(), frames, 2000);
  const Index index = build_index(s);
  ASSERT_EQ(index.info.frames_per_entry, 39u);
  ASSERT_EQ(index.points.size(), 3u);
  // Block 0 starts at the first frame; block 1's first frame needs frame 38,
  // whose reservoir reaches into frame 36; block 2's needs 77, back into 76.
  const uint64_t starts[] = {0, 36, 76};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(index.points[k].frame, starts[k]);
    EXPECT_EQ(index.points[k].offset, s.frames[starts[k]].offset);
    EXPECT_EQ(stream::entry_offset(index.points[k].entry), s.frames[starts[k]].offset);
    EXPECT_EQ(stream::entry_frames_back(index.points[k].entry), k * 39 - starts[k]);
  }
}

TEST(SeekTracker, BlocksCoverASecondAtEveryRate) {
  const struct {
    int32_t rate;
    int32_t spf;
    uint32_t frames;
  } cases[] = {{44100, 1152, 39}, {48000, 1152, 42}, {32000, 1152, 28}, {32000, 384, 84},
               {22050, 576, 39},  {8000, 576, 14},   {8000, 1152, 7},   {48000, 384, 125}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rate);
    SeekTracker tracker;
    tracker.start(SeekStream{0, 3, c.rate, c.spf, 0, 0}, true, false, 0);
    EXPECT_EQ(tracker.frames_per_entry(), c.frames);
    EXPECT_GE(uint64_t(c.frames) * uint64_t(c.spf), uint64_t(c.rate));
    EXPECT_LT(uint64_t(c.frames - 1) * uint64_t(c.spf), uint64_t(c.rate));
  }
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
