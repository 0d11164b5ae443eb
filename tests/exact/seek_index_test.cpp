// The seek index: seeks from it against seeks in a full pass, the bytes they
// read, and the saved form: round trip, damage, and contents that do not
// hold together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "mpaframe.h"
#include "synthetic_stream.h"

namespace mpaframe {
namespace test {
namespace {

// A VBR MPEG-1 Layer III stream as an encoder makes it: bit rates of the
// format's table, reservoirs reaching back into unused main data.
Synthetic vbr_stream(std::mt19937 &random, size_t count, const SeekStream &stream) {
  std::vector<Frame> frames;
  const uint32_t side_info = stream.version == 0 ? 32 : 17;
  const uint32_t max_back = stream.version == 0 ? 511 : 255;
  const int32_t spf = stream.samples_per_frame;
  uint64_t unused = 0;
  for (size_t i = 0; i < count; ++i) {
    const int column = stream.version == 0 ? 2 : 5;
    const int32_t bit_rate = mp3_bit_rate[(1 + random() % 14) * 6 + column];
    const uint32_t length = uint32_t(spf / 8 * bit_rate * 1000 / stream.sample_rate);
    const uint32_t main_size = length - 4 - side_info;
    const uint32_t back = uint32_t(random() % (std::min<uint64_t>(unused, max_back) + 1));
    const uint64_t available = uint64_t(back) + main_size;
    unused = available - random() % (available + 1);
    frames.push_back(Frame{length, main_size, int32_t(back)});
  }
  return make_synthetic(stream, frames, 4096);
}

// Streams of one segment, and of three: a change of version, then of
// layer, each a stream of its own that seeks do not reach back out of.
TEST(SeekIndex, SeeksFromTheIndexAgreeWithSeeksInAFullPass) {
  std::mt19937 random(11);
  const SeekStream mpeg25 = {2, 3, 8000, 576, 0, 0};
  const struct {
    const char *name;
    SeekStream stream;
    bool joined;
  } kinds[] = {{"MPEG-1 Layer III gapless", mpeg1_layer3(576), false},
               {"MPEG-2 Layer III", mpeg2_layer3(), false},
               {"MPEG-2.5 Layer III", mpeg25, false},
               {"gapless MPEG-1, then MPEG-2.5, then Layer II", mpeg1_layer3(576), true}};
  for (const auto &kind : kinds) {
    SCOPED_TRACE(kind.name);
    Synthetic s = vbr_stream(random, 400, kind.stream);
    s.encoder_padding = kind.stream.gapless ? 1200 : 0;
    if (kind.joined) {
      const Synthetic second = vbr_stream(random, 150, mpeg25);
      std::vector<Frame> frames;
      for (const FrameFacts &f : second.frames) {
        frames.push_back(Frame{f.length, f.main_data_size, f.main_data_begin});
      }
      append_segment(&s, mpeg25, frames);
      append_segment(&s, mpeg1_layer2(), std::vector<Frame>(90, Frame{576, 0, 0}));
    }
    const Index index = build_index(s);
    uint64_t values = 0;
    for (size_t k = 0; k < s.segment_count(); ++k) {
      const uint64_t block = stream::frames_per_entry_for(s.segment_stream(k).sample_rate,
                                                          s.segment_stream(k).samples_per_frame);
      values += 2 * ((s.segment_end(k) - s.segment_first(k) + block - 1) / block) + (k > 0 ? 3 : 0);
    }
    ASSERT_EQ(index.info.entries, values);
    // Each block's second value is the check of its first frame, in every
    // segment and at every block edge, the short last block's too.
    size_t at = 0;
    for (size_t k = 0; k < s.segment_count(); ++k) {
      if (k > 0) at += stream::kSegmentWords;
      const uint64_t block = stream::frames_per_entry_for(s.segment_stream(k).sample_rate,
                                                          s.segment_stream(k).samples_per_frame);
      for (size_t first = s.segment_first(k); first < s.segment_end(k); first += block) {
        ASSERT_EQ(index.entries[at + 1], stream::encode_check(true, check_of(s.frames[first])))
            << "segment " << k << ", frame " << first;
        at += stream::kBlockWords;
      }
    }
    ASSERT_EQ(at, index.entries.size());
    // Targets spread over the stream, the first and last samples of every
    // block, where one entry's reach ends and the next one's begins, and
    // of every segment.
    std::vector<uint64_t> targets;
    for (uint64_t target = 0; target < s.samples(); target += 331) targets.push_back(target);
    uint64_t before = 0;
    for (size_t k = 0; k < s.segment_count(); ++k) {
      const SeekStream &st = s.segment_stream(k);
      const uint64_t lead = k == 0 ? stream::decoder_lead(st.encoder_delay, st.gapless) : 0;
      const uint64_t samples = s.segment_samples(k);
      const uint64_t block_samples =
          uint64_t(stream::frames_per_entry_for(st.sample_rate, st.samples_per_frame)) *
          uint64_t(st.samples_per_frame);
      for (uint64_t edge = block_samples; edge < samples + lead; edge += block_samples) {
        if (edge >= lead + 1) targets.push_back(before + edge - lead - 1);
        if (edge >= lead && edge - lead < samples) targets.push_back(before + edge - lead);
      }
      targets.push_back(before);
      targets.push_back(before + samples - 1);
      before += samples;
    }
    for (const uint64_t target : targets) {
      const mpafs_seek live = live_seek(s, target);
      ASSERT_EQ(live.result, 0) << target;
      const IndexSeek from_index = index_seek(s, index, target);
      ASSERT_EQ(from_index.started, 0) << target;
      ASSERT_EQ(from_index.seek.result, 0) << target;
      ASSERT_EQ(from_index.seek.offset, live.offset) << target;
      ASSERT_EQ(from_index.seek.discard_samples, live.discard_samples) << target;
      ASSERT_EQ(from_index.seek.frame, live.frame) << target;
      ASSERT_LE(from_index.bytes_read, stream::kSeekReadLimit) << target;
    }
    EXPECT_EQ(index_seek(s, index, s.samples()).started, MPAFS_E_PAST_END);
    EXPECT_EQ(live_seek(s, s.samples()).result, MPAFS_E_PAST_END);
  }
}

// Frame length at a bit rate, written out from the format's formula.
uint64_t frame_length(int layer, int32_t bit_rate, int32_t rate, int32_t spf, int padding) {
  if (layer == 1) return uint64_t((12 * bit_rate * 1000 / rate + padding) * 4);
  return uint64_t(spf / 8 * bit_rate * 1000 / rate + padding);
}

// The furthest a seek from the index reads, for every version, layer and
// sampling rate: a block of padded frames at the highest bit rate, the frames
// decoded before its first and the one the reservoir begins in, the largest
// reservoir spread over the shortest frames (each with its header, CRC and
// side information), and the next header, which confirms the first frame.
TEST(SeekIndex, ASeekReadsAtMost64KiBAtEveryBitRate) {
  for (int32_t version = 0; version < 3; ++version) {
    for (int layer = 1; layer <= 3; ++layer) {
      for (int rate_index = 0; rate_index < 3; ++rate_index) {
        const int32_t rate = sampling_rate[rate_index * 3 + version];
        const int32_t spf = sample_per_frame[(layer - 1) * 3 + version];
        const int column = version == 0 ? layer - 1 : layer + 2;
        const uint64_t longest = frame_length(layer, mp3_bit_rate[14 * 6 + column], rate, spf, 1);
        const uint64_t block = stream::frames_per_entry_for(rate, spf);
        uint64_t worst = (block + (layer == 1 ? 2 : 1)) * longest + 4;
        if (layer == 3) {
          const uint64_t shortest = frame_length(layer, mp3_bit_rate[1 * 6 + column], rate, spf, 0);
          const uint64_t overhead = 4 + 2 + (version == 0 ? 32 : 17);
          const uint64_t max_back = version == 0 ? 511 : 255;
          const uint64_t spread = (max_back + shortest - overhead - 1) / (shortest - overhead);
          worst = (block + (version == 0 ? 2 : 3)) * longest + max_back + spread * overhead + 4;
        }
        SCOPED_TRACE(std::to_string(version) + " " + std::to_string(layer) + " " +
                     std::to_string(rate));
        EXPECT_LE(worst, stream::kSeekReadLimit);
      }
    }
  }
}

std::vector<uint8_t> saved(const Index &index) {
  std::vector<uint8_t> out(mpafs_index_saved_size(index.entries.size()));
  EXPECT_EQ(mpafs_index_save(&index.info, index.entries.data(), index.entries.size(), out.data(),
                             out.size()),
            0);
  return out;
}

Index small_index() {
  std::mt19937 random(3);
  Synthetic s = vbr_stream(random, 200, mpeg1_layer3(576));
  s.encoder_padding = 700;
  return build_index(s);
}

TEST(SeekIndex, SavedIndexLoadsAsItWas) {
  const Index index = small_index();
  const std::vector<uint8_t> bytes = saved(index);
  EXPECT_EQ(bytes.size(), 100 + 8 * index.entries.size());

  mpafs_index_info info{};
  std::vector<uint64_t> entries(index.entries.size() + 2, 0xEE);
  ASSERT_EQ(mpafs_index_load(bytes.data(), bytes.size(), &info, entries.data(), entries.size()), 0);
  EXPECT_EQ(memcmp(&info, &index.info, sizeof info), 0);
  EXPECT_TRUE(std::equal(index.entries.begin(), index.entries.end(), entries.begin()));
  EXPECT_EQ(entries.back(), 0xEEu) << "nothing past the entries";

  // Info alone, then fewer entries than there are.
  mpafs_index_info only{};
  ASSERT_EQ(mpafs_index_load(bytes.data(), bytes.size(), &only, nullptr, 0), 0);
  EXPECT_EQ(only.entries, index.entries.size());
  std::vector<uint64_t> two(3, 0xEE);
  ASSERT_EQ(mpafs_index_load(bytes.data(), bytes.size(), &only, two.data(), 2), 0);
  EXPECT_EQ(two[1], index.entries[1]);
  EXPECT_EQ(two[2], 0xEEu);
}

TEST(SeekIndex, AnyDamagedByteIsFound) {
  const std::vector<uint8_t> good = saved(small_index());
  mpafs_index_info info{};
  for (size_t at = 0; at < good.size(); ++at) {
    for (const uint8_t flip : {0x01, 0x80}) {
      std::vector<uint8_t> bad = good;
      bad[at] ^= flip;
      const int32_t result = mpafs_index_load(bad.data(), bad.size(), &info, nullptr, 0);
      // The magic and the format version say what the bytes are; the rest is
      // covered by the check sum.
      const int32_t expected = at < 8    ? MPAFS_E_INDEX_FORMAT
                               : at < 12 ? MPAFS_E_INDEX_VERSION
                                         : MPAFS_E_INDEX_DAMAGED;
      ASSERT_EQ(result, expected) << at;
    }
  }
  for (size_t size = 0; size < good.size(); size += 7) {
    const int32_t result = mpafs_index_load(good.data(), size, &info, nullptr, 0);
    ASSERT_EQ(result, size < 12 ? MPAFS_E_INDEX_FORMAT : MPAFS_E_INDEX_DAMAGED) << size;
  }
}

void put64(uint8_t *at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = uint8_t(value >> (8 * i));
}

// Contents that do not hold together, with a check sum made for them: what
// a faulty writer would save.
TEST(SeekIndex, ContentsThatDoNotHoldAreRefused) {
  const Index good = small_index();
  const struct {
    const char *name;
    size_t at;       // byte offset of the 8 or 4 bytes changed
    uint64_t value;  // written little-endian
    size_t width;
  } cases[] = {
      {"reserved word set", 12, 1, 4},
      {"more entries than the frames make", 48, good.info.entries + 2, 8},
      {"more samples than the frames hold", 40, good.info.audio_frames * 1152 + 1, 8},
      {"no such version", 56, 3, 4},
      {"no such layer", 60, 0, 4},
      {"a sampling rate MPEG-1 lacks", 64, 22050, 4},
      {"samples per frame of another layer", 68, 384, 4},
      {"blocks of another length", 72, 40, 4},
      {"a delay wider than the tag's field", 76, 4096, 4},
      {"a gapless flag that is no flag", 80, 2, 4},
      {"a delay without a tag", 80, 0, 4},
      {"two segments where there is one", 84, 2, 4},
      {"no segment", 84, 0, 4},
      {"a last segment where there is none", 88, 1, 8},
      {"the first entry not at the first frame", 96, stream::encode_entry(4097, 0), 8},
      {"an entry before the first frame", 112, stream::encode_entry(100, 1), 8},
      {"an entry beyond the input", 112, stream::encode_entry(good.info.input_bytes, 1), 8},
      {"an entry back before the stream", 112, stream::encode_entry(4096, 40), 8},
      {"a later frame at an earlier offset", 128,
       stream::encode_entry(good.points[1].offset - 1, 0), 8},
      {"a check value with other bits set", 104, uint64_t{3} << 32, 8},
      {"a check value without its flag", 104, 5, 8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = saved(good);
    uint8_t word[8];
    put64(word, c.value);
    memcpy(bytes.data() + c.at, word, c.width);
    // A new check sum over the changed bytes.
    const size_t covered = bytes.size() - 4;
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < covered; ++i) {
      crc ^= bytes[i];
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) bytes[covered + size_t(i)] = uint8_t(crc >> (8 * i));
    mpafs_index_info info{};
    EXPECT_EQ(mpafs_index_load(bytes.data(), bytes.size(), &info, nullptr, 0),
              MPAFS_E_INDEX_DAMAGED);
  }
}

TEST(SeekIndex, SavingRefusesWhatLoadingWould) {
  const Index good = small_index();
  std::vector<uint8_t> out(mpafs_index_saved_size(good.entries.size()));
  const uint64_t n = good.entries.size();
  EXPECT_EQ(mpafs_index_save(&good.info, good.entries.data(), n, out.data(), out.size() - 1),
            MPAFS_E_ARGUMENT);
  EXPECT_EQ(mpafs_index_save(&good.info, good.entries.data(), n - 1, out.data(), out.size()),
            MPAFS_E_ARGUMENT);
  EXPECT_EQ(mpafs_index_save(nullptr, good.entries.data(), n, out.data(), out.size()),
            MPAFS_E_ARGUMENT);
  std::vector<uint64_t> disordered = good.entries;
  disordered[2] = stream::encode_entry(stream::entry_offset(disordered[1]) - 1, 0);
  EXPECT_EQ(mpafs_index_save(&good.info, disordered.data(), n, out.data(), out.size()),
            MPAFS_E_ARGUMENT);
  EXPECT_EQ(mpafs_index_saved_size(~uint64_t{0}), 0u);
}

// An index of format 1 (entries of one value, no check, no segments): its
// version says so before anything else is read.
TEST(SeekIndex, AnIndexOfTheOldFormatIsRefusedAsSuch) {
  std::vector<uint8_t> old = saved(small_index());
  old[8] = 1;
  mpafs_index_info info{};
  EXPECT_EQ(mpafs_index_load(old.data(), old.size(), &info, nullptr, 0), MPAFS_E_INDEX_VERSION);
  uint64_t size = 0;
  EXPECT_EQ(mpafs_index_peek(old.data(), old.size(), &size), MPAFS_E_INDEX_VERSION);
}

// The head of an index tells its size, and no index of an input is larger
// than the limit for that input's length.
TEST(SeekIndex, TheHeadTellsTheSizeWithinTheInputsLimit) {
  const Index index = small_index();
  std::vector<uint8_t> bytes = saved(index);
  uint64_t size = 0;
  ASSERT_EQ(mpafs_index_peek(bytes.data(), MPAFS_INDEX_HEAD_BYTES, &size), 0);
  EXPECT_EQ(size, bytes.size());
  EXPECT_LE(size, mpafs_index_size_limit(index.info.input_bytes));
  EXPECT_EQ(mpafs_index_peek(bytes.data(), MPAFS_INDEX_HEAD_BYTES - 1, &size),
            MPAFS_E_INDEX_DAMAGED);
  const std::vector<uint8_t> zeros(MPAFS_INDEX_HEAD_BYTES, 0);
  EXPECT_EQ(mpafs_index_peek(zeros.data(), zeros.size(), &size), MPAFS_E_INDEX_FORMAT);
  // A head that claims more values than its input could hold.
  put64(bytes.data() + 48, uint64_t{1} << 40);
  EXPECT_EQ(mpafs_index_peek(bytes.data(), bytes.size(), &size), MPAFS_E_INDEX_DAMAGED);
  // The limit: every frame of the shortest length (24 bytes) a segment of
  // its own, 5 values each, in a 100-byte frame of header and check sum.
  EXPECT_EQ(mpafs_index_size_limit(0), 100u);
  EXPECT_EQ(mpafs_index_size_limit(24 * 1000), 100u + 1000 * 5 * 8);
  EXPECT_EQ(mpafs_index_size_limit(~uint64_t{0}), ~uint64_t{0});
}

TEST(SeekIndex, ASeekFromAnIndexThatIsNotTheStreamsFails) {
  std::mt19937 random(5);
  Synthetic s = vbr_stream(random, 200, mpeg1_layer3());
  Index index = build_index(s);
  const uint64_t target = 100 * 1152;
  ASSERT_EQ(index_seek(s, index, target).seek.result, 0);

  // The entry points at an offset where the stream has no frame of that index.
  index.entries[4] = stream::encode_entry(stream::entry_offset(index.entries[4]) + 1,
                                          stream::entry_frames_back(index.entries[4]));
  EXPECT_EQ(index_seek(s, index, target).seek.result, MPAFS_E_INDEX_MISMATCH);

  // Frames where the index has them, of other bytes: the check of the
  // block's first frame fails.
  index = build_index(s);
  index.entries[5] ^= 1;
  EXPECT_EQ(index_seek(s, index, target).seek.result, MPAFS_E_INDEX_MISMATCH);

  // An entry that claims to start far before its block.
  index = build_index(s);
  index.entries[4] = stream::encode_entry(index.points[2].offset, 2000);
  EXPECT_EQ(index_seek(s, index, target).started, MPAFS_E_INDEX_DAMAGED);
  // A stream that ends before the target's frame.
  index = build_index(s);
  s.frames.resize(90);
  EXPECT_EQ(index_seek(s, index, target).seek.result, MPAFS_E_INDEX_MISMATCH);
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
