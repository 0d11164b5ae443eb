// Xing, Info and VBRI tags, read by the frame locator behind every Layer III
// candidate at t = header + 4 + side information size.
#include <gtest/gtest.h>

#include <ostream>

#include "mpaframe.h"
#include "support/guarded_buffer.h"
#include "support/mpeg_bytes.h"
#include "support/records.h"

namespace {

using mpaframe::test::GuardedBuffer;
using mpaframe::test::Header;
using mpaframe::test::Tag;

Mp3FrameInfo locate(const std::vector<uint8_t> &bytes, const Mp3FrameInfo *reference = nullptr) {
  const GuardedBuffer buffer(bytes);
  return mp3_parser_parse_frame_header(buffer.data(), buffer.size(), reference);
}

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz: 417 bytes, room for any tag.
Header stereo128() { return mpaframe::test::make_header(0, 3, 9, 0); }

std::array<uint8_t, 100> ramp_toc() {
  std::array<uint8_t, 100> toc;
  for (int i = 0; i < 100; ++i) toc[i] = static_cast<uint8_t>(i * 2 + 1);
  return toc;
}

Tag xing(const char *id, uint32_t flags, uint32_t frames, uint32_t bytes) {
  Tag tag;
  tag.id = id;
  tag.flags = flags;
  tag.frames = frames;
  tag.bytes = bytes;
  tag.toc = ramp_toc();
  return tag;
}

void expect_zero_toc(const Mp3FrameInfo &info) { EXPECT_TRUE(mpaframe::test::has_zero_toc(info)); }

void expect_accepted_first_frame(const Mp3FrameInfo &info) {
  EXPECT_EQ(info.need_more_data, 0);
  EXPECT_EQ(info.frame_offset, 0);
  EXPECT_EQ(info.frame_length, 417);
  EXPECT_EQ(info.bit_rate, 128);
  EXPECT_EQ(info.layer, 3);
  EXPECT_EQ(info.version, 0);
}

// A lone tag frame, nothing behind it: accepted without confirmation.
struct XingCase {
  const char *name;
  const char *id;
  uint32_t flags;
  int32_t frames, bytes;  // expected totals
  bool toc;
};
// Test names carry the case; no byte dump of the parameter.
void PrintTo(const XingCase &c, std::ostream *os) { *os << c.name; }
const XingCase kXingCases[] = {
    {"flags_0", "Xing", 0x00, 0, 0, false},
    {"flags_1_frames", "Xing", 0x01, 1234, 0, false},
    {"flags_2_bytes", "Info", 0x02, 0, 567890, false},
    {"flags_4_toc", "Xing", 0x04, 0, 0, true},
    {"flags_6", "Xing", 0x06, 0, 567890, true},
    {"flags_7_info", "Info", 0x07, 1234, 567890, true},
    {"flags_0f_as_07", "Xing", 0x0F, 1234, 567890, true},
    // Only the flags byte at t + 7 counts.
    {"upper_flag_bytes_ignored", "Xing", 0xFFFFFF03, 1234, 567890, false},
    {"flags_f8_as_0", "Info", 0xF8, 0, 0, false},
};

class Xing : public testing::TestWithParam<XingCase> {};

TEST_P(Xing, ReadsFlaggedFields) {
  const XingCase &c = GetParam();
  const Mp3FrameInfo info =
      locate(mpaframe::test::frame(stereo128(), xing(c.id, c.flags, 1234, 567890)));
  expect_accepted_first_frame(info);
  EXPECT_EQ(info.has_xing, 1);
  EXPECT_EQ(info.has_vbri, 0);
  EXPECT_EQ(info.total_frames, c.frames);
  EXPECT_EQ(info.total_bytes, c.bytes);
  if (c.toc) {
    for (int i = 0; i < 100; ++i) ASSERT_EQ(info.toc[i], i * 2 + 1) << i;
  } else {
    expect_zero_toc(info);
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, Xing, testing::ValuesIn(kXingCases),
                         [](const testing::TestParamInfo<XingCase> &i) { return i.param.name; });

// Field positions checked on raw bytes, independent of the builder's layout.
TEST(Xing, FieldOffsetsByHand) {
  std::vector<uint8_t> f = mpaframe::test::frame(stereo128());
  const size_t t = 36;
  const uint8_t tag[] = {'I',  'n',  'f',  'o',  0,    0,    0,    7,
                         0x00, 0x00, 0x01, 0x02, 0x00, 0x03, 0x04, 0x05};
  memcpy(&f[t], tag, sizeof tag);
  for (int i = 0; i < 100; ++i) f[t + 16 + i] = static_cast<uint8_t>(200 - i);
  const Mp3FrameInfo info = locate(f);
  EXPECT_EQ(info.has_xing, 1);
  EXPECT_EQ(info.total_frames, 0x0102);
  EXPECT_EQ(info.total_bytes, 0x030405);
  EXPECT_EQ(info.toc[0], 200);
  EXPECT_EQ(info.toc[99], 101);
}

TEST(Xing, TopBitTotalsStandAsTheyAre) {
  const Mp3FrameInfo info =
      locate(mpaframe::test::frame(stereo128(), xing("Xing", 3, 0x80000001u, 0xFEDCBA98u)));
  EXPECT_EQ(info.total_frames, INT32_MIN + 1);
  EXPECT_EQ(static_cast<uint32_t>(info.total_bytes), 0xFEDCBA98u);
}

TEST(Xing, NoRoomForCrc) {
  Header h = stereo128();
  h.protection_bit = 0;  // a CRC is announced, the tag is still at 36
  const Mp3FrameInfo info = locate(mpaframe::test::frame(h, xing("Xing", 1, 77, 0)));
  EXPECT_EQ(info.has_xing, 1);
  EXPECT_EQ(info.total_frames, 77);
}

// Tag positions: MPEG-1 mono and MPEG-2 stereo at 21, MPEG-2 mono at 13.
struct PositionCase {
  const char *name;
  Header header;
  size_t t;
};
const PositionCase kPositions[] = {
    {"mpeg1_stereo", mpaframe::test::make_header(0, 3, 9, 0, 0, 0), 36},
    {"mpeg1_joint", mpaframe::test::make_header(0, 3, 9, 0, 0, 1), 36},
    {"mpeg1_dual", mpaframe::test::make_header(0, 3, 9, 0, 0, 2), 36},
    {"mpeg1_mono", mpaframe::test::make_header(0, 3, 9, 0, 0, 3), 21},
    {"mpeg2_stereo", mpaframe::test::make_header(1, 3, 14, 1, 0, 0), 21},
    {"mpeg2_mono", mpaframe::test::make_header(1, 3, 14, 1, 0, 3), 13},
    {"mpeg25_stereo", mpaframe::test::make_header(2, 3, 14, 1, 0, 0), 21},
    {"mpeg25_mono", mpaframe::test::make_header(2, 3, 14, 1, 0, 3), 13},
};

TEST(Vbri, ReadAtTheXingPosition) {
  for (const PositionCase &c : kPositions) {
    std::vector<uint8_t> f = mpaframe::test::frame(c.header);
    ASSERT_GE(f.size(), c.t + 120) << c.name;
    const uint8_t tag[] = {'V',  'B',  'R',  'I',  0,    1,    2,
                           3,    4,    5,    0x80, 0x00, 0x10, 0x00,  // bytes at t + 10
                           0x00, 0x00, 0x12, 0x34};                   // frames at t + 14
    memcpy(&f[c.t], tag, sizeof tag);
    const Mp3FrameInfo info = locate(f);
    EXPECT_EQ(info.need_more_data, 0) << c.name;
    EXPECT_EQ(info.frame_offset, 0) << c.name;
    EXPECT_EQ(info.has_vbri, 1) << c.name;
    EXPECT_EQ(info.has_xing, 0) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(info.total_bytes), 0x80001000u) << c.name;
    EXPECT_EQ(info.total_frames, 0x1234) << c.name;
    expect_zero_toc(info);
  }
}

TEST(Xing, ReadAtEachPosition) {
  for (const PositionCase &c : kPositions) {
    std::vector<uint8_t> f = mpaframe::test::frame(c.header, xing("Xing", 1, 4321, 0));
    EXPECT_EQ(locate(f).total_frames, 4321) << c.name;
    // Moved one byte on, it is not a tag; nothing confirms the frame.
    f = mpaframe::test::frame(c.header);
    mpaframe::test::write_tag(&f[c.t + 1], xing("Xing", 1, 4321, 0));
    const Mp3FrameInfo info = locate(f);
    EXPECT_EQ(info.has_xing, 0) << c.name;
    EXPECT_EQ(info.need_more_data, 1) << c.name;
  }
}

// Not tags: the frame must be confirmed like any other.
TEST(Tags, OtherIdentifiersAreNoTag) {
  for (const char *id : {"LAME", "xing", "INFO", "VBRi", "Xin\xff"}) {
    Tag tag = xing("Xing", 7, 1, 2);
    std::vector<uint8_t> lone = mpaframe::test::frame(stereo128(), tag);
    memcpy(&lone[36], id, 4);
    Mp3FrameInfo info = locate(lone);
    EXPECT_EQ(info.need_more_data, 1) << id;  // its follower is beyond the buffer
    EXPECT_EQ(info.has_xing, 0) << id;
    EXPECT_EQ(info.total_frames, 0) << id;

    std::vector<uint8_t> pair = lone;
    mpaframe::test::append(&pair, mpaframe::test::frame(stereo128()));
    info = locate(pair);
    expect_accepted_first_frame(info);
    EXPECT_EQ(info.has_xing, 0) << id;
    EXPECT_EQ(info.has_vbri, 0) << id;
    EXPECT_EQ(info.total_frames, 0) << id;
    EXPECT_EQ(info.total_bytes, 0) << id;
    expect_zero_toc(info);
  }
}

TEST(Tags, OnlyBehindLayer3) {
  // MPEG-1 Layer II at 384 kbit/s, 48000 Hz: 1152 bytes; a Xing tag at 36 is
  // not looked for, so the lone frame waits for its follower.
  const Header h = mpaframe::test::make_header(0, 2, 14, 1);
  std::vector<uint8_t> f = mpaframe::test::frame(h);
  mpaframe::test::write_tag(&f[36], xing("Xing", 7, 1, 2));
  const Mp3FrameInfo info = locate(f);
  EXPECT_EQ(info.need_more_data, 1);
  EXPECT_EQ(info.has_xing, 0);
}

// t + 116 must lie within the buffer: 152 bytes for MPEG-1 stereo, whether or
// not a tag is there. The guard page sits right behind the last byte.
TEST(Tags, TagAreaBoundary) {
  const std::vector<uint8_t> f = mpaframe::test::frame(stereo128(), xing("Xing", 7, 9, 8));
  std::vector<uint8_t> exact(f.begin(), f.begin() + 152);
  Mp3FrameInfo info = locate(exact);
  EXPECT_EQ(info.need_more_data, 0);
  EXPECT_EQ(info.has_xing, 1);
  EXPECT_EQ(info.total_frames, 9);
  EXPECT_EQ(info.toc[99], 199);

  std::vector<uint8_t> one_short(f.begin(), f.begin() + 151);
  info = locate(one_short);
  EXPECT_EQ(info.need_more_data, 1);
  EXPECT_EQ(info.frame_offset, 0);
  EXPECT_EQ(info.frame_length, 417);
  EXPECT_EQ(info.has_xing, 0);
  EXPECT_EQ(info.total_frames, 0);
  EXPECT_EQ(info.total_bytes, 0);
  expect_zero_toc(info);
}

// A Layer III candidate 100 bytes from the end is short, tag or no tag, with
// or without a reference.
TEST(Tags, ShortAtHundredBytesFromTheEnd) {
  std::vector<uint8_t> bytes = mpaframe::test::junk(50);
  const std::vector<uint8_t> f = mpaframe::test::frame(stereo128());
  bytes.insert(bytes.end(), f.begin(), f.begin() + 100);
  const Mp3FrameInfo reference = mpaframe::test::reference_record(0, 3, 44100);
  const Mp3FrameInfo *references[] = {nullptr, &reference};
  for (const Mp3FrameInfo *ref : references) {
    const Mp3FrameInfo info = locate(bytes, ref);
    EXPECT_EQ(info.need_more_data, 1);
    EXPECT_EQ(info.frame_offset, 50);
    EXPECT_EQ(info.frame_length, 417);
    EXPECT_EQ(info.sample_rate, 44100);
    EXPECT_EQ(info.samples_per_frame, 1152);
  }
}

TEST(Tags, ReadWithAReferenceToo) {
  const Mp3FrameInfo reference = mpaframe::test::reference_record(0, 3, 44100);
  const Mp3FrameInfo info =
      locate(mpaframe::test::frame(stereo128(), xing("Info", 3, 10, 20)), &reference);
  EXPECT_EQ(info.need_more_data, 0);
  EXPECT_EQ(info.has_xing, 1);
  EXPECT_EQ(info.total_frames, 10);
  EXPECT_EQ(info.total_bytes, 20);
}

}  // namespace
