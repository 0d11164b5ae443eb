// Random and mutated buffers (fixed seed) through guard pages, with and
// without a reference record, checking what every record and state must
// satisfy whatever the bytes are:
//  - exactly one of the three outcomes;
//  - a frame accepted or a candidate waiting for data lies within the buffer,
//    starts with a sync word, and its fields and length are those its header
//    bytes give; with a reference it agrees with it in version, layer, rate;
//  - a frame accepted without a reference and without a tag is confirmed: the
//    first of n, n - 1, n + 1 with a sync word agrees with it;
//  - nothing found leaves every other field zero.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "mpaframe.h"
#include "support/guarded_buffer.h"
#include "support/mpeg_bytes.h"
#include "support/records.h"

namespace {

using mpaframe::test::GuardedBuffer;
using mpaframe::test::Header;
using Bytes = std::vector<uint8_t>;

bool agrees(const uint8_t *b, const Header &h) {
  if (!mpaframe::test::has_sync(b)) return false;
  const Header other = mpaframe::test::parse_header(b);
  return other.version_index() == h.version_index() && other.layer == h.layer &&
         mpaframe::test::sample_rate_hz(other) == mpaframe::test::sample_rate_hz(h);
}

void check_record(const Bytes &bytes, const Mp3FrameInfo &info, const Mp3FrameInfo *reference) {
  const int32_t size = static_cast<int32_t>(bytes.size());
  ASSERT_TRUE(info.need_more_data == 0 || info.need_more_data == 1);
  EXPECT_EQ(info.reserved_a, 0);
  EXPECT_EQ(info.reserved_b, 0);
  if (info.need_more_data == 0 && info.frame_offset == size) {
    mpaframe::test::expect_nothing_found(info, size);
    return;
  }
  // A candidate: accepted or waiting for data.
  ASSERT_GE(info.frame_offset, 0);
  ASSERT_LE(info.frame_offset, size - 4);
  const uint8_t *b = bytes.data() + info.frame_offset;
  ASSERT_TRUE(mpaframe::test::has_sync(b));
  const Header h = mpaframe::test::parse_header(b);
  EXPECT_EQ(info.version, h.version_index());
  EXPECT_EQ(info.layer, h.layer);
  EXPECT_EQ(info.bit_rate, mpaframe::test::bit_rate_kbps(h));
  EXPECT_EQ(info.sample_rate, mpaframe::test::sample_rate_hz(h));
  EXPECT_EQ(info.samples_per_frame, mpaframe::test::samples_per_frame(h));
  EXPECT_EQ(info.frame_length, mpaframe::test::frame_bytes(h));
  EXPECT_GT(info.frame_length, 0);
  if (reference != nullptr) {
    EXPECT_EQ(info.version, reference->version);
    EXPECT_EQ(info.layer, reference->layer);
    EXPECT_EQ(info.sample_rate, reference->sample_rate);
  }
  EXPECT_LE(info.has_xing + info.has_vbri, 1);
  if (info.layer != 3) {
    EXPECT_EQ(info.has_xing + info.has_vbri, 0);
  }
  const int64_t tag_end = int64_t{info.frame_offset} + 4 + mpaframe::test::side_info_bytes(h) + 116;
  if (info.need_more_data == 1) {
    EXPECT_EQ(info.has_xing + info.has_vbri, 0);
    EXPECT_EQ(info.total_frames, 0);
    EXPECT_EQ(info.total_bytes, 0);
    EXPECT_TRUE(mpaframe::test::has_zero_toc(info));
    const bool tag_area_short = info.layer == 3 && tag_end > size;
    const bool follower_short =
        reference == nullptr && int64_t{info.frame_offset} + info.frame_length + 4 > size;
    EXPECT_TRUE(tag_area_short || follower_short);
    return;
  }
  if (info.layer == 3) {
    EXPECT_LE(tag_end, size);
  }
  if (info.has_xing + info.has_vbri == 0) {
    EXPECT_EQ(info.total_frames, 0);
    EXPECT_EQ(info.total_bytes, 0);
    if (reference == nullptr) {
      const int32_t n = info.frame_offset + info.frame_length;
      ASSERT_LE(n + 4, size);
      const uint8_t *next = bytes.data() + n;
      if (!mpaframe::test::has_sync(next)) {
        if (mpaframe::test::has_sync(next - 1)) {
          --next;
        } else if (mpaframe::test::has_sync(next + 1)) {
          ++next;
        }
      }
      EXPECT_TRUE(agrees(next, h));
    }
  }
  if (!info.has_xing) {
    EXPECT_TRUE(mpaframe::test::has_zero_toc(info));
  }
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Bytes rich in sync patterns: 0xFF and bytes with the top three bits set.
  Bytes random_bytes(size_t n) {
    Bytes out(n);
    for (uint8_t &b : out) {
      const int kind = uniform(0, 7);
      b = static_cast<uint8_t>(kind < 2 ? 0xFF : kind < 4 ? uniform(0xE0, 0xFF) : uniform(0, 255));
    }
    return out;
  }

  Header random_header() {
    Header h;
    h.version_code = uniform(0, 3);
    h.layer = uniform(1, 3);
    h.bit_rate_index = uniform(0, 15);
    h.sample_rate_index = uniform(0, 3);
    h.padding = uniform(0, 1);
    h.channel_mode = uniform(0, 3);
    h.protection_bit = uniform(0, 1);
    return h;
  }

  // A run of real frames of one stream (same version, layer, rate), some with
  // a tag, then damaged: bytes flipped, cut, or junk put in.
  Bytes mutated_stream() {
    Header h = random_header();
    h.bit_rate_index = uniform(1, 14);
    h.sample_rate_index = uniform(0, 2);
    Bytes out;
    if (uniform(0, 3) == 0) out = random_bytes(static_cast<size_t>(uniform(0, 40)));
    const int count = uniform(1, 5);
    for (int i = 0; i < count; ++i) {
      Header f = h;
      f.bit_rate_index = uniform(1, 14);
      f.padding = uniform(0, 1);
      mpaframe::test::Tag tag;
      if (i == 0 && h.layer == 3 && uniform(0, 2) == 0) {
        static const char *ids[] = {"Xing", "Info", "VBRI", "LAME"};
        tag.id = ids[uniform(0, 3)];
        tag.flags = static_cast<uint32_t>(uniform(0, 15));
        tag.frames = static_cast<uint32_t>(uniform(0, 1 << 30)) * 3u;
        tag.bytes = static_cast<uint32_t>(uniform(0, 1 << 30)) * 3u;
        for (uint8_t &t : tag.toc) t = static_cast<uint8_t>(uniform(0, 255));
      }
      mpaframe::test::append(&out, mpaframe::test::frame(f, tag));
    }
    const int flips = uniform(0, 6);
    for (int i = 0; i < flips && !out.empty(); ++i) {
      const size_t at = static_cast<size_t>(uniform(0, static_cast<int>(out.size()) - 1));
      out[at] = static_cast<uint8_t>(uniform(0, 3) == 0 ? 0xFF : uniform(0, 255));
    }
    if (uniform(0, 1) == 0 && !out.empty())
      out.resize(static_cast<size_t>(uniform(0, static_cast<int>(out.size()))));
    return out;
  }

 private:
  std::mt19937 rng_;
};

// Which outcomes a run produced, so a generator that stopped reaching one of
// them shows up as a failure instead of a silently weaker test.
struct Seen {
  int accepted = 0, tagged = 0, more_data = 0, nothing = 0;
  void count(const Mp3FrameInfo &info, int32_t size) {
    if (info.need_more_data) {
      ++more_data;
    } else if (info.frame_offset == size) {
      ++nothing;
    } else {
      ++accepted;
      tagged += info.has_xing + info.has_vbri;
    }
  }
};

TEST(Random, LocatorInvariants) {
  Generator gen(20261223);
  Seen plain, referenced;
  for (int round = 0; round < 6000; ++round) {
    const Bytes bytes = round % 2 == 0 ? gen.random_bytes(static_cast<size_t>(gen.uniform(0, 600)))
                                       : gen.mutated_stream();
    const GuardedBuffer buffer(
        bytes, round % 3 == 0 ? GuardedBuffer::Guard::kBefore : GuardedBuffer::Guard::kAfter);
    const Mp3FrameInfo first = mp3_parser_parse_frame_header(buffer.data(), buffer.size(), nullptr);
    check_record(bytes, first, nullptr);
    plain.count(first, buffer.size());
    // Reference: the record just found, or one from a random valid header.
    Mp3FrameInfo reference{};
    if (first.frame_offset < buffer.size() && first.need_more_data == 0) {
      reference = first;
    } else {
      Header h = gen.random_header();
      h.sample_rate_index = gen.uniform(0, 2);
      reference.version = h.version_index();
      reference.layer = h.layer;
      reference.sample_rate = mpaframe::test::sample_rate_hz(h);
    }
    const Mp3FrameInfo next =
        mp3_parser_parse_frame_header(buffer.data(), buffer.size(), &reference);
    check_record(bytes, next, &reference);
    // The same bytes in an exact-size heap block: under AddressSanitizer its
    // redzones catch an access on either side, as the guard pages do here.
    std::unique_ptr<uint8_t[]> heap(new uint8_t[bytes.size()]);
    if (!bytes.empty()) memcpy(heap.get(), bytes.data(), bytes.size());
    const Mp3FrameInfo from_heap =
        mp3_parser_parse_frame_header(heap.get(), buffer.size(), nullptr);
    EXPECT_EQ(memcmp(&from_heap, &first, sizeof first), 0);
    referenced.count(next, buffer.size());
    if (HasFailure()) {
      ADD_FAILURE() << "round " << round << ", " << bytes.size() << " bytes";
      return;
    }
  }
  for (const Seen *seen : {&plain, &referenced}) {
    EXPECT_GT(seen->accepted, 100);
    EXPECT_GT(seen->tagged, 20);
    EXPECT_GT(seen->more_data, 100);
    EXPECT_GT(seen->nothing, 100);
  }
}

// The stream parser walking damaged streams: the state always says one of
// its three outcomes, and a reported frame lies where the record said.
TEST(Random, StreamWalkInvariants) {
  Generator gen(7);
  for (int round = 0; round < 1500; ++round) {
    Bytes stream = gen.mutated_stream();
    mpaframe::test::append(&stream, gen.mutated_stream());
    Mp3ParserState state;
    Mp3ParserFileHeader(&state, nullptr, 0);
    size_t pos = 0;
    int32_t count = 0;
    for (int call = 0; call < 20 && pos <= stream.size(); ++call) {
      const Bytes rest(stream.begin() + static_cast<long>(pos), stream.end());
      const GuardedBuffer buffer(rest);
      Mp3ParserFrame(&state, buffer.data(), buffer.size());
      if (state.frame_found == 1) {
        ++count;
        ASSERT_GE(state.payload_offset, 4);
        ASSERT_LE(state.payload_offset, buffer.size());
        EXPECT_TRUE(mpaframe::test::has_sync(rest.data() + state.payload_offset - 4));
        const Header h = mpaframe::test::parse_header(rest.data() + state.payload_offset - 4);
        EXPECT_EQ(state.payload_length, mpaframe::test::frame_bytes(h) - 4);
        EXPECT_EQ(state.bit_rate, mpaframe::test::bit_rate_kbps(h));
        EXPECT_EQ(state.sample_rate, mpaframe::test::sample_rate_hz(h));
        EXPECT_EQ(state.sample_rate, state.first_frame.sample_rate);
        EXPECT_EQ(h.layer, state.first_frame.layer);
        pos += static_cast<size_t>(state.payload_offset + state.payload_length);
      } else {
        EXPECT_EQ(state.payload_length, 0);
        EXPECT_EQ(state.bit_rate, 0);
        EXPECT_TRUE(state.payload_offset == 0 || state.payload_offset == buffer.size());
        break;
      }
      EXPECT_EQ(state.frame_count, count);
    }
    if (HasFailure()) {
      ADD_FAILURE() << "round " << round;
      return;
    }
  }
}

// Windows of the real test streams, some damaged, through the same checks.
std::vector<Bytes> read_vectors() {
  std::vector<Bytes> files;
  DIR *dir = opendir(MPAFRAME_VECTORS_DIR);
  if (dir == nullptr) return files;
  while (const dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".md") == 0 || name[0] == '.') continue;
    std::ifstream in(std::string(MPAFRAME_VECTORS_DIR) + "/" + name, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!bytes.empty()) files.push_back(std::move(bytes));
  }
  closedir(dir);
  return files;
}

