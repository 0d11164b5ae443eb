// The first-frame search through a buffer dense with one header, FF FB 40 C0
// repeated (MPEG-1 Layer III, 56 kbit/s, 44100 Hz, single channel: frames of
// 144 * 56000 / 44100 = 182 bytes, tag place 4 + 17 = 21 bytes on), where
// every candidate has an acceptable header and none is confirmed, so that
// the search refuses long runs of them together. One candidate is changed at
// a time, in each of the ways that decide a visit (a tag id, a follower, a
// header that differs in a field that moves the tag or the follower, or in
// one that does not), at every lane of a group, around a page boundary and
// near the buffer's end, and the record is compared field for field with the
// plain model, which visits every candidate one by one.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "compare.h"
#include "model.h"
#include "mpaframe.h"
#include "support/guarded_buffer.h"

namespace {

using mpaframe::test::GuardedBuffer;
namespace model = mpaframe::model;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kFrame = 182;
constexpr int32_t kTagPlace = 21;
// Three pages: the guarded buffer ends at a page boundary, so it starts at one.
constexpr int32_t kSize = 3 * 4096;

struct Change {
  const char *name;
  int32_t at;  // from the changed candidate's first byte
  Bytes bytes;
};

// Each written over the dense bytes at the candidate plus at.
const Change kChanges[] = {
    {"xing tag id", kTagPlace, {'X', 'i', 'n', 'g', 0, 0, 0, 0}},
    {"info tag id", kTagPlace, {'I', 'n', 'f', 'o', 0, 0, 0, 1}},
    {"vbri tag id", kTagPlace, {'V', 'B', 'R', 'I', 0, 1}},
    {"first byte of an id only", kTagPlace, {'X', 'i', 'n', 'h'}},
    {"follower in place", kFrame, {0xFF, 0xFB, 0x40, 0xC0}},
    {"follower a byte early", kFrame - 1, {0xFF, 0xFB, 0x40, 0xC0}},
    {"follower a byte late", kFrame + 1, {0xFF, 0xFB, 0x40, 0xC0}},
    {"0xFF without sync at the follower", kFrame, {0xFF, 0x00}},
    {"follower of another sampling rate", kFrame, {0xFF, 0xFB, 0x44, 0xC0}},
    {"padded: one byte longer", 2, {0x42}},
    {"padded, with its follower", 2, {0x42}},
    {"two channels: tag place 36", 3, {0x00}},
    {"two channels, with a tag at 36", 3, {0x00}},
    {"protection bit clear", 1, {0xFA}},
    {"sync word a byte on, with its follower", 1, {0xFF, 0xFB, 0x40, 0xC0}},
    {"bit rate 15", 2, {0xF0}},
    {"free format", 2, {0x00}},
};

Bytes dense(int32_t lead) {
  Bytes bytes(kSize, 0);
  static const uint8_t kHeader[4] = {0xFF, 0xFB, 0x40, 0xC0};
  for (int32_t i = lead; i < kSize; ++i) bytes[i] = kHeader[(i - lead) % 4];
  return bytes;
}

void put(Bytes *bytes, int32_t at, const Bytes &what) {
  for (size_t i = 0; i < what.size() && at + static_cast<int32_t>(i) < kSize; ++i)
    (*bytes)[at + i] = what[i];
}

Bytes changed(int32_t lead, int32_t candidate, const Change &change) {
  Bytes bytes = dense(lead);
  put(&bytes, candidate + change.at, change.bytes);
  if (strcmp(change.name, "padded, with its follower") == 0)
    put(&bytes, candidate + kFrame + 1, {0xFF, 0xFB, 0x40, 0xC0});
  if (strcmp(change.name, "sync word a byte on, with its follower") == 0)
    put(&bytes, candidate + 1 + kFrame, {0xFF, 0xFB, 0x40, 0xC0});
  if (strcmp(change.name, "two channels, with a tag at 36") == 0)
    put(&bytes, candidate + 36, {'X', 'i', 'n', 'g', 0, 0, 0, 0});
  return bytes;
}

void expect_as_model(const Bytes &bytes, const char *what) {
  const GuardedBuffer buffer(bytes);
  const Mp3FrameInfo library = mp3_parser_parse_frame_header(buffer.data(), kSize, nullptr);
  const Mp3FrameInfo plain = model::parse_frame_header(buffer.data(), kSize, nullptr);
  model::expect_same_record(library, plain, kSize, what);
}

// The unchanged buffer: nothing is confirmed, and the last candidates need
// more data (their followers lie beyond the end).
TEST(DenseSearch, UnchangedNeedsMoreDataAtTheEnd) {
  for (int32_t lead = 0; lead < 4; ++lead) {
    const GuardedBuffer buffer(dense(lead));
    const Mp3FrameInfo info = mp3_parser_parse_frame_header(buffer.data(), kSize, nullptr);
    EXPECT_EQ(info.need_more_data, 1);
    // The first candidate whose follower bytes reach past the end.
    const int32_t first_short = lead + ((kSize - 4 - kFrame - lead) / 4 + 1) * 4;
    EXPECT_EQ(info.frame_offset, first_short);
  }
}

// A change at a candidate in the first groups, around the page boundary at
// 4096 (groups whose reads cross it, and the ones after), where the end of
// the buffer comes within a frame length and a tag area's reach of the
// longest frame, and where the last followers fit.
TEST(DenseSearch, OneChangedCandidateAsTheModel) {
  const int32_t ranges[][2] = {
      {0, 160}, {4096 - 384, 4096 + 96}, {kSize - 3100, kSize - 2800}, {kSize - 480, kSize}};
  for (const Change &change : kChanges) {
    for (int32_t lead = 0; lead < 4; ++lead) {
      for (const auto &range : ranges) {
        for (int32_t candidate = range[0] + lead; candidate < range[1]; candidate += 4) {
          SCOPED_TRACE(testing::Message()
                       << change.name << ", lead " << lead << ", candidate at " << candidate);
          expect_as_model(changed(lead, candidate, change), change.name);
        }
      }
    }
  }
}

// Where a changed candidate is confirmed, it is the one found: the search
// refuses the dense candidates before it and does not pass over it.
TEST(DenseSearch, FindsTheConfirmedCandidate) {
  for (int32_t candidate : {4 * 3, 4 * 17, 4 * 31, 4096 - 4 * 40, 4096 + 4 * 5}) {
    SCOPED_TRACE(candidate);
    const GuardedBuffer buffer(changed(0, candidate, kChanges[4]));
    const Mp3FrameInfo info = mp3_parser_parse_frame_header(buffer.data(), kSize, nullptr);
    EXPECT_EQ(info.need_more_data, 0);
    EXPECT_EQ(info.frame_offset, candidate);
    EXPECT_EQ(info.frame_length, kFrame);
  }
}

// A host may pass a size larger than what it has mapped beyond the frame it
// expects: the search then reads no page that a one-by-one visit up to the
// confirmed candidate would not, though the dense candidates after it in its
// group have followers on the next page, which faults.
TEST(DenseSearch, ReadsNoPageBeyondTheConfirmedFrame) {
  constexpr int32_t kMapped = 2 * 4096;
  constexpr int32_t kClaimed = 1 << 20;
  // The last candidate (a multiple of 4) whose follower ends inside the
  // mapped bytes, and those before it.
  constexpr int32_t kLastConfirmed = (kMapped - kFrame - 4) & ~3;
  for (int32_t candidate = kLastConfirmed - 4 * 40; candidate <= kLastConfirmed; candidate += 4) {
    SCOPED_TRACE(candidate);
    Bytes bytes = dense(0);
    bytes.resize(kMapped);
    put(&bytes, candidate + kFrame, {0xFF, 0xFB, 0x40, 0xC0});
    const GuardedBuffer buffer(bytes);
    const Mp3FrameInfo info = mp3_parser_parse_frame_header(buffer.data(), kClaimed, nullptr);
    EXPECT_EQ(info.need_more_data, 0);
    EXPECT_EQ(info.frame_offset, candidate);
  }
}

}  // namespace