TEST(Random, RealStreamWindows) {
  const std::vector<Bytes> files = read_vectors();
  if (files.empty()) {
    GTEST_SKIP() << "no test streams in '" MPAFRAME_VECTORS_DIR
                    "' (configure with -DMPAFRAME_VECTORS_DIR=FOLDER to run this test)";
  }
  Generator gen(31337);
  Seen plain;
  for (int round = 0; round < 4000; ++round) {
    const Bytes &file =
        files[static_cast<size_t>(gen.uniform(0, static_cast<int>(files.size()) - 1))];
    const size_t start = static_cast<size_t>(gen.uniform(0, static_cast<int>(file.size()) - 1));
    const size_t length = std::min(file.size() - start, static_cast<size_t>(gen.uniform(0, 4000)));
    Bytes bytes(file.begin() + static_cast<long>(start),
                file.begin() + static_cast<long>(start + length));
    const int flips = round % 2 == 0 ? 0 : gen.uniform(1, 8);
    for (int i = 0; i < flips && !bytes.empty(); ++i) {
      bytes[static_cast<size_t>(gen.uniform(0, static_cast<int>(bytes.size()) - 1))] =
          static_cast<uint8_t>(gen.uniform(0, 255));
    }
    const GuardedBuffer buffer(bytes);
    const Mp3FrameInfo first = mp3_parser_parse_frame_header(buffer.data(), buffer.size(), nullptr);
    check_record(bytes, first, nullptr);
    plain.count(first, buffer.size());
    if (first.need_more_data == 0 && first.frame_offset < buffer.size()) {
      // Follow the window with the first frame as reference, from behind it.
      const int32_t behind = first.frame_offset + 1;
      const GuardedBuffer rest(bytes.data() + behind, bytes.size() - static_cast<size_t>(behind));
      const Mp3FrameInfo next = mp3_parser_parse_frame_header(rest.data(), rest.size(), &first);
      check_record(Bytes(bytes.begin() + behind, bytes.end()), next, &first);
    }
    if (HasFailure()) {
      ADD_FAILURE() << "round " << round << ", " << bytes.size() << " bytes";
      return;
    }
  }
  EXPECT_GT(plain.accepted, 100);
  EXPECT_GT(plain.more_data, 100);
  EXPECT_GT(plain.nothing, 10);
}

}  // namespace
